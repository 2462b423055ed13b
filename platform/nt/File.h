// A file open on a device, as user mode holds it (Kernel::openDevice): the file object the driver
// sees, and the requests outstanding on it, which its close waits for.
#pragma once

#include <condition_variable>
#include <memory>
#include <mutex>
#include <vector>

#include "platform/nt/IoObjects.h"

namespace nt::detail {

class DeviceState;
class IoRequest;

class File {
  public:
    explicit File(DeviceState& device);
    File(const File&) = delete;
    File& operator=(const File&) = delete;

    FILE_OBJECT* object() { return &object_; }
    DeviceState& device() const { return device_; }

    // False when the file is closing and the request is not part of its close.
    bool addRequest(std::shared_ptr<IoRequest> request, bool partOfClose);
    void requestDone(const IoRequest* request);
    std::vector<std::shared_ptr<IoRequest>> outstanding() const;

    // False when it was closing already.
    bool beginClose();
    bool closing() const;
    void waitDrained();

  private:
    DeviceState& device_;
    FILE_OBJECT object_{};
    mutable std::mutex mu_;
    std::condition_variable drained_;
    std::vector<std::shared_ptr<IoRequest>> outstanding_;
    bool closing_ = false;
};

}  // namespace nt::detail
