/*
 * Turns the words after the program name into one device request, or into a report that reads
 * records until the device gives none back. A usage word prints the usage without opening
 * anything; every other command opens a TraceDevice for its duration, whose destructor sends the
 * close request and releases the handle. Request results are ignored, and the exit code is always
 * 0.
 */
#include "server/trace/TraceTool.h"

#include <algorithm>
#include <cctype>
#include <cstdlib>
#include <cstring>
#include <string>

#include "contracts/TraceBufferRequests.h"
#include "core/log/HexDump.h"
#include "platform/device/Device.h"
#include "server/trace/TraceKindTexts.h"

namespace {

// Printed for a missing, unknown or mixed-case command word, before any device is opened.
constexpr std::string_view kUsage =
    "Trace Utility\n"
    "\n"
    "usage:\n"
    "\n"
    "  TRACE ON     - Turn tracing on\n"
    "\n"
    "  TRACE OFF    - Turn tracing off\n"
    "\n"
    "  TRACE REPORT - Display trace data.\n"
    "\n";

enum class Command { Usage, On, Off, Show, Hide, Report, Write };

struct CommandWord {
    std::string_view lower;
    Command command;
};

constexpr CommandWord kCommands[] = {
    {"on", Command::On},     {"off", Command::Off},       {"show", Command::Show},
    {"hide", Command::Hide}, {"report", Command::Report}, {"write", Command::Write},
};

// The cast through unsigned char keeps bytes above 0x7F from reaching toupper as negative values.
std::string upper(std::string_view word) {
    std::string up(word);
    for (char& c : up) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    return up;
}

// The word in all lower case or all upper case; mixed case is no command.
Command commandOf(std::string_view word) {
    // Matching is exact on the whole word, so "On", "Report" or an empty word match nothing and
    // fall through to Usage.
    for (const CommandWord& known : kCommands) {
        if (word == known.lower || word == upper(known.lower)) return known.command;
    }
    return Command::Usage;
}

void put(std::FILE* out, std::string_view text) {
    std::fwrite(text.data(), 1, text.size(), out);
}

// A linear search; a minor missing from the table, such as the 0 of a too-short record, gets the
// unknown text.
std::string_view kindText(uint8_t minor) {
    for (const TraceKindText& kind : kTraceKindTexts) {
        if (kind.minor == minor) return kind.text;
    }
    return kUnknownTraceKind;
}

void hexDump(std::span<const uint8_t> data, std::FILE* out) {
    // No data prints nothing, not even the blank line that otherwise follows the rows.
    if (data.empty()) return;
    clHexRows(data, true, [out](std::string_view row) { put(out, row); });
    put(out, "\n");
}

// The low byte of a decimal number.
uint8_t lowByte(std::string_view number) {
    // The copy adds the terminator that strtol needs; parsing stops at the first non-digit, no
    // digits give 0, and the cast keeps the low 8 bits: "300" gives 44, "-1" gives 255, "256"
    // gives 0.
    const std::string text(number);
    return static_cast<uint8_t>(std::strtol(text.c_str(), nullptr, 10));
}

// The device, open for one command; the driver hears the close request before the handle goes.
class TraceDevice {
  public:
    TraceDevice() {
        // Any nonzero result leaves the handle null, which open() reports and RunTrace turns into
        // a silent exit.
        if (plat::createFile(std::string("\\\\.\\") + tracebuf::kDeviceName, 0, 0, false, handle_) != 0)
            handle_ = plat::kNullHandle;
    }
    ~TraceDevice() {
        if (handle_ == plat::kNullHandle) return;
        uint32_t returned = 0;
        // The close request goes out before the handle is released, and its result is ignored.
        plat::deviceIoControl(handle_, tracebuf::kCloseRequest, nullptr, 0, nullptr, 0, &returned, nullptr);
        plat::closeHandle(handle_);
    }
    TraceDevice(const TraceDevice&) = delete;
    TraceDevice& operator=(const TraceDevice&) = delete;

    bool open() const { return handle_ != plat::kNullHandle; }
    // The request's error and the count the device returned.
    uint32_t request(uint32_t code, const void* in, uint32_t inLength, void* out, uint32_t outLength,
                     uint32_t& returned) const {
        returned = 0;
        return plat::deviceIoControl(handle_, code, in, inLength, out, outLength, &returned, nullptr);
    }

