// Names and descriptions of physical devices from device.dat.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <fstream>
#include <sstream>
#include <string>

#include "core/objects/DeviceDat.h"
#include "core/objects/PDEV.h"
#include "core/tests/DeviceFakes.h"
#include "core/tests/EventRecorder.h"

namespace {

using devtest::ScratchComd;

// One lookup: the device's type, address and subtype, and the name and description expected back.
struct Lookup {
    uint8_t type, address, subtype;
    std::string name, description;
};

// Builds a PDEV whose last address byte is the address being looked up, then sets the type and
// subtype on it before asking for the name, and the description if one is wanted.
std::string nameOf(uint8_t type, uint8_t address, uint8_t subtype, std::string* description = nullptr) {
    PDEV device({1, 0x11, address}, "DATTEST");
    device.deviceType = type;
    device.subtype = subtype;
    std::string name = device.GetPdevDeviceName();
    if (description) *description = device.GetPdevDeviceDescription();
    return name;
}

TEST(DeviceDat, NamesAndDescriptionsFromTheFile) {
    ScratchComd scratch;
    // A long line whose tail, read as a line of its own, would name device 02:21:00.
    const std::string longLine = "02:2A:00:Long:" + std::string(285, 'x') + "02:21:00:Tail:From the tail";
    const std::string longName(40, 'N');
    const std::string longDescription(200, 'D');
    std::ostringstream file;
    // The first four lines begin with '*', '#', '!' and ';' and are skipped, so their 03:20:00
    // entries do not count. The blank lines, with or without a carriage return, are skipped too.
    file << "* comment\r\n"
         << "# 03:20:00:Hash:comment\n"
         << "! 03:20:00:Bang:comment\n"
         << ";03:20:00:Semicolon:comment\n"
         << "\r\n"
         << "\n"
         << "03:20:00:Receipt printer:Station: receipt, 44 columns\r\n"
         << "03:20:00:Second match:never read\n"
         << "03:22:00:OnlyName\r\n"
         << "03:24\r\n"
         << "03:26:01:Empty description:\n"
         << "03:28:00::Empty name\n"
         << longLine << "\n"
         << "0a:2b:0c:Lower case:hex digits in lower case\n"
         << "07:30:00:" << longName << ":" << longDescription << "\n"
         << "zz:31:00:Bad type:never matches\n"
         << "08:3:0:Short fields:single digits\n"
         << "09:40:00:Last line:no line end";
    scratch.writeDeviceDat(file.str());

    const Lookup cases[] = {
        {3, 0x20, 0, "Receipt printer", "Station: receipt, 44 columns"},
        {3, 0x22, 0, "OnlyName", "OnlyName"},
        {3, 0x24, 5, "????", "????"},  // type and address alone: known, but not by name
        {3, 0x26, 1, "Empty description", "Empty description"},
        {3, 0x28, 0, "????", "Empty name"},
        {2, 0x2A, 0, "Long", std::string(128, 'x')},
        {2, 0x21, 0, "", ""},  // only the tail of the long line names it
        {0x0A, 0x2B, 0x0C, "Lower case", "hex digits in lower case"},
        {7, 0x30, 0, std::string(30, 'N'), std::string(128, 'D')},
        {8, 0x03, 0, "Short fields", "single digits"},
        {9, 0x40, 0, "Last line", "no line end"},
        {3, 0x20, 1, "", ""},  // subtype differs
        {4, 0x20, 0, "", ""},  // type differs
    };
    for (const auto& c : cases) {
        std::string description;
        EXPECT_EQ(nameOf(c.type, c.address, c.subtype, &description), c.name)
            << int(c.type) << ":" << int(c.address) << ":" << int(c.subtype);
        EXPECT_EQ(description, c.description)
            << int(c.type) << ":" << int(c.address) << ":" << int(c.subtype);
    }
}

TEST(DeviceDat, ReadOnceOnFirstRequestAndNothingWithoutTheFile) {
    ScratchComd scratch;
    PDEV device({1, 0x11, 0x20}, "ONCE");
    device.deviceType = 3;
    // With no file yet the name is empty; once a lookup has found the file, rewriting the file
    // changes nothing for this device.
    EXPECT_STREQ(device.GetPdevDeviceName(), "");  // no file yet
    scratch.writeDeviceDat("03:20:00:First:first description\n");
    EXPECT_STREQ(device.GetPdevDeviceName(), "First");
    scratch.writeDeviceDat("03:20:00:Second:second description\n");
    EXPECT_STREQ(device.GetPdevDeviceName(), "First");
    EXPECT_STREQ(device.GetPdevDeviceDescription(), "first description");
}

// A FIFO in device.dat's place is refused at once and said, and the device stays unnamed.
TEST(DeviceDat, AFileThatIsNotPlainIsRefusedAndLogged) {
    ScratchComd scratch;
    const std::filesystem::path path = scratch.home() / "bin" / "device.dat";
    std::filesystem::create_directories(path.parent_path());
    // A FIFO stands where device.dat would be, so opening it as a plain file must be refused
    // instead of blocking on the read.
    ASSERT_EQ(::mkfifo(path.c_str(), 0600), 0);
    EventRecorder recorder;
    EXPECT_EQ(nameOf(3, 0x20, 0), "");
    const std::vector<RecordedEvent> events = recorder.events();
    ASSERT_EQ(events.size(), 1u);
    EXPECT_EQ(events[0].eventId, kEventDeviceDatRefused);
    // The event's minor value is the path's mode, with the file-type bits and the 0600 permissions
    // together.
    EXPECT_EQ(events[0].minor, static_cast<uint32_t>(S_IFIFO | 0600));
}

// The file shipped in the install tree: every row is well formed and fits the device's fields.
TEST(DeviceDat, ShippedFileIsWellFormed) {
    int rows = 0;
    // Each row of the shipped file must have two-digit hex type, address and subtype fields and a
    // non-empty name and description that fit PDEV's fields.
    ASSERT_TRUE(ReadDeviceDat(VESK_SHIPPED_DEVICE_DAT, [&](std::string_view line) {
        const DeviceDatFields f = SplitDeviceDatLine(line);
        EXPECT_EQ(f.type.size(), 2u) << line;
        EXPECT_GE(DeviceDatByte(f.type), 0) << line;
        EXPECT_TRUE(f.address && f.address->size() == 2 && DeviceDatByte(*f.address) >= 0) << line;
        EXPECT_TRUE(f.subtype && f.subtype->size() == 2 && DeviceDatByte(*f.subtype) >= 0) << line;
        EXPECT_TRUE(f.name && !f.name->empty() && f.name->size() <= PDEV::kNameLength) << line;
        EXPECT_TRUE(f.description && !f.description->empty() &&
                    f.description->size() <= PDEV::kDescriptionLength)
            << line;
        ++rows;
        return false;
    }));
    // A file that yielded no rows would pass every per-row check, so at least one row is required.
    EXPECT_GT(rows, 0);
}

}  // namespace
