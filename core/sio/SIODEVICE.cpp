/*
 * Runs the link protocol between the host and one device on a serial I/O card port. Outgoing
 * frames are built into complete entries and queued on the slot's adapter, which sends them with a
 * later frame group. The link state, the sequence byte (it holds both the send and receive
 * numbers) and lastSendTime change only when queueing succeeds. Received frames arrive through
 * ProcessInput and card errors through ProcessError, while ProcessOutput drives the retry, reset
 * and idle timers. The handler methods do nothing here; they are meant to be overridden, and
 * SendMsg and SendAck are the answers they give.
 */
#include "core/sio/SIODEVICE.h"

#include <algorithm>
#include <array>
#include <cstring>

#include "core/channel/CalculateCRC.h"
#include "core/log/ErrorLog.h"
#include "core/requests/PosStatus.h"
#include "core/requests/RequestStatus.h"
#include "core/sio/SIOAM.h"
#include "core/sio/SioLinkControl.h"
#include "core/slots/ADAPTER.h"
#include "platform/base/Clock.h"

namespace {

// Module name passed with every error log entry of this file.
constexpr char kModule[] = "SIODEVICE.cpp, syscode, Vesk core library";

// Event ids of this file; LogFrame pairs each link event with one of the major codes below.
constexpr uint32_t kEventCardError = 901;
constexpr uint32_t kEventFrameReject = 903;
constexpr uint32_t kEventAckLost = 904;
constexpr uint32_t kEventOutOfSequenceConnected = 905;
constexpr uint32_t kEventOwnFrameLost = 906;
constexpr uint32_t kEventOwnFrameLostWithData = 907;
constexpr uint32_t kEventOutOfSequenceAwaiting = 908;
constexpr uint32_t kEventInformationWhileResetting = 909;
constexpr uint32_t kEventUnexpectedUa = 910;
constexpr uint32_t kEventWrongReceiveReady = 911;
constexpr uint32_t kEventReceiveReadyWhileResetting = 912;
constexpr uint32_t kEventUnrecognisedControl = 913;

// Major codes of the link's events.
constexpr uint32_t kMajorFrameReject = 802;
constexpr uint32_t kMajorInformationWhileResetting = 803;
constexpr uint32_t kMajorOutOfSequence = 804;
constexpr uint32_t kMajorAckLost = 805;
constexpr uint32_t kMajorOwnFrameLost = 806;
constexpr uint32_t kMajorUnexpectedUa = 807;
constexpr uint32_t kMajorReceiveReadyWhileResetting = 809;
constexpr uint32_t kMajorUnrecognised = 810;

// A received frame: u16 length, port, address, control, data, two check bytes.
constexpr int kControlOffset = 4;
constexpr int kDataOffset = 5;
// Two length bytes, port, address, control and two check bytes surround the data, so a 10-byte
// frame carries 3 data bytes.
constexpr int kFrameOverhead = 7;
// An outgoing entry: u16 length, port, address wait, byte wait, address, control, data, CRC.
constexpr int kEntryHeader = 7;
// The header plus the two CRC bytes, so the entry handed to the adapter is the data length plus 9.
constexpr int kEntryOverhead = 9;

// What the lost-frame handler is given when the timer, not a frame, found the loss.
constexpr unsigned char kNoFrame[] = "<<NULL>>";

// Clamps a length to what the log's 16-bit block length can hold; a negative length logs no bytes.
uint16_t blockLength(int length) {
    return static_cast<uint16_t>(std::clamp(length, 0, 0xFFFF));
}

}  // namespace

using namespace siolink;

SIODEVICE::SIODEVICE(const DeviceID& id, const char* name) : PDEV(id, name) {}

SIODEVICE::~SIODEVICE() = default;

// ---- sending ----

