// The HID adapter manager's devices: one PDEV per HID interface, of the class and at the address its
// usage, product id and role select, on the port of its cluster; keyboards asked first to switch into
// the POS mode; a device already there initialised again with its interface's new path (HIDAM.h).
#include <memory>
#include <string>
#include <tuple>

#include "core/log/DebugPrint.h"
#include "core/log/ErrorLog.h"
#include "core/objects/PDEV.h"
#include "core/requests/PosStatus.h"
#include "core/slots/PluginTables.h"
#include "core/slots/SLOT.h"
#include "core/slots/SlotLock.h"
#include "core/usbslot/HIDAM.h"
#include "core/usbslot/HidDeviceChoice.h"
#include "core/usbslot/HidamShared.h"
#include "platform/usbhost/Usb.h"

using namespace plat;

namespace {

constexpr uint32_t kEventNewPdevFailed = 1913;
constexpr uint32_t kEventReInitFailed = 1915;
constexpr uint32_t kEventNoRole = 1916;
constexpr uint32_t kEventNoAdminPath = 1917;

// Keyboards are asked to switch at most twice between device changes; state 8 resets
// switchAttempts.
constexpr int kMaxSwitchAttempts = 2;
// The usage page under which SwitchKbdMode looks up a keyboard's administration path.
constexpr uint16_t kVendorPage = 0xFF45;

// The trace name of each maker, printed on entry to and exit from MakeRowPDEV.
const char* makerName(hidtable::Maker maker) {
    using hidtable::Maker;
    switch (maker) {
        case Maker::KbdSystem:
            return "MakeKbdSystemPDEV";
        case Maker::KbdPos:
            return "MakeKbdPosPDEV";
        case Maker::Msr:
            return "MakeMsrPDEV";
        case Maker::KbdDisplay:
            return "MakeKbdDisplayPDEV";
        case Maker::Display:
            return "MakeDisplayPDEV";
        case Maker::DisplayApa:
            return "MakeDisplayApaPDEV";
        case Maker::Printer:
            return "MakePrinterPDEV";
        case Maker::TRJPrinter:
            return "MakeTRJPrinterPDEV";
        case Maker::Scanner:
            return "MakeScannerPDEV";
        case Maker::Nvram:
            return "MakeNvramPDEV";
        case Maker::CashDrawer:
            return "MakeCashDrawerPDEV";
        case Maker::RS232:
            return "MakeRS232PDEV";
        case Maker::Scale:
            return "MakeScalePDEV";
    }
    return "";
}

// Each maker's line for an interface without a valid role, up to its "Usage = 0x%x\n".
const char* invalidRoleLine(hidtable::Maker maker) {
    using hidtable::Maker;
    switch (maker) {
        case Maker::CashDrawer:
            return " HIDAM:CashDrawerPDEV() Invalid DeviceRole ";
        case Maker::Nvram:
            return " HIDAM:NvramPDEV() Invalid DeviceRole ";
        case Maker::Display:
            return " HIDAM:MakeDisplayPDEV() Invalid DeviceRole ";
        case Maker::DisplayApa:
            return " HIDAM:MakeDisplayApaPDEV() Invalid DeviceRole ";
        case Maker::KbdDisplay:
            return " HIDAM::MakeKbdDisplayPDEV() Invalid DeviceRole ";
        case Maker::Printer:
            return " HIDAM::MakePrinterPDEV() Invalid DeviceRole ";
        case Maker::TRJPrinter:
            return " HIDAM::MakeTRJPrinterPDEV() Invalid DeviceRole ";
        case Maker::Msr:
            return " HIDAM:MakeMsrPDEV() Invalid DeviceRole ";
        case Maker::KbdPos:
            return " HIDAM:MakeKbdPosPDEV Invalid DeviceRole ";
        case Maker::Scale:
            return " HIDAM:MakeScalePDEV() Invalid DeviceRole ";
        case Maker::Scanner:
            return " HIDAM:MakeScannerPDEV() Invalid DeviceRole ";
        case Maker::RS232:
            return " HIDAM:MakeRs232PDEV() Invalid DeviceRole ";
        case Maker::KbdSystem:
            return "";
    }
    return "";
}

// Trace line naming a POS keyboard model by its class; class 0 and other classes print nothing.
const char* kbdPosModelLine(int pdevClass) {
    switch (pdevClass) {
        case 18400:
            return ">HIDAM::MakeKbdPosPDEV() 50Key Kbd\n";
        case 18800:
            return ">HIDAM::MakeKbdPosPDEV() 133Key Kbd\n";
        case 18500:
            return ">HIDAM::MakeKbdPosPDEV() Gelmar Kbd\n";
        case 18600:
            return ">HIDAM::MakeKbdPosPDEV() DBCS Rimdal Kbd\n";
        case 20800:
            return ">HIDAM::MakeKbdPosPDEV() DBCS Kbd VI.\n";
        case 20900:
            return ">HIDAM::MakeKbdPosPDEV() DBCS Kbd V.\n";
        case 21000:
            return ">HIDAM::MakeKbdPosPDEV() DBCS PLU Kbd.\n";
        case 21100:
            return ">HIDAM::MakeKbdPosPDEV() 32Key Kbd\n";
        default:
            return nullptr;
    }
}

}  // namespace

