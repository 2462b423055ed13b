// The Linux USB backend under umockdev: the simulated terminal's tree, laid out as the kernel's sysfs
// shows such a tree, gives the USB library the same records through the Linux backend as through the
// simulated one; and what a device's descriptors claim beyond what they hold is not believed.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "contracts/UsbRequests.h"
#include "kivusb/USBENUM.h"
#include "platform/device/Device.h"
#include "platform/device/DeviceRegistry.h"
#include "platform/registry/Registry.h"
#include "platform/usbhost/LinuxText.h"
#include "platform/usbhost/LinuxUsbBackend.h"
#include "platform/usbhost/Usb.h"
#include "platform/usbhost/tests/Testbed.h"
#include "sim/usbtree/SimUsbModels.h"
#include "sim/usbtree/SimUsbTree.h"

namespace {

// Every field of every record, one line per record.
std::vector<std::string> records(USBENUM& tree) {
    // Each record becomes one string, so two trees compare line by line and a mismatch prints the
    // whole record. Interfaces follow the device's fields in index order, each after " | ".
    std::vector<std::string> lines;
    for (int i = 0; i < tree.getNumberOfDevices(); ++i) {
        USBDEV& d = *tree.getDevice(i);
        // snprintf cuts a record longer than 511 characters rather than overrunning the buffer.
        char head[512];
        std::snprintf(head, sizeof head,
                      "hub %d id %d ports %d addr %d pid %04X vid %04X kbd %d vendor \"%s\" serial \"%s\" "
                      "product \"%s\" ec %04X cluster %d on %d port %d config \"%s\" speed \"%s\"",
                      d.isaHub(), d.getHubIDNumber(), d.getNumberOfPorts(), d.getDeviceAddress(),
                      d.getProductID(), d.getVendorID(), d.isSystemKeyboard(), d.getVendorIDString(),
                      d.getSerialNumber(), d.getDeviceDescriptor(), d.getECNumber(), d.getCluster(),
                      d.getHubNumber(), d.getPortNumber(), d.getConfigString(), d.getBusSpeed());
        std::string line = head;
        for (int k = 0; k < d.getNumberOfInterfaces(); ++k) {
            char item[400];
            std::snprintf(item, sizeof item, " | \"%s\" %04X/%04X role %d", d.getInterfaceString(k),
                          d.getUsagePage(k), d.getUsage(k), d.getRole(k));
            line += item;
        }
        lines.push_back(line);
    }
    return lines;
}

const sim::SimUsbModel& model(const char* kind) {
    return *sim::findSimUsbModel(kind);
}

// A terminal of two host controllers: a terminal hub with a POS keyboard and a scanner and a plain hub
// with the system keyboard and a UPS on the first, a display on the second.
sim::SimUsbTreeDescription terminal() {
    sim::SimUsbTreeDescription d;
    // `on` names the hub the device hangs on, or is "" for a port of that controller's root hub.
    auto add = [&](const char* name, const char* kind, const char* on, unsigned controller, unsigned port,
                   const char* serial) {
        d.devices.push_back({name, &model(kind), on, controller, port, serial, true});
    };
    add("th", "terminalHub", "", 0, 1, "TH1");
    add("kb", "posKeyboard", "th", 0, 1, "KB1");
    add("sc", "scanner", "th", 0, 2, "SC1");
    add("hb", "hub", "", 0, 2, "");
    add("sk", "systemKeyboard", "hb", 0, 1, "SK1");
    add("up", "ups", "hb", 0, 3, "UP1");
    // The display alone on controller 1 makes the second root hub, so the tree holds two root hubs
    // and seven devices.
    add("vf", "vfd", "", 1, 1, "VF1");
    return d;
}

// The simulated tree laid out in the testbed as the kernel's sysfs shows it: a root hub "usbN" per host
// controller, each device "<hub>-<port>" or "<hub>.<port>" with its attributes and descriptors file, an
// interface device for each interface that names a string, with that string.
void layOut(vesktest::Testbed& bed, const sim::SimUsbTree& tree) {
    // This is filled in node order, and a child looks up its parent with at(). A parent must
    // therefore come earlier in nodes() than its children, or at() throws.
    std::map<int, std::pair<std::string, std::string>> placed;  // node -> {sysname, path}
    std::map<unsigned, std::string> roots;
    for (const auto& node : tree.nodes()) {
        const unsigned c = node.description.controller;
        // A root hub is made once per controller, and only for controllers that have a device on a
        // root port.
        if (node.parent >= 0 || roots.count(c)) continue;
        // Bus numbers start at 1: controller 0 becomes usb1 and controller 1 becomes usb2, with
        // busnum matching.
        const std::string name = "usb" + std::to_string(c + 1);
        // Every root hub gets the same fixed descriptors; only the name and busnum tell them
        // apart.
        const unsigned char root[18] = {18, 1, 0, 2, 9, 0, 1, 64, 0x6B, 0x1D, 2, 0, 0x12, 0x05, 3, 2, 1, 1};
        const unsigned char config[25] = {9, 2, 25, 0, 1, 1, 0, 0xE0, 0, 9, 4, 0, 0,
                                          1, 9, 0,  0, 0, 7, 5, 0x81, 3, 4, 0, 12};
        roots[c] = bed.add("/devices/pci0000:00/" + name,
                           "E: SUBSYSTEM=usb\nE: DEVTYPE=usb_device\nA: busnum=" + std::to_string(c + 1) +
                               "\nA: devnum=1\nA: maxchild=2\nA: speed=480\nA: bConfigurationValue=1\n"
                               "A: product=Host Controller\nH: descriptors=" +
                               vesktest::hex(root, 18) + vesktest::hex(config, 25) + "\n");
        // An ASSERT in a void helper returns only from layOut; the calling test goes on and fails
        // later on the missing nodes.
        ASSERT_FALSE(roots[c].empty());
    }
    for (size_t i = 0; i < tree.nodes().size(); ++i) {
        const auto& node = tree.nodes()[i];
        const sim::SimUsbModel& m = *node.description.model;
        std::string name, path;
        // A root port device is "<bus>-<port>" and a device on a hub appends ".<port>". For
        // example, the hub on controller 0 port 2 is "1-2", and the UPS on its port 3 is "1-2.3".
        if (node.parent < 0) {
            name =
                std::to_string(node.description.controller + 1) + "-" + std::to_string(node.description.port);
            // add returned "/sys" plus the path, but takes paths below /sys, so the first four
            // characters are dropped.
            path = roots[node.description.controller].substr(4) + "/" + name;
        } else {
            const auto& [hubName, hubPath] = placed.at(node.parent);
            name = hubName + "." + std::to_string(node.description.port);
            path = hubPath + "/" + name;
        }
        placed[static_cast<int>(i)] = {name, path};
        auto descriptors = tree.deviceDescriptor(i);
        const auto config = tree.configurationDescriptor(i);
        // The device descriptor is followed by the configuration descriptor, as a sysfs
        // descriptors file holds them.
        descriptors.insert(descriptors.end(), config.begin(), config.end());
        std::string lines =
            "E: SUBSYSTEM=usb\nE: DEVTYPE=usb_device\nA: devnum=" + std::to_string(node.address) +
            "\nA: speed=" + (m.lowSpeed ? "1.5" : "12") + "\nA: maxchild=" + std::to_string(m.ports) +
            "\nA: bConfigurationValue=1\nH: descriptors=" +
            vesktest::hex(descriptors.data(), descriptors.size()) + "\n";
        // The text skips the descriptor's two header bytes and keeps the low byte of each UTF-16LE
        // unit. For example, {8, 3, 'K', 0, 'B', 0, '1', 0} gives "KB1".
        auto text = [&](uint8_t index) {
            const auto s = tree.stringDescriptor(i, index);
            std::string out;
            for (size_t k = 2; k + 1 < s.size(); k += 2) out += static_cast<char>(s[k]);
            return out;
        };
        const auto& dd = descriptors;
        // Offsets 14, 15 and 16 are the device descriptor's manufacturer, product and serial
        // string indices. Index 0 means no string, so that attribute is left out.
        if (dd[14]) lines += "A: manufacturer=" + text(dd[14]) + "\n";
        if (dd[15]) lines += "A: product=" + text(dd[15]) + "\n";
        if (dd[16]) lines += "A: serial=" + text(dd[16]) + "\n";
        ASSERT_FALSE(bed.add(path, lines).empty());
        // The walk steps by each descriptor's length byte. The bound keeps all nine bytes of an
        // interface descriptor inside config, and a zero length stops the walk, which would
        // otherwise never advance.
        for (size_t at = 0; at + 9 <= config.size(); at += config[at]) {
            if (config[at] == 0) break;
            // Only interface descriptors with a string index at offset 8 get a node; offset 2
            // holds the interface number.
            if (config[at + 1] != usbreq::kInterfaceDescriptorType || config[at + 8] == 0) continue;
            // The name uses configuration 1, matching bConfigurationValue=1 above. For example,
            // interface 0 of "1-1.1" is "1-1.1:1.0".
            const std::string interface = name + ":1." + std::to_string(config[at + 2]);
            ASSERT_FALSE(bed.add(path + "/" + interface,
                                 "E: SUBSYSTEM=usb\nE: DEVTYPE=usb_interface\n"
                                 "A: bInterfaceNumber=0" +
                                     std::to_string(config[at + 2]) +
                                     "\nA: interface=" + text(config[at + 8]) + "\n")
                             .empty());
        }
    }
}

class LinuxUsbBackendTest : public ::testing::Test {
  protected:
    // Each fixture gets its own registry store, named by process id and removed first, so no
    // setting from an earlier run is read.
    LinuxUsbBackendTest() {
        store_ =
            std::filesystem::temp_directory_path() / ("vesk-linuxusb-" + std::to_string(::getpid()) + ".dat");
        std::filesystem::remove(store_);
        plat::regSetStorePath(store_);
    }
    ~LinuxUsbBackendTest() override {
        // The backend is stopped even when a test ended at a failed assertion before its own stop.
        // bed_ is destroyed only after this body, so the fake sysfs outlives the backend.
        plat::stopLinuxUsbBackend();
        plat::regSetStorePath({});
        std::filesystem::remove(store_);
    }

