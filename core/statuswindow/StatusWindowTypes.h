// The plain values the status window and its views exchange: pixel rectangles, the logical font
// description, font metrics and colours.
#pragma once

#include <cstdint>

using ColorRef = uint32_t;    // 0x00BBGGRR; 0 is black
using FontHandle = uint32_t;  // a view's font; 0 is none

// Client-area pixels; right and bottom are exclusive.
struct PixelRect {
    int32_t left = 0;
    int32_t top = 0;
    int32_t right = 0;
    int32_t bottom = 0;
};

// The description a font is created from, as the font dialog edits it.
struct LogFont {
    int32_t height = 0;
    int32_t width = 0;
    int32_t escapement = 0;
    int32_t orientation = 0;
    int32_t weight = 0;
    uint8_t italic = 0;
    uint8_t underline = 0;
    uint8_t strikeOut = 0;
    uint8_t charSet = 0;
    uint8_t outPrecision = 0;
    uint8_t clipPrecision = 0;
    uint8_t quality = 0;
    uint8_t pitchAndFamily = 0;
    char faceName[32] = {};
};

inline constexpr uint8_t OEM_CHARSET = 255;
inline constexpr uint8_t FIXED_PITCH = 0x01;
inline constexpr uint8_t FF_MODERN = 0x30;

// What a view measured of a font on the window.
struct FontMetrics {
    int32_t averageCharWidth = 0;
    int32_t height = 0;
    int32_t externalLeading = 0;
};

enum class ScrollBarKind { Horizontal, Vertical };

// Scroll codes of WM_HSCROLL/WM_VSCROLL (low word of wParam); the horizontal ones share the numbers
// (line left = line up, ...).
inline constexpr uint16_t SB_LINEUP = 0;
inline constexpr uint16_t SB_LINEDOWN = 1;
inline constexpr uint16_t SB_PAGEUP = 2;
inline constexpr uint16_t SB_PAGEDOWN = 3;
inline constexpr uint16_t SB_THUMBPOSITION = 4;
inline constexpr uint16_t SB_THUMBTRACK = 5;
inline constexpr uint16_t SB_TOP = 6;
inline constexpr uint16_t SB_BOTTOM = 7;
inline constexpr uint16_t SB_ENDSCROLL = 8;
