// The library's small platform services: the buffer check against real mappings, the directory-list
// search, font files from the home directory, the power line from a fake sysfs tree.
#include <sys/mman.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>

#include "core/channel/chServices.h"
#include "core/objects/COMD.h"
#include "core/objects/OwnObjects.h"
#include "core/objects/PDEV.h"
#include "core/os/chQueryPlatform.h"
#include "core/requests/PosStatus.h"
#include "platform/base/InstallRoot.h"

namespace {

namespace fs = std::filesystem;

// Makes a fresh directory under TMPDIR, or /tmp when TMPDIR is unset or empty, named with the
// process id and a mkdtemp suffix; the whole tree is removed on destruction. If mkdtemp fails, the
// path stays empty and nothing is removed.
class ScratchDir {
  public:
    ScratchDir() {
        const char* tmp = std::getenv("TMPDIR");
        std::string pattern =
            std::string(tmp && *tmp ? tmp : "/tmp") + "/vesk-chsvc-" + std::to_string(getpid()) + "-XXXXXX";
        if (mkdtemp(pattern.data())) path_ = pattern;
    }
    ~ScratchDir() {
        std::error_code ec;
        // The error_code overload keeps cleanup from throwing out of a destructor.
        if (!path_.empty()) fs::remove_all(path_, ec);
    }
    ScratchDir(const ScratchDir&) = delete;
    ScratchDir& operator=(const ScratchDir&) = delete;
    const fs::path& path() const { return path_; }

