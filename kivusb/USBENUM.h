// The USB tree of the machine: every host controller ("\\.\HCD0" to "\\.\HCD9"), hub and connected
// device, walked through the hub driver's requests (contracts/UsbRequests.h), one USBDEV record per hub
// and device (at most 128), with the system keyboard chosen, clusters and roles assigned. A host
// controller, hub or port that cannot be opened or asked is skipped; the tree holds what could be read.
//
// The library keeps one tree per process, made when the library is loaded (UsbGlobalTree()).
#pragma once

#include <array>
#include <memory>
#include <string>

#include "kivusb/USBDEV.h"
#include "kivusb/USBHUB.h"
#include "platform/base/Handle.h"

class USBENUM {
  public:
    enum usb_tree_errors { USB_TREE_SUCCESS = 0 };
    static constexpr int kMaxDevices = 128;

    USBENUM() = default;
    ~USBENUM() = default;
    USBENUM(const USBENUM&) = delete;
    USBENUM& operator=(const USBENUM&) = delete;

    // Builds the tree anew (an earlier build's records go); always 0.
    usb_tree_errors buildTreeInformation();
    int getNumberOfDevices() const { return count; }
    // The record at 0..count-1, null outside.
    USBDEV* getDevice(int index) const;
    // The records whose hubNumber is `hubNumber`, in order, at most ten.
    USBHUB getDevicesOnHub(int hubNumber) const;
    int getTotalNumberOfADevice(int productID) const;

  private:
    // A fresh record at index count, null when the tree is full.
    USBDEV* NewRecord();
    void EnumerateHub(const std::string& name, int hubNumber, int port);
    void EnumeratePorts(plat::Handle hub, int ports, int hubId);
    // The string descriptor `index` of the device at `port`, into `dest` (left as it was on failure).
    void GetString(plat::Handle hub, int port, int index, char* dest, size_t size);
    void ReadConfiguration(plat::Handle hub, int port, USBDEV& record);
    void ChooseSystemKeyboard();
    void AssignClusters();
    void AssignRoles();

    std::array<std::unique_ptr<USBDEV>, kMaxDevices> devices;
    int count = 0;
    int hubCount = 0;
    // Noted by the cluster pass for the role pass: a 0x4525 record has cluster 17, or 34.
    bool ecr17_ = false;
    bool ecr34_ = false;
};

// The process's tree, made when the library is loaded.
USBENUM& UsbGlobalTree();
