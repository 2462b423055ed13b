// A simulated terminal hosted in the test's own process, its devices registered in the process's device
// namespace while the object holds them (they go before the host). Header-only: the core's tests that
// drive the whole path in one process use it too.
#pragma once

#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "platform/nt/ScopedKernelDevices.h"
#include "sim/kivsim/TerminalHost.h"

namespace kivsimtest {

class InProcessHost {
  public:
    InProcessHost() = default;
    ~InProcessHost() { reset(); }
    InProcessHost(const InProcessHost&) = delete;
    InProcessHost& operator=(const InProcessHost&) = delete;

    // Starts the host of `description` and registers its devices: true, or false with `error` set.
    bool start(const kivsim::TerminalDescription& description, bool poll, std::string& error) {
        host_ = kivsim::TerminalHost::start(description, {.poll = poll, .kernel = {}}, error);
        if (!host_) return false;
        names_ = host_->deviceNames();
        const std::vector<std::string_view> views(names_.begin(), names_.end());
        devices_ = std::make_unique<nt::ScopedKernelDevices>(host_->kernel(), views);
        if (devices_->result() != 0) {
            error = "the devices were not registered: error " + std::to_string(devices_->result());
            return false;
        }
        return true;
    }

    kivsim::TerminalHost* operator->() const { return host_.get(); }
    explicit operator bool() const { return host_ != nullptr; }
    const std::vector<std::string>& names() const { return names_; }

    // The devices leave the namespace; the host goes on (as when kivsim's connection ends).
    void unregisterDevices() { devices_.reset(); }
    void reset() {
        devices_.reset();
        host_.reset();
    }

  private:
    std::unique_ptr<kivsim::TerminalHost> host_;
    std::vector<std::string> names_;
    std::unique_ptr<nt::ScopedKernelDevices> devices_;
};

}  // namespace kivsimtest
