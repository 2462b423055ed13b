/*
 * Drives one HID scanner. Init opens the HID interface, records how many bytes of each report the
 * input value holds, and starts a reader thread running NewMsgRcvd, which reads reports until the
 * interface is gone or the object is stopping. HandleReport takes each report that is read. It
 * checks the length byte and the three status bytes, logs errors, matches the report to the
 * request in currentRequest and clears that request's bit in pendingMask. It then copies
 * configuration echoes, passes the remaining bytes on as direct-I/O or label data, and sends the
 * next pending message. Init and the destructor run one at a time under initLock_, and the
 * destructor sets stopping_ and keeps closing the interface until the reader has exited.
 */
#include "plugins/scanner/USCNOEMP.h"

#include <algorithm>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <new>

#include "contracts/ScannerProtocol.h"
#include "core/log/ErrorLog.h"
#include "core/log/Trace.h"
#include "core/requests/PosStatus.h"
#include "platform/base/WinError.h"
#include "platform/sync/Sync.h"

namespace {

constexpr char kModule[] = "USCNOEMP.cpp, kivhidscan, Vesk HID scanner library";
constexpr unsigned long kTraceComponent = 93;
constexpr unsigned long kTraceText = 42;

constexpr uint32_t kMsgLengthError = 5724;       // POSERR_SCAN_MSG_LENGTH_ERROR
constexpr uint32_t kConfigError = 5736;          // POSERR_SCAN_CONFIGURATION_ERROR
constexpr uint32_t kTwoLabelConfigError = 5737;  // POSERR_SCAN_2_LABEL_FLAG_CONFIG_ERROR

void Trace(const char* format, ...) __attribute__((format(printf, 1, 2)));
// Formats into a 160-byte buffer. vsnprintf returns the length the full text would have had, so
// that length is capped at 159 before tracing: a 200-character message is traced as its first 159
// characters. An encoding error or empty text (n <= 0) traces nothing.
void Trace(const char* format, ...) {
    char text[160];
    va_list args;
    va_start(args, format);
    const int n = std::vsnprintf(text, sizeof text, format, args);
    va_end(args);
    if (n > 0)
        clTrace(kTraceComponent, kTraceText, text,
                static_cast<unsigned long>(std::min<int>(n, sizeof text - 1)));
}

// Mask for request number n in pendingMask; n must be 0 to 31, which is why the reader's exit path
// range-checks currentRequest before using it.
uint32_t Bit(int n) {
    return 1u << n;
}

// Guards gReaderStartHook, which is shared by the whole process: any thread may set it, and each
// reader reads it as it starts.
std::mutex gReaderStartHookLock;
std::function<void()> gReaderStartHook;

}  // namespace

// configurationA points into this object's own configA array, so the base reads whatever configA
// holds at the time it sends.
USCNOEMP::USCNOEMP(const DeviceID& id) : USCP(id, reinterpret_cast<const unsigned char*>("USCNOEMP")) {
    vdevClassId = kVdevClassId;
    subtype = kSubtype;
    configurationA = configA.data();
}

USCNOEMP::~USCNOEMP() {
    // The reader goes before anything it uses: closing the interface ends its read.
    std::lock_guard guard(initLock_);
    // stopping_ is set first, so a reader whose read fails from here on takes the exit path
    // without reporting the scanner unconfirmed or logging a dropped report.
    stopping_ = true;
    readerRunning = 0;
    if (readerThread != plat::kNullHandle) {
        while (plat::waitForSingleObject(readerThread, 20) == plat::WAIT_TIMEOUT) HIDClose();
        plat::closeHandle(readerThread);
        readerThread = plat::kNullHandle;
    }
    // Also covers the case with no reader thread, where Init failed or never ran.
    HIDClose();
}

// The data/length form of Init does nothing; the device is set up by the path form.
int USCNOEMP::Init(char*, int) {
    return 0;
}

// A failed exit-code query counts as not alive, as does a missing handle.
bool USCNOEMP::ReaderAlive() const {
    uint32_t code = 0;
    return readerThread != plat::kNullHandle && plat::getExitCodeThread(readerThread, code) == 0 &&
           code == plat::STILL_ACTIVE;
}