// Works in two phases. While attempts remain, keyboards that need switching are asked first. If
// any ask succeeds, the pass ends without making devices and state 6 waits. Because switchAttempts
// grows only after the loop, the limit gates whole passes: after two asking passes, the third
// makes the devices.
void HIDAM::MakeHidPDEVs() {
    tprintf(">HIDAM::MakeHidPDEVs() enter\n");
    const uint16_t maker = usbMakerVendorId();
    bool asked = false;
    for (int i = 0; i < hidCount && switchAttempts < kMaxSwitchAttempts; ++i) {
        const HidDeviceRecord& r = hidRecords[i];
        if (!hidtable::IsSwitchKeyboard(r.attributes.VendorID == maker, r.attributes.ProductID, r.caps.Usage))
            continue;
        // SwitchKbdMode also returns 0 when the administration path is not found, so such a
        // keyboard still counts as asked.
        if (SwitchKbdMode(r) == 0) {
            switchPending = 1;
            asked = true;
            tprintf(">HIDAM::MakeHidPDEVs() Kbd Switch 0x%x\n", switchAttempts);
        }
    }
    if (asked) {
        ticks = 0;
        ++switchAttempts;
        tprintf("<HIDAM::MakeHidPDEVs() exit\n");
        return;
    }
    for (int i = 0; i < hidCount; ++i) {
        const HidDeviceRecord& r = hidRecords[i];
        const hidtable::UsageRow* row = hidtable::FindUsageRow(r.caps.Usage, r.attributes.VendorID == maker);
        // Interfaces without a row, and those with usage 0, get no device.
        if (row == nullptr || r.caps.Usage == 0) continue;
        // The system keyboard is made apart from the other rows, because its device takes the path
        // of the keyboard's administration interface rather than its own.
        if (row->maker == hidtable::Maker::KbdSystem)
            MakeKbdSystemPDEV(r);
        else
            MakeRowPDEV(r);
    }
    tprintf("<HIDAM::MakeHidPDEVs() exit\n");
}

void HIDAM::MakeKbdAdminPDEV() {
    tprintf(">HIDAM::MakeKbdAdminPDEV() enter\n");
    // Made at port 0 with an empty path; SwitchKbdMode later initialises it again with a
    // keyboard's administration path and role.
    MakeInitOpenPDEV(DeviceID{static_cast<uint8_t>(slotIndex), 0, hidtable::kKbdAdminAddress},
                     hidtable::kKbdAdminClass, "");
    tprintf(">HIDAM::MakeKbdAdminPDEV() exit\n");
}

void HIDAM::MakeKbdSystemPDEV(const HidDeviceRecord& record) {
    tprintf(">HIDAM::MakeKbdSystemPDEV() enter\n");
    // The maker's vendor is assumed here, so the row MakeHidPDEVs matched for this usage is found
    // again. An unknown product yields class 0, which MakeInitOpenPDEV tries once and then
    // remembers as unmakeable.
    const hidtable::UsageRow* row = hidtable::FindUsageRow(record.caps.Usage, true);
    const int pdevClass = hidtable::ClassFor(*row, record.attributes.ProductID, 0);
    if (pdevClass == 18200) tprintf(">HIDAM::MakeKbdSystemPDEV() Gelmar.\n");
    if (pdevClass == 18700) tprintf(">HIDAM::MakeKbdSystemPDEV() Rimdal.\n");
    const char* path = nullptr;
    // The path is that of the administration interface with the same serial and product. The
    // device goes to port 0 at the row's address, 0x81.
    if (!GetKbdAdminPath(record.caps.UsagePage, record.attributes.ProductID, record.serial, path)) {
        tprintf(">HIDAM::MakeKbdSystemPDEV(): Path Error\n");
    } else {
        MakeInitOpenPDEV(DeviceID{static_cast<uint8_t>(slotIndex), 0, row->address}, pdevClass, path);
    }
    tprintf(">HIDAM::MakeKbdSystemPDEV() exit\n");
}

