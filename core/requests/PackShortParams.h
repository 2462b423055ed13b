// Window-message parameters of a client message, repacked to 16 bits where the table says so.
#pragma once

#include <cstdint>

#include "core/requests/ShortParamTable.h"

struct WindowParams {
    uint32_t wParam;
    uint32_t lParam;
    friend bool operator==(const WindowParams&, const WindowParams&) = default;
};

// Messages outside the table's range pass through unchanged. Inside it, the message's form picks
// which bytes survive: form B with mp1 0x12345678 gives wParam 0x78 and keeps mp2.
constexpr WindowParams PackShortParams(uint32_t msg, uint32_t mp1, uint32_t mp2) {
    if (msg < kFirstShortParamMessage || msg > kLastShortParamMessage) return {mp1, mp2};
    const uint32_t low8 = mp1 & 0xFFu;
    switch (kShortParamForms[msg - kFirstShortParamMessage]) {
        case ShortParamForm::A:
            // Byte 2 of mp1 becomes the high byte and byte 0 the low byte: 0x00AB00CD gives
            // 0xABCD.
            return {((mp1 >> 16) & 0xFFu) << 8 | low8, mp2};
        case ShortParamForm::B:
            return {low8, mp2};
        case ShortParamForm::C:
            return {low8, mp1 >> 16};
        case ShortParamForm::D:
            return {low8, 0};
        case ShortParamForm::E:
            // mp1's low half goes to wParam; its high half stays over mp2's low byte in lParam.
            return {mp1 & 0xFFFFu, (mp1 & 0xFFFF0000u) | (mp2 & 0xFFu)};
    }
    return {mp1, mp2};
}