int SIODEVICE::SendFrame(uint8_t control, const unsigned char* data, int length) {
    // Rejects bad input before anything is built, so a failed call leaves the link untouched. Zero
    // data bytes is allowed, for acks, SNRM and resets.
    if (length < 0 || length > kMaxFrameData || (length > 0 && data == nullptr))
        return POSERR_SYS_INVALID_LENGTH;
    if (adapter == nullptr) return kStatusNoAdapter;
    std::array<uint8_t, kMaxFrameData + kEntryOverhead> entry{};
    // Counts only the bytes after the two waits. For 3 data bytes this is 7, written little-endian
    // as 7, 0, and the whole entry is 12 bytes.
    const int checked = length + 4;  // address, control, data and the two check bytes
    entry[0] = static_cast<uint8_t>(checked);
    entry[1] = static_cast<uint8_t>(checked >> 8);
    entry[2] = deviceId.port;
    entry[3] = addressWaitTime;
    entry[4] = byteWaitTime;
    entry[5] = deviceId.address;
    entry[6] = control;
    if (length > 0) std::memcpy(entry.data() + kEntryHeader, data, static_cast<size_t>(length));
    // The check covers the address, control and data (entry byte 5 onward, length + 2 bytes) and
    // is stored low byte first right after the data.
    const uint16_t crc = CalculateCRC(entry.data() + 5, length + 2);
    entry[static_cast<size_t>(kEntryHeader + length)] = static_cast<uint8_t>(crc);
    entry[static_cast<size_t>(kEntryHeader + length + 1)] = static_cast<uint8_t>(crc >> 8);
    // The adapter answers 607 when its queue would overflow; nothing is then queued, and the
    // callers leave the link state as it was.
    const int rc = adapter->SendFrame(entry.data(), length + kEntryOverhead);
    // Only a queued frame restarts the timers in ProcessOutput, which measure from lastSendTime.
    if (rc == POS_SUCCESS) lastSendTime = static_cast<int64_t>(plat::tickCount64());
    return rc;
}

int SIODEVICE::SendMsg(const unsigned char* data, int length) {
    // The sequence byte itself is the information frame's control. On success the link waits for
    // the acknowledgement and the send number advances.
    const int rc = SendFrame(sequence, data, length);
    if (rc == POS_SUCCESS) {
        linkState = kAwaitingAck;
        sequence = NextSend(sequence);
    }
    return rc;
}

int SIODEVICE::SendAck() {
    // Acknowledges up to the current receive number and marks the link connected. This ends the
    // awaiting-ack state that an in-sequence frame leaves for the handler.
    const int rc = SendFrame(ReceiveReadyFor(sequence), nullptr, 0);
    if (rc == POS_SUCCESS) linkState = kConnected;
    return rc;
}

int SIODEVICE::SendSnrm() {
    // Numbering restarts from 0, and the link stays reset-sent until an unnumbered ack or the
    // reset timer.
    const int rc = SendFrame(kSetNormalMode, nullptr, 0);
    if (rc == POS_SUCCESS) {
        sequence = 0;
        linkState = kResetSent;
    }
    return rc;
}

int SIODEVICE::SendResetCommand(const unsigned char* data, int length) {
    const int rc = SendFrame(kPowerOnReset, data, length);
    if (rc == POS_SUCCESS) linkState = kResetSent;
    return rc;
}

// The link is marked down and unconfirmed before queueing, so this holds even when the queue
// refuses the reset. pors counts only queued resets.
int SIODEVICE::SendPowerOnReset() {
    ClearFlags(kFlagLinkUp);
    NowNotConfirmed();
    const int rc = SendResetCommand(resetData, sizeof resetData);
    if (rc == POS_SUCCESS) ++pors;
    return rc;
}

void SIODEVICE::ResetSequence(const unsigned char* frame, int length) {
    // The handler runs even when the SNRM could not be queued.
    SendSnrm();
    SequenceResetInProgress(frame, length);
}

int SIODEVICE::PdevSentMsg(const DeviceID& id) const {
    // Only the SIO adapter manager keeps a queue of frames.
    auto* manager = dynamic_cast<SIOAM*>(adapter);
    // Other adapter types keep no frame queue and always answer 0.
    return manager != nullptr && manager->QuerySentMessage(id) != 0 ? 1 : 0;
}

// ---- the handlers: nothing here ----

void SIODEVICE::CommandResetInProgress() {}
void SIODEVICE::LastAckLost(const unsigned char* /*data*/, int /*length*/) {}
void SIODEVICE::LastMsgAcked() {}
void SIODEVICE::LastMsgLost(const unsigned char* /*data*/, int /*length*/) {}
void SIODEVICE::InSequenceMsgRcvd(const unsigned char* /*data*/, int /*length*/) {}
void SIODEVICE::PowerOnResetInProgress() {}
void SIODEVICE::ResetComplete() {}
// Reports no pending message by default; the callers in this file ignore the result.
int SIODEVICE::SendAnyPendingMessage() {
    return -1;
}
void SIODEVICE::SequenceResetInProgress(const unsigned char* /*frame*/, int /*length*/) {}

// ---- receiving ----

