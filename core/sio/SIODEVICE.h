// The link of one device on a serial I/O adapter card: the base of every SIO device class, in this
// library and in the device plug-in libraries.
//
// The card polls the device on the host's behalf and hands over each frame it sends; the host queues
// its own frames through the adapter (SendFrame). SIODEVICE numbers and acknowledges information
// frames, resets the link when the device or the timers call for it, counts the errors, and passes the
// in-sequence data and the link events to its subclass through nine handlers, which do nothing here.
//
// Link states: 0 new (the reset timer runs), 1 connected, 2 awaiting an acknowledgement, 3 reset sent
// (awaiting UA). The adapter calls ProcessInput, ProcessError and ProcessOutput with the slot and the
// device locked; everything here runs on the slot's service thread.
#pragma once

#include <cstdint>

#include "core/objects/PDEV.h"

class SIODEVICE : public PDEV {
  public:
    // Header flag: the reset timer of a new link has started (its start is in lastSendTime).
    static constexpr uint32_t kFlagResetTimerStarted = 0x2000;

    static constexpr uint8_t kDefaultAddressWaitTime = 30;
    static constexpr int kDefaultAckWaitTime = 500;
    // The adapter's answer when its queue has no room for a frame.
    static constexpr int kQueueFull = 607;
    // The most data one frame can carry: the adapter's queue holds 1,743 bytes, 9 of them the entry's
    // own.
    static constexpr int kMaxFrameData = 1743 - 9;

    enum LinkState : int { kNew = 0, kConnected = 1, kAwaitingAck = 2, kResetSent = 3 };

    SIODEVICE(const DeviceID& id, const char* name);
    ~SIODEVICE() override;

    // A frame from the device, as the card delivered it: u16 length L, port, address, control, data,
    // two check bytes (L + 3 bytes in all). Frames too short to hold a control byte are ignored.
    void ProcessInput(const uint8_t* frame, int length) override;
    // A one-byte message of the card about this device: 19 lost poll, 32 error (event 901).
    void ProcessError(const uint8_t* data, int length) override;
    // The link timers, on every adapter pass without a dispatched frame.
    void ProcessOutput(long nowMs) override;

    int GetMsgsLost() override { return static_cast<int>(msgsLost); }
    int GetAcksLost() override { return static_cast<int>(acksLost); }
    int GetTimeOuts() override { return static_cast<int>(timeOuts); }
    int GetPors() override { return static_cast<int>(pors); }
    int GetRols() override { return static_cast<int>(rols); }
    int GetCmdRejects() override { return static_cast<int>(cmdRejects); }
    int GetUnkMsgs() override { return static_cast<int>(unkMsgs); }
    uint8_t GetAddressWaitTime() override { return addressWaitTime; }
    void SetAddressWaitTime(uint8_t value) override { addressWaitTime = value; }
    uint8_t GetByteWaitTime() override { return byteWaitTime; }
    void SetByteWaitTime(uint8_t value) override { byteWaitTime = value; }
    uint8_t GetEcLevel() override { return ecLevel; }
    void SetEcLevel(uint8_t value) override { ecLevel = value; }
    int GetAckWaitTime() override { return ackWaitTime; }
    void SetAckWaitTime(int value) override { ackWaitTime = value; }

    // Sends an information frame with the data: on success state 2 and N(S) + 1. The adapter's status
    // (607 when its queue is full; 327 without an adapter; 318 for a length no frame can carry).
    virtual int SendMsg(const unsigned char* data, int length);
    // The link events. Subclasses override those they need; here they do nothing.
    virtual void CommandResetInProgress();                            // the device rejected a frame
    virtual void LastAckLost(const unsigned char* data, int length);  // the device repeated its last frame
    virtual void LastMsgAcked();                                      // the device acknowledged ours
    virtual void LastMsgLost(const unsigned char* data, int length);  // the device missed ours
    virtual void InSequenceMsgRcvd(const unsigned char* data, int length);  // the device's data
    virtual void PowerOnResetInProgress();  // the device is in disconnected mode
    virtual void ResetComplete();           // the device acknowledged a reset
    // Sends what the subclass has waiting: its status, -1 when nothing was pending (here: always).
    virtual int SendAnyPendingMessage();
    // The sequence numbers were lost; the link is being reset.
    virtual void SequenceResetInProgress(const unsigned char* frame, int length);

    // Acknowledges the device's frames up to N(R): on success state 1.
    int SendAck();
    // 1 when the adapter still holds a queued frame for that port and address, else 0.
    int PdevSentMsg(const DeviceID& id) const;

    uint8_t resetData[2] = {0x00, 0x40};  // the data of the power-on reset frame
    // Counters, in the order the status display shows them.
    uint32_t timeOuts = 0;     // lost-message reports of the card
    uint32_t pors = 0;         // power-on resets sent
    uint32_t rols = 0;         // disconnected-mode frames received
    uint32_t cmdRejects = 0;   // frame rejects received
    uint32_t unkMsgs = 0;      // frames with a control byte nobody knows
    uint32_t msgsLost = 0;     // our frames sent again
    uint32_t acksLost = 0;     // the device's frames received twice
    int64_t lastSendTime = 0;  // clock ms of the last frame queued (state 0: start of the reset timer)
    int linkState = kNew;
    uint8_t sequence = 0;  // N(R) << 5 | N(S) << 1
    int missCount = 0;     // lost-message reports since the last frame received
    uint8_t addressWaitTime = kDefaultAddressWaitTime;
    uint8_t byteWaitTime = 0;
    uint8_t ecLevel = 0;
    int ackWaitTime = kDefaultAckWaitTime;  // ms

  protected:
    // Resets the link's sequence numbers: on success N(R) = N(S) = 0 and state 3.
    int SendSnrm();
    // Sends the reset command with its data: on success state 3.
    int SendResetCommand(const unsigned char* data, int length);
    // The device counts as gone until it answers the reset: link down, offline, reset command.
    int SendPowerOnReset();
    // Out of sequence: SNRM, then tells the subclass.
    void ResetSequence(const unsigned char* frame, int length);

  private:
    // Queues one frame entry with the adapter; every success stamps lastSendTime.
    int SendFrame(uint8_t control, const unsigned char* data, int length);
    void OnInformationFrame(const uint8_t* frame, int length);
    void OnReceiveReady(const uint8_t* frame, int length);
    void OnDisconnectedMode();
    void OnUnnumberedAck(const uint8_t* frame, int length);
    void OnFrameReject(const uint8_t* frame, int length);
    void OnUnrecognisedFrame(const uint8_t* frame, int length);
    void LogFrame(uint32_t eventId, uint32_t major, const uint8_t* frame, int length);
};
