// The file under a registry store, shared by every process of the install. Writers replace the file
// whole: the new text goes to a temporary file beside it, is synced, renamed over the store and the
// directory synced, so that whatever moment a process dies at, the store is the old file or the new one.
// Every change is made under an exclusive flock of "<store>.lock". Reads take no lock: the file they open
// is the old one or the new one, whole either way, and a reader that locked would only give the users
// who may read the store (store applications of the service's group) a way to keep its owner from
// writing it. The lock file is made with the store's group, open only to those who may write the store.
//
// To see whether another process changed the file, the store remembers the identity (device, inode,
// size, modification time) of the file it last read or wrote, and keeps that file open: an inode that
// is held open cannot be freed and handed to the next replacement, so a new file always looks new.
#pragma once

#include <sys/types.h>

#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>
#include <utility>

#include "platform/base/UniqueFd.h"

namespace plat::reg {

// The steps of a replacement. A hook called at each lets a test stop a writer dead at every one of them
// (and not only where a kill from outside happens to land).
enum class WriteStep { PartWritten, Written, Synced, Renamed };
using WriteStepHook = void (*)(WriteStep step);
void setWriteStepHook(WriteStepHook hook);

// Why the calling thread's last store operation failed, when a file failed it: the file and the reason,
// "/opt/vesk/state/registry.dat.lock cannot be opened: Permission denied". Set by the operations above
// that fail; forgotten by forgetStoreFailure(), which each registry call does first.
const std::string& lastStoreFailure();
void forgetStoreFailure();

class StoreFile {
  public:
    explicit StoreFile(std::filesystem::path path);

    const std::filesystem::path& path() const { return path_; }

    // Holds the lock file's lock until it goes.
    class Lock {
      public:
        Lock() = default;
        explicit Lock(int fd) : fd_(fd) {}
        Lock(Lock&& other) noexcept : fd_(std::exchange(other.fd_, -1)) {}
        Lock& operator=(Lock&& other) noexcept;
        ~Lock() { release(); }

        void release();

      private:
        int fd_ = -1;
    };

    // Exclusive lock for a change; makes the store's directory when it is missing. Waits at most 10
    // seconds on the current clock for another holder: ERROR_TIMEOUT after that. 0 or an error (and the
    // words of lastStoreFailure()).
    uint32_t lockExclusive(Lock& out);

    // True when the file is the one last read or written (or is still absent, as it was then).
    bool isCurrent() const;

    // What tells one file from another: a replaced file has a new inode, an edited one a new size or
    // modification time.
    struct Identity {
        bool exists = false;
        dev_t dev = 0;
        ino_t ino = 0;
        off_t size = 0;
        int64_t mtimeNs = 0;
        bool operator==(const Identity&) const = default;
    };

    // The whole file as read (absent: exists false, empty text), with the descriptor it was read from.
    struct Snapshot {
        Identity identity;
        std::string text;
        UniqueFd fd;
        std::string refused;  // why a file that is there was not read
    };
    // Reads the file, never blocking (platform/base/RegularFile.h). Its identity is not taken over until
    // adopt(), so that a file that does not parse is read again next time. A file that is not a plain
    // file, or is longer than kMaxStoreBytes, gives ERROR_REGISTRY_CORRUPT with its identity and why. A
    // file that another user could have written (one neither ours, nor root's, nor its folder's owner's,
    // or one its group or all users may write) gives ERROR_ACCESS_DENIED with its identity and why: its
    // settings, and the classes whose code it names, would be that user's.
    uint32_t read(Snapshot& out) const;
    void adopt(Snapshot&& snapshot);

    // Replaces the file with `text` (under the exclusive lock) and adopts the new file. 0 or an error
    // (and the words of lastStoreFailure()).
    uint32_t replace(std::string_view text);

    // Forgets the identity: the next isCurrent() is false.
    void forget();

  private:
    std::filesystem::path path_;
    std::filesystem::path lockPath_;
    std::filesystem::path tempPath_;
    UniqueFd lockFd_;
    Identity loaded_;
    UniqueFd loadedFd_;   // keeps the loaded file's inode from being reused
    bool known_ = false;  // loaded_ describes the file as last read or written
};

}  // namespace plat::reg
