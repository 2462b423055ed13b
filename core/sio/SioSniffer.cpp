/*
 * Looks for devices on a serial I/O card's ports. The sniffer is itself an SIO link whose own
 * DeviceID walks the probe lists, so the adapter polls one candidate address at a time.
 * ProcessOutput drives the sweep on each pass: it follows the dock state, rebuilds the working
 * tables after a mask change, waits between sweeps, and moves on when an address stays silent or
 * collects enough lost-poll reports. When a probed device sends a frame, CreateOracle makes an
 * identification PDEV at that DeviceID, links it into the slot and marks the address present, and
 * ProcessInput hands it the frame. With two ports, AdvanceProbe alternates between two working
 * tables, each keeping its own saved index and mode. The slot's notices through TellPhys mark
 * addresses present or absent and can reopen a finished sweep.
 */
#include "core/sio/SioSniffer.h"

#include <algorithm>
#include <cstring>
#include <iterator>
#include <new>

#include "core/channel/chServices.h"
#include "core/log/DebugPrint.h"
#include "core/log/ErrorLog.h"
#include "core/objects/COMD.h"
#include "core/objects/DeviceLock.h"
#include "core/requests/PosStatus.h"
#include "core/resources/ObjectSupport.h"
#include "core/slots/ADAPTER.h"
#include "core/slots/SLOT.h"
#include "platform/base/Clock.h"

namespace {

constexpr char kModule[] = "SioSniffer.cpp, syscode, Vesk core library";

constexpr uint32_t kEventCommandReset = 1601;
constexpr uint32_t kEventOracleFailed = 1602;
constexpr uint32_t kEventLastAckLost = 1603;
constexpr uint32_t kEventLastMsgAcked = 1604;
constexpr uint32_t kEventLastMsgLost = 1605;
constexpr uint32_t kEventInSequence = 1606;
constexpr uint32_t kEventPowerOnReset = 1607;
constexpr uint32_t kEventFrameAtRest = 1608;
constexpr uint32_t kEventResetComplete = 1609;
constexpr uint32_t kEventSendPending = 1610;
constexpr uint32_t kEventSequenceReset = 1611;
constexpr uint32_t kEventOracleNotLinked = 1612;

// The major code logged for a frame that arrives while the sniffer rests.
constexpr uint32_t kMajorFrameAtRest = POSERR_SYS_HW_ERROR;
// The card's one-byte message: the poll of the address got no answer.
constexpr uint8_t kMessageLost = 19;
// While the sniffer's own address is this one, nothing is polled for it.
constexpr uint8_t kRestAddress = 0x00;

PDEV* makeSioSniffer(const DeviceID& id) {
    return new (std::nothrow) SioSniffer(id);
}

// Registers the factory under kClassId when the library loads. The factory yields null when memory
// runs out.
const ObjectSupport registerSioSniffer(SioSniffer::kClassId, &makeSioSniffer);

uint16_t blockLength(int length) {
    // Clamps a length into a log block size. For example, -1 becomes 0 and 70000 becomes 65535.
    return static_cast<uint16_t>(std::clamp(length, 0, 0xFFFF));
}

int64_t clockNow() {
    // Milliseconds on the same clock as probeStart, which ProcessOutput compares with restDelay *
    // 1000.
    return static_cast<int64_t>(plat::tickCount64());
}

// A heap copy of the address table, or null without memory.
std::unique_ptr<AddressTableRow[]> copyOfAddressTable() {
    std::unique_ptr<AddressTableRow[]> table(new (std::nothrow) AddressTableRow[SioSniffer::kTableRows]);
    if (table) std::copy(std::begin(AddressTable), std::end(AddressTable), table.get());
    return table;
}

// Gives the sniffer address 0 while it lives, so that an object linked at the sniffer's candidate
// DeviceID is not taken for a second device there.
class AtRestAddress {
  public:
    // Saves the real address and sets address 0. The destructor puts the saved address back on
    // every way out of the scope.
    explicit AtRestAddress(PDEV& sniffer) : sniffer_(sniffer), address_(sniffer.deviceId.address) {
        sniffer_.deviceId.address = kRestAddress;
    }
    ~AtRestAddress() { sniffer_.deviceId.address = address_; }
    AtRestAddress(const AtRestAddress&) = delete;
    AtRestAddress& operator=(const AtRestAddress&) = delete;

