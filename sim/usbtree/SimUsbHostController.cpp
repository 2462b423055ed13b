/*
 * Answers a host controller's single request, the name of its root hub, for the controller number
 * fixed at construction. Both open and each request first consume any failure queued for their
 * step, so each queued error makes exactly one of them fail with that error.
 */
#include "sim/usbtree/SimUsbHostController.h"

#include <algorithm>
#include <cstring>

#include "contracts/UsbRequests.h"
#include "platform/base/WinError.h"
#include "platform/device/DeviceFile.h"
#include "sim/usbtree/SimUsbTree.h"

namespace sim {

namespace {

class ControllerFile final : public plat::DeviceFile {
  public:
    ControllerFile(std::weak_ptr<SimUsbTree> tree, unsigned controller)
        : tree_(std::move(tree)), controller_(controller) {}

    void ioctl(std::shared_ptr<plat::DeviceRequest> request) override {
        auto tree = tree_.lock();
        if (!tree) {
            request->complete(plat::ERROR_DEVICE_NOT_CONNECTED);
            return;
        }
        if (request->code() != usbreq::kGetRootHubName) {
            request->complete(plat::ERROR_INVALID_PARAMETER);
            return;
        }
        if (const uint32_t error = tree->takeFailure(SimUsbTree::UsbStep::RootHubName)) {
            request->complete(error);
            return;
        }
        auto out = request->output();
        if (out.size() < sizeof(usbreq::RootHubName)) {
            request->complete(plat::ERROR_INSUFFICIENT_BUFFER);
            return;
        }
        // The whole answer: the length word, the name and its terminating unit.
        const std::string name = SimUsbTree::rootHubName(controller_);
        // Length word, then each character as a 16-bit unit with a zero high byte, then a zero
        // unit. "USB#ROOT_HUB#0" has 14 characters, so actual = 4 + 2 * 15 = 34.
        std::vector<uint8_t> answer(4 + 2 * (name.size() + 1), 0);
        const uint32_t actual = static_cast<uint32_t>(answer.size());
        std::memcpy(answer.data(), &actual, 4);
        for (size_t i = 0; i < name.size(); ++i) answer[4 + 2 * i] = static_cast<uint8_t>(name[i]);
        // A buffer that holds only the fixed structure gets a truncated copy whose length word
        // still carries the full size, 34 in the example above.
        const size_t n = std::min(answer.size(), out.size());
        std::copy_n(answer.begin(), n, out.begin());
        request->complete(0, static_cast<uint32_t>(n));
    }

  private:
    std::weak_ptr<SimUsbTree> tree_;
    const unsigned controller_;
};

}  // namespace

uint32_t SimUsbHostController::open(const plat::DeviceOpen&, std::unique_ptr<plat::DeviceFile>& file) {
    auto tree = tree_.lock();
    if (!tree) return plat::ERROR_FILE_NOT_FOUND;
    // The failure is taken before the file exists, so an injected error fails the open itself.
    if (const uint32_t error = tree->takeFailure(SimUsbTree::UsbStep::OpenController)) return error;
    file = std::make_unique<ControllerFile>(tree_, controller_);
    return 0;
}

}  // namespace sim
