// Adapter ids and fixed I/O bases of the SIO adapter cards, as the probes look for them. The drivers'
// probes keep their own copy on purpose: the cards are the hardware the probes are tested against.
#pragma once

#include <array>
#include <cstdint>

namespace sim::card {

// Identification-port cards answer one of these at I/O base + 0x18.
constexpr uint16_t kIdPortOnePort = 0xEECF;
constexpr uint16_t kIdPortOnePortB = 0xEFCA;
constexpr uint16_t kIdPortTwoPort = 0xEFCB;

// Option-select adapter ids.
constexpr uint16_t kPosBanked32K = 0xEFCB;
constexpr uint16_t kPosBanked128K = 0x917D;
constexpr uint16_t kPosMapped = 0xE012;
constexpr uint16_t kPosFixedWindowA = 0xEECE;
constexpr uint16_t kPosFixedWindowB = 0xEECF;
constexpr uint16_t kPosPortNvram = 0xFFE2;

constexpr std::array<uint16_t, 3> kIsaBases = {0x220, 0x260, 0x2A0};
constexpr std::array<uint16_t, 4> kIdPortBases = {0x600, 0x640, 0x680, 0x6C0};

// Fixed windows and NVRAM places of option-select cards.
constexpr uint32_t kFixedWindow = 0xDC000;
constexpr uint32_t kFixedWindowNvram = 0xDC802;
constexpr uint32_t kMappedNvramOffset = 0x840;  // from the window, id 0xE012
constexpr uint32_t kBankedNvramOffset = 0x800;  // from the window, 2 KB banked cards

}  // namespace sim::card
