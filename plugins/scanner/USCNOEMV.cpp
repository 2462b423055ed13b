/*
 * Keeps the settings of one virtual scanner in a Values array and turns them into the scanner's
 * two configuration blocks. Open loads resources through kTable into the shared gCells, copies
 * them into values_, opens the base and validates the whole set, closing the base again on any
 * failure. SetValuesCreation validates changes on a copy and commits them only when every check
 * and the base succeed. BuildConfigA packs the values into the bytes LoadConfigFields copies into
 * configA, and UpdatePDEVState sends BuildConfigB's block to the physical device. Write forwards
 * raw bytes to the physical device as direct I/O while the device is acquired.
 */
#include "plugins/scanner/USCNOEMV.h"

#include <algorithm>
#include <cstring>
#include <mutex>
#include <string_view>

#include "core/log/ErrorLog.h"
#include "core/resources/posResources.h"
#include "plugins/scanner/ScannerKeywords.h"
#include "standins/kivscan/DirectWrite.h"
#include "standins/kivscan/USCP.h"

namespace {

constexpr const char* kVdevModule = "USCNOEMV.cpp, kivhidscan, Vesk HID scanner library";

// Status codes.
constexpr int kNotAcquired = 315;    // POSERR_SYS_NOT_ACQUIRED
constexpr int kInvalidLength = 318;  // POSERR_SYS_INVALID_LENGTH
constexpr int kInternalError = 321;  // POSERR_SYS_INTERNAL_ERROR
constexpr int kPairCrossCheck = 5739;
constexpr int kStoreScansReported = 5729;
constexpr uint32_t kAcquiredFlag = 0x100;
constexpr uint32_t kInterleaved2of5 = 0x8;
// The value BarCodes1 is rewritten to when it is given as 0 or 0x4.
constexpr int32_t kAllGroups = 0x1FFF88;
// Used for any two-label flag pair left at 0 while JANTwoLabelDecode is 1; these equal the table's
// own defaults.
constexpr std::array<int32_t, 4> kPairDefaults{0x2122, 0x2128, 0x2129, 0x2122};
// Error codes for an invalid pair, in pair order 1 to 4.
constexpr std::array<int, 4> kPairCodes{5740, 5741, 5742, 5743};

// The value cells the resource loader writes; shared by every open of the process, copied at once.
std::array<int32_t, USCNOEMV::kKeywordCount> gCells{};
// gCells is shared by every instance in the process, so the loader's writes to it and the copy out
// of it happen under this lock.
std::mutex gCellsLock;

using scanner::kBarCodeKeywords;

// A row's position is its index in Values: Defaults puts row r's default in v[r], and the row
// RowOf returns indexes values_ directly.
const std::array<posResources, USCNOEMV::kKeywordCount> kTable{
    posIntegerResource("barCodes1", "BarCodes1", &gCells[0], 0xFF80, kBarCodeKeywords),
    posIntegerResource("barCodes2", "BarCodes2", &gCells[1], 0, kBarCodeKeywords),
    posIntegerResource("barCodes3", "BarCodes3", &gCells[2], 0, kBarCodeKeywords),
    posIntegerResource("barCodes4", "BarCodes4", &gCells[3], 0, kBarCodeKeywords),
    posIntegerResource("barCodeProgramming", "BarCodeProgramming", &gCells[4], 1, scanner::kSwitchKeywords),
    posIntegerResource("beepFreq", "BeepFreq", &gCells[5], 3, scanner::kLevelKeywords),
    posIntegerResource("beepLength", "BeepLength", &gCells[6], 0, scanner::kLengthKeywords),
    posIntegerResource("beepVolume", "BeepVolume", &gCells[7], 3, scanner::kLevelKeywords),
    posIntegerResource("bVolSwitchState", "BVolSwitchState", &gCells[8], 1, scanner::kSwitchKeywords),
    posIntegerResource("dReadTimeout", "DReadTimeout", &gCells[9], 0, scanner::kLengthKeywords),
    posIntegerResource("iTFLength1", "ITFLength1", &gCells[10], 0),
    posIntegerResource("iTFLength2", "ITFLength2", &gCells[11], 0),
    posIntegerResource("iTFLengthType", "ITFLengthType", &gCells[12], 0, scanner::kLengthTypeKeywords),
    posIntegerResource("jANTwoLabelDecode", "JANTwoLabelDecode", &gCells[13], 0, scanner::kSwitchKeywords),
    posIntegerResource("laserSwitchState", "LaserSwitchState", &gCells[14], 0, scanner::kSwitchKeywords),
    posIntegerResource("laserTimeout", "LaserTimeout", &gCells[15], 15),
    posIntegerResource("blinkLength", "BlinkLength", &gCells[16], 2, scanner::kLengthKeywords),
    posIntegerResource("motorTimeout", "MotorTimeout", &gCells[17], 15),
    posIntegerResource("storeScansPerRead", "StoreScansPerRead", &gCells[18], 2),
    posIntegerResource("supplementals", "Supplementals", &gCells[19], 0, scanner::kSupplementalKeywords),
    posIntegerResource("transmitCheckDigit", "TransmitCheckDigit", &gCells[20], 6,
                       scanner::kCheckDigitKeywords),
    posIntegerResource("twoLabelFlagPair1", "TwoLabelFlagPair1", &gCells[21], 0x2122),
    posIntegerResource("twoLabelFlagPair2", "TwoLabelFlagPair2", &gCells[22], 0x2128),
    posIntegerResource("twoLabelFlagPair3", "TwoLabelFlagPair3", &gCells[23], 0x2129),
    posIntegerResource("twoLabelFlagPair4", "TwoLabelFlagPair4", &gCells[24], 0x2122),
    posIntegerResource("uPCExpansion", "UPCExpansion", &gCells[25], 0, scanner::kExpansionKeywords),
    posIntegerResource("verifyPriceChk", "VerifyPriceChk", &gCells[26], 0, scanner::kVerifyKeywords),
};

// Inclusive at both ends.
bool InRange(int32_t v, int32_t low, int32_t high) {
    return v >= low && v <= high;
}

// With 4 and 32, a value of 6 passes, 7 fails as odd, and 34 fails as out of range.
bool EvenIn(int32_t v, int32_t low, int32_t high) {
    return InRange(v, low, high) && v % 2 == 0;
}

// The union of the four bar-code words; BuildConfigA and the ITF check test bits of it.
int32_t Groups(const USCNOEMV::Values& v) {
    return v[USCNOEMV::BarCodes1] | v[USCNOEMV::BarCodes2] | v[USCNOEMV::BarCodes3] | v[USCNOEMV::BarCodes4];
}

// Matches a row's name exactly; unknown names give -1, which callers skip.
int RowOf(std::string_view name) {
    for (size_t r = 0; r < kTable.size(); ++r)
        if (name == kTable[r].name) return static_cast<int>(r);
    return -1;
}

}  // namespace

