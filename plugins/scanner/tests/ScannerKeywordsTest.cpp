// The scanner's 27 keywords: their defaults and the two configuration blocks they give, a resource file
// that sets them, and the validators' edge cases.
#include <gtest/gtest.h>

#include <unistd.h>

#include "platform/base/ResourceDatabase.h"
#include "plugins/scanner/USCNOEMP.h"
#include "plugins/scanner/USCNOEMV.h"

namespace {

using V = USCNOEMV;

// Values past the end of the list stay zero, so a short list gives a block with trailing zero
// bytes.
std::array<uint8_t, 11> Bytes(std::initializer_list<int> list) {
    std::array<uint8_t, 11> out{};
    size_t i = 0;
    for (int b : list) out[i++] = static_cast<uint8_t>(b);
    return out;
}

TEST(ScannerKeywords, DefaultsGiveTheTwoConfigurations) {
    V::Values v = V::Defaults();
    ASSERT_EQ(V::ValidateOpenSet(v), 0);
    // These are the blocks built from Defaults() alone: block A ends 0x0E here, while block B
    // carries the four default pairs high byte first, 0x2122, 0x2128, 0x2129 and 0x2122, after
    // 0x23 and 0x00.
    EXPECT_EQ(V::BuildConfigA(v), Bytes({0x20, 0x00, 0x03, 0x18, 0x00, 0x1F, 0x1B, 0x01, 0x00, 0x00, 0x0E}));
    EXPECT_EQ(V::BuildConfigB(v), Bytes({0x23, 0x00, 0x21, 0x22, 0x21, 0x28, 0x21, 0x29, 0x21, 0x22, 0x00}));
    // The object starts with the laser switch on: the physical device's own default.
    V vdev(DeviceID{8, 0x11, 0x4A}, 1);
    // The block compared below is the object's own configA as LoadConfigFields leaves it, not the
    // block built from Defaults() above, and it must equal the physical device's kDefaultConfigA.
    vdev.LoadConfigFields();
    EXPECT_EQ(0, std::memcmp(vdev.configurationA(), USCNOEMP::kDefaultConfigA.data(), 11));
}

TEST(ScannerKeywords, AResourceFileSetsThem) {
    // Every key sits under the "app.scan" name that LoadValues is given below; barCodes3,
    // barCodes4, twoLabelFlagPair2 and twoLabelFlagPair4 are not set here.
    ResourceDatabase database = ResourceDatabase::FromText(
        "app.scan.barCodes1: LGROUP_NONE\n"
        "app.scan.barCodes2: LGROUP_CODE_128_ITF\n"
        "app.scan.iTFLength1: 14\n"
        "app.scan.iTFLength2: 20\n"
        "app.scan.iTFLengthType: RANGE\n"
        "app.scan.beepVolume: LOW\n"
        "app.scan.beepFreq: MEDIUM\n"
        "app.scan.beepLength: LONG\n"
        "app.scan.transmitCheckDigit: ALL_CHECK_DIGITS\n"
        "app.scan.supplementals: PLUS_5_CODE128_SUPPLEMENTALS\n"
        "app.scan.uPCExpansion: UPCE_TO_UPCA_TO_EAN13\n"
        "app.scan.verifyPriceChk: VERIFY_5DIGIT\n"
        "app.scan.jANTwoLabelDecode: ENABLE\n"
        "app.scan.twoLabelFlagPair1: 0\n"
        "app.scan.twoLabelFlagPair3: 12352\n"
        "app.scan.laserSwitchState: ENABLE\n"
        "app.scan.laserTimeout: 10\n"
        "app.scan.motorTimeout: 60\n"
        "app.scan.dReadTimeout: MEDLONG\n"
        "app.scan.storeScansPerRead: 4\n"
        "app.scan.blinkLength: 3\n"
        "app.scan.barCodeProgramming: DISABLE\n"
        "app.scan.bVolSwitchState: DISABLE\n");
    V vdev(DeviceID{8, 0x11, 0x4A}, 1);
    // This hands the object the database that LoadValues reads from.
    vdev.StoreProcessInformation(static_cast<uint32_t>(getpid()), nullptr, &database);
    ASSERT_EQ(vdev.LoadValues("app.scan", "Scanner"), 0);
    V::Values v = vdev.values();
    // LGROUP_NONE loads as 0; only ValidateOpenSet rewrites it, so the value is checked both
    // before and after.
    EXPECT_EQ(v[V::BarCodes1], 0);
    ASSERT_EQ(V::ValidateOpenSet(v), 0);
    EXPECT_EQ(v[V::BarCodes1], 0x1FFF88);        // LGROUP_NONE becomes LGROUP_ALL
    EXPECT_EQ(v[V::TwoLabelFlagPair1], 0x2122);  // 0 takes the pair's default
    EXPECT_EQ(v[V::TwoLabelFlagPair3], 0x3040);
    EXPECT_EQ(V::BuildConfigA(v), Bytes({0x20, 0x00, 0xFF, 0x7E, 0x2B, 0x53, 0x35, 0x03, 0xCE, 0x14, 0x13}));
    // Block B shows the pairs as set: pair 1's 0 became the default 0x2122, pair 3 is 0x3040 from
    // 12352, and pairs 2 and 4 keep the defaults 0x2128 and 0x2122.
    EXPECT_EQ(V::BuildConfigB(v), Bytes({0x23, 0x00, 0x21, 0x22, 0x21, 0x28, 0x30, 0x40, 0x21, 0x22, 0x00}));
}

TEST(ScannerKeywords, ValidatorsRefuseWithTheRowsCode) {
    struct Case {
        V::Row row;
        int32_t value;
        int expected;
    };
    const Case cases[] = {
        {V::BeepFreq, 4, 5704},         {V::BeepVolume, 4, 5707},         {V::BeepLength, 3, 5705},
        {V::BarCodes1, 0x4F003, 5702},  {V::BarCodes2, 0xF008, 5703},     {V::BarCodes3, 0xFF80, 5747},
        {V::BarCodes4, 0x1FFF88, 5748}, {V::BarCodeProgramming, 2, 5752}, {V::BVolSwitchState, 2, 5725},
        {V::DReadTimeout, 3, 5714},     {V::LaserSwitchState, 2, 5720},   {V::LaserTimeout, 20, 5718},
        {V::BlinkLength, 4, 5708},      {V::MotorTimeout, 45, 5719},      {V::StoreScansPerRead, 5, 5729},
        {V::Supplementals, 8, 5751},    {V::TransmitCheckDigit, 3, 5753}, {V::TransmitCheckDigit, 30, 5753},
        {V::UPCExpansion, 6, 5733},     {V::VerifyPriceChk, 3, 5734},     {V::JANTwoLabelDecode, 2, 5738},
    };
    // Each case starts from fresh defaults, so the single out-of-range row is the only possible
    // failure and the returned code names that row.
    for (const Case& c : cases) {
        V::Values v = V::Defaults();
        v[c.row] = c.value;
        EXPECT_EQ(V::ValidateOpenSet(v), c.expected) << V::RowName(c.row) << " " << c.value;
    }
    // TransmitCheckDigit accepts 0, 1, 2 and 28 but refuses 3 and 30 with 5753 in the cases above,
    // so its accepted values are not a simple range.
    for (int32_t ok : {0, 1, 2, 28}) {
        V::Values v = V::Defaults();
        v[V::TransmitCheckDigit] = ok;
        EXPECT_EQ(V::ValidateOpenSet(v), 0) << ok;
    }
}

TEST(ScannerKeywords, InterleavedLengthsAreCheckedOnlyWithInterleaved2Of5) {
    V::Values v = V::Defaults();
    v[V::ITFLength1] = 3;
    EXPECT_EQ(V::ValidateOpenSet(v), 0);
    v[V::ITFLength1] = 5;
    EXPECT_EQ(V::ValidateOpenSet(v), 0);
    // Only once BarCodes2 is 0x8 are the lengths checked: a first length of 5 then fails with
    // 5716.
    v[V::BarCodes2] = 0x8;
    EXPECT_EQ(V::ValidateOpenSet(v), 5716);
    v[V::ITFLength1] = 4;
    v[V::ITFLength2] = 6;
    // With type 2, lengths 4 and 6 give 5750, and 4 and 7 give 5717.
    v[V::ITFLengthType] = 2;
    EXPECT_EQ(V::ValidateOpenSet(v), 5750);
    v[V::ITFLength2] = 7;
    EXPECT_EQ(V::ValidateOpenSet(v), 5717);
}

TEST(ScannerKeywords, TwoLabelPairs) {
    // The helper turns the two-label decode on so that the pairs are checked at all. All zeros
    // pass, a pair with its byte-reversed twin gives 5739, 0x2A22 or 0x2121 alone gives 5740, and
    // 0x2199 with 0x21A0 in pairs 3 and 4 gives 5743.
    auto check = [](std::array<int32_t, 4> pairs) {
        V::Values v = V::Defaults();
        v[V::JANTwoLabelDecode] = 1;
        for (size_t i = 0; i < 4; ++i) v[V::TwoLabelFlagPair1 + i] = pairs[i];
        return V::ValidateOpenSet(v);
    };
    EXPECT_EQ(check({0, 0, 0, 0}), 0);
    EXPECT_EQ(check({0x2122, 0x2221, 0, 0}), 5739);
    EXPECT_EQ(check({0x2A22, 0, 0, 0}), 5740);
    EXPECT_EQ(check({0x2121, 0, 0, 0}), 5740);
    EXPECT_EQ(check({0, 0, 0x2199, 0x21A0}), 5743);
    // Not checked while the two-label decode is off.
    V::Values v = V::Defaults();
    v[V::TwoLabelFlagPair2] = 0x2A2A;
    EXPECT_EQ(V::ValidateOpenSet(v), 0);
}

TEST(ScannerKeywords, SetValuesCreationKeepsTheValuesOnAFailure) {
    V vdev(DeviceID{8, 0x11, 0x4A}, 1);
    std::vector<PosArgEntry> args(2);
    args[0].kind = PosArgEntry::Kind::Named;
    args[0].name = "beepVolume";
    args[0].number = 1;
    args[1].kind = PosArgEntry::Kind::Named;
    args[1].name = "storeScansPerRead";
    args[1].number = 5;
    const V::Values before = vdev.values();
    // The failure on storeScansPerRead 5 undoes beepVolume's 1 as well, even though that argument
    // comes first.
    EXPECT_EQ(vdev.SetValuesCreation(args), 5729);
    EXPECT_EQ(vdev.values(), before);
    args[1].number = 3;
    // Names match exactly, so this argument is ignored: storeScansPerRead keeps its default of 2
    // while beepVolume takes 1.
    args[1].name = "StoreScansPerRead";  // not a row's name: skipped
    EXPECT_EQ(vdev.SetValuesCreation(args), 0);
    EXPECT_EQ(vdev.values()[V::BeepVolume], 1);
    EXPECT_EQ(vdev.values()[V::StoreScansPerRead], 2);
}

TEST(ScannerKeywords, WriteNeedsTheScannerAcquiredAndAtMostTenBytes) {
    V vdev(DeviceID{8, 0x11, 0x4A}, 1);
    std::array<uint8_t, 11> data{};
    int count = 0;
    // Before the scanner is acquired, both 11 bytes and 3 bytes are refused with 315; once flag
    // 0x100 is set, the 11 bytes are refused with 318 for being over 10.
    EXPECT_EQ(vdev.Write(data, count), 315);
    EXPECT_EQ(vdev.Write(std::span(data).first(3), count), 315);
    vdev.SetFlags(0x100);
    EXPECT_EQ(vdev.Write(data, count), 318);
    vdev.ClearFlags(0x100);
}

}  // namespace
