/*
 * Drives the firmware flash of every matching HID interface. flashAllUSBPOSDevices rebuilds the
 * global USB tree and lists the targets. For each target in turn it reopens the interface by
 * product id and serial, reads and parses the image file, and, when the image's level is higher,
 * erases the flash, writes the records and sends the checksum. Each command goes out through
 * SendCommand as an output value array, and ReadStatus reads the answer into `status`. The open
 * interface lives in `current` together with both overlapped events, so OpenTarget and CloseTarget
 * bracket every use of it. Log writes to the descriptor the constructor opens and is silent
 * without one.
 */
#include "kivusb/USBFLASH.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <filesystem>

#include "kivusb/FlashFileTable.h"
#include "kivusb/USBENUM.h"
#include "platform/base/Clock.h"
#include "platform/base/CodePage.h"
#include "platform/base/InstallRoot.h"
#include "platform/base/OwnLogFile.h"
#include "platform/base/RegularFile.h"
#include "platform/base/WinError.h"
#include "platform/hid/Hid.h"
#include "platform/sync/Sync.h"
#include "platform/usbhost/Usb.h"

using namespace plat;

namespace {

// These are the top-level usage that makes an interface a flash target, the vendor page and usage
// of the command output value, and the usage of the status input value. The products in
// kResetProducts are reset after a flash on whichever hub they sit.
constexpr uint16_t kFlashUsage = 0xA000;
constexpr uint16_t kVendorPage = 0xFF45;
constexpr uint16_t kCommandUsage = 0xA001;
constexpr uint16_t kStatusUsage = 0xA002;
constexpr uint16_t kOtherVendor = 0x0886;
constexpr int kResetProducts[] = {0x4550, 0x4554};
constexpr char kControlProgram[] = "KIVCTRL";
// The limit handed to RegularFile::read: 4 << 20 = 4194304 bytes.
constexpr size_t kMaxImageBytes = 4u << 20;

// The results listed in the header. FlashFromFile and the command helpers pass them up unchanged
// or map them to 2.
constexpr int kStatusGood = 0;
constexpr int kStatusBadFile = 1;
constexpr int kStatusFailed = 2;
constexpr int kStatusNoAnswer = 3;
constexpr int kStatusNoValue = 5;
constexpr int kStatusNoControlProgram = 6;
constexpr int kStatusGone = 7;

const std::string kBanner(50, '=');

// WriteImage sets this before its first command and nothing clears it, so it stays true for the
// process. It drives both FlashAttempted() and whether flashAllUSBPOSDevices runs the reset pass.
std::atomic<bool> gFlashAttempted{false};

// Reads `units` UTF-16 code units, low byte first, and stops at a zero unit or when only room for
// the terminator is left. Each unit goes through unicodeToAnsi, and '?' replaces a negative
// result, so bytes 41 00 42 00 00 00 give "AB". `field` always ends null-terminated, and `size`
// must be at least 1.
void toAnsi(const uint8_t* utf16, size_t units, char* field, size_t size) {
    size_t out = 0;
    for (size_t i = 0; i < units && out + 1 < size; ++i) {
        const char32_t unit = static_cast<char32_t>(utf16[2 * i] | utf16[2 * i + 1] << 8);
        if (unit == 0) break;
        const int ansi = unicodeToAnsi(unit);
        field[out++] = ansi < 0 ? '?' : static_cast<char>(ansi);
    }
    field[out] = '\0';
}

// Copies at most size - 1 bytes and always terminates, so a long path is cut rather than
// overflowing; `size` must be at least 1.
void copyField(std::string_view text, char* field, size_t size) {
    const size_t n = std::min(text.size(), size - 1);
    std::memcpy(field, text.data(), n);
    field[n] = '\0';
}

// Formats the wall clock in local time. %e pads the day with a space, and the text ends in a
// newline, so a log line breaks right after the time.
std::string nowText() {
    const std::time_t now = std::chrono::system_clock::to_time_t(plat::clock().wallNow());
    char text[64] = {};
    std::tm local{};
    localtime_r(&now, &local);
    std::strftime(text, sizeof text, "%a %b %e %H:%M:%S %Y\n", &local);
    return text;
}

// Closes any earlier event, returns the Overlapped to its defaults and gives it a new event. Each
// candidate interface thus starts with its own fresh event.
void replaceEvent(Overlapped& ov) {
    if (ov.event != kNullHandle) closeHandle(ov.event);
    ov = Overlapped{};
    createEvent(nullptr, true, false, ov.event);
}

// The interface paths present now, in the bus's order (at most 128).
std::vector<std::string> hidPaths() {
    std::vector<std::string> paths;
    const HidInterfaceSet set = hidGetInterfaceSet();
    std::string path;
    // set.path returns 0 while index i exists, so the first failure ends the list.
    for (uint32_t i = 0; i < 128 && set.path(i, path) == 0; ++i) paths.push_back(path);
    return paths;
}

// An image read and checked whole: the records' bytes (length byte and data each) and the checksum.
struct Image {
    bool headerMatches = false;
    bool levelRead = false;
    int level = 0;
    bool wellFormed = false;  // records, end mark and checksum all there
    // Holds n + 8 for the longest record: the 4 command header bytes plus the length byte and n +
    // 3 record bytes. FlashFromFile compares it with CommandCapacity.
    size_t longestCommand = 0;
    // Holds each record as the file holds it, back to back: the length byte n, then n data bytes
    // and 3 more, n + 4 bytes in all.
    std::vector<uint8_t> records;
    // The two bytes after the zero end mark, sent in the checksum command.
    uint8_t c1 = 0, c2 = 0;
};

// The first four bytes must equal fileName from its fourth character on, so fileName needs at
// least seven characters. Bytes 4..7 are level digits, each taken as (byte - 0x30) & 0xF and
// shifted in by 4 bits. "0102" gives 0x0102, and 'A' (0x41) gives 0x11 & 0xF = 1.
Image parseImage(const std::string& bytes, const char* fileName) {
    Image image;
    // With under four bytes every flag stays false, so nothing is flashed.
    if (bytes.size() < 4) return image;
    image.headerMatches = std::memcmp(bytes.data(), fileName + 3, 4) == 0;
    if (bytes.size() < 8) return image;
    image.levelRead = true;
    for (size_t i = 4; i < 8; ++i)
        image.level = image.level << 4 | ((static_cast<uint8_t>(bytes[i]) - 0x30) & 0xF);
    size_t at = 8;
    while (at < bytes.size()) {
        const auto n = static_cast<uint8_t>(bytes[at]);
        // A zero length byte is the end mark. Only the two checksum bytes must follow it, and
        // anything after them is ignored.
        if (n == 0) {
            if (at + 3 > bytes.size()) return image;
            image.c1 = static_cast<uint8_t>(bytes[at + 1]);
            image.c2 = static_cast<uint8_t>(bytes[at + 2]);
            image.wellFormed = true;
            return image;
        }
        // Example: at = 8 and n = 5 need 8 + 1 + 5 + 3 = 17 bytes in the file. A record that runs
        // past the end leaves wellFormed false, and FlashFromFile then writes none of the records
        // gathered.
        if (at + 1 + n + 3 > bytes.size()) return image;
        image.records.insert(image.records.end(), bytes.begin() + static_cast<ptrdiff_t>(at),
                             bytes.begin() + static_cast<ptrdiff_t>(at + 1 + n + 3));
        image.longestCommand = std::max<size_t>(image.longestCommand, n + 8u);
        at += 1 + n + 3;
    }
    // Running out of bytes without an end mark also leaves wellFormed false.
    return image;
}

}  // namespace

