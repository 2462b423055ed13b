// The program's texts carry printf-style places ("%s", "%i"); fillText puts the values in, in order, and
// copies everything else as it stands. Device names and texts from control objects go in as plain text:
// a "%" in them is never read as a format.
#pragma once

#include <cstdint>
#include <initializer_list>
#include <string>
#include <string_view>
#include <variant>

namespace kivotst {

using FillValue = std::variant<std::string_view, int64_t>;

inline std::string fillText(std::string_view format, std::initializer_list<FillValue> values) {
    std::string out;
    auto next = values.begin();
    for (size_t i = 0; i < format.size(); ++i) {
        const bool place = format[i] == '%' && i + 1 < format.size() &&
                           (format[i + 1] == 's' || format[i + 1] == 'i' || format[i + 1] == 'd');
        if (!place) {
            out.push_back(format[i]);
            continue;
        }
        ++i;
        if (next == values.end()) continue;
        if (const auto* text = std::get_if<std::string_view>(&*next)) {
            out += *text;
        } else {
            out += std::to_string(std::get<int64_t>(*next));
        }
        ++next;
    }
    return out;
}

}  // namespace kivotst