int USCNOEMP::Init(const char* path) {
    // Held for the whole call, so the destructor cannot tear down the interface while a device is
    // being created and a reader started.
    std::lock_guard guard(initLock_);
    Trace(">USCNOEMP::Init() entered\n");
    if (firstInit == 1) firstInit = 0;
    // The reader sets readerRunning only on a status answer; once it is set, repeated Init calls
    // return 0 without reopening anything.
    if (readerRunning.load() == 1) {
        Trace("<USCNOEMP::Init() exit rc =0x%x\n", 0);
        return 0;
    }
    // A reader thread that has exited is reaped here so a new one can start. A thread that is
    // still active makes Init return 0 and leave it running. If the exit code cannot be read, Init
    // goes on without reaping.
    if (readerThread != plat::kNullHandle) {
        uint32_t code = 0;
        if (plat::getExitCodeThread(readerThread, code) == 0) {
            if (code == plat::STILL_ACTIVE) return 0;
            plat::closeHandle(readerThread);
            readerThread = plat::kNullHandle;
            Trace("<USCNOEMP::Init() Thread exited\n");
        }
    }
    // Non-zero results 1 to 5 name the step that failed, as traced in the switch below; any
    // non-zero result makes Init return -1.
    const int rc = HIDCreateDevice(vidFilter, pidFilter, path);
    if (rc == 0) {
        Trace("USCNOEMP::Init() HIDCreateDevice() was successful\n");
        // What the reader needs of the interface is taken now, while it is open and no reader runs: a
        // device deleted right after this Init closes the interface under a reader that is only starting.
        readerValueBytes_ = InputValueBytes();
        // If the thread cannot be created, the interface is closed again so that a later Init
        // starts from scratch.
        if (plat::createThread([this] { return NewMsgRcvd(); }, false, readerThread, &readerThreadId) != 0) {
            readerThread = plat::kNullHandle;
            HIDClose();
            Trace("<USCNOEMP::Init()The initialization failed\n");
            Trace("<USCNOEMP::Init() exit rc =0x%x\n", static_cast<unsigned>(-1));
            return -1;
        }
        // The power-on reset is marked and pending messages are sent only after the reader exists
        // to take the scanner's answers.
        PowerOnResetInProgress();
        SendAnyPendingMessage();
        Trace("<USCNOEMP::Init() exit rc =0x%x\n", 0);
        return 0;
    }
    switch (rc) {
        case 1:
            Trace("USCNOEMP::Init() HIDCreateDevice:CreateFile failed\n");
            break;
        case 2:
            Trace("USCNOEMP::Init() HidD_GetPreparsedData failed\n");
            break;
        case 3:
            Trace("USCNOEMP::Init() HidD_GetAttributes failed\n");
            break;
        case 4:
            Trace("The HidP_GetCaps call failed in syhiddev\n");
            break;
        case 5:
            Trace("USCNOEMP::Init() VID/PID did not match in syshiddev\n");
            break;
        default:
            Trace("A unknown value came back rc = %x", static_cast<unsigned>(rc));
            break;
    }
    Trace("<USCNOEMP::Init()The initialization failed\n");
    Trace("<USCNOEMP::Init() exit rc =0x%x\n", static_cast<unsigned>(-1));
    return -1;
}

// Logs an event with this object's bytes (capped at 0xFFFF) as the dump, plus the first length
// bytes of the report. Callers pass at most kReportBytes, so the 16-bit length fits.
void USCNOEMP::LogReport(uint32_t eventId, uint32_t status, uint32_t extra, const uint8_t* report,
                         size_t length) {
    clErrorLog(eventId, status, extra, kModule, this,
               static_cast<uint16_t>(std::min<size_t>(sizeof *this, 0xFFFF)), report,
               static_cast<uint16_t>(length));
}

