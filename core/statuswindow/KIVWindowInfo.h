// The status window's information block: the text buffer, the cursor, the font and the scroll state of
// one window, kept in the window's first extra word from CreateKIVWindowInfo to DestroyKIVWindowInfo.
// Every field is read and written under `lock`, so that printing threads and the window's thread see
// one consistent buffer and the cursor never leaves it.
#pragma once

#include <cstdint>
#include <mutex>

#include "core/statuswindow/StatusWindowTypes.h"

struct KIVWindowInfo {
    static constexpr int kColumns = 80;
    static constexpr int kRows = 200;

    KIVWindowInfo();

    std::mutex lock;

    char text[kRows][kColumns];
    int wrap = 1;        // 1: a line that reaches the last column goes on two rows further down
    uint16_t caret = 0;  // 1 while the window owns a caret
    FontHandle font = 0;
    LogFont logFont;
    ColorRef textColour = 0;
    int clientWidth = 0;
    int clientHeight = 0;
    int horzScrollMax = 0;
    int vertScrollMax = 0;
    int horzScrollPos = 0;
    int vertScrollPos = 0;
    int cursorColumn = 0;  // 0 to kColumns - 1
    int cursorRow = 0;     // 0 to kRows - 1
    int charWidth = 0;     // the font's average character width
    int lineHeight = 0;    // character height plus external leading
};
