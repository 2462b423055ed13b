// The fuzz target of the report-descriptor parser and the value functions: the input is a descriptor
// followed by report bytes. Whatever the parser accepts, every value array it names reads and writes
// inside its report, and what is written reads back the same.
#include "platform/hid/tests/HidDescriptorFuzz.h"

#include <cstdlib>
#include <cstring>
#include <vector>

#include "platform/hid/HidReportDescriptor.h"

using namespace plat;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 2) return 0;
    // The first byte says how many of the rest are descriptor; the remainder fills the reports.
    const size_t descriptorBytes = std::min<size_t>(size - 1, size_t{data[0]} * 4);
    const std::span<const uint8_t> descriptor(data + 1, descriptorBytes);
    const std::span<const uint8_t> fill(data + 1 + descriptorBytes, size - 1 - descriptorBytes);
    auto parsed = HidPreparsedData::parse(descriptor);
    if (!parsed) return 0;
    for (HIDP_REPORT_TYPE type : {HidP_Input, HidP_Output, HidP_Feature}) {
        const uint16_t length = parsed->reportLength(type);
        if (length == 0) continue;
        for (const HIDP_VALUE_CAPS& cap : parsed->valueCaps(type)) {
            std::vector<char> report(length);
            for (size_t i = 0; i < report.size(); ++i)
                report[i] = fill.empty() ? 0 : static_cast<char>(fill[i % fill.size()]);
            report[0] = static_cast<char>(cap.ReportID);
            const uint32_t bits = uint32_t{cap.BitSize} * cap.ReportCount;
            const uint16_t bytes = static_cast<uint16_t>(std::min<uint32_t>((bits + 7) / 8, 0xFFFF));
            std::vector<char> value(bytes);
            const NTSTATUS got = hidpGetUsageValueArray(type, cap.UsagePage, 0, cap.Usage, value.data(),
                                                        bytes, parsed.get(), report.data(), length);
            if (got != HIDP_STATUS_SUCCESS) continue;
            std::vector<char> copy(report);
            if (hidpSetUsageValueArray(type, cap.UsagePage, 0, cap.Usage, value.data(), bytes, parsed.get(),
                                       copy.data(), length) != HIDP_STATUS_SUCCESS ||
                copy != report)
                std::abort();  // a value read and written back changed the report
        }
    }
    return 0;
}
