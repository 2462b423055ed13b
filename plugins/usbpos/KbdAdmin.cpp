/*
 * Switches a keyboard into POS mode through its administration interface. The two-argument Init
 * opens the interface, writes the switch once and closes it again, so nothing stays open
 * afterwards.
 */
#include "plugins/usbpos/KbdAdmin.h"

#include "contracts/UsbDeviceProtocol.h"
#include "core/requests/PosStatus.h"

namespace usbplug {

KbdAdmin::KbdAdmin(const DeviceID& id) : HIDDEVICE(id, reinterpret_cast<const unsigned char*>("KBDADMIN")) {}

int KbdAdmin::Init(const char* /*devicePath*/) {
    return PDEV::Init();
}

int KbdAdmin::Init(char* adminPath, int /*role*/) {
    if (adminPath == nullptr || HIDCreateDevice(0, 0, adminPath) != 0) {
        HIDClose();
        return POSERR_SYS_DEVICE_OFFLINE;
    }
    // Holds kAdminBytes plus one bytes: the first is kSwitchToPos and the rest are zero.
    char value[usbdev::kAdminBytes + 1] = {static_cast<char>(usbdev::kSwitchToPos)};
    const int rc = HIDWrite(usbdev::kPage, usbdev::outputUsage(usbdev::kAdminUsage), value, sizeof value);
    HIDClose();
    return rc == 0 ? POS_SUCCESS : POSERR_SYS_HW_ERROR;
}

}  // namespace usbplug
