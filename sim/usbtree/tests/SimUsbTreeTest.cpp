// The simulated USB tree: its description entries, plugging through hubs, and its control device.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "platform/base/Handle.h"
#include "platform/device/Device.h"
#include "platform/device/DeviceRegistry.h"
#include "sim/usbtree/SimUsbControl.h"
#include "sim/usbtree/SimUsbTree.h"

using namespace sim;

namespace {

// Feeds each entry to a SimUsbTreeReader with its name split at dots, so "kbd.serial" becomes kbd
// and serial; finish then checks the whole tree. The first refused entry ends the read with
// "usb.", the entry's name and the reason.
std::optional<SimUsbTreeDescription> read(const std::vector<std::pair<std::string, std::string>>& entries,
                                          std::string& error) {
    SimUsbTreeReader reader;
    for (const auto& [name, value] : entries) {
        std::vector<std::string_view> parts;
        std::string_view rest = name;
        // The loop stops once rest is empty, so "a." gives only "a", while "a..b" gives a, an
        // empty part and b.
        while (!rest.empty()) {
            const size_t dot = rest.find('.');
            parts.push_back(rest.substr(0, dot));
            rest = dot == std::string_view::npos ? std::string_view{} : rest.substr(dot + 1);
        }
        std::string why;
        if (!reader.entry(parts, value, why)) {
            error = "usb." + name + ": " + why;
            return std::nullopt;
        }
    }
    return reader.finish(error);
}

// scanner1 names hub th before th is declared, and ups has no on entry, so it hangs on hcd0 (the
// root hub the faulty cases below name).
const std::vector<std::pair<std::string, std::string>> kTerminal = {
    {"scanner1", "scanner"}, {"scanner1.on", "th"},  {"scanner1.port", "2"}, {"th", "terminalHub"},
    {"th.port", "1"},        {"kbd", "posKeyboard"}, {"kbd.on", "th"},       {"kbd.port", "1"},
    {"kbd.serial", "KB42"},  {"ups", "ups"},         {"ups.port", "2"},      {"ups.plugged", "false"},
};

}  // namespace

TEST(SimUsbTreeDescription, EntriesAndTheirFaults) {
    std::string error;
    auto tree = read(kTerminal, error);
    ASSERT_TRUE(tree) << error;
    ASSERT_EQ(tree->devices.size(), 4u);
    EXPECT_EQ(tree->devices[0].name, "th");  // depth first, each hub's devices by port
    EXPECT_EQ(tree->devices[1].name, "kbd");
    EXPECT_EQ(tree->devices[1].serial, "KB42");
    EXPECT_EQ(tree->devices[2].name, "scanner1");
    // scanner1 has no serial entry and still gets SC1001.
    EXPECT_EQ(tree->devices[2].serial, "SC1001");
    EXPECT_FALSE(tree->devices[3].plugged);

    // Each faulty entry set must fail with an error that starts with the given text; rfind(text,
    // 0) == 0 tests only the prefix.
    const struct {
        std::vector<std::pair<std::string, std::string>> entries;
        const char* error;
    } refused[] = {
        {{{"a", "toaster"}}, "usb.a: 'toaster' is no kind"},
        {{{"a", "scanner"}}, "usb.a.port: missing"},
        {{{"a", "scanner"}, {"a.port", "3"}}, "usb.a.port: hcd0 has 2 ports"},
        {{{"a", "scanner"}, {"a.port", "1"}, {"b", "ups"}, {"b.port", "1"}},
         "usb.b.port: port 1 of hcd0 is taken"},
        {{{"a", "scanner"}, {"a.port", "1"}, {"a.on", "nothere"}}, "usb.a.on: no device 'nothere'"},
        {{{"a", "scanner"}, {"a.port", "1"}, {"b", "ups"}, {"b.port", "1"}, {"b.on", "a"}},
         "usb.b.on: 'a' is no hub"},
        {{{"a", "hub"}, {"a.port", "1"}, {"a.on", "b"}, {"b", "hub"}, {"b.port", "1"}, {"b.on", "a"}},
         "usb.a.on: its hubs hang on each other"},
        {{{"a", "scanner"}, {"a.colour", "red"}}, "usb.a.colour: not an entry"},
        {{{"hcd1", "scanner"}}, "usb.hcd1: hcd0-hcd9 name the root hubs"},
        {{{"a", "scanner"}, {"a.port", "0"}}, "usb.a.port: '0' is not a port number"},
    };
    for (const auto& r : refused) {
        error.clear();
        EXPECT_FALSE(read(r.entries, error));
        EXPECT_EQ(error.rfind(r.error, 0), 0u) << error;
    }
}