bool USBFLASH::FlashAttempted() {
    return gFlashAttempted.load();
}

USBFLASH::USBFLASH() {
    // The control program of this install tree: never one found along the search path.
    const std::filesystem::path bin = installRoot() / "bin";
    struct stat info {};
    // Without a regular file there, controlProgramFound stays 0 and no log is opened. Every Log
    // call, the destructor's included, is then silent, and flashAllUSBPOSDevices returns 6.
    if (::stat((bin / kControlProgram).c_str(), &info) != 0 || !S_ISREG(info.st_mode)) return;
    // A directory too long for controlDirectory with its terminator also refuses flashing rather
    // than keeping a cut path.
    if (bin.string().size() >= sizeof controlDirectory) return;
    controlProgramFound = 1;
    copyField(bin.string(), controlDirectory, sizeof controlDirectory);
    const std::filesystem::path log = installRoot() / "log" / "kivflash.log";
    // Made anew, and never through a link someone else put in its place.
    ::unlink(log.c_str());
    logFile = plat::openOwnLog(log, plat::LogStart::Anew, 0644);
    Log((kBanner + "\n").c_str());
    Log("USB Flash Started at ");
    Log(nowText().c_str());
    Log(" \n");
}

USBFLASH::~USBFLASH() {
    // Runs whether or not a log was opened, so an interface left open is always released.
    CloseTarget();
    if (logFile < 0) return;
    Log("USB Flash ended at ");
    Log(nowText().c_str());
    Log(" \n");
    Log((kBanner + "\n").c_str());
    ::close(logFile);
}

