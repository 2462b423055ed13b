/*
 * Tests the platform base layer: the handle table, the manual clock behind deadlines and sleeps,
 * object-name keys and their namespace prefix, the install tree's library and program paths, and
 * errno translation. The scratch-root fixture points the install root at a fresh temporary
 * directory with bin and dll folders and sets an empty root again before removing it. The
 * namespace test sets and unsets VESK_NAMESPACE itself and leaves it unset.
 */
#include <gtest/gtest.h>
#include <stdlib.h>
#include <unistd.h>

#include <cerrno>
#include <filesystem>
#include <fstream>
#include <future>
#include <string>
#include <vector>

#include "platform/base/Clock.h"
#include "platform/base/Handle.h"
#include "platform/base/InstallRoot.h"
#include "platform/base/ObjectName.h"
#include "platform/base/PathMap.h"
#include "platform/base/WinError.h"
#include "platform/testsupport/ManualClock.h"

namespace fs = std::filesystem;

namespace {

// A kernel object that counts its closes into a caller-owned int, so the test can see onClose run
// once per handle.
struct Closing : plat::KernelObject {
    int* closed;
    explicit Closing(int* c) : closed(c) {}
    uint32_t onClose() override {
        ++*closed;
        return 0;
    }
};

TEST(HandleTable, HandlesAre32BitNonZeroAndCloseOnce) {
    int closed = 0;
    // Compared with the count before, so handles other tests left open do not matter.
    const size_t before = plat::openHandleCount();
    plat::Handle a = plat::insertHandle(std::make_shared<Closing>(&closed));
    plat::Handle b = plat::insertHandle(std::make_shared<Closing>(&closed));
    EXPECT_NE(a, plat::kNullHandle);
    EXPECT_NE(a, b);
    // Handles come out as multiples of four.
    EXPECT_EQ(a % 4, 0u);
    EXPECT_NE(plat::lookupHandleAs<Closing>(a), nullptr);
    EXPECT_EQ(plat::closeHandle(a), 0u);
    EXPECT_EQ(closed, 1);
    // A second close of the same handle fails and does not run onClose again.
    EXPECT_EQ(plat::closeHandle(a), plat::ERROR_INVALID_HANDLE);
    EXPECT_EQ(plat::lookupHandle(a), nullptr);
    EXPECT_EQ(plat::closeHandle(plat::kNullHandle), plat::ERROR_INVALID_HANDLE);
    // A null object gets the null handle, not a table slot.
    EXPECT_EQ(plat::insertHandle(nullptr), plat::kNullHandle);
    plat::closeHandle(b);
    EXPECT_EQ(plat::openHandleCount(), before);
}

TEST(ManualClockTest, DeadlinesAndSleepsFollowTheSteppedClock) {
    // Ticks start at 5000 ms and move only when the clock is advanced.
    plat::ScopedManualClock clock(5000);
    EXPECT_EQ(plat::tickCount64(), 5000u);
    const uint64_t deadline = plat::deadlineAfter(15000);
    EXPECT_EQ(plat::msUntil(deadline), 15000u);
    EXPECT_LE(plat::waitSliceMs(deadline), 15000u);
    // An infinite timeout gives the largest deadline rather than the tick plus 0xFFFFFFFF.
    EXPECT_EQ(plat::deadlineAfter(plat::INFINITE), UINT64_MAX);

    const auto wallBefore = clock->wallNow();
    // The sleep runs on its own thread so that this thread can step the clock meanwhile.
    auto sleeper = std::async(std::launch::async, [] { plat::sleepMs(60'000); });
    // The sleep ends once the clock has been stepped far enough, not after a real minute.
    for (int i = 0; i < 20000 && sleeper.wait_for(std::chrono::milliseconds(1)) != std::future_status::ready;
         ++i)
        clock->advance(1000);
    // Up to 20000 steps of 1000 ms give far more than the 60 s the sleep needs; a sleeper still
    // waiting here fails the test.
    ASSERT_EQ(sleeper.wait_for(std::chrono::seconds(0)), std::future_status::ready);
    EXPECT_GE(plat::msUntil(deadline), 0u);
    // Wall time follows the stepped clock as well: at least 60 s of steps passed.
    EXPECT_GE(clock->wallNow() - wallBefore, std::chrono::seconds(60));
    // The 15000 ms deadline lies inside the 60 s that passed, so nothing is left of it.
    EXPECT_EQ(plat::msUntil(deadline), 0u);
}

TEST(ManualClockTest, RestoresTheSystemClock) {
    {
        plat::ScopedManualClock clock(42);
        EXPECT_EQ(plat::tickCount64(), 42u);
    }
    EXPECT_FALSE(plat::clock().isManual());
}

TEST(ObjectName, CheckedAndEscaped) {
    struct Case {
        std::string name;
        uint32_t error;
        std::string keyEnd;  // what the key ends with when accepted
    };
    const Case cases[] = {
        {"KIVCTRL", 0, ".KIVCTRL"},
        {"KIV_KBD_0x00001000", 0, ".KIV_5FKBD_5F0x00001000"},
        {"Global\\KIVCTRL", 0, ".KIVCTRL"},
        {"with space", 0, ".with_20space"},
        {"", plat::ERROR_INVALID_NAME, ""},
        {"Global\\", plat::ERROR_INVALID_NAME, ""},
        {"a/b", plat::ERROR_INVALID_NAME, ""},
        {"..x", plat::ERROR_INVALID_NAME, ""},
        {std::string("a\0b", 3), plat::ERROR_INVALID_NAME, ""},
        {std::string(261, 'x'), plat::ERROR_INVALID_NAME, ""},
    };
    for (const auto& c : cases) {
        std::string key;
        EXPECT_EQ(plat::objectKey(c.name, key), c.error) << c.name;
        if (c.error == 0) {
            EXPECT_TRUE(key.ends_with(c.keyEnd)) << key;
            // No slash after the first character, so the key is one path component.
            EXPECT_EQ(key.find('/', 1), std::string::npos) << key;
            EXPECT_LE(key.size(), 255u);
        } else {
            EXPECT_TRUE(key.empty());
        }
    }
}

// The sweep of stale objects looks at the names that start with the caller's prefix: no key of another
// namespace, nor of none, may start with it.
TEST(ObjectName, NoKeyOfAnotherNamespaceStartsWithThePrefix) {
    struct Made {
        std::string prefix;
        std::string key;
    };
    std::vector<Made> made;
    // Includes namespaces that contain a dot and one that spells an escape sequence, so a loose
    // escaping would let two keys overlap.
    for (const char* ns : {"", "a", "a.b", "a_2Eb", "e2e1"}) {
        if (*ns) {
            ::setenv("VESK_NAMESPACE", ns, 1);
        } else {
            ::unsetenv("VESK_NAMESPACE");
        }
        // The prefix is taken after the environment changes, so each entry holds its own
        // namespace's prefix.
        Made m{plat::objectKeyPrefix(), ""};
        // A name that would make the key of one namespace look like one of the others.
        ASSERT_EQ(plat::objectKey("b.KIVCTRL", m.key), 0u);
        EXPECT_TRUE(m.key.starts_with(m.prefix)) << m.key;
        made.push_back(m);
    }
    ::unsetenv("VESK_NAMESPACE");
    // Every ordered pair: no key made under one namespace may begin with another namespace's
    // prefix.
    for (size_t i = 0; i < made.size(); ++i) {
        for (size_t j = 0; j < made.size(); ++j) {
            if (i == j) continue;
            EXPECT_FALSE(made[j].key.starts_with(made[i].prefix)) << made[j].key << " " << made[i].prefix;
        }
    }
}

TEST(ObjectName, LongNamesStayDistinct) {
    // Two 260-character names that differ only in their last character; both keys must fit 255
    // characters and still differ.
    std::string a(260, '\\'), b(260, '\\');
    b[259] = '%';
    std::string ka, kb;
    ASSERT_EQ(plat::objectKey(a, ka), 0u);
    ASSERT_EQ(plat::objectKey(b, kb), 0u);
    EXPECT_LE(ka.size(), 255u);
    EXPECT_NE(ka, kb);
}

class ScratchRoot : public ::testing::Test {
  protected:
    void SetUp() override {
        // mkdtemp fills in the XXXXXX in place, so pattern then holds the made directory's path.
        char pattern[] = "/tmp/vesk-base-XXXXXX";
        ASSERT_NE(mkdtemp(pattern), nullptr);
        root_ = pattern;
        fs::create_directories(root_ / "bin");
        fs::create_directories(root_ / "dll");
        plat::setInstallRoot(root_);
    }
    void TearDown() override {
        plat::setInstallRoot({});
        fs::remove_all(root_);
    }
    fs::path root_;
};

TEST_F(ScratchRoot, LibraryAndProgramNamesMapIntoTheInstallTree) {
    std::ofstream(root_ / "bin" / "KIVM7CLD").put('x');
    std::ofstream(root_ / "bin" / "kbdmapper").put('x');
    // A .DLL ending is dropped in any case, the name is lowercased and becomes lib<name>.so under
    // dll.
    EXPECT_EQ(plat::libraryPath("kivkbdsp"), root_ / "dll" / "libkivkbdsp.so");
    EXPECT_EQ(plat::libraryPath("KIVKBDSP.DLL"), root_ / "dll" / "libkivkbdsp.so");
    // An .EXE ending is dropped and the program is looked for under bin.
    EXPECT_EQ(plat::programPath("KIVM7CLD.EXE"), root_ / "bin" / "KIVM7CLD");
    EXPECT_EQ(plat::programPath("KBDMAPPER.exe"), root_ / "bin" / "kbdmapper");  // found in another case
    EXPECT_EQ(plat::programPath("KIVFLD73.EXE"), root_ / "bin" / "KIVFLD73");    // not there: the plain name
    // Empty names, dot-dot and names with either separator give an empty path.
    for (const char* bad : {"", "..", "../evil", "a/b", "a\\b"}) {
        EXPECT_TRUE(plat::libraryPath(bad).empty()) << bad;
        EXPECT_TRUE(plat::programPath(bad).empty()) << bad;
    }
    // A name that is only the extension leaves nothing and is refused as well.
    EXPECT_TRUE(plat::libraryPath(".dll").empty());
    EXPECT_EQ(plat::toPosixSeparators("log\\er000115.log"), "log/er000115.log");
}

TEST(InstallRootTest, DefaultsToTheParentOfTheProgramsDirectory) {
    EXPECT_EQ(plat::installRoot(), plat::programDirectory().parent_path());
}

TEST(WinErrorTest, ErrnoValuesMapToTheNumbersCallersLookAt) {
    EXPECT_EQ(plat::errorFromErrno(ENOENT), plat::ERROR_FILE_NOT_FOUND);
    EXPECT_EQ(plat::errorFromErrno(EACCES), plat::ERROR_ACCESS_DENIED);
    EXPECT_EQ(plat::errorFromErrno(EEXIST), plat::ERROR_ALREADY_EXISTS);
    EXPECT_EQ(plat::errorFromErrno(ENOMEM), plat::ERROR_NOT_ENOUGH_MEMORY);
    EXPECT_EQ(plat::errorFromErrno(0), 0u);
    // Set and read on the same thread, where the thread-local value is seen.
    plat::setLastError(997);
    EXPECT_EQ(plat::getLastError(), 997u);
}

}  // namespace
