// The machine-wide directory of live windows, so that every process can find a window by class and
// title, learn who owns a handle and reach it. Each process that has windows keeps its own entries in a
// file of its own in the runtime directory, "windows.<slot>" (mode 0640, of the directory's group): only
// its user may write it, so no member of the group can rewrite another process's entries. A reader takes
// an entry only from a whole file whose owner is the user its process runs as, and of a process that
// still runs; a finder without a user of its own to look for takes only windows of the users it would
// send to (RuntimeDirectory::trusts), so nobody can pose as the server by entering a window under its
// class and title.
//
// Whoever may write in a group-shared directory without the sticky bit may still delete or replace
// another's file. Each process watches its own (the endpoint's thread, on every change in the directory)
// and puts it back at once, so a client that missed the server for a moment finds it again. A file is
// written whole in a folder of our own before it takes its name (StagingFolder.h).
//
// A handle names the file and the entry: bits 20-31 the slot (1-4095), bits 8-19 a generation that
// changes each time the entry is reused (so that a stale handle does not reach a newer window), bits
// 0-7 the entry's index + 1. A process takes the lowest slot whose name is free, or holds no whole file
// of a live process that runs as the file's owner (a crash leaves its file; anyone of the group may make
// files under these names): such a file is removed when we may (in a directory with the sticky bit, the
// files of another user only by the directory's owner). A process removes its file when it ends.
//
// The first kOwnerSlots slots are the directory owner's: a file there counts only when it is the owner's,
// and the owner takes over whatever else it finds there; the processes of the group's members take theirs
// above them. A member may hold every other name with whole files of its live processes, as many as it
// likes, and still the server (always the owner's) and the owner's other processes make their windows.
#pragma once

#include <sys/stat.h>
#include <sys/types.h>

#include <array>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <map>
#include <mutex>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "platform/ui/Ui.h"

namespace plat::ui {

class StagingFolder;

inline constexpr uint32_t kWindowRecords = 255;     // windows of one process
inline constexpr uint32_t kWindowSlots = 4095;      // processes with windows at once
inline constexpr uint32_t kOwnerSlots = 255;        // of them, the directory owner's alone
inline constexpr size_t kDefaultWindowShare = 256;  // the processes with windows of one member's user
inline constexpr size_t kMaxClassName = 127;
inline constexpr size_t kMaxTitle = 255;

// One entry (512 bytes).
struct WindowRecord {
    uint32_t hwnd;  // 0: free
    uint32_t tid;
    uint16_t flags;
    uint16_t reserved0;
    uint32_t reserved1;
    char className[kMaxClassName + 1];
    char title[kMaxTitle + 1];
    uint8_t reserved[112];
};
static_assert(offsetof(WindowRecord, hwnd) == 0);
static_assert(offsetof(WindowRecord, tid) == 4);
static_assert(offsetof(WindowRecord, flags) == 8);
static_assert(offsetof(WindowRecord, className) == 16);
static_assert(offsetof(WindowRecord, title) == 144);
static_assert(sizeof(WindowRecord) == 512);

// The head of a process's file; its entries follow.
struct WindowFileHeader {
    uint32_t magic;
    uint32_t version;
    uint32_t slot;
    uint32_t pid;
    uint64_t startTime;
    uint32_t highWater;  // entries at and above it were never used
    char socketTag[16];  // the tag of the process's socket name, when it is not the plain one (Endpoint.h)
    uint8_t reserved[20];
};
static_assert(offsetof(WindowFileHeader, startTime) == 16);
static_assert(offsetof(WindowFileHeader, highWater) == 24);
static_assert(offsetof(WindowFileHeader, socketTag) == 28);
static_assert(sizeof(WindowFileHeader) == 64);

// Who owns a window, and where its process listens.
struct WindowOwner {
    uint32_t pid = 0;
    uint32_t tid = 0;
    uint64_t startTime = 0;
    std::array<char, sizeof(WindowFileHeader::socketTag)> socketTag{};  // zero-terminated
};

class WindowDirectory {
  public:
    // The directory of this process's runtime directory; null with `error` when it is refused.
    static WindowDirectory* get(uint32_t& error);
    // The file name of a slot ("windows.<slot>"), and the slot of such a name (0 for any other name).
    static std::string fileName(uint32_t slot);
    static uint32_t slotOf(std::string_view name);

    // For the directory's owner (the server), who may remove every user's entries there: removes from
    // `dir` what stands under a windows' file name and is no whole file of a live process (left by one
    // that died, or planted), and the files a user other than the owner and root holds beyond `share`
    // (a process has one file: the copies of one come first, then the files in the highest slots). The
    // names removed.
    static std::vector<std::string> clearStale(const std::filesystem::path& dir, size_t share);

    // Enters a window of the calling process's thread `tid`: 0 and its new handle, or an error.
    uint32_t add(std::string_view className, std::string_view title, bool topLevel, uint32_t tid, Hwnd& out);
    void remove(Hwnd hwnd);
    // The owner of a handle that is in the directory (its process may have died since). With `kept`, an
    // entry of another process's file as we last read it serves without asking whether the file changed
    // since: for a sender, whose receiver refuses a window that is not its own (then it asks again).
    bool owner(Hwnd hwnd, WindowOwner& out, bool kept = false);
    // A live top-level window by class and title (null or empty: any), without regard to case; with
    // `uid`, only a window whose process runs as that user, else only one of a user we trust.
    Hwnd find(const char* className, const char* title, const uint32_t* uid = nullptr);
    bool setTitle(Hwnd hwnd, std::string_view title);
    bool title(Hwnd hwnd, std::string& out);

