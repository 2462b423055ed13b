/*
 * USCP is the scanner's physical side. Requests are bits in pendingMask, set by TellPhys and by
 * power-on; SendAnyPendingMessage writes the lowest bit's message only while no request is
 * current. Report bytes collect in partial_ until a complete chunk arrives, and are then parsed,
 * queued if a label-acceptance flag is set, and announced to the owning VDEV. sendLock_ guards
 * configuration and message building; labelLock_ guards the partial bytes, the label queue, the
 * overrun state and the direct-I/O answers.
 */
#include "standins/kivscan/USCP.h"

#include <algorithm>
#include <bit>
#include <cstring>
#include <new>

#include "contracts/ClientCodes.h"
#include "contracts/ScannerProtocol.h"
#include "core/log/ErrorLog.h"
#include "core/objects/VDEV.h"
#include "core/os/ObjectLock.h"
#include "standins/kivscan/DirectWrite.h"

namespace {

constexpr char kModule[] = "USCP.cpp, kivscan, Vesk scanner base library";
constexpr uint32_t kEventLabelOverrun = 34921;

}  // namespace

USCP::USCP(const DeviceID& id, const unsigned char* name) : HIDDEVICE(id, name) {
    deviceType = kScannerDeviceType;
}

USCP::~USCP() = default;

void USCP::PowerOnResetInProgress() {
    // After power-on the scanner is asked for its status first, then given its configuration. A request
    // that was on its way when the scanner went away is answered by nobody: it is not waited for.
    currentRequest.store(-1);
    // The lowest bit is sent first, so status (bit 2) goes before configuration A (7) and its
    // read-back (8), unless reset (bit 0) is also pending.
    pendingMask.fetch_or(1u << kRequestStatus | 1u << kRequestConfigA | 1u << kRequestReadConfigA);
}

void USCP::SendAnyPendingMessage() {
    std::lock_guard guard(sendLock_);
    for (;;) {
        // Only one request is outstanding at a time. Nothing is sent until currentRequest is back
        // at -1.
        if (currentRequest.load() != -1) return;
        const uint32_t mask = pendingMask.load();
        if (mask == 0) return;
        // The lowest pending request is picked. For example, a mask of 0x280 (bits 7 and 9) gives
        // n = 7, so configuration A goes before B.
        const int n = std::countr_zero(mask);
        uint8_t message[scanproto::kOutputBytes] = {};
        switch (n) {
            case kRequestReset:
                message[0] = scanproto::kCmdReset;
                break;
            case kRequestStatus:
                message[0] = scanproto::kCmdStatus;
                break;
            case kRequestConfigA:
                // configAMessage is refreshed from configurationA when that exists, otherwise the
                // bytes last held are sent again. Byte 0 of the sent message is then replaced by
                // the command, while configAMessage keeps configuration A's own first byte.
                if (configurationA) std::memcpy(configAMessage.data(), configurationA, configAMessage.size());
                std::memcpy(message, configAMessage.data(), configAMessage.size());
                message[0] = scanproto::kCmdConfigA;
                break;
            case kRequestReadConfigA:
                message[0] = scanproto::kCmdReadConfigA;
                break;
            case kRequestConfigB:
                // The pairs start at the message's second byte.
                configBMessage[0] = scanproto::kCmdConfigB;
                // Configuration bytes 2 to 9 become message bytes 1 to 8. For example, {x, 0, p1 …
                // p8, y} is sent as {command, p1 … p8, 0}.
                std::memcpy(&configBMessage[1], &nextConfigB_[2], 8);
                configBMessage[9] = 0;
                std::memcpy(message, configBMessage.data(), configBMessage.size());
                break;
            case kRequestReadConfigB:
                message[0] = scanproto::kCmdReadConfigB;
                break;
            case kRequestDirectIo:
                message[0] = scanproto::kCmdDirectIo;
                message[1] = static_cast<uint8_t>(directIoLength_);
                // TellPhys keeps directIoLength_ at 10 or less, so the data fits after the command
                // and length bytes.
                std::memcpy(&message[2], directIo_.data(), static_cast<size_t>(directIoLength_));
                break;
            default:
                // An unknown bit is dropped so the loop can move on; otherwise it would pick the
                // same bit forever.
                pendingMask.fetch_and(~(1u << n));  // nothing this base sends
                continue;
        }
        // The bit stays in pendingMask. Marking the request current keeps every other send waiting
        // until its answer is handled.
        currentRequest.store(n);
        if (HIDWrite(scanproto::kUsagePage, scanproto::kOutputUsage, reinterpret_cast<char*>(message),
                     sizeof message) != 0) {
            // On failure the bit is still the lowest pending one, so the next call retries the
            // same request.
            currentRequest.store(-1);  // stays pending: sent again on the next chance
        }
        return;
    }
}

