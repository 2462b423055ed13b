// Guarded copies into and out of a view whose mapping the other side cuts short after it was mapped, and
// SIGBUS elsewhere, which must still end the process as before.
#include <fcntl.h>
#include <signal.h>
#include <sys/mman.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cstddef>
#include <string>
#include <vector>

#include "platform/base/ObjectName.h"
#include "platform/shm/FileMapping.h"
#include "platform/shm/GuardedCopy.h"
#include "platform/shm/SegmentHeader.h"
#include "platform/sync/tests/TestNames.h"

namespace plat {
namespace {

constexpr size_t kSize = 4 * 4096;

std::vector<unsigned char> pattern(unsigned char seed) {
    std::vector<unsigned char> bytes(kSize);
    for (size_t i = 0; i < kSize; ++i) bytes[i] = static_cast<unsigned char>(i * 13 + seed);
    return bytes;
}

// A mapping the client created and the server opened and mapped, as the server does with a client's
// request record. The client can cut the shared object short behind the server's back.
class SharedRecord {
  public:
    SharedRecord() : name_(test::uniqueName("guard")) {
        EXPECT_EQ(objectKey(name_, key_), 0u);
        EXPECT_EQ(createFileMapping(name_.c_str(), kSize, client_), 0u);
        EXPECT_EQ(openFileMapping(name_.c_str(), server_), 0u);
        EXPECT_EQ(mapViewOfFile(server_, view_), 0u);
        EXPECT_EQ(mapViewOfFile(client_, clientView_), 0u);
    }
    ~SharedRecord() {
        // The server lets go of a view the client cut short as of any other, header and all (a cut to 0
        // took the header away too); the client then removes the object.
        if (view_) unmapViewOfFile(view_);
        closeHandle(server_);
        view_ = nullptr;
        server_ = kNullHandle;
        if (clientView_) unmapViewOfFile(clientView_);
        closeHandle(client_);
    }
    SharedRecord(const SharedRecord&) = delete;
    SharedRecord& operator=(const SharedRecord&) = delete;

    void cut(off_t objectSize) const {
        const int fd = ::shm_open(key_.c_str(), O_RDWR, 0);
        ASSERT_GE(fd, 0);
        EXPECT_EQ(::ftruncate(fd, objectSize), 0);
        ::close(fd);
    }
    void* view() const { return view_; }
    const unsigned char* clientBytes() const { return static_cast<const unsigned char*>(clientView_); }

  private:
    std::string name_;
    std::string key_;
    Handle client_ = kNullHandle;
    Handle server_ = kNullHandle;
    void* view_ = nullptr;
    void* clientView_ = nullptr;
};

TEST(GuardedCopy, CopiesOutAndInThroughAHealthyView) {
    SharedRecord record;
    ASSERT_NE(record.view(), nullptr);
    const auto sent = pattern(5);
    ASSERT_TRUE(guardedCopy(record.view(), sent.data(), kSize));
    EXPECT_EQ(std::vector<unsigned char>(record.clientBytes(), record.clientBytes() + kSize), sent);

    std::vector<unsigned char> received(kSize);
    ASSERT_TRUE(guardedCopy(received.data(), record.view(), kSize));
    EXPECT_EQ(received, sent);
}

TEST(GuardedCopy, FailsInsteadOfDyingWhenTheClientCutsTheMappingShort) {
    const struct {
        const char* what;
        off_t objectSize;
    } cuts[] = {
        {"whole object to 0", 0},
        {"payload to 0", kSegmentPayloadOffset},
        {"payload to half", kSegmentPayloadOffset + kSize / 2},
    };
    for (const auto& c : cuts) {
        for (const bool copyIn : {true, false}) {
            SCOPED_TRACE(std::string(c.what) + (copyIn ? ", copy in" : ", copy out"));
            SharedRecord record;
            ASSERT_NE(record.view(), nullptr);
            record.cut(c.objectSize);
            std::vector<unsigned char> local = pattern(9);
            EXPECT_FALSE(copyIn ? guardedCopy(local.data(), record.view(), kSize)
                                : guardedCopy(record.view(), local.data(), kSize));
        }
    }

    // A fault leaves nothing behind for the next copy.
    SharedRecord record;
    ASSERT_NE(record.view(), nullptr);
    const auto sent = pattern(17);
    std::vector<unsigned char> received(kSize);
    EXPECT_TRUE(guardedCopy(record.view(), sent.data(), kSize));
    EXPECT_TRUE(guardedCopy(received.data(), record.view(), kSize));
    EXPECT_EQ(received, sent);
}

// Touches a page that lost its backing, outside any guarded copy.
void faultOutsideACopy() {
    const int fd = ::memfd_create("vesk-test-bus", MFD_CLOEXEC);
    if (fd < 0 || ::ftruncate(fd, 4096) != 0) _exit(90);
    void* p = ::mmap(nullptr, 4096, PROT_READ | PROT_WRITE, MAP_SHARED, fd, 0);
    if (p == MAP_FAILED || ::ftruncate(fd, 0) != 0) _exit(91);
    *static_cast<volatile unsigned char*>(p) = 1;
    _exit(92);
}

void installHandlerThatExits42() {
    struct sigaction action {};
    action.sa_handler = [](int) { _exit(42); };
    sigemptyset(&action.sa_mask);
    ::sigaction(SIGBUS, &action, nullptr);
}

// The handler goes in with the first guarded copy of the process.
void installGuard() {
    unsigned char a = 1;
    unsigned char b = 0;
    if (!guardedCopy(&b, &a, 1) || b != 1) _exit(93);
}

#if defined(__SANITIZE_ADDRESS__)
// The sanitizer's own SIGBUS handler was there first: it reports the fault and ends the process, by exit
// or abort as its options say (or the signal kills it when the sanitizer leaves SIGBUS alone).
bool diedOfSigbus(int status) {
    if (WIFEXITED(status)) return WEXITSTATUS(status) == 1;
    return WIFSIGNALED(status) && (WTERMSIG(status) == SIGBUS || WTERMSIG(status) == SIGABRT);
}
#else
bool diedOfSigbus(int status) {
    return WIFSIGNALED(status) && WTERMSIG(status) == SIGBUS;
}
#endif

TEST(GuardedCopyDeathTest, SigbusOutsideACopyGoesToTheHandlerBefore) {
    // Each child starts afresh, so that the guard is installed over what the child set up.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_EXIT(
        {
            installGuard();
            faultOutsideACopy();
        },
        diedOfSigbus, "");
    EXPECT_EXIT(
        {
            installHandlerThatExits42();
            installGuard();
            faultOutsideACopy();
        },
        ::testing::ExitedWithCode(42), "");
}

}  // namespace
}  // namespace plat
