// A device's StartIo queue: packets start one at a time, in arrival order. StartIo runs in the thread
// that started the packet (IoStartPacket) or asked for the next one (IoStartNextPacket). A call of
// IoStartNextPacket from inside StartIo is remembered and served when StartIo returns, in a loop, so a
// long queue never nests StartIo calls on one stack.
#pragma once

#include <deque>
#include <mutex>
#include <thread>

#include "platform/nt/IoObjects.h"

namespace nt::detail {

class DeviceQueue {
  public:
    void startPacket(DEVICE_OBJECT* device, IRP* irp);
    void startNext(DEVICE_OBJECT* device);
    bool busy() const;

  private:
    // Runs StartIo for `irp` and for every packet started after it from inside StartIo.
    void run(DEVICE_OBJECT* device, IRP* irp);

    mutable std::mutex mu_;
    std::deque<IRP*> queue_;
    bool busy_ = false;
    bool startNextRequested_ = false;
    // The thread inside StartIo, if any.
    std::thread::id runner_;
};

}  // namespace nt::detail
