// The report-descriptor parser on descriptors of real devices, and the value arrays it locates.
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "platform/hid/Hid.h"
#include "platform/hid/HidReportDescriptor.h"
#include "platform/hid/tests/ReportDescriptors.h"

using namespace plat;

namespace {

// One row per descriptor: its top-level usage, the byte length of each report type, the value and
// button cap counts, and whether reports carry ids.
struct Expected {
    const char* device;
    const std::vector<uint8_t>* descriptor;
    uint16_t usagePage, usage;
    uint16_t inputLength, outputLength, featureLength;
    uint16_t inputValues, outputValues, featureValues;
    uint16_t inputButtons, outputButtons;
    bool numbered;
};

// Lengths count one id byte even when reports are unnumbered: the boot keyboard's 9-byte input is
// 8 data bytes and a zero id.
const Expected kDevices[] = {
    {"boot keyboard", &hidfixtures::kBootKeyboard, 0x01, 0x06, 9, 2, 0, 0, 0, 0, 2, 1, false},
    {"vendor scanner", &hidfixtures::kVendorScanner, 0xFF45, 0x4A00, 65, 65, 0, 1, 1, 0, 0, 0, false},
    {"power-device UPS", &hidfixtures::kPowerDeviceUps, 0x84, 0x04, 9, 9, 4, 1, 1, 2, 1, 0, true},
    {"numbered display", &hidfixtures::kNumberedDisplay, 0xFF45, 0x2400, 7, 64, 5, 2, 1, 1, 0, 0, true},
};

std::unique_ptr<HidPreparsedData> parse(const std::vector<uint8_t>& d) {
    return HidPreparsedData::parse(d);
}

}  // namespace

TEST(HidReportDescriptor, CapsOfCommonDevices) {
    for (const Expected& e : kDevices) {
        // Labels each failure with the device's name.
        SCOPED_TRACE(e.device);
        auto data = parse(*e.descriptor);
        ASSERT_TRUE(data);
        HIDP_CAPS caps;
        ASSERT_EQ(hidpGetCaps(data.get(), caps), HIDP_STATUS_SUCCESS);
        EXPECT_EQ(caps.UsagePage, e.usagePage);
        EXPECT_EQ(caps.Usage, e.usage);
        EXPECT_EQ(caps.InputReportByteLength, e.inputLength);
        EXPECT_EQ(caps.OutputReportByteLength, e.outputLength);
        EXPECT_EQ(caps.FeatureReportByteLength, e.featureLength);
        EXPECT_EQ(caps.NumberInputValueCaps, e.inputValues);
        EXPECT_EQ(caps.NumberOutputValueCaps, e.outputValues);
        EXPECT_EQ(caps.NumberFeatureValueCaps, e.featureValues);
        EXPECT_EQ(caps.NumberInputButtonCaps, e.inputButtons);
        EXPECT_EQ(caps.NumberOutputButtonCaps, e.outputButtons);
        // numbered() decides whether the reader keeps the id byte the kernel gives or puts a zero
        // id in front.
        EXPECT_EQ(data->numbered(), e.numbered);
    }
}

