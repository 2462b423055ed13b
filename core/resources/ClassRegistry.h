// A registry of factories by 16-bit class id: appended to in registration order, never emptied, the
// first registration of a class id wins. Registration is rare (library loads) and serialised by a
// lock; lookups take no lock and are safe against a registration running meanwhile: an entry is
// written before the count that publishes it. A registration beyond the capacity is refused and
// logged; nothing is overwritten. Constant-initialisable and trivially destructible, so a registry
// outlives every static object that could still use it.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <mutex>

#include "core/log/ErrorLog.h"
#include "core/requests/PosStatus.h"

template <class Factory, size_t Capacity>
class ClassRegistry {
  public:
    // `fullEvent`: the error-log event of a refused registration (major 305, minor the class id).
    constexpr explicit ClassRegistry(uint32_t fullEvent) : fullEvent_(fullEvent) {}
    ClassRegistry(const ClassRegistry&) = delete;
    ClassRegistry& operator=(const ClassRegistry&) = delete;

    bool Register(uint16_t classId, Factory factory) {
        return Register(classId, factory, [] {});
    }

    // `beforeAppend` runs under the registration lock once the entry is sure to fit, before the entry
    // becomes visible.
    template <class BeforeAppend>
    bool Register(uint16_t classId, Factory factory, BeforeAppend&& beforeAppend) {
        {
            std::lock_guard<std::mutex> lock(writeLock_);
            size_t n = count_.load(std::memory_order_relaxed);
            if (n < Capacity) {
                beforeAppend();
                entries_[n] = Entry{classId, factory};
                count_.store(n + 1, std::memory_order_release);
                return true;
            }
        }
        clErrorLog(fullEvent_, POSERR_SYS_MEMORY_ALLOCATION, classId, kModule);
        return false;
    }

    // The factory of the first entry with the class id, or null.
    Factory Find(uint16_t classId) const {
        size_t n = count_.load(std::memory_order_acquire);
        for (size_t i = 0; i < n; ++i) {
            if (entries_[i].classId == classId) return entries_[i].factory;
        }
        return nullptr;
    }

    size_t count() const { return count_.load(std::memory_order_acquire); }
    static constexpr size_t capacity() { return Capacity; }

  private:
    static constexpr char kModule[] = "ClassRegistry.h, syscode, Vesk core library";

    struct Entry {
        uint16_t classId;
        Factory factory;
    };

    uint32_t fullEvent_;
    std::mutex writeLock_;
    std::atomic<size_t> count_{0};
    Entry entries_[Capacity] = {};
};