void SIODEVICE::LogFrame(uint32_t eventId, uint32_t major, const uint8_t* frame, int length) {
    // The minor code tells where the link stood: state, sequence byte and the frame's control.
    const uint8_t control = length > kControlOffset ? frame[kControlOffset] : 0;
    // For example, state 2, sequence 0x35 and control 0x11 give 0x023511. The control is 0 when
    // the frame is too short to hold one.
    const uint32_t minor =
        static_cast<uint32_t>(linkState) << 16 | static_cast<uint32_t>(sequence) << 8 | control;
    clErrorLog(eventId, major, minor, kModule, this, sizeof(SIODEVICE), frame, blockLength(length));
}

void SIODEVICE::ProcessInput(const uint8_t* frame, int length) {
    // A frame needs at least five bytes to reach its control byte.
    if (frame == nullptr || length <= kControlOffset) return;  // nothing that could be a frame
    // Any frame counts as an answer and ends a run of losses counted by ProcessError.
    missCount = 0;
    const uint8_t control = frame[kControlOffset];
    // Information frames are tested first. A control matching none of the known ones forces a
    // power-on reset.
    if (IsInformation(control)) {
        OnInformationFrame(frame, length);
    } else if (IsReceiveReady(control)) {
        OnReceiveReady(frame, length);
    } else if (control == kDisconnectedMode) {
        OnDisconnectedMode();
    } else if (control == kUnnumberedAck) {
        OnUnnumberedAck(frame, length);
    } else if (control == kFrameReject) {
        OnFrameReject(frame, length);
    } else {
        OnUnrecognisedFrame(frame, length);
    }
}

void SIODEVICE::OnInformationFrame(const uint8_t* frame, int length) {
    const uint8_t control = frame[kControlOffset];
    const int ns = SendNumber(control);
    const int nr = ReceiveNumber(control);
    const int ourNr = ReceiveNumber(sequence);
    const int ourNs = SendNumber(sequence);
    const unsigned char* data = frame + kDataOffset;
    // Strips the 5-byte head and the 2 check bytes; a short frame gives no data rather than a
    // negative length.
    const int dataLength = std::max(0, length - kFrameOverhead);

    switch (linkState) {
        case kNew:
            // A device that talks before the link is set up is reset first, and its frame is
            // dropped.
            SendPowerOnReset();
            break;
        case kConnected:
            // The receive number advances before the handler sees the data.
            if (ns == ourNr) {
                sequence = NextReceive(sequence);
                InSequenceMsgRcvd(data, dataLength);
            } else if (ns == Previous(ourNr)) {
                LogFrame(kEventAckLost, kMajorAckLost, frame, length);
                LastAckLost(data, dataLength);
                ++acksLost;
            } else {
                LogFrame(kEventOutOfSequenceConnected, kMajorOutOfSequence, frame, length);
                ResetSequence(frame, length);
            }
            break;
        case kAwaitingAck:
            // The frame both acknowledges ours and is the next one expected.
            if (nr == ourNs && ns == ourNr) {
                LastMsgAcked();
                sequence = NextReceive(sequence);
                // The state stays until the handler answers (SendMsg or SendAck).
                InSequenceMsgRcvd(data, dataLength);
            } else if (ns == Previous(ourNr) && nr == Previous(ourNs)) {
                LogFrame(kEventOwnFrameLost, kMajorOwnFrameLost, frame, length);
                sequence = PreviousSend(sequence);
                LastMsgLost(data, dataLength);
                ++msgsLost;
                SendAnyPendingMessage();
            } else if (ns == ourNr && nr == Previous(ourNs)) {
                LogFrame(kEventOwnFrameLostWithData, kMajorOwnFrameLost, frame, length);
                sequence = NextReceive(PreviousSend(sequence));
                LastMsgLost(data, dataLength);
                ++msgsLost;
                InSequenceMsgRcvd(data, dataLength);
            } else {
                LogFrame(kEventOutOfSequenceAwaiting, kMajorOutOfSequence, frame, length);
                ResetSequence(frame, length);
            }
            break;
        case kResetSent:
            // Information arriving before the reset is answered restarts the reset.
            LogFrame(kEventInformationWhileResetting, kMajorInformationWhileResetting, frame, length);
            ResetSequence(frame, length);
            break;
        default:
            break;
    }
}

void SIODEVICE::OnReceiveReady(const uint8_t* frame, int length) {
    switch (linkState) {
        case kNew:
            SendSnrm();
            break;
        case kConnected:
            break;
        case kAwaitingAck:
            // A receive-ready naming our current send number acknowledges the last frame and
            // connects the link.
            if (ReceiveNumber(frame[kControlOffset]) == SendNumber(sequence)) {
                linkState = kConnected;
                LastMsgAcked();
                SendAnyPendingMessage();
            } else {
                LogFrame(kEventWrongReceiveReady, kMajorOwnFrameLost, frame, length);
                sequence = PreviousSend(sequence);
                // Here the loss handler is given the whole frame, not just its data.
                LastMsgLost(frame, length);
                SendAnyPendingMessage();
                ++msgsLost;
            }
            break;
        case kResetSent:
            LogFrame(kEventReceiveReadyWhileResetting, kMajorReceiveReadyWhileResetting, frame, length);
            ResetSequence(frame, length);
            break;
        default:
            break;
    }
}

