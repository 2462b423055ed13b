// The USB tree read from a simulated tree in this process: the usage strings, clusters, roles, the
// system keyboard, the record limit and a failing request at each step.
#include <gtest/gtest.h>

#include <unistd.h>
#include <cstring>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "kivusb/InterfaceUsage.h"
#include "kivusb/USBENUM.h"
#include "platform/base/WinError.h"
#include "platform/device/DeviceRegistry.h"
#include "platform/registry/Registry.h"
#include "sim/usbtree/SimUsbTree.h"

namespace {

using Entries = std::vector<std::pair<std::string, std::string>>;
using Step = sim::SimUsbTree::UsbStep;

// A tree from description entries, registered in this process for the object's life.
class Tree {
  public:
    // Splits each dotted name into its parts: "kbd.on" gives "kbd" and "on", and a name without a
    // dot stays one part. A rejected entry or a failed finish is reported with its reason. Each
    // built name's backend is registered for the Tree's life.
    explicit Tree(const Entries& entries) {
        sim::SimUsbTreeReader reader;
        for (const auto& [name, value] : entries) {
            std::vector<std::string_view> parts;
            std::string_view rest = name;
            while (!rest.empty()) {
                const size_t dot = rest.find('.');
                parts.push_back(rest.substr(0, dot));
                // Without a further dot the rest becomes empty, which ends the loop.
                rest = dot == std::string_view::npos ? std::string_view{} : rest.substr(dot + 1);
            }
            std::string why;
            EXPECT_TRUE(reader.entry(parts, value, why)) << name << ": " << why;
        }
        std::string error;
        auto description = reader.finish(error);
        EXPECT_TRUE(description) << error;
        tree_ = sim::SimUsbTree::build(*description);
        for (auto& [name, backend] : tree_->names())
            names_.push_back(std::make_unique<plat::ScopedDeviceBackend>(name, backend));
    }
    sim::SimUsbTree& operator*() { return *tree_; }
    sim::SimUsbTree* operator->() { return tree_.get(); }

  private:
    std::shared_ptr<sim::SimUsbTree> tree_;
    std::vector<std::unique_ptr<plat::ScopedDeviceBackend>> names_;
};

// The three entries one device needs: its kind, the node it hangs on ("hcdN" for the root hub of
// controller N), and its port.
Entries device(const std::string& name, const std::string& kind, const std::string& on, int port) {
    return {{name, kind}, {name + ".on", on}, {name + ".port", std::to_string(port)}};
}

// Concatenates in the given order. The tests expect serials numbered per kind in that order: the
// first posKeyboard is KB1001 and the second KB1002.
Entries join(std::initializer_list<Entries> parts) {
    Entries all;
    for (const auto& p : parts) all.insert(all.end(), p.begin(), p.end());
    return all;
}

class UsbTree : public ::testing::Test {
  protected:
    // Each process uses its own store file, removed first so that no registry value is left from
    // an earlier run; SystemKeyboardChoice expects none at its start.
    UsbTree() {
        const auto store =
            std::filesystem::temp_directory_path() / ("vesk-usbtree-" + std::to_string(::getpid()) + ".dat");
        std::filesystem::remove(store);
        plat::regSetStorePath(store);
    }
    // Removes the store and its lock file, so the next test starts empty.
    ~UsbTree() override {
        plat::regSetStorePath({});
        std::filesystem::remove(store_);
        std::filesystem::remove(store_.string() + ".lock");  // the store's writers' lock beside it
    }
    // Writes the DWORD the enumeration reads to choose a system keyboard.
    static void setSystemKeyboard(uint32_t value) {
        plat::Handle key = plat::kNullHandle;
        ASSERT_EQ(plat::regCreateKey(plat::HKEY_LOCAL_MACHINE, "Software\\ZUN\\Vesk", key), 0u);
        plat::regSetDword(key, "PosSystemAttachedKeyboard", value);
        plat::regCloseKey(key);
    }
    const std::filesystem::path store_ =
        std::filesystem::temp_directory_path() / ("vesk-usbtree-" + std::to_string(::getpid()) + ".dat");

    // The record of the device with this serial.
    static USBDEV* bySerial(const USBENUM& e, const char* serial) {
        // A linear search over the records; it returns null when no record has that serial.
        for (int i = 0; i < e.getNumberOfDevices(); ++i)
            if (std::strcmp(e.getDevice(i)->getSerialNumber(), serial) == 0) return e.getDevice(i);
        return nullptr;
    }
};

}  // namespace