USCNOEMV::USCNOEMV(const DeviceID& id, int openHandle)
    : SCV(id, openHandle, "USCNOEMV"), values_(Defaults()) {
    // LaserSwitchState starts at 1 rather than the table's 0.
    values_[LaserSwitchState] = 1;
    // Matches the 11 bytes BuildConfigA produces.
    configLength = 11;
}

USCNOEMV::~USCNOEMV() = default;

USCNOEMV::Values USCNOEMV::Defaults() {
    Values v{};
    for (size_t r = 0; r < kTable.size(); ++r) v[r] = kTable[r].defaultNumber;
    return v;
}

const char* USCNOEMV::RowName(size_t row) {
    // A row past the table gives an empty name rather than failing.
    return row < kTable.size() ? kTable[row].name : "";
}

// Takes the value by reference: 0 and 0x4 are rewritten to kAllGroups and accepted, and callers
// keep the rewritten value. Any other value must be in the accepted list or the result is 5702.
int USCNOEMV::ValidateBarCodes1(int32_t& value) {
    if (value == 0 || value == 0x4) {
        value = kAllGroups;
        return 0;
    }
    const auto u = static_cast<uint32_t>(value);
    return std::find(scanner::kBarCodes1Accepted.begin(), scanner::kBarCodes1Accepted.end(), u) !=
                   scanner::kBarCodes1Accepted.end()
               ? 0
               : 5702;
}

