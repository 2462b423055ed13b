// What the SIO path test and its plug-in library agree on: the display's class and the two requests
// that travel its link. Data only.
#pragma once

#include <array>
#include <cstdint>

namespace siopath {

// The display class the identification object of address 0x20 puts in its place. The device table
// names no class for 0x20 but the identification one, so the test's slot makes this one itself.
inline constexpr int kDisplayClass = 4001;
// The display's device class number (the address table's for 0x20).
inline constexpr uint8_t kDisplayType = 2;

// The identification object's request, and the display's first request once it holds the link. The
// echoing device sends each back.
inline constexpr std::array<uint8_t, 3> kIdentifyRequest = {'I', 'D', '?'};
inline constexpr std::array<uint8_t, 3> kStatusRequest = {'S', 'T', '?'};

}  // namespace siopath
