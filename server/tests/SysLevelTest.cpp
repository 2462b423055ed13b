// The SYSLEVEL file: what a good file gives, and the files that leave the version record zero.
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "core/requests/PosStatus.h"
#include "platform/base/CommandLine.h"
#include "server/SysLevel.h"
#include "server/tests/ServerTestSupport.h"

namespace {

// A header pointing at `pointer`, its three checked values as given.
std::string Header(uint32_t pointer, uint16_t marker = 0xFFFF, const char* signature = "SYSLEVEL",
                   uint16_t layout = 1) {
    // The header is 37 bytes: the marker at 0, eight signature bytes at 2, the layout at 15 and
    // the record pointer at 33, each number copied in host byte order; bytes 17 to 32 stay zero
    // and form the gap that one case fills.
    std::string bytes(37, '\0');
    std::memcpy(bytes.data(), &marker, 2);
    std::memcpy(bytes.data() + 2, signature, 8);
    std::memcpy(bytes.data() + 15, &layout, 2);
    std::memcpy(bytes.data() + 33, &pointer, 4);
    return bytes;
}

// A level record: version and release in one byte, modification, eight characters of level.
std::string Level(uint8_t versionRelease, uint8_t modification, const char (&level)[9]) {
    // Fifteen bytes: version and release share byte 3 as its high and low nibble (0x9F reads
    // 9.15), the modification is byte 4 and the level fills bytes 7 to 14.
    std::string bytes(15, '\0');
    bytes[0] = 0x5A;  // the unused word
    bytes[3] = static_cast<char>(versionRelease);
    bytes[4] = static_cast<char>(modification);
    std::memcpy(bytes.data() + 7, level, 8);
    return bytes;
}

// The level prints only up to its first zero byte and never past the field, so a field without a
// zero byte still stops at its end.
std::string Show(const COMD::VersionRecord& r) {
    return std::to_string(r.version) + "." + std::to_string(r.release) + "." +
           std::to_string(r.modification) + " '" + std::string(r.level, strnlen(r.level, sizeof r.level)) +
           "'";
}

TEST(SysLevel, TheShippedLayoutGivesVersionReleaseModificationAndLevel) {
    COMD::VersionRecord record;
    ASSERT_EQ(ReadSysLevel(srvtest::fixture("syslevel-2.1.3.kiv"), record), POS_SUCCESS);
    EXPECT_EQ(Show(record), "2.1.3 'GAFIX01'");
}

// The install tree ships a file of the system's version, the one --version tells.
TEST(SysLevel, TheInstallTreesFileCarriesTheSystemsVersion) {
    COMD::VersionRecord record;
    ASSERT_EQ(ReadSysLevel(VESK_STAGED_SYSLEVEL, record), POS_SUCCESS);
    EXPECT_EQ(Show(record), std::string(plat::CommandLine::systemVersion()) + " ''");
}

TEST(SysLevel, FilesTable) {
    struct Case {
        const char* what;
        std::string bytes;
        std::string expected;
    };
    // Eight level characters go in, yet the expectations show only seven come back.
    const std::string good = Level(0x9F, 200, "LEVEL123");
    const Case cases[] = {
        {"record far from the header", Header(64) + std::string(27, '\0') + good, "9.15.200 'LEVEL12'"},
        {"record inside the header's gap",
         [&] {
             // The pointer 17 aims into the header's own gap: the 15-byte record replaces bytes 17
             // to 31 and leaves the pointer at 33 intact, and the zero byte after "ab" ends the
             // level.
             std::string b = Header(17);
             b.replace(17, 15, Level(0x12, 7, "ab\0cdefg"));
             return b;
         }(),
         "1.2.7 'ab'"},
        {"wrong marker", Header(37, 0xFFFE) + good, "0.0.0 ''"},
        {"wrong signature", Header(37, 0xFFFF, "SYSLEVEX") + good, "0.0.0 ''"},
        {"wrong layout", Header(37, 0xFFFF, "SYSLEVEL", 2) + good, "0.0.0 ''"},
        {"header cut short", Header(37).substr(0, 35), "0.0.0 ''"},
        {"record beyond the end", Header(4096) + good, "0.0.0 ''"},
        {"record cut short", Header(37) + good.substr(0, 14), "0.0.0 ''"},
        {"empty", "", "0.0.0 ''"},
    };
    srvtest::ScratchRoot root;
    for (const Case& c : cases) {
        root.write("syslevel.kiv", c.bytes);
        COMD::VersionRecord record;
        // Every malformed file still returns POS_SUCCESS, so this stray 7 shows that the reader
        // zeroes the record even when the file is unusable.
        record.version = 7;  // zeroed first
        EXPECT_EQ(ReadSysLevel(root.path() / "syslevel.kiv", record), POS_SUCCESS) << c.what;
        EXPECT_EQ(Show(record), c.expected) << c.what;
    }

    COMD::VersionRecord record;
    record.version = 7;
    // A missing file is the one error here, and it too leaves the record zeroed.
    EXPECT_EQ(ReadSysLevel(root.path() / "missing.kiv", record), POSERR_SYS_INVALID_FILE);
    EXPECT_EQ(Show(record), "0.0.0 ''");
}

}  // namespace
