// What the SIO adapter manager's tests and its window fuzz target share: a card as the communication
// driver shows it (the next image a read gets, the images written, the functions asked), the NVRAM
// driver's information answer, both drivers served under their device names, and a PDEV that records
// what the manager hands it.
#pragma once

#include <array>
#include <cstdint>
#include <functional>
#include <memory>
#include <span>
#include <vector>

#include "core/objects/DeviceID.h"
#include "core/objects/PDEV.h"
#include "platform/device/DeviceRegistry.h"
#include "platform/device/ScriptedDevice.h"

namespace siotest {

// A driver's status word for success (the low byte, 0, is what the channel functions answer).
constexpr uint32_t kSuccess = 0x0100;

// The communication driver's request function of a request code.
int functionOf(uint32_t code);

// The card as the driver shows it.
struct Card {
    std::array<uint8_t, 2048> window{};
    uint32_t readStatus = kSuccess;
    uint32_t writeStatus = kSuccess;
    uint32_t resetStatus = kSuccess;
    uint32_t slotInfoStatus = kSuccess;
    uint32_t adapterId = 2, ports = 2;
    std::vector<int> functions;
    std::vector<std::array<uint8_t, 2048>> written;
};

struct Nvram {
    uint32_t status = kSuccess;
    uint32_t type = 1;
};

// "KIVDCS" and "KIVNVRAM" answered from `card` and `nvram` while the object lives (one per process at
// a time: the names are the process's).
class ScriptedSioDrivers {
  public:
    explicit ScriptedSioDrivers(uint8_t slot);
    ScriptedSioDrivers(const ScriptedSioDrivers&) = delete;
    ScriptedSioDrivers& operator=(const ScriptedSioDrivers&) = delete;

    Card card;
    Nvram nvram;

    // The drivers' host gone (kivsim ended): both names leave the namespace, and every request on a
    // channel opened before fails as on a device that has gone. Plug() enters them again for the
    // channels opened after it.
    void Unplug();
    void Plug();

  private:
    plat::ScriptedReply Dcs(uint32_t code, std::span<const uint8_t> in);
    plat::ScriptedReply Nvr(uint32_t code, std::span<const uint8_t> in);

    uint8_t slot_;
    std::shared_ptr<plat::ScriptedDevice> dcs_ = std::make_shared<plat::ScriptedDevice>();
    std::shared_ptr<plat::ScriptedDevice> nvr_ = std::make_shared<plat::ScriptedDevice>();
    plat::ScopedDeviceBackend dcsName_{"KIVDCS", dcs_};
    plat::ScopedDeviceBackend nvrName_{"KIVNVRAM", nvr_};
};

// A device of the slot that records what the manager hands it. A sniffer (device class 0xFF) answers
// the poll rate.
class FakePdev : public PDEV {
  public:
    explicit FakePdev(const DeviceID& id, bool sniffer = false);
    using PDEV::Init;
    using PDEV::Open;
    void ProcessInput(const uint8_t* data, int length) override { inputs.emplace_back(data, data + length); }
    void ProcessError(const uint8_t* data, int length) override { errors.emplace_back(data, data + length); }
    void ProcessOutput(long nowMs) override {
        outputs.push_back(nowMs);
        if (onOutput) onOutput();
    }
    int TellPhys(const VDEV* vdev, int code, uint8_t* data, int length) override;

    std::vector<std::vector<uint8_t>> inputs, errors;
    std::vector<long> outputs;
    std::function<void()> onOutput;
    int rate = 96;
    int rateQuestions = 0;
};

}  // namespace siotest