    std::filesystem::path store_;
    vesktest::Testbed bed_;
};

// The scoped backends keep the tree's names in the device namespace only while `names` lives. The
// enumeration must therefore be built and read before returning.
std::vector<std::string> simulatedRecords(const std::shared_ptr<sim::SimUsbTree>& tree) {
    std::vector<std::unique_ptr<plat::ScopedDeviceBackend>> names;
    for (auto& [name, backend] : tree->names())
        names.push_back(std::make_unique<plat::ScopedDeviceBackend>(name, backend));
    USBENUM e;
    e.buildTreeInformation();
    return records(e);
}

std::vector<std::string> linuxRecords() {
    // EXPECT rather than ASSERT, because a gtest ASSERT only compiles in a function returning
    // void.
    EXPECT_EQ(plat::startLinuxUsbBackend(), 0u);
    USBENUM e;
    e.buildTreeInformation();
    auto lines = records(e);
    // Stopping leaves the next start in the same test or fixture starting from nothing.
    plat::stopLinuxUsbBackend();
    return lines;
}

}  // namespace

TEST_F(LinuxUsbBackendTest, TheSameTreeGivesTheSameRecordsAsTheSimulatedOne) {
    auto tree = sim::SimUsbTree::build(terminal());
    const auto expected = simulatedRecords(tree);
    // The nine records are the two root hubs plus the seven devices of terminal().
    ASSERT_EQ(expected.size(), 9u);  // two root hubs and seven devices
    layOut(bed_, *tree);
    const auto got = linuxRecords();
    ASSERT_EQ(got.size(), expected.size());
    // The comparison is by index, so the Linux backend must list the devices in the same order as
    // the simulated tree.
    for (size_t i = 0; i < got.size(); ++i) EXPECT_EQ(got[i], expected[i]) << "record " << i;
    // The records say what the tree holds, not merely agree: the POS keyboard's three interfaces.
    EXPECT_NE(got[2].find("\"Usage Page FF45 Usage 1600\" FF45/1600"), std::string::npos) << got[2];
}

