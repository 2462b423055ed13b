// Named file mappings between two real processes, their lifetime, and objects that are not what they
// should be.
#include <fcntl.h>
#include <sys/mman.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cstddef>
#include <cstring>
#include <string>
#include <vector>

#include "platform/base/ObjectName.h"
#include "platform/shm/FileMapping.h"
#include "platform/shm/SegmentHeader.h"
#include "platform/sync/tests/ChildProcess.h"
#include "platform/sync/tests/TestNames.h"

namespace plat {
namespace {

using test::ChildProcess;
using test::uniqueName;

// The helper program ChildProcess starts; each test passes it an action word and that action's
// arguments.
constexpr const char* kChild = "platform_shm_child";

// Maps a test name to its shared-memory key; a failing objectKey fails the current test, but
// whatever key was written is still returned.
std::string keyOf(const std::string& name) {
    std::string key;
    EXPECT_EQ(objectKey(name, key), 0u);
    return key;
}

// Only probes whether the key is still linked; the descriptor is closed at once.
bool shmExists(const std::string& key) {
    const int fd = ::shm_open(key.c_str(), O_RDONLY, 0);
    if (fd >= 0) ::close(fd);
    return fd >= 0;
}

TEST(FileMapping, WrittenByOneProcessReadByTheOther) {
    const std::string name = uniqueName("map");
    Handle h = kNullHandle;
    // Starts true so the check below proves createFileMapping wrote false for a new name.
    bool existed = true;
    ASSERT_EQ(createFileMapping(name.c_str(), 10'000, h, &existed), 0u);
    EXPECT_FALSE(existed);
    size_t size = 0;
    EXPECT_EQ(fileMappingSize(h, size), 0u);
    EXPECT_EQ(size, 10'000u);
    void* view = nullptr;
    ASSERT_EQ(mapViewOfFile(h, view, &size), 0u);
    EXPECT_EQ(size, 10'000u);
    const auto* bytes = static_cast<const unsigned char*>(view);
    EXPECT_EQ(std::vector<unsigned char>(bytes, bytes + size), std::vector<unsigned char>(size, 0));

    ChildProcess writer(kChild, {"write", name, "3"});
    EXPECT_EQ(writer.readLine(), "10000");
    EXPECT_EQ(writer.wait(), 0);
    // Everything the child wrote must be seen through this view: byte i is i * 7 + 3 taken mod
    // 256, so byte 40 is 283 - 256 = 27.
    for (size_t i = 0; i < size; ++i) ASSERT_EQ(bytes[i], static_cast<unsigned char>(i * 7 + 3)) << i;

    // Creating it again in the other process opens it, with its own size.
    ChildProcess creator(kChild, {"create", name, "100"});
    // The child reports that the name existed and the size it found, 10000, not the 100 it asked
    // for.
    EXPECT_EQ(creator.readLine(), "1 10000");
    EXPECT_EQ(creator.wait(), 0);

    EXPECT_EQ(unmapViewOfFile(view), 0u);
    EXPECT_EQ(closeHandle(h), 0u);
    // With the last view and handle gone, the name is unlinked.
    EXPECT_FALSE(shmExists(keyOf(name)));
}

TEST(FileMapping, ViewsKeepTheMappingAfterItsHandles) {
    const std::string name = uniqueName("view");
    Handle h = kNullHandle;
    ASSERT_EQ(createFileMapping(name.c_str(), 64, h), 0u);
    void* first = nullptr;
    void* second = nullptr;
    ASSERT_EQ(mapViewOfFile(h, first), 0u);
    ASSERT_EQ(mapViewOfFile(h, second), 0u);
    // Two views of one handle get their own addresses over the same bytes.
    EXPECT_NE(first, second);
    std::memcpy(first, "shared", 7);
    EXPECT_STREQ(static_cast<const char*>(second), "shared");
    EXPECT_EQ(closeHandle(h), 0u);

    // The views still work, and the name still leads to the mapping.
    std::memcpy(second, "still", 6);
    EXPECT_STREQ(static_cast<const char*>(first), "still");
    EXPECT_EQ(unmapViewOfFile(first), 0u);
    Handle again = kNullHandle;
    // The second view is still a hold, so the name can be opened again.
    ASSERT_EQ(openFileMapping(name.c_str(), again), 0u);
    EXPECT_EQ(closeHandle(again), 0u);

    EXPECT_EQ(unmapViewOfFile(second), 0u);
    // Unmapping the last view drops the last hold and unlinks the name; the address is then no
    // longer in the view table.
    EXPECT_EQ(openFileMapping(name.c_str(), again), ERROR_FILE_NOT_FOUND);
    EXPECT_EQ(unmapViewOfFile(second), ERROR_INVALID_ADDRESS);
    EXPECT_EQ(unmapViewOfFile(nullptr), ERROR_INVALID_ADDRESS);
    EXPECT_FALSE(shmExists(keyOf(name)));
}

// Makes a shared object by hand, as a damaged or half-made one would be left.
void makeObject(const std::string& key, off_t size, int32_t initialiser = 0) {
    // O_EXCL makes the test fail rather than reuse an object already under that key.
    const int fd = ::shm_open(key.c_str(), O_RDWR | O_CREAT | O_EXCL, 0600);
    ASSERT_GE(fd, 0);
    ASSERT_EQ(::ftruncate(fd, size), 0);
    if (initialiser != 0) {
        // Only the initialiser field is written; every other byte stays zero, so state reads as
        // kSegmentInitialising.
        ASSERT_EQ(::pwrite(fd, &initialiser, sizeof initialiser, offsetof(SegmentHeader, initialiser)), 4);
    }
    ::close(fd);
}

// The pid of a process that has ended.
int32_t deadPid() {
    ChildProcess child("platform_shm_child", {});
    const int32_t pid = child.pid();
    child.wait();
    return pid;
}

// Objects of the namespace that are short or never finished: refused, never touched past their end.
TEST(FileMapping, ShortOrUnfinishedObjectsAreRefused) {
    struct Case {
        const char* what;
        off_t size;
        bool waits;  // looks like a creator at work until the bounded wait gives up
    };
    for (const Case& c :
         {Case{"empty", 0, true}, Case{"shorter than the header", 100, false},
          Case{"one byte short", 4095, false}, Case{"creator alive but never done", 8192, true}}) {
        SCOPED_TRACE(c.what);
        const std::string name = uniqueName("short");
        const std::string key = keyOf(name);
        // Only non-empty waiting cases name this living process as initialiser, so the opener
        // keeps seeing a creator at work; the others keep initialiser zero.
        makeObject(key, c.size, c.waits && c.size > 0 ? ::getpid() : 0);
        // Starts non-null so the check below proves a refusal clears it.
        Handle h = 1;
        EXPECT_EQ(openFileMapping(name.c_str(), h), ERROR_INVALID_HANDLE);
        EXPECT_EQ(h, kNullHandle);
        // Create is tried only where the refusal comes without the bounded wait.
        if (!c.waits) {
            EXPECT_EQ(createFileMapping(name.c_str(), 64, h), ERROR_INVALID_HANDLE);
        }
        ::shm_unlink(key.c_str());
    }

    // Its creator died half-way: the object never existed; it is thrown away and made anew.
    {
        const std::string name = uniqueName("half");
        const std::string key = keyOf(name);
        makeObject(key, 8192, deadPid());
        Handle h = 1;
        // The opener finds the creator dead, takes the object over, unlinks it and reports the
        // name as missing.
        EXPECT_EQ(openFileMapping(name.c_str(), h), ERROR_FILE_NOT_FOUND);
        EXPECT_FALSE(shmExists(key));
        makeObject(key, 8192, deadPid());
        bool existed = true;
        // Creating over the same kind of leftover makes a new object: it did not exist before, and
        // it has the 64 bytes asked for.
        ASSERT_EQ(createFileMapping(name.c_str(), 64, h, &existed), 0u);
        EXPECT_FALSE(existed);
        size_t size = 0;
        EXPECT_EQ(fileMappingSize(h, size), 0u);
        EXPECT_EQ(size, 64u);
        EXPECT_EQ(closeHandle(h), 0u);
        EXPECT_FALSE(shmExists(key));
    }

    // A real mapping cut short behind its back: new handles and new views are refused.
    const std::string name = uniqueName("cut");
    Handle h = kNullHandle;
    ASSERT_EQ(createFileMapping(name.c_str(), 3 * 4096, h), 0u);
    const std::string key = keyOf(name);
    const int fd = ::shm_open(key.c_str(), O_RDWR, 0);
    ASSERT_GE(fd, 0);
    // Cuts the three-page object to its header page plus 10 bytes, far short of the 12288 bytes it
    // was created with.
    ASSERT_EQ(::ftruncate(fd, kSegmentPayloadOffset + 10), 0);
    ::close(fd);
    Handle other = 1;
    EXPECT_EQ(openFileMapping(name.c_str(), other), ERROR_INVALID_HANDLE);
    void* view = nullptr;
    EXPECT_EQ(mapViewOfFile(h, view), ERROR_INVALID_HANDLE);
    EXPECT_EQ(view, nullptr);
    // Closing the only handle still removes the cut object.
    EXPECT_EQ(closeHandle(h), 0u);
    EXPECT_FALSE(shmExists(key));
}

TEST(FileMapping, ArgumentsAndUnnamedMappings) {
    Handle h = 1;
    // An unnamed mapping needs a size; zero is refused and h is cleared.
    EXPECT_EQ(createFileMapping(nullptr, 0, h), ERROR_INVALID_PARAMETER);
    EXPECT_EQ(h, kNullHandle);
    EXPECT_EQ(openFileMapping(uniqueName("missing").c_str(), h), ERROR_FILE_NOT_FOUND);
    EXPECT_EQ(openFileMapping(nullptr, h), ERROR_INVALID_PARAMETER);
    void* view = nullptr;
    // 0x7777 is a value no call in this test handed out, so it is no handle.
    EXPECT_EQ(mapViewOfFile(Handle{0x7777}, view), ERROR_INVALID_HANDLE);
    size_t size = 1;
    EXPECT_EQ(fileMappingSize(Handle{0x7777}, size), ERROR_INVALID_HANDLE);

    // An unnamed 5000-byte mapping: both views see a write at its last byte, before and after the
    // handle is closed.
    ASSERT_EQ(createFileMapping(nullptr, 5000, h), 0u);
    void* first = nullptr;
    void* second = nullptr;
    ASSERT_EQ(mapViewOfFile(h, first, &size), 0u);
    EXPECT_EQ(size, 5000u);
    ASSERT_EQ(mapViewOfFile(h, second), 0u);
    static_cast<char*>(first)[4999] = 'z';
    EXPECT_EQ(static_cast<char*>(second)[4999], 'z');
    EXPECT_EQ(closeHandle(h), 0u);
    EXPECT_EQ(static_cast<char*>(first)[4999], 'z');
    EXPECT_EQ(unmapViewOfFile(first), 0u);
    EXPECT_EQ(unmapViewOfFile(second), 0u);
    EXPECT_EQ(openHandleCount(), 0u);
}

}  // namespace
}  // namespace plat