void USCNOEMP::DropReport(HIDDEVICE::ReadFault fault, int result) {
    // Each ReadFault kind has one bit. fetch_or returns the bits that were set before, so only the
    // first drop of a kind is traced and logged; later drops of that kind are silent for the
    // object's lifetime.
    const auto bit = static_cast<uint8_t>(1u << static_cast<unsigned>(fault));
    if (droppedKinds_.fetch_or(bit) & bit) return;
    Trace("<USCNOEMP::NewMsgRcvd() report dropped rc = 0x%x\n", static_cast<unsigned>(result));
    // Event 34909 for a length fault and 34910 for any other kind; the read result goes in the
    // extra field.
    clErrorLog(fault == HIDDEVICE::ReadFault::Length ? 34909 : 34910, kMsgLengthError,
               static_cast<uint32_t>(result), kModule, this,
               static_cast<uint16_t>(std::min<size_t>(sizeof *this, 0xFFFF)));
}

void USCNOEMP::SetReaderStartHook(std::function<void()> hook) {
    std::lock_guard guard(gReaderStartHookLock);
    // Each reader copies the hook when it starts, so a new hook affects only readers started
    // afterwards.
    gReaderStartHook = std::move(hook);
}

// Uses the first non-range input value cap on this usage page and input usage. BitSize 8 with
// ReportCount 70 gives 560 bits, (560 + 7) / 8 = 70 bytes, capped to kReportBytes = 64. When no
// cap matches, the result is kReportBytes.
size_t USCNOEMP::InputValueBytes() const {
    // The bytes the input value holds (63 for the scanner): what lies past them is not the device's.
    for (const plat::HIDP_VALUE_CAPS& cap : Info().inputValueCaps) {
        if (cap.UsagePage == usagePage && !cap.IsRange && cap.Usage == inputUsage) {
            const auto bits = static_cast<uint16_t>(cap.BitSize * cap.ReportCount);
            return std::min<size_t>((bits + 7u) / 8u, kReportBytes);
        }
    }
    return kReportBytes;
}

uint32_t USCNOEMP::NewMsgRcvd() {
    Trace(">USCNOEMP::NewMsgRcvd()\n");
    // The hook is copied under its lock and called outside it, so a hook that blocks does not
    // block SetReaderStartHook.
    std::function<void()> startHook;
    {
        std::lock_guard guard(gReaderStartHookLock);
        startHook = gReaderStartHook;
    }
    if (startHook) startHook();
    // Read once from what Init stored; the reader never queries the interface's caps itself.
    const size_t valueBytes = readerValueBytes_;
    // The reader reads on until the scanner is gone; a report it cannot use is dropped.
    while (!stopping_) {
        // Zeroed on each pass, so any bytes a read leaves untouched are zero rather than left over
        // from the previous report.
        uint8_t report[kReportBytes] = {};
        const int rc = HIDRead(usagePage, inputUsage, reinterpret_cast<char*>(report), sizeof report);
        if (rc != 0) {
            const ReadFault fault = LastReadFault();
            // Only a Gone fault or a stop ends the loop; any other fault drops this report and the
            // reader reads again.
            if (fault != ReadFault::Gone && !stopping_) {
                DropReport(fault, rc);
                continue;
            }
            Trace("<USCNOEMP::NewMsgRcvd() Block Read failed\n");
            readerRunning = 0;
            // During destruction the scanner is not reported unconfirmed; otherwise, losing the
            // interface takes it offline.
            if (!stopping_) NowNotConfirmed();
            const int current = currentRequest.load();
            // The request in flight will get no answer, so its pending bit is cleared.
            // currentRequest is -1 when nothing is in flight, hence the range check before Bit.
            if (current >= 0 && current < 32) pendingMask.fetch_and(~Bit(current));
            break;
        }
        HandleReport(report, valueBytes);
    }
    // The reader closes the interface on its way out, whether it ended by fault or by stop.
    HIDClose();
    Trace("<USCNOEMP::NewMsgRcvd() exit\n");
    return 1;
}

