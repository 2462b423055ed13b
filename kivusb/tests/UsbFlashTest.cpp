// The firmware flash over a simulated USB tree in this process: levels, a header that names another
// product, files that are bad (nothing erased), no control program, a device that never answers (given
// up on the stepped clock), the reset rules, and the log word for word.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <memory>
#include <span>
#include <sstream>
#include <string>
#include <vector>

#include "kivusb/USBFLASH.h"
#include "platform/base/InstallRoot.h"
#include "platform/device/DeviceRegistry.h"
#include "platform/testsupport/ClockPusher.h"
#include "sim/usbtree/ScopedSimHidBus.h"
#include "sim/usbtree/SimUsbTree.h"

namespace {

namespace fs = std::filesystem;

// Flashable devices of the maker's: keyboards 0x4601 and 0x4602 and a 0x4550, each with only its
// flash interface; and a plain hub.
constexpr sim::SimUsbModel kKeyboard4601{
    "kb4601",   0,    0x4601, 0x0122, "",
    "Keyboard", "KA", false,  0,      {{{"Usage Page=FF45 Usage=A000", 0xFF45, 0xA000, 8, 64}}}};
// Its level, 0x0100 unless a test places it with another, is older than the 0x0200 and 0x0101
// images the tests give it, so it is flashed wherever it hangs.
constexpr sim::SimUsbModel kKeyboard4602{
    "kb4602",   0,    0x4602, 0x0100, "",
    "Keyboard", "KB", false,  0,      {{{"Usage Page=FF45 Usage=A000", 0xFF45, 0xA000, 8, 64}}}};
// No test writes a kiv4550.dat, so this device is never flashed; the only command it can receive
// is a reset.
constexpr sim::SimUsbModel kDevice4550{
    "dev4550", 0,    0x4550, 0x0100, "",
    "Device",  "DV", false,  0,      {{{"Usage Page=FF45 Usage=A000", 0xFF45, 0xA000, 8, 64}}}};
// A four-port hub with no HID interfaces; a tree of it alone offers the flash nothing to find.
constexpr sim::SimUsbModel kHub{"hub", 0x1D6B, 0x0002, 0x0100, "", "", "", false, 4, {}};

// One device of a test's tree: where it hangs, and, when version is nonzero, the level its flash
// interface reports instead of the model's.
struct Placed {
    const char* name;
    const sim::SimUsbModel* model;
    const char* parent;  // "" for the root hub of controller 0
    unsigned port;
    uint16_t version = 0;  // 0: the model's
};

class Tree {
  public:
    // Builds the simulated tree, giving each device the serial "S" plus its name, and sets the
    // overriding levels only after the build because they act on the built interfaces. Each tree
    // name is then registered with its backend for the Tree's life, so the flash code finds these
    // devices until the Tree is destroyed.
    explicit Tree(const std::vector<Placed>& devices) {
        sim::SimUsbTreeDescription d;
        for (const Placed& p : devices) {
            sim::SimUsbDeviceDescription dev;
            dev.name = p.name;
            dev.model = p.model;
            dev.parent = p.parent;
            dev.port = p.port;
            dev.serial = std::string("S") + p.name;
            d.devices.push_back(dev);
        }
        tree_ = sim::SimUsbTree::build(d);
        for (size_t i = 0; i < devices.size(); ++i)
            if (devices[i].version) flash(devices[i].name).setVersion(devices[i].version);
        for (auto& [name, backend] : tree_->names())
            names_.push_back(std::make_unique<plat::ScopedDeviceBackend>(name, backend));
    }
    // The first HID interface of the named node, which is the flash interface on each keyboard and
    // device model above.
    sim::SimHidInterface& flash(const std::string& name) {
        return *tree_->nodes()[size_t(tree_->find(name))].hid[0];
    }
    std::string show(const std::string& name) { return tree_->showText(name); }
    // The command kinds each device was sent, in order: E erase, W record, C checksum, R reset.
    std::string commands(const std::string& name) {
        // Decodes every report written to the device into one letter, in the order written.
        std::string kinds;
        for (const auto& r : flash(name).writtenReports()) {
            // A report shorter than five bytes lacks the kind and sub bytes and is skipped.
            if (r.size() < 5) continue;
            const uint8_t len = r[1], kind = r[3], sub = r[4];
            // The checksum test must come before the plain record test, since both have kind 0x02:
            // only a sixth byte of 0 with length byte 7 makes it 'C'. For example, the erase
            // report in the last test has 0x04 as its second byte and 0x01 as its fourth, which
            // gives 'E'.
            kinds += kind == 0x01                                            ? 'E'
                     : kind == 0x02 && r.size() > 5 && r[5] == 0 && len == 7 ? 'C'
                     : kind == 0x02                                          ? 'W'
                     : sub == 0x40                                           ? 'R'
                                                                             : '?';
        }
        return kinds;
    }

