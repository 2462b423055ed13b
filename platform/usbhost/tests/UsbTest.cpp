// The platform's USB service: the maker's vendor id setting and the host controller test.
#include <gtest/gtest.h>

#include <unistd.h>
#include <filesystem>
#include <memory>

#include "platform/base/WinError.h"
#include "platform/device/DeviceRegistry.h"
#include "platform/device/ScriptedDevice.h"
#include "platform/registry/Registry.h"
#include "platform/usbhost/Usb.h"

// The store is fresh and named by process id, so the first read finds no value and gives the
// default.
TEST(Usb, MakerVendorIdFromTheRegistryOrItsDefault) {
    const auto store =
        std::filesystem::temp_directory_path() / ("vesk-usb-" + std::to_string(::getpid()) + ".dat");
    std::filesystem::remove(store);
    plat::regSetStorePath(store);
    EXPECT_EQ(plat::usbMakerVendorId(), plat::kDefaultMakerUsbVendorId);
    plat::Handle key = plat::kNullHandle;
    ASSERT_EQ(plat::regCreateKey(plat::HKEY_LOCAL_MACHINE, "Software\\ZUN\\Vesk", key), 0u);
    // The value is written through the open key, and the next read sees it.
    plat::regSetDword(key, "MakerUsbVendorId", 0x1234);
    EXPECT_EQ(plat::usbMakerVendorId(), 0x1234);
    plat::regSetDword(key, "MakerUsbVendorId", 0x12345);  // not a vendor id
    EXPECT_EQ(plat::usbMakerVendorId(), plat::kDefaultMakerUsbVendorId);
    plat::regCloseKey(key);
    plat::regSetStorePath({});
    std::filesystem::remove(store);
    std::filesystem::remove(store.string() + ".lock");  // the store's writers' lock beside it
}

TEST(Usb, HostControllerOpensOrNot) {
    // No device named HCD3 exists yet, so the open fails.
    EXPECT_FALSE(plat::usbHostControllerOpens(3));
    auto hcd = std::make_shared<plat::ScriptedDevice>();
    {
        plat::ScopedDeviceBackend controller("HCD3", hcd);
        EXPECT_TRUE(plat::usbHostControllerOpens(3));
        // The injected failure makes the opening the check does fail, although the name is still
        // entered.
        hcd->failNextOpen(plat::ERROR_ACCESS_DENIED);
        EXPECT_FALSE(plat::usbHostControllerOpens(3));
    }
    // 10 is outside 0-9, so it is refused.
    EXPECT_FALSE(plat::usbHostControllerOpens(10));
}
