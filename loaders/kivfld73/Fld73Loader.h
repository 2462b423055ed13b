// KIVFLD73's run: the firmware of the 7352 printer replaced in three phases, each started by the
// printer's next online message (the printer restarts between them): open, level checks, into the
// loader; erase and the records; out of the loader. Driven by the program's 200 ms timer (Tick) over a
// LoaderApi and a clock. The firmware file was read and checked whole before the run began.
#pragma once

#include <cstdint>
#include <deque>
#include <functional>
#include <optional>
#include <span>
#include <vector>

#include "loaders/common/LoaderRun.h"
#include "loaders/kivfld73/FirmwareFile73.h"

namespace loaders {

class Fld73Loader : public LoaderRun {
  public:
    static constexpr uint64_t kOnlineLimitMs = 60'000;
    static constexpr uint32_t kLowestLevelVr12 = 0x0B;
    static constexpr uint32_t kLowestLevelVr345 = 0x14;
    // A write the server's printer queue has no room for yet is tried again at each tick, for this long
    // at most without one going through.
    static constexpr uint64_t kFullQueueWaitMs = 30'000;
    static constexpr int kStatusOutputFull = 320;

    Fld73Loader(LoaderApi& api, LoaderLog& log, plat::Clock& clock, const FirmwareFile73& file,
                LoaderOptionsBase options);

    int InitializeClient() { return LoaderRun::InitializeClient("kivfld73", 500, false); }
    // One timer tick: the commands still waiting for room, then the next queue message. True when the
    // run has ended.
    bool Tick();
    void ProcessPosMessage(const QueueMessage& message);
    int Phase() const { return phase_; }

  private:
    // Whether a device message is the 7352 at the slot and port asked for (any subtype).
    bool Matches(const QueueMessage& message) const;
    void LoadFirmwarePhase(const QueueMessage& message);
    void SendFirmwareRecords();
    // The command goes after those still waiting for room in the server's printer queue (Flush writes).
    void WriteToPrinter(std::span<const uint8_t> bytes);
    // Writes the waiting commands in order until the queue is full; once all are written, what was to
    // follow them runs.
    void Flush();
    // The run ended: the waiting commands are dropped, but for the reset that restarts a printer left
    // in the middle of its records.
    void Abandon();
    void OnPrinterError(const QueueMessage& message);

    const FirmwareFile73& file_;
    int phase_ = 0;
    int printerLevel_ = -1;
    uint8_t subtype_ = 0;
    uint8_t slot_ = 0;
    std::deque<std::vector<uint8_t>> pending_;
    std::function<void()> afterWrites_;
    std::optional<uint64_t> fullSinceMs_;
    bool resetOnAbandon_ = false;
    // The reset command went out and the printer has not been online since: it is restarting.
    bool restartSent_ = false;
};

}  // namespace loaders