TEST(HidReportDescriptor, ValueCapsSayWhereEachValueLies) {
    auto ups = parse(hidfixtures::kPowerDeviceUps);
    ASSERT_TRUE(ups);
    HIDP_VALUE_CAPS caps[4];
    uint16_t n = 4;
    // n goes in as the room of the array and comes back as the count written.
    ASSERT_EQ(hidpGetValueCaps(HidP_Feature, caps, n, ups.get()), HIDP_STATUS_SUCCESS);
    ASSERT_EQ(n, 2);
    EXPECT_EQ(caps[0].UsagePage, 0x85);
    EXPECT_EQ(caps[0].Usage, 0x66);
    EXPECT_EQ(caps[0].ReportID, 1);
    // Bit offsets count the id byte: the first value starts at 8 and the second at 16, so the
    // first is 8 bits wide.
    EXPECT_EQ(caps[0].BitOffset, 8u);
    // LinkCollection 1 places the value inside a collection whose usage is 0x24, not at the top.
    EXPECT_EQ(caps[0].LinkCollection, 1);  // inside the power summary
    EXPECT_EQ(caps[0].LinkUsage, 0x24);
    EXPECT_EQ(caps[1].Usage, 0x68);
    EXPECT_EQ(caps[1].BitSize, 16);
    EXPECT_EQ(caps[1].BitOffset, 16u);
    EXPECT_EQ(caps[1].LogicalMax, 65535);

    // Asking for one usage; too small an array learns the count.
    n = 1;
    EXPECT_EQ(hidpGetSpecificValueCaps(HidP_Input, 0xFF45, 0, 0x9002, caps, n, ups.get()),
              HIDP_STATUS_SUCCESS);
    EXPECT_EQ(n, 1);
    EXPECT_EQ(caps[0].ReportID, 4);
    EXPECT_EQ(caps[0].ReportCount, 8);
    // Collection 0 is the top level; this value lies in no inner collection.
    EXPECT_EQ(caps[0].LinkCollection, 0);
    n = 1;
    // With room for 1 of the 2 feature caps, the call fails and n tells the 2 needed.
    EXPECT_EQ(hidpGetValueCaps(HidP_Feature, caps, n, ups.get()), HIDP_STATUS_BUFFER_TOO_SMALL);
    EXPECT_EQ(n, 2);
    n = 4;
    // A usage the descriptor never names is not found, whatever the room.
    EXPECT_EQ(hidpGetSpecificValueCaps(HidP_Input, 0xFF45, 0, 0x1234, caps, n, ups.get()),
              HIDP_STATUS_USAGE_NOT_FOUND);
}

TEST(HidReportDescriptor, RefusesWhatItCannotTrust) {
    std::vector<uint8_t> deep;
    // 40 nested collections and, below, 40 pushes of the global state, both refused.
    for (int i = 0; i < 40; ++i) deep.insert(deep.end(), {0xA1, 0x00});
    std::vector<uint8_t> pushes(40, 0xA4);
    const std::vector<std::vector<uint8_t>> refused = {
        {0x05},                                      // item cut short
        {0x06, 0x45},                                // two-byte item with one byte
        {0xFE, 0x05, 0x00, 0x01},                    // long item past the end
        {0xB4},                                      // pop with nothing pushed
        {0xC0},                                      // end without a collection
        {0x85, 0x00},                                // report id 0
        {0x75, 0x08, 0x96, 0x00, 0x10, 0x81, 0x02},  // 4,096 bytes in one report
        {0x77, 0xFF, 0xFF, 0xFF, 0x7F, 0x97, 0xFF, 0xFF, 0xFF, 0x7F, 0x81, 0x02},  // size x count overflow
        {0x75, 0x08, 0x95, 0x01, 0x81, 0x02, 0x85, 0x01, 0x81, 0x02},              // numbered and unnumbered
        deep,
        pushes,
    };
    for (size_t i = 0; i < refused.size(); ++i)
        EXPECT_FALSE(HidPreparsedData::parse(refused[i])) << "case " << i;

    // More report ids than a device may number.
    std::vector<uint8_t> ids = {0x75, 0x08, 0x95, 0x01};
    for (int id = 1; id <= 70; ++id) ids.insert(ids.end(), {0x85, static_cast<uint8_t>(id), 0x81, 0x02});
    EXPECT_FALSE(HidPreparsedData::parse(ids));
    // 4 + 4 × 60 bytes keep the size and count items and the first 60 id and input pairs.
    EXPECT_TRUE(HidPreparsedData::parse(std::vector<uint8_t>(ids.begin(), ids.begin() + 4 + 4 * 60)));
}

