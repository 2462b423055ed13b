// One record of the USB tree: a hub (root hub or external hub) or a device, with its identity, strings,
// the interfaces that name a HID usage in their strings, and what the tree made of it for the
// point-of-sale terminal: its cluster (a group of ports, the port number of its devices in the core
// library) and the role of each interface (first or second of its kind in the cluster; -1 none).
// USBENUM fills the records; everyone else reads them through the accessors.
#pragma once

#include <cstdint>

class USBDEV {
  public:
    static constexpr int kMaxInterfaces = 12;

    USBDEV() = default;
    ~USBDEV() = default;

    unsigned char isaHub() const { return isaHub_; }
    unsigned char isSystemKeyboard() const { return systemKeyboard; }
    int getHubIDNumber() const { return hubIDNumber; }
    int getNumberOfPorts() const { return numberOfPorts; }
    int getProductID() const { return productID; }
    int getNumberOfInterfaces() const { return numberOfInterfaces; }
    // The interface accessors answer 0 (or an empty string) outside 0..11.
    int getUsagePage(int interface) const { return valid(interface) ? usagePage[interface] : 0; }
    int getUsage(int interface) const { return valid(interface) ? usage[interface] : 0; }
    char* getInterfaceString(int interface) { return valid(interface) ? interfaceString[interface] : empty_; }
    int getRole(int interface) const { return valid(interface) ? role[interface] : 0; }
    char* getConfigString() { return configString; }
    int getVendorID() const { return vendorID; }
    char* getVendorIDString() { return vendorIDString; }
    char* getSerialNumber() { return serialNumber; }
    char* getDeviceDescriptor() { return deviceDescriptor; }
    int getECNumber() const { return ECNumber; }
    int getCluster() const { return cluster; }
    int getPortNumber() const { return portNumber; }
    int getHubNumber() const { return hubNumber; }
    int getDeviceAddress() const { return deviceAddress; }
    char* getBusSpeed() { return busSpeed; }

  private:
    friend class USBENUM;
    static bool valid(int interface) { return interface >= 0 && interface < kMaxInterfaces; }

    uint8_t isaHub_ = 0;
    int hubIDNumber = 0;
    int numberOfPorts = 0;
    int deviceAddress = 0;
    int numberOfInterfaces = 0;
    int productID = 0;
    int vendorID = 0;
    uint8_t systemKeyboard = 0;
    char vendorIDString[51] = {};
    char serialNumber[128] = {};
    char deviceDescriptor[256] = {};
    int ECNumber = 0;
    int cluster = 0;
    int hubNumber = 0;
    int portNumber = 0;
    char interfaceString[kMaxInterfaces][255] = {};
    int usagePage[kMaxInterfaces] = {};
    int usage[kMaxInterfaces] = {};
    int role[kMaxInterfaces] = {};
    char configString[255] = {};
    char busSpeed[5] = {};
    char empty_[1] = {};
};
