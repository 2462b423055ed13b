/*
 * Runs the printer's font download as a chain of single commands, each sent when the printer's
 * answer to the last arrives as a queue message. Tick reads a message and ProcessPosMessage
 * dispatches it. The matching online message opens the printer and asks for MCT 21, and each MCT
 * answer asks for the next up to 41. After 41, the patterns are checked against the printer's font
 * 2 size and the FEPROM erase is sent. The erase report starts SendNextFontItem's walk over the
 * font items, and every set-stored or MCT-set answer advances it. The walk ends with either a CRC
 * request, whose report ends the run, or verify printing in batches, each started by a
 * chase-complete message. The cursors, block and font 2 fields are shared state that StartOver
 * resets when the printer comes back.
 */
#include "loaders/kivm7cld/M7cLoader.h"

#include <cctype>
#include <cstdio>
#include <string>

#include "loaders/kivm7cld/M7cNames.h"

namespace loaders {

namespace {

// The class, device and subtype that Matches requires of a device message; kDevice is also the
// device number passed to the open.
constexpr uint8_t kClass = 3, kDevice = 0x34, kSubtype = 3;
// MCT numbers read in turn, one query per answer.
constexpr int kFirstMct = 21, kLastMct = 41;
// Kinds are taken from the top byte of a RAS status's mp1.
constexpr uint8_t kKindReport = 1, kKindSetStored = 9, kKindMctSet = 10, kKindMct = 11;
// Items of a report-kind status, taken from mp1's second byte.
constexpr uint8_t kItemErased = 24, kItemCrc = 25, kItemTested = 26;

// The report line's text before the value.
const char* MctLine(int n) {
    // Gives nullptr for numbers with no label (23, 32, 35 and anything outside the table); 38 to
    // 40 are decoded by ReportMct before this is consulted.
    switch (n) {
        case 21:
            return "Document Ready Advance = ";
        case 22:
            return "Document Ready Reverse = ";
        case 24:
            return "Left to Right Print Offset = ";
        case 25:
            return "Print Head Pulse Width = ";
        case 26:
            return "Reset of Document Sensor Threshold = ";
        case 27:
            return "Override of Thermal Algorithm = ";
        case 28:
            return "Duty cycle of Transport Motor = ";
        case 29:
            return "Document line feed speed = ";
        case 30:
            return "CR/SJ line feed speed = ";
        case 31:
            return "Journal Sensor Transitions = ";
        case 33:
            return "Document Backlash Adjustment = ";
        case 34:
            return "Document Re-insertion Adjustment = ";
        case 36:
            return "Code Page = ";
        case 37:
            return "MICR DI line feed pulse width = ";
        case 41:
            return "Font 2 Spacing = ";
        default:
            return nullptr;
    }
}

}  // namespace

// font_ is held by reference, so the font file must outlive the loader.
M7cLoader::M7cLoader(LoaderApi& api, LoaderLog& log, plat::Clock& clock, const M7cFontFile& font,
                     LoaderOptionsBase options, bool verify)
    : LoaderRun(api, log, clock, kM7cErrnoNames, kM7cMessageNames, options), font_(font), verify_(verify) {}

int M7cLoader::InitializeClient() {
    // Any nonzero result of the base initialization becomes 252.
    return LoaderRun::InitializeClient("kivm7cld", 500, false) == 0 ? 0 : 252;
}

// Handles at most one message per call and returns whether the run has ended, so the caller keeps
// calling until true.
bool M7cLoader::Tick() {
    QueueMessage message{};
    int rc = 0;
    if (ReadQueue(message, rc)) ProcessPosMessage(message);
    // -1 means the printer was never opened or was closed again; only then does the online limit
    // end the run.
    if (deviceHandle_ == -1 && PastOnlineLimit(kOnlineLimitMs)) {
        if (!options_.quiet) log_.aprintf("Model 7C printer not online\n");
        std::fprintf(stderr, "KIVM7CLD: the Model 7C printer did not come online within %llu s\n",
                     static_cast<unsigned long long>(kOnlineLimitMs / 1000));
        ReasonSaid();
        End(true);
    } else {
        ReportReadError(rc);
    }
    // Called every tick, whether or not a message came.
    EndIfDeviceStaysAway("KIVM7CLD");
    return Ended();
}

void M7cLoader::PrintQueueMessage(const QueueMessage& m) {
    if (options_.quiet) return;
    if (m.msg == POSM_SYS_DEVICE_ONLINE || m.msg == POSM_SYS_DEVICE_OFFLINE) {
        const DeviceState s = DeviceState::Of(m);
        // Each name in its own buffer: an unknown code's text lives in one buffer per look-up.
        const std::string slot = LookupCodeName(kM7cSlotNames, s.slot);
        const std::string port = LookupCodeName(kM7cPortNames, s.port);
        const std::string cls = LookupCodeName(kM7cClassNames, s.deviceClass);
        const std::string device = LookupCodeName(kM7cDeviceNames, s.device);
        log_.aprintf("%s - %s, %s, %s: (%s)\n", MessageName(m.msg), slot.c_str(), port.c_str(), cls.c_str(),
                     device.c_str());
        return;
    }
    // The handle is the low 16 bits of mp1.
    log_.aprintf("POSQ Message from Handle %2d: %s\n", static_cast<int>(m.mp1 & 0xFFFF), MessageName(m.msg));
    log_.aprintf("     mp1 = 0x%08lX (%lu)\n", static_cast<unsigned long>(m.mp1),
                 static_cast<unsigned long>(m.mp1));
    log_.aprintf("     mp2 = 0x%08lX (%lu)\n", static_cast<unsigned long>(m.mp2),
                 static_cast<unsigned long>(m.mp2));
}

void M7cLoader::ProcessPosMessage(const QueueMessage& m) {
    // Printer messages not for this run's device are dropped unlogged, while device online and
    // offline messages are always handled.
    const bool own = Own(m);
    switch (m.msg) {
        case POSM_SYS_DEVICE_ONLINE:
            PrintQueueMessage(m);
            OnOnline(m);
            return;
        case POSM_SYS_DEVICE_OFFLINE:
            PrintQueueMessage(m);
            // Gone in the middle of the run: it has the online limit to come back.
            if (deviceHandle_ > 0 && Matches(m)) DeviceWentOffline("Model 7C printer", kOnlineLimitMs, true);
            return;
        case POSM_PRN_RAS_STATUS:
            if (!own) return;
            PrintQueueMessage(m);
            ProcessRasStatus(m);
            return;
        case POSM_PRN_RAS_ERROR:
            if (!own) return;
            PrintQueueMessage(m);
            Fail(Says("the printer reported a RAS error (mp1 0x%08x, mp2 0x%08x)", m.mp1, m.mp2));
            return;
        case POSM_PRN_PRINTER_ERROR:
            if (!own) return;
            PrintQueueMessage(m);
            if (!options_.quiet) log_.aprintf("Printer Error:  x%08x.x%08x", m.mp1, m.mp2);
            Fail(Says("the printer reported an error: x%08x.x%08x", m.mp1, m.mp2));
            return;
        case POSM_PRN_CHASE_COMPLETE:
            if (!own) return;
            PrintQueueMessage(m);
            // Each chase complete during verify prints the next batch; outside verify it is only
            // logged.
            if (verifying_) PrintNextCharacters();
            return;
        case POSM_PRN_STATUS_CHANGE:
            if (own) PrintQueueMessage(m);
            return;
        default:
            PrintQueueMessage(m);
    }
}

// All five fields must agree; slot and port come from the options, so another printer's messages
// are ignored.
bool M7cLoader::Matches(const QueueMessage& m) const {
    const DeviceState s = DeviceState::Of(m);
    return s.deviceClass == kClass && s.device == kDevice && s.subtype == kSubtype &&
           s.port == options_.port && s.slot == options_.slot;
}

// Clears every piece of run state except the handle and the options, so the next MCT answer
// rebuilds it. The handle is dropped by ReleaseAndClose beforehand.
void M7cLoader::StartOver() {
    mct_.clear();
    font2Height_ = font2Width_ = font1Height_ = font1Width_ = 0;
    font2Spacing_ = codePage_ = modeWord_ = 0;
    cursor_ = 0;
    walking_ = false;
    block_.clear();
    blockCharacters_ = charactersSent_ = setsSent_ = 0;
    verifyCursor_ = 0;
    verifying_ = false;
}

// Order matters: a device that came back is closed and reset first, so the open below runs again.
// An online message while the handle is still open does nothing further.
void M7cLoader::OnOnline(const QueueMessage& m) {
    if (!Matches(m)) return;
    // Back from going offline in the middle of the run: what the printer holds is not known, so it is
    // opened anew and the run starts over from the MCT read.
    if (DeviceCameBack(true)) {
        ReleaseAndClose();
        StartOver();
    }
    if (deviceHandle_ != -1) return;
    PosArg args[] = {{"slotNumber", options_.slot}, {"portNumber", options_.port}, {"deviceNumber", kDevice}};
    // The open and the acquire say what failed; this handler says that the run ends for it.
    const int handle = OpenAndAcquire("model7c", "PosPrinter", args, 3, false);
    if (handle <= 0) {
        if (!options_.quiet) log_.aprintf("Error opening printer, rc=0x%x\n", static_cast<unsigned>(handle));
        End(true);
        return;
    }
    deviceHandle_ = handle;
    PosArg status[] = {{"printStatus", 0}};
    // The status read and mode set only log a failure; the run goes on to the MCT query either
    // way.
    if (api_.IOCtl(deviceHandle_, POS_SYS_GET_VALUES, status, 1) != 0 && !options_.quiet)
        log_.aprintf("PosIOCtl (STATUS) Printer: errno = %s\n", ErrnoName(api_.LastError()));
    PosArg mode[] = {{"printMode", 128}};
    if (api_.IOCtl(deviceHandle_, POS_SYS_SET_VALUES, mode, 1) != 0 && !options_.quiet)
        log_.aprintf("PosIOCtl (SET) Printer: errno = %s\n", ErrnoName(api_.LastError()));
    // Asks for MCT 21; the answer comes back as a kind-11 RAS status, which ProcessRasStatus uses
    // to ask for 22, and so on.
    const uint8_t query[] = {0x0B, kFirstMct, 0x00};
    WriteToPrinter(query);
}

void M7cLoader::ReportMct(int n, uint16_t value) {
    if (options_.quiet) return;
    log_.aprintf("MCT #%d is set to 0x%04x", n, value);
    // Values are shown signed, so 0xFFFF prints as -1.
    const short v = static_cast<short>(value);
    // For 39 and 40 the high byte is the height and the low byte the width: 0x100C is height 16
    // and width 12.
    if (n == 39 || n == 40) {
        const int font = n == 39 ? 2 : 1;
        log_.aprintf("Font %d Height  = %hd\n", font, static_cast<short>(value >> 8));
        log_.aprintf("Font %d Width   = %hd\n", font, static_cast<short>(value & 0xFF));
    } else if (n == 38) {
        log_.Write((value & 0x8000) ? "DI line feeding is half stepping\n"
                                    : "DI line feeding is full stepping\n");
        if (value & 0x4000) {
            log_.aprintf("Logo print is left-to-right only\n");
        } else {
            log_.aprintf("Logo print in any direction");
            log_.aprintf(" (except DI wide)\n");
        }
        log_.Write((value & 0x80) ? "Printer is in Double Byte mode\n" : "Printer is in Single Byte mode\n");
        log_.Write((value & 0x40) ? "Printer is using FEPROM characters\n"
                                  : "Printer is using ROM characters\n");
    } else if (const char* label = MctLine(n)) {
        log_.aprintf("%s%hd\n", label, v);
    }
    // 23, 32 and 35 have no line of their own: what the log gets next runs on in theirs.
}

void M7cLoader::ProcessRasStatus(const QueueMessage& m) {
    // mp1 carries the kind in bits 24 to 31 and the item in bits 16 to 23; mp2 carries the value.
    const uint8_t kind = static_cast<uint8_t>(m.mp1 >> 24), item = static_cast<uint8_t>(m.mp1 >> 16);
    const bool quiet = options_.quiet;
    switch (kind) {
        case kKindMct: {
            const uint16_t value = static_cast<uint16_t>(m.mp2);
            mct_[item] = value;
            if (item == 36) codePage_ = value;
            if (item == 38) modeWord_ = value;
            // These fields are the printer's values that SendNextFontItem compares file keywords
            // against and combines into MCT 39.
            if (item == 39)
                font2Height_ = static_cast<uint8_t>(value >> 8), font2Width_ = static_cast<uint8_t>(value);
            if (item == 40)
                font1Height_ = static_cast<uint8_t>(value >> 8), font1Width_ = static_cast<uint8_t>(value);
            if (item == 41) font2Spacing_ = value;
            ReportMct(item, value);
            // An answer for a number past 41 is stored and reported but asks for nothing.
            if (item < kLastMct) {
                const uint8_t query[] = {0x0B, static_cast<uint8_t>(item + 1), 0x00};
                WriteToPrinter(query);
            } else if (item == kLastMct) {
                // The characters before the file's own width and height take the printer's, known now:
                // each must fit before the FEPROM is erased.
                std::string why;
                // A printer width or height of 0 leaves the characters before the file's own lines
                // unchecked, as CheckM7cPatterns skips them.
                if (!CheckM7cPatterns(font_, font2Width_, font2Height_, why)) {
                    log_.aprintf("Font file does not fit the printer: %s\n", why.c_str());
                    std::fprintf(stderr, "KIVM7CLD: the font file does not fit the printer: %s\n",
                                 why.c_str());
                    ReasonSaid();
                    End(true);
                    return;
                }
                if (!quiet) {
                    log_.aprintf("******************************************\n");
                    log_.aprintf("*  Erasing FEPROM in printer             *\n");
                    log_.aprintf("******************************************\n");
                }
                const uint8_t erase[] = {0x01, 0x18};
                WriteToPrinter(erase);
            }
            return;
        }
        case kKindReport:
            // Both the erase report and the test report start the walk from the first item.
            if (item == kItemErased || item == kItemTested) {
                if (!quiet)
                    log_.Write(item == kItemErased ? "FEPROM Erased\n"
                                                   : "Factory/RAS test of FEPROM Completed\n");
                cursor_ = 0;
                walking_ = true;
                SendNextFontItem();
            } else if (item == kItemCrc) {
                if (!quiet) {
                    log_.aprintf("Downloaded Font CRC values:\n");
                    log_.aprintf("  Font 1:  0x%04x\n", m.mp2 >> 16);
                    log_.aprintf("  Font 2:  0x%04x\n", m.mp2 & 0xFFFF);
                }
                End();
            }
            return;
        case kKindSetStored:
            // Progress such as 50 of 200 prints as "(%25.00 complete)", with the percent sign
            // before the number.
            if (!quiet && font_.characters > 0) {
                log_.aprintf("%d of %d downloaded successfully ", charactersSent_, font_.characters);
                log_.aprintf("(%%%3.2f complete)\n", 100.0 * charactersSent_ / font_.characters);
            }
            // Each acknowledgement sends exactly one next command, which keeps a single command
            // outstanding.
            SendNextFontItem();
            return;
        case kKindMctSet:
            if (!quiet) log_.aprintf("Setting MCT #%d completed successfully\n", item);
            SendNextFontItem();
            return;
        default:
            return;
    }
}

// The block goes out behind a five-byte header whose fourth byte is the character count. It is
// counted as sent and cleared before the write.
void M7cLoader::SendBlock() {
    ++setsSent_;
    if (!options_.quiet)
        log_.aprintf("Downloading character set %d with %d characters\n", setsSent_, blockCharacters_);
    std::vector<uint8_t> command{0x09, 0x00, 0x00, static_cast<uint8_t>(blockCharacters_), 0x00};
    command.insert(command.end(), block_.begin(), block_.end());
    charactersSent_ += blockCharacters_;
    block_.clear();
    blockCharacters_ = 0;
    WriteToPrinter(command);
}

// The walking_ guard makes acknowledgements arriving after the walk has ended do nothing.
void M7cLoader::SendNextFontItem() {
    if (!walking_) return;
    const bool quiet = options_.quiet;
    while (cursor_ < font_.items.size()) {
        const M7cItem& item = font_.items[cursor_];
        if (item.kind == M7cItem::Kind::Character) {
            // The block never passes its buffer: a character that would is kept for the next block.
            if (!block_.empty() && block_.size() + item.bytes.size() > kBlockBuffer) {
                SendBlock();
                return;
            }
            block_.insert(block_.end(), item.bytes.begin(), item.bytes.end());
            ++blockCharacters_;
            ++cursor_;
            // The block is sent once another character of the same size would pass 220. With
            // 26-byte characters it holds 7 at 182 bytes (182 + 26 = 208), and goes out at 8 with
            // 208 bytes (208 + 26 = 234).
            if (block_.size() + item.bytes.size() > kBlockTarget) {
                SendBlock();
                return;
            }
            continue;
        }
        const int v = item.value;
        // A keyword matching what the printer already holds is skipped without a command; Mode
        // compares against bit 0x80 of the mode word.
        bool equal = false;
        switch (item.kind) {
            case M7cItem::Kind::Width:
                equal = v == font2Width_;
                break;
            case M7cItem::Kind::Height:
                equal = v == font2Height_;
                break;
            case M7cItem::Kind::Space:
                equal = v == font2Spacing_;
                break;
            case M7cItem::Kind::CodePage:
                equal = v == codePage_;
                break;
            case M7cItem::Kind::Mode:
                equal = v == ((modeWord_ & 0x80) ? 1 : 0);
                break;
            default:
                break;
        }
        if (equal) {
            ++cursor_;
            continue;
        }
        // One command outstanding: characters collected before this line go first, and the line is
        // taken up again at the next call.
        if (!block_.empty()) {
            SendBlock();
            return;
        }
        ++cursor_;
        uint8_t n = 0;
        uint16_t value = 0;
        switch (item.kind) {
            case M7cItem::Kind::Width:
                if (!quiet) log_.aprintf("Setting font 2 width to %hd\n", static_cast<short>(v));
                // The remembered field is updated to the file's value, so later comparisons and
                // the combined MCT 39 value follow the file.
                font2Width_ = static_cast<uint8_t>(v);
                // MCT 39 carries both sizes, so the other dimension is kept as currently known:
                // height 16 and width 12 give 0x100C.
                n = 39, value = static_cast<uint16_t>(font2Height_ << 8 | font2Width_);
                break;
            case M7cItem::Kind::Height:
                if (!quiet) log_.aprintf("Setting font 2 height to %hd\n", static_cast<short>(v));
                font2Height_ = static_cast<uint8_t>(v);
                n = 39, value = static_cast<uint16_t>(font2Height_ << 8 | font2Width_);
                break;
            case M7cItem::Kind::Space:
                if (!quiet) log_.aprintf("Setting font 2 spacing to %hd\n", static_cast<short>(v));
                font2Spacing_ = static_cast<uint16_t>(v);
                n = 41, value = font2Spacing_;
                break;
            case M7cItem::Kind::CodePage:
                // Printed as two hex bytes: 850 (0x0352) prints as "3.52".
                if (!quiet) log_.aprintf("Setting code page to %x.%x\n", (v >> 8) & 0xFF, v & 0xFF);
                codePage_ = static_cast<uint16_t>(v);
                n = 36, value = codePage_;
                break;
            case M7cItem::Kind::Mode:
                if (v != 0) {
                    if (!quiet) log_.aprintf("Setting printer to double-byte mode \n");
                    // Both modes leave bit 0x40 set, which ReportMct reports as using FEPROM
                    // characters; double-byte also sets 0x80 and single-byte clears it.
                    modeWord_ |= 0xC0;
                } else {
                    if (!quiet) log_.aprintf("Setting printer to single-byte mode \n");
                    modeWord_ = static_cast<uint16_t>((modeWord_ & ~0x80) | 0x40);
                }
                n = 38, value = modeWord_;
                break;
            default:
                break;
        }
        const uint8_t set[] = {0x0A, n, 0x00, static_cast<uint8_t>(value >> 8), static_cast<uint8_t>(value)};
        WriteToPrinter(set);
        return;
    }
    // Reached again by the call after this block's acknowledgement, which then finds the block
    // empty and finishes the walk.
    if (!block_.empty()) {
        SendBlock();
        return;
    }
    walking_ = false;
    if (verify_) {
        StartVerify();
    } else {
        // The report answering this request ends the run in ProcessRasStatus.
        const uint8_t crc[] = {0x01, 0x19};
        WriteToPrinter(crc);
    }
}

void M7cLoader::StartVerify() {
    if (!options_.quiet) {
        log_.aprintf("******************************************\n");
        log_.aprintf("*  Printing characters                   *\n");
        log_.aprintf("******************************************\n");
    }
    // A failure to set print mode 1 is only logged; printing goes ahead.
    PosArg mode[] = {{"printMode", 1}};
    if (api_.IOCtl(deviceHandle_, POS_SYS_SET_VALUES, mode, 1) != 0 && !options_.quiet)
        log_.aprintf("PosIOCtl (SET) Printer: errno = %s\n", ErrnoName(api_.LastError()));
    verifyCursor_ = 0;
    verifying_ = true;
    PrintNextCharacters();
}

void M7cLoader::PrintNextCharacters() {
    std::vector<uint8_t> codes;
    // A batch stops once it holds 250 or more codes, so a two-byte code can take it to 251.
    while (verifyCursor_ < font_.items.size() && codes.size() < kVerifyBatch) {
        const M7cItem& item = font_.items[verifyCursor_++];
        if (item.kind != M7cItem::Kind::Character) continue;
        // A leading 00 marks a single-byte code, so only its second byte is printed; two-byte
        // codes send both bytes.
        if (item.bytes[0] != 0) codes.push_back(item.bytes[0]);
        codes.push_back(item.bytes[1]);
    }
    // With no character left, verify is over and the run ends.
    if (codes.empty()) {
        verifying_ = false;
        End();
        return;
    }
    if (!options_.quiet) DumpDataBlock("Write Data", codes);
    // The two bytes are appended after the dump, so the dump shows only the character codes.
    codes.push_back(0x1B);
    codes.push_back(0x47);
    WriteToPrinter(codes);
}

void M7cLoader::DumpDataBlock(const char* title, std::span<const uint8_t> bytes) {
    if (bytes.empty()) return;
    log_.aprintf("\nDATA BLOCK: \"%s\"  Address: %p  Size: %u\n\n", title,
                 static_cast<const void*>(bytes.data()), static_cast<unsigned>(bytes.size()));
    log_.WriteHexRows(bytes);
    log_.aprintf("\n\n");
}

void M7cLoader::WriteToPrinter(std::span<const uint8_t> bytes) {
    // The command trace is written also when quiet.
    std::string line = "WriteToPrinter: ";
    for (size_t i = 0; i < bytes.size(); ++i) {
        char pair[4];
        // {0x0B, 21, 0} traces as "0B.15.00".
        std::snprintf(pair, sizeof pair, "%s%02X", i == 0 ? "" : ".", bytes[i]);
        line += pair;
    }
    log_.Write(line + "\n");
    log_.aprintf("Length = %d\n", static_cast<int>(bytes.size()));
    // With no open handle only the trace is written; nothing is sent.
    if (deviceHandle_ < 1) return;
    const int rc = api_.Write(deviceHandle_, bytes.data(), static_cast<int>(bytes.size()));
    // A failed or short write is only logged and not retried; the run keeps waiting for an answer.
    if (rc == -1) {
        if (!options_.quiet) log_.aprintf("PosWrite Printer: errno = %s\n", ErrnoName(api_.LastError()));
    } else if (rc != static_cast<int>(bytes.size()) && !options_.quiet) {
        log_.aprintf("PosWrite Printer: wrote %d of %d bytes\n", rc, static_cast<int>(bytes.size()));
    }
}

void M7cLoader::ReleaseAndClose() {
    if (deviceHandle_ <= 0) return;
    if (api_.IOCtl(deviceHandle_, POS_SYS_RELEASE_DEVICE, nullptr, 0) != 0 && !options_.quiet)
        log_.aprintf("PosIOCtl (Release Device): errno = %s\n", ErrnoName(api_.LastError()));
    if (api_.Close(deviceHandle_) != 0 && !options_.quiet)
        log_.aprintf("PosClose (CLOSE): errno = %s\n", ErrnoName(api_.LastError()));
    // The handle is dropped even if the release or close failed, so the next online message opens
    // the printer anew.
    deviceHandle_ = -1;
}

}  // namespace loaders
