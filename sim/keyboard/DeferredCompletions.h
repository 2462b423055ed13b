// Requests a simulated driver answers later rather than inside the call, as a real driver that queues
// its work: each is completed, in the order given, from a thread of its own. The thread starts with
// the first request and ends with the object, completing whatever is still waiting first.
#pragma once

#include <condition_variable>
#include <cstdint>
#include <deque>
#include <memory>
#include <mutex>
#include <thread>

#include "platform/device/DeviceRequest.h"

namespace sim {

class DeferredCompletions {
  public:
    DeferredCompletions() = default;
    ~DeferredCompletions();
    DeferredCompletions(const DeferredCompletions&) = delete;
    DeferredCompletions& operator=(const DeferredCompletions&) = delete;

    // The request's output is written already; only its completion waits.
    void add(std::shared_ptr<plat::DeviceRequest> request, uint32_t error, uint32_t information);

  private:
    struct Pending {
        std::shared_ptr<plat::DeviceRequest> request;
        uint32_t error;
        uint32_t information;
    };
    void run();

    std::mutex lock_;
    std::condition_variable wake_;
    std::deque<Pending> pending_;
    bool stopping_ = false;
    std::thread thread_;
};

}  // namespace sim