// The cases show the labels matched case-insensitively and in either order, four hex places read
// per number, and each '=' rewritten in place as a blank (the after column). An output that is not
// found keeps its -1.
TEST(InterfaceUsage, StringsAsTheKeyboardsAndDisplaysWriteThem) {
    const struct {
        const char* text;
        int page, usage;
        const char* after;
    } cases[] = {
        {"Usage Page=FF45 Usage=A000", 0xFF45, 0xA000, "Usage Page FF45 Usage A000"},
        {"Usage=A002 Page=FF45", 0xFF45, 0xA002, "Usage A002 Page FF45"},
        {"usage page=ff45 usage=4a00", 0xFF45, 0x4A00, nullptr},
        {"Usage=1400", -1, 0x1400, nullptr},                    // one "=": only the first number
        {"No usage here", -1, -1, nullptr},                     // no "=": nothing
        {"PAGE=  12G4 usage=  0001", 0x1204, 0x0001, nullptr},  // blanks skipped; a stray character counts 0
        {"Usage Page=FF", 0xFF00, -1, nullptr},                 // the string ends inside the number:
        {"Usage Page=FF45 Usage=A0", 0xFF45, 0xA000, nullptr},  // the places past it count 0
        {"Usage Page=", -1, -1, nullptr},                       // and right after the "="
    };
    for (const auto& c : cases) {
        // A writable copy, since the parser changes the text; each case fits in the 64 bytes.
        char text[64];
        std::strcpy(text, c.text);
        int page = -1, usage = -1;
        ParseInterfaceUsage(text, page, usage);
        EXPECT_EQ(page, c.page) << c.text;
        EXPECT_EQ(usage, c.usage) << c.text;
        if (c.after) {
            EXPECT_STREQ(text, c.after);
        }
    }
}

TEST_F(UsbTree, RecordsOfTheDefaultTerminalAndASecondBuild) {
    Tree tree(join({device("th", "terminalHub", "hcd0", 1), device("kbd", "posKeyboard", "th", 1),
                    device("scan", "scanner", "th", 2), device("ups", "ups", "hcd0", 2)}));
    USBENUM e;
    for (int build = 0; build < 2; ++build) {
        // Calling the build twice on one USBENUM still gives 5 records, not 10, so the second
        // build replaces the first. The records come depth first: root, th, kbd, scan, then ups.
        EXPECT_EQ(e.buildTreeInformation(), 0);
        ASSERT_EQ(e.getNumberOfDevices(), 5);
        USBDEV* root = e.getDevice(0);
        EXPECT_EQ(root->isaHub(), 1);
        EXPECT_EQ(root->getHubIDNumber(), 1);
        EXPECT_EQ(root->getNumberOfPorts(), 2);
        EXPECT_EQ(root->getPortNumber(), 1);  // controller 0
        EXPECT_EQ(root->getProductID(), 0);
        USBDEV* th = e.getDevice(1);
        EXPECT_EQ(th->isaHub(), 1);
        EXPECT_EQ(th->getHubIDNumber(), 2);
        // Hub ids count 1 for the root hub and 2 for th; a device's hub number is the id of the
        // hub it hangs on.
        EXPECT_EQ(th->getHubNumber(), 1);
        EXPECT_EQ(th->getNumberOfPorts(), 7);
        EXPECT_EQ(th->getProductID(), 0x4580);
        USBDEV* kbd = e.getDevice(2);
        EXPECT_EQ(kbd->getHubNumber(), 2);
        EXPECT_EQ(kbd->getPortNumber(), 1);
        EXPECT_STREQ(kbd->getSerialNumber(), "KB1001");
        EXPECT_STREQ(kbd->getDeviceDescriptor(), "POS Keyboard");
        EXPECT_STREQ(kbd->getBusSpeed(), "LOW ");
        EXPECT_EQ(kbd->getECNumber(), 0x0105);
        ASSERT_EQ(kbd->getNumberOfInterfaces(), 3);
        EXPECT_EQ(kbd->getUsagePage(1), 0xFF45);
        EXPECT_EQ(kbd->getUsage(1), 0x1600);
        EXPECT_STREQ(kbd->getInterfaceString(2), "Usage Page FF45 Usage 1500");
        EXPECT_EQ(kbd->getVendorIDString()[0], '\0');  // the maker's id is not in the vendor table
        EXPECT_STREQ(e.getDevice(3)->getBusSpeed(), "FULL");
        EXPECT_EQ(e.getDevice(4)->getHubNumber(), 1);
        // kbd and scan are the two devices on hub 2.
        EXPECT_EQ(e.getDevicesOnHub(2).count, 2);
        EXPECT_EQ(e.getTotalNumberOfADevice(0x4581), 1);
        // An index past the last record gives null.
        EXPECT_EQ(e.getDevice(5), nullptr);
    }
}