  private:
    PDEV& sniffer_;
    uint8_t address_;
};

}  // namespace

SioSniffer::SioSniffer(const DeviceID& id) : SIODEVICE(id, "SNIFFER") {
    vdevClassId = kClassId;
    deviceType = kSnifferDeviceClass;
    deviceId.port = kPortA;
    deviceId.address = kRestAddress;
    // Slot 0 holds the undocked list and slot 1 the docked one; `dock` picks between them
    // everywhere.
    std::copy(std::begin(UndockedProbeList), std::end(UndockedProbeList), probeLists[0]);
    std::copy(std::begin(DockedProbeList), std::end(DockedProbeList), probeLists[1]);
    listCount[0] = static_cast<int>(std::size(UndockedProbeList));
    listCount[1] = static_cast<int>(std::size(DockedProbeList));
}

SioSniffer::~SioSniffer() = default;

SLOT* SioSniffer::Slot() const {
    COMD* comd = pcomd;
    // Yields null without a COMD or for a slot number past the COMD's slot list.
    if (comd == nullptr || deviceId.slot >= comd->slots.size()) return nullptr;
    return comd->slots[deviceId.slot].get();
}

int SioSniffer::ListedAt(uint8_t address) const {
    // Searches only the list of the current dock state and returns the first matching index.
    for (int index = 0; index < listCount[dock]; ++index) {
        if (Entry(index).address == address) return index;
    }
    return -1;
}

int SioSniffer::TableOfPort(uint8_t port) {
    // Port A is table 0 and port B table 1. SetPresent ignores any other port, which yields -1.
    return port == kPortA ? 0 : port == kPortB ? 1 : -1;
}

bool SioSniffer::IsCandidate(const AddressTableRow* table, uint8_t address) const {
    if (table == nullptr || address >= kTableRows) return false;
    // An address is a candidate when the mask registers it and no object serves it yet. Addresses
    // past the table never are.
    return table[address].registered != 0 && table[address].present == 0;
}

// ---- life ----

int SioSniffer::Init() {
    SLOT* slot = Slot();
    ADAPTER* slotAdapter = nullptr;
    if (slot != nullptr) slot->GetAdapter(slotAdapter);
    // Borrowed from the slot; it may stay null, and every use checks for that.
    adapter = slotAdapter;

    workingTables[0] = copyOfAddressTable();
    workingTables[1] = copyOfAddressTable();
    // Either allocation failing frees both, so the tables exist in a pair or not at all.
    if (!workingTables[0] || !workingTables[1]) {
        workingTables[0].reset();
        workingTables[1].reset();
        return POSERR_SYS_MEMORY_ALLOCATION;
    }
    probeIndex = 0;
    savedProbe[0].probeIndex = 0;
    savedProbe[1].probeIndex = 0;
    tableCount = 2;
    // The probe starts at entry 0, the rest address, with table 0 current.
    probeTable = Table(0);

    // The slot is not serviced yet and the sniffer not in its list: the list is read as it stands.
    if (slot != nullptr) {
        DList& list = slot->pdevs;
        // The loop runs while the list's start and fwd calls return 0.
        for (int at = list.start(); at == 0; at = list.fwd()) {
            auto* pdev = static_cast<PDEV*>(list.get());
            if (pdev == nullptr || pdev->deviceType == kSnifferDeviceClass) continue;
            DeviceID id = pdev->deviceId;
            // Each object already in the slot, sniffers aside, is reported as restored. SetPresent
            // marks its address present, so it is never probed.
            TellPhys(nullptr, TELL_PDEV_RESTORED, reinterpret_cast<uint8_t*>(&id), sizeof id);
        }
    }
    return POS_SUCCESS;
}

int SioSniffer::Term() {
    probeTable = nullptr;
    probeIndex = -1;
    workingTables[0].reset();
    if (tableCount > 1) workingTables[1].reset();
    // Init only borrowed the adapter: PDEV::Term must not take back an open that never happened.
    adapter = nullptr;
    return PDEV::Term();
}

// ---- the adapter manager's calls ----

