// An open HID interface of the Linux HID backend (LinuxHidBackend.h): the requests of
// contracts/HidRequests.h answered through its /dev/hidrawN node. Reads wait on a thread of their own in
// poll() beside an eventfd that cancelling or closing rings; the node is read only while a read is
// pending, so the kernel keeps what comes meanwhile.
#pragma once

#include <condition_variable>
#include <cstdint>
#include <deque>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

#include "platform/base/UniqueFd.h"
#include "platform/device/DeviceFile.h"
#include "platform/hid/LinuxHidInterfaceInfo.h"

namespace plat::linuxhid {

class LinuxHidFile final : public DeviceFile {
  public:
    // `fd` the node opened non-blocking, `wake` the eventfd that wakes its reader.
    LinuxHidFile(UniqueFd fd, UniqueFd wake, LinuxHidInterfaceInfo info, bool canRead, bool canWrite);
    ~LinuxHidFile() override;
    LinuxHidFile(const LinuxHidFile&) = delete;
    LinuxHidFile& operator=(const LinuxHidFile&) = delete;

    void ioctl(std::shared_ptr<DeviceRequest> request) override;
    void cancel(const std::shared_ptr<DeviceRequest>& request) override;
    uint32_t close() override;

  private:
    uint32_t readDescriptor(std::vector<uint8_t>& out);
    uint32_t answer(const std::shared_ptr<DeviceRequest>& request, uint32_t& returned);
    // Ends every pending read as not connected, and the later ones at once.
    void lose();
    // Reads the node only while a read is pending: the kernel keeps the reports that come meanwhile.
    void readLoop();

    UniqueFd fd_;
    UniqueFd wake_;
    const LinuxHidInterfaceInfo info_;
    const bool canRead_;
    const bool canWrite_;
    bool numbered_ = false;

    std::mutex lock_;
    std::condition_variable more_;
    std::deque<std::shared_ptr<DeviceRequest>> reads_;
    bool closing_ = false;
    bool gone_ = false;
    std::thread reader_;
};

}  // namespace plat::linuxhid