// BarCodes2 to 4 share one accepted list; only their error codes differ.
bool USCNOEMV::BarCodesOk(int32_t value) {
    const auto u = static_cast<uint32_t>(value);
    return std::find(scanner::kBarCodes2Accepted.begin(), scanner::kBarCodes2Accepted.end(), u) !=
           scanner::kBarCodes2Accepted.end();
}

// A pair needs four hex digits, each 0 to 9, and a high byte that differs from its low byte.
// 0x2122 passes, 0x21A2 fails on the A digit, 0x2121 fails on equal bytes, and negative values or
// values over 0xFFFF fail.
bool USCNOEMV::PairOk(int32_t pair) {
    if (pair < 0 || pair > 0xFFFF) return false;
    for (int shift = 0; shift < 16; shift += 4)
        if ((pair >> shift & 0xF) > 9) return false;
    return (pair >> 8 & 0xFF) != (pair & 0xFF);
}

// Fails when any pair's high byte equals another pair's low byte. The defaults pass because every
// high byte is 0x21 and no low byte is 0x21. Setting pair 2 to 0x2221 fails, because 0x22 is the
// low byte of pair 1.
int USCNOEMV::CrossCheckPairs(const Values& v) {
    for (size_t i = 0; i < 4; ++i)
        for (size_t j = 0; j < 4; ++j)
            if (i != j && (v[TwoLabelFlagPair1 + i] >> 8 & 0xFF) == (v[TwoLabelFlagPair1 + j] & 0xFF))
                return kPairCrossCheck;
    return 0;
}

// Returns 0 or the row's own error code, and rows without a case pass. Only BarCodes1 can change
// v, which is why v is not const.
int USCNOEMV::ValidateRow(size_t row, Values& v) {
    const int32_t x = v[row];
    switch (row) {
        case BarCodes1:
            return ValidateBarCodes1(v[row]);
        case BarCodes2:
            return BarCodesOk(x) ? 0 : 5703;
        case BarCodes3:
            return BarCodesOk(x) ? 0 : 5747;
        case BarCodes4:
            return BarCodesOk(x) ? 0 : 5748;
        case BarCodeProgramming:
            return InRange(x, 0, 1) ? 0 : 5752;
        case BeepFreq:
            return InRange(x, 0, 3) ? 0 : 5704;
        case BeepLength:
            return InRange(x, 0, 2) ? 0 : 5705;
        case BeepVolume:
            return InRange(x, 0, 3) ? 0 : 5707;
        case BVolSwitchState:
            return InRange(x, 0, 1) ? 0 : 5725;
        case DReadTimeout:
            return InRange(x, 0, 2) ? 0 : 5714;
        case ITFLength1:
            return EvenIn(x, 4, 32) ? 0 : 5716;
        case ITFLength2:
            // A second length of 0 is allowed; BuildConfigA then leaves the 0x40 bit clear.
            return x == 0 || EvenIn(x, 4, 32) ? 0 : 5717;
        case ITFLengthType:
            return InRange(x, 0, 1) ? 0 : 5750;
        case JANTwoLabelDecode:
            return InRange(x, 0, 1) ? 0 : 5738;
        case LaserSwitchState:
            return InRange(x, 0, 1) ? 0 : 5720;
        case LaserTimeout:
            // Only steps BuildConfigA can encode are allowed: LaserTimeout / 5 gives 0 to 3, while
            // MotorTimeout 0 to 15 maps to m / 5, 30 to 4 and 60 to 5.
            return x == 0 || x == 5 || x == 10 || x == 15 ? 0 : 5718;
        case BlinkLength:
            return InRange(x, 0, 3) ? 0 : 5708;
        case MotorTimeout:
            return x == 0 || x == 5 || x == 10 || x == 15 || x == 30 || x == 60 ? 0 : 5719;
        // The validator's own code is 5721; its callers report 5729.
        case StoreScansPerRead:
            return InRange(x, 0, 4) ? 0 : kStoreScansReported;
        case Supplementals:
            return InRange(x, 0, 7) ? 0 : 5751;
        case TransmitCheckDigit:
            // Accepts 0, 1 or an even value from 2 to 28.
            return x == 0 || x == 1 || EvenIn(x, 2, 28) ? 0 : 5753;
        case TwoLabelFlagPair1:
        case TwoLabelFlagPair2:
        case TwoLabelFlagPair3:
        case TwoLabelFlagPair4:
            // The pair's offset from TwoLabelFlagPair1 picks its code, 5740 to 5743.
            return PairOk(x) ? 0 : kPairCodes[row - TwoLabelFlagPair1];
        case UPCExpansion:
            return InRange(x, 0, 5) ? 0 : 5733;
        case VerifyPriceChk:
            return InRange(x, 0, 2) ? 0 : 5734;
        default:
            return 0;
    }
}