void SioSniffer::ProcessInput(const uint8_t* frame, int length) {
    // At rest there is no probed address to give the frame to, so it is logged and dropped.
    if (deviceId.address == kRestAddress) {
        clErrorLog(kEventFrameAtRest, kMajorFrameAtRest, 0, kModule, this, sizeof(SioSniffer), frame,
                   frame != nullptr ? blockLength(length) : 0);
        return;
    }
    PDEV* oracle = nullptr;
    // CreateOracle has already moved the probe on, whether it succeeded or failed.
    if (CreateOracle(oracle) != POS_SUCCESS || oracle == nullptr) return;
    DeviceLock lock(*oracle);
    // The frame reaches the oracle only while its lock is held; otherwise it is lost.
    if (lock.held()) oracle->ProcessInput(frame, length);
}

void SioSniffer::ProcessError(const uint8_t* data, int length) {
    // Only a one-byte lost-poll message counts toward the entry's limit. The base still handles
    // every message.
    if (data != nullptr && length == 1 && data[0] == kMessageLost) ++lostCount;
    SIODEVICE::ProcessError(data, length);
}

void SioSniffer::ProcessOutput(long nowMs) {
    const int64_t now = nowMs;
    // Runs first, so that `dock` selects the right list before the index checks.
    FollowDockState();
    // Once idle is set, nothing below runs, not even a pending rescan, until docking clears it.
    // Term's index of -1 also stops everything.
    if (idle || !IndexInList(probeIndex)) return;
    if (rescan) {
        Rebuild();
        return;
    }
    switch (probeMode) {
        case kModeResting:
            // Resting ends restDelay seconds after probeStart. With restDelay 0 the next pass
            // restarts the sweep.
            if (now >= probeStart + static_cast<int64_t>(restDelay) * 1000) Restart();
            return;
        case kModeProbing:
            // Counts passes without a frame at this address; beyond kPassesPerProbe the address is
            // given up.
            ++passes;
            if (passes > kPassesPerProbe) {
                // Silent without even a lost report: the device may hang; a reset wakes it for the
                // next sweep.
                if (lostCount == 0) SendPowerOnReset();
                AdvanceProbe();
            } else if (lostCount >= Entry(probeIndex).lostLimit) {
                AdvanceProbe();
            }
            return;
        default:
            return;
    }
}

void SioSniffer::FollowDockState() {
    // Only the dockable adapter reads the dock state from AC power; with any other adapter `dock`
    // keeps its value.
    if (adapter != nullptr && adapter->adapterKey == kDockableAdapterKey) dock = IsOnACPower() != 0 ? 1 : 0;
    if (dock == previousDock) return;
    tprintf("--> Dock state changed to %s\n", dock ? "TRUE" : "FALSE");
    if (adapter != nullptr) {
        if (dock) {
            adapter->SetDocked();
        } else {
            adapter->SetUndocked();
            // When undocked, the adapter is told of the two addresses in UndockedProbeList besides
            // the rest address.
            adapter->AddUndockedAddress(0x42);
            adapter->AddUndockedAddress(0x49);
        }
    }
    // Only docking resets the sweep state and asks for a rebuild. Undocking leaves the probe where
    // it stands.
    if (dock) {
        sweeps = 0;
        restDelay = 0;
        pollRate = kPollRateProbing;
        idle = 0;
        probeIndex = 0;
        rescan = 1;
    }
    // Makes the adapter rebuild its poll list, whichever way the dock changed.
    if (adapter != nullptr) adapter->pdevListChanged = 1;
    previousDock = dock;
}

void SioSniffer::Rebuild() {
    rescan = 0;
    // A second table exists only when the adapter accepts port B. It is made again if an earlier
    // rebuild dropped it, and a failed allocation leaves one table.
    if (adapter != nullptr && adapter->ValidatePort(kPortB) == POS_SUCCESS) {
        tableCount = 2;
        // Forgotten by an earlier rebuild of a card that had one port then.
        if (!workingTables[1]) workingTables[1] = copyOfAddressTable();
        if (!workingTables[1]) tableCount = 1;
    } else {
        tableCount = 1;
        workingTables[1].reset();
    }
    uint8_t mask[32] = {};
    if (SLOT* slot = Slot()) slot->GetAddressMask(mask);
    for (int table = 0; table < 2; ++table) {
        AddressTableRow* rows = Table(table);
        if (rows == nullptr) continue;
        // Bit n % 8 of mask byte n / 8 registers address n. For example, 0x42 = 66 is byte 8, bit
        // 2. The present flags are kept.
        for (int n = 0; n < kTableRows; ++n) rows[n].registered = (mask[n / 8] >> (n % 8)) & 1;
    }
    // Marks both tables as resting, so that Restart reopens each of them.
    savedProbe[0].probeMode = kModeResting;
    savedProbe[1].probeMode = kModeResting;
    sweeps = 0;
    restDelay = 0;
    pollRate = kPollRateProbing;
    // Sweeps are reset, so two sweeps at the probing rate come before the sniffer turns idle.
    Restart();
}

