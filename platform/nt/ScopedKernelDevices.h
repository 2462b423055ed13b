// The kernel layer's devices entered into the device namespace for as long as the object lives: one
// KernelDeviceBackend under each user-mode name given that reaches a device of the kernel. Its end
// unregisters them, which closes their open files towards the kernel (their pending requests end with
// ERROR_DEVICE_NOT_CONNECTED), so it must go before the kernel does.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace nt {

class Kernel;

class ScopedKernelDevices {
  public:
    // `names` without "\\.\" ("KIVDCS"); names no link reaches are left out.
    ScopedKernelDevices(Kernel& kernel, std::span<const std::string_view> names);
    ~ScopedKernelDevices();
    ScopedKernelDevices(const ScopedKernelDevices&) = delete;
    ScopedKernelDevices& operator=(const ScopedKernelDevices&) = delete;

    // The names registered.
    const std::vector<std::string>& names() const { return names_; }
    // 0, or the error of the first name that could not be registered (taken by another backend).
    uint32_t result() const { return result_; }

  private:
    std::vector<std::string> names_;
    uint32_t result_ = 0;
};

}  // namespace nt
