/*
 * Implements the subsystem object that pcomd points at. Init installs the registry fault hook and
 * opens the subsystem mutex. It then types the slots from the driver's table and the platform,
 * builds and initialises one slot object per supported type, and reads the vital product data from
 * the kNvramChannel device. GetValues and SetValues serve the named subsystem keys, and trace and
 * probe options are stored atomically for the threads that read them. Term closes the mutex.
 */
#include "core/objects/COMD.h"

#include <algorithm>
#include <atomic>
#include <cstring>

#include "core/channel/chChannel.h"
#include "core/log/DebugPrint.h"
#include "core/log/ErrorLog.h"
#include "core/log/RegistryFaultLog.h"
#include "core/log/clOptions.h"
#include "core/objects/COMDKeyTable.h"
#include "core/objects/DcsSlotTable.h"
#include "core/planar/PlnrSlot.h"
#include "core/requests/PosStatus.h"
#include "core/requests/Process.h"
#include "core/sio/SioSlot.h"
#include "core/usbslot/UsbSlot.h"
#include "platform/device/Device.h"
#include "platform/usbhost/Usb.h"

// The trace functions return early while this is null.
COMD* pcomd = nullptr;

namespace {

constexpr char kModule[] = "COMD.cpp, syscode, Vesk core library";

constexpr uint32_t kEventMutexCloseFailed = 205;

constexpr char kNvramChannel[] = "\\\\.\\KIVNVR$";
constexpr int kNvramMachineId = 9;

// Ties the object's slot arrays to the driver's table length, so the copy loop in ReadSlotTable
// cannot run past either.
static_assert(COMD::kSlotCount == kDcsSlotCount);

// The store goes through atomic_ref, so a thread reading through clLoadOptions never sees a torn
// value.
void storeOption(uint16_t& option, uint16_t value) {
    std::atomic_ref<uint16_t>(option).store(value, std::memory_order_relaxed);
}

}  // namespace

bool IsUsbHostPresent(int platformCode) {
    // The platform layer stands as Windows NT 5, which serves USB; Windows 95 and 3.1 do not, and
    // nothing of the platform tells a later non-NT release apart from Windows 95.
    if (platformCode != kPlatformWindowsNT) return false;
    return plat::usbHostControllerOpens(0);
}

// Maps a slot type to its slot class; any other type yields null.
std::unique_ptr<SLOT> COMD::MakeSlot(uint16_t slotType, uint16_t adapterKey, uint16_t slotNumber) {
    if (slotType == kSlotTypePlanar) {
        return std::make_unique<PlnrSlot>(static_cast<short>(adapterKey), static_cast<short>(slotNumber),
                                          "PlnrSlot");
    }
    if (slotType == kSlotTypeSerialAdapter) {
        return std::make_unique<SioSlot>(static_cast<short>(adapterKey), static_cast<short>(slotNumber),
                                         "SioSlot");
    }
    if (slotType == kSlotTypeUsb) {
        return std::make_unique<UsbSlot>(adapterKey, slotNumber,
                                         reinterpret_cast<const unsigned char*>("UsbSlot"));
    }
    return nullptr;
}

COMD::COMD() : STG("COMD"), platformCode(chQueryPlatform()) {}

COMD::~COMD() {
    // Clients still listed end with the subsystem object, unless KeepClientsUntilExit took them.
    while (processList.start() == 0) delete static_cast<Process*>(processList.linkout());
}

int COMD::Init() {
    LogRegistryStoreFaults();
    // On Win32s the mutex is never opened. Elsewhere a failed Open, which means the mutex could
    // not be created, stops Init before any slot is touched.
    if (platformCode != kPlatformWin32s && subsystemMutex.Open() != 0) return POSERR_SYS_OS_ERROR;
    // The types come first because BuildSlots builds only the slots that ReadSlotTable typed.
    ReadSlotTable();
    BuildSlots();
    ReadVitalProductData();
    return POS_SUCCESS;
}