  private:
    std::shared_ptr<sim::SimUsbTree> tree_;
    std::vector<std::unique_ptr<plat::ScopedDeviceBackend>> names_;
};

// An image for product `id` at `level` whose first record carries `installs` (the level our simulated
// firmware reports after it), then `records` more records of `n` bytes' length byte.
std::string image(const char* id, const char* level, uint16_t installs, int records = 2, uint8_t n = 4) {
    // The header is the product and level text, for example "4601" plus "0123", 8 bytes in all.
    std::string s = std::string(id) + level;
    for (int r = 0; r < records; ++r) {
        // Each record is its length byte n followed by n+3 bytes of 0x10+r. With the defaults that
        // is 1+7 = 8 bytes per record, so the default image is 8+16+3 = 27 bytes.
        s += static_cast<char>(n);
        std::string data(n + 3u, static_cast<char>(0x10 + r));
        if (r == 0) {
            // The level is stored low byte first: 0x0123 gives 0x23 then 0x01.
            data[0] = static_cast<char>(installs & 0xFF);
            data[1] = static_cast<char>(installs >> 8);
        }
        s += data;
    }
    // These three bytes end every image; the case of a file without its checksum in
    // BadFilesEraseNothing drops the last two of them.
    s += std::string("\0\x5A\xA5", 3);
    return s;
}

class UsbFlashTest : public ::testing::Test {
  protected:
    // The namespace carries the pid so that concurrent test processes do not share it, and TZ is
    // set to UTC so the log's times format the same everywhere. The temporary root gets bin and
    // log directories plus a KIVCTRL placeholder, because without that file a run returns 6 and
    // writes no log.
    UsbFlashTest() {
        setenv("VESK_NAMESPACE", ("usbflash" + std::to_string(getpid())).c_str(), 1);
        setenv("TZ", "UTC", 1);
        tzset();
        char dir[] = "/tmp/vesk-flash-XXXXXX";
        root_ = mkdtemp(dir);
        fs::create_directories(root_ / "bin");
        fs::create_directories(root_ / "log");
        std::ofstream(root_ / "bin" / "KIVCTRL") << "#\n";
        plat::setInstallRoot(root_);
    }
    // The install root is cleared before its directory is deleted, so nothing points at a removed
    // path.
    ~UsbFlashTest() override {
        plat::setInstallRoot({});
        fs::remove_all(root_);
    }
    void file(const std::string& name, const std::string& bytes) {
        const fs::path p = root_ / "bin" / name;
        std::ofstream(p, std::ios::binary) << bytes;
        // The permissions are owner read/write and group read, with no write for others, because a
        // file that others can write is refused as if it were absent.
        fs::permissions(p, fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read);
    }
    // Reads the whole log; the result is empty when no log was written.
    std::string log() {
        std::ifstream in(root_ / "log" / "kivflash.log");
        std::stringstream s;
        s << in.rdbuf();
        return s.str();
    }
    // Each run uses a fresh USBFLASH over whatever tree and files the test has set up.
    int run() {
        USBFLASH flash;
        return flash.flashAllUSBPOSDevices();
    }

