// How each client message is repacked into 16-bit window-message parameters for an application that
// asks for them (application type 0xBBBB0016, or the Windows 3.1 platform). Messages 0x4201 to 0x4216
// only; every other message keeps wParam = mp1 and lParam = mp2.
#pragma once

#include <array>
#include <cstdint>

enum class ShortParamForm : uint8_t {
    A,  // wParam: mp1 bits 16-23 as the high byte, bits 0-7 as the low byte; lParam: mp2
    B,  // wParam: mp1 bits 0-7; lParam: mp2
    C,  // wParam: mp1 bits 0-7; lParam: mp1 bits 16-31
    D,  // wParam: mp1 bits 0-7; lParam: 0
    E,  // wParam: mp1 bits 0-15; lParam: mp1 bits 16-31 in place, mp2 bits 0-7 in bits 0-7
};

inline constexpr uint32_t kFirstShortParamMessage = 0x4201;
inline constexpr uint32_t kLastShortParamMessage = 0x4216;

// Indexed by message - 0x4201.
// clang-format off
inline constexpr std::array<ShortParamForm, 22> kShortParamForms = {
    ShortParamForm::A,  // 0x4201
    ShortParamForm::A,  // 0x4202
    ShortParamForm::B,  // 0x4203
    ShortParamForm::A,  // 0x4204
    ShortParamForm::C,  // 0x4205
    ShortParamForm::C,  // 0x4206
    ShortParamForm::D,  // 0x4207
    ShortParamForm::B,  // 0x4208
    ShortParamForm::D,  // 0x4209
    ShortParamForm::D,  // 0x420A
    ShortParamForm::B,  // 0x420B
    ShortParamForm::E,  // 0x420C
    ShortParamForm::E,  // 0x420D
    ShortParamForm::D,  // 0x420E
    ShortParamForm::D,  // 0x420F
    ShortParamForm::A,  // 0x4210
    ShortParamForm::A,  // 0x4211
    ShortParamForm::B,  // 0x4212
    ShortParamForm::D,  // 0x4213
    ShortParamForm::A,  // 0x4214
    ShortParamForm::A,  // 0x4215
    ShortParamForm::A,  // 0x4216
};
// clang-format on
static_assert(kShortParamForms.size() == kLastShortParamMessage - kFirstShortParamMessage + 1);
