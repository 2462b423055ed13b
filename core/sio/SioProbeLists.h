// The addresses the SIO sniffer tries, in the order it tries them, each with the number of lost-poll
// reports after which it gives the address up. Entry 0 (address 0x00) is where the sniffer rests
// between sweeps: the adapter manager never polls address 0.
#pragma once

#include <cstdint>

struct ProbeEntry {
    uint8_t address;
    uint8_t lostLimit;
};

// Undocked, only the addresses still wired to the terminal are worth a poll.
inline constexpr ProbeEntry UndockedProbeList[] = {
    {0x00, 1},
    {0x42, 4},
    {0x49, 4},
};

// clang-format off
inline constexpr ProbeEntry DockedProbeList[] = {
    {0x00, 1}, {0x5C, 2}, {0x5D, 2}, {0x54, 2},
    {0x48, 1}, {0x24, 1}, {0x25, 1}, {0x2A, 1}, {0x2B, 1}, {0x34, 1}, {0x35, 1}, {0x32, 1}, {0x4A, 1},
    {0x4B, 1}, {0x64, 1}, {0x65, 1}, {0x66, 1}, {0x67, 1}, {0x68, 1}, {0x69, 1}, {0x6A, 1}, {0x6E, 1},
    {0x10, 1}, {0x11, 1}, {0x12, 1}, {0x13, 1}, {0x16, 1}, {0x17, 1}, {0x19, 1}, {0x1A, 1}, {0x1B, 1},
    {0x1C, 1}, {0x1D, 1}, {0x20, 1}, {0x21, 1}, {0x22, 1}, {0x23, 1}, {0x26, 1}, {0x27, 1}, {0x2C, 1},
    {0x2D, 1}, {0x30, 1}, {0x37, 1}, {0x38, 1}, {0x40, 1}, {0x41, 1}, {0x42, 1}, {0x46, 1}, {0x47, 1},
    {0x49, 1}, {0x50, 1},
};
// clang-format on

static_assert(sizeof UndockedProbeList / sizeof UndockedProbeList[0] == 3);
static_assert(sizeof DockedProbeList / sizeof DockedProbeList[0] == 51);
