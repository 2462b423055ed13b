// An adapter and device library in miniature: as it loads it registers the adapter class of adapter key
// 8 and the device class of address 0x1C's class-16100 row, which also serves address 0x7E (an address
// no device class claims until a library does).
#include <new>

#include "core/resources/ObjectSupport.h"

namespace {

class PluginAdapter : public ADAPTER {
  public:
    PluginAdapter(int slot, unsigned short key) : ADAPTER(slot, static_cast<short>(key), "PLUGADPT") {}
    int CloseDD() override { return 0; }
    int OpenDD() override { return 0; }
    int Run(int, int) override { return 0; }
    int RequestBuffer() override { return 0; }
    int SendFrame(const unsigned char*, int) override { return 0; }
};

class PluginPdev : public PDEV {
  public:
    explicit PluginPdev(const DeviceID& id) : PDEV(id, "PLUGPDEV") {}
};

constexpr uint8_t kAddresses[] = {0x7E};

const ObjectSupport adapterClass(3900, [](int slot, unsigned short key) -> ADAPTER* {
    return new (std::nothrow) PluginAdapter(slot, key);
});
const ObjectSupport pdevClass(
    16100, [](const DeviceID& id) -> PDEV* { return new (std::nothrow) PluginPdev(id); }, kAddresses);

}  // namespace
