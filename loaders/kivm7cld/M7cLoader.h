// KIVM7CLD's run: the Model 7C printer's online message, the open, MCT 21 to 41 read one by one, the
// FEPROM erase, the font file's items (MCT sets and character blocks, one command outstanding at a
// time, each sent when the printer's RAS status answered the last), then the CRC report or the verify
// print. Driven by the program's 200 ms timer over a LoaderApi and a clock.
#pragma once

#include <cstdint>
#include <map>
#include <span>
#include <string>
#include <vector>

#include "loaders/common/LoaderRun.h"
#include "loaders/kivm7cld/M7cFontFile.h"

namespace loaders {

class M7cLoader : public LoaderRun {
  public:
    static constexpr uint64_t kOnlineLimitMs = 120'000;
    static constexpr size_t kBlockTarget = 220;  // a block stops growing past this
    static constexpr size_t kBlockBuffer = 260;  // and never passes this
    static constexpr size_t kVerifyBatch = 250;

    M7cLoader(LoaderApi& api, LoaderLog& log, plat::Clock& clock, const M7cFontFile& font,
              LoaderOptionsBase options, bool verify);

    // PosInitialize with readTimeout 500: 0, or 252 when it fails.
    int InitializeClient();
    bool Tick();
    void ProcessPosMessage(const QueueMessage& message);
    // At the end of the message loop: release and close the printer.
    void ReleaseAndClose();

    const std::map<int, uint16_t>& Mct() const { return mct_; }

  private:
    // Whether a device message is the Model 7C at the slot and port asked for.
    bool Matches(const QueueMessage& m) const;
    void OnOnline(const QueueMessage& m);
    // Back to where a run begins (the printer went away and came back): MCT read, erase, download.
    void StartOver();
    void ProcessRasStatus(const QueueMessage& m);
    void ReportMct(int n, uint16_t value);
    void SendNextFontItem();
    void SendBlock();
    void PrintNextCharacters();
    void StartVerify();
    void WriteToPrinter(std::span<const uint8_t> bytes);
    void PrintQueueMessage(const QueueMessage& m);
    void DumpDataBlock(const char* title, std::span<const uint8_t> bytes);

    const M7cFontFile& font_;
    bool verify_;
    std::map<int, uint16_t> mct_;
    uint8_t font2Height_ = 0, font2Width_ = 0, font1Height_ = 0, font1Width_ = 0;
    uint16_t font2Spacing_ = 0, codePage_ = 0, modeWord_ = 0;
    size_t cursor_ = 0;  // the next item of the font file
    bool walking_ = false;
    std::vector<uint8_t> block_;
    int blockCharacters_ = 0;
    int charactersSent_ = 0;
    int setsSent_ = 0;
    size_t verifyCursor_ = 0;
    bool verifying_ = false;
};

}  // namespace loaders
