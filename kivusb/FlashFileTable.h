// The firmware image file of each USB point-of-sale device, by product id: 128 rows of {product id,
// usage 0xA000, file name}, the first row of a product id counting. Characters 3 to 6 of a file name
// (the four after the three-letter prefix) are the product-id text the file's header must carry. Data
// only.
#pragma once

#include <cstdint>

struct FlashFileRow {
    uint32_t productId;
    uint32_t usage;
    char fileName[16];
};
static_assert(sizeof(FlashFileRow) == 24);

// clang-format off
inline constexpr FlashFileRow kFlashFileTable[128] = {
    {0x4533, 0xA000, "kiv4533.dat"}, {0x4534, 0xA000, "kiv4534.dat"}, {0x4535, 0xA000, "kiv4535.dat"},
    {0x4536, 0xA000, "kiv4536.dat"}, {0x4537, 0xA000, "kiv4537.dat"}, {0x4524, 0xA000, "kiv4524.dat"},
    {0x4525, 0xA000, "kiv4525.dat"}, {0x4526, 0xA000, "kiv4526.dat"}, {0x452A, 0xA000, "kiv452a.dat"},
    {0x4550, 0xA000, "kiv4550.dat"}, {0x4554, 0xA000, "kiv4554.dat"}, {0x4601, 0xA000, "kiv4601.dat"},
    {0x4602, 0xA000, "kiv4602.dat"}, {0x4603, 0xA000, "kiv4603.dat"}, {0x4604, 0xA000, "kiv4604.dat"},
    {0x4605, 0xA000, "kiv4605.dat"}, {0x4606, 0xA000, "kiv4606.dat"}, {0x4607, 0xA000, "kiv4607.dat"},
    {0x4611, 0xA000, "kiv4611.dat"}, {0x4612, 0xA000, "kiv4612.dat"}, {0x4671, 0xA000, "kiv4671.dat"},
    {0x4672, 0xA000, "kiv4672.dat"}, {0x4570, 0xA000, "kiv4570.dat"}, {0x4571, 0xA000, "kiv4571.dat"},
    {0x4572, 0xA000, "kiv4572.dat"}, {0x4670, 0xA000, "kiv4670.dat"}, {0x4671, 0xA000, "kiv4671.dat"},
    {0x4672, 0xA000, "kiv4672.dat"}, {0x4673, 0xA000, "kiv4673.dat"}, {0x4674, 0xA000, "kiv4674.dat"},
    {0x4900, 0xA000, "kiv4900.dat"}, {0x9900, 0xA000, "xac9900.dat"},
};
// clang-format on