// `format` only decides whether `value` is appended; its own text is not used, and the value is
// always printed with %x.
void USBFLASH::Log(const char* text, const char* format, unsigned value) {
    if (logFile < 0) return;
    std::string line = text;
    // Every number the log shows is hexadecimal.
    if (format != nullptr) {
        // Sixteen bytes hold any 32-bit unsigned value in hex, which takes at most eight digits
        // and the terminator.
        char formatted[16];
        std::snprintf(formatted, sizeof formatted, "%x", value);
        line += formatted;
    }
    // A short or failed write is ignored, so logging never stops a flash.
    [[maybe_unused]] const ssize_t written = ::write(logFile, line.data(), line.size());
}

// Targets are flashed in table order and rc is overwritten each time, so only the last target's
// status comes back. A bad file on the first target and a good flash on the second returns 0.
int USBFLASH::flashAllUSBPOSDevices() {
    if (!controlProgramFound) return kStatusNoControlProgram;
    // The tree must be current before BuildTargetTable, which reads it to decide each target's
    // reset.
    UsbGlobalTree().buildTreeInformation();
    BuildTargetTable();
    Log("Table built okay\n");
    int rc = kStatusGood;
    for (int i = 0; i < targetCount; ++i) rc = FlashFromFile(targets[i]);
    // The flag is process-wide, so an image begun by an earlier call in this process also triggers
    // the resets.
    if (gFlashAttempted.load()) ResetMarkedTargets();
    return rc;
}

