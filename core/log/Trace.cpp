#include "core/log/Trace.h"

#include <fcntl.h>
#include <unistd.h>

#include <array>
#include <atomic>
#include <cerrno>
#include <cstdio>
#include <mutex>
#include <span>
#include <string>

#include "core/log/DebugPrint.h"
#include "core/log/HexDump.h"
#include "core/log/ProcessClock.h"
#include "core/log/TraceIdNames.h"
#include "core/log/TraceRecord.h"
#include "core/log/clOptions.h"
#include "core/log/clReadable.h"
#include "core/objects/COMD.h"
#include "core/os/GlobalLock.h"
#include "platform/base/OwnLogFile.h"

namespace {

constexpr uint16_t kTraceToWindow = 0x0001;
constexpr uint16_t kTraceToFile = 0x0002;
constexpr int kSlots = 9;

// The trace file; records are written, and the file swapped, under the global lock.
std::atomic<int> gTraceFile{-1};
std::once_flag gFirstTrace;

// A slot's trace state: undecided until the marker files said otherwise.
enum class SlotState : uint8_t { Undecided, Off };
std::array<std::atomic<SlotState>, kSlots> gSlotStates{};

std::string homePath(const COMD& comd, const std::string& relative) {
    return std::string(comd.homeDirectory) + "/" + relative;
}

// Appending, write-only, created read-write for the owner, and not handed to child processes; only a
// file of our own, never through a link.
int openForAppend(const std::string& path) {
    return plat::openOwnLog(path, plat::LogStart::Append, 0600);
}

bool canRead(const std::string& path) {
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return false;
    ::close(fd);
    return true;
}

void writeAll(int fd, const void* data, size_t length) {
    const auto* bytes = static_cast<const uint8_t*>(data);
    while (length > 0) {
        const ssize_t written = ::write(fd, bytes, length);
        if (written < 0 && errno == EINTR) continue;
        if (written <= 0) return;
        bytes += written;
        length -= static_cast<size_t>(written);
    }
}

// One whole record; the caller holds the global lock, so records of different threads never mix.
void writeRecord(int fd, const TraceRecordHeader& header, const void* data) {
    writeAll(fd, &header, sizeof header);
    if (header.length > 0) writeAll(fd, data, header.length);
}

// The first trace of the process opens the file when tracing is already on. Without the global lock:
// a thread that holds it may be waiting for this once-call to end.
void openOnFirstTrace() {
    COMD* comd = pcomd;
    if (!comd || !(clLoadOptions(comd->traceOptions) & kTraceToFile)) return;
    const int fd = openForAppend(homePath(*comd, "log/kivtrace.log"));
    if (fd < 0) return;
    int none = -1;
    if (!gTraceFile.compare_exchange_strong(none, fd)) ::close(fd);
}

void showRecord(uint32_t traceId, double seconds, std::span<const uint8_t> data) {
    aprintf("Trace 0x%lX (%s)  Time: %10.3f\n", static_cast<unsigned long>(traceId), traceIdName(traceId),
            seconds);
    clHexRows(data, false,
              [](std::string_view row) { aprintf("%.*s", static_cast<int>(row.size()), row.data()); });
    aprintf("\n");
}

}  // namespace

void clTrace(unsigned long /*component*/, unsigned long traceId, const void* data, unsigned long length) {
    std::call_once(gFirstTrace, openOnFirstTrace);
    COMD* comd = pcomd;
    if (!comd) return;
    const uint16_t options = clLoadOptions(comd->traceOptions);
    if (!(options & kTraceToFile)) return;

    // Bytes that cannot be read are not written: the record keeps its id and time with no data.
    const bool readable = length > 0 && clIsReadable(data, length);
    const TraceRecordHeader header{readable ? static_cast<uint32_t>(length) : 0u,
                                   static_cast<uint32_t>(traceId), clSecondsSinceStart()};
    {
        GlobalLockGuard guard;
        const int fd = gTraceFile.load();
        if (fd >= 0) writeRecord(fd, header, data);
    }
    if ((options & kTraceToWindow) && traceId != TRACE_ID_ASCII && readable) {
        showRecord(header.traceId, header.time, std::span(static_cast<const uint8_t*>(data), header.length));
    }
}

int clTraceInit() {
    COMD* comd = pcomd;
    if (!comd || !(clLoadOptions(comd->traceOptions) & kTraceToFile)) return 0;
    const int fd = openForAppend(homePath(*comd, "log/kivtrace.log"));
    GlobalLockGuard guard;
    const int previous = gTraceFile.exchange(fd < 0 ? -1 : fd);
    if (previous >= 0) ::close(previous);
    return 0;
}

int clTraceTerm() {
    GlobalLockGuard guard;
    const int previous = gTraceFile.exchange(-1);
    if (previous >= 0) ::close(previous);
    return 0;
}

void SlotTrace(int slot, uint32_t traceId, const void* data, uint32_t length) {
    if (slot < 0 || slot >= kSlots) return;
    auto& state = gSlotStates[static_cast<size_t>(slot)];
    if (state.load() == SlotState::Off) return;
    COMD* comd = pcomd;
    if (!comd) return;

    const std::string number = std::to_string(slot);
    if (canRead(homePath(*comd, "log/slot" + number + ".trc"))) {
        const int fd = openForAppend(homePath(*comd, "log/slot" + number + ".log"));
        if (fd < 0) return;
        const bool readable = length > 0 && clIsReadable(data, length);
        const TraceRecordHeader header{readable ? length : 0u, traceId, clSecondsSinceStart()};
        {
            GlobalLockGuard guard;
            writeRecord(fd, header, data);
        }
        // Closed after every record: deleting the marker stops the trace at the next record.
        ::close(fd);
        return;
    }
    // sio.trc keeps every slot listening for its marker; without it a slot not traced now never is.
    if (::access(homePath(*comd, "log/sio.trc").c_str(), F_OK) != 0) state.store(SlotState::Off);
}