void SioSniffer::Restart() {
    probeMode = kModeProbing;
    if (savedProbe[0].probeMode == kModeResting) {
        savedProbe[0].probeMode = kModeProbing;
        currentTable = 0;
        probeTable = Table(0);
    }
    // With two tables both are reopened and table 1 ends up current. AdvanceProbe then switches to
    // table 0 first, so the sweep starts there.
    if (tableCount == 2 && savedProbe[1].probeMode == kModeResting) {
        savedProbe[1].probeMode = kModeProbing;
        currentTable = 1;
        probeTable = Table(1);
    }
    // Nothing is polled until AdvanceProbe picks a candidate.
    deviceId.address = kRestAddress;
    probeIndex = 0;
    savedProbe[0].probeIndex = 0;
    savedProbe[1].probeIndex = 0;
    const int last = tableCount - 1;
    if (currentTable != last && savedProbe[last].probeMode == kModeProbing) {
        currentTable = last;
        probeTable = Table(last);
    }
    AdvanceProbe();
}

void SioSniffer::AdvanceProbe() {
    if (!IndexInList(probeIndex)) return;
    const int other = 1 - currentTable;
    // Switching before each step makes two probing tables alternate one address at a time.
    if (tableCount == 2 && savedProbe[other].probeMode == kModeProbing) SwitchTable();

    // Step to the next candidate; coming back round to the own address means there is none. The
    // bound keeps an own address that the current list lacks (the dock state changed) from spinning.
    bool reachedOwn = false;
    // Wrapping past the end finishes the sweep. For example, with the list {0x00, 0x42, 0x49}, own
    // address 0x42 and no candidate, the index goes 2, wraps to 0 (resting), then reaches 0x42 at
    // index 1.
    for (int steps = 0; steps <= listCount[dock]; ++steps) {
        if (++probeIndex >= listCount[dock]) {
            probeIndex = 0;
            probeMode = kModeResting;  // the sweep is finished
        }
        const uint8_t address = Entry(probeIndex).address;
        if (address == deviceId.address) {
            reachedOwn = true;
            break;
        }
        if (IsCandidate(probeTable, address)) break;
        // Running out of steps counts as coming round to the own address.
        reachedOwn = steps == listCount[dock];
    }
    // No candidate left, not even the own address: the table has nothing left until SetPresent
    // reopens it.
    if (reachedOwn && !IsCandidate(probeTable, Entry(probeIndex).address)) probeMode = kModeNothingLeft;
    if (probeMode != kModeProbing) probeIndex = 0;

    if (tableCount == 2) {
        const int otherNow = 1 - currentTable;
        // This table stopped but the other still probes, so the probe continues there. In the
        // nested call this table no longer probes, so the recursion goes only one level deep.
        if (probeMode != kModeProbing && savedProbe[otherNow].probeMode == kModeProbing) {
            SwitchTable();
            AdvanceProbe();
            savedProbe[currentTable] = {probeIndex, probeMode};
            passes = 0;
            return;
        }
        // Takes over the other table's resting state. The finished sweep is then counted below,
        // and Restart reopens that table.
        if (probeMode == kModeNothingLeft && savedProbe[otherNow].probeMode == kModeResting) SwitchTable();
    }

    if (probeMode == kModeResting) {
        // The first finished sweep restarts with no delay. The second rests kIdleRestSeconds at
        // the idle rate and sets idle. CreateOracle resets the count whenever a device answers.
        if (++sweeps < 2) {
            restDelay = 0;
            pollRate = kPollRateProbing;
        } else {
            restDelay = kIdleRestSeconds;
            pollRate = kPollRateIdle;
            idle = 1;
        }
    }
    if (probeMode != kModeProbing) {
        // A stopped probe rests at address 0, so nothing is polled.
        deviceId.address = kRestAddress;
    } else {
        deviceId.address = Entry(probeIndex).address;
        // The port follows the table: table 0 probes port A, table 1 port B.
        deviceId.port = currentTable == 0 ? kPortA : kPortB;
    }
    StartProbe();
    // The new position is saved so that a later SwitchTable comes back to it.
    savedProbe[currentTable] = {probeIndex, probeMode};
    passes = 0;
}

