// Files read as plain files only, with a bound, never blocking on what stands in a file's place.
#include "platform/base/RegularFile.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <future>
#include <string>

namespace {

namespace fs = std::filesystem;
using plat::RegularFile;
using Status = RegularFile::Status;

// A guard against a read that blocks: no case waits for it to pass. A blocked read cannot be
// abandoned, so the test program ends there.
constexpr auto kHang = std::chrono::seconds(10);

// Waits at most kHang for a read run on another thread. On timeout it records a failure and
// aborts, because the thread blocked in the read cannot be joined and the future's destructor
// would wait for it.
template <class T>
T awaitResult(std::future<T>& f) {
    if (f.wait_for(kHang) != std::future_status::ready) {
        ADD_FAILURE() << "blocked";
        std::abort();
    }
    return f.get();
}

// Each test gets a fresh directory under the system temporary folder, removed with all its
// contents afterwards.
class RegularFileTest : public ::testing::Test {
  protected:
    void SetUp() override {
        // mkdtemp replaces the trailing XXXXXX in place, so the pattern string becomes the new
        // directory's path.
        std::string pattern = (fs::temp_directory_path() / "vesk-file-XXXXXX").string();
        ASSERT_NE(::mkdtemp(pattern.data()), nullptr);
        dir_ = pattern;
    }
    void TearDown() override {
        std::error_code ec;
        // The error_code overload keeps a failed removal from throwing during teardown.
        fs::remove_all(dir_, ec);
    }
    fs::path write(const char* name, const std::string& bytes) const {
        // The temporary stream is flushed and closed at the end of the statement, so the file is
        // complete before its path is returned.
        std::ofstream(dir_ / name, std::ios::binary) << bytes;
        return dir_ / name;
    }
    fs::path dir_;
};

TEST_F(RegularFileTest, OnlyPlainFilesWithinTheBoundAreRead) {
    const fs::path fifo = dir_ / "fifo";
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    const fs::path sparse = dir_ / "sparse";
    {
        std::ofstream(sparse).flush();
        fs::resize_file(sparse, 2ull << 30);  // 2 GB of nothing: refused by its size, never read
    }
    // Each case gives the path, bound and oversize policy passed to read, and the status, text and
    // reason it must answer.
    struct Case {
        const char* what;
        fs::path path;
        size_t maxBytes;
        RegularFile::Oversize oversize;
        Status status;
        std::string text;
        std::string why;
    };
    const Case cases[] = {
        {"plain", write("plain", "abc\n"), 4, RegularFile::Oversize::Refuse, Status::Read, "abc\n", "read"},
        {"empty", write("empty", ""), 4, RegularFile::Oversize::Refuse, Status::Read, "", "read"},
        {"one byte over", write("over", "abcde"), 4, RegularFile::Oversize::Refuse, Status::TooLarge, "",
         "longer than 4 bytes"},
        {"cut to the bound", write("cut", "abcdef"), 4, RegularFile::Oversize::Cut, Status::Read, "abcd",
         "read"},
        {"sparse and huge", sparse, 1 << 20, RegularFile::Oversize::Refuse, Status::TooLarge, "",
         "longer than 1048576 bytes"},
        {"missing", dir_ / "missing", 4, RegularFile::Oversize::Refuse, Status::CannotOpen, "",
         "cannot be opened: No such file or directory"},
        {"FIFO", fifo, 4, RegularFile::Oversize::Refuse, Status::NotPlain, "", "not a plain file"},
        {"FIFO, cut", fifo, 4, RegularFile::Oversize::Cut, Status::NotPlain, "", "not a plain file"},
        {"directory", dir_, 4, RegularFile::Oversize::Refuse, Status::NotPlain, "", "not a plain file"},
        {"device", "/dev/zero", 4, RegularFile::Oversize::Cut, Status::NotPlain, "", "not a plain file"},
        {"the kernel's own", "/proc/self/status", 1 << 20, RegularFile::Oversize::Refuse, Status::NotPlain,
         "", "not a plain file"},
    };
    // Each read runs on its own thread, so one that blocks, as opening a FIFO can while it waits
    // for a writer, ends the program in awaitResult.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        auto reading =
            std::async(std::launch::async, [&] { return RegularFile::read(c.path, c.maxBytes, c.oversize); });
        RegularFile file = awaitResult(reading);
        EXPECT_EQ(file.status(), c.status);
        EXPECT_EQ(file.text(), c.text);
        EXPECT_EQ(file.why(), c.why);
        // A missing file is a CannotOpen failure but not a refusal; NotPlain and TooLarge alone
        // count as refused.
        EXPECT_EQ(file.refused(), c.status == Status::NotPlain || c.status == Status::TooLarge);
        if (c.status == Status::Read) {
            // The descriptor stays open and is not handed to programs started later.
            ASSERT_TRUE(file.descriptor());
            // F_GETFD returns the descriptor's flags, and the mask checks that close-on-exec is
            // set.
            EXPECT_EQ(::fcntl(file.descriptor().get(), F_GETFD) & FD_CLOEXEC, FD_CLOEXEC);
        }
    }
}

// The FIFO has no writer, so a plain open for reading would block; opens must report it present
// without waiting.
TEST_F(RegularFileTest, AFlagFileIsThereWhenItOpensWithoutWaitingForAWriter) {
    const fs::path fifo = dir_ / "fifo";
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    auto opening = std::async(std::launch::async, [&] { return RegularFile::opens(fifo); });
    EXPECT_TRUE(awaitResult(opening));
    EXPECT_TRUE(RegularFile::opens(write("flag", "")));
    EXPECT_FALSE(RegularFile::opens(dir_ / "missing"));
}

}  // namespace