void SIODEVICE::OnDisconnectedMode() {
    // Counted even when the SNRM cannot be queued; the flags and the handler then wait for the
    // next disconnected-mode frame.
    ++rols;
    if (SendSnrm() != POS_SUCCESS) return;
    ClearFlags(kFlagLinkUp);
    NowNotConfirmed();
    PowerOnResetInProgress();
}

void SIODEVICE::OnUnnumberedAck(const uint8_t* frame, int length) {
    switch (linkState) {
        case kNew:
            SendSnrm();
            break;
        case kResetSent:
            // SNRM and the power-on reset both leave the link reset-sent, so this ack completes
            // either one.
            linkState = kConnected;
            SetFlags(kFlagLinkUp);
            ResetComplete();
            SendAnyPendingMessage();
            break;
        case kConnected:
        case kAwaitingAck:
            // An ack while connected or awaiting an ack restarts the numbering.
            LogFrame(kEventUnexpectedUa, kMajorUnexpectedUa, frame, length);
            ResetSequence(frame, length);
            break;
        default:
            break;
    }
}

void SIODEVICE::OnFrameReject(const uint8_t* frame, int length) {
    LogFrame(kEventFrameReject, kMajorFrameReject, frame, length);
    ++cmdRejects;
    // The reset handler runs whether or not the reset could be queued.
    SendPowerOnReset();
    CommandResetInProgress();
}

void SIODEVICE::OnUnrecognisedFrame(const uint8_t* frame, int length) {
    LogFrame(kEventUnrecognisedControl, kMajorUnrecognised, frame, length);
    ++unkMsgs;
    SendPowerOnReset();
}

void SIODEVICE::ProcessError(const uint8_t* data, int length) {
    // Only single-byte error reports are handled.
    if (data == nullptr || length != 1) return;
    if (data[0] == kMessageLost) {
        // Any received frame clears missCount, so it counts losses in a row. Reaching kMissLimit
        // turns the timers' retries into an SNRM or a reset.
        ++timeOuts;
        ++missCount;
    } else if (data[0] == kMessageError) {
        clErrorLog(kEventCardError, POSERR_SYS_INTERNAL_ERROR, static_cast<uint32_t>(linkState), kModule,
                   this, sizeof(SIODEVICE));
    }
}

// ---- timers ----

void SIODEVICE::ProcessOutput(long nowMs) {
    // nowMs must come from the same millisecond clock as plat::tickCount64, which sets
    // lastSendTime in SendFrame.
    const int64_t now = nowMs;
    switch (linkState) {
        case kNew:
            // The first pass in the new state starts the delay. Until a reset is queued, the delay
            // keeps counting from that pass, so a refused reset is retried on every later pass.
            if (!TestFlags(kFlagResetTimerStarted)) {
                SetFlags(kFlagResetTimerStarted);
                lastSendTime = now;
            }
            if (now >= lastSendTime + kPowerOnResetDelayMs) SendPowerOnReset();
            break;
        case kConnected:
            // The SNRM needs both an idle period since the last queued frame and kMissLimit losses
            // in a row; otherwise any pending message is offered.
            if (now >= lastSendTime + kIdleCheckMs && missCount >= kMissLimit) {
                SendSnrm();
            } else {
                SendAnyPendingMessage();
            }
            break;
        case kAwaitingAck:
            if (now < lastSendTime + ackWaitTime) break;
            // After too many losses in a row, the frame is given up and the device is reset.
            if (missCount >= kMissLimit) {
                SendPowerOnReset();
            } else {
                sequence = PreviousSend(sequence);
                // A marker stands in for a frame, telling the handler that the timer found the
                // loss; the handler gets its 8 characters without the terminator.
                LastMsgLost(kNoFrame, static_cast<int>(sizeof kNoFrame - 1));
                ++msgsLost;
                SendAnyPendingMessage();  // the handler put the frame back to be sent again
            }
            break;
        case kResetSent:
            // If a reset gets no answer, the reset repeats, and each queued one restarts the wait.
            if (now >= lastSendTime + kResetAnswerMs) SendPowerOnReset();
            break;
        default:
            break;
    }
}
