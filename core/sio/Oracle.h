// The identification device: the SIO sniffer makes one (requested class 1700) for every address that
// answers, as the identification class the device table names for that address, a subclass from a
// device plug-in library. The subclass talks to the device until it knows what it is and then calls
// CreateNewDevice, which puts the real device class in its place and hands the link over to it.
//
// A subclass keeps its request in pendingMessage (sent by SendAnyPendingMessage) and implements
// InSequenceMsgRcvd. The bytes of pendingMessage and lastMessage belong to the subclass and must stay
// valid while they are referred to (as a rule they are constant request tables).
#pragma once

#include <cstdint>
#include <span>

#include "core/sio/SIODEVICE.h"

class Oracle : public SIODEVICE {
  public:
    static constexpr int32_t kClassId = 1700;
    static constexpr uint8_t kDeviceClass = 0xFE;
    // Header flag: the identification exchange is to be (re)started.
    static constexpr uint32_t kFlagRestartIdentify = 0x200;

    Oracle(const DeviceID& id, const unsigned char* name);
    Oracle(const DeviceID& id, const char* name);
    ~Oracle() override;

    // Marks the time in the link layer (inInput); nothing once the object was handed over.
    void ProcessInput(const uint8_t* frame, int length) override;
    // The link timers; they stop once the object was handed over for deletion.
    void ProcessOutput(long nowMs) override;

    void CommandResetInProgress() override;
    void LastAckLost(const unsigned char* data, int length) override;
    void LastMsgAcked() override;
    void LastMsgLost(const unsigned char* data, int length) override;
    void InSequenceMsgRcvd(const unsigned char* data, int length) override = 0;
    void PowerOnResetInProgress() override;
    void ResetComplete() override;
    // Sends the pending message: 0, -1 when nothing is pending, or SendMsg's failure (the message then
    // stays pending).
    int SendAnyPendingMessage() override;
    void SequenceResetInProgress(const unsigned char* frame, int length) override;

    int inInput = 0;                       // 1 while ProcessInput runs
    int resendMark = 0;                    // 1: restart the identification after a pending message went out
    int scratch[2] = {};                   // the subclass's own; cleared on resets and on replacement
    std::span<const uint8_t> lastMessage;  // the message sent last (data null: none)
    std::span<const uint8_t> pendingMessage;  // the message to send (data null: none)
    int handedOver = 0;                       // 1 once given to the adapter for deletion

  protected:
    // Replaces this object by a PDEV of `classId` at the same DeviceID: the new device is initialised,
    // linked and opened, takes over the link and sends the first frame; this object then goes to the
    // adapter to be deleted, whether the replacement succeeded or not.
    void CreateNewDevice(long classId);

  private:
    // Gives this object to the adapter for deletion and stops its link.
    void HandOver();
};
