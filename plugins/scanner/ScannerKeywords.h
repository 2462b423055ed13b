// The keyword tables of the scanner's resources: each name with its hash and value.
#pragma once

#include <array>

#include "core/resources/posResources.h"

namespace scanner {

// Each std::array takes its element type and length from the MakeKeyword calls in its list, so
// adding a keyword needs no size change; inline constexpr keeps one definition across every file
// that includes this header.
inline constexpr std::array kSwitchKeywords{MakeKeyword("DISABLE", 0), MakeKeyword("ENABLE", 1)};

// Values rise with the level, LOWEST 0 to HIGHEST 4, so a larger value always names a higher
// level.
inline constexpr std::array kLevelKeywords{MakeKeyword("LOWEST", 0), MakeKeyword("LOW", 1),
                                           MakeKeyword("MEDIUM", 2), MakeKeyword("HIGH", 3),
                                           MakeKeyword("HIGHEST", 4)};

inline constexpr std::array kLengthKeywords{MakeKeyword("SHORT", 0), MakeKeyword("MEDLONG", 1),
                                            MakeKeyword("LONG", 2)};

inline constexpr std::array kLengthTypeKeywords{MakeKeyword("DISCRETE", 0), MakeKeyword("RANGE", 1)};

// The combined names are the bitwise OR of the single ones: PLUS_2_5 is 1|2 = 3, PLUS_2_CODE128 is
// 1|4 = 5, PLUS_5_CODE128 is 2|4 = 6, and ALL_SUPPLEMENTALS is 1|2|4 = 7.
inline constexpr std::array kSupplementalKeywords{MakeKeyword("NO_SUPPLEMENTALS", 0),
                                                  MakeKeyword("ALL_SUPPLEMENTALS", 7),
                                                  MakeKeyword("PLUS_2_SUPPLEMENTALS", 1),
                                                  MakeKeyword("PLUS_5_SUPPLEMENTALS", 2),
                                                  MakeKeyword("PLUS_2_5_SUPPLEMENTALS", 3),
                                                  MakeKeyword("PLUS_CODE128_SUPPLEMENTALS", 4),
                                                  MakeKeyword("PLUS_2_CODE128_SUPPLEMENTALS", 5),
                                                  MakeKeyword("PLUS_5_CODE128_SUPPLEMENTALS", 6)};

// Each kind has its own bit (UPCA 2, UPCE 4, CODE39 8, ITF 16) and combined names OR them, e.g.
// CODE39_UPCE_UPCA is 8|4|2 = 14; ALL_CHECK_DIGITS uses bit 1, which no combination sets.
inline constexpr std::array kCheckDigitKeywords{MakeKeyword("NO_CHECK_DIGITS", 0),
                                                MakeKeyword("ALL_CHECK_DIGITS", 1),
                                                MakeKeyword("UPCA_CHECK_DIGIT", 2),
                                                MakeKeyword("UPCE_CHECK_DIGIT", 4),
                                                MakeKeyword("UPCE_UPCA_CHECK_DIGIT", 6),
                                                MakeKeyword("CODE39_CHECK_DIGIT", 8),
                                                MakeKeyword("CODE39_UPCA_CHECK_DIGIT", 10),
                                                MakeKeyword("CODE39_UPCE_CHECK_DIGIT", 12),
                                                MakeKeyword("CODE39_UPCE_UPCA_CHECK_DIGIT", 14),
                                                MakeKeyword("ITF_CHECK_DIGIT", 16),
                                                MakeKeyword("ITF_UPCA_CHECK_DIGIT", 18),
                                                MakeKeyword("ITF_UPCE_CHECK_DIGIT", 20),
                                                MakeKeyword("ITF_UPCE_UPCA_CHECK_DIGIT", 22),
                                                MakeKeyword("ITF_CODE39_CHECK_DIGIT", 24),
                                                MakeKeyword("ITF_CODE39_UPCA_CHECK_DIGIT", 26),
                                                MakeKeyword("ITF_CODE39_UPCE_CHECK_DIGIT", 28)};

// UPCA_UPCE_TO_EAN13 is 1|2 = 3 and UPCE_TO_UPCA_TO_EAN13 is 4|1 = 5, the two conversions it
// chains.
inline constexpr std::array kExpansionKeywords{
    MakeKeyword("NO_EXPANSION", 0),  MakeKeyword("UPCA_TO_EAN13", 1),
    MakeKeyword("UPCE_TO_EAN13", 2), MakeKeyword("UPCA_UPCE_TO_EAN13", 3),
    MakeKeyword("UPCE_TO_UPCA", 4),  MakeKeyword("UPCE_TO_UPCA_TO_EAN13", 5)};

inline constexpr std::array kVerifyKeywords{MakeKeyword("NO_VERIFY", 0), MakeKeyword("VERIFY_4DIGIT", 1),
                                            MakeKeyword("VERIFY_5DIGIT", 2)};

// Paired groups are the OR of their parts: UPC_EAN_CODE_128 is 0xF000|0x10000 = 0x1F000, and ALL
// is 0x100000|0x80000|0x40000|0x20000|0x10000|0xF000|0xF80|0x8 = 0x1FFF88, which leaves out
// STD_2_OF_5 (0x4).
inline constexpr std::array kBarCodeKeywords{
    MakeKeyword("LGROUP_CODABAR", 0x80000),
    MakeKeyword("LGROUP_CODE_128", 0x10000),
    MakeKeyword("LGROUP_CODE_39", 0x40000),
    MakeKeyword("LGROUP_CODE_93", 0x20000),
    MakeKeyword("LGROUP_INT_2_OF_5", 0x8),
    MakeKeyword("LGROUP_NONE", 0x0),
    MakeKeyword("LGROUP_PLUS_2_5_ONLY", static_cast<int32_t>(0x8000F003u)),
    MakeKeyword("LGROUP_STD_2_OF_5", 0x4),
    MakeKeyword("LGROUP_UPC_D1_TO_D5", 0xF80),
    MakeKeyword("LGROUP_UPC_EAN", 0xF000),
    MakeKeyword("LGROUP_UPC_EAN_2_5_CODABAR", 0x8F003),
    MakeKeyword("LGROUP_UPC_EAN_CODABAR", 0x8F000),
    MakeKeyword("LGROUP_UPC_EAN_CODE_128", 0x1F000),
    MakeKeyword("LGROUP_UPC_EAN_CODE_39", 0x4F000),
    MakeKeyword("LGROUP_UPC_EAN_CODE_93", 0x2F000),
    MakeKeyword("LGROUP_UPC_EAN_D1_TO_D5", 0xFF80),
    MakeKeyword("LGROUP_UPC_EAN_D3", 0xF200),
    MakeKeyword("LGROUP_UPC_EAN_ITF", 0xF008),
    MakeKeyword("LGROUP_UPC_EAN_PLUS_2", 0xF002),
    MakeKeyword("LGROUP_UPC_EAN_PLUS_2_5", 0xF003),
    MakeKeyword("LGROUP_UPC_EAN_PLUS_5", 0xF001),
    MakeKeyword("LGROUP_UCC_EAN_128", 0x100000),
    MakeKeyword("LGROUP_UCC_EAN_128_CODABAR", 0x180000),
    MakeKeyword("LGROUP_UCC_EAN_128_CODE_39", 0x140000),
    MakeKeyword("LGROUP_UCC_EAN_128_CODE_93", 0x120000),
    MakeKeyword("LGROUP_UCC_EAN_128_CODE_128", 0x110000),
    MakeKeyword("LGROUP_UCC_EAN_128_ITF", 0x100008),
    MakeKeyword("LGROUP_CODABAR_CODE_39", 0xC0000),
    MakeKeyword("LGROUP_CODABAR_CODE_93", 0xA0000),
    MakeKeyword("LGROUP_CODABAR_CODE_128", 0x90000),
    MakeKeyword("LGROUP_CODABAR_ITF", 0x80008),
    MakeKeyword("LGROUP_CODE_39_CODE_93", 0x60000),
    MakeKeyword("LGROUP_CODE_39_CODE_128", 0x50000),
    MakeKeyword("LGROUP_CODE_39_ITF", 0x40008),
    MakeKeyword("LGROUP_CODE_93_CODE_128", 0x30000),
    MakeKeyword("LGROUP_CODE_93_ITF", 0x20008),
    MakeKeyword("LGROUP_CODE_128_ITF", 0x10008),
    MakeKeyword("LGROUP_ALL", 0x1FFF88)};
// Pins the row count, so a row added or dropped fails the build here rather than slipping past
// whatever relies on the count.
static_assert(kBarCodeKeywords.size() == 38);

// The groups barCodes1 accepts (0 and 0x4 are taken too, and become LGROUP_ALL), and those barCodes2-4
// accept.
inline constexpr std::array<uint32_t, 19> kBarCodes1Accepted{
    0x8,     0xF80,   0xF000,  0xF001,  0xF002,  0xF003,  0xF008,  0xF200,   0xFF80,     0x10000,
    0x1F000, 0x20000, 0x2F000, 0x40000, 0x4F000, 0x8F000, 0x8F003, 0x1FFF88, 0x8000F003u};
// Unlike barCodes1, these lists pair each single group with ITF (0x10008 and the like) and with
// UCC_EAN_128 (0x110000 and the like), but take only the plain UPC_EAN 0xF000 and 0xF80 forms.
inline constexpr std::array<uint32_t, 25> kBarCodes2Accepted{
    0,       0x4,      0x8,      0xF80,    0xF000,   0x10000,  0x10008, 0x20000, 0x20008,
    0x30000, 0x40000,  0x40008,  0x50000,  0x60000,  0x80000,  0x80008, 0x90000, 0xA0000,
    0xC0000, 0x100000, 0x100008, 0x110000, 0x120000, 0x140000, 0x180000};

}  // namespace scanner