void HIDAM::MakeRowPDEV(const HidDeviceRecord& record) {
    using hidtable::Maker;
    const uint16_t maker = usbMakerVendorId();
    const hidtable::UsageRow* row =
        hidtable::FindUsageRow(record.caps.Usage, record.attributes.VendorID == maker);
    const std::string name = makerName(row->maker);
    tprintf(">HIDAM::%s() enter\n", name.c_str());
    const uint16_t page = record.caps.UsagePage, usage = record.caps.Usage,
                   product = record.attributes.ProductID;

    // The class first: a keyboard names its model before its role is asked.
    const int provisional = hidtable::ClassFor(*row, product, 1);
    if (row->maker == Maker::KbdPos) {
        if (const char* line = kbdPosModelLine(provisional)) tprintf("%s", line);
    }
    // Role 0xFFFF means the hub records gave no role; the interface is logged and gets no device.
    const uint16_t role = GetDeviceRole(page, usage, record.serial);
    if (role == kNoRole) {
        tprintf("%sUsage = 0x%x\n", invalidRoleLine(row->maker), usage);
        LogEvent(kEventNoRole, POSERR_SYS_INTERNAL_ERROR);
        tprintf(">HIDAM::%s() exit\n", name.c_str());
        return;
    }
    const int pdevClass = hidtable::ClassFor(*row, product, role);
    uint8_t address = 0;
    // Class -1, or a role the row gives no address for, ends here with only the exit trace.
    if (pdevClass >= 0 && hidtable::AddressFor(*row, product, role, address)) {
        if (row->maker == Maker::Msr) {
            tprintf("%s", role == 0   ? ">HIDAM::MakeMsrPDEV() - System MSR\n"
                          : role == 1 ? ">HIDAM::MakeMsrPDEV()-Pos MSR (0x48)\n"
                                      : ">HIDAM::MakeMsrPDEV()-Pos MSR (0x49)\n");
        }
        // Example on the 0x1600 card-reader row: role 0 gives port 0, address 0x82 and class
        // 13600. Role 2 gives its cluster's port, address 0x49 and class 11000.
        uint16_t port = 0;
        switch (row->portRule) {
            case hidtable::PortRule::Zero:
                port = 0;
                break;
            case hidtable::PortRule::Cluster:
                port = GetClusterNumber(page, usage, record.serial);
                break;
            case hidtable::PortRule::ClusterByUsage:
                port = GetClusterNumber(page, usage);
                break;
            case hidtable::PortRule::ZeroForRole0:
                port = role == 0 ? 0 : GetClusterNumber(page, usage, record.serial);
                break;
        }
        // When the rule needs a cluster, a cluster number of 0 makes no device; port 0 is accepted
        // only where the rule picks it outright.
        const bool portNeeded = !(row->portRule == hidtable::PortRule::Zero ||
                                  (row->portRule == hidtable::PortRule::ZeroForRole0 && role == 0));
        if (!portNeeded || port != 0) {
            MakeInitOpenPDEV(DeviceID{static_cast<uint8_t>(slotIndex), static_cast<uint8_t>(port), address},
                             pdevClass, record.path);
        }
    }
    tprintf(">HIDAM::%s() exit\n", name.c_str());
}

// Asks one keyboard to switch by initialising the administration device at 0xFD again with the
// keyboard's administration path and role. It returns 1 only when the role is unknown, and 0
// otherwise, even when the path or the device is missing or Init fails.
int HIDAM::SwitchKbdMode(const HidDeviceRecord& record) {
    tprintf(">HIDAM::SwitchKbdMode() enter\n");
    const uint16_t role = GetDeviceRole(record.caps.UsagePage, record.caps.Usage, record.serial);
    if (role == kNoRole) {
        tprintf(" HIDAM:SwitchKbdMode() Invalid DeviceRole Usage = 0x%x\n", record.caps.Usage);
        LogEvent(kEventNoRole, POSERR_SYS_INTERNAL_ERROR);
        return 1;
    }
    const char* adminPath = nullptr;
    if (!GetKbdAdminPath(kVendorPage, record.attributes.ProductID, record.serial, adminPath)) {
        tprintf(" HIDAM:SwitchKbdMode() Admin Path not found.\n");
        LogEvent(kEventNoAdminPath, POSERR_SYS_INTERNAL_ERROR);
        return 0;
    }
    SLOT* slot = Slot();
    PDEV* admin = nullptr;
    if (slot != nullptr)
        slot->FindPdev(DeviceID{static_cast<uint8_t>(slotIndex), 0, hidtable::kKbdAdminAddress}, admin);
    if (admin != nullptr) {
        // The administration path is copied into a buffer as large as a record's path, with
        // copyField bounding it to that size.
        char path[sizeof HidDeviceRecord::path];
        hidam::copyField(adminPath, path, sizeof path);
        const int rc = admin->Init(path, role);
        tprintf(" HIDAM:SwitchKbdMode() PDEV->init() rc = 0x%x\n", rc);
    } else {
        tprintf(" HIDAM:SwitchKbdMode() PDEV not found.\n");
    }
    tprintf(">HIDAM::SwitchKbdMode() exit\n");
    return 0;
}

