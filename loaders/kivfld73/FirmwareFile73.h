// The 7352's firmware file: three header lines ("EcLevel %x", "BootLevel %x", "DevType %x", each read
// by its first 19 characters and matched by prefix), then Motorola S-records, one a line. The whole
// file is read and checked before anything goes to the printer: the header's values, every line's
// length (more than 8 characters, at most 2,054, ending with a line end), and every S1 and S2 record's
// digits, count and checksum. S1 and S2 records are the ones sent; every other line (an S0, S5 or S9
// record among them) is skipped unread.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace loaders {

struct FirmwareRecord73 {
    uint8_t type = 0;            // 1 or 2
    std::vector<uint8_t> bytes;  // count, address, data, checksum, as in the line
};

struct FirmwareFile73 {
    uint32_t ecLevel = 0, bootLevel = 0, devType = 0;
    std::vector<FirmwareRecord73> records;  // the S1 and S2 records, in file order
};

inline constexpr uint32_t kMaxDevType = 2;
inline constexpr size_t kMaxFirmwareLine = 2054;

// The header alone: nothing when a value is missing or 0, or DevType is above 2. `read`, when given,
// gets the values as read also then (a missing one 0).
std::optional<FirmwareFile73> ParseFirmwareHeader(std::string_view text, size_t& end,
                                                  FirmwareFile73* read = nullptr);
// The whole file, or nothing with `error` saying what is wrong (and on which line).
std::optional<FirmwareFile73> ParseFirmwareFile73(std::string_view text, std::string& error);

// The printer command of a record: "DL" (subtype 0) or "DN" before its bytes; an S1 record's count
// goes up by one and a 00 stands before its 2-byte address, its checksum byte unchanged.
std::vector<uint8_t> RecordCommand(const FirmwareRecord73& record, uint8_t subtype);

}  // namespace loaders