bool USCP::SentConfigurationMatches(bool a, size_t offset, std::span<const uint8_t> echo) {
    std::lock_guard guard(sendLock_);
    const std::span<const uint8_t> sent =
        a ? std::span<const uint8_t>(configAMessage) : std::span<const uint8_t>(configBMessage);
    // This is written so no sum can overflow. For an 11-byte message at offset 2, an echo of 9
    // bytes is compared, while one of 10 gives false.
    if (offset > sent.size() || echo.size() > sent.size() - offset) return false;
    return std::memcmp(echo.data(), sent.data() + offset, echo.size()) == 0;
}

bool USCP::FallBackConfigurationA(const std::array<uint8_t, 11>& fallback) {
    std::lock_guard guard(sendLock_);
    // It returns true only when the stored bytes actually change; it sets no pending bit itself.
    if (!configurationA || std::memcmp(configurationA, fallback.data(), fallback.size()) == 0) return false;
    std::memcpy(configurationA, fallback.data(), fallback.size());
    return true;
}

int USCP::TellPhys(const VDEV*, int code, uint8_t* buffer, int length) {
    switch (code) {
        case kTellConfigA:
            // Wrong length or null data gives 318 with nothing stored or queued.
            if (length != 11 || !buffer) return 318;
            {
                std::lock_guard guard(sendLock_);
                // Without configuration storage the request is still queued, and the last
                // configAMessage bytes go out.
                if (configurationA) std::memcpy(configurationA, buffer, 11);
            }
            labelAccept1 = 1;
            // The read-back is queued with the write so the scanner's echo can be compared.
            pendingMask.fetch_or(1u << kRequestConfigA | 1u << kRequestReadConfigA);
            break;
        case kTellConfigB:
            if (length != 11 || !buffer) return 318;
            {
                std::lock_guard guard(sendLock_);
                std::memcpy(nextConfigB_.data(), buffer, nextConfigB_.size());
            }
            pendingMask.fetch_or(1u << kRequestConfigB | 1u << kRequestReadConfigB);
            break;
        case kTellDirectIo: {
            // The buffer must be the DirectWrite record itself, so its length is the record's
            // size.
            if (length != static_cast<int>(sizeof(DirectWrite)) || !buffer) return 318;
            auto* request = reinterpret_cast<DirectWrite*>(buffer);
            // At most 10 bytes are accepted, and a zero length may come with null data.
            if (request->length > directIo_.size() || (request->length && !request->data)) return 318;
            {
                std::lock_guard guard(sendLock_);
                std::memcpy(directIo_.data(), request->data, request->length);
                directIoLength_ = static_cast<int>(request->length);
            }
            // count reports every byte taken as soon as it is stored, before the message is
            // written.
            request->count = request->length;
            pendingMask.fetch_or(1u << kRequestDirectIo);
            break;
        }
        default:
            // Other codes go to PDEV without the virtual device.
            return PDEV::TellPhys(nullptr, code, buffer, length);
    }
    // A send is tried at once; if another request is current, this one waits in the mask.
    SendAnyPendingMessage();
    return 0;
}

int USCP::Acquire(VDEV* vdev) {
    const int rc = PDEV::Acquire(vdev);
    // Labels are accepted only after the base acquire succeeds.
    if (rc == 0) labelAccept1 = 1;
    return rc;
}

int USCP::Release(VDEV* vdev) {
    const int rc = PDEV::Release(vdev);
    // When the base release fails, the queue and flags are left as they were.
    if (rc != 0) return rc;
    // Nobody holds the scanner: what was scanned for the holder goes with it, and nothing more is kept.
    std::lock_guard guard(labelLock_);
    labelAccept1 = 0;
    labelAccept2 = 0;
    partial_.clear();
    labels_.clear();
    overrun_ = false;
    directIoAnswers_.clear();
    return rc;
}

int USCP::ParseLabelData(const unsigned char* data, int length, ScannerLabel*& label, int& used) {
    label = new (std::nothrow) ScannerLabel;
    used = 0;
    if (!label) return 1;
    // Negative lengths become 0 and long ones are cut to 64 bytes. For example, 80 bytes gives
    // length 64, and used is 64.
    const int n = std::clamp(length, 0, ScannerLabel::kMaxBytes);
    label->type = 1;
    label->length = static_cast<uint16_t>(n);
    if (n) std::memcpy(label->data, data, static_cast<size_t>(n));
    used = n;
    return 0;
}

void USCP::StandardizeLabel(ScannerLabel*) {}

int USCP::TimeToResetScanner() {
    return 0;
}

void USCP::LabelDataRcvd(const unsigned char* data, int length, int complete) {
    std::vector<uint8_t> whole;
    {
        std::lock_guard guard(labelLock_);
        // Chunks append until one is marked complete; a negative length appends nothing.
        partial_.insert(partial_.end(), data, data + std::max(length, 0));
        if (!complete) return;
        // The swap empties partial_ under the lock, so parsing runs outside it.
        whole.swap(partial_);
    }
    ScannerLabel* label = nullptr;
    int used = 0;
    // If allocation fails, the bytes are dropped without a label.
    if (ParseLabelData(whole.data(), static_cast<int>(whole.size()), label, used) != 0 || !label) return;
    StandardizeLabel(label);
    QueueLabel(label);
}

