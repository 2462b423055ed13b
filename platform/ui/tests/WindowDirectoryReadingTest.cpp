// How a process reads the windows' files of other processes: a file is read once and then served from
// memory while nothing touches it, and read again at the very next lookup once anything did (written
// in place, through another name, made writable by others, deleted, moved, replaced), so that a file a
// member of the group forged in the place of another's is refused at once.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstring>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "platform/base/WinError.h"
#include "platform/ui/Ui.h"
#include "platform/ui/tests/UiTestSupport.h"
#include "platform/ui/transport/ProcessIdentity.h"
#include "platform/ui/transport/WindowDirectory.h"

namespace {

using namespace plat;
using ui::WindowDirectory;
using ui::WindowFileHeader;
using ui::WindowRecord;
using uitest::HelperProcess;
using uitest::kParams;
using uitest::startedServer;

// Far above the slots the test's processes take (the lowest free ones).
constexpr uint32_t kSlot = 4001;
constexpr uint32_t kOtherSlot = 4002;
constexpr uint32_t kIndex = 2;
constexpr Hwnd handleOf(uint32_t slot) {
    return (slot << 20) | (7u << 8) | (kIndex + 1);
}
constexpr off_t kEntryOffset = sizeof(WindowFileHeader) + kIndex * sizeof(WindowRecord);
constexpr uid_t kStranger = 64123;  // a user of nobody's trust

uint64_t reads() {
    uint32_t error = 0;
    WindowDirectory* directory = WindowDirectory::get(error);
    return directory ? directory->foreignReads() : 0;
}

std::filesystem::path fileOf(uint32_t slot) {
    return uitest::runtimeDir() / WindowDirectory::fileName(slot);
}

// The thread id the directory gives for `hwnd` of process `pid`, 0 when it gives none or another process.
uint32_t threadOf(Hwnd hwnd, pid_t pid) {
    uint32_t owner = 0;
    const uint32_t tid = getWindowThreadProcessId(hwnd, &owner);
    return owner == static_cast<uint32_t>(pid) ? tid : 0;
}

// Windows' files as processes write them, made from a real one (a helper's) so that their format is
// the directory's own: the head names a process, entry kIndex holds a window of one of its threads.
class WindowFiles {
  public:
    explicit WindowFiles(Hwnd real) {
        const int fd = ::open(fileOf(real >> 20).c_str(), O_RDONLY | O_CLOEXEC);
        image_.resize(static_cast<size_t>(std::filesystem::file_size(fileOf(real >> 20))));
        EXPECT_EQ(::pread(fd, image_.data(), image_.size(), 0), static_cast<ssize_t>(image_.size()));
        ::close(fd);
    }

    std::vector<char> image(uint32_t slot, pid_t pid, uint32_t tid) const {
        std::vector<char> bytes = image_;
        WindowFileHeader header{};
        std::memcpy(&header, bytes.data(), sizeof header);
        header.slot = slot;
        header.pid = static_cast<uint32_t>(pid);
        header.startTime = ui::ProcessIdentity::startTime(static_cast<uint32_t>(pid));
        header.highWater = kIndex + 1;
        std::memcpy(bytes.data(), &header, sizeof header);
        WindowRecord record{};
        record.hwnd = handleOf(slot);
        record.tid = tid;
        record.flags = 1;
        std::strcpy(record.className, "ReadingTestClass");
        std::strcpy(record.title, "reading test");
        std::memcpy(bytes.data() + kEntryOffset, &record, sizeof record);
        return bytes;
    }

    // Put in place whole, as a process publishes its file: written under another name, then renamed.
    static void publish(uint32_t slot, const std::vector<char>& bytes, uid_t owner = ::geteuid()) {
        const std::filesystem::path temp = fileOf(slot).string() + ".test";
        const int fd = ::open(temp.c_str(), O_RDWR | O_CREAT | O_TRUNC | O_CLOEXEC, 0640);
        ASSERT_GE(fd, 0);
        ASSERT_EQ(::pwrite(fd, bytes.data(), bytes.size(), 0), static_cast<ssize_t>(bytes.size()));
        ASSERT_EQ(::fchmod(fd, 0640), 0);
        if (owner != ::geteuid()) {
            ASSERT_EQ(::fchown(fd, owner, owner), 0);
        }
        ::close(fd);
        ASSERT_EQ(::rename(temp.c_str(), fileOf(slot).c_str()), 0);
    }

