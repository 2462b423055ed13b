#include "core/statuswindow/KIVWindowInfo.h"

#include <cstring>

KIVWindowInfo::KIVWindowInfo() {
    std::memset(text, ' ', sizeof text);
    // The Terminal font in its smallest size, OEM characters, fixed pitch.
    logFont.height = 6;
    logFont.charSet = OEM_CHARSET;
    logFont.pitchAndFamily = FIXED_PITCH | FF_MODERN;
    std::strncpy(logFont.faceName, "Terminal", sizeof logFont.faceName - 1);
}
