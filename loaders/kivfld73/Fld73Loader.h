// KIVFLD73's run: the firmware of the 7352 printer replaced in three phases, each started by the
// printer's next online message (the printer restarts between them): open, level checks, into the
// loader; erase and the records; out of the loader. Driven by the program's 200 ms timer (Tick) over a
// LoaderApi and a clock. The firmware file was read and checked whole before the run began.
#pragma once

#include <cstdint>
#include <span>

#include "loaders/common/LoaderRun.h"
#include "loaders/kivfld73/FirmwareFile73.h"

namespace loaders {

class Fld73Loader : public LoaderRun {
  public:
    static constexpr uint64_t kOnlineLimitMs = 60'000;
    static constexpr uint32_t kLowestLevelVr12 = 0x0B;
    static constexpr uint32_t kLowestLevelVr345 = 0x14;
    // A write the server's printer queue has no room for yet is tried again this long.
    static constexpr uint64_t kFullQueueWaitMs = 30'000;
    static constexpr int kStatusOutputFull = 320;

    Fld73Loader(LoaderApi& api, LoaderLog& log, plat::Clock& clock, const FirmwareFile73& file,
                LoaderOptionsBase options);

    int InitializeClient() { return LoaderRun::InitializeClient("kivfld73", 500, false); }
    bool Tick();
    void ProcessPosMessage(const QueueMessage& message);
    // At the end of the message loop: release and close the printer.
    int Phase() const { return phase_; }

  private:
    void LoadFirmwarePhase(const QueueMessage& message);
    void SendFirmwareRecords();
    void WriteToPrinter(std::span<const uint8_t> bytes);
    void OnPrinterError(const QueueMessage& message);

    const FirmwareFile73& file_;
    int phase_ = 0;
    int printerLevel_ = -1;
    uint8_t subtype_ = 0;
    uint8_t slot_ = 0;
};

}  // namespace loaders