    // Entry kIndex rewritten in the file under `path`: the window now of thread `tid` (0: gone).
    static void rewriteEntry(const std::filesystem::path& path, uint32_t slot, uint32_t tid) {
        const int fd = ::open(path.c_str(), O_WRONLY | O_CLOEXEC);
        ASSERT_GE(fd, 0);
        const uint32_t words[2] = {tid == 0 ? 0 : handleOf(slot), tid};
        EXPECT_EQ(::pwrite(fd, words, sizeof words, kEntryOffset), static_cast<ssize_t>(sizeof words));
        ::close(fd);
    }

  private:
    std::vector<char> image_;
};

TEST(WindowDirectoryReading, AnotherProcesssFileIsReadOnceWhileNothingChangesIt) {
    HelperProcess server({"server", std::to_string(getpid())});
    const Hwnd hwnd = startedServer(server);
    ASSERT_NE(hwnd, 0u);
    const WindowFiles files(hwnd);
    WindowFiles::publish(kSlot, files.image(kSlot, server.pid(), 1111));

    // The request path: every send to another process's window asks the directory for its owner.
    ASSERT_EQ(sendMessage(hwnd, kParams, 1, 1), 3);
    ASSERT_EQ(threadOf(handleOf(kSlot), server.pid()), 1111u);
    const uint64_t before = reads();
    for (int i = 0; i < 200; ++i) {
        ASSERT_EQ(sendMessage(hwnd, kParams, 20, 2), 42);
        ASSERT_EQ(threadOf(handleOf(kSlot), server.pid()), 1111u);
    }
    EXPECT_EQ(reads(), before) << "read again though nothing changed";

    // Changes to other files of the directory leave these alone: another process's, and our own.
    WindowFiles::publish(kOtherSlot, files.image(kOtherSlot, server.pid(), 2222));
    uitest::Probe probe;
    const Hwnd own = uitest::createProbe(probe);
    ASSERT_NE(own, 0u);
    ASSERT_TRUE(setWindowText(own, "renamed"));
    ASSERT_TRUE(destroyWindow(own));
    EXPECT_EQ(sendMessage(hwnd, kParams, 20, 2), 42);
    EXPECT_EQ(threadOf(handleOf(kSlot), server.pid()), 1111u);
    EXPECT_EQ(reads(), before) << "read again after another file changed";

    std::filesystem::remove(fileOf(kSlot));
    std::filesystem::remove(fileOf(kOtherSlot));
    EXPECT_TRUE(postMessage(hwnd, WM_CLOSE, 0, 0));
    EXPECT_EQ(server.wait(), 7);
}

TEST(WindowDirectoryReading, AFileIsReadAgainAtOnceWhenAnythingChangedIt) {
    HelperProcess server({"server", std::to_string(getpid())});
    const Hwnd hwnd = startedServer(server);
    ASSERT_NE(hwnd, 0u);
    HelperProcess other({"server", std::to_string(getpid())});
    ASSERT_NE(startedServer(other), 0u);
    const WindowFiles files(hwnd);
    const std::filesystem::path elsewhere = uitest::runtimeDir().parent_path() / "elsewhere";

    struct Case {
        const char* what;
        std::function<void()> change;
        pid_t pid;     // the owner seen after the change (with tid)
        uint32_t tid;  // 0: no window
    };
    const Case cases[] = {
        {"rewritten in place", [] { WindowFiles::rewriteEntry(fileOf(kSlot), kSlot, 2222); }, server.pid(),
         2222},
        {"its window removed", [] { WindowFiles::rewriteEntry(fileOf(kSlot), kSlot, 0); }, server.pid(), 0},
        {"rewritten through another name of the file",
         [&] {
             ASSERT_EQ(::link(fileOf(kSlot).c_str(), elsewhere.c_str()), 0);
             WindowFiles::rewriteEntry(elsewhere, kSlot, 3333);
             std::filesystem::remove(elsewhere);
         },
         server.pid(), 3333},
        {"replaced by another process's file",
         [&] { WindowFiles::publish(kSlot, files.image(kSlot, other.pid(), 4444)); }, other.pid(), 4444},
        {"replaced by a member's forged file",
         ::geteuid() != 0
             ? std::function<void()>()
             : [&] { WindowFiles::publish(kSlot, files.image(kSlot, server.pid(), 5555), kStranger); },
         0, 0},
        {"made writable by the group",
         [] { std::filesystem::permissions(fileOf(kSlot), std::filesystem::perms(0660)); }, 0, 0},
        {"deleted", [] { std::filesystem::remove(fileOf(kSlot)); }, 0, 0},
        {"moved away", [] { std::filesystem::rename(fileOf(kSlot), uitest::runtimeDir() / "windows.moved"); },
         0, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // Only root can give a file to another user (CI runs as root).
        if (c.change == nullptr) continue;
        WindowFiles::publish(kSlot, files.image(kSlot, server.pid(), 1111));
        ASSERT_EQ(threadOf(handleOf(kSlot), server.pid()), 1111u);
        ASSERT_EQ(threadOf(handleOf(kSlot), server.pid()), 1111u);
        const uint64_t before = reads();
        c.change();
        // Seen by the very next lookup, and read once for it: the one after comes from memory.
        EXPECT_EQ(threadOf(handleOf(kSlot), c.pid), c.tid);
        EXPECT_EQ(threadOf(handleOf(kSlot), c.pid), c.tid);
        EXPECT_EQ(getWindowText(handleOf(kSlot)), c.tid != 0 ? "reading test" : "");
        if (c.tid != 0) {
            EXPECT_EQ(reads(), before + 1);
        }
    }
    std::filesystem::remove(fileOf(kSlot));
    std::filesystem::remove(uitest::runtimeDir() / "windows.moved");
    EXPECT_TRUE(postMessage(hwnd, WM_CLOSE, 0, 0));
    EXPECT_EQ(server.wait(), 7);
}

// A send takes the owner as last read, without asking inotify what changed: when that owner no longer
// holds the window, the file is checked and the send goes to whoever holds it now. A server started
// again takes the slot and the first handle of the one before.
TEST(WindowDirectoryReading, ASendWhoseKeptOwnerHasGoneReachesTheWindowsOwnerOfNow) {
    Hwnd hwnd = 0;
    {
        HelperProcess before({"server", std::to_string(getpid())});
        hwnd = startedServer(before);
        ASSERT_NE(hwnd, 0u);
        ASSERT_EQ(sendMessage(hwnd, kParams, 1, 1), 3);  // its file read and kept, its link made
        EXPECT_TRUE(postMessage(hwnd, WM_CLOSE, 0, 0));
        EXPECT_EQ(before.wait(), 7);
    }
    HelperProcess now({"server", std::to_string(getpid())});
    ASSERT_EQ(startedServer(now), hwnd) << "the server started again under another handle";
    LResult result = 0;
    EXPECT_EQ(trySendMessage(hwnd, kParams, 20, 2, result), 0u);
    EXPECT_EQ(result, 42);
    EXPECT_TRUE(postMessage(hwnd, WM_CLOSE, 0, 0));
    EXPECT_EQ(now.wait(), 7);
    // Nobody holds it now: the send says so, whatever link and file it kept.
    EXPECT_EQ(trySendMessage(hwnd, kParams, 20, 2, result), ERROR_INVALID_WINDOW_HANDLE);
}

// A child forked without exec shares its parent's open files: what the parent hears of the directory
// must not be taken away by the child.
TEST(WindowDirectoryReading, AForkedChildTakesNothingOfWhatItsParentHears) {
    HelperProcess server({"server", std::to_string(getpid())});
    const Hwnd hwnd = startedServer(server);
    ASSERT_NE(hwnd, 0u);
    const WindowFiles files(hwnd);
    WindowFiles::publish(kSlot, files.image(kSlot, server.pid(), 1111));
    ASSERT_EQ(threadOf(handleOf(kSlot), server.pid()), 1111u);

    int go[2];
    ASSERT_EQ(::pipe2(go, O_CLOEXEC), 0);
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        char byte = 0;
        const bool started = ::read(go[0], &byte, 1) == 1;
        _exit(started && threadOf(handleOf(kSlot), server.pid()) == 2222 ? 0 : 1);
    }
    ::close(go[0]);
    WindowFiles::rewriteEntry(fileOf(kSlot), kSlot, 2222);
    ASSERT_EQ(::write(go[1], "x", 1), 1);
    ::close(go[1]);
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
    EXPECT_EQ(threadOf(handleOf(kSlot), server.pid()), 2222u);

    std::filesystem::remove(fileOf(kSlot));
    EXPECT_TRUE(postMessage(hwnd, WM_CLOSE, 0, 0));
    EXPECT_EQ(server.wait(), 7);
}

}  // namespace