    // Puts this process's file back when it is gone or replaced; nothing while it has none. 0, or the
    // error that kept it from being put back at `path`.
    uint32_t reassert(std::filesystem::path& path);
    // This process ends: its file goes.
    void removeOwnFile();

    // ---- for tests ----
    // How often another process's file was opened, checked and read.
    uint64_t foreignReads();

  private:
    explicit WindowDirectory(std::filesystem::path dir) : dir_(std::move(dir)) {}
    // Makes this process's file under the lowest free slot (the lock held).
    uint32_t claim();
    // Whether the file at `name` (of `slot`) is gone, or was none that a reader takes and is gone now.
    bool takeOver(const std::string& name, uint32_t slot);
    // Makes a file with the present content in `folder`, to be moved under its name (the lock held).
    uint32_t stage(StagingFolder& folder, int& fd);
    // Takes `fd`, now under `name`, as this process's file (the lock held).
    uint32_t adopt(int fd, const std::string& name);
    // Writes the file's present content under `name`, over what is there (the lock held).
    uint32_t publish(const std::string& name);
    // The entry of `hwnd` and the head of its file, from this process's own entries or another's file
    // (with `live`, only of a process that still runs; with `kept`, as last read when we hold it).
    bool entry(Hwnd hwnd, WindowFileHeader& header, WindowRecord& record, bool live, bool kept = false);
    // Another process's entry `index` of `slot` (kWindowRecords: none, only the head), or with `all` all
    // its entries in use: false when the file is no whole file of a process of the user that owns it,
    // or (with `live`) of one that has ended.
    bool readForeign(uint32_t slot, uint32_t index, WindowFileHeader& header, WindowRecord& record,
                     uid_t* owner = nullptr, bool live = true, std::vector<WindowRecord>* all = nullptr,
                     bool kept = false);

    // Another process's file as it was when last checked, kept in memory: every message to a window of
    // another process asks for its owner, and a lookup then costs one look at what inotify has to tell.
    // Kept only while nothing touches the file. Our watch on the directory tells of every name there
    // that was made, deleted or moved, and a watch on the file itself of every write to it, through any
    // name, of its close after writing and of its owner, mode or links changed; each lookup first takes
    // what inotify told since the last one and forgets every file it named (all of them when inotify
    // lost count), so the next lookup of such a file opens and checks it anew, as the first one did.
    // A sender's lookup (`kept`) skips that look: what it finds was its owner's, and the receiver
    // refuses a window it no longer has, whereupon the sender asks again, checked.
    struct ForeignFile {
        int watch = -1;             // inotify's watch of the file itself
        uid_t owner = 0;            // the file's owner, as checked
        uint64_t used = 0;          // the lookup that last took it (the least recent goes first)
        WindowFileHeader header{};  // as checked
        std::vector<std::pair<uint32_t, WindowRecord>> entries;  // the entries in use, by index
    };
    static constexpr size_t kForeignFilesKept = 64;
    // The checked file of `slot` (foreignLock_ held): null when it is no file to read. With `kept`, only
    // the file as last read, without a look at what changed since: null when we hold none.
    const ForeignFile* foreignFile(uint32_t slot, bool kept = false);
    // Opens, checks and reads the file of `slot` into `out`, watched when we watch the directory.
    bool readForeignFile(uint32_t slot, ForeignFile& out);
    // Forgets the file of `slot`; `unwatch` false when its watch is someone else's now.
    void dropForeignFile(uint32_t slot, bool unwatch = true);
    // Our inotify instance with its watch on the directory, made on first need (foreignLock_ held); false
    // when there is none to be had: then every lookup reads the file.
    bool watching();
    // Takes what inotify told since the last lookup (foreignLock_ held).
    void takeChanges();
    // Forgets every file; `unwatch` false when the watches are not ours to remove.
    void forgetForeignFiles(bool unwatch);

    const std::filesystem::path dir_;
    std::mutex lock_;
    uint32_t slot_ = 0;
    std::string name_;
    int fd_ = -1;
    dev_t dev_ = 0;
    ino_t ino_ = 0;
    WindowFileHeader header_{};
    std::array<WindowRecord, kWindowRecords> records_{};
    std::mutex foreignLock_;
    std::map<uint32_t, ForeignFile> foreign_;
    ForeignFile unwatched_;                 // a file read for one lookup only
    std::map<int, uint32_t> watchedFiles_;  // inotify watch -> slot
    int changes_ = -1;                      // our inotify instance
    int directoryWatch_ = -1;
    bool unwatchable_ = false;  // inotify refused us: files are read on every lookup
    uint32_t refusedLookups_ = 0;
    uint64_t forkCount_ = 0;  // the forks this process came through when it made its instance
    uint64_t lookups_ = 0;
    uint64_t foreignReads_ = 0;
};

}  // namespace plat::ui