void USCP::QueuePartialLabels() {
    std::vector<uint8_t> part;
    {
        std::lock_guard guard(labelLock_);
        // Whatever was gathered is queued as a label even though no complete chunk ended it.
        part.swap(partial_);
    }
    if (part.empty()) return;
    ScannerLabel* label = nullptr;
    int used = 0;
    if (ParseLabelData(part.data(), static_cast<int>(part.size()), label, used) == 0 && label)
        QueueLabel(label);
}

void USCP::DiscardPartialLabel() {
    std::lock_guard guard(labelLock_);
    partial_.clear();
}

void USCP::QueueLabel(ScannerLabel*& label) {
    if (!label) return;
    bool queued = false, overrun = false;
    {
        std::lock_guard guard(labelLock_);
        // Checked under the queue's lock, which a release also takes: a label is either the holder's
        // (and goes with a release) or dropped, never left for the next application.
        if (labelAccept1.load() == 1 || labelAccept2.load() == 1) {
            std::vector<uint8_t> bytes(label->data,
                                       label->data + std::min<int>(label->length, ScannerLabel::kMaxBytes));
            // An empty label is queued with no bytes and reads back as length 0.
            if (label->type == ScannerLabel::kEmptyLabel) bytes.clear();
            if (labels_.size() >= kMaxQueuedLabels) {
                labels_.pop_front();
                ++lostLabels_;
                // Each drop counts, but only the first since the holder last heard is logged. For
                // example, two labels beyond 256 drop two of the oldest, add 2 to lostLabels_ and
                // log once.
                overrun = !overrun_;
                overrun_ = true;
            }
            labels_.push_back(std::move(bytes));
            queued = true;
        }
    }
    // The label is freed whether it was queued or not, and the caller's pointer is nulled.
    delete label;
    label = nullptr;
    // Logging and notifying happen after labelLock_ is released.
    if (overrun)
        clErrorLog(kEventLabelOverrun, POSERR_SYS_DATA_LOST, static_cast<uint32_t>(kMaxQueuedLabels), kModule,
                   this, static_cast<uint16_t>(std::min<size_t>(sizeof *this, 0xFFFF)));
    if (queued) Notify();
}

void USCP::DirectIODataRcvd(const unsigned char* data, int length, int flag) {
    std::lock_guard guard(labelLock_);
    // The oldest answer goes first, so the newest 16 remain.
    if (directIoAnswers_.size() >= kMaxDirectIoAnswers) directIoAnswers_.pop_front();
    directIoAnswers_.emplace_back(std::vector<uint8_t>(data, data + std::max(length, 0)), flag);
}

void USCP::Notify() {
    // The label stays queued when the mutex cannot be had; the next label tells of both.
    ObjectLock<PDEV> lock(*this);
    if (!lock.held()) return;
    // owner is read once, under the device's mutex.
    if (VDEV* vdev = owner) vdev->TellVirt(this, kTellLabelQueued, nullptr, 0);
}

int USCP::TakeLabel(std::span<uint8_t> buffer, int& count) {
    count = 0;
    std::lock_guard guard(labelLock_);
    // The overrun is reported on a read of its own, which clears it; the waiting labels stay for
    // the next read.
    if (overrun_) {
        overrun_ = false;
        return POSERR_SYS_DATA_LOST;
    }
    if (labels_.empty()) return 0;
    const std::vector<uint8_t>& oldest = labels_.front();
    // The label stays queued and count stays 0.
    if (oldest.size() > buffer.size()) return POSERR_SYS_BUFFER_TOO_SMALL;
    std::copy(oldest.begin(), oldest.end(), buffer.begin());
    count = static_cast<int>(oldest.size());
    labels_.pop_front();
    return 0;
}

bool USCP::TakeLabel(std::vector<uint8_t>& label) {
    std::lock_guard guard(labelLock_);
    if (labels_.empty()) return false;
    // This form takes the label whatever its size and leaves the overrun flag untouched.
    label = std::move(labels_.front());
    labels_.pop_front();
    return true;
}

size_t USCP::QueuedLabels() const {
    std::lock_guard guard(labelLock_);
    return labels_.size();
}

uint32_t USCP::LostLabels() const {
    std::lock_guard guard(labelLock_);
    return lostLabels_;
}

std::vector<std::pair<std::vector<uint8_t>, int>> USCP::DirectIoAnswers() const {
    std::lock_guard guard(labelLock_);
    // A copy is returned, so the caller can use it without holding the lock.
    return {directIoAnswers_.begin(), directIoAnswers_.end()};
}