void SioSniffer::SwitchTable() {
    // Saves this table's position and restores the other's. The port is left for AdvanceProbe to
    // set.
    savedProbe[currentTable] = {probeIndex, probeMode};
    currentTable = 1 - currentTable;
    probeTable = Table(currentTable);
    probeIndex = savedProbe[currentTable].probeIndex;
    probeMode = savedProbe[currentTable].probeMode;
    if (IndexInList(probeIndex)) deviceId.address = Entry(probeIndex).address;
}

void SioSniffer::StartProbe() {
    if (!IndexInList(probeIndex)) return;
    // The address starts as a new link, with its reset timer cleared below, so that timer starts
    // afresh.
    linkState = kNew;
    if (probeTable != nullptr) {
        // The wait times come from the working table's row for the probed address.
        const AddressTableRow& row = probeTable[Entry(probeIndex).address];
        addressWaitTime = row.addressWaitTime;
        byteWaitTime = row.byteWaitTime;
    }
    probeStart = clockNow();
    lostCount = 0;
    passes = 0;
    ClearFlags(kFlagResetTimerStarted);
    // The poll list is rebuilt with the new own port and address.
    if (adapter != nullptr) adapter->pdevListChanged = 1;
}

// ---- identification objects ----

int SioSniffer::CreateOracle(PDEV*& out) {
    out = nullptr;
    if (!IndexInList(probeIndex)) return POSERR_SYS_INTERNAL_ERROR;
    // A device answered, so the sweep count starts again at the probing rate.
    sweeps = 0;
    pollRate = kPollRateProbing;

    SLOT* slot = Slot();
    std::unique_ptr<PDEV> made;
    // Made at the sniffer's current DeviceID, which is the probed port and address.
    int rc = slot != nullptr ? slot->CreatePdev(deviceId, kIdentifyClass, made) : POSERR_SYS_INTERNAL_ERROR;
    if (rc == POS_SUCCESS && !made) rc = POSERR_SYS_INTERNAL_ERROR;
    if (rc != POS_SUCCESS) {
        // A library that is not there (337) is no fault of the device: the probe just moves on.
        AdvanceProbe();
        return rc;
    }

    bool attached = false;
    bool linked = false;
    rc = made->Init();
    if (rc == POS_SUCCESS) {
        attached = true;
        AtRestAddress rest(*this);
        rc = slot->AddPdev(made.get());
        if (rc != POS_SUCCESS) {
            clErrorLog(kEventOracleNotLinked, static_cast<uint32_t>(rc), 0, kModule, this, sizeof(SioSniffer),
                       made.get(), sizeof(PDEV));
        } else {
            linked = true;
        }
    }
    if (linked) {
        // The oracle opens only once it is linked into the slot.
        rc = made->Open(nullptr);
        if (rc == POS_SUCCESS) {
            if (probeTable != nullptr && deviceId.address < kTableRows)
                probeTable[deviceId.address].present = 1;
            // A new SIO oracle takes over the link state the probe reached.
            if (auto* link = dynamic_cast<SIODEVICE*>(made.get())) link->linkState = linkState;
            made->SetFlags(kFlagLinkUp);
            out = made.release();  // the slot's list holds it now
            AdvanceProbe();
            return POS_SUCCESS;
        }
    }
    if (attached) {
        // Its Term unlinks it (when linked) and detaches it from the adapter it attached to at Init.
        AtRestAddress rest(*this);
        // Leaves the slot's list with the sniffer's address restored at the end of this block.
        made->Term();
        // Drops it from the slot's list even if its Term could not.
        slot->ForgetPdev(made.get());
    }
    // An absent device (317) is no failure worth an event.
    if (rc != POSERR_SYS_DEVICE_OFFLINE) {
        // The object is logged before made.reset deletes it.
        clErrorLog(kEventOracleFailed, static_cast<uint32_t>(rc), 0, kModule, this, sizeof(SioSniffer),
                   made.get(), sizeof(PDEV));
    }
    made.reset();
    AdvanceProbe();
    // The failing status is returned, so ProcessInput drops the frame.
    return rc;
}

