/*
 * Turns buffer text into UTF-8 for lines and terminals, with bytes below 0x20 and DEL shown as
 * dots.
 */
#include "core/statuswindow/StatusWindowView.h"

#include <cstdint>

#include "platform/base/CodePage.h"

std::string StatusWindowView::printable(std::string_view oemText) {
    std::string clean(oemText);
    for (char& c : clean) {
        const auto byte = static_cast<uint8_t>(c);
        if (byte < 0x20 || byte == 0x7F) c = '.';
    }
    return plat::oemToUtf8(clean);
}
