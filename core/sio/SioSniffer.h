// The SIO slot's sniffer (class 1600, object name "SNIFFER"): it finds the devices on the card's ports
// by standing in for one candidate address after another. It moves its own DeviceID to the candidate's
// port and address and tells the adapter its list changed, so that the adapter manager polls that
// address; a frame from the candidate becomes an identification object (requested class 1700) at that
// address, and a candidate the card reports lost (or that stays silent for 21 output passes) is left
// for the next.
//
// Each port has a working copy of the address table: `registered` follows the slot's address mask,
// `present` marks an address that has a PDEV there. The sniffer sweeps the probe list of the dock
// state; after a finished sweep it rests at address 0 (never polled), and after two quiet sweeps it
// stops probing until the terminal is docked again. Only adapter id 8 follows the dock state (mains
// power); every other card stays docked.
//
// The adapter manager calls ProcessInput, ProcessError and ProcessOutput with the slot and the sniffer
// locked, on the slot's service thread. The slot's notices arrive under the slot lock.
#pragma once

#include <cstdint>
#include <memory>

#include "core/sio/SIODEVICE.h"
#include "core/sio/SioProbeLists.h"
#include "core/slots/AddressTable.h"

class SLOT;

class SioSniffer : public SIODEVICE {
  public:
    static constexpr unsigned short kClassId = 1600;
    static constexpr uint8_t kPortA = 0x11;
    static constexpr uint8_t kPortB = 0x22;
    static constexpr uint16_t kDockableAdapterKey = 8;
    static constexpr int kProbeListSize = 128;
    static constexpr int kTableRows = 128;
    // The requested class of the identification objects.
    static constexpr int kIdentifyClass = 1700;
    // Header flag set when the device side announced a power-on reset.
    static constexpr uint32_t kFlagPowerOnReset = 0x200;

    static constexpr int kModeResting = 0;
    static constexpr int kModeProbing = 1;
    static constexpr int kModeNothingLeft = 2;

    static constexpr uint8_t kPollRateProbing = 32;
    static constexpr uint8_t kPollRateIdle = 96;
    static constexpr int kIdleRestSeconds = 300;
    // Output passes a candidate is given before it counts as silent.
    static constexpr int kPassesPerProbe = 20;

    // At port 0x11, address 0; the slot of `id` stays.
    explicit SioSniffer(const DeviceID& id);
    ~SioSniffer() override;

    using PDEV::Init;

    // Takes the slot's adapter (without opening it), makes the two working tables and marks the
    // addresses of the PDEVs already in the slot: 0, or 305 without memory.
    int Init() override;
    // Drops the working tables and leaves the slot. The adapter was never opened, so it is not closed.
    int Term() override;

    // A frame from the candidate: an identification object is made there and given the frame. A frame
    // while resting (own address 0) is logged (1608) and dropped.
    void ProcessInput(const uint8_t* frame, int length) override;
    // Counts the card's lost-poll reports (type 19) for the current candidate.
    void ProcessError(const uint8_t* data, int length) override;
    // Dock state, then the probe step of this pass.
    void ProcessOutput(long nowMs) override;
    // TELL_PDEV_REMOVED, TELL_PDEV_RESTORED, TELL_MASK_CHANGED and TELL_POLL_RATE (0); anything else
    // goes to PDEV::TellPhys.
    int TellPhys(const VDEV* vdev, int code, uint8_t* data, int length) override;

    // The link is never run by the sniffer: each of these logs an event (321).
    void CommandResetInProgress() override;
    void LastAckLost(const unsigned char* data, int length) override;
    void LastMsgAcked() override;
    void LastMsgLost(const unsigned char* data, int length) override;
    void InSequenceMsgRcvd(const unsigned char* data, int length) override;
    void PowerOnResetInProgress() override;
    void ResetComplete() override;
    int SendAnyPendingMessage() override;  // 321
    void SequenceResetInProgress(const unsigned char* frame, int length) override;

    // Makes, initialises, links and opens the identification object at the own DeviceID, then moves
    // on to the next candidate: 0 with the object in `out`, or the failing status with null.
    int CreateOracle(PDEV*& out);

    struct SavedProbe {
        int probeIndex;
        int probeMode;
    };

    int64_t probeStart = 0;  // clock ms at which the current probe (or rest) started
    AddressTableRow* probeTable = nullptr;
    int probeIndex = -1;
    int probeMode = kModeResting;
    int rescan = 1;
    int idle = 0;
    int sweeps = 0;
    int restDelay = 0;  // seconds
    int previousDock = 1;
    int dock = 1;
    int lostCount = 0;
    uint8_t pollRate = kPollRateProbing;
    int passes = 0;
    int tableCount = 0;
    int currentTable = 0;                           // 0: port 0x11, 1: port 0x22
    ProbeEntry probeLists[2][kProbeListSize] = {};  // 0 undocked, 1 docked
    int listCount[2] = {};
    SavedProbe savedProbe[2] = {{-1, kModeResting}, {-1, kModeResting}};
    // The working tables of port 0x11 and port 0x22; the second goes when the card has one port.
    std::unique_ptr<AddressTableRow[]> workingTables[2];

  private:
    SLOT* Slot() const;
    bool IndexInList(int index) const { return index >= 0 && index < listCount[dock]; }
    const ProbeEntry& Entry(int index) const { return probeLists[dock][index]; }
    // The entry of `address` in the current list, or -1.
    int ListedAt(uint8_t address) const;
    // The working table of a port (0x11, 0x22), or -1.
    static int TableOfPort(uint8_t port);
    AddressTableRow* Table(int index) const { return workingTables[index].get(); }
    bool IsCandidate(const AddressTableRow* table, uint8_t address) const;

    void FollowDockState();
    void Rebuild();
    void Restart();
    void AdvanceProbe();
    void SwitchTable();
    void StartProbe();
    void SetPresent(const uint8_t* data, int length, uint8_t present);
    void LogLinkEvent(uint32_t eventId, uint32_t minor = 0, const void* data = nullptr, int length = 0);
};
