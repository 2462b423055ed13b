// What the slot and planar tests share: a scratch install root whose dll/ directory holds the libraries
// a test names, physical devices that record what the slot and adapter do with them, a sniffer that
// records the slot's notices, and the order of a slot's list.
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "core/objects/PDEV.h"
#include "core/slots/ADAPTER.h"
#include "core/slots/SLOT.h"

namespace slottest {

// A mkdtemp'd install root with dll/, set as the process's install root while the object lives.
class ScratchRoot {
  public:
    ScratchRoot();
    ~ScratchRoot();
    ScratchRoot(const ScratchRoot&) = delete;
    ScratchRoot& operator=(const ScratchRoot&) = delete;

    // Puts a copy of `module` where the table's library `name` ("kivkbdsp") is looked for.
    void install(const char* module, const std::string& name) const;
    // Makes `name` another name of the library `installed` already put there (the system then loads
    // the one file once).
    void alias(const std::string& installed, const std::string& name) const;

  private:
    std::filesystem::path root_;
};

// A device PDEV whose answers a test sets. Term does not reach the slot: tests link and unlink these
// themselves.
class TestPdev : public PDEV {
  public:
    explicit TestPdev(const DeviceID& id, const char* name = "TESTPDEV") : PDEV(id, name) {}
    ~TestPdev() override;

    using PDEV::Open;
    int Open(const VDEV* vdev) override;
    int Term() override { return termResult; }
    void ProcessOutput(long nowMs) override;
    int GetMsgsLost() override { return msgsLost; }
    uint8_t GetEcLevel() override { return ecLevel; }

    int openResult = 0;
    int termResult = 0;
    int msgsLost = 0;
    uint8_t ecLevel = 0;
    std::vector<long> outputPasses;
    std::function<void(TestPdev&)> onOutput;
    // Set to true when the object is destroyed.
    bool* destroyed = nullptr;
};

// A sniffer (device class 0xFF at 0xFE) that records the notices it receives.
class RecordingSniffer : public TestPdev {
  public:
    explicit RecordingSniffer(uint8_t slot);

    struct Notice {
        int code;
        std::vector<uint8_t> data;
        friend bool operator==(const Notice&, const Notice&) = default;
    };
    int TellPhys(const VDEV* vdev, int code, uint8_t* data, int length) override;

    int answer = 0;
    std::vector<Notice> notices;
};

// A minimal adapter for tests: Run calls `run`.
class TestAdapter : public ADAPTER {
  public:
    explicit TestAdapter(int slot) : ADAPTER(slot, 0, "TESTADPT") {}
    int CloseDD() override { return 0; }
    int OpenDD() override { return 0; }
    int Run(int slot, int arg) override { return run ? run(slot, arg) : 0; }
    int RequestBuffer() override { return 0; }
    int SendFrame(const unsigned char*, int) override { return 0; }
    void StopRunning() override;

    std::function<int(int, int)> run;
    std::function<void()> stop;
};

// The slot's list, first to last.
std::vector<PDEV*> listOf(SLOT& slot);

}  // namespace slottest
