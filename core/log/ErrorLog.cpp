/*
 * Each clErrorLog overload packs its arguments into an ErrorEvent for logEvent. logEvent traces
 * the three numbers as a system probe and drops any block that is empty or unreadable. When the
 * probe options allow it, it appends a full record with hex dumps to a per-day file in the home
 * directory's log folder. It then shows a short form through aprintf, dumps the parts the option
 * bits choose, and last calls the registered observer with the event as it was received.
 * gLogFileLock keeps concurrent records whole in the file, and gObserverLock guards the observer
 * slot that clSetErrorEventObserver swaps.
 */
#include "core/log/ErrorLog.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <mutex>
#include <span>
#include <string>

#include "core/log/DebugPrint.h"
#include "core/log/HexDump.h"
#include "core/log/Trace.h"
#include "core/log/TraceIdNames.h"
#include "core/log/clOptions.h"
#include "core/log/clReadable.h"
#include "core/objects/COMD.h"
#include "platform/base/Clock.h"
#include "platform/base/OwnLogFile.h"

namespace {

// Probe option bits: kNoLogFile stops the file record, and the other three choose which parts are
// dumped to the screen; without a COMD the default allows no file and no dumps.
constexpr uint16_t kNoLogFile = 0x0001;
constexpr uint16_t kDumpModule = 0x0004;
constexpr uint16_t kDumpObject = 0x0008;
constexpr uint16_t kDumpBlocks = 0x0010;
constexpr uint16_t kDefaultProbeOptions = kNoLogFile;

constexpr size_t kComponentWidth = 10;
// Only the screen dump of the object is capped at 200 bytes; the file record holds the whole
// object.
constexpr uint16_t kScreenObjectLimit = 200;
constexpr const char* kNoModule = "None given (NULL passed in).";
constexpr const char* kBlockTitles[] = {"Data Block 1", "Data Block 2", "Data Block 3"};

std::mutex gObserverLock;
ErrorEventObserver gObserver;

// Reporters append to the day's file one whole record at a time.
std::mutex gLogFileLock;
// The log folder is made at most once per process, on the first event that finds a COMD.
std::once_flag gLogDirectoryMade;

// The component field: the module string's second comma-separated field, blanks before it skipped, at
// most 10 characters, padded with blanks to exactly 10.
std::string componentField(const char* module) {
    // For "mod, Scanner,x" the field starts after the first comma, skips the blank and stops at
    // the next comma, giving "Scanner" padded to "Scanner   "; a module with no comma, or an empty
    // second field, gives "Unknown   ".
    std::string field;
    if (clIsReadableString(module)) {
        if (const char* comma = std::strchr(module, ',')) {
            const char* next = comma + 1;
            while (*next == ' ') ++next;
            while (*next != '\0' && *next != ',' && field.size() < kComponentWidth) field += *next++;
        }
    }
    if (field.empty()) field = "Unknown";
    field.resize(kComponentWidth, ' ');
    return field;
}

// The numbers were 32-bit longs where the texts come from: "%ld" of a value with its top bit set reads
// negative, "%lX" reads its eight digits.
long asLong(uint32_t value) {
    // For 0xFFFFFFFF the line reads Id(-1/0xFFFFFFFF).
    return static_cast<int32_t>(value);
}

std::string idLine(const ErrorEvent& event, const std::string& component) {
    char line[160];
    std::snprintf(line, sizeof line, "Id(%ld/0x%lX)  Component: %s ", asLong(event.eventId),
                  static_cast<unsigned long>(event.eventId), component.c_str());
    return line;
}

std::string codeLine(const ErrorEvent& event) {
    char line[96];
    std::snprintf(line, sizeof line, "Major(%ld/0x%lX)  Minor(%ld/0x%lX)\n", asLong(event.major),
                  static_cast<unsigned long>(event.major), asLong(event.minor),
                  static_cast<unsigned long>(event.minor));
    return line;
}

std::string fileRecord(const ErrorEvent& event, const std::tm& local, const std::string& component) {
    char when[32];
    std::snprintf(when, sizeof when, "%02d/%02d/%02d  %02d:%02d:%02d ", local.tm_mon + 1, local.tm_mday,
                  local.tm_year % 100, local.tm_hour, local.tm_min, local.tm_sec);
    // The stamp is cut at 19 characters, so it keeps its fixed width even when a field prints
    // wider than two digits.
    when[19] = '\0';
    std::string record = "\n**Event** at ";
    record += when;
    record += '\n';
    record += idLine(event, component);
    record += codeLine(event);
    const auto dump = [&record](const char* title, const ErrorEvent::Block& block) {
        // Blocks cleared by check have length 0 and add nothing.
        if (block.length > 0) {
            record += clHexDump(title, std::span(static_cast<const uint8_t*>(block.data), block.length));
        }
    };
    dump("Object Data", event.object);
    for (size_t i = 0; i < 3; ++i) dump(kBlockTitles[i], event.data[i]);
    return record;
}

void appendRecord(const std::string& path, const std::string& record) {
    std::lock_guard guard(gLogFileLock);
    // Only a file of our own: a link a member put at the day's name is not followed.
    const int fd = plat::openOwnLog(path, plat::LogStart::Append);
    if (fd < 0) return;  // no log this time (a refused file is said once)
    const char* next = record.data();
    size_t left = record.size();
    while (left > 0) {
        const ssize_t written = ::write(fd, next, left);
        // An interrupted write is retried and a short one goes on from where it stopped; an error
        // or a zero-byte write ends the loop and leaves the record partly written.
        if (written < 0 && errno == EINTR) continue;
        if (written <= 0) break;
        next += written;
        left -= static_cast<size_t>(written);
    }
    ::close(fd);
}

void showEvent(const ErrorEvent& event, const std::tm& local, const std::string& component) {
    char when[128];
    // The screen shows the date as the locale writes it, two-digit year and all.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wformat-y2k"
    if (std::strftime(when, sizeof when, "%a %x %X %Z", &local) == 0) when[0] = '\0';
#pragma GCC diagnostic pop
    aprintf("\n**Event** at %s\n", when);
    aprintf("%s", idLine(event, component).c_str());
    aprintf("%s", codeLine(event).c_str());
}

unsigned long logEvent(const ErrorEvent& received) {
    // The copy lets check clear bad blocks without touching the caller's event, and the observer
    // still gets the original.
    ErrorEvent event = received;
    const std::time_t now = std::chrono::system_clock::to_time_t(plat::clock().wallNow());
    std::tm local{};
    localtime_r(&now, &local);

    COMD* comd = pcomd;
    if (comd) {
        std::call_once(gLogDirectoryMade, [comd] {
            ::mkdir((std::string(comd->homeDirectory) + "/log").c_str(), 0777);  // may be there already
        });
    }

    const uint32_t probe[3] = {event.eventId, event.major, event.minor};
    clTrace(TRACE_COMPONENT_SYSTEM, TRACE_ID_SYSTEM_PROBE, probe, sizeof probe);

    const std::string component = componentField(event.module);
    const char* moduleText = clIsReadableString(event.module) ? event.module : kNoModule;

    const auto check = [](ErrorEvent::Block& block) {
        // A cleared block is read by neither the file record nor the screen dump.
        if (block.length == 0 || !clIsReadable(block.data, block.length)) block = {nullptr, 0};
    };
    check(event.object);
    for (auto& block : event.data) check(block);

    uint16_t options = kDefaultProbeOptions;
    if (comd) {
        const std::string home = comd->homeDirectory;
        // If a logging.on file exists, the kNoLogFile bit is cleared before the options are
        // loaded, so this event is written to the file.
        const int marker = ::open((home + "/log/logging.on").c_str(), O_RDONLY | O_CLOEXEC);
        if (marker >= 0) {
            ::close(marker);
            clClearOptions(comd->probeOptions, kNoLogFile);
        }
        options = clLoadOptions(comd->probeOptions);
        if (!(options & kNoLogFile)) {
            char name[32];
            // The name holds two digits each of the year, month (tm_mon + 1) and day, which gives
            // one file per day.
            std::snprintf(name, sizeof name, "/log/er%02d%02d%02d.log", local.tm_year % 100, local.tm_mon + 1,
                          local.tm_mday);
            appendRecord(home + name, fileRecord(event, local, component));
        }
    }

    showEvent(event, local, component);
    if (options & kDumpModule) {
        DumpToScreen("Module Information", moduleText, static_cast<uint32_t>(std::strlen(moduleText)));
    }
    if (options & kDumpObject) {
        // Caps the dump at kScreenObjectLimit; an object cleared by check has length 0 and is not
        // dumped.
        DumpToScreen("Object Data", event.object.data, std::min(event.object.length, kScreenObjectLimit));
    }
    if (options & kDumpBlocks) {
        for (size_t i = 0; i < 3; ++i)
            DumpToScreen(kBlockTitles[i], event.data[i].data, event.data[i].length);
    }

    // The observer is copied under the lock and called outside it, so a swap during the call does
    // not change which observer runs, and an observer that calls clSetErrorEventObserver does not
    // deadlock.
    ErrorEventObserver observer;
    {
        std::lock_guard guard(gObserverLock);
        observer = gObserver;
    }
    if (observer) observer(received);
    // Every path returns 0, including when no file could be written.
    return 0;
}

}  // namespace

