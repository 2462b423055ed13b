// Named objects in a directory every local user may write to: objects planted under our names are
// refused and left as they are, objects handed over as descriptors are used only when they are the
// sender's alone, and what dead processes left is swept away while nothing live is touched.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <linux/magic.h>
#include <stdlib.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <sys/vfs.h>
#include <unistd.h>

#include <cstddef>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "platform/base/ObjectName.h"
#include "platform/shm/FileMapping.h"
#include "platform/shm/NamedSegment.h"
#include "platform/shm/SegmentHeader.h"
#include "platform/shm/StaleObjects.h"
#include "platform/sync/Sync.h"
#include "platform/sync/tests/ChildProcess.h"
#include "platform/sync/tests/TestNames.h"

namespace plat {
namespace {

using test::ChildProcess;
using test::uniqueName;

constexpr const char* kChild = "platform_shm_child";
constexpr uid_t kOtherUser = 65534;

std::string keyOf(const std::string& name) {
    std::string key;
    EXPECT_EQ(objectKey(name, key), 0u);
    return key;
}

std::string pathOf(const std::string& key) {
    return std::string(kSharedMemoryDirectory) + key;
}

bool exists(const std::string& key) {
    struct stat st {};
    return ::lstat(pathOf(key).c_str(), &st) == 0;
}

std::string contentOf(const std::string& key) {
    const int fd = ::open(pathOf(key).c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK);
    if (fd < 0) return "<gone>";
    std::string text(16384, '\0');
    const ssize_t n = ::pread(fd, text.data(), text.size(), 0);
    ::close(fd);
    text.resize(n > 0 ? static_cast<size_t>(n) : 0);
    return text;
}

// The pid of a process that has ended.
int32_t deadPid() {
    ChildProcess child(kChild, {});
    const int32_t pid = child.pid();
    child.wait();
    return pid;
}

// A file planted under `key`, 8 KiB that read as an object whose creator died half-way: whoever took it
// for one of ours would take it over (write its pid in) and unlink it.
void plant(const std::string& key, mode_t mode, uid_t owner) {
    // Made whole under a name no sweep looks at, then put in place: a half-planted file of ours with a
    // dead initialiser would be another test process's sweep to take.
    const std::string draft = std::string(kSharedMemoryDirectory) + "/planting-" + std::to_string(::getpid());
    const int fd = ::open(draft.c_str(), O_RDWR | O_CREAT | O_EXCL, 0600);
    ASSERT_GE(fd, 0);
    std::string bytes(8192, '\0');
    const int32_t initialiser = deadPid();
    std::memcpy(&bytes[offsetof(SegmentHeader, initialiser)], &initialiser, sizeof initialiser);
    ASSERT_EQ(::pwrite(fd, bytes.data(), bytes.size(), 0), static_cast<ssize_t>(bytes.size()));
    ASSERT_EQ(::fchown(fd, owner, owner), 0);
    ASSERT_EQ(::fchmod(fd, mode), 0);
    ::close(fd);
    ASSERT_EQ(::rename(draft.c_str(), pathOf(key).c_str()), 0);
}

// Every way a name is created or opened.
struct Use {
    const char* what;
    std::function<uint32_t(const char*)> call;
};

const std::vector<Use>& uses() {
    static const std::vector<Use> all = {
        {"createFileMapping",
         [](const char* name) {
             Handle h = kNullHandle;
             const uint32_t error = createFileMapping(name, 64, h);
             if (h) closeHandle(h);
             return error;
         }},
        {"openFileMapping",
         [](const char* name) {
             Handle h = kNullHandle;
             const uint32_t error = openFileMapping(name, h);
             if (h) closeHandle(h);
             return error;
         }},
        {"createEvent",
         [](const char* name) {
             Handle h = kNullHandle;
             const uint32_t error = createEvent(name, true, false, h);
             if (h) closeHandle(h);
             return error;
         }},
        {"createSemaphore",
         [](const char* name) {
             Handle h = kNullHandle;
             const uint32_t error = createSemaphore(name, 0, 5, h);
             if (h) closeHandle(h);
             return error;
         }},
        {"openMutex",
         [](const char* name) {
             Handle h = kNullHandle;
             const uint32_t error = openMutex(name, h);
             if (h) closeHandle(h);
             return error;
         }},
    };
    return all;
}

// Plants under a fresh name with `mode` and `owner`, then every use must fail with ERROR_ACCESS_DENIED
// and leave the file exactly as it was.
void expectRefusedAndUntouched(mode_t mode, uid_t owner) {
    for (const Use& use : uses()) {
        SCOPED_TRACE(use.what);
        const std::string name = uniqueName("planted");
        const std::string key = keyOf(name);
        plant(key, mode, owner);
        const std::string before = contentOf(key);
        EXPECT_EQ(use.call(name.c_str()), ERROR_ACCESS_DENIED);
        EXPECT_EQ(contentOf(key), before);
        removeStaleObjects();
        EXPECT_EQ(contentOf(key), before) << "the sweep touched it";
        ::unlink(pathOf(key).c_str());
    }
}

TEST(PlantedObjects, OursButWritableByOthersAreRefusedAndLeftAlone) {
    for (const mode_t mode : {0666, 0620, 0602}) {
        SCOPED_TRACE(mode);
        expectRefusedAndUntouched(mode, ::geteuid());
    }
}

TEST(PlantedObjects, AnotherUsersAreRefusedAndLeftAlone) {
    if (::geteuid() != 0) GTEST_SKIP() << "planting a file of another user needs root";
    for (const mode_t mode : {0666, 0600}) {
        SCOPED_TRACE(mode);
        expectRefusedAndUntouched(mode, kOtherUser);
    }
}

TEST(PlantedObjects, ALinkOrAFifoUnderOurNameIsNotFollowed) {
    const std::string target = uniqueName("target");
    Handle mapping = kNullHandle;
    ASSERT_EQ(createFileMapping(target.c_str(), 64, mapping), 0u);
    // All of it but the header lock, which another test process's sweep may be trying at any moment.
    const auto withoutLock = [&] {
        std::string bytes = contentOf(keyOf(target));
        if (bytes.size() >= sizeof(SegmentHeader))
            bytes.replace(offsetof(SegmentHeader, lock), sizeof(pthread_mutex_t), sizeof(pthread_mutex_t),
                          '\0');
        return bytes;
    };
    const std::string before = withoutLock();

    const std::string link = uniqueName("link");
    ASSERT_EQ(::symlink(pathOf(keyOf(target)).c_str(), pathOf(keyOf(link)).c_str()), 0);
    const std::string fifo = uniqueName("fifo");
    ASSERT_EQ(::mkfifo(pathOf(keyOf(fifo)).c_str(), 0600), 0);
    for (const std::string& name : {link, fifo}) {
        for (const Use& use : uses()) {
            SCOPED_TRACE(name + " " + use.what);
            EXPECT_NE(use.call(name.c_str()), ERROR_SUCCESS);
        }
        ::unlink(pathOf(keyOf(name)).c_str());
    }
    EXPECT_EQ(withoutLock(), before);
    EXPECT_EQ(closeHandle(mapping), 0u);
}

// ---- objects handed over as descriptors ----

struct OwnedFd {
    int fd = -1;
    ~OwnedFd() {
        if (fd >= 0) ::close(fd);
    }
};

TEST(HandedOverObjects, TheSendersPrivateObjectsAreSharedWithoutJoiningTheirHolders) {
    const std::string name = uniqueName("handed");
    Handle mapping = kNullHandle;
    Handle semaphore = kNullHandle;
    ASSERT_EQ(createFileMapping(name.c_str(), 5000, mapping), 0u);
    ASSERT_EQ(createSemaphore((name + "-s").c_str(), 0, 3, semaphore), 0u);
    OwnedFd mappingFd;
    OwnedFd semaphoreFd;
    ASSERT_EQ(fileMappingDescriptor(mapping, mappingFd.fd), 0u);
    ASSERT_EQ(semaphoreDescriptor(semaphore, semaphoreFd.fd), 0u);

    Handle theirMapping = kNullHandle;
    Handle theirSemaphore = kNullHandle;
    ASSERT_EQ(openFileMappingDescriptor(mappingFd.fd, ::geteuid(), theirMapping), 0u);
    ASSERT_EQ(openSemaphoreDescriptor(semaphoreFd.fd, ::geteuid(), theirSemaphore), 0u);
    void* ours = nullptr;
    void* theirs = nullptr;
    size_t size = 0;
    ASSERT_EQ(mapViewOfFile(mapping, ours), 0u);
    ASSERT_EQ(mapViewOfFile(theirMapping, theirs, &size), 0u);
    EXPECT_EQ(size, 5000u);
    std::memcpy(theirs, "written", 8);
    EXPECT_STREQ(static_cast<const char*>(ours), "written");
    EXPECT_EQ(releaseSemaphore(theirSemaphore, 2), 0u);
    EXPECT_EQ(waitForSingleObject(semaphore, 0), WAIT_OBJECT_0);
    EXPECT_EQ(waitForSingleObject(semaphore, 0), WAIT_OBJECT_0);
    EXPECT_EQ(waitForSingleObject(semaphore, 0), WAIT_TIMEOUT);

    // The receiver is no holder: the objects die with the sender's handles, its own views go on.
    EXPECT_EQ(unmapViewOfFile(ours), 0u);
    EXPECT_EQ(closeHandle(mapping), 0u);
    EXPECT_EQ(closeHandle(semaphore), 0u);
    EXPECT_FALSE(exists(keyOf(name)));
    EXPECT_FALSE(exists(keyOf(name + "-s")));
    EXPECT_STREQ(static_cast<const char*>(theirs), "written");
    EXPECT_EQ(unmapViewOfFile(theirs), 0u);
    EXPECT_EQ(closeHandle(theirMapping), 0u);
    EXPECT_EQ(closeHandle(theirSemaphore), 0u);

    // An unnamed semaphore lives on our heap: nothing to hand over.
    Handle local = kNullHandle;
    ASSERT_EQ(createSemaphore(nullptr, 0, 1, local), 0u);
    int fd = 0;
    EXPECT_EQ(semaphoreDescriptor(local, fd), ERROR_INVALID_HANDLE);
    EXPECT_EQ(fd, -1);
    EXPECT_EQ(closeHandle(local), 0u);
}

// The sender may cut a handed-over semaphore short under the receiver: a release then fails, the
// receiver lives on.
TEST(HandedOverObjects, ASemaphoreCutShortByItsSenderFailsInsteadOfKillingUs) {
    const std::string name = uniqueName("cut");
    Handle semaphore = kNullHandle;
    ASSERT_EQ(createSemaphore(name.c_str(), 0, 3, semaphore), 0u);
    OwnedFd fd;
    ASSERT_EQ(semaphoreDescriptor(semaphore, fd.fd), 0u);
    Handle theirs = kNullHandle;
    ASSERT_EQ(openSemaphoreDescriptor(fd.fd, ::geteuid(), theirs), 0u);
    EXPECT_EQ(releaseSemaphore(theirs, 1), 0u);
    ASSERT_EQ(::ftruncate(fd.fd, 0), 0);
    EXPECT_EQ(releaseSemaphore(theirs, 1), ERROR_INVALID_HANDLE);
    EXPECT_EQ(closeHandle(theirs), 0u);
    EXPECT_EQ(closeHandle(semaphore), 0u);
}

// A descriptor that is no private, whole object of the sender's is refused before anything is used.
TEST(HandedOverObjects, AnythingElseIsRefused) {
    const std::string name = uniqueName("refused");
    Handle mapping = kNullHandle;
    Handle semaphore = kNullHandle;
    ASSERT_EQ(createFileMapping(name.c_str(), 64, mapping), 0u);
    ASSERT_EQ(createSemaphore((name + "-s").c_str(), 0, 3, semaphore), 0u);

    // A fresh descriptor of the mapping (its mode changed on the fly where a case asks).
    auto mappingFd = [&] {
        int fd = -1;
        EXPECT_EQ(fileMappingDescriptor(mapping, fd), 0u);
        return fd;
    };
    auto memfdOf = [](size_t size) {
        const int fd = ::memfd_create("test", MFD_CLOEXEC);
        EXPECT_EQ(::ftruncate(fd, static_cast<off_t>(size)), 0);
        EXPECT_EQ(::fchmod(fd, 0600), 0);  // private, as ours are: only the contents are wrong
        return fd;
    };
    auto diskFile = [] {
        char path[] = "/var/tmp/vesk-ownership-XXXXXX";  // a disk, as a rule, not shared memory
        const int fd = ::mkstemp(path);
        ::unlink(path);
        EXPECT_EQ(::ftruncate(fd, 8192), 0);
        EXPECT_EQ(::fchmod(fd, 0600), 0);
        return fd;
    };
    auto pipeEnd = [] {
        int fds[2];
        EXPECT_EQ(::pipe(fds), 0);
        ::close(fds[1]);
        return fds[0];
    };
    struct Case {
        const char* what;
        std::function<int()> make;
        uint32_t owner;
        bool asSemaphore;
        uint32_t expected;
        bool onDisk = false;
    };
    const uint32_t self = ::geteuid();
    const Case cases[] = {
        {"another owner than the peer", mappingFd, self + 1, false, ERROR_ACCESS_DENIED},
        {"readable by the group",
         [&] {
             const int fd = mappingFd();
             ::fchmod(fd, 0640);
             return fd;
         },
         self, false, ERROR_ACCESS_DENIED},
        {"another kind", mappingFd, self, true, ERROR_INVALID_HANDLE},
        {"shorter than a header", [&] { return memfdOf(100); }, self, false, ERROR_INVALID_HANDLE},
        {"never made ready", [&] { return memfdOf(8192); }, self, false, ERROR_INVALID_HANDLE},
        {"a file on disk", diskFile, self, false, ERROR_INVALID_HANDLE, true},
        {"a pipe", pipeEnd, self, false, ERROR_INVALID_HANDLE},
        {"no descriptor", [] { return -1; }, self, false, ERROR_INVALID_HANDLE},
    };
    struct statfs varTmp {};
    const bool varTmpIsShared = ::statfs("/var/tmp", &varTmp) != 0 || varTmp.f_type == TMPFS_MAGIC;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        if (c.onDisk && varTmpIsShared) continue;  // no disk here
        OwnedFd fd{c.make()};
        Handle out = 1;
        const uint32_t error = c.asSemaphore ? openSemaphoreDescriptor(fd.fd, c.owner, out)
                                             : openFileMappingDescriptor(fd.fd, c.owner, out);
        EXPECT_EQ(error, c.expected);
        EXPECT_EQ(out, kNullHandle);
        if (fd.fd >= 0) ::fchmod(fd.fd, 0600);
    }
    EXPECT_EQ(closeHandle(mapping), 0u);
    EXPECT_EQ(closeHandle(semaphore), 0u);
}

// ---- the sweep ----

// The objects of this test live in a namespace of their own, so that a sweep looks at them alone.
class StaleObjects : public ::testing::Test {
  protected:
    void SetUp() override {
        if (const char* ns = std::getenv("VESK_NAMESPACE")) saved_ = ns;
        ::setenv("VESK_NAMESPACE", ("sweep" + std::to_string(::getpid())).c_str(), 1);
        // This process's own sweep (at its first named object) is done before anything is left.
        Handle first = kNullHandle;
        ASSERT_EQ(createFileMapping(uniqueName("first").c_str(), 64, first), 0u);
        closeHandle(first);
    }
    void TearDown() override {
        if (saved_.empty()) {
            ::unsetenv("VESK_NAMESPACE");
        } else {
            ::setenv("VESK_NAMESPACE", saved_.c_str(), 1);
        }
    }