    fs::path root_;
    plat::ScopedManualClock clock_;  // the log's times; a test whose device waits pushes it
};

TEST_F(UsbFlashTest, OnlyANewerLevelIsFlashedAndTheDeviceThenReportsIt) {
    struct Case {
        uint16_t device;
        const char* level;
        bool flashed;
    };
    // The device's level is equal to, older than and newer than the file's 0123, in that order;
    // only the older one is flashed. Each case builds its own tree and overwrites the file.
    for (const Case c :
         {Case{0x0123, "0123", false}, Case{0x0122, "0123", true}, Case{0x0124, "0123", false}}) {
        SCOPED_TRACE(c.device);
        Tree tree({{"kb", &kKeyboard4601, "", 1, c.device}});
        file("kiv4601.dat", image("4601", c.level, 0x0123));
        // Once any image was begun in the process, marked devices are reset at every run.
        const bool attempted = USBFLASH::FlashAttempted();
        EXPECT_EQ(run(), 0);
        EXPECT_EQ(tree.commands("kb"), c.flashed ? "EWWCR" : attempted ? "R" : "") << log();
        EXPECT_NE(
            log().find(c.flashed
                           ? "Ec level from file larger, start flash for productid 4601\n"
                           : "Ec level from file smaller or equal, no flash necessary for productid 4601 \n"),
            std::string::npos)
            << log();
        if (c.flashed) {
            // 0x0123 is 291 in decimal, the level the image's first record makes the simulated
            // firmware report.
            EXPECT_NE(tree.show("kb").find("level 291"), std::string::npos) << tree.show("kb");
        }
    }
}

// The manual clock is never pushed here, so the start and end lines carry the same time.
TEST_F(UsbFlashTest, AFlashLogsEveryStepWordForWord) {
    Tree tree({{"kb", &kKeyboard4601, "", 1, 0x0122}});
    file("kiv4601.dat", image("4601", "0123", 0x0123));
    EXPECT_EQ(run(), 0);
    // Each banner is 50 '=' characters.
    const std::string banner(50, '=');
    EXPECT_EQ(log(), banner +
                         "\nUSB Flash Started at Sat Jan  1 00:00:00 2000\n \n"
                         "Table entry made for productid 4601 \n"
                         "This device should be reset after flash\n"
                         "Table built okay\n"
                         "Flash device found for product id 4601 \n"
                         "Current ec level is 122\n"
                         "Ec level from file larger, start flash for productid 4601\n"
                         "New ec level SHOULD be 123 (taken from file header) \n"
                         "Erase completed, now write records from file\n"
                         "rwrw\n"
                         "Main part of flash done, now do checksum \n"
                         "Checksum written flash should have been okay \n"
                         "Resets should be done \n"
                         "Reset to be done for product id 4601 \n"
                         "USB Flash ended at Sat Jan  1 00:00:00 2000\n \n" +
                         banner + "\n");
}

// With no flash interface on the tree, no table entry is made and nothing is flashed.
TEST_F(UsbFlashTest, WithoutFlashInterfacesTheLogHoldsOnlyItsBanners) {
    Tree tree({{"hub", &kHub, "", 1}});
    EXPECT_EQ(run(), 0);
    const std::string banner(50, '=');
    EXPECT_EQ(log(), banner + "\nUSB Flash Started at Sat Jan  1 00:00:00 2000\n \nTable built okay\n" +
                         "USB Flash ended at Sat Jan  1 00:00:00 2000\n \n" + banner + "\n");
}

TEST_F(UsbFlashTest, BadFilesEraseNothing) {
    struct Case {
        const char* what;
        std::string bytes;
        const char* logged;
        int status;
    };
    // The good image is 27 bytes. Its first 14 are the 8 header bytes, the length byte and 5 of
    // the 7 data bytes, so the file ends inside the first record. The 60-byte record carries 63
    // bytes after its length byte. A header naming another product returns 0; the other bad files
    // return 1.
    const std::string good = image("4601", "0123", 0x0123);
    const Case cases[] = {
        {"a header of another product", image("4602", "0123", 0x0123),
         "Mis-match between product id and file header product id\nFlash will NOT be done\n", 0},
        {"a file that ends inside a record", good.substr(0, 14), "Flash file apparently bad\n", 1},
        {"a file without its checksum", good.substr(0, good.size() - 2), "Flash file apparently bad\n", 1},
        {"a record longer than the device's value", image("4601", "0123", 0x0123, 1, 60),
         "Flash file record too long for the device, flash will NOT be done\n", 1},
    };
    // A fresh tree per case, so each case's commands start empty.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Tree tree({{"kb", &kKeyboard4601, "", 1, 0x0122}});
        file("kiv4601.dat", c.bytes);
        EXPECT_EQ(run(), c.status);
        EXPECT_EQ(tree.commands("kb").find('E'), std::string::npos) << tree.commands("kb");
        EXPECT_NE(log().find(c.logged), std::string::npos) << log();
    }
}

TEST_F(UsbFlashTest, FilesOthersCouldWriteAndMissingControlProgramAreRefused) {
    Tree tree({{"kb", &kKeyboard4601, "", 1, 0x0122}});
    file("kiv4601.dat", image("4601", "0123", 0x0123));
    // Adding write for others makes the run treat the file as missing.
    fs::permissions(root_ / "bin" / "kiv4601.dat", fs::perms::others_write, fs::perm_options::add);
    EXPECT_EQ(run(), 0);
    EXPECT_EQ(tree.commands("kb").find('E'), std::string::npos);
    EXPECT_NE(log().find("No flash file for product id 4601\n"), std::string::npos) << log();

    // The log is removed first, so its absence afterwards shows that a run without KIVCTRL writes
    // nothing and returns 6.
    fs::remove(root_ / "bin" / "KIVCTRL");
    fs::remove(root_ / "log" / "kivflash.log");
    EXPECT_EQ(run(), 6);
    EXPECT_FALSE(fs::exists(root_ / "log" / "kivflash.log"));
}