TEST_F(LinuxUsbBackendTest, HostControllersAreTheRootHubsInBusOrderAndAreLoadedOnce) {
    auto tree = sim::SimUsbTree::build(terminal());
    layOut(bed_, *tree);
    ASSERT_EQ(plat::startLinuxUsbBackend(), 0u);
    // A second start while the backend runs is accepted and returns 0.
    EXPECT_EQ(plat::startLinuxUsbBackend(), 0u);
    plat::Handle h = plat::kNullHandle;
    // HCD1 is the second host controller, so its root hub is the one laid out as usb2.
    ASSERT_EQ(plat::createFile("\\\\.\\HCD1", plat::GENERIC_WRITE, plat::FILE_SHARE_WRITE, false, h), 0u);
    std::vector<uint8_t> answer(64);
    uint32_t bytes = 0;
    ASSERT_EQ(
        plat::deviceIoControl(h, usbreq::kGetRootHubName, nullptr, 0, answer.data(), 64, &bytes, nullptr),
        0u);
    std::string name;
    // The name starts at byte 4 of the answer. The low byte of each UTF-16LE unit is kept until a
    // NUL or the end of the returned bytes.
    for (size_t i = 4; i + 1 < bytes && answer[i]; i += 2) name += static_cast<char>(answer[i]);
    EXPECT_EQ(name, "USBHUB#usb2");
    plat::closeHandle(h);
    // Only two controllers were laid out, so HCD2 does not open.
    EXPECT_FALSE(plat::usbHostControllerOpens(2));
    plat::stopLinuxUsbBackend();
    // After the stop, the controllers are gone from the namespace.
    EXPECT_FALSE(plat::usbHostControllerOpens(0));
}