  private:
    fs::path path_;
};

// Creates missing parent directories first; binary mode keeps the text byte for byte.
void writeFile(const fs::path& path, const std::string& text) {
    fs::create_directories(path.parent_path());
    std::ofstream(path, std::ios::binary) << text;
}

// Three pages: read-write, read-only, no access.
class Pages {
  public:
    // Maps three anonymous pages read-write and fills the first two with 'x' so no string ends
    // there. It then narrows the second page to read-only and the third to no access. If the
    // mapping fails, base_ stays null, which the tests check first.
    Pages() : size_(static_cast<size_t>(sysconf(_SC_PAGESIZE))) {
        void* p = mmap(nullptr, 3 * size_, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
        base_ = p == MAP_FAILED ? nullptr : static_cast<char*>(p);
        if (!base_) return;
        std::memset(base_, 'x', 2 * size_);
        mprotect(base_ + size_, size_, PROT_READ);
        mprotect(base_ + 2 * size_, size_, PROT_NONE);
    }
    ~Pages() {
        if (base_) munmap(base_, 3 * size_);
    }
    Pages(const Pages&) = delete;
    Pages& operator=(const Pages&) = delete;
    char* readWrite() const { return base_; }
    char* readOnly() const { return base_ + size_; }
    char* none() const { return base_ + 2 * size_; }
    size_t size() const { return size_; }

  private:
    size_t size_;
    char* base_ = nullptr;
};

TEST(CheckBufferTest, AnswersFromTheMemoryAsItIsMapped) {
    Pages pages;
    ASSERT_NE(pages.readWrite(), nullptr);
    const size_t page = pages.size();
    static const char kText[] = "a string";
    char terminated[16] = "text";
    // A string whose last bytes before the unreadable page carry its end, and one that runs into it.
    char* endsInTime = pages.readOnly() + page - 4;
    // An address with every bit set, at the very top of the address space.
    const auto all = reinterpret_cast<const void*>(~uintptr_t{0});

    struct Case {
        const char* what;
        const void* address;
        unsigned long length;
        int access;
        int expected;
    };
    // Length 0 fails a read or write check but means an unbounded string for chAccessString. A
    // range fails if any byte lies outside readable memory, or writable memory for writes: ending
    // exactly at the no-access page passes, one byte more fails. The two-page 'x' run has no zero
    // yet is expected to pass, being over 4,096 bytes, while eight readable bytes before the
    // no-access page fail.
    const Case cases[] = {
        {"stack read", terminated, sizeof terminated, chAccessRead, 0},
        {"stack write", terminated, sizeof terminated, chAccessWrite, 0},
        {"null", nullptr, 4, chAccessRead, 334},
        {"all ones", all, 4, chAccessRead, 334},
        {"all ones string", all, 0, chAccessString, 334},
        {"length 0 read", terminated, 0, chAccessRead, 334},
        {"length 0 write", terminated, 0, chAccessWrite, 334},
        {"length 0 string", kText, 0, chAccessString, 0},
        {"read-only page read", pages.readOnly(), page, chAccessRead, 0},
        {"read-only page write", pages.readOnly(), 1, chAccessWrite, 334},
        {"constant text write", kText, sizeof kText, chAccessWrite, 334},
        {"two pages write", pages.readWrite(), 2 * page, chAccessWrite, 334},
        {"one page write", pages.readWrite(), page, chAccessWrite, 0},
        {"no-access page read", pages.none(), 1, chAccessRead, 334},
        {"read into the no-access page", pages.readOnly() + page - 8, 9, chAccessRead, 334},
        {"read up to the no-access page", pages.readWrite() + 8, 2 * page - 8, chAccessRead, 0},
        {"wrapping length", pages.readWrite(), ~0ul, chAccessRead, 334},
        {"no-access string", pages.none(), 0, chAccessString, 334},
        {"string without end into no-access", pages.readOnly() + page - 8, 0, chAccessString, 334},
        {"string without end over 4,096", pages.readWrite(), 0, chAccessString, 0},
        {"bad access type", terminated, 4, 7, 334},
    };
    for (const auto& c : cases) EXPECT_EQ(chCheckBuffer(c.address, c.length, c.access), c.expected) << c.what;

    // The end of a string found before the unreadable page is enough.
    mprotect(pages.readOnly(), page, PROT_READ | PROT_WRITE);
    // The page is writable just long enough to place "ab" and its zero in the last four bytes
    // before the no-access page.
    std::memcpy(endsInTime, "ab\0", 3);
    mprotect(pages.readOnly(), page, PROT_READ);
    EXPECT_EQ(chCheckBuffer(endsInTime, 0, chAccessString), 0);
}

// The objects of the object model that live answer the check themselves, and only while they live and
// only for memory inside one of them.
TEST(CheckBufferTest, LivingObjectsOfTheObjectModelAnswerForThemselves) {
    alignas(16) char block[64] = {};
    const auto at = [&](size_t offset) { return reinterpret_cast<uintptr_t>(block) + offset; };
    // Two 16-byte blocks, 16 bytes apart, inside the buffer.
    OwnObjects::Add(block, 16);
    OwnObjects::Add(block + 32, 16);
    struct Case {
        const char* what;
        uintptr_t begin, end;
        bool covered;
    };
    // Covered only when the half-open range lies wholly inside one registered block: at(16) as an
    // end still fits the first, and a range over both blocks and the gap fails.
    const Case cases[] = {
        {"the first whole", at(0), at(16), true},
        {"inside the second", at(36), at(40), true},
        {"past the first's end", at(8), at(17), false},
        {"between the two", at(16), at(32), false},
        {"over both", at(0), at(48), false},
        {"before the first", at(0) - 1, at(4), false},
    };
    for (const auto& c : cases) EXPECT_EQ(OwnObjects::Cover(c.begin, c.end), c.covered) << c.what;
    // Removal is by start address and leaves the other block registered.
    OwnObjects::Remove(block);
    EXPECT_FALSE(OwnObjects::Cover(at(0), at(16))) << "ended";
    EXPECT_TRUE(OwnObjects::Cover(at(32), at(48)));
    OwnObjects::Remove(block + 32);

    // A PDEV registers itself while it lives, so the buffer check passes for its memory, and the
    // cover ends when it is deleted.
    auto pdev = std::make_unique<PDEV>(DeviceID{1, 0x11, 0x20}, "TESTPDEV");
    const auto begin = reinterpret_cast<uintptr_t>(pdev.get());
    EXPECT_TRUE(OwnObjects::Cover(begin, begin + sizeof(PDEV)));
    EXPECT_EQ(chCheckBuffer(pdev.get(), sizeof(PDEV), chAccessWrite), 0);
    pdev.reset();
    EXPECT_FALSE(OwnObjects::Cover(begin, begin + sizeof(PDEV))) << "a deleted PDEV";
}

TEST(SearchPathTest, ResultCodes) {
    ScratchDir dir;
    writeFile(dir.path() / "b" / "found.dat", "x");
    fs::create_directories(dir.path() / "a" / "adir");
    // Variable names carry the process id so runs in parallel do not share them.
    const std::string variable = "VESK_SEARCH_" + std::to_string(getpid());
    const std::string empty = variable + "_EMPTY";
    const std::string longer = variable + "_LONG";
    const std::string unset = variable + "_UNSET";
    // Directory a lacks found.dat, the list has an empty entry between a and b, and b holds the
    // file.
    const std::string list = (dir.path() / "a").string() + "::" + (dir.path() / "b").string();
    setenv(variable.c_str(), list.c_str(), 1);
    setenv(empty.c_str(), "", 1);
    setenv(longer.c_str(), (list + ":" + std::string(600, 'z')).c_str(), 1);
    const std::string expectedPath = (dir.path() / "b" / "found.dat").string();

    struct Case {
        const char* file;
        std::string variable;
        int outLength;
        int expected;
    };
    // 0 when found; 336 when no file of that name is on the list; 321 for an unset or empty
    // variable and for a name with a parent step; 312 for a list with a 600-character entry or
    // when out cannot hold the path and its zero; 334 for no room at all.
    const Case cases[] = {
        {"found.dat", variable, 512, 0},
        {"missing.dat", variable, 512, 336},
        {"adir", variable, 512, 336},  // a directory is no file
        {"found.dat", unset, 512, 321},
        {"found.dat", empty, 512, 321},
        {"found.dat", longer, 512, 312},
        {"found.dat", variable, static_cast<int>(expectedPath.size()), 312},  // no room for the zero
        {"../b/found.dat", variable, 512, 321},
        {"found.dat", variable, 0, 334},
    };
    for (const auto& c : cases) {
        char out[512];
        // Filled with '#' so a failure is seen to write an empty string.
        std::memset(out, '#', sizeof out);
        EXPECT_EQ(chSearchPath(c.file, c.variable.c_str(), out, c.outLength), c.expected)
            << c.file << " " << c.variable;
        if (c.expected == 0) {
            EXPECT_EQ(std::string(out), expectedPath);
        } else if (c.outLength > 0) {
            EXPECT_EQ(out[0], '\0') << c.file;
        }
    }
    char out[16];
    // Any null argument is refused with 334.
    EXPECT_EQ(chSearchPath(nullptr, variable.c_str(), out, 16), 334);
    EXPECT_EQ(chSearchPath("found.dat", nullptr, out, 16), 334);
    EXPECT_EQ(chSearchPath("found.dat", variable.c_str(), nullptr, 16), 334);
    for (const auto& name : {variable, empty, longer}) unsetenv(name.c_str());
}

TEST(FontFileTest, ReadsWholeFilesFromTheHomeFontsDirectoryOnly) {
    ScratchDir home;
    // Seven bytes with an embedded zero, given by length so the string keeps them all.
    writeFile(home.path() / "fonts" / "cp00850.fon", std::string("\x01\x00\x02"
                                                                 "font",
                                                                 7));
    writeFile(home.path() / "fonts" / "empty.fon", "");
    writeFile(home.path() / "secret.txt", "outside");
    fs::create_directories(home.path() / "fonts" / "sub");
    COMD comd;
    comd.SetHomeDirectory(home.path().c_str());
    // chLoadFontFile finds the home directory through the global pcomd, so it is swapped in here
    // and restored at the end.
    COMD* previous = pcomd;
    pcomd = &comd;

    const auto font = chLoadFontFile("cp00850.fon");
    ASSERT_TRUE(font.has_value());
    EXPECT_EQ(*font, (std::vector<uint8_t>{1, 0, 2, 'f', 'o', 'n', 't'}));
    const auto empty = chLoadFontFile("empty.fon");
    ASSERT_TRUE(empty.has_value());
    EXPECT_TRUE(empty->empty());
    // Only plain names of existing files in home/fonts load. Parent steps, backslashes, an empty
    // name, a missing file and a directory are all refused.
    for (const char* refused :
         {"../secret.txt", "sub/../../secret.txt", "..", "a\\b", "", "missing.fon", "sub"})
        EXPECT_FALSE(chLoadFontFile(refused).has_value()) << refused;
    EXPECT_FALSE(chLoadFontFile(nullptr).has_value());

    // Without the subsystem object the install root is the home directory.
    pcomd = nullptr;
    plat::setInstallRoot(home.path());
    EXPECT_TRUE(chLoadFontFile("cp00850.fon").has_value());
    plat::setInstallRoot({});
    pcomd = previous;
}

TEST(PowerTest, MainsLineFromThePowerSupplies) {
    ScratchDir sys;
    struct Supply {
        const char* name;
        const char* type;
        const char* online;
        const char* status;
    };
    struct Case {
        const char* what;
        std::vector<Supply> supplies;
        int expected;
    };
    // Mains online anywhere means 1, and mains offline means 0 even with a battery. With no mains
    // supply, a discharging battery means 0 and any other battery state 1; a supply of another
    // type counts for nothing.
    const Case cases[] = {
        {"nothing listed", {}, 1},
        {"mains online", {{"AC", "Mains", "1", nullptr}, {"BAT0", "Battery", nullptr, "Charging"}}, 1},
        {"mains offline", {{"AC", "Mains", "0", nullptr}, {"BAT0", "Battery", nullptr, "Discharging"}}, 0},
        {"one of two mains online", {{"AC0", "Mains", "0", nullptr}, {"AC1", "Mains", "1", nullptr}}, 1},
        {"battery discharging only", {{"BAT0", "Battery", nullptr, "Discharging"}}, 0},
        {"battery full only", {{"BAT0", "Battery", nullptr, "Full"}}, 1},
        {"usb supply only", {{"usb", "USB", "0", nullptr}}, 1},
    };
    // Each case gets its own numbered root, so the tree for case 2 (mains offline) stays for the
    // platform checks below.
    int n = 0;
    for (const auto& c : cases) {
        const fs::path root = sys.path() / std::to_string(n++);
        fs::create_directories(root);
        for (const auto& s : c.supplies) {
            // Each supply is a directory with a type file and optional online and status files,
            // each ending in a newline.
            writeFile(root / s.name / "type", std::string(s.type) + "\n");
            if (s.online) writeFile(root / s.name / "online", std::string(s.online) + "\n");
            if (s.status) writeFile(root / s.name / "status", std::string(s.status) + "\n");
        }
        chSetPowerSupplyRootForTesting(root);
        EXPECT_EQ(IsOnACPower(), c.expected) << c.what;
    }
    // A power supply root that does not exist answers mains.
    chSetPowerSupplyRootForTesting(sys.path() / "missing");
    EXPECT_EQ(IsOnACPower(), 1);

    // Windows 3.1 asked its missing 16-bit library: no answer, mains.
    chSetPowerSupplyRootForTesting(sys.path() / "2");
    chSetPlatformForTesting(kPlatformWin32s);
    EXPECT_EQ(IsOnACPower(), 1);
    // Platform 0 goes back to reading the tree, which for case 2 says mains offline.
    chSetPlatformForTesting(0);
    EXPECT_EQ(IsOnACPower(), 0);
    chSetPowerSupplyRootForTesting({});
}

TEST(SmallServicesTest, CodePageAndPathLength) {
    uint16_t codePage = 0;
    // Both are fixed answers: code page 850 and a path length of 260.
    EXPECT_EQ(QueryOemCodePage(codePage), 0);
    EXPECT_EQ(codePage, 850);
    EXPECT_EQ(MaxPathLength(), 260);
}

}  // namespace
