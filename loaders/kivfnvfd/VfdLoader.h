// KIVFNVFD's run: the VFD display's online message, the open in download mode, write mode, the erase
// of the font area, the blocks one by one (or, with -Z, none) and the reset, each command waiting for
// the display's RAS status. Driven by the program's 50 ms timer over a LoaderApi and a clock.
#pragma once

#include <cstdint>
#include <span>

#include "loaders/common/LoaderRun.h"
#include "loaders/kivfnvfd/VfdFontFile.h"

namespace loaders {

extern const CodeName* const kErrnoNamesVfd;
extern const CodeName kMessageNamesVfd[];

class VfdLoader : public LoaderRun {
  public:
    static constexpr int kFinalState = 4;
    static constexpr int kWaiting = 99;
    static constexpr uint64_t kOnlineLimitMs = 30'000;
    static constexpr uint32_t kHardwareError = 1u << 21;

    // `file` is null with -Z (erase only); `deviceNumber` 0x2A-0x2D.
    VfdLoader(LoaderApi& api, LoaderLog& log, plat::Clock& clock, const VfdFontFile* file,
              uint8_t deviceNumber, LoaderOptionsBase options);

    void InitializeClient();
    bool Tick();
    void ProcessPosMessage(const QueueMessage& message);
    int State() const { return iState_; }

  private:
    void OnOnline(const QueueMessage& m);
    void OnOffline(const QueueMessage& m);
    void SendNextCommand();
    void WriteToDisplay(std::span<const uint8_t> bytes);
    bool Matches(const QueueMessage& m) const;

    const VfdFontFile* file_;
    uint8_t deviceNumber_;
    int iState_ = 0;
    int nextState_ = 0;
    int lastSent_ = 0;
    size_t nextBlock_ = 0;
    int lastPercent_ = -1;
    QueueMessage online_{};
};

}  // namespace loaders
