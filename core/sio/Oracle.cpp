/*
 * Gives the identification device its link behaviour on top of SIODEVICE. Resets raise
 * kFlagRestartIdentify and clear the subclass's scratch words. A lost message is put back as
 * pending, and SendAnyPendingMessage sends it and records it as the last one. Once handedOver is
 * set, input and output no longer reach the link layer. CreateNewDevice builds the replacement
 * through the slot, initialises and links it with the port raised by one, opens it, copies the
 * link state across and lets it answer the device's frame; on every return path this object then
 * goes to the adapter through HandOver.
 */
#include "core/sio/Oracle.h"

#include <memory>

#include "core/log/ErrorLog.h"
#include "core/objects/COMD.h"
#include "core/objects/DeviceLock.h"
#include "core/requests/PosStatus.h"
#include "core/slots/ADAPTER.h"
#include "core/slots/SLOT.h"

namespace {

constexpr char kModule[] = "Oracle.cpp, syscode, Vesk core library";

constexpr uint32_t kEventReplacementOpenFailed = 1701;
constexpr uint32_t kEventReplacementLinkFailed = 1702;

// Returns the slot the id names in the shared COMD, or null when there is no COMD or the index is
// past the slots.
SLOT* slotOf(const DeviceID& id) {
    COMD* comd = pcomd;
    if (comd == nullptr || id.slot >= comd->slots.size()) return nullptr;
    return comd->slots[id.slot].get();
}

// The replacement stands one port above its own while the identification object still holds the
// DeviceID, so that the slot sees two distinct devices.
class RaisedPort {
  public:
    // Raises the port for the guard's lifetime and restores the saved value on destruction, which
    // includes each early return out of the enclosing block.
    explicit RaisedPort(PDEV& pdev) : pdev_(pdev), port_(pdev.deviceId.port) {
        pdev_.deviceId.port = static_cast<uint8_t>(port_ + 1);
    }
    ~RaisedPort() { pdev_.deviceId.port = port_; }
    RaisedPort(const RaisedPort&) = delete;
    RaisedPort& operator=(const RaisedPort&) = delete;

  private:
    PDEV& pdev_;
    uint8_t port_;
};

}  // namespace

Oracle::Oracle(const DeviceID& id, const unsigned char* name)
    : Oracle(id, reinterpret_cast<const char*>(name)) {}

Oracle::Oracle(const DeviceID& id, const char* name) : SIODEVICE(id, name) {
    vdevClassId = kClassId;
    deviceType = kDeviceClass;
}

Oracle::~Oracle() = default;

void Oracle::ProcessInput(const uint8_t* frame, int length) {
    if (handedOver) return;  // the replacement, or nobody, answers to the address now
    inInput = 1;
    SIODEVICE::ProcessInput(frame, length);
    inInput = 0;
}

void Oracle::ProcessOutput(long nowMs) {
    if (handedOver) return;
    SIODEVICE::ProcessOutput(nowMs);
}

void Oracle::CommandResetInProgress() {
    // Each kind of reset marks the identification for restart. Command and power-on resets also
    // clear the subclass's scratch words, and a power-on reset forgets the last message, so a
    // later loss has nothing to resend.
    SetFlags(kFlagRestartIdentify);
    scratch[0] = 0;
    scratch[1] = 0;
}

void Oracle::SequenceResetInProgress(const unsigned char* /*frame*/, int /*length*/) {
    SetFlags(kFlagRestartIdentify);
}

void Oracle::PowerOnResetInProgress() {
    SetFlags(kFlagRestartIdentify);
    lastMessage = {};
    scratch[0] = 0;
    scratch[1] = 0;
}

void Oracle::ResetComplete() {
    ClearFlags(kFlagRestartIdentify);
}

void Oracle::LastAckLost(const unsigned char* /*data*/, int /*length*/) {
    // The peer didn't get our acknowledgement, so it is sent again.
    SendAck();
}

void Oracle::LastMsgAcked() {}

void Oracle::LastMsgLost(const unsigned char* /*data*/, int /*length*/) {
    // Puts the last message back as pending, so the next SendAnyPendingMessage repeats it; nothing
    // happens when no message was sent.
    if (lastMessage.data() != nullptr) pendingMessage = lastMessage;
}

