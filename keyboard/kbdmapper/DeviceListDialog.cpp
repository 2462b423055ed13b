/*
 * Runs kbdmapper's device list. DoModal creates the dialog with OnMessage as its handler. Detect
 * makes the program a client of the server with the dialog's window as its queue. Each reported
 * keyboard is added to devices_ and to the list box in the same order, so a list index is also a
 * table index. Customize, or a double-click, opens a KeyMapDialog for the selected row.
 * initialized_ and terminated_ record whether termClientApi is still owed, either from Cancel or
 * after the loop ends some other way.
 */
#include "keyboard/kbdmapper/DeviceListDialog.h"

#include <cerrno>
#include <cstdio>
#include <memory>

#include "client/ClientApiBinding.h"
#include "keyboard/kbdmapper/DeviceTypeNames.h"
#include "keyboard/kbdmapper/KbdMapperResources.h"
#include "keyboard/kbdmapper/KeyMapDialog.h"
#include "platform/base/Clock.h"
#include "platform/ui/dialogs/DialogConstants.h"
#include "platform/ui/dialogs/Menu.h"

namespace kbdmapper {
namespace {

void information(plat::Dialog& dialog, const std::string& text) {
    plat::messageBox(dialog.hwnd(), text, kBoxCaption, plat::MB_OK | plat::MB_ICONINFORMATION);
}

}  // namespace

int64_t DeviceListDialog::DoModal() {
    std::unique_ptr<plat::Dialog> dialog =
        plat::Dialog::create(deviceListTemplate(), 0,
                             [this](plat::Dialog& d, uint32_t message, plat::WParam wParam, plat::LParam) {
                                 return OnMessage(d, message, wParam);
                             });
    // made_ stays false here, which is how Run learns that the window was never made.
    if (!dialog) return -1;
    made_ = true;
    const int64_t result = dialog->runModal();
    // Told to quit before "&Cancel": the server still hears that this client is done.
    if (initialized_ && !terminated_) {
        kivclient::termClientApi();
        terminated_ = true;
    }
    return result;
}

// Returns true when the message was handled. false lets the dialog's default handling run.
bool DeviceListDialog::OnMessage(plat::Dialog& dialog, uint32_t message, plat::WParam wParam) {
    switch (message) {
        case plat::WM_INITDIALOG:
            OnInitDialog(dialog);
            return true;
        case POSM_SYS_DEVICE_ONLINE:
            OnDeviceOnline(dialog, wParam);
            return false;  // and on to the default handling
        case plat::WM_SYSCOMMAND:
            // The low four bits of a system command's wParam are masked off before it is compared
            // with the About item.
            if ((wParam & 0xFFF0) != IDM_ABOUTBOX) return false;
            OnAbout(dialog);
            return true;
        case plat::WM_COMMAND: {
            const uint32_t id = plat::commandId(wParam);
            const uint32_t code = plat::commandCode(wParam);
            if (id == static_cast<uint32_t>(IDC_DEVICE_LIST)) {
                if (code != plat::LBN_DBLCLK) return false;
                OnCustomize(dialog);
                return true;
            }
            // Buttons act only on a click. Other notifications go to the default handling.
            if (code != plat::BN_CLICKED) return false;
            if (id == static_cast<uint32_t>(IDC_DETECT)) {
                OnDetect(dialog);
            } else if (id == static_cast<uint32_t>(plat::IDOK)) {
                OnCustomize(dialog);
            } else if (id == static_cast<uint32_t>(plat::IDCANCEL)) {
                OnCancel(dialog);
            } else {
                return false;
            }
            return true;
        }
        default:
            return false;
    }
}

// Adds a separator and the About item to the system menu. initialized_ and count_ are also reset:
// rows of devices_ beyond count_ are ignored.
void DeviceListDialog::OnInitDialog(plat::Dialog& dialog) {
    auto menu = plat::getSystemMenu(dialog.hwnd());
    menu->popups[0].items.push_back({});
    menu->popups[0].items.push_back({"&About kbdmapper...", IDM_ABOUTBOX});
    initialized_ = false;
    count_ = 0;
}

void DeviceListDialog::OnDetect(plat::Dialog& dialog) {
    if (initialized_) {
        information(dialog, "SubSystem is already Initialized");
        return;
    }
    initialized_ = true;  // for good, also when the server cannot be reached
    // The dialog's window is passed as the queue handle, so the server's device reports arrive as
    // messages to this dialog.
    PosArg args[] = {{"queueHandle", static_cast<intptr_t>(dialog.hwnd())}};
    if (kivclient::posInitialize("MyApplication", "MyResource", 0, 0, args, 1) < 0) {
        // errno is read straight after the call, before another call can change it.
        const int error = errno;
        char text[96];
        if (error == POSERR_SYS_SERVICE_NOT_AVAILABLE)
            std::snprintf(text, sizeof text, " SubSystem Vesk For Windows is not Running rc = %d", error);
        else
            std::snprintf(text, sizeof text, " PosInitialize fails with rc = %d", error);
        plat::messageBox(dialog.hwnd(), text, kBoxCaption, plat::MB_OK);
        return;
    }
    // The buttons change only after a successful initialize. After a failure Detect stays enabled,
    // though later clicks only show the already-initialized message.
    dialog.control(IDC_DETECT)->enable(false);
    dialog.control(plat::IDOK)->enable(true);
    dialog.setFocus(IDC_DEVICE_LIST);
}

void DeviceListDialog::OnDeviceOnline(plat::Dialog& dialog, plat::WParam wParam) {
    const auto online = static_cast<uint32_t>(wParam);
    // The low byte is the device class, and anything but a keyboard is ignored. Example:
    // 0x03021109 is class 9, device number 0x11, port 0x02, slot 0x03, listed as
    // "CHECKOUT_KEYBOARD_B @ (Port=0x2,Slot=0x3,DeviceNumber=0x11) ".
    if ((online & 0xFF) != kKeyboardClass) return;
    // The table is full: a further keyboard is left out rather than written past its end.
    if (count_ >= static_cast<int>(kMaxDevices)) return;
    Device& device = devices_[static_cast<size_t>(count_)];
    device.deviceNumber = (online >> 8) & 0xFF;
    device.port = (online >> 16) & 0xFF;
    device.slot = (online >> 24) & 0xFF;
    device.deviceClass = online & 0xFF;
    device.name = deviceTypeName(device.deviceNumber);
    char line[160];
    std::snprintf(line, sizeof line, "%s @ (Port=0x%x,Slot=0x%x,DeviceNumber=0x%x) ", device.name.c_str(),
                  device.port, device.slot, device.deviceNumber);
    dialog.listBox(IDC_DEVICE_LIST)->addString(line);
    ++count_;
}

void DeviceListDialog::OnCustomize(plat::Dialog& dialog) {
    const int32_t selected = dialog.listBox(IDC_DEVICE_LIST)->curSel();
    // Rejects an empty selection and any row without an entry in the table.
    if (selected == plat::LB_ERR || selected >= count_) {
        information(dialog, "Select a Device from the List Box.");
        return;
    }
    const Device& device = devices_[static_cast<size_t>(selected)];
    if (device.deviceClass != kKeyboardClass) return;
    KeyMapDialog keyMap(device.name, device.deviceNumber, device.port, device.slot);
    // The key map runs modally over this dialog, and this handler returns only after it closes.
    keyMap.DoModal(dialog.hwnd());
}

void DeviceListDialog::OnCancel(plat::Dialog& dialog) {
    // terminated_ stops DoModal from terminating a second time once the loop ends.
    kivclient::termClientApi();
    terminated_ = true;
    // Gives the server a moment to finish with this client before the program goes.
    plat::sleepMs(1000);
    dialog.endDialog(plat::IDCANCEL);
}

// The About handler returns false for every message, so the default handling drives that dialog
// entirely.
void DeviceListDialog::OnAbout(plat::Dialog& dialog) {
    std::unique_ptr<plat::Dialog> about =
        plat::Dialog::create(aboutTemplate(), dialog.hwnd(),
                             [](plat::Dialog&, uint32_t, plat::WParam, plat::LParam) { return false; });
    if (about) about->runModal();
}

}  // namespace kbdmapper
