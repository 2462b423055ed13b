// The machine-wide directory of live windows: one shared table in the runtime directory, one record per
// window, so that every process can find a window by class and title, learn who owns a handle and
// reach it. The handle is the record's place: low 16 bits the index + 1, high 16 bits a generation
// that changes each time the record is reused, so a stale handle does not reach a newer window.
// Records of a process that died are ignored and reused.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "platform/ui/SharedTable.h"
#include "platform/ui/Ui.h"

namespace plat::ui {

inline constexpr uint32_t kWindowRecords = 4096;
inline constexpr size_t kMaxClassName = 127;
inline constexpr size_t kMaxTitle = 255;

// One record (512 bytes). hwnd, pid, tid and startTime are read without the lock (atomically, hwnd
// checked before and after), the names only under it.
struct WindowRecord {
    uint32_t hwnd;  // 0: free
    uint32_t pid;
    uint32_t tid;
    uint16_t generation;
    uint16_t flags;
    uint64_t startTime;
    char className[kMaxClassName + 1];
    char title[kMaxTitle + 1];
    uint8_t reserved[104];
};
static_assert(offsetof(WindowRecord, hwnd) == 0);
static_assert(offsetof(WindowRecord, pid) == 4);
static_assert(offsetof(WindowRecord, tid) == 8);
static_assert(offsetof(WindowRecord, generation) == 12);
static_assert(offsetof(WindowRecord, flags) == 14);
static_assert(offsetof(WindowRecord, startTime) == 16);
static_assert(offsetof(WindowRecord, className) == 24);
static_assert(offsetof(WindowRecord, title) == 152);
static_assert(sizeof(WindowRecord) == 512);

struct WindowDirectoryHeader {
    SharedTableHeader table;
    uint32_t highWater;  // records at and above it were never used
    uint8_t reserved[44];
};
static_assert(offsetof(WindowDirectoryHeader, highWater) == 16);
static_assert(sizeof(WindowDirectoryHeader) == 64);

// Who owns a window.
struct WindowOwner {
    uint32_t pid = 0;
    uint32_t tid = 0;
    uint64_t startTime = 0;
};

class WindowDirectory {
  public:
    // The directory of this process's runtime directory, opened once; null with `error` when it cannot be.
    static WindowDirectory* get(uint32_t& error);

    // Enters a window of the calling process's thread `tid`: 0 and its new handle, or an error.
    uint32_t add(std::string_view className, std::string_view title, bool topLevel, uint32_t tid, Hwnd& out);
    void remove(Hwnd hwnd);
    // The owner of a handle that is in the directory (its process may have died since); no lock taken.
    bool owner(Hwnd hwnd, WindowOwner& out) const;
    // A live top-level window by class and title (null or empty: any), without regard to case; with
    // `uid`, only a window whose process runs as that user.
    Hwnd find(const char* className, const char* title, const uint32_t* uid = nullptr);
    bool setTitle(Hwnd hwnd, std::string_view title);
    bool title(Hwnd hwnd, std::string& out);

  private:
    WindowDirectoryHeader& header() const;
    WindowRecord* record(Hwnd hwnd) const;  // the record a handle points to, or null

    SharedTable table_;
};

}  // namespace plat::ui
