/*
 * Serves the simulator's control device. Each open yields a ControlFile that holds the tree only
 * weakly. Each request is split into a device name and the bytes after it, dispatched on its code
 * to the tree or one of its devices, and completed with an error or with the text the tree
 * produced. Once the tree is gone, every request on a handle that is still open gets
 * ERROR_DEVICE_NOT_CONNECTED instead of a result.
 */
#include "sim/usbtree/SimUsbControlDevice.h"

#include <algorithm>
#include <cstring>
#include <optional>
#include <string>

#include "platform/base/WinError.h"
#include "platform/device/DeviceFile.h"
#include "sim/usbtree/SimUsbControl.h"
#include "sim/usbtree/SimUsbTree.h"
#include "sim/usbtree/devices/SimHidScanner.h"
#include "sim/usbtree/devices/SimUps.h"

namespace sim {

namespace {

class ControlFile final : public plat::DeviceFile {
  public:
    explicit ControlFile(std::weak_ptr<SimUsbTree> tree) : tree_(std::move(tree)) {}

    void ioctl(std::shared_ptr<plat::DeviceRequest> request) override {
        // Locking per request keeps the tree alive only while this request runs; a destroyed tree
        // fails every code alike.
        auto tree = tree_.lock();
        if (!tree) {
            request->complete(plat::ERROR_DEVICE_NOT_CONNECTED);
            return;
        }
        const auto in = request->input();
        // The name runs to the first 0 byte. Without one, the whole input is the name and rest is
        // empty, so codes that need a payload answer ERROR_INVALID_PARAMETER.
        const auto zero = std::find(in.begin(), in.end(), 0);
        const std::string name(in.begin(), zero);
        const auto rest = zero == in.end() ? in.subspan(in.size()) : in.subspan(zero - in.begin() + 1);
        std::string text;
        uint32_t error = 0;
        switch (request->code()) {
            case simusb::kList:
                text = tree->listText();
                break;
            case simusb::kShow:
                text = tree->showText(name);
                if (text.empty()) error = plat::ERROR_FILE_NOT_FOUND;
                break;
            case simusb::kPlug:
            case simusb::kUnplug:
                if (!tree->setPlugged(name, request->code() == simusb::kPlug))
                    error = plat::ERROR_FILE_NOT_FOUND;
                break;
            case simusb::kSendInput: {
                const int index = tree->find(name);
                if (index < 0 || rest.empty()) {
                    error = index < 0 ? plat::ERROR_FILE_NOT_FOUND : plat::ERROR_INVALID_PARAMETER;
                    break;
                }
                const auto& hid = tree->nodes()[static_cast<size_t>(index)].hid;
                // The first byte after the name picks the interface, and the remaining bytes,
                // report id first, are the report: {1, 0, 7} sends {0, 7} through interface 1.
                // Interfaces without HID hold null entries in hid, hence the second check.
                const size_t number = rest[0];
                if (number >= hid.size() || !hid[number]) {
                    error = plat::ERROR_INVALID_PARAMETER;
                    break;
                }
                if (!tree->connected(index)) {
                    error = plat::ERROR_DEVICE_NOT_CONNECTED;
                    break;
                }
                hid[number]->sendInput(std::vector<uint8_t>(rest.begin() + 1, rest.end()));
                break;
            }
            case simusb::kUpsStatus: {
                const int index = tree->find(name);
                // ups(-1) finds nothing, so looking it up before checking index still leads to the
                // ERROR_FILE_NOT_FOUND branch. The payload must be exactly the one status byte.
                const auto ups = tree->ups(index);
                if (index < 0 || !ups || rest.size() != 1) {
                    error = index < 0 ? plat::ERROR_FILE_NOT_FOUND : plat::ERROR_INVALID_PARAMETER;
                    break;
                }
                if (!tree->connected(index)) {
                    error = plat::ERROR_DEVICE_NOT_CONNECTED;
                    break;
                }
                ups->setStatus(rest[0]);
                break;
            }
            case simusb::kScanLabel: {
                // An empty name gives index -1, which scanner() answers with its first scanner. A
                // name that is not in the tree yields no scanner and so ERROR_FILE_NOT_FOUND.
                const int index = name.empty() ? -1 : tree->find(name);
                const auto scanner = name.empty() || index >= 0 ? tree->scanner(index) : nullptr;
                if (!scanner || rest.empty()) {
                    error = !scanner ? plat::ERROR_FILE_NOT_FOUND : plat::ERROR_INVALID_PARAMETER;
                    break;
                }
                if (!scanner->scan(rest)) error = plat::ERROR_DEVICE_NOT_CONNECTED;
                break;
            }
            case simusb::kFailCommands: {
                const int index = tree->find(name);
                if (index < 0 || (rest.size() != 4 && rest.size() != 5)) {
                    error = index < 0 ? plat::ERROR_FILE_NOT_FOUND : plat::ERROR_INVALID_PARAMETER;
                    break;
                }
                const auto& behaviour = tree->nodes()[static_cast<size_t>(index)].behaviour;
                // Little-endian: bytes {0x05, 0x01, 0, 0} give 0x105 = 261. The cast on the top
                // byte keeps its 24-bit shift in unsigned arithmetic.
                const uint32_t count =
                    rest[0] | rest[1] << 8 | rest[2] << 16 | static_cast<uint32_t>(rest[3]) << 24;
                const std::optional<uint8_t> command =
                    rest.size() == 5 ? std::optional<uint8_t>(rest[4]) : std::nullopt;
                // Clamping to 1 << 30 keeps the int conversion positive, so a count of 0xFFFFFFFF
                // is passed as 1073741824. A device without behaviour, or whose behaviour rejects
                // the request, answers ERROR_INVALID_PARAMETER.
                if (!behaviour ||
                    !behaviour->failCommands(static_cast<int>(std::min<uint32_t>(count, 1u << 30)), command))
                    error = plat::ERROR_INVALID_PARAMETER;
                break;
            }
            default:
                error = plat::ERROR_INVALID_PARAMETER;
        }
        auto out = request->output();
        // Text that does not fit fails whole with ERROR_MORE_DATA and nothing copied; codes
        // without text complete with 0 bytes.
        if (error == 0 && text.size() > out.size()) error = plat::ERROR_MORE_DATA;
        if (error != 0) {
            request->complete(error);
            return;
        }
        std::copy(text.begin(), text.end(), out.begin());
        request->complete(0, static_cast<uint32_t>(text.size()));
    }

  private:
    std::weak_ptr<SimUsbTree> tree_;
};

}  // namespace

uint32_t SimUsbControlDevice::open(const plat::DeviceOpen&, std::unique_ptr<plat::DeviceFile>& file) {
    file = std::make_unique<ControlFile>(tree_);
    return 0;
}

}  // namespace sim
