// The USB host controller's and hub driver's requests as the USB library sends them (synchronous
// DeviceIoControl on "\\.\HCDn" and on "\\.\" + a hub's name), with the layouts of their buffers: the
// platform's USB service and the simulated USB tree (sim/usbtree) answer them. Names travel as UTF-16
// little-endian units. Every layout is packed.
#pragma once

#include <cstddef>
#include <cstdint>

namespace usbreq {

// On a host controller: the root hub's name. On a hub: the hub's node information. The same code; the
// handle's kind says which.
inline constexpr uint32_t kGetRootHubName = 0x00220408;
inline constexpr uint32_t kGetNodeInformation = 0x00220408;
// On a hub: what is connected to port ConnectionIndex.
inline constexpr uint32_t kGetNodeConnectionInformation = 0x0022040C;
// On a hub: a descriptor of the device at port ConnectionIndex.
inline constexpr uint32_t kGetDescriptorFromNodeConnection = 0x00220410;
// On a hub: the name of the hub at port ConnectionIndex.
inline constexpr uint32_t kGetNodeConnectionName = 0x00220414;

inline constexpr unsigned kMaxControllers = 10;

#pragma pack(push, 1)

// ActualLength: the bytes of the whole answer, this header included; the name follows, terminated.
struct RootHubName {
    uint32_t actualLength;
    char16_t name[1];
};
static_assert(sizeof(RootHubName) == 6 && offsetof(RootHubName, name) == 4);

struct NodeConnectionName {
    uint32_t connectionIndex;
    uint32_t actualLength;
    char16_t name[1];
};
static_assert(sizeof(NodeConnectionName) == 10 && offsetof(NodeConnectionName, name) == 8);

struct HubDescriptor {
    uint8_t bDescriptorLength;
    uint8_t bDescriptorType;
    uint8_t bNumberOfPorts;
    uint16_t wHubCharacteristics;
    uint8_t bPowerOnToPowerGood;
    uint8_t bHubControlCurrent;
    uint8_t bRemoveAndPowerMask[64];
};
static_assert(sizeof(HubDescriptor) == 71 && offsetof(HubDescriptor, bNumberOfPorts) == 2);

inline constexpr uint32_t kUsbHub = 0;  // NodeType
struct NodeInformation {
    uint32_t nodeType;
    HubDescriptor hubDescriptor;
    uint8_t hubIsBusPowered;
};
static_assert(sizeof(NodeInformation) == 76 && offsetof(NodeInformation, hubDescriptor) == 4);

struct DeviceDescriptor {
    uint8_t bLength;
    uint8_t bDescriptorType;
    uint16_t bcdUSB;
    uint8_t bDeviceClass;
    uint8_t bDeviceSubClass;
    uint8_t bDeviceProtocol;
    uint8_t bMaxPacketSize0;
    uint16_t idVendor;
    uint16_t idProduct;
    uint16_t bcdDevice;
    uint8_t iManufacturer;
    uint8_t iProduct;
    uint8_t iSerialNumber;
    uint8_t bNumConfigurations;
};
static_assert(sizeof(DeviceDescriptor) == 18 && offsetof(DeviceDescriptor, idVendor) == 8 &&
              offsetof(DeviceDescriptor, iManufacturer) == 14);

struct PipeInfo {
    uint8_t endpointDescriptor[7];
    uint32_t scheduleOffset;
};
static_assert(sizeof(PipeInfo) == 11);

// ConnectionStatus
inline constexpr uint32_t kNoDeviceConnected = 0;
inline constexpr uint32_t kDeviceConnected = 1;
inline constexpr unsigned kMaxPipes = 16;
struct NodeConnectionInformation {
    uint32_t connectionIndex;
    DeviceDescriptor deviceDescriptor;
    uint8_t currentConfigurationValue;
    uint8_t lowSpeed;
    uint8_t deviceIsHub;
    uint16_t deviceAddress;
    uint32_t numberOfOpenPipes;
    uint32_t connectionStatus;
    PipeInfo pipeList[kMaxPipes];
};
static_assert(offsetof(NodeConnectionInformation, deviceDescriptor) == 4 &&
              offsetof(NodeConnectionInformation, lowSpeed) == 23 &&
              offsetof(NodeConnectionInformation, deviceIsHub) == 24 &&
              offsetof(NodeConnectionInformation, deviceAddress) == 25 &&
              offsetof(NodeConnectionInformation, connectionStatus) == 31 &&
              offsetof(NodeConnectionInformation, pipeList) == 35 &&
              sizeof(NodeConnectionInformation) == 211);

// The request block of a descriptor request; the descriptor's bytes follow it.
struct DescriptorRequest {
    uint32_t connectionIndex;
    uint8_t bmRequest;
    uint8_t bRequest;
    uint16_t wValue;
    uint16_t wIndex;
    uint16_t wLength;
};
static_assert(sizeof(DescriptorRequest) == 12 && offsetof(DescriptorRequest, wValue) == 6 &&
              offsetof(DescriptorRequest, wLength) == 10);

#pragma pack(pop)

// Descriptor types.
inline constexpr uint8_t kDeviceDescriptorType = 1;
inline constexpr uint8_t kConfigurationDescriptorType = 2;
inline constexpr uint8_t kStringDescriptorType = 3;
inline constexpr uint8_t kInterfaceDescriptorType = 4;
inline constexpr uint8_t kEndpointDescriptorType = 5;
inline constexpr uint8_t kHidDescriptorType = 0x21;

}  // namespace usbreq