void USBFLASH::BuildTargetTable() {
    targetCount = 0;
    const uint16_t maker = usbMakerVendorId();
    const std::vector<std::string> paths = hidPaths();
    hidCount = static_cast<int>(paths.size());
    for (const std::string& path : paths) {
        Handle file = kNullHandle;
        if (createFile(path, GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE, false, file) !=
            0)
            continue;
        copyField(path, currentPath, sizeof currentPath);
        PHIDP_PREPARSED_DATA preparsed = nullptr;
        HIDD_ATTRIBUTES attributes{};
        HIDP_CAPS caps{};
        const bool ok = hidGetPreparsedData(file, preparsed) && hidGetAttributes(file, attributes) &&
                        hidpGetCaps(preparsed, caps) == HIDP_STATUS_SUCCESS;
        // The vendor must be the maker's id or 0x0886, and the top-level usage the flash usage.
        // Once kMaxTargets entries exist, further interfaces are skipped.
        if (ok && (attributes.VendorID == maker || attributes.VendorID == kOtherVendor) &&
            caps.Usage == kFlashUsage && targetCount < kMaxTargets) {
            Log("Table entry made for productid ", "%x", attributes.ProductID);
            Log(" \n");
            Target& t = targets[targetCount++];
            t = Target{};
            t.productId = attributes.ProductID;
            // The HID version number counts as the device's current level, later compared with the
            // image's level digits.
            t.ecLevel = attributes.VersionNumber;
            uint8_t serial[100] = {};
            // Takes 100 bytes, 50 UTF-16 units, into at most 49 characters. Without a serial
            // string, t.serial stays empty.
            if (hidGetSerialNumberString(file, serial, sizeof serial))
                toAnsi(serial, sizeof serial / 2, t.serial, sizeof t.serial);
            // The tree decides the reset: the device on the first hub, and the two products that need it.
            USBENUM& tree = UsbGlobalTree();
            // The first tree record with the same product id and serial decides the reset. A
            // target no record matches keeps resetAfterFlash 0.
            for (int i = 0; i < tree.getNumberOfDevices(); ++i) {
                USBDEV* d = tree.getDevice(i);
                if (d == nullptr || d->getProductID() != t.productId ||
                    std::strcmp(d->getSerialNumber(), t.serial) != 0)
                    continue;
                const bool reset =
                    d->getHubNumber() == 1 || std::find(std::begin(kResetProducts), std::end(kResetProducts),
                                                        t.productId) != std::end(kResetProducts);
                t.resetAfterFlash = reset ? 1 : 0;
                Log(reset ? "This device should be reset after flash\n"
                          : "This device should NOT be reset after flash\n");
                break;
            }
        }
        // Frees and closes on every path through the loop body, target or not.
        if (preparsed) hidFreePreparsedData(preparsed);
        closeHandle(file);
    }
}

// Enumerates the interfaces anew instead of keeping paths, and a match needs product id, serial
// and flash usage alike. Both overlapped events are renewed for every candidate interface.
bool USBFLASH::OpenTarget(const Target& target) {
    CloseTarget();
    for (const std::string& path : hidPaths()) {
        Handle file = kNullHandle;
        if (createFile(path, GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE, true, file) !=
            0)
            continue;
        copyField(path, currentPath, sizeof currentPath);
        replaceEvent(readOverlapped);
        replaceEvent(writeOverlapped);
        HidDeviceInfo info;
        info.handle = file;
        uint8_t serial[100] = {};
        char text[50] = {};
        const bool ok = hidGetPreparsedData(file, info.preparsed) &&
                        hidGetAttributes(file, info.attributes) &&
                        hidpGetCaps(info.preparsed, info.caps) == HIDP_STATUS_SUCCESS &&
                        hidGetSerialNumberString(file, serial, sizeof serial);
        // Here ok also requires a serial string, so an interface without one is never reopened.
        if (ok) toAnsi(serial, sizeof serial / 2, text, sizeof text);
        if (ok && info.attributes.ProductID == target.productId && std::strcmp(text, target.serial) == 0 &&
            info.caps.Usage == kFlashUsage) {
            // Sizes the input and output report buffers to the lengths the capabilities report and
            // fills both value capability lists, which SendCommand, ReadStatus and CommandCapacity
            // search.
            for (auto [type, length, count, report, caps] :
                 {std::tuple{HidP_Input, info.caps.InputReportByteLength, info.caps.NumberInputValueCaps,
                             &info.inputReport, &info.inputValueCaps},
                  std::tuple{HidP_Output, info.caps.OutputReportByteLength, info.caps.NumberOutputValueCaps,
                             &info.outputReport, &info.outputValueCaps}}) {
                report->assign(length, 0);
                caps->assign(count, HIDP_VALUE_CAPS{});
                uint16_t n = count;
                hidpGetValueCaps(type, caps->data(), n, info.preparsed);
            }
            // From here `current` owns the handle and the preparsed data, and CloseTarget releases
            // them.
            current = std::move(info);
            return true;
        }
        if (info.preparsed) hidFreePreparsedData(info.preparsed);
        closeHandle(file);
    }
    return false;
}