// What the descriptors file of one device on port 1 of a bare root hub holds, and what the tree then says.
struct DescriptorCase {
    const char* what;
    std::vector<uint8_t> descriptors;
    int records;     // the root hub's and the device's, or the root hub's alone
    int interfaces;  // the device's recorded interfaces
};

// gtest prints a failing parameter by its name rather than as a byte dump.
void PrintTo(const DescriptorCase& c, std::ostream* os) {
    *os << c.what;
}

class LinuxUsbDescriptorTest : public LinuxUsbBackendTest,
                               public ::testing::WithParamInterface<DescriptorCase> {};

// These eighteen bytes, a whole device descriptor, are shared by every case except "short".
const std::vector<uint8_t> kDevice = {18,   1,    0,    2,    0,    0, 0, 8, 0xE1,
                                      0xF5, 0x54, 0x45, 0x01, 0x01, 0, 0, 0, 1};

// The configuration bytes are appended after the device descriptor, as the descriptors file lays
// them out.
std::vector<uint8_t> withConfig(std::vector<uint8_t> config) {
    std::vector<uint8_t> all = kDevice;
    all.insert(all.end(), config.begin(), config.end());
    return all;
}

// Each case's `what` becomes the test name suffix, so it must be a valid gtest name.
INSTANTIATE_TEST_SUITE_P(
    Bounds, LinuxUsbDescriptorTest,
    ::testing::Values(
        DescriptorCase{"whole", withConfig({9, 2, 18, 0, 1, 1, 0, 0x80, 50, 9, 4, 0, 0, 1, 3, 0, 0, 1}), 2,
                       1},
        // wTotalLength claims 4000 bytes: only those there are walked.
        DescriptorCase{"overlong",
                       withConfig({9, 2, 0xA0, 0x0F, 1, 1, 0, 0x80, 50, 9, 4, 0, 0, 1, 3, 0, 0, 1}), 2, 1},
        // An interface descriptor cut short by the end of the file.
        DescriptorCase{"cut", withConfig({9, 2, 18, 0, 1, 1, 0, 0x80, 50, 9, 4, 0, 0}), 2, 0},
        // Less than a device descriptor: no device is reported on the port.
        DescriptorCase{"short", {18, 1, 0, 2, 0, 0}, 1, 0},
        // No configuration at all.
        DescriptorCase{"bare", kDevice, 2, 0}),
    [](const auto& param) { return std::string(param.param.what); });

TEST_P(LinuxUsbDescriptorTest, WhatTheDescriptorsDoNotHoldIsNotRead) {
    const DescriptorCase& c = GetParam();
    const unsigned char root[18] = {18, 1, 0, 2, 9, 0, 1, 64, 0x6B, 0x1D, 2, 0, 0x12, 0x05, 3, 2, 1, 1};
    // The root hub has one port and no configuration of its own.
    ASSERT_FALSE(bed_.add("/devices/pci0000:00/usb1",
                          "E: SUBSYSTEM=usb\nE: DEVTYPE=usb_device\nA: busnum=1\n"
                          "A: maxchild=1\nH: descriptors=" +
                              vesktest::hex(root, 18) + "\n")
                     .empty());
    ASSERT_FALSE(
        bed_.add("/devices/pci0000:00/usb1/1-1",
                 "E: SUBSYSTEM=usb\nE: DEVTYPE=usb_device\nA: devnum=2\nA: speed=12\nH: descriptors=" +
                     vesktest::hex(c.descriptors.data(), c.descriptors.size()) + "\n")
            .empty());
    // An interface node is always present, so the recorded interface count depends only on what
    // the descriptors hold.
    ASSERT_FALSE(
        bed_.add("/devices/pci0000:00/usb1/1-1/1-1:1.0",
                 "E: SUBSYSTEM=usb\nE: DEVTYPE=usb_interface\nA: interface=Usage Page=FF45 Usage=9000\n")
            .empty());
    ASSERT_EQ(plat::startLinuxUsbBackend(), 0u);
    USBENUM e;
    e.buildTreeInformation();
    ASSERT_EQ(e.getNumberOfDevices(), c.records);
    if (c.records == 2) {
        EXPECT_EQ(e.getDevice(1)->getProductID(), 0x4554);
        EXPECT_EQ(e.getDevice(1)->getNumberOfInterfaces(), c.interfaces);
        if (c.interfaces) {
            // 0x9000 can only come from the interface node's text, which the backend reads once
            // the descriptors show the interface.
            EXPECT_EQ(e.getDevice(1)->getUsage(0), 0x9000);
        }
    }
}

