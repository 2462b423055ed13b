// The SIO plug-ins of the path test in miniature, installed under the card's adapter library name and
// the display's identification library name. As it loads it registers:
// - the card's adapter class (3300): the adapter manager as it is;
// - the identification class of address 0x20 (4000): it asks the device who it is and, at the first
//   answer in sequence, puts the display class in its place;
// - the display class: it asks for the device's status once it holds the link, and comes online when
//   the answer arrives.
#include <new>

#include "core/resources/ObjectSupport.h"
#include "core/sio/Oracle.h"
#include "core/sio/SIOAM.h"
#include "core/tests/SioPathDevices.h"

namespace {

class CardAdapter : public SIOAM {
  public:
    CardAdapter(int slot, unsigned short key) : SIOAM(slot, static_cast<short>(key), "TSTCARD") {}
};

class DisplayOracle : public Oracle {
  public:
    explicit DisplayOracle(const DeviceID& id) : Oracle(id, "TSTORACL") {
        pendingMessage = siopath::kIdentifyRequest;
    }
    void InSequenceMsgRcvd(const unsigned char*, int) override { CreateNewDevice(siopath::kDisplayClass); }
};

class Display : public SIODEVICE {
  public:
    explicit Display(const DeviceID& id) : SIODEVICE(id, "TSTDISPL") {
        deviceType = siopath::kDisplayType;
        vdevClassId = siopath::kDisplayClass;
    }
    int SendAnyPendingMessage() override {
        if (asked_) return -1;
        const int rc =
            SendMsg(siopath::kStatusRequest.data(), static_cast<int>(siopath::kStatusRequest.size()));
        if (rc == 0) asked_ = true;
        return rc;
    }
    void InSequenceMsgRcvd(const unsigned char*, int) override {
        SendAck();
        NowConfirmed();
    }

  private:
    bool asked_ = false;
};

const ObjectSupport adapterClass(3300, [](int slot, unsigned short key) -> ADAPTER* {
    return new (std::nothrow) CardAdapter(slot, key);
});
const ObjectSupport identificationClass(4000, [](const DeviceID& id) -> PDEV* {
    return new (std::nothrow) DisplayOracle(id);
});
const ObjectSupport displayClass(siopath::kDisplayClass,
                                 [](const DeviceID& id) -> PDEV* { return new (std::nothrow) Display(id); });

}  // namespace
