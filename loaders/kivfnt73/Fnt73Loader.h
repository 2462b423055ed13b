// KIVFNT73's run: the 7352 printer's online message, the open in download mode, the 16 steps each
// ended by a status request and paced by the printer's RAS status, the recovery from printer errors,
// and the end at the printer's offline after its reset. Driven by the program's 50 ms timer (Tick)
// over a LoaderApi and a clock, so that tests run it on a scripted API and a manual clock.
#pragma once

#include <cstdint>
#include <span>

#include "loaders/common/StepRun.h"
#include "loaders/common/TaggedFont.h"

namespace loaders {

class Fnt73Loader : public StepRun {
  public:
    static constexpr int kFinalState = 16;
    static constexpr uint64_t kOnlineLimitMs = 60'000;
    static constexpr uint32_t kTicksPerReminder = 400;
    static constexpr size_t kBlockLimit = 1000;

    Fnt73Loader(LoaderApi& api, LoaderLog& log, plat::Clock& clock, const TaggedFont& font,
                LoaderOptionsBase options);

    // The client initialisation (not in test mode): 0 or -1. The online limit counts from here.
    int InitializeClient() { return LoaderRun::InitializeClient("kivfnt73", 10, true); }
    // One timer tick. True when the run has ended (the window is to close).
    bool Tick();

  private:
    void SendNextCommand();
    void WriteToPrinter(std::span<const uint8_t> bytes);
    void SendSbcs(const FontTable& table, uint8_t kind);
    void SendDbcs(const FontTable& table, uint8_t kind);

    const TaggedFont& font_;
    uint32_t ticks_ = 0;
};

// With -X: a line for each of the file's descriptive records (date, version, code page, vectors,
// metrics, matrix type, unknown texts), in the file's order.
void LogFontRecords(LoaderLog& log, const TaggedFont& font);

}  // namespace loaders
