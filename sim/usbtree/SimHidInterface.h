// One HID interface of a simulated USB device: its report descriptor, attributes and serial string, the
// input reports it sends, what it does with the output and feature reports it is given, and whether it is
// plugged in. It answers the requests of contracts/HidRequests.h as a backend of the device namespace.
//
// Input reports go to the oldest pending read, or wait in a queue (at most kMaxQueuedReports, the oldest
// dropped first) for the next one. A responder answers each output report with input reports, as a
// device answers a command. Every output and feature report written is recorded. Any request can be made
// to fail once. Unplugging ends pending reads with ERROR_DEVICE_NOT_CONNECTED; files opened before an
// unplug stay dead after the device is plugged in again, and new opens fail while it is out.
#pragma once

#include <atomic>
#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <span>
#include <string>
#include <vector>

#include "platform/device/DeviceBackend.h"

namespace sim {

struct SimHidInterfaceDescription {
    std::string name;  // its device name, without "\\.\"
    uint16_t vendorId = 0;
    uint16_t productId = 0;
    uint16_t version = 0;
    std::string serial;  // ASCII; given to the platform as UTF-16
    std::vector<uint8_t> reportDescriptor;
};

class SimHidInterface : public plat::DeviceBackend, public std::enable_shared_from_this<SimHidInterface> {
  public:
    using Report = std::vector<uint8_t>;
    // Input reports answering one output report (none: the device stays silent).
    using Responder = std::function<std::vector<Report>(std::span<const uint8_t> output)>;
    static constexpr size_t kMaxQueuedReports = 64;

    // What a request does, for failure injection.
    enum class Step { Open, Descriptor, Attributes, Serial, Read, Write, GetFeature, SetFeature };

    explicit SimHidInterface(SimHidInterfaceDescription description);

    const SimHidInterfaceDescription& description() const { return description_; }

    uint32_t open(const plat::DeviceOpen& request, std::unique_ptr<plat::DeviceFile>& file) override;

    // The device sends an input report (id byte first).
    void sendInput(Report report);
    void setResponder(Responder responder);
    // The feature report a get of its id answers (id byte first); a set stores what it is given.
    void setFeature(Report report);
    std::vector<Report> writtenReports() const;
    std::vector<Report> featuresSet() const;
    // The next request of this step fails with `error`.
    void failNext(Step step, uint32_t error);
    // The next request of this step (not Open) first runs `hook` on the requesting thread, before the
    // interface handles it: a test holds a caller half way through what it does.
    void onNext(Step step, std::function<void()> hook);

    // The version number the attributes report from now on (a device that took new firmware); safe to
    // call from a responder.
    void setVersion(uint16_t version) { version_.store(version); }
    // The product id the attributes report from now on (a keyboard that came back in another mode).
    void setProductId(uint16_t productId) { productId_.store(productId); }

    bool plugged() const;
    // Plugging out ends pending reads and the files open now; plugging in lets new files open.
    void setPlugged(bool plugged);
    // Reads pending now (tests wait for a reader to block).
    size_t pendingReads() const;

    // ---- the file's side ----
    struct FileState {
        uint64_t plugEpoch;
        bool canRead;
        bool canWrite;
    };
    void request(const FileState& file, std::shared_ptr<plat::DeviceRequest> request);
    void cancel(const std::shared_ptr<plat::DeviceRequest>& request);

  private:
    struct Completion {
        std::shared_ptr<plat::DeviceRequest> request;
        uint32_t error;
        uint32_t information;
    };
    // Takes a queued failure of the step: 0 when none. Called with the lock held.
    uint32_t takeFailure(Step step);
    // Hands the report to the oldest waiting read (its completion goes into `done`) or queues it.
    void deliverLocked(Report report, std::vector<Completion>& done);
    static void finish(std::vector<Completion>& done);

    const SimHidInterfaceDescription description_;
    mutable std::mutex lock_;
    bool plugged_ = true;
    uint64_t plugEpoch_ = 1;
    std::deque<std::shared_ptr<plat::DeviceRequest>> readers_;
    std::deque<Report> queued_;
    Responder responder_;
    std::map<uint8_t, Report> features_;
    std::vector<Report> written_;
    std::vector<Report> featuresSet_;
    std::map<Step, std::deque<uint32_t>> failures_;
    std::map<Step, std::function<void()>> hooks_;
    std::atomic<int> version_{-1};    // -1: the description's
    std::atomic<int> productId_{-1};  // -1: the description's
};

}  // namespace sim