// With nothing open, both checks skip and `current` only returns to its defaults.
void USBFLASH::CloseTarget() {
    if (current.handle != kNullHandle) closeHandle(current.handle);
    if (current.preparsed) hidFreePreparsedData(current.preparsed);
    current = HidDeviceInfo{};
}

int USBFLASH::FlashFromFile(const Target& target) {
    // A target no longer present gives 7.
    if (!OpenTarget(target)) return kStatusGone;
    Log("Flash device found for product id ", "%x", static_cast<unsigned>(target.productId));
    Log(" \n");
    const FlashFileRow* row = nullptr;
    // Uses the first row for the product with a non-empty file name. Without such a row nothing is
    // done and the result is 0.
    for (const FlashFileRow& r : kFlashFileTable) {
        if (r.productId == static_cast<uint32_t>(target.productId) && r.fileName[0] != '\0') {
            row = &r;
            break;
        }
    }
    int rc = kStatusGood;
    if (row != nullptr) {
        const std::filesystem::path path = std::filesystem::path(controlDirectory) / row->fileName;
        RegularFile file = RegularFile::read(path, kMaxImageBytes);
        // An image another user could have written is no image of ours.
        const bool trusted = file.ok() && (file.info().st_mode & (S_IWGRP | S_IWOTH)) == 0 &&
                             (file.info().st_uid == ::geteuid() || file.info().st_uid == 0);
        if (!trusted) {
            Log("No flash file for product id ", "%x", static_cast<unsigned>(target.productId));
            Log("\n");
        } else {
            const Image image = parseImage(file.text(), row->fileName);
            // A mismatch is only logged here; the headerMatches tests below keep it from flashing.
            if (!image.headerMatches) {
                Log("Mis-match between product id and file header product id\n");
                Log("Flash will NOT be done\n");
            }
            if (image.levelRead) Log("Current ec level is ", "%x", static_cast<unsigned>(target.ecLevel));
            if (image.levelRead) Log("\n");
            // Flashes only when the file's level is strictly higher, e.g. 0x0103 over a device at
            // 0x0102; equal levels do nothing. A matching header whose level could not be read
            // logs "smaller or equal".
            if (image.levelRead && image.level > target.ecLevel && image.headerMatches) {
                Log("Ec level from file larger, start flash ");
                Log("for productid ", "%x", static_cast<unsigned>(target.productId));
                Log("\n");
                Log("New ec level SHOULD be ", "%x", static_cast<unsigned>(image.level));
                Log(" (taken from file header) ");
                Log("\n");
                // Checked whole before anything is erased.
                if (!image.wellFormed) {
                    Log("Flash file apparently bad\n");
                    rc = kStatusBadFile;
                } else if (image.longestCommand > CommandCapacity()) {
                    Log("Flash file record too long for the device, flash will NOT be done\n");
                    rc = kStatusBadFile;
                } else {
                    rc = WriteImage(image.records, image.c1, image.c2);
                }
            } else if (image.headerMatches) {
                Log("Ec level from file smaller or equal, no flash necessary ");
                Log("for productid ", "%x", static_cast<unsigned>(target.productId));
                Log(" \n");
            }
        }
    }
    CloseTarget();
    return rc;
}