  private:
    std::string saved_;
};

TEST_F(StaleObjects, WhatDeadProcessesLeftGoesAndNothingLiveIsTouched) {
    // A process killed holding a mapping and an event nobody else opened.
    const std::string killed = uniqueName("killed");
    {
        ChildProcess holder(kChild, {"hold", killed, "64"});
        ASSERT_EQ(holder.readLine(), "ready");
        holder.kill();
    }
    // A creator that died before it finished its object, and one that died before it named it.
    const std::string half = uniqueName("half");
    const int fd = ::open(pathOf(keyOf(half)).c_str(), O_RDWR | O_CREAT | O_EXCL, 0600);
    ASSERT_GE(fd, 0);
    ASSERT_EQ(::ftruncate(fd, 8192), 0);
    const int32_t dead = deadPid();
    ASSERT_EQ(::pwrite(fd, &dead, sizeof dead, offsetof(SegmentHeader, initialiser)), 4);
    ::close(fd);
    const std::string unnamed = keyOf(uniqueName("unnamed")) + "~t" + std::to_string(deadPid());
    ASSERT_EQ(::close(::open(pathOf(unnamed).c_str(), O_RDWR | O_CREAT | O_EXCL, 0600)), 0);

    // What lives stays: our own mapping, a private name of a live thread, an empty file (not ours to
    // judge), and, as root, another user's stale-looking object.
    const std::string live = uniqueName("live");
    Handle mapping = kNullHandle;
    ASSERT_EQ(createFileMapping(live.c_str(), 64, mapping), 0u);
    const std::string busy = keyOf(uniqueName("busy")) + "~t" + std::to_string(::gettid());
    ASSERT_EQ(::close(::open(pathOf(busy).c_str(), O_RDWR | O_CREAT | O_EXCL, 0600)), 0);
    const std::string empty = keyOf(uniqueName("empty"));
    ASSERT_EQ(::close(::open(pathOf(empty).c_str(), O_RDWR | O_CREAT | O_EXCL, 0600)), 0);
    const std::string foreign = keyOf(uniqueName("foreign"));
    const bool root = ::geteuid() == 0;
    if (root) plant(foreign, 0600, kOtherUser);
    const std::string foreignBefore = contentOf(foreign);

    for (const std::string& key : {keyOf(killed), keyOf(killed + "-e"), keyOf(half), unnamed})
        ASSERT_TRUE(exists(key)) << key;

    // The next process of the layer sweeps at its first named object.
    ChildProcess next(kChild, {"create", uniqueName("next"), "64"});
    EXPECT_EQ(next.readLine(), "0 64");
    EXPECT_EQ(next.wait(), 0);
    for (const std::string& key : {keyOf(killed), keyOf(killed + "-e"), keyOf(half), unnamed})
        EXPECT_FALSE(exists(key)) << key;
    for (const std::string& key : {keyOf(live), busy, empty}) EXPECT_TRUE(exists(key)) << key;
    EXPECT_EQ(removeStaleObjects(), 0u);
    if (root) {
        EXPECT_EQ(contentOf(foreign), foreignBefore);
    }

    EXPECT_EQ(closeHandle(mapping), 0u);
    for (const std::string& key : {busy, empty, foreign}) ::unlink(pathOf(key).c_str());
}

}  // namespace
}  // namespace plat