unsigned long clErrorLog(uint32_t eventId, uint32_t major, uint32_t minor, const char* module) {
    // No object and no data blocks; all lengths are 0, so nothing is dumped.
    return logEvent({eventId, major, minor, module, {nullptr, 0}, {}});
}

unsigned long clErrorLog(uint32_t eventId, uint32_t major, uint32_t minor, const char* module,
                         const void* object, uint16_t objectLength) {
    return logEvent({eventId, major, minor, module, {object, objectLength}, {}});
}

unsigned long clErrorLog(uint32_t eventId, uint32_t major, uint32_t minor, const char* module,
                         const void* object, uint16_t objectLength, const void* data1, uint16_t length1) {
    // Blocks not named in the braces are value-initialized to length 0 and skipped.
    return logEvent({eventId, major, minor, module, {object, objectLength}, {{data1, length1}}});
}

unsigned long clErrorLog(uint32_t eventId, uint32_t major, uint32_t minor, const char* module,
                         const void* object, uint16_t objectLength, const void* data1, uint16_t length1,
                         const void* data2, uint16_t length2) {
    return logEvent(
        {eventId, major, minor, module, {object, objectLength}, {{data1, length1}, {data2, length2}}});
}

unsigned long clErrorLog(uint32_t eventId, uint32_t major, uint32_t minor, const char* module,
                         const void* object, uint16_t objectLength, const void* data1, uint16_t length1,
                         const void* data2, uint16_t length2, const void* data3, uint16_t length3) {
    return logEvent({eventId,
                     major,
                     minor,
                     module,
                     {object, objectLength},
                     {{data1, length1}, {data2, length2}, {data3, length3}}});
}

ErrorEventObserver clSetErrorEventObserver(ErrorEventObserver observer) {
    std::lock_guard guard(gObserverLock);
    // Returns the observer it replaced; installing an empty one stops the calls, because logEvent
    // tests it before calling.
    std::swap(gObserver, observer);
    return observer;
}