// The ITF rows are checked only when a bar-code word has the 0x8 bit, and ITFLengthType only when
// ITFLength2 is non-zero. With that bit on, ITFLength1 left at its default 0 fails with 5716.
int USCNOEMV::ValidateDependent(Values& v) {
    if (Groups(v) & kInterleaved2of5) {
        if (int rc = ValidateRow(ITFLength1, v)) return rc;
        if (int rc = ValidateRow(ITFLength2, v)) return rc;
        if (v[ITFLength2] != 0)
            if (int rc = ValidateRow(ITFLengthType, v)) return rc;
    }
    return 0;
}

// Rows are checked in a fixed order and the first failure's code is returned, so when several rows
// are bad the order decides which code is seen.
int USCNOEMV::ValidateOpenSet(Values& v) {
    for (size_t row : {BarCodes1, BarCodes2, BarCodes3, BarCodes4, BarCodeProgramming, BeepFreq, BeepLength,
                       BeepVolume, BVolSwitchState, TransmitCheckDigit, DReadTimeout})
        if (int rc = ValidateRow(row, v)) return rc;
    if (int rc = ValidateDependent(v)) return rc;
    if (int rc = ValidateRow(JANTwoLabelDecode, v)) return rc;
    // Pairs matter only with two-label decode on: a pair of 0 takes its default, the other pairs
    // are validated, and then all four are cross-checked.
    if (v[JANTwoLabelDecode] == 1) {
        for (size_t i = 0; i < 4; ++i) {
            int32_t& pair = v[TwoLabelFlagPair1 + i];
            if (pair == 0)
                pair = kPairDefaults[i];
            else if (int rc = ValidateRow(TwoLabelFlagPair1 + i, v))
                return rc;
        }
        if (int rc = CrossCheckPairs(v)) return rc;
    }
    for (size_t row : {LaserSwitchState, LaserTimeout, BlinkLength, MotorTimeout, StoreScansPerRead,
                       Supplementals, UPCExpansion, VerifyPriceChk})
        if (int rc = ValidateRow(row, v)) return rc;
    return 0;
}

// The loader writes through the table's pointers into gCells, so loading and copying into values_
// happen under one lock. The cells are copied even when loading fails.
int USCNOEMV::LoadValues(const char* name, const char* resourceClass) {
    std::lock_guard guard(gCellsLock);
    const int rc = LoadResources(name, resourceClass, kTable);
    std::copy(gCells.begin(), gCells.end(), values_.begin());
    return rc;
}

// Each step runs only if the one before succeeded. A validation failure closes the base again, and
// the resources are dumped whatever rc is.
int USCNOEMV::Open(const char* name, const char* resourceClass, std::span<PosArgEntry> args) {
    int rc = LoadValues(name, resourceClass);
    if (rc == 0) rc = SCV::Open(name, resourceClass, args);
    if (rc == 0) {
        rc = ValidateOpenSet(values_);
        if (rc != 0) {
            int count = -1;
            SCV::Close(count);
        }
    }
    DumpResources(kTable);
    return rc;
}