TEST_F(UsbFlashTest, ASilentDeviceIsGivenUpAndTheNextOneIsStillFlashed) {
    plat::ClockPusher pusher;  // the waits for the silent device's answer run on a clock that runs fast
    Tree tree(
        {{"hub", &kHub, "", 1}, {"kb", &kKeyboard4601, "hub", 1, 0x0122}, {"kb2", &kKeyboard4602, "hub", 2}});
    // The responder answers every command with no reports at all, so each wait for a status runs
    // out.
    tree.flash("kb").setResponder(
        [](std::span<const uint8_t>) { return std::vector<std::vector<uint8_t>>{}; });
    file("kiv4601.dat", image("4601", "0123", 0x0123));
    file("kiv4602.dat", image("4602", "0200", 0x0200));
    EXPECT_EQ(run(), 0);
    // Only the erase goes out before the device is given up.
    EXPECT_EQ(tree.commands("kb"), "E");
    EXPECT_EQ(tree.commands("kb2"), "EWWC") << "flashed, and off the first hub: not reset";
    const std::string text = log();
    EXPECT_NE(
        text.find(
            "No status from the device, stop flashing\nErase of flash image failed\n\nMain part of flash "
            "FAILED \n"),
        std::string::npos)
        << text;
}

// The device "top" reports 0123, equal to its file's level, so it is not flashed. The device "low"
// at 0100 is older than 0101, so it is flashed.
TEST_F(UsbFlashTest, DevicesOnTheFirstHubAndTheTwoMarkedProductsAreReset) {
    Tree tree({{"hub", &kHub, "", 1},
               {"top", &kKeyboard4601, "", 2, 0x0123},
               {"low", &kKeyboard4602, "hub", 1, 0x0100},
               {"marked", &kDevice4550, "hub", 2}});
    file("kiv4601.dat", image("4601", "0123", 0x0123));
    file("kiv4602.dat", image("4602", "0101", 0x0101));
    EXPECT_EQ(run(), 0);
    EXPECT_EQ(tree.commands("top"), "R") << "not flashed, but reset";
    EXPECT_EQ(tree.commands("low"), "EWWC");
    EXPECT_EQ(tree.commands("marked"), "R") << "no file, reset as its product is";
    EXPECT_NE(log().find("No flash file for product id 4550\n"), std::string::npos) << log();
}

}  // namespace

// A flash interface whose values are not whole bytes: the command value is 31 four-bit items (124 bits,
// 16 bytes), the status 17 (68 bits, 9 bytes). Their lengths are the rounded-up bytes, so the flash
// goes through.
TEST_F(UsbFlashTest, ValuesOfBitCountsThatAreNotWholeBytesTakeTheirRoundedUpLength) {
    // The responder records every output report and answers with one report of 1+9 zero bytes: a
    // byte for the report id and the nine rounded-up status bytes.
    const std::vector<uint8_t> descriptor = {
        0x06, 0x45, 0xFF, 0x0A, 0x00, 0xA0, 0xA1, 0x01,  // vendor page, flash collection
        0x15, 0x00, 0x25, 0x0F, 0x75, 0x04,              // four-bit items
        0x95, 0x11, 0x0A, 0x02, 0xA0, 0x81, 0x02,        // status in: 17 items
        0x95, 0x1F, 0x0A, 0x01, 0xA0, 0x91, 0x02,        // command out: 31 items
        0xC0};
    auto bus = std::make_shared<sim::SimHidBus>();
    auto hid = bus->add({"HID#VID_F5E1&PID_4601&MI_00#1", 0xF5E1, 0x4601, 0x0122, "SNIB", descriptor});
    std::vector<std::vector<uint8_t>> commands;
    hid->setResponder([&commands](std::span<const uint8_t> output) {
        commands.emplace_back(output.begin(), output.end());
        return std::vector<sim::SimHidInterface::Report>{sim::SimHidInterface::Report(1 + 9, 0)};
    });
    // The simulated bus is installed only for this scope, and the test stops unless that
    // succeeded.
    sim::ScopedSimHidBus scoped(bus);
    ASSERT_TRUE(scoped.ok());
    file("kiv4601.dat", image("4601", "0123", 0x0123));
    EXPECT_EQ(run(), 0);
    EXPECT_NE(log().find("Checksum written flash should have been okay \n"), std::string::npos) << log();
    ASSERT_EQ(commands.size(), 4u);  // erase, two records, checksum
    // Seventeen bytes: a leading 0 for the report id, then the 16 bytes of the 124-bit value. Its
    // fourth byte, 0x01, is the erase kind.
    EXPECT_EQ(commands[0],
              (std::vector<uint8_t>{0, 0x04, 0x00, 0x01, 0x00, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0}));
}
