/*
 * Serves one hub of the simulated tree, either a controller's root hub (node -1) or a hub device,
 * answering the hub driver's requests from the tree's current state. Every request locks the tree
 * and checks that a hub device is still connected. It then consumes any failure queued for its
 * step before validating input, so an injected error wins over a bad buffer. Ports run from 1 to
 * the hub's port count. The device on a port is looked up through connectedAt on each request, so
 * plugging changes show up in later answers without reopening.
 */
#include "sim/usbtree/SimUsbHub.h"

#include <algorithm>
#include <cstring>

#include "contracts/UsbRequests.h"
#include "platform/base/WinError.h"
#include "platform/device/DeviceFile.h"
#include "sim/usbtree/SimUsbTree.h"

namespace sim {

namespace {

using Step = SimUsbTree::UsbStep;

class HubFile final : public plat::DeviceFile {
  public:
    HubFile(std::weak_ptr<SimUsbTree> tree, int node, unsigned controller)
        : tree_(std::move(tree)), node_(node), controller_(controller) {}

    void ioctl(std::shared_ptr<plat::DeviceRequest> request) override {
        auto tree = tree_.lock();
        // A root hub always counts as connected; a hub device answers only while it and every hub
        // above it are plugged.
        if (!tree || (node_ >= 0 && !tree->connected(node_))) {
            request->complete(plat::ERROR_DEVICE_NOT_CONNECTED);
            return;
        }
        uint32_t returned = 0;
        const uint32_t error = answer(*tree, *request, returned);
        // On error the byte count is forced to 0, whatever answer left in returned.
        request->complete(error, error ? 0 : returned);
    }

  private:
    // The port a request names: its first word.
    static bool port(std::span<const uint8_t> in, uint32_t& out) {
        if (in.size() < 4) return false;
        std::memcpy(&out, in.data(), 4);
        return true;
    }

