// The main window of kbdmapper (dialog 102, "Customize Keyboard"): "&Detect Keyboard" makes the program a
// client of the device server with this dialog's window as its queue, so that the server reports every
// attached device to it (POSM_SYS_DEVICE_ONLINE); the keyboards among them are listed, and "C&ustomize"
// opens the key map of the one chosen. "&Cancel" ends the use of the server and the program.
#pragma once

#include <array>
#include <cstdint>
#include <string>

#include "contracts/ClientCodes.h"
#include "platform/ui/dialogs/Dialog.h"

namespace kbdmapper {

// The device class of keyboards.
inline constexpr uint32_t kKeyboardClass = 9;

class DeviceListDialog {
  public:
    // One keyboard the server reported.
    struct Device {
        std::string name;
        uint32_t deviceNumber = 0;
        uint32_t port = 0;
        uint32_t slot = 0;
        uint32_t deviceClass = 0;
    };
    // The table holds this many; keyboards reported after it is full are not listed.
    static constexpr size_t kMaxDevices = 20;

    DeviceListDialog() = default;
    DeviceListDialog(const DeviceListDialog&) = delete;
    DeviceListDialog& operator=(const DeviceListDialog&) = delete;

    // Runs the dialog until it is cancelled (or the thread's loop is told to quit); -1 when it could not
    // be made or the loop quit.
    int64_t DoModal();

    // Whether the dialog's window could be made at all.
    bool made() const { return made_; }
    int count() const { return count_; }
    const Device& device(int index) const { return devices_[static_cast<size_t>(index)]; }

  private:
    bool OnMessage(plat::Dialog& dialog, uint32_t message, plat::WParam wParam);
    void OnInitDialog(plat::Dialog& dialog);
    void OnDetect(plat::Dialog& dialog);
    void OnDeviceOnline(plat::Dialog& dialog, plat::WParam wParam);
    void OnCustomize(plat::Dialog& dialog);
    void OnCancel(plat::Dialog& dialog);
    void OnAbout(plat::Dialog& dialog);

    bool made_ = false;
    bool initialized_ = false;
    bool terminated_ = false;
    std::array<Device, kMaxDevices> devices_{};
    int count_ = 0;
};

}  // namespace kbdmapper
