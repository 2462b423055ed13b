/*
 * Serves the bus device and keeps the list of interfaces, which are added before anything is
 * served; names() yields what the owner must register. A list request is answered at once with the
 * current generation followed by the names of the plugged interfaces. A wait request is parked in
 * watchers_ until setPlugged bumps the generation, which completes every parked watcher with the
 * new value. lock_ guards the generation, the watchers and the injected list failures.
 */
#include "sim/usbtree/SimHidBus.h"

#include <strings.h>
#include <algorithm>
#include <cstring>

#include "contracts/HidRequests.h"
#include "platform/base/WinError.h"
#include "platform/device/DeviceFile.h"

namespace sim {

namespace {

class BusFile final : public plat::DeviceFile {
  public:
    explicit BusFile(std::shared_ptr<SimHidBus> bus) : bus_(std::move(bus)) {}
    // bus_ is a shared_ptr, so the bus stays alive while any file is open.
    void ioctl(std::shared_ptr<plat::DeviceRequest> request) override { bus_->request(std::move(request)); }
    void cancel(const std::shared_ptr<plat::DeviceRequest>& request) override { bus_->cancel(request); }

  private:
    const std::shared_ptr<SimHidBus> bus_;
};

}  // namespace

std::shared_ptr<SimHidInterface> SimHidBus::add(SimHidInterfaceDescription description) {
    // Names match case-insensitively, so "Scanner" after "scanner" is refused, and the description
    // is dropped.
    if (find(description.name)) return nullptr;
    auto device = std::make_shared<SimHidInterface>(std::move(description));
    interfaces_.push_back(device);
    return device;
}

std::shared_ptr<SimHidInterface> SimHidBus::find(std::string_view name) const {
    for (const auto& device : interfaces_) {
        const std::string& own = device->description().name;
        // The lengths are compared first so the bounded compare covers whole names: "ab" does not
        // match "abc". The bound is needed because a string_view need not end in a null.
        if (own.size() == name.size() && strncasecmp(own.data(), name.data(), own.size()) == 0) return device;
    }
    return nullptr;
}

bool SimHidBus::setPlugged(std::string_view name, bool plugged) {
    auto device = find(name);
    if (!device) return false;
    // When there is no change, it returns true without bumping the generation, so watchers are not
    // woken.
    if (device->plugged() == plugged) return true;
    // The interface changes before the bump, so a watcher that lists right after it wakes already
    // sees the new state.
    device->setPlugged(plugged);
    std::deque<std::shared_ptr<plat::DeviceRequest>> told;
    uint32_t generation;
    {
        std::lock_guard guard(lock_);
        // For example, the generation goes from 1 to 2 and every parked watcher receives 2.
        generation = ++generation_;
        // The watchers are taken out under the lock and completed outside it, so a completion that
        // calls back into the bus cannot deadlock on lock_.
        told.swap(watchers_);
    }
    for (auto& watcher : told) {
        // A wait is parked only when its output holds at least sizeof generation bytes, so this
        // write fits.
        std::memcpy(watcher->output().data(), &generation, sizeof generation);
        watcher->complete(0, sizeof generation);
    }
    return true;
}

std::vector<std::pair<std::string, std::shared_ptr<plat::DeviceBackend>>> SimHidBus::names() {
    std::vector<std::pair<std::string, std::shared_ptr<plat::DeviceBackend>>> all;
    // The bus device comes first, then the interfaces in the order they were added.
    all.emplace_back(hidreq::kHidBusDevice, shared_from_this());
    for (const auto& device : interfaces_) all.emplace_back(device->description().name, device);
    return all;
}

void SimHidBus::failNextList(uint32_t error) {
    std::lock_guard guard(lock_);
    // Failures form a FIFO, and each list request uses one, so two calls fail the next two lists.
    listFailures_.push_back(error);
}

uint32_t SimHidBus::open(const plat::DeviceOpen&, std::unique_ptr<plat::DeviceFile>& file) {
    file = std::make_unique<BusFile>(shared_from_this());
    return 0;
}

void SimHidBus::request(std::shared_ptr<plat::DeviceRequest> request) {
    auto out = request->output();
    if (request->code() == hidreq::kListInterfaces) {
        uint32_t generation;
        {
            std::lock_guard guard(lock_);
            if (!listFailures_.empty()) {
                const uint32_t error = listFailures_.front();
                listFailures_.pop_front();
                // An injected failure is used up before the list is built, and no bytes are
                // returned.
                request->complete(error);
                return;
            }
            generation = generation_;
        }
        // Layout: the generation in host byte order, then each plugged name followed by a 0.
        // Generation 3 with "kb" and "sc" plugged gives 4+3+3 = 10 bytes.
        std::vector<uint8_t> list(sizeof generation);
        std::memcpy(list.data(), &generation, sizeof generation);
        for (const auto& device : interfaces_) {
            if (!device->plugged()) continue;
            const std::string& name = device->description().name;
            list.insert(list.end(), name.begin(), name.end());
            list.push_back(0);
        }
        if (out.size() < list.size()) {
            // Nothing is written, and the caller is not told the size it needs.
            request->complete(plat::ERROR_MORE_DATA);
            return;
        }
        std::copy(list.begin(), list.end(), out.begin());
        request->complete(0, static_cast<uint32_t>(list.size()));
        return;
    }
    if (request->code() == hidreq::kWaitForChange) {
        uint32_t known = 0;
        if (request->input().size() != sizeof known || out.size() < sizeof known) {
            request->complete(plat::ERROR_INVALID_PARAMETER);
            return;
        }
        std::memcpy(&known, request->input().data(), sizeof known);
        uint32_t generation;
        {
            std::lock_guard guard(lock_);
            generation = generation_;
            // A caller whose generation is already stale is answered at once with the current one,
            // so a change between its list and its wait is not missed.
            if (generation == known) {
                watchers_.push_back(std::move(request));
                return;
            }
        }
        std::memcpy(out.data(), &generation, sizeof generation);
        request->complete(0, sizeof generation);
        return;
    }
    request->complete(plat::ERROR_INVALID_PARAMETER);
}

void SimHidBus::cancel(const std::shared_ptr<plat::DeviceRequest>& request) {
    {
        std::lock_guard guard(lock_);
        auto it = std::find(watchers_.begin(), watchers_.end(), request);
        // Only parked watchers can be cancelled; any other request is left alone.
        if (it == watchers_.end()) return;
        watchers_.erase(it);
    }
    request->complete(plat::ERROR_OPERATION_ABORTED);
}

}  // namespace sim
