// The scanner's virtual device, one per client open of a USCNOEMP: its 27 configuration keywords, loaded
// from the resource file at open and checked against what the scanner accepts, turned into the two
// 11-byte configuration blocks; configuration B and direct-I/O writes of up to 10 bytes go to the
// physical device.
#pragma once

#include <array>
#include <cstdint>
#include <span>

#include "standins/kivscan/SCV.h"

class USCNOEMV : public SCV {
  public:
    static constexpr int kClassId = 35000;
    static constexpr size_t kKeywordCount = 27;
    // The rows, in the resource table's order.
    enum Row : size_t {
        BarCodes1,
        BarCodes2,
        BarCodes3,
        BarCodes4,
        BarCodeProgramming,
        BeepFreq,
        BeepLength,
        BeepVolume,
        BVolSwitchState,
        DReadTimeout,
        ITFLength1,
        ITFLength2,
        ITFLengthType,
        JANTwoLabelDecode,
        LaserSwitchState,
        LaserTimeout,
        BlinkLength,
        MotorTimeout,
        StoreScansPerRead,
        Supplementals,
        TransmitCheckDigit,
        TwoLabelFlagPair1,
        TwoLabelFlagPair2,
        TwoLabelFlagPair3,
        TwoLabelFlagPair4,
        UPCExpansion,
        VerifyPriceChk
    };
    using Values = std::array<int32_t, kKeywordCount>;

    USCNOEMV(const DeviceID& id, int openHandle);
    ~USCNOEMV() override;

    using SCV::Open;
    int Open(const char* name, const char* resourceClass, std::span<PosArgEntry> args) override;
    int SetValuesCreation(std::span<PosArgEntry> args) override;
    int GetValues(std::span<PosArgEntry> args) override;
    int Write(std::span<const uint8_t> data, int& count) override;
    void LoadConfigFields() override;
    void UpdatePDEVState() override;

    // Loads the 27 values from the client's resource file under the open's name and class (Open's
    // first step): 0 or the loader's failure; the values are taken either way.
    int LoadValues(const char* name, const char* resourceClass);

    // The table's defaults, and the row names.
    static Values Defaults();
    static const char* RowName(size_t row);

    // Checks a whole set as open does, rewriting what open rewrites: 0 or the code of the first failure.
    static int ValidateOpenSet(Values& v);
    // The validators; barCodes1's may rewrite its value.
    static int ValidateBarCodes1(int32_t& value);
    static bool BarCodesOk(int32_t value);
    static bool PairOk(int32_t pair);
    static int CrossCheckPairs(const Values& v);

    // The configuration blocks a set gives.
    static std::array<uint8_t, 11> BuildConfigA(const Values& v);
    static std::array<uint8_t, 11> BuildConfigB(const Values& v);

    const Values& values() const { return values_; }
    const uint8_t* configurationA() const { return configA; }
    const uint8_t* configurationB() const { return configB_.data(); }

  private:
    // Validates one keyword's value as set-values does: 0 or its code.
    static int ValidateRow(size_t row, Values& v);
    // The checks that depend on other keywords (Interleaved 2 of 5 lengths, the two-label pairs).
    static int ValidateDependent(Values& v);

    Values values_;
    std::array<uint8_t, 11> configB_{};
    std::array<uint8_t, 10> directWrite_{};
};
