// KIVFNTRJ's run: the receipt/journal printer 7368's online message, the open in download mode, the
// steps 0-11 each ended by a status request and paced by the printer's RAS status, printer-error
// recovery, and the end at the printer's offline after its reset. Driven by the program's 50 ms timer
// over a LoaderApi and a clock. A failure of any client call marks the run failed (the result box).
#pragma once

#include <cstdint>
#include <span>

#include "loaders/common/StepRun.h"
#include "loaders/common/TaggedFont.h"

namespace loaders {

extern const CodeName* const kErrnoNamesRj;

class FntRjLoader : public StepRun {
  public:
    static constexpr int kFinalState = 12;
    static constexpr uint64_t kOnlineLimitMs = 60'000;
    static constexpr uint32_t kTicksPerReminder = 400;
    static constexpr size_t kBlockLimit = 1000;

    FntRjLoader(LoaderApi& api, LoaderLog& log, plat::Clock& clock, const TaggedFont& font,
                LoaderOptionsBase options);

    // PosInitialize (not in test mode); a failure ends the run as failed at the first tick.
    void InitializeClient();
    // One tick; true when the run has ended (the program then shows its result).
    bool Tick();

  private:
    void SendNextCommand();
    void WriteToPrinter(std::span<const uint8_t> bytes);
    void SendBlocks(const std::vector<FontBlock>& blocks, const char* name, size_t count);

    const TaggedFont& font_;
    uint32_t ticks_ = 0;
};

// The command dump of the 7368 and VFD loaders: HexDisplay through dprintf, with '#', '%' and '\'
// shown as '.' like unprintable characters.
void CommandDump(LoaderLog& log, std::span<const uint8_t> bytes);

}  // namespace loaders
