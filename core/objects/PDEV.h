// One physical device found on a slot: the base of every device class, in this library and in the
// device plug-in libraries. Made by class id through ObjectSupport (by a slot's sniffer, the serial
// identification device, the HID adapter or a plug-in), linked into its slot, initialised and opened;
// terminated and deleted by its adapter.
//
// A PDEV announces its confirmation edges to every application (online and offline messages) and
// answers the link-parameter requests of its virtual devices. The serial link, the HID devices and the
// sniffers override its input, output and link operations.
#pragma once

#include <cstdint>
#include <string_view>

#include "contracts/ClientCodes.h"
#include "core/objects/DEVICE.h"

class ADAPTER;
class VDEV;
struct MsgQueueInfo;

// The client messages of the confirmation edges (POSM_SYS_DEVICE_ONLINE, POSM_SYS_DEVICE_OFFLINE: param1
// = slot << 24 | port << 16 | address << 8 | type, param2 = subtype) and of the release notice to an
// application that failed to acquire the device (POSM_SYS_DEVICE_RELEASED: param1 = its handle, param2 =
// 0) are the client API's, in its public header.

// TellPhys codes of the link parameters (virtual devices to their physical device).
inline constexpr int TELL_SET_ACK_WAIT_TIME = 9992;
inline constexpr int TELL_GET_ACK_WAIT_TIME = 9993;
inline constexpr int TELL_SET_EC_LEVEL = 9994;
inline constexpr int TELL_GET_EC_LEVEL = 9995;
inline constexpr int TELL_SET_BYTE_WAIT_TIME = 9996;
inline constexpr int TELL_GET_BYTE_WAIT_TIME = 9997;
inline constexpr int TELL_SET_ADDRESS_WAIT_TIME = 9998;
inline constexpr int TELL_GET_ADDRESS_WAIT_TIME = 9999;

class PDEV : public DEVICE {
  public:
    static constexpr size_t kNameLength = 30;
    static constexpr size_t kDescriptionLength = 128;

    PDEV(const DeviceID& id, const char* name);
    ~PDEV() override;

    using DEVICE::Close;
    using DEVICE::Init;
    using DEVICE::Open;

    // Attaches to the adapter of its slot: 0; 327 when the slot has no adapter; the adapter's failure.
    int Init() override;
    // Leaves its slot's list and detaches from the adapter: 0, 321 when the slot refused (event 605),
    // or the adapter's failure.
    int Term() override;

    // DEVICE::Close.
    virtual int Close(const VDEV* vdev, int& count);
    // Whether the device answers (the address is not looked at).
    virtual bool Confirmed(uint8_t address) const;
    // Name and description from device.dat: the first line that matches the three values.
    virtual void FillDeviceInformation(uint8_t type, uint8_t address, uint8_t subtype);
    // A type, address or subtype field of device.dat as a number; -1 matches nothing.
    virtual int getByte(std::string_view text) const;
    // The description, from device.dat on first request; empty when none is known.
    virtual const char* GetPdevDeviceDescription();
    // The name, from device.dat on first request; empty when none is known.
    virtual const char* GetPdevDeviceName();
    // 0 with the device type and the virtual-device class id when `address` is the device's; else
    // 317 with both 0.
    virtual int GetVdevInfo(uint8_t address, uint8_t& type, int32_t& classId) const;
    // Re-initialisation of a keyboard by the HID adapter; 0.
    virtual int Init(char* data, int length);
    // Initialisation with a device path (HID devices); 0.
    virtual int Init(const char* devicePath);
    // Confirmation edges: each change of state broadcasts exactly one online or offline message.
    virtual void NowConfirmed();
    virtual void NowNotConfirmed();
    // How many offline messages the devices of this process have announced to the applications so far
    // (each device once per time it went offline): what a loss of every device counts as told.
    static uint32_t OfflineAnnouncements();
    // DEVICE::Open.
    virtual int Open(const VDEV* vdev);
    // Input and errors the device class did not take: events 604 and 603.
    virtual void ProcessInput(const uint8_t* data, int length);
    virtual void ProcessError(const uint8_t* data, int length);
    // Nothing.
    virtual void ProcessOutput(long nowMs);
    // One online message to that queue when the device is confirmed.
    virtual void TellQueueWhosOnline(const MsgQueueInfo* queue);
    // The link parameters, codes 9992-9999 (0); 311 for any other code. `length` is not looked at.
    virtual int TellPhys(const VDEV* vdev, int code, uint8_t* buffer, int length);
    // 0 when it takes the device; 314 when `vdev` holds it already; 313 when another one does.
    virtual int Acquire(VDEV* vdev);
    // 0 when `vdev` held the device; else 315 and the owner stays.
    virtual int Release(VDEV* vdev);
    // The serial link's counters: 0 here.
    virtual int GetMsgsLost();
    virtual int GetAcksLost();
    virtual int GetTimeOuts();
    virtual int GetPors();
    virtual int GetRols();
    virtual int GetCmdRejects();
    virtual int GetUnkMsgs();
    // The link parameters: 0 and nothing here.
    virtual uint8_t GetAddressWaitTime();
    virtual void SetAddressWaitTime(uint8_t value);
    virtual uint8_t GetByteWaitTime();
    virtual void SetByteWaitTime(uint8_t value);
    virtual uint8_t GetEcLevel();
    virtual void SetEcLevel(uint8_t value);
    virtual int GetAckWaitTime();
    virtual void SetAckWaitTime(int value);

    // Online and offline messages to the given queue settings, or to every application when null.
    void PostOnlineMsg(const MsgQueueInfo* queue, uint8_t address, uint8_t type, uint8_t subtype) const;
    void PostOfflineMsg(const MsgQueueInfo* queue, uint8_t address, uint8_t type, uint8_t subtype) const;
    // The serial link went down: not up, and no longer confirmed.
    void LinkDown();

    ADAPTER* adapter = nullptr;  // the adapter of its slot, from Init to Term
    VDEV* owner = nullptr;       // the virtual device that holds it acquired
    int32_t vdevClassId = 0;     // class id of the virtual devices made for it; set by the device class
    uint8_t deviceType = 1;      // device class number; set by the device class
    uint8_t subtype = 0;         // set by the device class
    char deviceName[kNameLength + 1] = {};
    char deviceDescription[kDescriptionLength + 1] = {};

  private:
    void PostStateMsg(const MsgQueueInfo* queue, uint32_t msg, uint8_t address, uint8_t type,
                      uint8_t subtype) const;
};