int Oracle::SendAnyPendingMessage() {
    // -1 tells the caller that nothing was pending; CreateNewDevice then falls back to a plain
    // acknowledgement.
    if (pendingMessage.data() == nullptr) return -1;
    scratch[0] = 0;
    // On failure pendingMessage is left as it is, so a later call retries it.
    if (const int rc = SendMsg(pendingMessage.data(), static_cast<int>(pendingMessage.size()));
        rc != POS_SUCCESS)
        return rc;
    lastMessage = pendingMessage;
    pendingMessage = {};
    // When the subclass has set resendMark, each successful send restarts the identification.
    if (resendMark == 1) SetFlags(kFlagRestartIdentify);
    return POS_SUCCESS;
}

void Oracle::HandOver() {
    scratch[0] = 0;
    // handedOver is set before the adapter is told, so input and output stop even when there is no
    // adapter.
    handedOver = 1;
    if (adapter == nullptr) return;
    // In SIOAM this flag makes the running pass delete ready devices and rebuild its poll list.
    adapter->pdevListChanged = 1;
    adapter->PdevReadyToBeDeleted(this);
}

void Oracle::CreateNewDevice(long classId) {
    SLOT* slot = slotOf(deviceId);
    std::unique_ptr<PDEV> made;
    // A failed or empty creation leaves nothing to replace, but this object is still handed over.
    if (slot == nullptr || slot->CreatePdev(deviceId, static_cast<int>(classId), made) != POS_SUCCESS ||
        !made) {
        HandOver();
        return;
    }
    PDEV& pdev = *made;
    auto logFailure = [&](uint32_t eventId, int status) {
        // An absent device is no failure worth an event.
        if (status == POSERR_SYS_DEVICE_OFFLINE) return;
        clErrorLog(eventId, static_cast<uint32_t>(status), 0, kModule, this, sizeof(Oracle), &pdev,
                   sizeof(PDEV));
    };

    {
        // Init and AddPdev run with the replacement one port up, so the slot sees two distinct
        // devices while both are present.
        RaisedPort raised(pdev);
        if (const int rc = pdev.Init(); rc != POS_SUCCESS) {
            logFailure(kEventReplacementLinkFailed, rc);
            HandOver();
            return;
        }
        if (const int rc = slot->AddPdev(&pdev); rc != POS_SUCCESS) {
            logFailure(kEventReplacementLinkFailed, rc);
            pdev.Term();  // it attached to the adapter at Init
            slot->ForgetPdev(&pdev);
            HandOver();
            return;
        }
    }
    // Open runs at the real port. On failure the port is raised again for Term and ForgetPdev, so
    // they act on the replacement and not on this object; made still owns the replacement and
    // deletes it on return.
    if (const int rc = pdev.Open(nullptr); rc != POS_SUCCESS) {
        {
            RaisedPort raised(pdev);
            pdev.Term();  // which unlinks it
            slot->ForgetPdev(&pdev);
        }
        logFailure(kEventReplacementOpenFailed, rc);
        HandOver();
        return;
    }
    // From here the unique_ptr no longer deletes the replacement.
    made.release();  // the slot's list holds it now

    // Only an SIODEVICE replacement takes over the link. Its link state, send time, sequence, miss
    // count and link-up flag are copied, so the exchange goes on where this object left it.
    if (auto* link = dynamic_cast<SIODEVICE*>(&pdev)) {
        link->linkState = linkState;
        link->lastSendTime = lastSendTime;
        link->sequence = sequence;
        link->missCount = missCount;
        if (TestFlags(kFlagLinkUp)) {
            link->SetFlags(kFlagLinkUp);
        } else {
            link->ClearFlags(kFlagLinkUp);
        }
        // The device's frame is acknowledged by the new link, so that its state follows the ack.
        DeviceLock lock(pdev);
        // Under the device lock, the replacement's pending message goes out as the answer; when
        // nothing is pending (-1), a plain acknowledgement is sent instead.
        if (lock.held() && link->SendAnyPendingMessage() == -1) link->SendAck();
    } else {
        // The replacement has no link, so this object acknowledges the frame itself.
        SendAck();
    }
    // This object steps one port down before deletion, so it and the replacement stand at distinct
    // DeviceIDs while both remain listed.
    deviceId.port = static_cast<uint8_t>(deviceId.port - 1);
    HandOver();
}