void USCNOEMP::HandleReport(const uint8_t* report, size_t length) {
    using namespace scanproto;
    const size_t held = std::min(length, kReportBytes);
    const uint8_t L = held > 0 ? report[0] : 0;
    // A length byte below 3, or fewer than 4 held bytes, means there is no full status. Only the
    // bytes that exist are logged, and the per-report work at the end still runs.
    if (L < 3 || held < 4) {
        LogReport(34901, kMsgLengthError, L, report, std::min<size_t>(L, held));
    } else {
        // Data starts after the length byte and three status bytes. With 63 held bytes: L = 10
        // gives n = 10 - 4 = 6, L = 3 gives n = 0, and L = 200 gives n = 63 - 4 = 59.
        const uint8_t s1 = report[1], s2 = report[2], s3 = report[3];
        // The data count, never past what the report holds.
        int n =
            std::clamp<int>(static_cast<int>(std::min<size_t>(L, held)) - 4, 0, static_cast<int>(held) - 4);
        // Loaded once for the error checks. It is loaded again after them, because a refusal may
        // set it to -1.
        int current = currentRequest.load();
        // Label data is no answer: neither an acceptance nor a refusal of what is on its way.
        const bool labelData =
            n != 0 && !(s1 & kStatus1NotLabel) && !(s3 & kStatus3DirectIoAny) && current != kRequestDirectIo;
        // A refusal is the absence of the accepted bit while that configuration is the request in
        // flight, and it counts only for a report that is not label data.
        const bool refusedA = !labelData && !(s3 & kStatus3ConfigAccepted) && current == kRequestConfigA;
        const bool refusedB = !labelData && !(s3 & kStatus3ConfigBAccepted) && current == kRequestConfigB;
        // Each error source is logged separately with its own event and status byte, so one report
        // can log several events.
        if ((s1 & kStatus1Errors) || refusedA || refusedB || (s2 & kStatus2Error) || (s3 & kStatus3Error)) {
            const size_t logged = std::min<size_t>(L, held);
            if (s1 & kStatus1Errors) {
                // Partly received labels are queued before the error is logged; a status-1 error
                // also marks a reset as pending.
                QueuePartialLabels();
                LogReport(34902, POSERR_SYS_HW_ERROR, s1, report, logged);
                pendingMask.fetch_or(Bit(kRequestReset));
            }
            if (s2 & kStatus2Error) {
                QueuePartialLabels();
                LogReport(34903, POSERR_SYS_HW_ERROR, s2, report, logged);
            }
            if (s3 & kStatus3Error) {
                QueuePartialLabels();
                LogReport(34904, POSERR_SYS_HW_ERROR, s3, report, logged);
            }
            if (refusedA) {
                // A client's acquire may be writing configuration A now: it changes under the send lock.
                if (FallBackConfigurationA(kDefaultConfigA)) {
                    // Sent again, now as the default (the request stays pending).
                    currentRequest.store(-1);
                } else {
                    // Refused even the default: the scanner is reported failed, not left unconfirmed.
                    LogReport(34905, POSERR_SYS_HW_ERROR, s3, report, logged);
                    // Every pending request is dropped and nothing is left in flight, so nothing
                    // waits on a scanner that refused its default configuration.
                    pendingMask.store(0);
                    currentRequest.store(-1);
                    NowNotConfirmed();
                }
            }
            if (refusedB) {
                LogReport(34906, POSERR_SYS_HW_ERROR, s3, report, logged);
                // A refused configuration B clears both its send request and its read-back
                // request; the scanner's confirmed state is not touched.
                pendingMask.fetch_and(~(Bit(kRequestConfigB) | Bit(kRequestReadConfigB)));
                currentRequest.store(-1);
            }
        }

        // Answers.
        current = currentRequest.load();
        // Clears a request's pending bit and marks nothing in flight; at most one branch below
        // calls it per report.
        auto answered = [this](int request) {
            pendingMask.fetch_and(~Bit(request));
            currentRequest.store(-1);
        };
        if (labelData) {
            // Label data answers nothing.
        } else if (current == kRequestStatus) {
            answered(kRequestStatus);
            // A status answer is what marks the reader running, which Init checks before setting
            // up again.
            readerRunning = 1;
        } else if (current == kRequestConfigA && (s3 & kStatus3ConfigAccepted)) {
            answered(kRequestConfigA);
            // The scanner counts as confirmed only once configuration A is accepted.
            NowConfirmed();
        } else if ((current == 10 && (s2 & kStatus2State)) || (current == 5 && !(s2 & kStatus2State)) ||
                   (current == 14 && (s1 & kStatus1State)) || (current == 13 && !(s1 & kStatus1State)) ||
                   (current == kRequestConfigB && (s3 & kStatus3ConfigBAccepted))) {
            // Requests 10, 5, 14 and 13 are answered when the named status bit has the state each
            // needs, and configuration B when its accepted bit is set. Any other report leaves the
            // request in flight.
            answered(current);
        }

        // Echoes, then the data.
        const uint8_t* data = report + 4;
        // Echoes sit at the front of the data, A before B. With both flags and n = 20, echo A
        // takes 9 bytes (n = 11), echo B takes 8 (n = 3), and 3 bytes are left as data. With only
        // echo A flagged and n = 5, n becomes 0, so nothing further is read.
        if ((s1 & kStatus1EchoA) && n != 0) {
            if (n >= static_cast<int>(echoA.size())) {
                std::memcpy(echoA.data(), data, echoA.size());
                pendingMask.fetch_and(~Bit(kRequestReadConfigA));
                currentRequest.store(-1);
                // A mismatch with the configuration last sent is only logged; the echo is still
                // stored and its request cleared.
                if (!SentConfigurationMatches(true, 2, echoA))
                    clErrorLog(34907, kConfigError, 0, kModule, this,
                               static_cast<uint16_t>(std::min<size_t>(sizeof *this, 0xFFFF)));
                data += echoA.size();
                n -= static_cast<int>(echoA.size());
            } else {
                n = 0;  // an echo cut short: nothing of it is used
            }
        }
        if ((s1 & kStatus1EchoB) && n != 0) {
            if (n >= static_cast<int>(echoB.size())) {
                std::memcpy(echoB.data(), data, echoB.size());
                pendingMask.fetch_and(~Bit(kRequestReadConfigB));
                currentRequest.store(-1);
                if (!SentConfigurationMatches(false, 1, echoB))
                    clErrorLog(34908, kTwoLabelConfigError, 0, kModule, this,
                               static_cast<uint16_t>(std::min<size_t>(sizeof *this, 0xFFFF)));
                data += echoB.size();
                n -= static_cast<int>(echoB.size());
            } else {
                n = 0;
            }
        }
        // Direct I/O takes the data ahead of label handling whenever it is the request in flight
        // or a status byte flags it. The flag value passed is 32 when any status-3 direct-I/O flag
        // bit is set, otherwise 0.
        if (currentRequest.load() == kRequestDirectIo || (s1 & kStatus1DirectIo) ||
            (s3 & kStatus3DirectIoAny)) {
            DirectIODataRcvd(data, n, (s3 & kStatus3DirectIoFlags) ? 32 : 0);
            pendingMask.fetch_and(~Bit(kRequestDirectIo));
            currentRequest.store(-1);
        } else if (n != 0 && (labelAccept1.load() == 1 || labelAccept2.load() == 1)) {
            if (s2 & kStatus2EmptyLabel) {
                DiscardPartialLabel();
                // An empty-label flag discards any partial label and queues a label of the empty
                // type instead; if allocation fails, nothing is queued.
                ScannerLabel* empty = new (std::nothrow) ScannerLabel;
                if (empty) {
                    empty->type = ScannerLabel::kEmptyLabel;
                    QueueLabel(empty);
                }
            } else {
                LabelDataRcvd(data, n, 1);
            }
        }
    }
    // Runs for every report, including rejected ones: the two device flags and the per-report word
    // are cleared, then the next pending message goes out.
    ClearFlags(kFlagResetInProgress | kFlagReportPending);
    perReportWord = 0;
    SendAnyPendingMessage();
}