TEST(HidUsageValueArray, AcrossByteBoundariesBothWays) {
    auto display = parse(hidfixtures::kNumberedDisplay);
    ASSERT_TRUE(display);
    // Report 2: five nibbles 1..5, then 0xABC and 0x123 from bit 20 on.
    char report[7] = {2, 0x21, 0x43, static_cast<char>(0xC5), static_cast<char>(0xAB), 0x23, 0x01};
    char value[4] = {};
    ASSERT_EQ(
        hidpGetUsageValueArray(HidP_Input, 0xFF45, 0, 0x2403, value, sizeof value, display.get(), report, 7),
        HIDP_STATUS_SUCCESS);
    // The values are packed: 0xABC gives 0xBC, then its top nibble A lies under the low nibble 3
    // of 0x123, giving 0x3A, then 0x12.
    EXPECT_EQ(static_cast<uint8_t>(value[0]), 0xBC);
    EXPECT_EQ(static_cast<uint8_t>(value[1]), 0x3A);
    EXPECT_EQ(static_cast<uint8_t>(value[2]), 0x12);
    char nibbles[3] = {};
    ASSERT_EQ(hidpGetUsageValueArray(HidP_Input, 0xFF45, 0, 0x2402, nibbles, 3, display.get(), report, 7),
              HIDP_STATUS_SUCCESS);
    // Five nibbles fill 20 bits; the third byte holds only the fifth nibble, 5, with its upper
    // bits zero.
    EXPECT_EQ(std::vector<char>(nibbles, nibbles + 3), (std::vector<char>{0x21, 0x43, 0x05}));

    // Putting the 12-bit pair back leaves the nibbles around it as they were.
    char rebuilt[7] = {2, 0x21, 0x43, 0x05, 0, 0, 0};
    // The three packed bytes put back from bit 20 rebuild bytes 3 to 6 and keep the nibble in byte
    // 3's low half.
    ASSERT_EQ(hidpSetUsageValueArray(HidP_Input, 0xFF45, 0, 0x2403, value, 3, display.get(), rebuilt, 7),
              HIDP_STATUS_SUCCESS);
    EXPECT_EQ(std::memcmp(rebuilt, report, 7), 0);
}

TEST(HidUsageValueArray, RefusesWrongReportsAndShortBuffers) {
    auto display = parse(hidfixtures::kNumberedDisplay);
    auto ups = parse(hidfixtures::kPowerDeviceUps);
    ASSERT_TRUE(display && ups);
    char report[7] = {1};  // report 1 is an output report: the input item lies in report 2
    char value[8] = {};
    // Each call runs when the table is built; the loop afterwards only compares results.
    struct Case {
        const char* what;
        NTSTATUS status;
        NTSTATUS expected;
    } cases[] = {
        {"report id mismatch",
         hidpGetUsageValueArray(HidP_Input, 0xFF45, 0, 0x2403, value, 3, display.get(), report, 7),
         HIDP_STATUS_INCOMPATIBLE_REPORT_ID},
        {"value buffer short",
         hidpGetUsageValueArray(HidP_Input, 0xFF45, 0, 0x2403, value, 2, display.get(), report, 7),
         HIDP_STATUS_BUFFER_TOO_SMALL},
        {"report short",
         hidpGetUsageValueArray(HidP_Input, 0xFF45, 0, 0x2403, value, 3, display.get(), report, 6),
         HIDP_STATUS_INVALID_REPORT_LENGTH},
        {"usage absent",
         hidpGetUsageValueArray(HidP_Input, 0xFF45, 0, 0x2499, value, 3, display.get(), report, 7),
         HIDP_STATUS_USAGE_NOT_FOUND},
        {"single value", hidpGetUsageValueArray(HidP_Feature, 0x85, 0, 0x66, value, 8, ups.get(), report, 4),
         HIDP_STATUS_NOT_VALUE_ARRAY},
        {"no data", hidpGetUsageValueArray(HidP_Input, 0xFF45, 0, 0x2403, value, 3, nullptr, report, 7),
         HIDP_STATUS_INVALID_PREPARSED_DATA},
        {"set with id mismatch",
         hidpSetUsageValueArray(HidP_Input, 0xFF45, 0, 0x2403, value, 3, display.get(), report, 7),
         HIDP_STATUS_INCOMPATIBLE_REPORT_ID},
    };
    for (const Case& c : cases) EXPECT_EQ(c.status, c.expected) << c.what;
    EXPECT_EQ(report[1], 0);  // nothing was written into the report
}