TEST(UsbBackendChoice, TheEnvironmentOverridesTheRegistrySettingAndTheSimulatedTreeIsTheDefault) {
    const auto store =
        std::filesystem::temp_directory_path() / ("vesk-usbchoice-" + std::to_string(::getpid()) + ".dat");
    std::filesystem::remove(store);
    plat::regSetStorePath(store);
    // Without the variable or a registry value, the backend choice is the simulated tree.
    unsetenv("VESK_USB_BACKEND");
    EXPECT_EQ(plat::usbBackendKind(), plat::UsbBackendKind::Simulated);
    plat::Handle key = plat::kNullHandle;
    ASSERT_EQ(plat::regCreateKey(plat::HKEY_LOCAL_MACHINE, "Software\\ZUN\\Vesk", key), 0u);
    plat::regSetString(key, "UsbBackend", "Linux");
    // The value "Linux" chooses Linux, so the registry value is compared without regard to case.
    EXPECT_EQ(plat::usbBackendKind(), plat::UsbBackendKind::Linux);
    setenv("VESK_USB_BACKEND", "simulated", 1);
    EXPECT_EQ(plat::usbBackendKind(), plat::UsbBackendKind::Simulated);
    plat::regSetString(key, "UsbBackend", "simulated");
    setenv("VESK_USB_BACKEND", "linux", 1);
    // The environment wins over the registry in both directions.
    EXPECT_EQ(plat::usbBackendKind(), plat::UsbBackendKind::Linux);
    // Unsetting the variable keeps later tests in this process free of it.
    unsetenv("VESK_USB_BACKEND");
    plat::regCloseKey(key);
    plat::regSetStorePath({});
    std::filesystem::remove(store);
    std::filesystem::remove(store.string() + ".lock");  // the store's writers' lock beside it
}

TEST(LinuxText, Utf8BecomesUtf16WithinItsBound) {
    struct Case {
        std::string_view text;
        size_t maxUnits;
        std::u16string expected;
    };
    // maxUnits counts UTF-16 units, and the emoji takes two. With 3 the pair fits after "a"; with
    // 2 it is dropped whole.
    const Case cases[] = {
        {"Kasse 1", 10, u"Kasse 1"},
        {"Kasse 1", 3, u"Kas"},
        {"Gr\xC3\xBC\xC3\x9F"
         "e",
         10, u"Gr\u00FC\u00DFe"},
        {"\xE2\x82\xAC 5", 10, u"\u20AC 5"},
        {"a\xF0\x9F\x98\x80", 3, u"a\U0001F600"},
        {"a\xF0\x9F\x98\x80", 2, u"a"},  // a pair is never split
        {"\xC0\xAF"
         "x",
         10, u"\uFFFD\uFFFDx"},                       // an overlong form
        {"\xED\xA0\x80", 10, u"\uFFFD\uFFFD\uFFFD"},  // a surrogate written out
        {"ab\xE2\x82", 10, u"ab\uFFFD\uFFFD"},        // cut short at the end
        {std::string_view("ab\0cd", 5), 10, u"ab"},   // the text stops at NUL
    };
    for (const Case& c : cases) {
        const auto bytes = plat::linuxtext::utf8ToUtf16Le(c.text, c.maxUnits);
        std::u16string got;
        // Each little-endian byte pair is put back together into one code unit.
        for (size_t i = 0; i + 1 < bytes.size(); i += 2)
            got += static_cast<char16_t>(bytes[i] | bytes[i + 1] << 8);
        EXPECT_EQ(got, c.expected) << c.text;
    }
}
