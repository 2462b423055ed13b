/*
 * Finds and builds the planar slot's devices once, when the planar adapter's first run sends
 * TELL_PLANAR_START to this sniffer. DetectPlanarDevices asks the keyboard driver one question
 * over its channel, looks the answer up in PlanarKeyboardTable, and hands each class to
 * CreatePlanarPdev, which finds, creates, initialises, links and opens the PDEV in the slot. The
 * planarStarted flag is the only state shared between calls and keeps detection to a single
 * attempt. A static registration lets the object-support layer build the sniffer by class id.
 */
#include "core/planar/PlanarSniffer.h"

#include <memory>
#include <new>

#include "core/channel/chChannel.h"
#include "core/log/ErrorLog.h"
#include "core/objects/COMD.h"
#include "core/planar/PlanarKeyboardTable.h"
#include "core/requests/PosStatus.h"
#include "core/resources/ObjectSupport.h"
#include "core/slots/SLOT.h"

namespace {

constexpr char kModule[] = "PlanarSniffer.cpp, syscode, Vesk core library";

constexpr uint32_t kEventPlanarPdevFailed = 1801;

constexpr char kKeyboardChannel[] = "\\\\.\\KBD$";
// The keyboard driver's parameters: u16 keyboard id at 0, u16 variant at 2, u16 reader type at 4.
constexpr int kQueryKeyboard = 100;
constexpr int kQueryKeyboardLength = 8;

// The nothrow form returns null when allocation fails instead of throwing.
PDEV* makePlanarSniffer(const DeviceID& id) {
    return new (std::nothrow) PlanarSniffer(id);
}

// Runs during static initialisation and ties class 1800 to the factory, so the sniffer can be
// built from its class id alone.
const ObjectSupport registerPlanarSniffer(PlanarSniffer::kClassId, &makePlanarSniffer);

// Example: bytes {0xAB, 0x87} give 0x87AB.
uint16_t littleEndian16(const uint8_t* bytes) {
    return static_cast<uint16_t>(bytes[0] | bytes[1] << 8);
}

// Rows are tried in table order, so keyboard 0x87AB with variant 1 takes the first row (15800)
// before the wildcard row would give 16600.
const PlanarKeyboardRow* findKeyboard(uint16_t keyboardId, uint16_t variant) {
    for (const PlanarKeyboardRow& row : PlanarKeyboardTable) {
        if (row.keyboardId == keyboardId && (row.variant == kAnyVariant || row.variant == variant))
            return &row;
    }
    return nullptr;
}

}  // namespace

PlanarSniffer::PlanarSniffer(const DeviceID& id) : PDEV(id, "SYPLNSNF") {
    vdevClassId = kClassId;
    deviceType = kSnifferDeviceClass;
}

PlanarSniffer::~PlanarSniffer() = default;

int PlanarSniffer::TellPhys(const VDEV* vdev, int code, uint8_t* buffer, int length) {
    switch (code) {
        case TELL_PLANAR_START:
            StartPlanarDevices();
            return POS_SUCCESS;
        case TELL_PDEV_REMOVED:
        case TELL_PDEV_RESTORED:
        case TELL_MASK_CHANGED:
            return POS_SUCCESS;
        default:
            return PDEV::TellPhys(vdev, code, buffer, length);
    }
}

void PlanarSniffer::StartPlanarDevices() {
    // The flag is set before detection runs, so a detection that finds nothing or fails is not
    // tried again on a later notice.
    if (planarStarted) return;
    planarStarted = 1;
    DetectPlanarDevices();
}

void PlanarSniffer::DetectPlanarDevices() {
    COMD* comd = pcomd;
    // No subsystem object, a slot number at or beyond COMD::kSlotCount, or an empty slot ends
    // detection with nothing created.
    SLOT* slot =
        comd != nullptr && deviceId.slot < COMD::kSlotCount ? comd->slots[deviceId.slot].get() : nullptr;
    if (slot == nullptr) return;

    plat::Handle channel = plat::kNullHandle;
    if (chDevOpen(kKeyboardChannel, channel) != 0) return;  // no keyboard driver: no planar devices
    // The reply starts zeroed, so bytes the query does not fill read as 0; keyboard id 0 matches
    // no table row. The channel is closed right after the one query.
    uint8_t reply[kQueryKeyboardLength] = {};
    chDevIoctl(channel, kQueryKeyboard, reply, sizeof reply, 0);
    chDevClose(channel);
    const uint16_t keyboardId = littleEndian16(reply);
    const uint16_t variant = littleEndian16(reply + 2);
    const uint16_t readerType = littleEndian16(reply + 4);

    const PlanarKeyboardRow* row = findKeyboard(keyboardId, variant);
    if (row == nullptr) return;
    DeviceID id{deviceId.slot, 0, kKeyboardAddress};
    // The reader is only tried once the keyboard's PDEV exists, whether just made or already
    // there; reader type 0 means no reader.
    if (CreatePlanarPdev(*slot, id, row->keyboardClass) != POS_SUCCESS) return;
    if (readerType == 0) return;
    id.address = kReaderAddress;
    CreatePlanarPdev(*slot, id, row->readerClass);
}

int PlanarSniffer::CreatePlanarPdev(SLOT& slot, const DeviceID& id, int classId) {
    PDEV* present = nullptr;
    // A PDEV already at this id counts as success, so a second call never makes a duplicate.
    if (const int rc = slot.FindPdev(id, present); rc != POS_SUCCESS) return rc;
    if (present != nullptr) return POS_SUCCESS;
    std::unique_ptr<PDEV> pdev;
    if (const int rc = slot.CreatePdev(id, classId, pdev); rc != POS_SUCCESS) return rc;

    // A failed Init is not followed by Term; the unique_ptr deletes the object on return.
    int rc = pdev->Init();
    if (rc == POS_SUCCESS) {
        rc = slot.AddPdev(pdev.get());
        if (rc != POS_SUCCESS) {
            pdev->Term();
        } else if (rc = pdev->Open(nullptr); rc != POS_SUCCESS) {
            pdev->Term();  // which unlinks it
        }
    }
    if (rc == POS_SUCCESS) {
        pdev.release();  // the slot's list holds it now
        return POS_SUCCESS;
    }
    // Every failure except an absent device is logged with the sniffer and the failed PDEV.
    if (rc != POSERR_SYS_DEVICE_OFFLINE) {
        clErrorLog(kEventPlanarPdevFailed, static_cast<uint32_t>(rc), 0, kModule, this, sizeof(PlanarSniffer),
                   pdev.get(), sizeof(PDEV));
    }
    slot.ForgetPdev(pdev.get());  // in case its Term could not unlink it
    return rc;
}