TEST_F(UsbTree, ClustersAroundANestedTerminalHub) {
    // The root hub (hub number 0) comes before any terminal hub: it must not end the pass.
    {
        Tree tree(join({device("th", "terminalHub", "hcd0", 1), device("a", "scanner", "th", 1),
                        device("th2", "terminalHub", "th", 2), device("b", "scanner", "th2", 1),
                        device("c", "vfd", "th", 3), device("d", "ups", "hcd0", 2)}));
        USBENUM e;
        e.buildTreeInformation();
        // In this tree the records that follow th2's subtree, c and d, go back to 17; the root hub
        // and d, which hang on no terminal hub, share 17 as well.
        ASSERT_EQ(e.getNumberOfDevices(), 7);
        const int expected[] = {17, 17, 17, 34, 34, 17, 17};  // root, th, a, th2, b, c, d
        for (int i = 0; i < 7; ++i) EXPECT_EQ(e.getDevice(i)->getCluster(), expected[i]) << "record " << i;
    }

    // Two terminal hubs on the root hub: 17 from the first, 34 from the second.
    Tree two(join({device("t1", "terminalHub", "hcd1", 1), device("x", "scanner", "t1", 1),
                   device("t2", "terminalHub", "hcd1", 2), device("y", "scanner", "t2", 1)}));
    USBENUM f;
    f.buildTreeInformation();
    ASSERT_EQ(f.getNumberOfDevices(), 5);
    // Here the root hub keeps 0, while in the first tree it took 17.
    const int expected[] = {0, 17, 17, 34, 34};  // root, t1, x, t2, y
    for (int i = 0; i < 5; ++i) EXPECT_EQ(f.getDevice(i)->getCluster(), expected[i]) << "record " << i;
}

TEST_F(UsbTree, RolesInOneCluster) {
    Tree tree(
        join({device("th", "terminalHub", "hcd0", 1), device("k1", "posKeyboard", "th", 1),
              device("k2", "posKeyboard", "th", 2), device("v1", "vfd", "th", 3),
              device("v2", "vfd", "th", 4), device("v3", "vfd", "th", 5), device("s1", "scanner", "th", 6)}));
    USBENUM e;
    e.buildTreeInformation();
    USBDEV* k1 = bySerial(e, "KB1001");
    USBDEV* k2 = bySerial(e, "KB1002");
    ASSERT_TRUE(k1 && k2);
    EXPECT_EQ(k1->getRole(0), 1);   // 0x1400: the first POS keyboard
    EXPECT_EQ(k2->getRole(0), -1);  // the second, without a small keyboard
    EXPECT_EQ(k2->getRole(1), -1);  // 0x1600 the second card reader
    EXPECT_EQ(bySerial(e, "VF1001")->getRole(0), 1);
    EXPECT_EQ(bySerial(e, "VF1002")->getRole(0), 2);
    EXPECT_EQ(bySerial(e, "VF1003")->getRole(0), -1);
    EXPECT_EQ(bySerial(e, "SC1001")->getRole(0), 1);
    EXPECT_EQ(bySerial(e, "TH1001")->getRole(0), 0);  // hubs get no roles
}

TEST_F(UsbTree, SystemKeyboardChoice) {
    Tree tree(join({device("th", "terminalHub", "hcd0", 1), device("deep", "systemKeyboard", "th", 1),
                    device("near", "systemKeyboard", "hcd0", 2)}));
    // Each call builds a fresh USBENUM, so every registry change is read by the next call.
    auto chosen = [] {
        USBENUM e;
        e.buildTreeInformation();
        std::string which;
        for (int i = 0; i < e.getNumberOfDevices(); ++i)
            if (e.getDevice(i)->isSystemKeyboard()) which += e.getDevice(i)->getSerialNumber();
        return which;
    };
    EXPECT_EQ(chosen(), "");  // no value: none
    setSystemKeyboard(1);
    EXPECT_EQ(chosen(), "");
    setSystemKeyboard(0);
    EXPECT_EQ(chosen(), "SK1002");  // the one on hub 1 before the first in record order
    // Unplugging near takes it out of every later build.
    tree->setPlugged("near", false);
    EXPECT_EQ(chosen(), "SK1001");  // none on hub 1: the first anywhere
    USBENUM e;
    e.buildTreeInformation();
    USBDEV* deep = bySerial(e, "SK1001");
    EXPECT_EQ(deep->getRole(0), 0);  // 0x1000 on the system keyboard
}

