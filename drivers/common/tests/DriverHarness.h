// A simulated terminal for driver tests: a machine from a description, the registry values the probes
// read (in a scratch store), a kernel with one driver loaded, and requests sent the way the channel
// layer sends them (the caller's 4,104-byte envelope as input and output).
#pragma once

#include <gtest/gtest.h>

#include <array>
#include <atomic>
#include <cstring>
#include <memory>
#include <optional>
#include <string>

#include "drivers/common/EnvelopeView.h"
#include "platform/nt/Kernel.h"
#include "platform/registry/Registry.h"
#include "sim/machine/Machine.h"
#include "sim/tests/TempDir.h"

namespace drvtest {

// The caller's side of one request.
struct Envelope {
    std::array<uint8_t, kDriverEnvelopeSize> bytes{};

    void put32(size_t dataOffset, uint32_t value) { std::memcpy(data() + dataOffset, &value, 4); }
    void put16(size_t dataOffset, uint16_t value) { std::memcpy(data() + dataOffset, &value, 2); }
    uint32_t get32(size_t dataOffset) const {
        uint32_t value;
        std::memcpy(&value, data() + dataOffset, 4);
        return value;
    }
    uint32_t firstWord() const {
        uint32_t value;
        std::memcpy(&value, bytes.data(), 4);
        return value;
    }
    uint32_t status() const {
        uint32_t value;
        std::memcpy(&value, bytes.data() + 4, 4);
        return value;
    }
    void setStatus(uint32_t value) { std::memcpy(bytes.data() + 4, &value, 4); }
    uint8_t* data() { return bytes.data() + kDriverEnvelopeDataOffset; }
    const uint8_t* data() const { return bytes.data() + kDriverEnvelopeDataOffset; }
};

// The outcome of a request left pending.
struct Pending {
    std::atomic<int> completions{0};
    std::atomic<nt::NTSTATUS> status{nt::STATUS_PENDING};
    std::atomic<nt::ULONG> bytes{0};
    Envelope envelope;
};

class DriverHarness {
  public:
    DriverHarness() {
        if (dir_.ok()) plat::regSetStorePath(dir_.file("registry.dat"));
    }
    ~DriverHarness() {
        stop();
        plat::regSetStorePath({});
    }
    DriverHarness(const DriverHarness&) = delete;
    DriverHarness& operator=(const DriverHarness&) = delete;

    // "Identifier" of HARDWARE\DESCRIPTION\SYSTEM; nullopt: no value.
    void setIdentifier(const std::optional<std::string>& value) {
        setValue("HARDWARE\\DESCRIPTION\\SYSTEM", "Identifier", value, true);
    }
    // "Ioaddr" of SOFTWARE\ZUN\Vesk; nullopt: no value; keyExists false: no key at all.
    void setIoaddr(const std::optional<std::string>& value, bool keyExists = true) {
        if (!keyExists) {
            plat::regDeleteTree(plat::HKEY_LOCAL_MACHINE, "SOFTWARE\\ZUN\\Vesk");
            return;
        }
        setValue("SOFTWARE\\ZUN\\Vesk", "Ioaddr", value, true);
    }

    // Builds the machine and the kernel; the description's interrupts are delivered by hand unless
    // the test asks otherwise.
    bool build(sim::MachineDescription description, nt::Kernel::Options options = {}) {
        stop();
        std::string error;
        machine_ = sim::Machine::create(description, &error);
        EXPECT_TRUE(machine_) << error;
        if (!machine_) return false;
        kernel_ = std::make_unique<nt::Kernel>(*machine_, options);
        return true;
    }

    nt::NTSTATUS load(const char* name, nt::PDRIVER_INITIALIZE entry) {
        return kernel_->loadDriver(name, entry);
    }

    nt::FileRef open(const char* win32Name) {
        nt::FileRef file;
        EXPECT_EQ(kernel_->openDevice(win32Name, file), nt::STATUS_SUCCESS) << win32Name;
        return file;
    }

    // Synchronous, the envelope both input and output.
    nt::NTSTATUS call(const nt::FileRef& file, nt::ULONG code, Envelope& envelope,
                      nt::ULONG* bytes = nullptr) {
        nt::ULONG returned = 0;
        const nt::NTSTATUS status =
            kernel_->deviceIoControl(file, code, envelope.bytes.data(), kDriverEnvelopeSize,
                                     envelope.bytes.data(), kDriverEnvelopeSize, &returned);
        if (bytes != nullptr) *bytes = returned;
        return status;
    }

    // Overlapped: completes at once (the result) or stays pending and reports into `pending`.
    nt::NTSTATUS callAsync(const nt::FileRef& file, nt::ULONG code, Pending& pending,
                           nt::ULONG* bytes = nullptr) {
        nt::ULONG returned = 0;
        const nt::NTSTATUS status = kernel_->deviceIoControl(
            file, code, pending.envelope.bytes.data(), kDriverEnvelopeSize, pending.envelope.bytes.data(),
            kDriverEnvelopeSize, &returned, [&pending](nt::NTSTATUS s, nt::ULONG b) {
                pending.status = s;
                pending.bytes = b;
                ++pending.completions;
            });
        if (bytes != nullptr) *bytes = returned;
        return status;
    }

    sim::Machine& machine() { return *machine_; }
    nt::Kernel& kernel() { return *kernel_; }
    bool ok() const { return dir_.ok(); }

    // Closes and unloads everything (files still open are closed by the kernel).
    void stop() {
        kernel_.reset();
        machine_.reset();
    }

  private:
    void setValue(const std::string& keyPath, const std::string& name,
                  const std::optional<std::string>& value, bool create) {
        plat::Handle key = 0;
        if (create) {
            ASSERT_EQ(plat::regCreateKey(plat::HKEY_LOCAL_MACHINE, keyPath, key), 0u);
        } else if (plat::regOpenKey(plat::HKEY_LOCAL_MACHINE, keyPath, key) != 0) {
            return;
        }
        if (value) {
            ASSERT_EQ(plat::regSetString(key, name, *value), 0u);
        } else {
            plat::regDeleteValue(key, name);
        }
        plat::regCloseKey(key);
    }

    simtest::TempDir dir_;
    std::unique_ptr<sim::Machine> machine_;
    std::unique_ptr<nt::Kernel> kernel_;
};

}  // namespace drvtest