int USBFLASH::WriteImage(const std::vector<uint8_t>& records, uint8_t c1, uint8_t c2) {
    // Set before the erase, so the reset pass runs even when the erase fails.
    gFlashAttempted.store(true);
    int rc = SendCommand({0x04, 0x00, 0x01, 0x00});
    if (rc == kStatusGood) {
        rc = ReadStatus();
        // Bit 6 or 7 of the first status byte means failure: 0x40 and 0x80 fail, 0x01 passes.
        if (rc == kStatusGood && (status[0] & 0xC0) != 0) {
            Log("Bad status on erase of image, stop flash operation\n");
            rc = kStatusFailed;
        }
    }
    if (rc != kStatusGood) {
        Log("Erase of flash image failed\n");
        Log("\nMain part of flash FAILED \n");
        return kStatusFailed;
    }
    Log("Erase completed, now write records from file\n");
    size_t at = 0;
    while (at < records.size()) {
        const uint8_t n = records[at];
        Log("r");
        // {N + 7 (16 bits), 02 00, N, the N + 3 record bytes}
        std::vector<uint8_t> command(4u + 1u + n + 3u);
        // For n = 5 the command is 13 bytes: 0C 00 02 00, then the 9 record bytes starting with
        // 05. Byte 3 stays zero.
        command[0] = static_cast<uint8_t>((n + 7) & 0xFF);
        command[1] = static_cast<uint8_t>((n + 7) >> 8);
        command[2] = 0x02;
        std::copy_n(records.begin() + static_cast<ptrdiff_t>(at), 1 + n + 3, command.begin() + 4);
        at += 1 + n + 3;
        if (SendCommand(command) != kStatusGood) {
            Log("\nMain part of flash FAILED \n");
            return kStatusFailed;
        }
        rc = ReadStatus();
        if (rc != kStatusGood || (status[0] & 0xC0) != 0) {
            Log("Bad status on write of record, stop flashing\n");
            Log("\nMain part of flash FAILED \n");
            return kStatusFailed;
        }
        Log("w");
    }
    Log("\nMain part of flash done, now do checksum \n");
    // A failed send returns its own status here (2 or 5), where the earlier steps turn every
    // failure into 2.
    if (const int sent = SendCommand({0x07, 0x00, 0x02, 0x00, 0x00, c1, c2}); sent != kStatusGood)
        return sent;
    rc = ReadStatus();
    if (rc != kStatusGood || (status[0] & 0xC0) != 0) {
        Log("Bad status on write of record, stop flashing\n");
        return kStatusFailed;
    }
    Log("Checksum written flash should have been okay \n");
    Log("Resets should be done \n");
    return kStatusGood;
}

// Returns the first matching output capability, and FlashFromFile uses the result to reject images
// before any command is sent.
size_t USBFLASH::CommandCapacity() const {
    for (const HIDP_VALUE_CAPS& cap : current.outputValueCaps) {
        if (cap.UsagePage == kVendorPage && !cap.IsRange && cap.Usage == kCommandUsage)
            return ValueBytes(cap);
    }
    return 0;
}

// Example: BitSize 8 and ReportCount 60 give 480 bits, and (480 + 7) / 8 = 60 bytes.
size_t USBFLASH::ValueBytes(const HIDP_VALUE_CAPS& cap) {
    // ceil(BitSize x ReportCount / 8), the product taken as 16 bits; the value functions are handed one
    // byte more.
    return (static_cast<uint16_t>(cap.BitSize * cap.ReportCount) + 7u) / 8u;
}

