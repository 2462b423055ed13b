/*
 * Keeps the state of one kernel and lets driver-facing services find it through a thread-local
 * pointer that KernelScope sets and restores. Interrupt connection wraps each service routine so
 * it runs with its kernel current, under its spin lock, and is followed by the DPCs it queued.
 * Drivers, files and interrupts sit in separate lists, each under its own mutex, and removal paths
 * take entries out under the lock before doing slow work. A counter and condition variable let a
 * caller wait until a given number of delays has begun.
 */
#include "platform/nt/KernelState.h"

#include <algorithm>
#include <chrono>

#include "platform/nt/File.h"
#include "platform/nt/Ke.h"
#include "platform/nt/WordLock.h"

namespace nt::detail {

namespace {

thread_local KernelState* tCurrent = nullptr;

// Vectors of the machine's lines: the line number above this base.
constexpr ULONG kVectorBase = 0x30;
// Bug check code of a kernel service called from no kernel's thread.
constexpr ULONG kNoKernel = 0x000000E0;

}  // namespace

KernelState::KernelState(MachineBus& machine, bool manualDpcs)
    : machine_(machine), io_(machine), dpcs_(*this, manualDpcs) {}

KernelState::~KernelState() {
    // The DPC thread is stopped and every line disconnected before any member is destroyed, since
    // both can still reach this kernel's state.
    dpcs_.stop();
    disconnectAllInterrupts();
}

KernelState* KernelState::current() {
    return tCurrent;
}

// Saving the previous pointer lets scopes nest: an inner scope for another kernel restores the
// outer one on exit.
KernelScope::KernelScope(KernelState& kernel) : previous_(tCurrent) {
    tCurrent = &kernel;
}

KernelScope::~KernelScope() {
    tCurrent = previous_;
}

KernelState& currentKernel() {
    KernelState* kernel = tCurrent;
    // Reached only when no KernelScope is active on this thread; the bug check stops the process
    // instead of returning.
    if (kernel == nullptr) KeBugCheckEx(kNoKernel, 0, 0, 0, 0);
    return *kernel;
}

NTSTATUS KernelState::connectInterrupt(KINTERRUPT** out, PKSERVICE_ROUTINE routine, void* context,
                                       KSPIN_LOCK* lock, ULONG vector) {
    *out = nullptr;
    // The vector check comes first because `vector - kVectorBase` is unsigned and would wrap below
    // the base.
    if (routine == nullptr || vector < kVectorBase) return STATUS_INVALID_PARAMETER;
    BusInterruptLine* line = machine_.interruptLine(vector - kVectorBase);
    if (line == nullptr) return STATUS_INVALID_PARAMETER;
    // The object is owned here and by interrupts_ later; the handler holds only the raw pointer,
    // which stays valid until disconnect has waited out a running routine.
    auto interrupt = std::make_unique<KINTERRUPT>();
    KINTERRUPT* raw = interrupt.get();
    raw->Kernel = this;
    raw->Line = line;
    // With no caller lock the object's own lock serialises the routine.
    raw->Lock = lock != nullptr ? lock : &raw->OwnLock;
    raw->ServiceRoutine = routine;
    raw->ServiceContext = context;
    raw->Vector = vector;
    const bool connected = line->connect([raw] {
        KernelScope scope(*raw->Kernel);
        {
            // The lock is released before the queued DPCs run, so they never run under the
            // interrupt's spin lock.
            DpcQueue::InterruptScope inInterrupt;
            WordLockGuard guard(*raw->Lock);
            raw->ServiceRoutine(raw, raw->ServiceContext);
        }
        raw->Kernel->dpcs().runAfterInterrupt();
    });
    // On failure the local owner frees the object and *out stays null.
    if (!connected) return STATUS_INSUFFICIENT_RESOURCES;
    std::lock_guard guard(interruptsMu_);
    interrupts_.push_back(std::move(interrupt));
    *out = raw;
    return STATUS_SUCCESS;
}

void KernelState::disconnectInterrupt(KINTERRUPT* interrupt) {
    std::unique_ptr<KINTERRUPT> owned;
    {
        std::lock_guard guard(interruptsMu_);
        auto it = std::find_if(interrupts_.begin(), interrupts_.end(),
                               [interrupt](const auto& i) { return i.get() == interrupt; });
        if (it == interrupts_.end()) return;
        // The entry is moved out under the mutex so the waiting disconnect runs without holding
        // interruptsMu_; the object is freed when `owned` leaves scope, after disconnect.
        owned = std::move(*it);
        interrupts_.erase(it);
    }
    // Waits for a service routine in progress; the object goes only after it.
    owned->Line->disconnect();
}

void KernelState::disconnectAllInterrupts() {
    // Swapping empties the list in one step; disconnects then run unlocked.
    std::vector<std::unique_ptr<KINTERRUPT>> all;
    {
        std::lock_guard guard(interruptsMu_);
        all.swap(interrupts_);
    }
    for (auto& interrupt : all) interrupt->Line->disconnect();
}

DriverState* KernelState::addDriver(std::u16string name) {
    auto driver = std::make_unique<DriverState>(*this, std::move(name));
    DriverState* raw = driver.get();
    std::lock_guard guard(driversMu_);
    drivers_.push_back(std::move(driver));
    return raw;
}

// Names compare exactly and addDriver does not reject duplicates, so the first one added wins.
DriverState* KernelState::findDriver(std::u16string_view name) const {
    std::lock_guard guard(driversMu_);
    for (const auto& d : drivers_) {
        if (d->name() == name) return d.get();
    }
    return nullptr;
}

std::vector<DriverState*> KernelState::drivers() const {
    std::lock_guard guard(driversMu_);
    std::vector<DriverState*> all;
    for (const auto& d : drivers_) all.push_back(d.get());
    return all;
}

// Names go first so no new open reaches the device while its DPC, resource claims and extension
// are torn down.
void KernelState::deleteDevice(DeviceState* device) {
    DEVICE_OBJECT* object = device->object();
    names_.removeDevice(device);
    // No DPC of the device may run into freed memory.
    dpcs_.remove(&object->Dpc);
    dpcs_.flush(&object->Dpc);
    resources_.withdraw(object);
    // The extension is returned to the pool it came from; a device without one skips this.
    if (object->DeviceExtension != nullptr) pool_.free(object->DeviceExtension);
    auto* driver = object->DriverObject->State;
    driver->removeDevice(device);
}

void KernelState::removeDriver(DriverState* driver) {
    while (driver->object()->DeviceObject != nullptr) deleteDevice(driver->object()->DeviceObject->State);
    resources_.withdraw(driver->object());
    std::lock_guard guard(driversMu_);
    drivers_.erase(std::remove_if(drivers_.begin(), drivers_.end(),
                                  [driver](const auto& d) { return d.get() == driver; }),
                   drivers_.end());
}

void KernelState::addFile(std::shared_ptr<File> file) {
    std::lock_guard guard(filesMu_);
    files_.push_back(std::move(file));
}

void KernelState::removeFile(const File* file) {
    std::lock_guard guard(filesMu_);
    files_.erase(
        std::remove_if(files_.begin(), files_.end(), [file](const auto& f) { return f.get() == file; }),
        files_.end());
}

std::vector<std::shared_ptr<File>> KernelState::files() const {
    std::lock_guard guard(filesMu_);
    // A copy of the shared pointers, so callers keep files alive without holding filesMu_.
    return files_;
}

void KernelState::delayBegun() {
    {
        std::lock_guard guard(delayMu_);
        ++delays_;
    }
    // Notifying after the lock is released lets woken waiters take it at once.
    delayCv_.notify_all();
}

uint64_t KernelState::delaysBegun() const {
    std::lock_guard guard(delayMu_);
    return delays_;
}

// Returns false on a real-time timeout. Example: with three delays begun and count 5, it returns
// true after two more delayBegun calls.
bool KernelState::waitForDelays(uint64_t count, uint32_t realTimeoutMs) const {
    std::unique_lock lock(delayMu_);
    return delayCv_.wait_for(lock, std::chrono::milliseconds(realTimeoutMs),
                             [&] { return delays_ >= count; });
}

}  // namespace nt::detail
