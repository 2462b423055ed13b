// The inside of one Kernel: everything the kernel services reach (pool, I/O space, names, resources,
// DPCs, interrupts, the cancel lock), the loaded drivers and the open files.
//
// The kernel services a driver calls take no kernel argument, as on the system the drivers were written
// for; they find their kernel as the thread's current one. Every way into driver code (driver entry,
// dispatch, StartIo, the service routine, DPCs, cancel, unload) runs inside a KernelScope.
#pragma once

#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "platform/nt/DpcQueue.h"
#include "platform/nt/DriverState.h"
#include "platform/nt/InterruptObject.h"
#include "platform/nt/IoSpace.h"
#include "platform/nt/MachineBus.h"
#include "platform/nt/NtStatus.h"
#include "platform/nt/ObjectDirectory.h"
#include "platform/nt/PoolAllocator.h"
#include "platform/nt/ResourceArbiter.h"

namespace nt::detail {

class File;

class KernelState {
  public:
    KernelState(MachineBus& machine, bool manualDpcs);
    ~KernelState();
    KernelState(const KernelState&) = delete;
    KernelState& operator=(const KernelState&) = delete;

    MachineBus& machine() const { return machine_; }
    PoolAllocator& pool() { return pool_; }
    IoSpace& io() { return io_; }
    ResourceArbiter& resources() { return resources_; }
    ObjectDirectory& names() { return names_; }
    DpcQueue& dpcs() { return dpcs_; }
    uint32_t& cancelLock() { return cancelLock_; }

    // ---- interrupts ----
    NTSTATUS connectInterrupt(KINTERRUPT** out, PKSERVICE_ROUTINE routine, void* context, KSPIN_LOCK* lock,
                              ULONG vector);
    void disconnectInterrupt(KINTERRUPT* interrupt);
    void disconnectAllInterrupts();

    // ---- drivers ----
    DriverState* addDriver(std::u16string name);
    DriverState* findDriver(std::u16string_view name) const;
    // Deletes what the driver left behind (devices, resource claims) and the driver.
    void removeDriver(DriverState* driver);
    std::vector<DriverState*> drivers() const;
    void deleteDevice(DeviceState* device);

    // ---- files ----
    void addFile(std::shared_ptr<File> file);
    void removeFile(const File* file);
    std::vector<std::shared_ptr<File>> files() const;
    // Serialises opening files against unloading drivers.
    std::mutex& lifecycleMutex() { return lifecycleMu_; }

    // ---- delays ----
    void delayBegun();
    uint64_t delaysBegun() const;
    bool waitForDelays(uint64_t count, uint32_t realTimeoutMs) const;

    // The current thread's kernel, or null.
    static KernelState* current();

  private:
    friend class KernelScope;

    MachineBus& machine_;
    PoolAllocator pool_;
    IoSpace io_;
    ResourceArbiter resources_;
    ObjectDirectory names_;
    uint32_t cancelLock_ = 0;

    mutable std::mutex interruptsMu_;
    std::vector<std::unique_ptr<KINTERRUPT>> interrupts_;

    mutable std::mutex driversMu_;
    std::vector<std::unique_ptr<DriverState>> drivers_;

    mutable std::mutex filesMu_;
    std::vector<std::shared_ptr<File>> files_;
    std::mutex lifecycleMu_;

    mutable std::mutex delayMu_;
    mutable std::condition_variable delayCv_;
    uint64_t delays_ = 0;

    // Last: its thread runs DPCs that reach everything above.
    DpcQueue dpcs_;
};

// Makes `kernel` the thread's current kernel for a scope (nests).
class KernelScope {
  public:
    explicit KernelScope(KernelState& kernel);
    ~KernelScope();
    KernelScope(const KernelScope&) = delete;
    KernelScope& operator=(const KernelScope&) = delete;

  private:
    KernelState* previous_;
};

// The current kernel; a kernel service called outside any kernel stops the process.
KernelState& currentKernel();

}  // namespace nt::detail