// ---- the slot's notices ----

void SioSniffer::SetPresent(const uint8_t* data, int length, uint8_t present) {
    // The data must hold a whole DeviceID.
    if (data == nullptr || length < static_cast<int>(sizeof(DeviceID))) return;
    DeviceID id;
    std::memcpy(&id, data, sizeof id);
    const int table = TableOfPort(id.port);
    if (table < 0 || id.address >= kTableRows || Table(table) == nullptr) return;
    Table(table)[id.address].present = present;
    // A restored address needs nothing more. A removed one can reopen a table that had nothing
    // left.
    if (present) return;

    const int listed = ListedAt(id.address);
    // The current table had nothing left. It now rests with a delay of 0, so ProcessOutput's
    // resting branch restarts the sweep on its next run.
    if (probeMode == kModeNothingLeft) {
        if (listed >= 0) probeIndex = listed;
        pollRate = kPollRateProbing;
        probeMode = kModeResting;
        restDelay = 0;
        sweeps = 0;
        currentTable = table;
        probeTable = Table(table);
    }
    // The table's saved mode is reopened as resting as well, so Restart includes it.
    if (savedProbe[table].probeMode == kModeNothingLeft) {
        savedProbe[table].probeMode = kModeResting;
        if (listed >= 0) savedProbe[table].probeIndex = listed;
    }
}

int SioSniffer::TellPhys(const VDEV* vdev, int code, uint8_t* data, int length) {
    switch (code) {
        case TELL_PDEV_REMOVED:
            SetPresent(data, length, 0);
            return POS_SUCCESS;
        case TELL_PDEV_RESTORED:
            SetPresent(data, length, 1);
            return POS_SUCCESS;
        case TELL_MASK_CHANGED:
            rescan = 1;
            return POS_SUCCESS;
        case TELL_POLL_RATE:
            // Writes the current poll rate into the first byte of the caller's buffer.
            if (data != nullptr) data[0] = pollRate;
            return POS_SUCCESS;
        default:
            return PDEV::TellPhys(vdev, code, data, length);
    }
}

// ---- link events a sniffer never expects ----

void SioSniffer::LogLinkEvent(uint32_t eventId, uint32_t minor, const void* data, int length) {
    // Logs as an internal error with the given minor code; any data block is clamped to a log
    // block's size.
    if (data != nullptr) {
        clErrorLog(eventId, POSERR_SYS_INTERNAL_ERROR, minor, kModule, this, sizeof(SioSniffer), data,
                   blockLength(length));
    } else {
        clErrorLog(eventId, POSERR_SYS_INTERNAL_ERROR, minor, kModule, this, sizeof(SioSniffer));
    }
}

void SioSniffer::CommandResetInProgress() {
    LogLinkEvent(kEventCommandReset);
}

void SioSniffer::LastAckLost(const unsigned char* /*data*/, int /*length*/) {
    // Acknowledges the repeated frame so the device stops repeating it; the send status is logged
    // as the minor code.
    const int rc = SendAck();
    LogLinkEvent(kEventLastAckLost, static_cast<uint32_t>(rc));
}

void SioSniffer::LastMsgAcked() {
    LogLinkEvent(kEventLastMsgAcked);
}

void SioSniffer::LastMsgLost(const unsigned char* /*data*/, int /*length*/) {
    LogLinkEvent(kEventLastMsgLost);
}

void SioSniffer::InSequenceMsgRcvd(const unsigned char* data, int length) {
    LogLinkEvent(kEventInSequence, 0, data, length);
}

void SioSniffer::PowerOnResetInProgress() {
    LogLinkEvent(kEventPowerOnReset);
    // The power-on reset flag is set as well as the event logged.
    SetFlags(kFlagPowerOnReset);
}

void SioSniffer::ResetComplete() {
    LogLinkEvent(kEventResetComplete);
}

int SioSniffer::SendAnyPendingMessage() {
    LogLinkEvent(kEventSendPending);
    // A sniffer has nothing pending, so it logs the call and answers with an internal error rather
    // than -1.
    return POSERR_SYS_INTERNAL_ERROR;
}

void SioSniffer::SequenceResetInProgress(const unsigned char* frame, int length) {
    LogLinkEvent(kEventSequenceReset, 0, frame, length);
}
