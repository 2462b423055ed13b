// Capabilities and value arrays, from the parsed report descriptor.
#include <cstring>

#include "platform/hid/Hid.h"
#include "platform/hid/HidReportDescriptor.h"

namespace plat {

namespace {

// Only the three report types index the per-type arrays; anything else is turned away before any
// indexing.
bool validType(HIDP_REPORT_TYPE type) {
    return type == HidP_Input || type == HidP_Output || type == HidP_Feature;
}

// Zero in any of the three filters means any value. A range capability never matches a nonzero
// usage, so ranges only come back when usage is 0.
bool matches(const HIDP_VALUE_CAPS& cap, uint16_t usagePage, uint16_t linkCollection, uint16_t usage) {
    return (usagePage == 0 || cap.UsagePage == usagePage) &&
           (linkCollection == 0 || cap.LinkCollection == linkCollection) &&
           (usage == 0 || (!cap.IsRange && cap.Usage == usage));
}

// The value item a value-array call names in this report: checks in the order the callers rely on
// (report type, report length, usage, array, room, report id).
NTSTATUS findArray(HIDP_REPORT_TYPE type, uint16_t usagePage, uint16_t linkCollection, uint16_t usage,
                   uint16_t bytes, PHIDP_PREPARSED_DATA data, const char* report, uint32_t reportLength,
                   const HIDP_VALUE_CAPS*& found) {
    if (!data) return HIDP_STATUS_INVALID_PREPARSED_DATA;
    if (!validType(type)) return HIDP_STATUS_INVALID_REPORT_TYPE;
    // The report must have exactly the length the parser derived for this type; a type with no
    // items has length 0 and so always fails here.
    if (!report || reportLength != data->reportLength(type) || reportLength == 0)
        return HIDP_STATUS_INVALID_REPORT_LENGTH;
    const HIDP_VALUE_CAPS* sameUsage = nullptr;
    // Among the matches, the capability whose ReportID equals the report's first byte wins.
    // Otherwise the first match is kept, so a usage found only under another id gives
    // INCOMPATIBLE_REPORT_ID rather than USAGE_NOT_FOUND.
    for (const auto& cap : data->valueCaps(type)) {
        if (cap.IsRange || cap.UsagePage != usagePage || cap.Usage != usage) continue;
        if (linkCollection != 0 && cap.LinkCollection != linkCollection) continue;
        if (!sameUsage) sameUsage = &cap;
        if (cap.ReportID == static_cast<uint8_t>(report[0])) {
            sameUsage = &cap;
            break;
        }
    }
    if (!sameUsage) return HIDP_STATUS_USAGE_NOT_FOUND;
    // A capability of one element is a single value, not an array.
    if (sameUsage->ReportCount < 2) return HIDP_STATUS_NOT_VALUE_ARRAY;
    const uint32_t bits = uint32_t{sameUsage->BitSize} * sameUsage->ReportCount;
    // The caller's buffer must hold all elements packed: BitSize 12 and ReportCount 3 need (36 +
    // 7) / 8 = 5 bytes.
    if (bytes < (bits + 7) / 8) return HIDP_STATUS_BUFFER_TOO_SMALL;
    if (sameUsage->ReportID != static_cast<uint8_t>(report[0])) return HIDP_STATUS_INCOMPATIBLE_REPORT_ID;
    // The parser sized the report to hold every item; a report of that length holds this one.
    if (sameUsage->BitOffset + bits > reportLength * 8) return HIDP_STATUS_INVALID_REPORT_LENGTH;
    found = sameUsage;
    return HIDP_STATUS_SUCCESS;
}

// Counts every match but copies at most length of them. With no match, length becomes 0. With more
// matches than room, or no buffer, length becomes the number needed so the caller can size a
// second call. For example, five matches and length 3 copy three and return BUFFER_TOO_SMALL with
// length 5.
NTSTATUS copyCaps(const std::vector<HIDP_VALUE_CAPS>& all, HIDP_VALUE_CAPS* caps, uint16_t& length,
                  uint16_t usagePage, uint16_t linkCollection, uint16_t usage) {
    uint16_t there = 0, copied = 0;
    for (const auto& cap : all) {
        if (!matches(cap, usagePage, linkCollection, usage)) continue;
        ++there;
        if (caps && copied < length) caps[copied++] = cap;
    }
    if (there == 0) {
        length = 0;
        return HIDP_STATUS_USAGE_NOT_FOUND;
    }
    if (there > length || !caps) {
        length = there;
        return HIDP_STATUS_BUFFER_TOO_SMALL;
    }
    length = copied;
    return HIDP_STATUS_SUCCESS;
}

}  // namespace

NTSTATUS hidpGetCaps(PHIDP_PREPARSED_DATA data, HIDP_CAPS& caps) {
    if (!data) return HIDP_STATUS_INVALID_PREPARSED_DATA;
    caps = data->caps();
    return HIDP_STATUS_SUCCESS;
}

// All-zero filters select every value capability of the type.
NTSTATUS hidpGetValueCaps(HIDP_REPORT_TYPE type, HIDP_VALUE_CAPS* caps, uint16_t& length,
                          PHIDP_PREPARSED_DATA data) {
    return hidpGetSpecificValueCaps(type, 0, 0, 0, caps, length, data);
}

NTSTATUS hidpGetSpecificValueCaps(HIDP_REPORT_TYPE type, uint16_t usagePage, uint16_t linkCollection,
                                  uint16_t usage, HIDP_VALUE_CAPS* caps, uint16_t& length,
                                  PHIDP_PREPARSED_DATA data) {
    if (!data) return HIDP_STATUS_INVALID_PREPARSED_DATA;
    if (!validType(type)) return HIDP_STATUS_INVALID_REPORT_TYPE;
    return copyCaps(data->valueCaps(type), caps, length, usagePage, linkCollection, usage);
}

NTSTATUS hidpGetUsageValueArray(HIDP_REPORT_TYPE type, uint16_t usagePage, uint16_t linkCollection,
                                uint16_t usage, char* value, uint16_t bytes, PHIDP_PREPARSED_DATA data,
                                const char* report, uint32_t reportLength) {
    const HIDP_VALUE_CAPS* cap = nullptr;
    const NTSTATUS status =
        findArray(type, usagePage, linkCollection, usage, bytes, data, report, reportLength, cap);
    if (status != HIDP_STATUS_SUCCESS) return status;
    const uint32_t bits = uint32_t{cap->BitSize} * cap->ReportCount;
    const auto* in = reinterpret_cast<const uint8_t*>(report);
    auto* out = reinterpret_cast<uint8_t*>(value);
    // A byte-aligned start and whole bytes allow one copy: BitOffset 16 with 24 bits copies report
    // bytes 2 to 4.
    if (cap->BitOffset % 8 == 0 && bits % 8 == 0) {
        std::memcpy(out, in + cap->BitOffset / 8, bits / 8);
        return HIDP_STATUS_SUCCESS;
    }
    // Otherwise bits move one at a time, lowest bit of each byte first, and the buffer is cleared
    // first because only set bits are written. For example, BitOffset 12 takes report byte 1 bit 4
    // into output byte 0 bit 0.
    std::memset(out, 0, (bits + 7) / 8);
    for (uint32_t i = 0; i < bits; ++i) {
        const uint32_t from = cap->BitOffset + i;
        if (in[from / 8] >> (from % 8) & 1) out[i / 8] |= static_cast<uint8_t>(1u << (i % 8));
    }
    return HIDP_STATUS_SUCCESS;
}

NTSTATUS hidpSetUsageValueArray(HIDP_REPORT_TYPE type, uint16_t usagePage, uint16_t linkCollection,
                                uint16_t usage, const char* value, uint16_t bytes, PHIDP_PREPARSED_DATA data,
                                char* report, uint32_t reportLength) {
    const HIDP_VALUE_CAPS* cap = nullptr;
    const NTSTATUS status =
        findArray(type, usagePage, linkCollection, usage, bytes, data, report, reportLength, cap);
    if (status != HIDP_STATUS_SUCCESS) return status;
    const uint32_t bits = uint32_t{cap->BitSize} * cap->ReportCount;
    const auto* in = reinterpret_cast<const uint8_t*>(value);
    auto* out = reinterpret_cast<uint8_t*>(report);
    // The same aligned fast path as the read, writing into the report instead.
    if (cap->BitOffset % 8 == 0 && bits % 8 == 0) {
        std::memcpy(out + cap->BitOffset / 8, in, bits / 8);
        return HIDP_STATUS_SUCCESS;
    }
    // Each bit is set or cleared on its own, so report bits outside the item that share its first
    // and last bytes keep their values.
    for (uint32_t i = 0; i < bits; ++i) {
        const uint32_t to = cap->BitOffset + i;
        const uint8_t mask = static_cast<uint8_t>(1u << (to % 8));
        if (in[i / 8] >> (i % 8) & 1)
            out[to / 8] |= mask;
        else
            out[to / 8] &= static_cast<uint8_t>(~mask);
    }
    return HIDP_STATUS_SUCCESS;
}

}  // namespace plat