  private:
    plat::Handle handle_ = plat::kNullHandle;
};

void report(const TraceDevice& device, std::FILE* out) {
    uint8_t buffer[tracebuf::kMaxReadRecord];
    for (;;) {
        uint32_t returned = 0;
        // A failed request or an empty read ends the report; a drained buffer answering with 0
        // bytes is the normal end.
        if (device.request(tracebuf::kReadRecord, nullptr, 0, buffer, sizeof buffer, returned) != 0 ||
            returned == 0)
            return;
        // The count is clamped to the buffer in case the device reports more bytes than it could
        // have filled.
        PrintTraceRecord(std::span<const uint8_t>(buffer, std::min<size_t>(returned, sizeof buffer)), out);
    }
}

void write(const TraceDevice& device, std::string_view major, std::string_view minor, std::string_view text,
           std::FILE* out) {
    // Value-initialised, so the text bytes past `length` reach the device as zeros.
    tracebuf::WriteRecord record{};
    record.major = lowByte(major);
    record.minor = lowByte(minor);
    // The field holds 1,024 bytes: a longer text is cut to them, and what is echoed is what was kept.
    const size_t length = std::min(text.size(), sizeof record.text);
    std::memcpy(record.text, text.data(), length);
    record.length = static_cast<uint16_t>(length);
    // The echo comes before the request and does not depend on its outcome.
    std::fprintf(out, "trace data='%.*s'\n", static_cast<int>(length), text.data());
    uint32_t returned = 0;
    device.request(tracebuf::kWriteRecord, &record, sizeof record, &record, sizeof record, returned);
}

}  // namespace

void PrintTraceRecord(std::span<const uint8_t> record, std::FILE* out) {
    if (record.empty()) return;
    // Byte 0 picks the kind and the rest is the body; an empty record prints nothing.
    const std::span<const uint8_t> body = record.subspan(1);
    switch (record[0]) {
        case tracebuf::kTextRecord: {
            // The text ends at its first zero byte, or with the record.
            const auto end = std::find(body.begin(), body.end(), uint8_t{0});
            put(out, std::string_view(reinterpret_cast<const char*>(body.data()),
                                      static_cast<size_t>(end - body.begin())));
            put(out, "\n");
            break;
        }
        case tracebuf::kTraceRecord: {
            // A record too short for its major and minor reads them as 0, with no data.
            const unsigned major = body.size() > 0 ? body[0] : 0;
            const unsigned minor = body.size() > 1 ? body[1] : 0;
            // For example, a body of 01 2A 41 42 43 prints Major=(1/0x1), Minor=(42/0x2a), the
            // text for minor 42, then one dump row of 41 42 43.
            std::fprintf(out, "Major=(%u/0x%x), Minor=(%u/0x%x)  ", major, major, minor, minor);
            put(out, kindText(static_cast<uint8_t>(minor)));
            hexDump(body.size() > 2 ? body.subspan(2) : std::span<const uint8_t>{}, out);
            break;
        }
        default:
            // An unknown kind dumps its whole body: kind X with body 01 02 gives a single row.
            hexDump(body, out);
            break;
    }
}

int RunTrace(std::span<const std::string_view> arguments, std::FILE* out) {
    // Only the first word picks the command; later words matter only to write.
    const Command command = arguments.empty() ? Command::Usage : commandOf(arguments[0]);
    if (command == Command::Usage) {
        put(out, kUsage);
        return 0;
    }
    // Opened only after the word is accepted, so the usage never touches the device.
    const TraceDevice device;
    if (!device.open()) return 0;
    uint32_t returned = 0;
    switch (command) {
        case Command::On:
            device.request(tracebuf::kTraceOn, nullptr, 0, nullptr, 0, returned);
            break;
        case Command::Off:
            device.request(tracebuf::kTraceOff, nullptr, 0, nullptr, 0, returned);
            break;
        case Command::Show:
            device.request(tracebuf::kShow, nullptr, 0, nullptr, 0, returned);
            break;
        case Command::Hide:
            device.request(tracebuf::kHide, nullptr, 0, nullptr, 0, returned);
            break;
        case Command::Report:
            report(device, out);
            break;
        case Command::Write:
            // With fewer than three words after write nothing is sent, yet the device was opened
            // and still receives the close request.
            if (arguments.size() >= 4) write(device, arguments[1], arguments[2], arguments[3], out);
            break;
        case Command::Usage:
            break;
    }
    std::fflush(out);
    return 0;
}