void COMD::Term() {
    if (platformCode == kPlatformWin32s) return;
    if (const int rc = subsystemMutex.Close(); rc != 0) {
        clErrorLog(kEventMutexCloseFailed, POSERR_SYS_OS_ERROR, static_cast<uint32_t>(rc), kModule, this,
                   sizeof(COMD));
    }
}

void COMD::ReadSlotTable() {
    plat::Handle channel = plat::kNullHandle;
    // Without the driver no slot types are set at all, not even the ones the subsystem sets itself.
    if (chDevOpen(kDcsMainChannel, channel) != 0) return;
    DcsSlotTable table = {};
    const int rc = chDevIoctl(channel, kDcsSlotTableRequest, &table, sizeof table, 0);
    // When the request fails, the driver's entries stay unset, but the USB and planar slots below
    // are still typed.
    if (rc == 0) {
        for (int slot = 0; slot < kSlotCount; ++slot) {
            slotKeys[slot] = static_cast<uint16_t>(table.adapterId[slot]);
            slotTypes[slot] = static_cast<uint16_t>(table.slotType[slot]);
        }
    }
    if (IsUsbHostPresent(platformCode)) {
        tprintf("SYCOMD: USB Host Controller Present.\n");
        // This overrides whatever the driver reported for that slot.
        slotTypes[kUsbSlot] = kSlotTypeUsb;
        slotKeys[kUsbSlot] = kUsbSlotKey;
    } else {
        tprintf("SYCOMD: No USB Host Controller.\n");
    }
    if (platformCode == kPlatformWindowsNT) {
        slotTypes[kPlanarSlot] = kSlotTypePlanar;
        slotKeys[kPlanarSlot] = kPlanarSlotKey;
    }
    chDevClose(channel);
}

void COMD::BuildSlots() {
    for (int number = 0; number < kSlotCount; ++number) {
        const uint16_t type = slotTypes[number];
        // Any other type value gets no slot object.
        if (type != kSlotTypePlanar && type != kSlotTypeSerialAdapter && type != kSlotTypeUsb) continue;
        std::unique_ptr<SLOT> slot;
        try {
            slot = slotMaker(type, slotKeys[number], static_cast<uint16_t>(number));
        } catch (...) {
            slot.reset();
        }
        if (!slot) continue;
        // The slot stands in the table while it initialises: its adapter finds the slot's device list
        // through the subsystem object.
        slots[number] = std::move(slot);
        int rc = POSERR_SYS_INTERNAL_ERROR;
        try {
            rc = slots[number]->Init();
        } catch (...) {
            rc = POSERR_SYS_INTERNAL_ERROR;
        }
        // A slot whose Init fails or throws is removed again, so the table only holds slots that
        // initialised.
        if (rc != 0) slots[number].reset();
    }
}

void COMD::ReadVitalProductData() {
    plat::Handle channel = plat::kNullHandle;
    if (chDevOpen(kNvramChannel, channel) != 0) return;
    std::array<uint8_t, 24> data = {};
    // The data is copied only on success; a failed request leaves vitalProductData as it was.
    if (chDevIoctl(channel, kNvramMachineId, data.data(), static_cast<int>(data.size()), 0) == 0) {
        vitalProductData = data;
    }
    chDevClose(channel);
}

