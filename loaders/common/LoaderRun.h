// The run state and device calls the download programs share: the client initialisation, the queue
// read of each tick, opening and acquiring the device, writing to it, the printer modes and the EC
// level, closing it, and the log lines that go with them. Each program's run derives from it and adds
// its own steps; the differences between the programs are the flags of LoaderRunTraits.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>

#include "loaders/common/CodeNames.h"
#include "loaders/common/LoaderApi.h"
#include "loaders/common/LoaderLog.h"
#include "platform/base/Clock.h"

namespace loaders {

// A 16-byte queue message {pid, msg, mp1, mp2}.
struct QueueMessage {
    uint32_t pid, msg, mp1, mp2;
};
static_assert(sizeof(QueueMessage) == 16);

// The printer's requests the download programs make (the client messages, system requests and status
// codes they meet are the client API's, from client/kivlib32.h).
inline constexpr int POS_PRN_RESUME_PRINTING = 4903;
inline constexpr int POS_PRN_DISCARD_DATA = 4905;
inline constexpr int POS_PRN_RESET_PRINTER = 4908;

// The fields of an online or offline message.
struct DeviceState {
    uint8_t slot, port, device, deviceClass, subtype;
    static DeviceState Of(const QueueMessage& m) {
        return {static_cast<uint8_t>(m.mp1 >> 24), static_cast<uint8_t>(m.mp1 >> 16),
                static_cast<uint8_t>(m.mp1 >> 8), static_cast<uint8_t>(m.mp1), static_cast<uint8_t>(m.mp2)};
    }
};

struct LoaderOptionsBase {
    int port = -1, slot = -1;
    bool quiet = false, debug = false, test = false;
};

class LoaderRun {
  public:
    LoaderRun(LoaderApi& api, LoaderLog& log, plat::Clock& clock, const CodeName* errnoNames,
              const CodeName* messageNames, LoaderOptionsBase options);
    virtual ~LoaderRun() = default;

    bool Ended() const { return ended_; }
    bool Failed() const { return failed_; }
    int DeviceHandle() const { return deviceHandle_; }
    // Whether the run ended because its device went offline in the middle of it and was not back in
    // time (see DeviceWentOffline).
    bool DeviceLost() const { return deviceLost_; }

    // Why the run did not load, for standard error: empty when it loaded, or when the reason is
    // already there (a device never online, or lost). A run that has not ended was stopped.
    std::string WhyNotLoaded() const;

    // PosInitialize as `name` with readTimeout `readTimeout` (not in test mode when `skipInTest`); the
    // online limit counts from here. 0 or -1.
    int InitializeClient(const char* name, int readTimeout, bool skipInTest);
    // PosClose (outside test mode) and forget the device.
    void CloseDeviceHandle();

  protected:
    // The next queue message: true with it. `rc` is the read's result (for ReportReadError).
    bool ReadQueue(QueueMessage& message, int& rc);
    // "PosRead queue: ..." for a failed read other than time-out or interruption.
    void ReportReadError(int rc);
    // PosOpen and acquire: the handle, or -1 (logged, end flag, failed flag). In test mode, 2 without a
    // call when `fakeInTest`.
    int OpenAndAcquire(const char* device, const char* deviceClass, PosArg* args, int count, bool fakeInTest,
                       const char* indent = "");
    // PosWrite of the whole command: its result; a failure logs "PosWrite <what>: errno = %s" (unless
    // quiet) and sets the end and failed flags. Skipped (0) in test mode when `skipInTest`.
    int Write(std::span<const uint8_t> bytes, const char* what, bool skipInTest);
    // printMode `mode` with I/O control 305: true when set. A failure logs "PosIOCtl (SET) Printer"
    // when `logFailure`, and sets the end flag.
    bool SetPrintMode(int mode, bool logFailure);
    // rawPrintStatus byte 3 (byte 7 in slot 8): the EC level, or -1 (logged, and the end flag set, or
    // without `endOnFailure` only the failed flag: the caller has more to send).
    int GetEcLevel(uint8_t slot, bool endOnFailure = true);
    // "%s: slot=0x%x, port=0x%x, type=0x%x, device=0x%x" for online and offline messages (type the
    // class, or the subtype with `subtypeAsType`), else the handle and the two params.
    void PrintQueueMessage(const QueueMessage& m, bool subtypeAsType);
    bool PastOnlineLimit(uint64_t limitMs) const;
    // The open device went offline before the run was done with it (`device` names it in the log
    // lines, "7352 printer"): from now on it has `limitMs` on the clock to come back, after which
    // EndIfDeviceStaysAway ends the run. Said in the log (unless quiet) when `say`; nothing once the
    // run has ended, and the first offline's time holds until the device is back.
    void DeviceWentOffline(const char* device, uint64_t limitMs, bool say);
    // The open device went offline after a reset the run sent it: it restarts, and the run waits for it
    // without a limit, as it has more to send it once it is back. Once it has been away `noticeMs` on the
    // clock, EndIfDeviceStaysAway says once, in the log and on standard error, that the run is waiting
    // for it. Nothing once the run has ended, or while the device is already away.
    void DeviceRestarting(const char* device, uint64_t noticeMs);
    // The device's online message: true when it had gone away (the wait is over; the caller starts
    // over what its going broke), said in the log (unless quiet) when `say`.
    bool DeviceCameBack(bool say);
    // Each tick: a device away past its time ends the run as lost and failed, with the reason in the
    // log (also when quiet) and on standard error after `program`; one restarting is waited for, said
    // once past its time (in the log unless quiet, on standard error always).
    void EndIfDeviceStaysAway(const char* program);
    const char* ErrnoName(int code) const { return LookupCodeName(errnoNames_, code); }
    const char* MessageName(uint32_t code) const {
        return LookupCodeName(messageNames_, static_cast<int32_t>(code));
    }
    bool Own(const QueueMessage& m) const {
        return deviceHandle_ > 0 && static_cast<int>(m.mp1 & 0xFF) == deviceHandle_;
    }
    void End(bool failed = false) {
        ended_ = true;
        failed_ = failed_ || failed;
    }
    // The run ends failed, for `why` (the first reason given holds: what follows it comes of it).
    void Fail(const std::string& why) {
        End(true);
        Because(why);
    }
    // The reason the run will not load, when it has none yet.
    void Because(const std::string& why) {
        if (reason_.empty()) reason_ = why;
    }
    // The reason the run ends went to standard error already.
    void ReasonSaid() { reasonSaid_ = true; }
    // printf into a string.
    static std::string Says(const char* format, ...) __attribute__((format(printf, 1, 2)));

    LoaderApi& api_;
    LoaderLog& log_;
    plat::Clock& clock_;
    const CodeName* errnoNames_;
    const CodeName* messageNames_;
    LoaderOptionsBase options_;
    int deviceHandle_ = -1;
    uint64_t startMs_ = 0;

  private:
    struct Away {
        const char* device;
        uint64_t limitMs;
        uint64_t sinceMs;
        bool restarting = false;  // waited for without a limit
        bool told = false;        // the wait was said
    };

    bool ended_ = false;
    bool failed_ = false;
    bool deviceLost_ = false;
    std::string reason_;
    bool reasonSaid_ = false;
    std::optional<Away> away_;
    bool fakeHandle_ = false;  // test mode's made-up handle: nothing to close
};

}  // namespace loaders