// Three controllers, each with two terminal hubs; each of those holds seven terminal hubs, and
// each of those two scanners.
TEST_F(UsbTree, AtMost128Records) {
    Entries entries;
    for (int c = 0; c < 3; ++c) {
        const std::string root = "hcd" + std::to_string(c);
        for (int p = 1; p <= 2; ++p) {
            const std::string th = "t" + std::to_string(c) + std::to_string(p);
            auto hub = device(th, "terminalHub", root, p);
            entries.insert(entries.end(), hub.begin(), hub.end());
            for (int q = 1; q <= 7; ++q) {
                const std::string h = th + "h" + std::to_string(q);
                auto inner = device(h, "terminalHub", th, q);
                entries.insert(entries.end(), inner.begin(), inner.end());
                for (int r = 1; r <= 2; ++r) {
                    auto s = device(h + "s" + std::to_string(r), "scanner", h, r);
                    entries.insert(entries.end(), s.begin(), s.end());
                }
            }
        }
    }
    Tree tree(entries);  // 3 roots + 6 hubs + 42 hubs + 84 scanners = 135
    USBENUM e;
    e.buildTreeInformation();
    // The 135 devices are cut to 128 records.
    EXPECT_EQ(e.getNumberOfDevices(), 128);
    EXPECT_LE(e.getDevicesOnHub(2).count, 10);
}

// Each case arms one ERROR_GEN_FAILURE for its step and then builds. The build still returns 0;
// only the count of records drops.
TEST_F(UsbTree, AFailingRequestAtEachStep) {
    Tree tree(join({device("th", "terminalHub", "hcd0", 1), device("kbd", "posKeyboard", "th", 1),
                    device("ups", "ups", "hcd0", 2)}));
    const struct {
        Step step;
        int records;
    } cases[] = {
        {Step::OpenController, 0},  {Step::RootHubName, 0},           {Step::OpenHub, 0},
        {Step::NodeInformation, 0}, {Step::ConnectionInformation, 2},  // port 1 of the root: th and kbd
        {Step::ConnectionName, 2},                                     // th without a name: dropped with kbd
        {Step::Descriptor, 4},
    };
    for (const auto& c : cases) {
        tree->failNext(c.step, plat::ERROR_GEN_FAILURE);
        USBENUM e;
        EXPECT_EQ(e.buildTreeInformation(), 0);
        EXPECT_EQ(e.getNumberOfDevices(), c.records) << static_cast<int>(c.step);
        if (c.step == Step::Descriptor) {
            // The failed descriptor belongs to th, record 1, which is kept with an empty
            // descriptor string.
            EXPECT_STREQ(e.getDevice(1)->getDeviceDescriptor(), "");
        }
    }
}

TEST_F(UsbTree, NoControllerAndAHubOfTwelve) {
    {
        // With no tree registered, the build finds no controller and makes no records.
        USBENUM none;
        none.buildTreeInformation();
        EXPECT_EQ(none.getNumberOfDevices(), 0);
    }
    Entries entries = device("hub", "hub", "hcd0", 1);
    for (int p = 1; p <= 12; ++p) {
        auto s = device("s" + std::to_string(p), "scanner", "hub", p);
        entries.insert(entries.end(), s.begin(), s.end());
    }
    Tree tree(entries);
    USBENUM e;
    e.buildTreeInformation();
    // The root hub, the hub and twelve scanners.
    ASSERT_EQ(e.getNumberOfDevices(), 14);
    EXPECT_EQ(e.getDevice(1)->getNumberOfInterfaces(), 0);                  // its interface names no string
    EXPECT_STREQ(e.getDevice(1)->getVendorIDString(), "Linux Foundation");  // from the vendor table
    const USBHUB hub = e.getDevicesOnHub(2);
    // Only ten of the twelve scanners are listed. Records 2 to 13 are s1 to s12 by port, so
    // devices[9] is s10 at record 11.
    EXPECT_EQ(hub.count, 10);
    EXPECT_EQ(hub.devices[9], e.getDevice(11));
}