int USCNOEMV::SetValuesCreation(std::span<PosArgEntry> args) {
    // Changes go into a copy, and values_ changes only at the end, once every check and the base
    // have passed.
    Values work = values_;
    for (const PosArgEntry& entry : args) {
        // Unnamed and text entries are skipped, as are names that match no row.
        if (!entry.named() || entry.isText) continue;
        const int row = RowOf(entry.name);
        if (row < 0) continue;
        work[static_cast<size_t>(row)] = entry.number;
        // Rows whose check depends on other rows wait until all entries are in. The rest are
        // checked as they come, so the first bad entry's code is returned.
        switch (row) {
            case ITFLength1:
            case ITFLength2:
            case ITFLengthType:
            case TwoLabelFlagPair1:
            case TwoLabelFlagPair2:
            case TwoLabelFlagPair3:
            case TwoLabelFlagPair4:
                continue;  // checked with the others below
            default:
                if (int rc = ValidateRow(static_cast<size_t>(row), work)) return rc;
        }
    }
    if (int rc = ValidateDependent(work)) return rc;
    if (work[JANTwoLabelDecode] == 1) {
        for (size_t i = 0; i < 4; ++i) {
            int32_t& pair = work[TwoLabelFlagPair1 + i];
            if (pair == 0)
                pair = kPairDefaults[i];
            else if (int rc = ValidateRow(TwoLabelFlagPair1 + i, work))
                return rc;
        }
        if (int rc = CrossCheckPairs(work)) return rc;
    }
    // The base's settings are applied before values_ is replaced; if the base fails, values_ stays
    // unchanged.
    if (int rc = VDEV::SetValuesCreation(args)) return rc;
    values_ = work;
    return 0;
}

// Known names get their current number; every entry then goes on to the base.
int USCNOEMV::GetValues(std::span<PosArgEntry> args) {
    for (PosArgEntry& entry : args) {
        if (!entry.named()) continue;
        const int row = RowOf(entry.name);
        if (row >= 0) entry.number = values_[static_cast<size_t>(row)];
    }
    return SCV::GetValues(args);
}

// Bytes 0 and 1 are a fixed header. With the table defaults and LaserSwitchState 1: a[5] = 1 + 3*2
// + 3*8 + 0*32 = 0x1F, a[6] = 0*32 + 3*8 + 3 = 0x1B, and a[10] = 2 + 4 + 8 + 0x10 = 0x1E, the same
// bytes as kDefaultConfigA.
std::array<uint8_t, 11> USCNOEMV::BuildConfigA(const Values& v) {
    std::array<uint8_t, 11> a{};
    a[0] = 0x20;
    a[1] = 0x00;
    const int32_t g = Groups(v);
    // Each bit of this byte is set when any of its group mask bits is set in the union of the four
    // bar-code words.
    a[2] = static_cast<uint8_t>((g & 0xF000 ? 0x01 : 0) | (g & 0xF80 ? 0x02 : 0) | (g & 0x40000 ? 0x04 : 0) |
                                (g & 0x8 ? 0x08 : 0) | (g & 0x80000 ? 0x10 : 0) | (g & 0x20000 ? 0x20 : 0) |
                                (g & 0x10000 ? 0x40 : 0) | (g & 0x100000 ? 0x80 : 0));
    const int32_t s = v[Supplementals], b1 = v[BarCodes1], t = v[TransmitCheckDigit];
    // BarCodes1 bits 2 and 1 also set the first two Supplementals bits. TransmitCheckDigit 1 sets
    // all of 0x78; otherwise its bits 0x2 to 0x10 map to 0x08 to 0x40, so the default 6 gives
    // 0x18.
    uint8_t b3 = static_cast<uint8_t>((s & 1 || b1 & 2 ? 0x01 : 0) | (s & 2 || b1 & 1 ? 0x02 : 0) |
                                      (s & 4 ? 0x04 : 0));
    if (t == 1)
        b3 |= 0x78;
    else
        b3 |= static_cast<uint8_t>((t & 0x2 ? 0x08 : 0) | (t & 0x4 ? 0x10 : 0) | (t & 0x8 ? 0x20 : 0) |
                                   (t & 0x10 ? 0x40 : 0));
    a[3] = b3;
    const int32_t e = v[UPCExpansion], p = v[VerifyPriceChk];
    a[4] = static_cast<uint8_t>((v[JANTwoLabelDecode] == 1 ? 0x01 : 0) | (e & 1 ? 0x02 : 0) |
                                (e & 2 ? 0x04 : 0) | (e & 4 ? 0x08 : 0) | (p & 1 ? 0x10 : 0) |
                                (p & 2 ? 0x20 : 0));
    a[5] = static_cast<uint8_t>(0x01 + v[BeepVolume] * 2 + v[BeepFreq] * 8 + v[BeepLength] * 32);
    const int32_t laser = v[LaserTimeout] / 5;
    const int32_t m = v[MotorTimeout];
    const int32_t motor = m <= 15 ? m / 5 : m == 30 ? 4 : 5;
    a[6] = static_cast<uint8_t>(v[DReadTimeout] * 32 + laser * 8 + motor);
    // StoreScansPerRead 1 to 4 is sent less one, so 0 and 1 both send 0.
    a[7] = static_cast<uint8_t>(v[StoreScansPerRead] == 0 ? 0 : v[StoreScansPerRead] - 1);
    // The low bits carry ITFLength1, 0x40 marks a non-zero ITFLength2, and 0x80 marks
    // ITFLengthType 1.
    a[8] = static_cast<uint8_t>((v[ITFLength1] & 0xFF) + (v[ITFLength2] > 0 ? 0x40 : 0) +
                                (v[ITFLengthType] == 1 ? 0x80 : 0));
    a[9] = static_cast<uint8_t>(v[ITFLength2] & 0xFF);
    a[10] =
        static_cast<uint8_t>(v[BlinkLength] + (v[BarCodeProgramming] == 1 ? 0x04 : 0) +
                             (v[BVolSwitchState] == 1 ? 0x08 : 0) + (v[LaserSwitchState] == 1 ? 0x10 : 0));
    return a;
}

