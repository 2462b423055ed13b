// A control manager for tests: it runs the service's main function on a thread of its own, records
// every status report in order, and lets the test send controls to the registered handler (from the
// test's thread, as the manager would from its own).
#pragma once

#include <chrono>
#include <condition_variable>
#include <exception>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "platform/base/WinError.h"
#include "platform/service/Service.h"

namespace plat {

class RecordingControlManager : public ServiceControlManager {
  public:
    RecordingControlManager() : previous_(setServiceControlManager(this)) {}
    ~RecordingControlManager() override { setServiceControlManager(previous_); }
    RecordingControlManager(const RecordingControlManager&) = delete;
    RecordingControlManager& operator=(const RecordingControlManager&) = delete;

    // The next dispatcher start fails with this error (0: it runs).
    uint32_t dispatcherError = 0;
    // What the manager says a stop control came for (a test sets it before the control).
    std::string cause;

    uint32_t startDispatcher(std::span<const ServiceTableEntry> services) override {
        if (dispatcherError != 0) return dispatcherError;
        if (services.size() != 1) return ERROR_INVALID_PARAMETER;
        {
            std::lock_guard guard(lock_);
            name_ = services[0].name;
            dispatching_ = true;
        }
        // An exception the main function lets out (a test's stand-in for the end of the process) comes
        // out of the dispatcher, to the test.
        std::exception_ptr escaped;
        std::thread main([&] {
            const std::vector<std::string> arguments{services[0].name};
            try {
                services[0].main(arguments);
            } catch (...) {
                escaped = std::current_exception();
            }
        });
        main.join();
        std::lock_guard guard(lock_);
        dispatching_ = false;
        mainReturned_ = true;
        changed_.notify_all();
        if (escaped) std::rethrow_exception(escaped);
        return 0;
    }

    ServiceStatusHandle registerHandler(std::string_view name, ServiceHandlerFunction handler,
                                        uint32_t& error) override {
        std::lock_guard guard(lock_);
        if (!dispatching_ || name != name_) {
            error = dispatching_ ? ERROR_SERVICE_DOES_NOT_EXIST : ERROR_FAILED_SERVICE_CONTROLLER_CONNECT;
            return 0;
        }
        handler_ = std::move(handler);
        return 1;
    }

    uint32_t setStatus(ServiceStatusHandle handle, const ServiceStatus& status) override {
        std::lock_guard guard(lock_);
        if (handle != 1) return ERROR_INVALID_HANDLE;
        reports_.push_back(status);
        changed_.notify_all();
        return 0;
    }

    std::string stopCause() const override { return cause; }

    // Sends a control to the handler; false when none is registered.
    bool control(uint32_t code) {
        ServiceHandlerFunction handler;
        {
            std::lock_guard guard(lock_);
            handler = handler_;
        }
        if (!handler) return false;
        handler(code);
        return true;
    }

    std::vector<ServiceStatus> reports() const {
        std::lock_guard guard(lock_);
        return reports_;
    }

    // Waits until `count` reports were made (a real process may be slow to start).
    bool waitForReports(size_t count, std::chrono::milliseconds limit = std::chrono::seconds(20)) {
        std::unique_lock guard(lock_);
        return changed_.wait_for(guard, limit, [&] { return reports_.size() >= count; });
    }
    bool waitForMainReturned(std::chrono::milliseconds limit = std::chrono::seconds(20)) {
        std::unique_lock guard(lock_);
        return changed_.wait_for(guard, limit, [&] { return mainReturned_; });
    }

  private:
    ServiceControlManager* previous_;
    mutable std::mutex lock_;
    std::condition_variable changed_;
    std::string name_;
    bool dispatching_ = false;
    bool mainReturned_ = false;
    ServiceHandlerFunction handler_;
    std::vector<ServiceStatus> reports_;
};

}  // namespace plat
