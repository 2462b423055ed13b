// The terminal description's entries of the adapter cards (TerminalDescription.h): "cardN.<key>" (the
// card's kind, place, window and interrupt, its firmware, its NVRAM), and with the SIO firmware the
// devices on its link, "cardN.portP.addrA" and their scripts "cardN.portP.addrA.script"
// (LinkScriptWords.h). The cards go into the description once all entries are read, numbered without
// gaps, each with what its kind requires.
#pragma once

#include <array>
#include <cstdint>
#include <filesystem>
#include <map>
#include <set>
#include <span>
#include <string>
#include <string_view>

#include "sim/kivsim/TerminalDescription.h"
#include "sim/kivsim/TerminalKeys.h"

namespace kivsim::termdesc {

class CardEntryReader {
  public:
    // NVRAM files are placed in `stateDir`.
    explicit CardEntryReader(const std::filesystem::path& stateDir) : stateDir_(stateDir) {}

    // "card1" .. "card8": the number, else 0.
    static unsigned cardNumber(std::string_view part);

    // One entry of card `n`: `name` the entry's whole name, `parts` its parts ("cardN" first). False
    // with `why` when it is wrong.
    bool entry(unsigned n, const std::string& name, std::span<const std::string_view> parts,
               std::string_view text, std::string& why);

    // The cards into `out` (machine, firmware and SIO link of each, in order); false with `error`
    // ("cardN.key: missing", ...) when one is missing or lacks what its kind requires.
    bool finish(TerminalDescription& out, std::string& error) const;

  private:
    struct DeviceDraft {
        std::string name;        // the entry that describes the device; empty: none did
        std::string scriptName;  // the entry that gave its script
        LinkDeviceDescription device;
    };

    struct CardDraft {
        bool used = false;
        std::set<CardKey> given;
        sim::MachineDescription::Card card;
        CardFirmwareModel firmware = CardFirmwareModel::None;
        SioCardDescription sio;
        std::map<uint16_t, DeviceDraft> devices;  // by port << 8 | address
        std::string sioEntry;                     // an entry that only a card with the SIO firmware takes
    };

    CardDraft& useCard(unsigned n);
    bool cardEntry(unsigned n, const KeyRow<CardKey>& row, std::string_view text, std::string& why);
    bool linkEntry(unsigned n, const std::string& name, std::span<const std::string_view> parts,
                   std::string_view text, std::string& why);
    static bool finishLink(const std::string& card, const CardDraft& draft, TerminalDescription& out,
                           std::string& error);

    const std::filesystem::path stateDir_;
    std::array<CardDraft, kMaxCards + 1> cards_;
};

}  // namespace kivsim::termdesc
