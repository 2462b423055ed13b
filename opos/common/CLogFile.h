// The service object's trace log: one object per process, opened by the first OpenService that finds
// the trace switched on and kept open until the library unloads. Lines come from several threads
// without a lock; each is one write of the whole line, appended to the file (O_APPEND), so lines of
// this process and of other writers of the same file never overwrite or split one another.
#pragma once

#include <atomic>
#include <cstddef>
#include <mutex>
#include <string>

namespace opos {

class CLogFile {
  public:
    // A line is at most this many bytes, its CR LF included.
    static constexpr size_t kMaxLine = 512;

    CLogFile() = default;
    CLogFile(const CLogFile&) = delete;
    CLogFile& operator=(const CLogFile&) = delete;
    ~CLogFile();

    // 1 when it opened the file now; 0 when the log is already open, path or tag is empty, or the file
    // cannot be opened. `flush` 0 asks for no flushing per line; every line is still written whole.
    int Open(const char* path, const char* tag, int flush);
    // Formats one line, prefixed with the local time, the process and thread ids and the tag; 1 when it
    // was written, 0 when the log is closed or the write failed.
    int WriteLine(const char* format, ...) __attribute__((format(printf, 2, 3)));
    bool IsOpen() const { return fd_.load(std::memory_order_acquire) >= 0; }
    int Flushes() const { return flush_; }

  private:
    // Opens one at a time: the tag and the flush flag are set before the descriptor is published, and
    // never again once it is, since writers read them without a lock.
    std::mutex openLock_;
    std::string tag_;
    int flush_ = 1;
    std::atomic<int> fd_{-1};
};

// The line prefix both log variants share: "YYYYMMDD hh:mm:ss.mmm Ppid/Ttid " in local time from the
// current clock.
std::string traceLinePrefix();

}  // namespace opos