    uint32_t answer(SimUsbTree& tree, plat::DeviceRequest& request, uint32_t& returned) {
        const auto in = request.input();
        auto out = request.output();
        // The root hub reports the tree's fixed root port count; a hub device reports its model's
        // port count.
        const unsigned ports = tree.ports(node_);
        uint32_t connection = 0;
        switch (request.code()) {
            case usbreq::kGetNodeInformation: {
                if (const uint32_t e = tree.takeFailure(Step::NodeInformation)) return e;
                if (out.size() < sizeof(usbreq::NodeInformation)) return plat::ERROR_INSUFFICIENT_BUFFER;
                usbreq::NodeInformation info{};
                info.nodeType = usbreq::kUsbHub;
                info.hubDescriptor.bDescriptorLength = 9;
                info.hubDescriptor.bDescriptorType = 0x29;
                info.hubDescriptor.bNumberOfPorts = static_cast<uint8_t>(ports);
                // Only root hubs (node_ -1) report themselves as not bus powered.
                info.hubIsBusPowered = node_ >= 0;
                std::memcpy(out.data(), &info, sizeof info);
                returned = sizeof info;
                return 0;
            }
            case usbreq::kGetNodeConnectionInformation: {
                if (const uint32_t e = tree.takeFailure(Step::ConnectionInformation)) return e;
                if (!port(in, connection) || connection == 0 || connection > ports)
                    return plat::ERROR_INVALID_PARAMETER;
                // The buffer need only hold the fields before the pipe list; the answer is cut to
                // the buffer's size at the end.
                constexpr size_t kFixed = offsetof(usbreq::NodeConnectionInformation, pipeList);
                if (out.size() < kFixed) return plat::ERROR_INSUFFICIENT_BUFFER;
                usbreq::NodeConnectionInformation info{};
                info.connectionIndex = connection;
                info.connectionStatus = usbreq::kNoDeviceConnected;
                // -1 covers both an empty port and a device that is present but unplugged, and
                // both leave the status at no device.
                const int child = tree.connectedAt(node_, controller_, connection);
                if (child >= 0) {
                    const auto& node = tree.nodes()[static_cast<size_t>(child)];
                    const auto device = tree.deviceDescriptor(static_cast<size_t>(child));
                    std::memcpy(&info.deviceDescriptor, device.data(), sizeof info.deviceDescriptor);
                    info.currentConfigurationValue = 1;
                    const SimUsbModel& model = tree.model(static_cast<size_t>(child));
                    info.lowSpeed = model.lowSpeed;
                    info.deviceIsHub = model.ports != 0;
                    info.deviceAddress = node.address;
                    info.connectionStatus = usbreq::kDeviceConnected;
                    // One pipe per HID interface, in interface order, with endpoint addresses
                    // 0x81, 0x82 and so on. Null entries for non-HID interfaces add no pipe, and
                    // interfaces past kMaxPipes are skipped.
                    for (const auto& hid : node.hid) {
                        if (!hid || info.numberOfOpenPipes == usbreq::kMaxPipes) continue;
                        auto& pipe = info.pipeList[info.numberOfOpenPipes];
                        const uint8_t endpoint[7] = {7,
                                                     usbreq::kEndpointDescriptorType,
                                                     static_cast<uint8_t>(0x81 + info.numberOfOpenPipes),
                                                     3,
                                                     64,
                                                     0,
                                                     10};
                        std::memcpy(pipe.endpointDescriptor, endpoint, sizeof endpoint);
                        ++info.numberOfOpenPipes;
                    }
                }
                const size_t n = std::min(out.size(), sizeof info);
                std::memcpy(out.data(), &info, n);
                returned = static_cast<uint32_t>(n);
                return 0;
            }
            case usbreq::kGetDescriptorFromNodeConnection: {
                if (const uint32_t e = tree.takeFailure(Step::Descriptor)) return e;
                usbreq::DescriptorRequest block{};
                // The request block is read from the input and echoed at the head of the output,
                // so both buffers must hold it. This also keeps the room computed below from going
                // negative.
                if (in.size() < sizeof block || out.size() < sizeof block)
                    return plat::ERROR_INVALID_PARAMETER;
                std::memcpy(&block, in.data(), sizeof block);
                const int child = tree.connectedAt(node_, controller_, block.connectionIndex);
                if (block.connectionIndex == 0 || block.connectionIndex > ports || child < 0)
                    return plat::ERROR_INVALID_PARAMETER;
                std::vector<uint8_t> descriptor;
                // wValue carries the descriptor type in its high byte and the index in its low
                // byte. Only configuration index 0 exists, and an unknown type leaves the
                // descriptor empty.
                const uint8_t type = static_cast<uint8_t>(block.wValue >> 8);
                const uint8_t number = static_cast<uint8_t>(block.wValue);
                if (type == usbreq::kDeviceDescriptorType)
                    descriptor = tree.deviceDescriptor(static_cast<size_t>(child));
                else if (type == usbreq::kConfigurationDescriptorType && number == 0)
                    descriptor = tree.configurationDescriptor(static_cast<size_t>(child));
                else if (type == usbreq::kStringDescriptorType)
                    descriptor = tree.stringDescriptor(static_cast<size_t>(child), number);
                if (descriptor.empty()) return plat::ERROR_GEN_FAILURE;  // the device stalls
                // The copy is the smallest of the descriptor, the requested length and the room
                // after the block. Asking for 9 bytes of a 34-byte configuration returns the block
                // plus 9 bytes, which include the total length field.
                const size_t n =
                    std::min({descriptor.size(), size_t{block.wLength}, out.size() - sizeof block});
                std::memcpy(out.data(), &block, sizeof block);
                std::copy_n(descriptor.begin(), n, out.begin() + sizeof block);
                returned = static_cast<uint32_t>(sizeof block + n);
                return 0;
            }
            case usbreq::kGetNodeConnectionName: {
                if (const uint32_t e = tree.takeFailure(Step::ConnectionName)) return e;
                if (!port(in, connection) || connection == 0 || connection > ports)
                    return plat::ERROR_INVALID_PARAMETER;
                if (out.size() < sizeof(usbreq::NodeConnectionName)) return plat::ERROR_INSUFFICIENT_BUFFER;
                const int child = tree.connectedAt(node_, controller_, connection);
                // Only a hub device on the port has a name; a plain device or an empty port is an
                // invalid parameter.
                if (child < 0 || tree.nodes()[static_cast<size_t>(child)].description.model->ports == 0)
                    return plat::ERROR_INVALID_PARAMETER;
                const std::string name = SimUsbTree::hubName(static_cast<size_t>(child));
                // Connection word, length word, then the name in 16-bit units and a zero unit. Hub
                // node 0 is "USB#HUB#1", 9 characters, so 8 + 2 * 10 = 28 bytes; a short buffer
                // gets the first part with the full length.
                std::vector<uint8_t> answer(8 + 2 * (name.size() + 1), 0);
                const uint32_t actual = static_cast<uint32_t>(answer.size());
                std::memcpy(answer.data(), &connection, 4);
                std::memcpy(answer.data() + 4, &actual, 4);
                for (size_t i = 0; i < name.size(); ++i) answer[8 + 2 * i] = static_cast<uint8_t>(name[i]);
                const size_t n = std::min(answer.size(), out.size());
                std::copy_n(answer.begin(), n, out.begin());
                returned = static_cast<uint32_t>(n);
                return 0;
            }
            default:
                return plat::ERROR_INVALID_PARAMETER;
        }
    }

    std::weak_ptr<SimUsbTree> tree_;
    const int node_;
    const unsigned controller_;
};

}  // namespace

uint32_t SimUsbHub::open(const plat::DeviceOpen&, std::unique_ptr<plat::DeviceFile>& file) {
    auto tree = tree_.lock();
    if (!tree) return plat::ERROR_FILE_NOT_FOUND;
    // The queued failure is taken before the connection check, so it is used up even when the hub
    // is unplugged.
    if (const uint32_t error = tree->takeFailure(SimUsbTree::UsbStep::OpenHub)) return error;
    if (node_ >= 0 && !tree->connected(node_)) return plat::ERROR_FILE_NOT_FOUND;
    file = std::make_unique<HubFile>(tree_, node_, controller_);
    return 0;
}

}  // namespace sim
