/*
 * Runs the font download to the 7352 printer as a sequence of steps driven by the program's timer.
 * Each Tick processes at most one queue message (in test mode, a made-up online message while no
 * device is open). Once a device handle is open, it calls SendNextCommand for the current iState_.
 * Steps 0 to 14 each send their commands, then kStatusRequest, then StepSent. Step 15 sets iState_
 * to kFinalState and resets the printer without a status request. Every write goes through
 * WriteToPrinter, which logs the bytes in debug mode and writes nothing once the run has ended.
 */
#include "loaders/kivfnt73/Fnt73Loader.h"

#include <cstdio>
#include <string>
#include <vector>

#include "loaders/common/CodeNames.h"

namespace loaders {

namespace {

// Class, device and subtype go into the StepRun description together with the 7352 name and
// kOnlineLimitMs.
constexpr uint8_t kClass = 3, kDevice = 0x35, kSubtype = 2;
// Written after the commands of each of steps 0 to 14, never after step 15.
constexpr uint8_t kStatusRequest[] = {0xFE, 0x1B, 0x53, 0x7B};

}  // namespace

// font_ is a reference, so the TaggedFont must outlive the loader; Kivfnt73 keeps it in its own
// font_ member.
Fnt73Loader::Fnt73Loader(LoaderApi& api, LoaderLog& log, plat::Clock& clock, const TaggedFont& font,
                         LoaderOptionsBase options)
    : StepRun(api, log, clock, kErrnoNames73, kMessageNames73, options, kFinalState,
              {"7352", kClass, kDevice, kSubtype, true, "7352 printer", kOnlineLimitMs, "KIVFNT73"}),
      font_(font) {}

bool Fnt73Loader::Tick() {
    // The counter passes kTicksPerReminder (400) on the 401st tick, then restarts at 0, so the
    // reminder comes once every 401 ticks.
    if (++ticks_ > kTicksPerReminder) {
        ticks_ = 0;
        if (!options_.quiet) log_.aprintf("Please wait... still downloading fonts\n");
    }
    int rc = 0;
    // Test mode never reads the queue, so rc stays 0 and ReportReadError gets 0.
    if (options_.test) {
        if (deviceHandle_ == -1) ProcessPosMessage({0, POSM_SYS_DEVICE_ONLINE, 0x01113503, 2});
    } else {
        QueueMessage message{};
        if (ReadQueue(message, rc)) ProcessPosMessage(message);
    }
    // Past the limit the line comes at every tick while no device is open; the run goes on.
    if (deviceHandle_ == -1 && PastOnlineLimit(kOnlineLimitMs) && !options_.quiet)
        log_.aprintf("7352 printer not online\n");
    // Checked before Ended, so an end decided there already returns true in this same tick.
    EndIfPrinterStaysAway();
    if (Ended()) return true;
    // Commands go out only with a handle above 0; -1 means no device is open.
    if (deviceHandle_ > 0) SendNextCommand();
    ReportReadError(rc);
    return false;
}

// Bytes are logged as two lower-case hex digits each with no separator, e.g. {0x1B, 0x4D, 0x02}
// gives "1b4d02". The dump comes before the Ended check, so it is logged even when nothing is
// written.
void Fnt73Loader::WriteToPrinter(std::span<const uint8_t> bytes) {
    if (options_.debug) {
        std::string line;
        for (const uint8_t b : bytes) {
            char pair[4];
            // pair holds two digits and the terminating NUL.
            std::snprintf(pair, sizeof pair, "%02x", b);
            line += pair;
        }
        log_.dprintf("%s\n", line.c_str());
    }
    if (Ended()) return;
    Write(bytes, "Printer", true);
}

// Each block SbcsBlocks returns, built with this four-byte header and kBlockLimit, is written on
// its own. The status request comes only after the last of them.
void Fnt73Loader::SendSbcs(const FontTable& table, uint8_t kind) {
    const uint8_t header[] = {0xFE, 0x1B, 0x26, kind};
    for (const FontBlock& block : SbcsBlocks(table, header, kBlockLimit)) WriteToPrinter(block.bytes);
}

// Like SendSbcs, but with the 0x28 command byte and DbcsBlocks.
void Fnt73Loader::SendDbcs(const FontTable& table, uint8_t kind) {
    const uint8_t header[] = {0xFE, 0x1B, 0x28, kind};
    for (const FontBlock& block : DbcsBlocks(table, header, kBlockLimit)) WriteToPrinter(block.bytes);
}

void Fnt73Loader::SendNextCommand() {
    const bool loud = !options_.quiet;
    const TaggedFont& f = font_;
    // Keeps the low byte only: 0x0118 becomes 0x18.
    auto lo = [](uint16_t v) { return static_cast<uint8_t>(v & 0xFF); };
    // Each call does one step. An unknown state (including kFinalState) does nothing and sends no
    // status request.
    switch (iState_) {
        case 0:
            if (loud) log_.aprintf("Erasing Impact Sector\n");
            WriteToPrinter(std::vector<uint8_t>{0xFF, 0x1B, 0x23, 0x03});
            break;
        case 1:
            if (loud) log_.aprintf("Erasing Thermal Sector\n");
            WriteToPrinter(std::vector<uint8_t>{0xFF, 0x1B, 0x23, 0x04});
            break;
        case 2:
            if (loud) log_.aprintf("Erasing DBCS Sector\n");
            WriteToPrinter(std::vector<uint8_t>{0xFF, 0x1B, 0x23, 0x06});
            break;
        case 3:
            log_.aprintf("SBCS Thermal:  Width=%d, Height=%d\n", f.thermalWidth, f.thermalHeight);
            // A zero width or height sends no command, but the step still ends with the status
            // request and StepSent.
            if (f.thermalWidth != 0 && f.thermalHeight != 0)
                WriteToPrinter(
                    std::vector<uint8_t>{0x1B, 0x4D, 0x02, lo(f.thermalWidth), lo(f.thermalHeight)});
            break;
        case 4:
            log_.aprintf("SBCS Impact:  Width=%d, Height=%d\n", f.impactWidth, f.impactHeight);
            if (f.impactWidth != 0 && f.impactHeight != 0)
                WriteToPrinter(std::vector<uint8_t>{0x1B, 0x4D, 0x04, lo(f.impactWidth), lo(f.impactHeight)});
            break;
        case 5:
            log_.aprintf("SBCS Spacing:  Space=%d\n", f.sbcsSpacing);
            if (f.sbcsSpacing != 0) {
                WriteToPrinter(std::vector<uint8_t>{0x1B, 0x20, lo(f.sbcsSpacing)});
                WriteToPrinter(std::vector<uint8_t>{0x1B, 0x4D, 0x54, 0x00, lo(f.sbcsSpacing)});
            }
            break;
        case 6:
            log_.aprintf("DBCS Spacing:  Space=%d\n", f.dbcsSpacing);
            if (f.dbcsSpacing != 0) {
                WriteToPrinter(std::vector<uint8_t>{0x1B, 0x52, lo(f.dbcsSpacing)});
                WriteToPrinter(std::vector<uint8_t>{0x1B, 0x4D, 0x55, 0x00, lo(f.dbcsSpacing)});
            }
            break;
        case 7:
            // An absent matrixType is logged as 0 and sends nothing.
            log_.aprintf("DBCS Impact Matrix:  Type=%d\n", f.matrixType.value_or(0));
            if (f.matrixType) WriteToPrinter(std::vector<uint8_t>{0x1B, 0x4D, 0x01, 0xFF, lo(*f.matrixType)});
            break;
        case 8:
            // Clears the three 0x51-0x53 and three 0x33-0x35 vector slots, only when the file has
            // vectors.
            if (!f.vectors.empty()) {
                log_.aprintf("Erasing DBCS Vector\n");
                WriteToPrinter(std::vector<uint8_t>{0x1B, 0x4D, 0x51, 0, 0, 0x1B, 0x4D, 0x52, 0, 0, 0x1B,
                                                    0x4D, 0x53, 0, 0});
                WriteToPrinter(std::vector<uint8_t>{0x1B, 0x4D, 0x33, 0, 0, 0x1B, 0x4D, 0x34, 0, 0, 0x1B,
                                                    0x4D, 0x35, 0, 0});
            }
            break;
        case 9:
            if (loud) log_.aprintf("Sending SBCS Thermal characters\n");
            SendSbcs(f.sbcsThermal, 0x01);
            break;
        case 10:
            if (loud) log_.aprintf("Sending SBCS Impact characters\n");
            SendSbcs(f.sbcsImpact, 0x05);
            break;
        case 11: {
            // The line comes also without vectors (then empty): the file's vectors are what it shows.
            std::string line = "DBCS Vector:  ";
            std::vector<uint8_t> first, second;
            // Vector k goes to slots 0x51+k and 0x33+k. E.g. k = 2 gives 0x53 and 0x35, the last
            // slots cleared in step 8.
            for (size_t k = 0; k < f.vectors.size(); ++k) {
                char pair[8];
                // "%02x.%02x " takes 6 characters plus NUL, within pair's 8.
                std::snprintf(pair, sizeof pair, "%02x.%02x ", f.vectors[k].first, f.vectors[k].second);
                line += pair;
                const uint8_t n = static_cast<uint8_t>(k);
                first.insert(first.end(), {0x1B, 0x4D, static_cast<uint8_t>(0x51 + n), f.vectors[k].first,
                                           f.vectors[k].second});
                second.insert(second.end(), {0x1B, 0x4D, static_cast<uint8_t>(0x33 + n), f.vectors[k].first,
                                             f.vectors[k].second});
            }
            log_.aprintf("%s\n", line.c_str());
            if (!f.vectors.empty()) {
                WriteToPrinter(first);
                WriteToPrinter(second);
            }
            break;
        }
        case 12:
            if (loud) log_.aprintf("Sending DBCS Thermal characters\n");
            SendDbcs(f.dbcsThermal, 0x00);
            break;
        case 13:
            if (loud) log_.aprintf("Sending DBCS Impact characters\n");
            SendDbcs(f.dbcsImpact, 0x01);
            break;
        case 14:
            log_.aprintf("Code Page:  %d\n", f.codePage);
            // High byte first: code page 437 (0x01B5) sends 0x01 then 0xB5.
            WriteToPrinter(std::vector<uint8_t>{0x1B, 0x4D, 0x50, static_cast<uint8_t>(f.codePage >> 8),
                                                lo(f.codePage)});
            break;
        case 15:
            log_.aprintf("Sending Reset printer command to mark end of download\n");
            log_.aprintf("Please wait... this could take several minutes\n");
            log_.aprintf("End:  %s\n", CtimeNow().c_str());
            // In test mode only the log lines come. Otherwise the print mode is set before iState_
            // moves to kFinalState and the reset IOCtl follows. The early return skips the status
            // request and StepSent.
            if (!options_.test) SetPrintMode(1, true);
            iState_ = kFinalState;
            if (!options_.test) api_.IOCtl(deviceHandle_, POS_PRN_RESET_PRINTER, nullptr, 0);
            return;
        default:
            return;
    }
    // The writes may have ended the run; then neither the status request nor StepSent follows.
    if (Ended()) return;
    WriteToPrinter(kStatusRequest);
    StepSent(iState_);
}

// Every record is logged through dprintf, in the file's order. Tags without a case are logged as
// Unknown with the record's text.
void LogFontRecords(LoaderLog& log, const TaggedFont& font) {
    for (const loaders::TagRecord& r : font.records) {
        switch (r.tag) {
            case 0xEA:
                log.dprintf("Date:       %s\n", r.text.c_str());
                break;
            case 0xEB:
                log.dprintf("Version:    %02d\n", r.value);
                break;
            case 0xEC:
                log.dprintf("Code Page:  %d\n", r.value);
                break;
            case 0xED:
                // The value's high and low bytes: 0x0118 prints as "01.18".
                log.dprintf("Vector:     %02x.%02x\n", r.value >> 8, r.value & 0xFF);
                break;
            case 0xEF:
                log.dprintf("Thermal Width:      %d\n", r.value);
                break;
            case 0xF0:
                log.dprintf("Thermal Height:     %d\n", r.value);
                break;
            case 0xF1:
                log.dprintf("Impact Width:      %d\n", r.value);
                break;
            case 0xF2:
                log.dprintf("Impact Height:     %d\n", r.value);
                break;
            case 0xF3:
                log.dprintf("DBCS Spacing:    %d\n", r.value);
                break;
            case 0xF4:
                log.dprintf("SBCS Spacing:    %d\n", r.value);
                break;
            case 0xF7:
                log.dprintf("DBCS Matrix:    %d\n", r.value);
                break;
            default:
                log.dprintf("Unknown:    %s\n", r.text.c_str());
        }
    }
}

}  // namespace loaders
