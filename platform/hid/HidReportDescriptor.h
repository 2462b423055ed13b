// Our reading of a HID report descriptor: the top-level collection's usage, the value and button items
// of each report type with where they lie in their report, and the reports' byte lengths. What the
// value functions of platform/hid/Hid.h work from (their "preparsed data").
//
// The descriptor comes from the device, so nothing in it is trusted: the parser never reads past its
// input, and refuses a descriptor whose collections or push/pop nest too deep, whose report would grow
// beyond kMaxReportBytes, that names too many report ids or items, or that uses report id 0.
#pragma once

#include <cstdint>
#include <memory>
#include <span>
#include <vector>

#include "platform/hid/Hid.h"

namespace plat {

class HidPreparsedData {
  public:
    static constexpr unsigned kMaxNesting = 32;        // collections inside collections, and pushes
    static constexpr uint32_t kMaxReportBytes = 4096;  // one report, its id byte counted
    static constexpr unsigned kMaxReportIds = 64;      // distinct numbered reports of one type
    static constexpr unsigned kMaxItems = 1024;        // value and button capabilities together

    // Null when the descriptor is refused.
    static std::unique_ptr<HidPreparsedData> parse(std::span<const uint8_t> descriptor);

    const HIDP_CAPS& caps() const { return caps_; }
    const std::vector<HIDP_VALUE_CAPS>& valueCaps(HIDP_REPORT_TYPE type) const { return values_[type]; }
    uint16_t reportLength(HIDP_REPORT_TYPE type) const { return lengths_[type]; }
    // Whether the device numbers its reports.
    bool numbered() const { return numbered_; }

  private:
    HIDP_CAPS caps_;
    std::vector<HIDP_VALUE_CAPS> values_[3];
    uint16_t lengths_[3] = {0, 0, 0};
    bool numbered_ = false;
};

}  // namespace plat