int USBFLASH::SendCommand(const std::vector<uint8_t>& command) {
    // The report is zeroed first, so bytes of the previous command never go out again.
    std::fill(current.outputReport.begin(), current.outputReport.end(), 0);
    const HIDP_VALUE_CAPS* cap = nullptr;
    for (const HIDP_VALUE_CAPS& c : current.outputValueCaps)
        if (c.UsagePage == kVendorPage && !c.IsRange && c.Usage == kCommandUsage) cap = &c;
    if (cap == nullptr || current.outputReport.empty()) return kStatusNoValue;
    const size_t capacity = ValueBytes(*cap);
    // A command longer than the value can hold is refused with 2, never truncated.
    if (command.size() > capacity) return kStatusFailed;
    // Byte 0 of the output report carries the report id of the command value.
    current.outputReport[0] = static_cast<char>(cap->ReportID);
    // The buffer is capacity + 1 zeroed bytes, so a short command goes out padded with zeros.
    std::vector<char> value(capacity + 1, 0);
    std::copy(command.begin(), command.end(), value.begin());
    if (hidpSetUsageValueArray(HidP_Output, kVendorPage, 0, kCommandUsage, value.data(),
                               static_cast<uint16_t>(capacity + 1), current.preparsed,
                               current.outputReport.data(),
                               static_cast<uint32_t>(current.outputReport.size())) != HIDP_STATUS_SUCCESS)
        return kStatusFailed;
    uint32_t bytes = 0;
    uint32_t rc = hidWriteFile(current.handle, current.outputReport.data(),
                               static_cast<uint32_t>(current.outputReport.size()), &bytes, &writeOverlapped);
    // Waits at most kDeviceWaitMs for a pending write. On timeout the I/O is cancelled and its
    // result collected before the report and Overlapped are used again.
    if (rc == ERROR_IO_PENDING) {
        if (waitForSingleObject(writeOverlapped.event, kDeviceWaitMs) != WAIT_OBJECT_0) {
            cancelIo(current.handle);
            getOverlappedResult(current.handle, writeOverlapped, bytes, true);
            return kStatusFailed;
        }
        rc = getOverlappedResult(current.handle, writeOverlapped, bytes, true);
    }
    // An rc of 0, from the immediate call or from the overlapped result, counts as sent.
    return rc == 0 ? kStatusGood : kStatusFailed;
}

int USBFLASH::ReadStatus() {
    // Cleared first, so any failure leaves all eight status bytes zero.
    std::memset(status, 0, sizeof status);
    if (current.inputReport.empty()) return kStatusNoValue;
    uint32_t bytes = 0;
    uint32_t rc = hidReadFile(current.handle, current.inputReport.data(),
                              static_cast<uint32_t>(current.inputReport.size()), &bytes, &readOverlapped);
    if (rc == ERROR_IO_PENDING) {
        // A device that never answers is given up after a while, not waited for without end.
        if (waitForSingleObject(readOverlapped.event, kDeviceWaitMs) != WAIT_OBJECT_0) {
            cancelIo(current.handle);
            getOverlappedResult(current.handle, readOverlapped, bytes, true);
            Log("No status from the device, stop flashing\n");
            return kStatusNoAnswer;
        }
        rc = getOverlappedResult(current.handle, readOverlapped, bytes, true);
    }
    if (rc != 0) return kStatusNoAnswer;
    // A read shorter than the input report gives 5.
    if (bytes != current.inputReport.size()) return kStatusNoValue;
    // Only the first matching input capability is read, and at most the 8 bytes `status` holds are
    // kept.
    for (const HIDP_VALUE_CAPS& c : current.inputValueCaps) {
        if (c.UsagePage != kVendorPage || c.IsRange || c.Usage != kStatusUsage) continue;
        const size_t length = ValueBytes(c);
        std::vector<char> value(length + 1, 0);
        if (hidpGetUsageValueArray(HidP_Input, kVendorPage, 0, kStatusUsage, value.data(),
                                   static_cast<uint16_t>(length + 1), current.preparsed,
                                   current.inputReport.data(),
                                   static_cast<uint32_t>(current.inputReport.size())) != HIDP_STATUS_SUCCESS)
            return kStatusNoAnswer;
        std::memcpy(status, value.data(), std::min(sizeof status, length));
        return kStatusGood;
    }
    return kStatusNoValue;
}

// Every target is reopened, flashed or not, and a vanished one is skipped. Only those marked
// resetAfterFlash get the reset command, and its result is not looked at.
void USBFLASH::ResetMarkedTargets() {
    for (int i = 0; i < targetCount; ++i) {
        const Target& t = targets[i];
        if (!OpenTarget(t)) continue;
        if (t.resetAfterFlash) {
            Log("Reset to be done for product id ", "%x", static_cast<unsigned>(t.productId));
            Log(" \n");
            SendCommand({0x04, 0x00, 0x00, 0x40});
        }
        CloseTarget();
    }
}
