// What an SIO adapter reports of a card's local NVRAM: three values of the NVRAM driver's information
// answer (read by the NVRAM device libraries), the size, the PDEV class to create for it (-1: the card
// has none) and the port it answers at (the PDEV stands at address 0x85 there).
#pragma once

#include <cstdint>

struct NvramInfoStruct {
    uint32_t area2Length;  // information answer, data +44
    uint32_t area0Length;  // data +20
    uint32_t area0Start;   // data +16
    uint32_t size;
    int32_t pdevClass;
    uint8_t port;
};

inline constexpr int32_t kNoLocalNvram = -1;
