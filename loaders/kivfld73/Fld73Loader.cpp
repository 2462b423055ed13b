/*
 * Runs the 7352 firmware replacement as a state machine driven by timer ticks and queue messages.
 * Each matching online message moves phase_ forward through LoadFirmwarePhase. Phase 0 opens the
 * printer and checks levels before sending it into its loader, phase 1 erases and queues the
 * records, phase 2 leaves the loader, and phase 3 ignores further online messages. Every command
 * passes through pending_, which Flush drains in order across ticks while the server's queue is
 * full, and afterWrites_ runs once the queue has emptied. Offline messages, restartSent_ and the
 * online limit decide how long a missing printer is waited for, and Abandon clears what is left
 * when the run ends.
 */
#include "loaders/kivfld73/Fld73Loader.h"

#include <algorithm>
#include <cstdio>
#include <iterator>
#include <utility>
#include <vector>

namespace loaders {

namespace {

constexpr uint8_t kClass = 3, kDevice = 0x35;
constexpr uint8_t kEnterLoader[] = {0xE0, 0x1B, 0x29, 0x00};
constexpr uint8_t kReset[] = {0x00, 0x40, 0x00};
constexpr uint8_t kLeaveLoader1[] = {0x1B, 0x4E};
constexpr uint8_t kLeaveLoader2[] = {0xE1, 0x1B, 0x29, 0x10};
constexpr uint32_t kFirmwareError = 0x4000;

}  // namespace

Fld73Loader::Fld73Loader(LoaderApi& api, LoaderLog& log, plat::Clock& clock, const FirmwareFile73& file,
                         LoaderOptionsBase options)
    : LoaderRun(api, log, clock, kErrnoNames73, kMessageNames73, options), file_(file) {}

bool Fld73Loader::Tick() {
    // Waiting commands are tried before the next message, so a queue that filled on the last tick
    // gets its retry first.
    Flush();
    QueueMessage message{};
    int rc = 0;
    if (ReadQueue(message, rc)) ProcessPosMessage(message);
    // While deviceHandle_ is -1, passing the online limit ends the run with its reason already
    // given.
    if (deviceHandle_ == -1 && PastOnlineLimit(kOnlineLimitMs)) {
        if (!options_.quiet) log_.aprintf("7352 printer not online\n");
        std::fprintf(stderr, "KIVfld73: the 7352 printer did not come online within %llu s\n",
                     static_cast<unsigned long long>(kOnlineLimitMs / 1000));
        ReasonSaid();
        End(true);
    } else {
        ReportReadError(rc);
    }
    EndIfDeviceStaysAway("KIVfld73");
    // Abandon runs on every tick once the run has ended; after the first call it finds nothing
    // pending and does nothing.
    if (Ended()) Abandon();
    return Ended();
}

void Fld73Loader::ProcessPosMessage(const QueueMessage& m) {
    switch (m.msg) {
        case POSM_SYS_DEVICE_ONLINE:
            PrintQueueMessage(m, true);
            // Every online message reaches the phase code, which makes the slot and port test
            // itself.
            LoadFirmwarePhase(m);
            break;
        case POSM_SYS_DEVICE_OFFLINE:
            PrintQueueMessage(m, true);
            // An offline message for another device, or one that comes before the printer was
            // opened, is only logged.
            if (deviceHandle_ > 0 && Matches(m)) {
                // After the run's own reset the printer restarts, into its loader or out of it, and the
                // run waits for it however long that takes: without it the printer would be left without
                // its records or inside its loader. Lost at any other moment, it has the online limit.
                if (restartSent_) {
                    DeviceRestarting("7352 printer", kOnlineLimitMs);
                } else {
                    DeviceWentOffline("7352 printer", kOnlineLimitMs, false);
                }
            }
            break;
        case POSM_PRN_PRINTER_ERROR:
            // Errors from other devices are not even logged.
            if (!Own(m)) break;
            PrintQueueMessage(m, true);
            OnPrinterError(m);
            break;
        case POSM_PRN_RAS_STATUS:
            if (Own(m)) PrintQueueMessage(m, true);
            break;
        default:
            PrintQueueMessage(m, true);
    }
}

void Fld73Loader::OnPrinterError(const QueueMessage& m) {
    // The top 16 bits of mp1 carry the error kind; 0x4000 is the one the download expects, so it
    // is let through.
    if ((m.mp1 >> 16) == kFirmwareError) {
        if (!options_.quiet)
            log_.aprintf("POSM_PRN_PRINTER_ERROR (firmware error) expected - continuing download\n");
        return;
    }
    Fail(Says("the printer reported an error outside the firmware's own: x%08x.x%08x", m.mp1, m.mp2));
    if (!options_.quiet) log_.aprintf("POSM_PRN_PRINTER_ERROR not expected - terminating download\n");
}

void Fld73Loader::WriteToPrinter(std::span<const uint8_t> bytes) {
    // Once the run has ended nothing more is queued. The bytes are copied, so the caller's buffer
    // need not outlive the call.
    if (!Ended()) pending_.emplace_back(bytes.begin(), bytes.end());
}

void Fld73Loader::Flush() {
    // The records go one after another without waiting for the printer. A write the server's queue for
    // the printer has no room for yet waits for the next tick, so that the message loop never stops.
    while (!pending_.empty() && !Ended()) {
        const std::vector<uint8_t>& command = pending_.front();
        if (api_.Write(deviceHandle_, command.data(), static_cast<int>(command.size())) >= 0) {
            // Seeing the reset go out marks the restart, which makes the next offline message wait
            // without a limit.
            if (std::equal(command.begin(), command.end(), std::begin(kReset), std::end(kReset)))
                restartSent_ = true;
            pending_.pop_front();
            // Every successful write restarts the full-queue window.
            fullSinceMs_.reset();
            continue;
        }
        const int error = api_.LastError();
        if (error == kStatusOutputFull) {
            const uint64_t now = clock_.monotonicMs();
            if (!fullSinceMs_) fullSinceMs_ = now;
            // Example: the queue is first seen full at 1,000 ms. Later ticks retry until 31,000
            // ms, and then the write fails the run. Any other error fails it at once.
            if (now - *fullSinceMs_ < kFullQueueWaitMs) return;
        }
        Fail(Says("a command could not be written to the printer: errno = %s", ErrnoName(error)));
        if (!options_.quiet) log_.aprintf("PosWrite Printer: errno = %s\n", ErrnoName(error));
    }
    if (Ended()) return;
    // All commands are written, the reset after the records included, so Abandon has nothing left
    // to restart.
    resetOnAbandon_ = false;
    // exchange clears afterWrites_ before calling it, so it runs once.
    if (afterWrites_) std::exchange(afterWrites_, nullptr)();
}

void Fld73Loader::Abandon() {
    // The reset goes out also after a failed record, so that the printer restarts.
    if (resetOnAbandon_ && !pending_.empty() && deviceHandle_ > 0)
        api_.Write(deviceHandle_, kReset, sizeof kReset);
    resetOnAbandon_ = false;
    // Clearing afterWrites_ keeps phase 3's closing steps from running after an abandoned run.
    pending_.clear();
    afterWrites_ = nullptr;
}

bool Fld73Loader::Matches(const QueueMessage& m) const {
    const DeviceState s = DeviceState::Of(m);
    // Subtype is not compared, so both VR1/2 and VR3/4/5 printers match.
    return s.deviceClass == kClass && s.device == kDevice && s.port == options_.port &&
           s.slot == options_.slot;
}

void Fld73Loader::LoadFirmwarePhase(const QueueMessage& m) {
    const DeviceState s = DeviceState::Of(m);
    subtype_ = s.subtype;
    slot_ = s.slot;
    if (!Matches(m)) return;
    DeviceCameBack(false);
    // The printer is back, so a later offline message is held to the online limit again until the
    // next reset goes out.
    restartSent_ = false;
    const bool quiet = options_.quiet;
    switch (phase_) {
        case 0: {
            PosArg args[] = {{"slotNumber", options_.slot},
                             {"portNumber", options_.port},
                             {"deviceNumber", kDevice},
                             {"printMode", 128}};
            deviceHandle_ = OpenAndAcquire("7352", "PosPrinter", args, 4, false);
            // A handle of 0 or below stops here with phase_ still 0.
            if (deviceHandle_ <= 0) return;
            printerLevel_ = GetEcLevel(slot_);
            if (printerLevel_ < 0) return;
            // Test mode ends after the printer is opened and its level read, before any level
            // check or write.
            if (options_.test) {
                End();
                return;
            }
            const uint32_t level = static_cast<uint32_t>(printerLevel_);
            // Subtype 0 is a VR1/2 printer, which needs levels from 0x0B. Any other subtype needs
            // levels from 0x14 and a device type of 1 or 2. Example: subtype 1, file EC 0x20, boot
            // 0x14, printer 0x13 fails on the printer's level.
            if (subtype_ == 0) {
                if (file_.ecLevel < kLowestLevelVr12 || file_.bootLevel < kLowestLevelVr12 ||
                    level < kLowestLevelVr12) {
                    Fail(
                        Says("firmware levels below 0x%02x are not supported on 7352 VR1/2 (the file's EC "
                             "level 0x%02x and boot level 0x%02x, the printer's 0x%02x)",
                             kLowestLevelVr12, file_.ecLevel, file_.bootLevel, level));
                    if (!quiet)
                        log_.aprintf(
                            "Downloading or replacing firmware prior to level 0x%02x is not supported on "
                            "7352 VR1/2\n",
                            kLowestLevelVr12);
                    return;
                }
            } else if (file_.ecLevel < kLowestLevelVr345 || file_.bootLevel < kLowestLevelVr345 ||
                       level < kLowestLevelVr345 || file_.devType == 0 || file_.devType > kMaxDevType) {
                Fail(
                    Says("firmware levels below 0x%02x and device types other than 1 and 2 are not supported "
                         "on 7352 VR3/4/5 (the file's EC level 0x%02x, boot level 0x%02x and device type "
                         "0x%02x, the printer's level 0x%02x)",
                         kLowestLevelVr345, file_.ecLevel, file_.bootLevel, file_.devType, level));
                if (!quiet) {
                    log_.aprintf(
                        "Downloading or replacing firmware prior to level 0x%02x is not supported on 7352 "
                        "VR3/4/5\n",
                        kLowestLevelVr345);
                    if (file_.devType == 0 || file_.devType > kMaxDevType)
                        log_.aprintf("Device Type 0x%02x is not supported on 7352 VR3/4/5\n", file_.devType);
                }
                return;
            }
            // Both commands are queued. The printer then restarts, and its next online message
            // starts phase 1.
            WriteToPrinter(kEnterLoader);
            WriteToPrinter(kReset);
            Flush();
            phase_ = 1;
            return;
        }
        case 1: {
            const uint32_t level = static_cast<uint32_t>(printerLevel_);
            // The range is inclusive. Example: boot 0x14, EC 0x20 and printer 0x18 is within, so
            // the erase ends 0x41 and S1 records are skipped; printer 0x21 gives 0x42 and S1
            // records are sent.
            const bool within = level >= file_.bootLevel && level <= file_.ecLevel;
            const uint8_t erase[] = {0xFF, 0x01, 0x45, static_cast<uint8_t>(subtype_ == 0 ? 0x52 : 0x54),
                                     static_cast<uint8_t>(within ? 0x41 : 0x42)};
            // Set before any record is queued, so a run that ends partway through the records
            // still sends the reset.
            resetOnAbandon_ = true;
            WriteToPrinter(erase);
            SendFirmwareRecords();
            WriteToPrinter(kReset);
            // phase_ moves before the flush, so the next online message starts phase 2 whether the
            // records go out now or over later ticks.
            phase_ = 2;
            Flush();
            return;
        }
        case 2: {
            // A failed status read fails the run but ends nothing yet: the printer must still leave its
            // loader, or it stays there.
            GetEcLevel(slot_, false);
            api_.IOCtl(deviceHandle_, POS_PRN_RESUME_PRINTING, nullptr, 0);
            // Phase 3 falls to the default case, so later online messages do nothing.
            phase_ = 3;
            // The normal mode and the reset follow once the commands out of the loader are written.
            afterWrites_ = [this, quiet] {
                SetPrintMode(1, false);
                api_.IOCtl(deviceHandle_, POS_PRN_RESET_PRINTER, nullptr, 0);
                // Read before End, so the success line is logged only when nothing in the run
                // failed.
                const bool failed = Failed();
                End();
                if (!quiet && !failed) log_.aprintf("SUCCESS - firmware load complete\n");
            };
            WriteToPrinter(kLeaveLoader1);
            WriteToPrinter(kLeaveLoader2);
            Flush();
            return;
        }
        default:
            return;
    }
}

void Fld73Loader::SendFirmwareRecords() {
    const uint32_t level = static_cast<uint32_t>(printerLevel_);
    // The reverse of `within` in phase 1: S1 records go only to a printer whose level lies outside
    // the file's boot..EC range, while S2 records always go.
    const bool sendS1 = level < file_.bootLevel || level > file_.ecLevel;
    for (const FirmwareRecord73& record : file_.records) {
        if (Ended()) return;
        if (record.type == 1 && !sendS1) continue;
        const std::vector<uint8_t> command = RecordCommand(record, subtype_);
        WriteToPrinter(command);
    }
}

}  // namespace loaders