// A device already at this id is only initialised again with the new path. Otherwise one is
// created, initialised, added to the slot and opened. The result is POS_SUCCESS or the code of the
// first failing step.
int HIDAM::MakeInitOpenPDEV(const DeviceID& id, int classId, const char* path) {
    tprintf(">HIDAM::MakeInitOpenPDEV() enter\n");
    SLOT* slot = Slot();
    if (slot == nullptr) return POSERR_SYS_INTERNAL_ERROR;
    PDEV* present = nullptr;
    int rc = slot->FindPdev(id, present);
    if (rc == POS_SUCCESS && present != nullptr) {
        tprintf(" HIDAM::MakeInitOpenPDEV() ReInit(): Slot = 0x%x, Port = 0x%x, Addr = 0x%x\n", id.slot,
                id.port, id.address);
        rc = present->Init(path);
        if (rc != POS_SUCCESS) LogEvent(kEventReInitFailed, POSERR_SYS_INTERNAL_ERROR);
        tprintf(" HIDAM:MakeInitOpenPDEV() ReInit(). rc= 0x%x\n", rc);
    } else {
        // A device no table row serves is tried once: its failure is not logged again at every pass.
        const auto key = std::make_tuple(id.port, id.address, classId);
        if (unmakeable_.contains(key)) {
            tprintf("<HIDAM::MakeInitOpenPDEV() exit. rc = 0x%x\n", POSERR_SYS_INTERNAL_ERROR);
            return POSERR_SYS_INTERNAL_ERROR;
        }
        std::unique_ptr<PDEV> pdev;
        rc = slot->CreatePdev(id, classId, pdev);
        tprintf(" HIDAM:MakeInitOpenPDEV() MakePhysical rc = 0x0%x\n", rc);
        if (rc != POS_SUCCESS) {
            // Only a failure with no plugin table row for the address and class is remembered;
            // other creation failures are retried on the next pass.
            if (PluginTables::instance().FindDeviceRow(id.address, classId) < 0) unmakeable_.insert(key);
        } else {
            // The slot stays locked until the new device is in its list and open: a device that confirms
            // itself during Init (its reader may answer at once) is found by the clients it told.
            SlotLock slotLock(*slot);
            tprintf(" HIDAM:MakeInitOpenPDEV() Init() (Before).\n");
            rc = pdev->Init(path);
            tprintf(" HIDAM:MakeInitOpenPDEV() Init() (After). rc = 0x%x\n", rc);
            // Init, then AddPdev, then Open: each runs only if the one before succeeded.
            if (rc == POS_SUCCESS) rc = slot->AddPdev(pdev.get());
            if (rc == POS_SUCCESS) rc = pdev->Open(nullptr);
            if (rc == POS_SUCCESS) {
                pdev.release();  // the slot's list holds it now
            } else {
                pdev->Term();
                // An offline device is not logged.
                if (rc != POSERR_SYS_DEVICE_OFFLINE) {
                    clErrorLog(kEventNewPdevFailed, static_cast<uint32_t>(rc), 0, hidam::kModule, this,
                               sizeof(HIDAM), pdev.get(), sizeof(PDEV));
                }
                tprintf(" HIDAM::MakeInitOpenPDEV() ERROR pdev deleted\n");
                // The slot forgets the device, which drops it from the list if AddPdev had put it
                // there. The unique_ptr still owns it and deletes it when this block ends.
                slot->ForgetPdev(pdev.get());
            }
        }
    }
    tprintf("<HIDAM::MakeInitOpenPDEV() exit. rc = 0x%x\n", rc);
    return rc;
}
