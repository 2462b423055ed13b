/*
 * Carries the state a download run shares across ticks: the end, failure and lost flags, the first
 * reason for failing, the open device handle, and the record of a device gone away. The device
 * calls here log each failure unless quiet and record it through Fail or Because, so that
 * WhyNotLoaded can later give standard error one reason. The clock drives the online limit,
 * counted from InitializeClient, and the away limits, counted from the offline calls and checked
 * each tick by EndIfDeviceStaysAway.
 */
#include "loaders/common/LoaderRun.h"

#include <array>
#include <cstdarg>
#include <cstdio>
#include <string>
#include <string_view>

namespace loaders {

// The api, log and clock are held by reference and must outlive the run.
LoaderRun::LoaderRun(LoaderApi& api, LoaderLog& log, plat::Clock& clock, const CodeName* errnoNames,
                     const CodeName* messageNames, LoaderOptionsBase options)
    : api_(api),
      log_(log),
      clock_(clock),
      errnoNames_(errnoNames),
      messageNames_(messageNames),
      options_(options) {}

std::string LoaderRun::Says(const char* format, ...) {
    char text[512];
    va_list args;
    va_start(args, format);
    // vsnprintf cuts off text longer than 511 characters, and the array always ends with a zero.
    std::vsnprintf(text, sizeof text, format, args);
    va_end(args);
    return text;
}

// The checks go in order: a reason already printed gives empty, then the first reason kept, then
// test mode, then how far an unended run got; an ended run that did not fail has loaded, so it
// gives empty.
std::string LoaderRun::WhyNotLoaded() const {
    if (reasonSaid_) return {};
    if (!reason_.empty()) return reason_;
    if (options_.test) return "test mode: nothing was loaded";
    if (!ended_)
        return deviceHandle_ == -1 ? "stopped while waiting for the device to come online"
                                   : "stopped before the download was complete";
    return failed_ ? "the download failed; its log says why" : std::string();
}

int LoaderRun::InitializeClient(const char* name, int readTimeout, bool skipInTest) {
    int rc = 0;
    // In test mode with `skipInTest` no call is made and rc stays 0.
    if (!(options_.test && skipInTest)) {
        PosArg args[] = {{"readTimeout", readTimeout}};
        rc = api_.Initialize(name, args, 1);
        if (rc == -1) {
            const int error = api_.LastError();
            if (!options_.quiet) log_.aprintf("PosInitialize: errno = %s\n", ErrnoName(error));
            // Because rather than Fail: the run is not ended here, and the caller decides from the
            // -1.
            Because(
                error == POSERR_SYS_SERVICE_NOT_AVAILABLE
                    ? Says(
                          "the device server is not running or cannot be reached (PosInitialize: errno = %d)",
                          error)
                    : Says("the client initialisation failed (PosInitialize: errno = %d)", error));
        }
    }
    // Set even when initialisation failed or was skipped, so PastOnlineLimit always has a start.
    startMs_ = clock_.monotonicMs();
    return rc == -1 ? -1 : 0;
}

void LoaderRun::CloseDeviceHandle() {
    // A handle of 0 or less, or test mode's made-up one, is not closed; either way the handle is
    // forgotten.
    if (deviceHandle_ > 0 && !fakeHandle_) api_.Close(deviceHandle_);
    deviceHandle_ = -1;
}

bool LoaderRun::ReadQueue(QueueMessage& message, int& rc) {
    // Only a full 16-byte read counts as a message; a short or failed read gives false, with rc
    // kept for ReportReadError.
    rc = api_.Read(0, &message, sizeof message);
    return rc == static_cast<int>(sizeof message);
}

void LoaderRun::ReportReadError(int rc) {
    // Only a failed read (-1) is reported, and not once the run has ended; time-outs and
    // interruptions stay out of the log.
    if (rc != -1 || ended_) return;
    const int error = api_.LastError();
    if (error != POSERR_SYS_INTERRUPTED && error != POSERR_SYS_TIMEOUT && !options_.quiet)
        log_.aprintf("PosRead queue: rc=0x%x, errno = %s\n", static_cast<unsigned>(rc), ErrnoName(error));
}

int LoaderRun::OpenAndAcquire(const char* device, const char* deviceClass, PosArg* args, int count,
                              bool fakeInTest, const char* indent) {
    if (options_.test && fakeInTest) {
        fakeHandle_ = true;
        // fakeHandle_ keeps CloseDeviceHandle from closing this made-up handle.
        return 2;
    }
    const int handle = api_.Open(device, deviceClass, args, count);
    if (handle == -1) {
        const int error = api_.LastError();
        if (!options_.quiet)
            log_.aprintf("%sError opening %s: errno = %s\n", indent, deviceClass, ErrnoName(error));
        Fail(Says("%s \"%s\" could not be opened: errno = %s", deviceClass, device, ErrnoName(error)));
        return -1;
    }
    if (api_.IOCtl(handle, POS_SYS_ACQUIRE_DEVICE, nullptr, 0) != 0) {
        const int error = api_.LastError();
        if (!options_.quiet)
            log_.aprintf("%sError acquiring %s: errno = %s\n", indent, deviceClass, ErrnoName(error));
        // The opened handle is closed before returning -1, because the caller gets no handle to
        // close.
        api_.Close(handle);
        Fail(Says("%s \"%s\" could not be acquired: errno = %s", deviceClass, device, ErrnoName(error)));
        return -1;
    }
    return handle;
}

int LoaderRun::Write(std::span<const uint8_t> bytes, const char* what, bool skipInTest) {
    if (options_.test && skipInTest) return 0;
    const int rc = api_.Write(deviceHandle_, bytes.data(), static_cast<int>(bytes.size()));
    // Only a negative result fails the run; a short count is returned as it came.
    if (rc < 0) {
        const int error = api_.LastError();
        if (!options_.quiet) log_.aprintf("PosWrite %s: errno = %s\n", what, ErrnoName(error));
        // Any `what` other than "Display" is reported as the printer.
        Fail(Says("a command could not be written to the %s: errno = %s",
                  std::string_view(what) == "Display" ? "display" : "printer", ErrnoName(error)));
    }
    return rc;
}

bool LoaderRun::SetPrintMode(int mode, bool logFailure) {
    PosArg args[] = {{"printMode", mode}};
    if (api_.IOCtl(deviceHandle_, POS_SYS_SET_VALUES, args, 1) == 0) return true;
    const int error = api_.LastError();
    if (logFailure && !options_.quiet) log_.aprintf("PosIOCtl (SET) Printer: errno = %s\n", ErrnoName(error));
    // The run ends failed whether or not the failure was logged.
    Fail(Says("the printer's print mode could not be set to %d: errno = %s", mode, ErrnoName(error)));
    return false;
}

int LoaderRun::GetEcLevel(uint8_t slot, bool endOnFailure) {
    std::array<uint8_t, 8> raw{};
    PosArg args[] = {{"rawPrintStatus", reinterpret_cast<intptr_t>(raw.data())}};
    if (api_.IOCtl(deviceHandle_, POS_SYS_GET_VALUES, args, 1) != 0) {
        const int error = api_.LastError();
        // Without `endOnFailure` only the failed flag is set: the run stays unended for the
        // caller's remaining commands but reports failure.
        if (endOnFailure) {
            End(true);
        } else {
            failed_ = true;
        }
        Because(Says("the printer's EC level could not be read: errno = %s", ErrnoName(error)));
        if (!options_.quiet) log_.aprintf("PosIOCtl (STATUS) Printer: errno = %s\n", ErrnoName(error));
        return -1;
    }
    // Slot 8 takes the level from byte 7, and any other slot takes it from byte 3.
    const int level = raw[slot == 8 ? 7 : 3];
    if (!options_.quiet) log_.aprintf("7352 Printer EC level is 0x%02x\n", level);
    return level;
}

void LoaderRun::PrintQueueMessage(const QueueMessage& m, bool subtypeAsType) {
    if (options_.quiet) return;
    if (m.msg == POSM_SYS_DEVICE_ONLINE || m.msg == POSM_SYS_DEVICE_OFFLINE) {
        const DeviceState s = DeviceState::Of(m);
        log_.aprintf("%s: slot=0x%x, port=0x%x, type=0x%x, device=0x%x\n", MessageName(m.msg), s.slot, s.port,
                     subtypeAsType ? s.subtype : s.deviceClass, s.device);
        return;
    }
    // The handle shown is the low 16 bits of mp1.
    log_.aprintf("POSQ Message from Handle %2d: %s\n", static_cast<int>(m.mp1 & 0xFFFF), MessageName(m.msg));
    log_.aprintf("     mp1 = 0x%08lX\n", static_cast<unsigned long>(m.mp1));
    log_.aprintf("     mp2 = 0x%08lX\n", static_cast<unsigned long>(m.mp2));
}

bool LoaderRun::PastOnlineLimit(uint64_t limitMs) const {
    // Elapsed time must exceed the limit: with a start at 1000 ms and a 60000 ms limit, 61000 is
    // not past it, but 61001 is.
    return clock_.monotonicMs() - startMs_ > limitMs;
}

void LoaderRun::DeviceWentOffline(const char* device, uint64_t limitMs, bool say) {
    // A second offline while the device is away keeps the first record, so sinceMs holds the first
    // offline's time.
    if (ended_ || away_) return;
    away_ = Away{device, limitMs, clock_.monotonicMs()};
    if (say && !options_.quiet)
        log_.aprintf("%s offline - waiting %llu s for it to come back\n", device,
                     static_cast<unsigned long long>(limitMs / 1000));
}

void LoaderRun::DeviceRestarting(const char* device, uint64_t noticeMs) {
    if (ended_ || away_) return;
    // With restarting set and told not yet, noticeMs marks when the wait is said, not when the run
    // ends.
    away_ = Away{device, noticeMs, clock_.monotonicMs(), true, false};
}

bool LoaderRun::DeviceCameBack(bool say) {
    if (!away_) return false;
    if (say && !options_.quiet) log_.aprintf("%s back online - restarting download\n", away_->device);
    // Clearing the record lets a later offline start a fresh wait.
    away_.reset();
    return true;
}

void LoaderRun::EndIfDeviceStaysAway(const char* program) {
    // The wait goes on while the elapsed time is at most the limit: away since 5000 ms with a
    // 30000 ms limit, the run still waits at 35000 and acts at 35001.
    if (!away_ || ended_ || clock_.monotonicMs() - away_->sinceMs <= away_->limitMs) return;
    if (away_->restarting) {
        // A restart can take the printer longer than any limit: the run waits, and says so once.
        if (away_->told) return;
        away_->told = true;
        // A line of our own, not the program's: under -Q it keeps out of the log as the program's do.
        if (!options_.quiet)
            log_.aprintf("%s not back yet - waiting for it to come back from its restart\n", away_->device);
        std::fprintf(stderr, "%s: waiting for the %s to come back from its restart\n", program,
                     away_->device);
        return;
    }
    // Whole seconds, rounded down: 45500 ms is said as 45 s.
    const unsigned long long seconds = away_->limitMs / 1000;
    // Logged even when quiet, as the reason the run ends.
    log_.aprintf("%s not back online within %llu s - terminating download\n", away_->device, seconds);
    std::fprintf(stderr, "%s: the %s went offline during the download and was not back within %llu s\n",
                 program, away_->device, seconds);
    deviceLost_ = true;
    // The reason is already on standard error, so WhyNotLoaded gives empty for this run.
    ReasonSaid();
    End(true);
}

}  // namespace loaders
