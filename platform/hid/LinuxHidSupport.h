// What the classes of the Linux HID backend (LinuxHidBackend.h) share: the kernel's errors as the
// system's callers know them, and the eventfd that wakes a thread waiting in poll().
#pragma once

#include <cstdint>

namespace plat::linuxhid {

// What the kernel's answer means to the system's callers. A HID device that has gone answers ENODEV
// (reads answer EIO then: see the reader).
uint32_t errorOf(int error);

// Wakes the thread that polls `eventFd`.
void ring(int eventFd);
// Takes the wake-up back once the polling thread has seen it.
void drain(int eventFd);

}  // namespace plat::linuxhid
