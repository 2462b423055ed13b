// Identification libraries in miniature, for the SIO sniffer tests: installed under the device table's
// library names, they register the identification class of address 0x20 (4000), which takes the link
// like any identification object, and that of address 0x26 (4500), whose Init fails.
#include <new>

#include "core/requests/PosStatus.h"
#include "core/resources/ObjectSupport.h"
#include "core/sio/Oracle.h"

namespace {

class ProbeOracle : public Oracle {
  public:
    explicit ProbeOracle(const DeviceID& id) : Oracle(id, "TSTORACL") {}
    void InSequenceMsgRcvd(const unsigned char*, int) override {}
};

class FailingOracle : public ProbeOracle {
  public:
    using PDEV::Init;
    using ProbeOracle::ProbeOracle;
    int Init() override { return POSERR_SYS_INTERNAL_ERROR; }
};

const ObjectSupport answeringClass(4000, [](const DeviceID& id) -> PDEV* {
    return new (std::nothrow) ProbeOracle(id);
});
const ObjectSupport failingClass(4500, [](const DeviceID& id) -> PDEV* {
    return new (std::nothrow) FailingOracle(id);
});

}  // namespace
