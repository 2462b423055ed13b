// kbdmapper headless, through the test driver: the device list from online messages, keys recorded from
// the system keyboard's hook and from POS keyboard messages, mapping values modified, lines moved in
// step, and the map saved and read back.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <sstream>

#include "keyboard/kbdmapper/DeviceListDialog.h"
#include "keyboard/kbdmapper/DeviceTypeNames.h"
#include "keyboard/kbdmapper/KbdMapperResources.h"
#include "keyboard/kbdmapper/KeyMapDialog.h"
#include "keyboard/kbdmapper/KeyMapFile.h"
#include "keyboard/kbdmapper/MapKeyDialog.h"
#include "keyboard/kbdmapper/tests/KbdMapperFixture.h"
#include "platform/ui/dialogs/DialogConstants.h"

namespace {

using namespace kbdmapper;
using kbdmappertest::lines;
using kbdmappertest::pumpUntil;
using Strings = std::vector<std::string>;

std::string readAll(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

uint32_t online(uint32_t slot, uint32_t port, uint32_t number, uint32_t deviceClass) {
    return slot << 24 | port << 16 | number << 8 | deviceClass;
}

TEST(DeviceTypeNames, TheFirstRowOfANumberWinsAndUnknownNumbersShowThemselves) {
    const std::pair<uint32_t, const char*> rows[] = {
        {0x10, "CHECKOUT_KEYBOARD_A"}, {0x34, "PRINTER_3"},    {0x40, "MSR_1_TRACK_A"},
        {0x81, "SYSTEM_ATTACHED_KBD"}, {0x5C, "TOUCH_SCREEN"}, {0x99, "153    (0x00000099)"},
        {0, "0      (0x00000000)"},
    };
    for (const auto& [number, name] : rows) EXPECT_EQ(deviceTypeName(number), name) << number;
}

TEST(KeyMapDialogKind, OnlyPortZeroWithSlotZeroOrEightIsTheSystemKeyboard) {
    struct Row {
        uint32_t port, slot;
        bool system;
    };
    const Row rows[] = {{0, 0, true}, {0, 8, true}, {0, 3, false}, {0x11, 0, false}, {0x11, 1, false}};
    for (const Row& row : rows)
        EXPECT_EQ(KeyMapDialog::IsSystemKeyboard(row.port, row.slot), row.system)
            << row.port << "/" << row.slot;
}

TEST(KeyMapFileFormat, FieldsSitInTheirColumnsAndReadBackByTheirSeparators) {
    const std::vector<KeyMapFile::Entry> entries{{"1e", "41"}, {"5", "0"}, {"ff", "1b3"}};
    const std::string text = KeyMapFile::format(entries);
    EXPECT_EQ(text,
              "Comments 1:15   ScanCode 16:21   Comments 22:36  Virtual Key 37:41 \n"
              "RecordKey      :0x1e:VK_........    :0x41\n"
              "RecordKey      :0x5:VK_........    :0x0\n"
              "RecordKey      :0xff:VK_........    :0x1b3\n");
    const std::string second = text.substr(text.find('\n') + 1);
    EXPECT_EQ(second.substr(15, 6), ":0x1e:") << "scan code in columns 16-21";
    EXPECT_EQ(second.substr(36, 5), ":0x41") << "mapping value in columns 37-41";
    EXPECT_EQ(KeyMapFile::parse(text), entries);

    // Written by hand: CR LF ends, blanks in the fields, upper case, a field that is no number (0), a
    // line longer than a line may be, and a header alone.
    const std::string edited =
        "header\r\n"
        "RecordKey      :0x 2A :VK_RETURN      :0x0D\r\n"
        "RecordKey      :0xzz:VK_........    :0x\n"
        "RecordKey      :0x10:VK_........    :0x" +
        std::string(60, '7') + "\n";
    EXPECT_EQ(KeyMapFile::parse(edited),
              (std::vector<KeyMapFile::Entry>{{"2a", "d"}, {"0", "0"}, {"10", "777777"}}));
    EXPECT_TRUE(KeyMapFile::parse("Comments only\n").empty());

    // A sign makes a field no number: "-1" would otherwise read as eight digits and save as six, and the
    // map read back would differ from the one saved.
    const std::string signedFields =
        "header\n"
        "RecordKey      :0x-1:VK_........    :0x-1\n"
        "RecordKey      :0x+1e:VK_........    :0x-0\n";
    const auto read = KeyMapFile::parse(signedFields);
    EXPECT_EQ(read, (std::vector<KeyMapFile::Entry>{{"0", "0"}, {"0", "0"}}));
    EXPECT_EQ(KeyMapFile::parse(KeyMapFile::format(read)), read);
}

// Under the service set-up dll/ stays root's (root's processes load code from it) and install-service
// gives the key map in it to the service user: that user's save writes its own map in place, read-only
// again after, and makes nothing else in dll/. A map of another user's, or a link in its place, is
// still refused. This thread alone plays the service user, so that nothing else of the test runs as it.
TEST(KeyMapFileSave, TheServiceUserSavesItsOwnMapInAFolderOfRootsWithoutWritingTheFolder) {
    if (::geteuid() != 0) GTEST_SKIP() << "playing the service user needs root";
    namespace fs = std::filesystem;
    constexpr uid_t kService = 65533;
    std::string scratch = (fs::temp_directory_path() / "vesk-kmap-XXXXXX").string();
    ASSERT_NE(::mkdtemp(scratch.data()), nullptr);
    const fs::path dll = fs::path(scratch) / "dll";
    fs::create_directory(dll);
    fs::permissions(scratch, fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec |
                                 fs::perms::others_read | fs::perms::others_exec);
    fs::permissions(dll, fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec |
                             fs::perms::others_read | fs::perms::others_exec);
    const fs::path map = dll / "KBDKMAP.DAT";
    const std::vector<KeyMapFile::Entry> old{{"1e", "41"}};
    const std::vector<KeyMapFile::Entry> fresh{{"2a", "d"}, {"5", "0"}};
    const fs::path other = fs::path(scratch) / "other.dat";
    struct Case {
        const char* what;
        uid_t owner;  // of the map dll/ holds
        bool link;    // a link there, to a file of the service user's
        bool saved;
    };
    const Case cases[] = {
        {"the service user's own map", kService, false, true},
        {"root's map", 0, false, false},
        {"a link to a file of the service user's", kService, true, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        fs::remove(map);
        std::ofstream(other) << KeyMapFile::format(old);
        ASSERT_EQ(::chown(other.c_str(), kService, kService), 0);
        if (c.link) {
            fs::create_symlink(other, map);
        } else {
            std::ofstream(map) << KeyMapFile::format(old);
            ASSERT_EQ(::chown(map.c_str(), c.owner, c.owner), 0);
            ASSERT_EQ(::chmod(map.c_str(), 0444), 0);
        }
        ASSERT_EQ(::syscall(SYS_setresuid, -1, kService, -1), 0);
        errno = 0;
        const bool saved = KeyMapFile::save(map, fresh);
        const int error = errno;
        ASSERT_EQ(::syscall(SYS_setresuid, -1, 0, -1), 0);
        EXPECT_EQ(saved, c.saved) << std::strerror(error);
        if (!c.saved) {
            EXPECT_EQ(error, EACCES);
        }
        std::vector<KeyMapFile::Entry> read;
        ASSERT_TRUE(KeyMapFile::load(map, read));
        EXPECT_EQ(read, c.saved ? fresh : old);
        EXPECT_EQ(readAll(other), KeyMapFile::format(old)) << "written through a link";
        struct stat st {};
        ASSERT_EQ(::lstat(map.c_str(), &st), 0);
        if (!c.link) {
            EXPECT_EQ(st.st_mode & 07777, 0444u) << "read-only once saved";
            EXPECT_EQ(st.st_uid, c.owner);
        }
        // dll/ is as root left it: its owner's alone, holding the map and nothing else.
        ASSERT_EQ(::stat(dll.c_str(), &st), 0);
        EXPECT_EQ(st.st_uid, 0u);
        EXPECT_EQ(st.st_mode & 0022, 0u);
        EXPECT_EQ(std::distance(fs::directory_iterator(dll), fs::directory_iterator()), 1);
    }
    fs::remove_all(scratch);
}

TEST(MapKeyValue, OneToThreeHexDigitsAreTaken) {
    const std::pair<const char*, const char*> rows[] = {
        {"41", ""},
        {"a", ""},
        {"1Bf", ""},
        {"", ""},
        {"4G", "Non Hex Value entered"},
        {"0x4", "Non Hex Value entered"},
        {"1234", "Mapping Value has at most 3 Hex digits"},
    };
    for (const auto& [value, why] : rows) EXPECT_EQ(MapKeyDialog::Refusal(value), why) << value;
}

class KbdMapper : public kbdmappertest::KbdMapperFixture {};

TEST_F(KbdMapper, TheDeviceListShowsKeyboardsOnlyAndNoMoreThanTwenty) {
    Strings listed;
    at("Customize Keyboard", [&](plat::Dialog& d, plat::UiDriver& drive) {
        // Without the device service: told so, and detection is not tried again.
        EXPECT_TRUE(drive.click(IDC_DETECT));
        EXPECT_TRUE(drive.click(IDC_DETECT));
        EXPECT_EQ(takeBoxes(), (Strings{" SubSystem Vesk For Windows is not Running rc = 337",
                                        "SubSystem is already Initialized"}));
        EXPECT_FALSE(d.control(plat::IDOK)->enabled());

        // What the server sends the queue window: a printer, then 21 keyboards.
        plat::postMessage(d.hwnd(), POSM_SYS_DEVICE_ONLINE, online(1, 0x11, 0x35, 4), 0);
        plat::postMessage(d.hwnd(), POSM_SYS_DEVICE_ONLINE, online(1, 0x11, 0x10, 9), 0);
        plat::postMessage(d.hwnd(), POSM_SYS_DEVICE_ONLINE, online(0, 0, 0x81, 9), 0);
        plat::postMessage(d.hwnd(), POSM_SYS_DEVICE_ONLINE, online(8, 0, 0x99, 9), 0);
        for (uint32_t i = 0; i < 18; ++i)
            plat::postMessage(d.hwnd(), POSM_SYS_DEVICE_ONLINE, online(2, 0x20 + i, 0x1C, 9), 0);
        plat::UiDriver::settle();
        listed = lines(d, IDC_DEVICE_LIST);

        // The system menu's About item shows the About box.
        std::string about;
        at("About kbdmapper", [&](plat::Dialog& box, plat::UiDriver& boxDrive) {
            about = box.controls().front()->text();
            EXPECT_TRUE(boxDrive.click(plat::IDOK));
        });
        EXPECT_TRUE(drive.chooseMenu(IDM_ABOUTBOX));
        plat::UiDriver::settle();
        EXPECT_EQ(about, "kbdmapper Version 1.0");

        EXPECT_TRUE(drive.click(plat::IDCANCEL));
        EXPECT_TRUE(d.ended());
    });
    DeviceListDialog dialog;
    EXPECT_EQ(dialog.DoModal(), plat::IDCANCEL);
    ASSERT_EQ(listed.size(), 20u) << "the 21st keyboard is left out";
    EXPECT_EQ(listed[0], "CHECKOUT_KEYBOARD_A @ (Port=0x11,Slot=0x1,DeviceNumber=0x10) ");
    EXPECT_EQ(listed[1], "SYSTEM_ATTACHED_KBD @ (Port=0x0,Slot=0x0,DeviceNumber=0x81) ");
    EXPECT_EQ(listed[2], "153    (0x00000099) @ (Port=0x0,Slot=0x8,DeviceNumber=0x99) ");
    EXPECT_EQ(listed[19], "POS_KEYBOARD_A @ (Port=0x30,Slot=0x2,DeviceNumber=0x1c) ");
    EXPECT_EQ(dialog.count(), 20);
    EXPECT_EQ(dialog.device(0).slot, 1u);
    EXPECT_EQ(dialog.device(0).port, 0x11u);
    EXPECT_EQ(dialog.device(0).deviceNumber, 0x10u);
}

// The system keyboard: keys recorded through the hook while "On", mapping values modified (refusing bad
// ones), lines moved and deleted in step, the map saved read-only and read back by the next key map.
TEST_F(KbdMapper, SystemKeyboardKeysAreRecordedMappedMovedSavedAndReadBack) {
    at("  SYSTEM_ATTACHED_KBD ( Device Number = 0x81, Port = 0x0, Slot = 0x8 )",
       [&](plat::Dialog& d, plat::UiDriver& drive) {
           EXPECT_TRUE(d.control(IDC_RECORD_GROUP)->visible());
           EXPECT_TRUE(d.control(IDC_RECORD_ON)->checked());
           EXPECT_EQ(recordingFlag(), 1);
           EXPECT_EQ(d.control(IDC_PROMPT)->text(),
                     "Hit all Pos keys to be mapped, when done select Record Key Off.");
           EXPECT_EQ(d.control(IDC_TOTAL_KEYS)->text(), "0");
           EXPECT_EQ(d.control(IDC_FILE_PATH)->text(), mapPath().string());

           strike(0x1E);
           strike(0x30);
           strike(0x2E);
           ASSERT_TRUE(pumpUntil([&] { return d.listBox(IDC_SCAN_CODES)->count() == 3; }))
               << "the hooked keys did not arrive";
           EXPECT_EQ(lines(d, IDC_SCAN_CODES), (Strings{"1e", "30", "2e"})) << "presses only, no releases";
           EXPECT_EQ(lines(d, IDC_MAPPING_VALUES), (Strings{"00", "00", "00"}));
           EXPECT_EQ(d.control(IDC_TOTAL_KEYS)->text(), " 3");
           EXPECT_EQ(d.control(IDC_PROMPT)->text(), "");

           // Modify: recording goes off, and a bad value is refused until a good one is typed.
           EXPECT_TRUE(drive.click(IDC_MODIFY));
           EXPECT_EQ(takeBoxes(), (Strings{"Select a Scan Code to Modify"}));
           Strings refusals;
           at("Map Key", [&](plat::Dialog& m, plat::UiDriver& mapDrive) {
               EXPECT_EQ(m.control(IDC_SCAN_CODE)->text(), "30");
               EXPECT_FALSE(mapDrive.type(IDC_SCAN_CODE, "1")) << "the scan code is not to be typed";
               mapDrive.type(IDC_MAPPING_VALUE, "\b\b");
               for (const char* attempt : {"4G", "1234"}) {
                   m.control(IDC_MAPPING_VALUE)->setText(attempt);
                   EXPECT_TRUE(mapDrive.click(plat::IDOK));
                   EXPECT_FALSE(m.ended()) << attempt;
               }
               refusals = takeBoxes();
               m.control(IDC_MAPPING_VALUE)->setText("");
               EXPECT_TRUE(mapDrive.type(IDC_MAPPING_VALUE, "41"));
               EXPECT_TRUE(mapDrive.click(plat::IDOK));
           });
           EXPECT_TRUE(drive.doubleClick(IDC_SCAN_CODES, 1));
           EXPECT_EQ(refusals, (Strings{"Non Hex Value entered", "Mapping Value has at most 3 Hex digits"}));
           EXPECT_FALSE(d.control(IDC_RECORD_ON)->checked());
           EXPECT_TRUE(d.control(IDC_RECORD_OFF)->checked());
           EXPECT_EQ(recordingFlag(), 0);
           EXPECT_EQ(lines(d, IDC_MAPPING_VALUES), (Strings{"00", "41", "00"}));
           EXPECT_EQ(d.listBox(IDC_SCAN_CODES)->curSel(), 1);
           EXPECT_EQ(d.listBox(IDC_MAPPING_VALUES)->curSel(), 1);

           // Recording off: a key goes by unrecorded; on again: recorded.
           strike(0x10);
           pumpUntil([] { return false; }, std::chrono::milliseconds(200));
           EXPECT_EQ(d.listBox(IDC_SCAN_CODES)->count(), 3);
           EXPECT_TRUE(drive.click(IDC_RECORD_ON));
           strike(0x10);
           ASSERT_TRUE(pumpUntil([&] { return d.listBox(IDC_SCAN_CODES)->count() == 4; }));
           EXPECT_TRUE(drive.click(IDC_RECORD_OFF));

           // Moves keep both lists in step; nothing moves past either end.
           EXPECT_TRUE(drive.select(IDC_SCAN_CODES, 1));
           EXPECT_EQ(d.listBox(IDC_MAPPING_VALUES)->curSel(), 1) << "the mapping list follows";
           EXPECT_TRUE(drive.click(IDC_MOVE_UP));
           EXPECT_TRUE(drive.click(IDC_MOVE_UP));
           EXPECT_EQ(lines(d, IDC_SCAN_CODES), (Strings{"30", "1e", "2e", "10"}));
           EXPECT_EQ(lines(d, IDC_MAPPING_VALUES), (Strings{"41", "00", "00", "00"}));
           EXPECT_TRUE(drive.select(IDC_SCAN_CODES, 2));
           EXPECT_TRUE(drive.click(IDC_MOVE_DOWN));
           EXPECT_TRUE(drive.click(IDC_MOVE_DOWN));
           EXPECT_EQ(lines(d, IDC_SCAN_CODES), (Strings{"30", "1e", "10", "2e"}));
           EXPECT_EQ(d.listBox(IDC_MAPPING_VALUES)->curSel(), 3);
           EXPECT_TRUE(drive.select(IDC_SCAN_CODES, 1));
           EXPECT_TRUE(drive.click(IDC_DELETE));
           EXPECT_EQ(lines(d, IDC_SCAN_CODES), (Strings{"30", "10", "2e"}));
           EXPECT_EQ(lines(d, IDC_MAPPING_VALUES), (Strings{"41", "00", "00"}));
           EXPECT_EQ(d.control(IDC_TOTAL_KEYS)->text(), " 3");

           // Saved read-only; saved again over the read-only file.
           EXPECT_TRUE(drive.click(IDC_SAVE));
           EXPECT_TRUE(drive.click(IDC_SAVE));
           const std::string saved = "Save File " + mapPath().string() + " sucessfully";
           EXPECT_EQ(takeBoxes(), (Strings{saved, saved}));
           EXPECT_TRUE(drive.click(plat::IDCANCEL));
       });
    KeyMapDialog first("SYSTEM_ATTACHED_KBD", 0x81, 0, 8);
    EXPECT_EQ(first.DoModal(0), plat::IDCANCEL);
    struct stat info {};
    ASSERT_EQ(::stat(mapPath().c_str(), &info), 0);
    EXPECT_EQ(info.st_mode & 0777, 0444u) << "read-only once saved";
    EXPECT_EQ(readAll(mapPath()),
              "Comments 1:15   ScanCode 16:21   Comments 22:36  Virtual Key 37:41 \n"
              "RecordKey      :0x30:VK_........    :0x41\n"
              "RecordKey      :0x10:VK_........    :0x00\n"
              "RecordKey      :0x2e:VK_........    :0x00\n");

    // The next key map starts from the file.
    Strings scanCodes, values;
    std::string total;
    at("  SYSTEM_ATTACHED_KBD", [&](plat::Dialog& d, plat::UiDriver& drive) {
        pumpUntil([] { return false; }, std::chrono::milliseconds(200));
        scanCodes = lines(d, IDC_SCAN_CODES);
        values = lines(d, IDC_MAPPING_VALUES);
        total = d.control(IDC_TOTAL_KEYS)->text();
        EXPECT_TRUE(drive.click(plat::IDCANCEL));
    });
    KeyMapDialog second("SYSTEM_ATTACHED_KBD", 0x81, 0, 0);
    second.DoModal(0);
    EXPECT_EQ(scanCodes, (Strings{"30", "10", "2e"}));
    EXPECT_EQ(values, (Strings{"41", "0", "0"}));
    EXPECT_EQ(total, " 3");
}

// A POS keyboard without the device service: the open fails and says so; its key messages are recorded
// all the same when they come, except those marked as no key (bit 22).
TEST_F(KbdMapper, PosKeyboardMessagesAreRecordedAndAFailedSaveIsNotReportedAsSaved) {
    Strings recorded;
    at("  CHECKOUT_KEYBOARD_A", [&](plat::Dialog& d, plat::UiDriver& drive) {
        EXPECT_EQ(takeBoxes(), (Strings{"Error on PosOpen = 337"}));
        EXPECT_FALSE(d.control(IDC_RECORD_GROUP)->visible());
        EXPECT_EQ(d.control(IDC_PROMPT)->text(), "Hit all Pos keys on the KeyBoard.");
        plat::postMessage(d.hwnd(), POSM_KBD_WM_CHAR, 0, 0x012A);
        plat::postMessage(d.hwnd(), POSM_KBD_WM_CHAR, 0, 0x40012B);
        plat::postMessage(d.hwnd(), POSM_KBD_WM_CHAR, 0, 0x05);
        plat::UiDriver::settle();
        recorded = lines(d, IDC_SCAN_CODES);
        std::filesystem::remove_all(root() / "dll");
        EXPECT_TRUE(drive.click(IDC_SAVE));
        EXPECT_EQ(takeBoxes(),
                  (Strings{"Save File " + mapPath().string() + " failed: No such file or directory"}));
        // As a user who may not write the key map's folder (this thread alone plays that user, so
        // that nothing else of the test runs as it): the file and the reason, not a bare error number.
        if (::geteuid() == 0) {
            std::filesystem::create_directory(root() / "dll");
            ASSERT_EQ(::syscall(SYS_setresuid, -1, 65532, -1), 0);
            EXPECT_TRUE(drive.click(IDC_SAVE));
            ASSERT_EQ(::syscall(SYS_setresuid, -1, 0, -1), 0);
            EXPECT_EQ(takeBoxes(), (Strings{"Save File " + mapPath().string() +
                                            " failed: Permission denied: this user may not write in " +
                                            (root() / "dll").string()}));
            EXPECT_FALSE(std::filesystem::exists(mapPath()));
        }
        EXPECT_TRUE(drive.click(plat::IDCANCEL));
    });
    KeyMapDialog keyMap("CHECKOUT_KEYBOARD_A", 0x10, 0x11, 1);
    keyMap.DoModal(0);
    EXPECT_EQ(recorded, (Strings{"2a", "5"}));
}

}  // namespace
