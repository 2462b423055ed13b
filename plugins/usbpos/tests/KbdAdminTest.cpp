// The keyboard administration device against a simulated POS keyboard in this process: asked to switch
// the keyboard whose administration interface is at a path, it sends the switch and the keyboard is in
// the POS mode (it leaves the bus and comes back as the POS keyboard); a path that does not open is an
// absent keyboard.
#include <gtest/gtest.h>

#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "platform/device/DeviceRegistry.h"
#include "plugins/usbpos/KbdAdmin.h"
#include "sim/usbtree/SimUsbModels.h"
#include "sim/usbtree/SimUsbTree.h"

namespace {

TEST(KbdAdminTest, SwitchesTheKeyboardAtThePathIntoThePosMode) {
    setenv("VESK_NAMESPACE", ("kbdadmin" + std::to_string(getpid())).c_str(), 1);
    sim::SimUsbTreeDescription d;
    sim::SimUsbDeviceDescription keyboard;
    keyboard.name = "kb";
    keyboard.model = sim::findSimUsbModel("pcKeyboard");
    keyboard.port = 1;
    keyboard.serial = "KB1";
    d.devices.push_back(keyboard);
    auto tree = sim::SimUsbTree::build(d);
    std::vector<std::unique_ptr<plat::ScopedDeviceBackend>> names;
    for (auto& [name, backend] : tree->names())
        names.push_back(std::make_unique<plat::ScopedDeviceBackend>(name, backend));
    EXPECT_NE(tree->showText("kb").find("mode pc"), std::string::npos);

    usbplug::KbdAdmin admin(DeviceID{8, 0, 0xFD});
    std::string path = "\\\\.\\" + tree->nodes()[0].hid[2]->description().name;
    EXPECT_EQ(admin.Init(path.data(), 1), 0);
    EXPECT_NE(tree->showText("kb").find("mode pos"), std::string::npos) << tree->showText("kb");
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (tree->reenumerations() == 0 && std::chrono::steady_clock::now() < end) std::this_thread::yield();
    EXPECT_NE(tree->showText("kb").find("product 0x4801"), std::string::npos) << tree->showText("kb");

    std::string missing = "\\\\.\\HID#NOTHERE";
    EXPECT_EQ(admin.Init(missing.data(), 1), 317);
}

}  // namespace