int COMD::GetValues(std::span<PosArgEntry> args) {
    for (PosArgEntry& arg : args) {
        // Unnamed entries and names not in the key table are skipped, not refused.
        if (!arg.named()) continue;
        const SubsystemKeyRow* row = FindSubsystemKey(arg.name);
        if (row == nullptr) continue;
        switch (row->key) {
            case SubsystemKey::TraceOptions:
                arg.number = clLoadOptions(traceOptions);
                break;
            case SubsystemKey::ProbeOptions:
                arg.number = clLoadOptions(probeOptions);
                break;
            case SubsystemKey::AlertGeneration:
                arg.number = static_cast<int32_t>(alertGeneration);
                break;
            case SubsystemKey::ServiceThreadPrty:
                arg.number = kServiceThreadPriority;
                break;
            case SubsystemKey::SlotMask:
                arg.number = static_cast<int32_t>(kSlotMaskAll);
                break;
            case SubsystemKey::VitalProductData:
                // A text key needs a text argument. A mismatch ends the call with an error, and
                // entries before it have already been filled.
                if (!arg.isText) return POSERR_SYS_INVALID_ADDRESS;
                std::memcpy(arg.text.data(), vitalProductData.data(), vitalProductData.size());
                break;
            case SubsystemKey::SubsystemVersion:
                if (!arg.isText) return POSERR_SYS_INVALID_ADDRESS;
                // Writes at most 13 bytes: three digits, '0', a blank, up to 7 level characters
                // and a terminator.
                FormatVersion(versionRecord, std::span<char, 13>(arg.text.data(), 13));
                break;
            // PollList reports nothing and leaves the entry unchanged.
            case SubsystemKey::PollList:
                break;
        }
    }
    return POS_SUCCESS;
}

int COMD::SetValues(std::span<const PosArgEntry> args) {
    // Changes are gathered in locals and stored only after every entry has passed, so a refused
    // entry leaves all three values untouched.
    uint16_t newTraceOptions = clLoadOptions(traceOptions);
    uint16_t newProbeOptions = clLoadOptions(probeOptions);
    uint32_t newAlertGeneration = alertGeneration;
    for (const PosArgEntry& arg : args) {
        if (!arg.named()) continue;
        const SubsystemKeyRow* row = FindSubsystemKey(arg.name);
        if (row == nullptr) continue;
        switch (row->key) {
            case SubsystemKey::TraceOptions:
            case SubsystemKey::ProbeOptions:
            case SubsystemKey::AlertGeneration:
                // An integer key given as text has no integer to take.
                if (arg.isText) return POSERR_SYS_INVALID_ADDRESS;
                if (row->key == SubsystemKey::TraceOptions) {
                    newTraceOptions = static_cast<uint16_t>(arg.number);
                } else if (row->key == SubsystemKey::ProbeOptions) {
                    newProbeOptions = static_cast<uint16_t>(arg.number);
                } else if (arg.number == 0 || arg.number == 1) {
                    newAlertGeneration = static_cast<uint32_t>(arg.number);
                }
                break;
            case SubsystemKey::PollList:
                // PollList is only validated here: it must be terminated text.
                if (!arg.isText || !arg.textTerminated()) return POSERR_SYS_INVALID_ADDRESS;
                break;
            case SubsystemKey::ServiceThreadPrty:
            // These keys are accepted and ignored.
            case SubsystemKey::SlotMask:
            case SubsystemKey::VitalProductData:
            case SubsystemKey::SubsystemVersion:
                break;
        }
    }
    storeOption(traceOptions, newTraceOptions);
    storeOption(probeOptions, newProbeOptions);
    alertGeneration = newAlertGeneration;
    return POS_SUCCESS;
}

void COMD::FormatVersion(const VersionRecord& record, std::span<char, 13> out) {
    // Each field shows as one digit, capped at 9; e.g. version 1, release 12 and modification 0
    // give "190", then "0 ".
    auto digit = [](uint8_t value) { return static_cast<char>('0' + std::min<uint8_t>(value, 9)); };
    out[0] = digit(record.version);
    out[1] = digit(record.release);
    out[2] = digit(record.modification);
    out[3] = '0';
    out[4] = ' ';
    // strnlen stops at 7, so a level with no terminator still ends at out[11], with its terminator
    // at out[12].
    const size_t length = strnlen(record.level, 7);
    std::memcpy(out.data() + 5, record.level, length);
    out[5 + length] = '\0';
}

void COMD::SetHomeDirectory(const char* path) {
    // A null path becomes empty. strncpy does not terminate a path it cuts, so the last byte is
    // set explicitly on the next line.
    std::strncpy(homeDirectory, path ? path : "", sizeof homeDirectory - 1);
    homeDirectory[sizeof homeDirectory - 1] = '\0';
}
