/*
 * Starts a device's packets one at a time. startPacket runs StartIo at once when the device is
 * idle and otherwise queues the packet; startNext either starts the next queued packet or, while
 * StartIo runs, only sets startNextRequested_ for run() to act on after StartIo returns. busy_ and
 * device->CurrentIrp change together under mu_.
 */
#include "platform/nt/DeviceQueue.h"

namespace nt::detail {

void DeviceQueue::startPacket(DEVICE_OBJECT* device, IRP* irp) {
    {
        std::lock_guard lock(mu_);
        if (busy_) {
            queue_.push_back(irp);
            return;
        }
        busy_ = true;
        device->CurrentIrp = irp;
    }
    run(device, irp);
}

void DeviceQueue::startNext(DEVICE_OBJECT* device) {
    IRP* next = nullptr;
    {
        std::lock_guard lock(mu_);
        // runner_ being set is the only sign that StartIo is active.
        if (runner_ != std::thread::id{}) {
            // StartIo is running (on this thread, or on another one that a DPC overtook): the packet
            // starts once it returns.
            startNextRequested_ = true;
            return;
        }
        if (queue_.empty()) {
            busy_ = false;
            device->CurrentIrp = nullptr;
            return;
        }
        next = queue_.front();
        queue_.pop_front();
        busy_ = true;
        device->CurrentIrp = next;
    }
    run(device, next);
}

bool DeviceQueue::busy() const {
    std::lock_guard lock(mu_);
    return busy_;
}

void DeviceQueue::run(DEVICE_OBJECT* device, IRP* irp) {
    const PDRIVER_STARTIO startIo = device->DriverObject->DriverStartIo;
    while (irp != nullptr) {
        {
            std::lock_guard lock(mu_);
            runner_ = std::this_thread::get_id();
            startNextRequested_ = false;
        }
        startIo(device, irp);
        std::lock_guard lock(mu_);
        runner_ = {};
        irp = nullptr;
        // The flag is cleared before each StartIo call, so only a request made during that call
        // moves on. Without one, busy_ stays true until startNext is called.
        if (!startNextRequested_) break;  // the current packet is still the driver's
        startNextRequested_ = false;
        if (queue_.empty()) {
            busy_ = false;
            device->CurrentIrp = nullptr;
        } else {
            irp = queue_.front();
            queue_.pop_front();
            device->CurrentIrp = irp;
        }
    }
}

}  // namespace nt::detail