// The block is type byte 0x23, a zero byte, the four pairs high byte first, and a trailing zero;
// the default pairs give the bytes of kDefaultConfigB.
std::array<uint8_t, 11> USCNOEMV::BuildConfigB(const Values& v) {
    std::array<uint8_t, 11> b{};
    b[0] = 0x23;
    for (size_t i = 0; i < 4; ++i) {
        b[2 + 2 * i] = static_cast<uint8_t>(v[TwoLabelFlagPair1 + i] >> 8);
        b[3 + 2 * i] = static_cast<uint8_t>(v[TwoLabelFlagPair1 + i]);
    }
    return b;
}

// Copies all 11 encoded bytes into the base's configA.
void USCNOEMV::LoadConfigFields() {
    const auto a = BuildConfigA(values_);
    std::memcpy(configA, a.data(), a.size());
}

// The base is updated first. Configuration B is then rebuilt from the current values and sent only
// when a physical device is attached; a failed send is logged as 35001.
void USCNOEMV::UpdatePDEVState() {
    SCV::UpdatePDEVState();
    configB_.fill(0);
    configB_ = BuildConfigB(values_);
    if (!pdev) return;
    const int rc =
        pdev->TellPhys(this, USCP::kTellConfigB, configB_.data(), static_cast<int>(configB_.size()));
    if (rc != 0)
        clErrorLog(35001, kInternalError, static_cast<uint32_t>(rc), kVdevModule, this, sizeof(*this));
}

int USCNOEMV::Write(std::span<const uint8_t> data, int& count) {
    // Writes need the acquired flag, and data longer than the object's buffer is refused before
    // anything is copied.
    if (!TestFlags(kAcquiredFlag)) return kNotAcquired;
    if (data.size() > directWrite_.size()) return kInvalidLength;
    // The request sent to the physical device points at this object's buffer, not at the caller's
    // memory.
    std::copy(data.begin(), data.end(), directWrite_.begin());
    DirectWrite request{directWrite_.data(), static_cast<uint32_t>(data.size()), 0};
    if (!pdev) return kInternalError;
    const int rc =
        pdev->TellPhys(this, USCP::kTellDirectIo, reinterpret_cast<uint8_t*>(&request), sizeof request);
    // count takes whatever the physical device left in the request, whatever rc is.
    count = static_cast<int>(request.count);
    return rc;
}