TEST(SimUsbTree, UnpluggingAHubTakesItsDevicesAlong) {
    std::string error;
    auto tree = SimUsbTree::build(*read(kTerminal, error));
    const auto& bus = tree->hidBus();
    // Counts the bus's interfaces that are plugged, whether through their own plug or their hub's.
    auto present = [&] {
        size_t n = 0;
        for (const auto& i : bus->interfaces()) n += i->plugged();
        return n;
    };
    // Terminal hub 1, scanner 1, keyboard 3 interfaces; the UPS starts unplugged.
    EXPECT_EQ(bus->interfaces().size(), 6u);
    EXPECT_EQ(present(), 5u);
    const auto& kbd = tree->nodes()[static_cast<size_t>(tree->find("kbd"))];
    EXPECT_EQ(kbd.hid[0]->description().serial, "KB42");
    EXPECT_EQ(kbd.hid[0]->description().name, "HID#VID_F5E1&PID_4801&MI_00#2");

    // Unplugging the hub takes its devices off as well, and nothing is present because the UPS is
    // still out.
    EXPECT_TRUE(tree->setPlugged("th", false));
    EXPECT_EQ(present(), 0u);
    // kbd is unplugged by itself while its hub is out, so the hub's return must leave it out.
    EXPECT_TRUE(tree->setPlugged("kbd", false));
    EXPECT_TRUE(tree->setPlugged("th", true));
    EXPECT_EQ(present(), 2u);  // the hub and the scanner; the keyboard's own plug is out
    EXPECT_TRUE(tree->setPlugged("ups", true));
    // An unknown name is refused with false.
    EXPECT_FALSE(tree->setPlugged("nothere", true));
    EXPECT_NE(tree->listText().find("kbd posKeyboard on th port 1 serial KB42 unplugged\n"),
              std::string::npos);
}

TEST(SimUsbTree, ControlDeviceShowsPlugsAndSendsInput) {
    std::string error;
    auto tree = SimUsbTree::build(*read(kTerminal, error));
    std::vector<std::unique_ptr<plat::ScopedDeviceBackend>> names;
    // Registers each of the tree's device names with its backend, so createFile below can open the
    // control device by name.
    for (auto& [name, backend] : tree->names())
        names.push_back(std::make_unique<plat::ScopedDeviceBackend>(name, backend));

    plat::Handle h = plat::kNullHandle;
    ASSERT_EQ(plat::createFile(std::string("\\\\.\\") + simusb::kControlDevice, 0, 3, false, h), 0u);
    // Sends one control code with `in` and returns its result; `out` keeps the answer's bytes only
    // when the result is 0.
    auto ask = [&](uint32_t code, std::string in, std::string& out) {
        std::vector<char> room(simusb::kMaxText);
        uint32_t bytes = 0;
        const uint32_t rc =
            plat::deviceIoControl(h, code, in.data(), static_cast<uint32_t>(in.size()), room.data(),
                                  static_cast<uint32_t>(room.size()), &bytes, nullptr);
        out.assign(room.data(), rc == 0 ? bytes : 0);
        return rc;
    };
    std::string text;
    // Device names are sent with a terminating NUL.
    EXPECT_EQ(ask(simusb::kShow, std::string("scanner1") + '\0', text), 0u);
    EXPECT_NE(text.find("interface 0 \"Usage Page=FF45 Usage=4A00\" hid HID#VID_F5E1&PID_4A10&MI_00#3"),
              std::string::npos)
        << text;
    EXPECT_EQ(ask(simusb::kShow, std::string("nothere") + '\0', text), plat::ERROR_FILE_NOT_FOUND);
    EXPECT_EQ(ask(simusb::kUnplug, std::string("scanner1") + '\0', text), 0u);
    EXPECT_FALSE(tree->connected(tree->find("scanner1")));
    // The name and its NUL, a zero byte, then 65 'x' bytes; refused while scanner1 is unplugged
    // and taken once it is plugged back.
    std::string input = std::string("scanner1") + '\0' + '\0' + std::string(65, 'x');
    EXPECT_EQ(ask(simusb::kSendInput, input, text), plat::ERROR_DEVICE_NOT_CONNECTED);
    EXPECT_EQ(ask(simusb::kPlug, std::string("scanner1") + '\0', text), 0u);
    EXPECT_EQ(ask(simusb::kSendInput, input, text), 0u);
    plat::closeHandle(h);
}
