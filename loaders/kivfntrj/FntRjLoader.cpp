/*
 * Runs the font download to the 7368 printer in the same step pattern as the 7352 loader, with
 * steps 0 to 11. Errno names come from a table of the printer errors, three font-specific errors
 * and the system statuses. InitializeClient ends the run as failed when the client call fails.
 * Each Tick reads a message only while the run has not ended, then sends the current step once a
 * device handle is open. Every write is dumped in hex through CommandDump whether or not it is
 * written.
 */
#include "loaders/kivfntrj/FntRjLoader.h"

#include <cctype>
#include <cstdio>
#include <string>
#include <vector>

#include "client/kivlib32.h"

namespace loaders {

namespace {

constexpr CodeName kRowsRj[] = {
    LOADER_PRINTER_ERRORS(LOADER_CODE_NAME_ROW)  // the printer errors
    {4914, "POSERR_PRN_INCORRECT_DATA_FORMAT"},
    {4915, "POSERR_PRN_LOGO_EXISTS"},
    {4916, "POSERR_PRN_UDC_CHARACTER_EXISTS"},
    POS_STATUS_CODES(LOADER_CODE_NAME_ROW)  // the system statuses, of them 301 to 337
};
// StatusRowsUpTo(337, ...) builds the fixed table that kErrnoNamesRj points into.
constexpr auto kTableRj = StatusRowsUpTo(337, kRowsRj);

constexpr uint8_t kClass = 3, kDevice = 0x32, kSubtype = 4;
constexpr uint8_t kStatusRequest[] = {0x1B, 0x53, 0x1F};

}  // namespace

// Points at the first row of a namespace-scope constexpr table, so it stays valid for the whole
// program.
const CodeName* const kErrnoNamesRj = kTableRj.data();

void CommandDump(LoaderLog& log, std::span<const uint8_t> bytes) {
    log.HexDisplay(bytes, "#%\\");
}

FntRjLoader::FntRjLoader(LoaderApi& api, LoaderLog& log, plat::Clock& clock, const TaggedFont& font,
                         LoaderOptionsBase options)
    : StepRun(api, log, clock, kErrnoNamesRj, kMessageNames73, options, kFinalState,
              {"7368", kClass, kDevice, kSubtype, false, "7368 printer", kOnlineLimitMs, "KIVFNTRJ"}),
      font_(font) {}

// A result of 0 returns at once. Any other logs the service line only for
// POSERR_SYS_SERVICE_NOT_AVAILABLE outside quiet mode, then ends the run with End(true).
void FntRjLoader::InitializeClient() {
    if (LoaderRun::InitializeClient("kivfntrj", 10, true) == 0) return;
    if (api_.LastError() == POSERR_SYS_SERVICE_NOT_AVAILABLE && !options_.quiet)
        log_.aprintf("Vesk is not Active!\n");
    End(true);
}

bool FntRjLoader::Tick() {
    if (++ticks_ > kTicksPerReminder) {
        ticks_ = 0;
        if (!options_.quiet) log_.aprintf("Please wait... still downloading fonts\n");
    }
    int rc = 0;
    // Once ended, no message is read or faked and rc stays 0.
    if (!Ended()) {
        if (options_.test) {
            if (deviceHandle_ == -1) ProcessPosMessage({0, POSM_SYS_DEVICE_ONLINE, 0x08113203, 4});
        } else {
            QueueMessage message{};
            if (ReadQueue(message, rc)) ProcessPosMessage(message);
        }
    }
    // Past the limit the line comes at every tick while no device is open; the run goes on.
    if (deviceHandle_ == -1 && !Ended() && PastOnlineLimit(kOnlineLimitMs) && !options_.quiet)
        log_.aprintf("7368 printer not online\n");
    EndIfPrinterStaysAway();
    if (Ended()) return true;
    if (deviceHandle_ > 0) SendNextCommand();
    ReportReadError(rc);
    return false;
}

void FntRjLoader::WriteToPrinter(std::span<const uint8_t> bytes) {
    // The dump and the enter and exit lines come on every call; only the Write is skipped after
    // the end.
    log_.dprintf(">WriteToPrinter: enter\n");
    CommandDump(log_, bytes);
    if (!Ended()) Write(bytes, "Printer", true);
    log_.dprintf("<WriteToPrinter: exit\n");
}

// Before each block but the last, logs the index of the first character of the next block and the
// table's total. E.g. three blocks give lines naming blocks[1].first and blocks[2].first.
void FntRjLoader::SendBlocks(const std::vector<FontBlock>& blocks, const char* name, size_t count) {
    for (size_t i = 0; i < blocks.size(); ++i) {
        // Before each block written inside the loop, the index of the character that starts the next.
        if (i + 1 < blocks.size()) log_.dprintf("%s .. %zu / %zu\n", name, blocks[i + 1].first, count);
        WriteToPrinter(blocks[i].bytes);
    }
}

void FntRjLoader::SendNextCommand() {
    log_.dprintf(">SendNextCommand: enter iState=%d\n", iState_);
    const bool loud = !options_.quiet;
    const TaggedFont& f = font_;
    // Kept so StepSent gets the step that was sent, even if the writes change iState_.
    const int step = iState_;
    switch (step) {
        case 0:
        case 1:
        case 2:
        case 3: {
            static const char* const kNames[] = {"SBCS 24", "SBCS 16", "DBCS 24", "DBCS 16"};
            if (loud) log_.aprintf("Erasing %s dot font Sector\n", kNames[step]);
            // The third byte is the step itself: step 2 sends 1B 23 02 and logs "DBCS 24".
            WriteToPrinter(std::vector<uint8_t>{0x1B, 0x23, static_cast<uint8_t>(step)});
            break;
        }
        case 4:
            if (!f.vectors.empty()) {
                log_.aprintf("Erasing DBCS Vector\n");
                WriteToPrinter(std::vector<uint8_t>{0x1B, 0x4D, 0x04, 0, 0, 0x1B, 0x4D, 0x05, 0, 0, 0x1B,
                                                    0x4D, 0x06, 0, 0});
            }
            break;
        case 5: {
            if (loud) log_.aprintf("Sending SBCS 24 dot characters\n");
            const uint8_t header[] = {0x1B, 0x26, 0x00};
            SendBlocks(SbcsBlocks(f.sbcsThermal, header, kBlockLimit), "SBCS 24",
                       f.sbcsThermal.entries.size());
            break;
        }
        case 6: {
            if (loud) log_.aprintf("Sending SBCS 16 dot characters\n");
            const uint8_t header[] = {0x1B, 0x26, 0x01};
            SendBlocks(SbcsBlocks(f.sbcsImpact, header, kBlockLimit), "SBCS 16", f.sbcsImpact.entries.size());
            break;
        }
        case 7:
            for (size_t k = 0; k < f.vectors.size(); ++k) {
                log_.aprintf("Sending DBCS Vector (%zu):  %02x.%02x\n", k, f.vectors[k].first,
                             f.vectors[k].second);
                // Vector k goes to slot 0x04+k, so k = 2 gives 0x06, the last slot cleared in step
                // 4.
                WriteToPrinter(std::vector<uint8_t>{0x1B, 0x4D, static_cast<uint8_t>(0x04 + k),
                                                    f.vectors[k].first, f.vectors[k].second});
            }
            break;
        case 8: {
            if (loud) log_.aprintf("Sending DBCS 24 dot characters\n");
            const uint8_t header[] = {0x1B, 0x28, 0x00};
            SendBlocks(DbcsBlocks(f.dbcsThermal, header, kBlockLimit), "DBCS 24",
                       f.dbcsThermal.entries.size());
            break;
        }
        case 9: {
            if (loud) log_.aprintf("Sending DBCS 16 dot characters\n");
            const uint8_t header[] = {0x1B, 0x28, 0x01};
            SendBlocks(DbcsBlocks(f.dbcsImpact, header, kBlockLimit), "DBCS 16", f.dbcsImpact.entries.size());
            break;
        }
        case 10:
            log_.aprintf("Code Page:  %d\n", f.codePage);
            // High byte then low: code page 437 (0x01B5) sends 0x01, 0xB5.
            WriteToPrinter(std::vector<uint8_t>{0x1B, 0x4D, 0x02, static_cast<uint8_t>(f.codePage >> 8),
                                                static_cast<uint8_t>(f.codePage)});
            break;
        case 11:
            if (loud) {
                log_.aprintf("Sending Reset printer command to mark end of download\n");
                log_.aprintf("Please wait... this could take several minutes\n");
            }
            // The reset is written in test mode too, though Write is skipped once ended. No status
            // request or StepSent follows this step.
            WriteToPrinter(std::vector<uint8_t>{0x00, 0x40, 0x00});
            iState_ = kFinalState;
            log_.dprintf("<SendNextCommand: exit\n");
            return;
        default:
            log_.dprintf("<SendNextCommand: exit\n");
            return;
    }
    // If a write ended the run, no status request or StepSent follows.
    if (!Ended()) {
        WriteToPrinter(kStatusRequest);
        StepSent(step);
    }
    log_.dprintf("<SendNextCommand: exit\n");
}

}  // namespace loaders
