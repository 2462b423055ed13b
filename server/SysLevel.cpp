/*
 * Reads and writes the SYSLEVEL layout that SysLevel.h draws. ReadSysLevel gets the bytes through
 * ReadStartFile and hands them to ReadLevelRecord, which checks the header and follows the record
 * pointer. SysLevelFileBytes lays the same offsets out for the build. Every read goes through
 * ReadAt's bounds check, so a short file leaves the record zeroed instead of reading past the
 * buffer.
 */
#include "server/SysLevel.h"

#include <cstdint>
#include <cstring>
#include <string_view>

#include "core/requests/PosStatus.h"
#include "server/StartFiles.h"

namespace {

constexpr uint16_t kMarker = 0xFFFF;
constexpr char kSignature[8] = {'S', 'Y', 'S', 'L', 'E', 'V', 'E', 'L'};
constexpr uint16_t kLayoutVersion = 1;

constexpr uint64_t kSignatureOffset = 2;
constexpr uint64_t kLayoutOffset = 15;
constexpr uint64_t kRecordPointerOffset = 33;
constexpr uint64_t kVersionReleaseOffset = 3;
constexpr uint64_t kModificationOffset = 4;
constexpr uint64_t kLevelOffset = 7;
// Where the level record is put in a file we write: after the header fields.
constexpr uint32_t kRecordOffset = 40;
constexpr size_t kLevelLength = 8;

// Far more than any version file holds; a file beyond it is not a version file.
constexpr size_t kMaxSysLevelBytes = 1024 * 1024;

// `length` bytes at `offset`; false when the file does not hold them all.
bool ReadAt(std::string_view file, uint64_t offset, void* out, size_t length) {
    // Written so that no sum can overflow: the offset is first held to the size, then the rest is
    // compared. For example, a 20-byte file with offset 15 and length 2 leaves 5 bytes, which is
    // enough.
    if (offset > file.size() || file.size() - offset < length) return false;
    std::memcpy(out, file.data() + offset, length);
    return true;
}

bool ReadLevelRecord(std::string_view file, COMD::VersionRecord& record) {
    uint16_t header = 0;
    uint32_t pointer = 0;
    uint8_t versionRelease = 0;
    uint8_t modification = 0;
    char level[8] = {};
    char signature[8] = {};
    uint16_t layout = 0;
    if (!ReadAt(file, 0, &header, sizeof header) ||
        !ReadAt(file, kSignatureOffset, signature, sizeof signature) ||
        !ReadAt(file, kLayoutOffset, &layout, sizeof layout) ||
        !ReadAt(file, kRecordPointerOffset, &pointer, sizeof pointer))
        return false;
    // The marker, all eight signature bytes and layout 1 must match exactly; any mismatch leaves
    // the record as ReadSysLevel zeroed it.
    if (header != kMarker || std::memcmp(signature, kSignature, sizeof kSignature) != 0 ||
        layout != kLayoutVersion)
        return false;

    const uint64_t base = pointer;
    uint16_t unused = 0;
    if (!ReadAt(file, base, &unused, sizeof unused) ||
        !ReadAt(file, base + kVersionReleaseOffset, &versionRelease, 1) ||
        !ReadAt(file, base + kModificationOffset, &modification, 1) ||
        !ReadAt(file, base + kLevelOffset, level, sizeof level))
        return false;
    // The byte holds two nibbles: 0x32 gives version 3 and release 2.
    record.version = static_cast<uint8_t>(versionRelease >> 4);
    record.release = static_cast<uint8_t>(versionRelease & 0x0F);
    record.modification = modification;
    // Seven characters are kept, and the eighth byte becomes the terminator.
    std::memcpy(record.level, level, 7);
    record.level[7] = '\0';
    return true;
}

}  // namespace

int ReadSysLevel(const std::filesystem::path& path, COMD::VersionRecord& record) {
    record = COMD::VersionRecord{};
    plat::RegularFile file = ReadStartFile(path, kMaxSysLevelBytes);
    if (!file.ok()) return POSERR_SYS_INVALID_FILE;
    COMD::VersionRecord read;
    // Parsed into a local so that a record that fails half way leaves the caller's zeroed one; a
    // bad header or record still returns success.
    if (ReadLevelRecord(file.text(), read)) record = read;
    return POS_SUCCESS;
}

std::vector<uint8_t> SysLevelFileBytes(const COMD::VersionRecord& record) {
    // The file is 40 + 7 + 8 = 55 bytes, all zero at first, so the gaps and a level shorter than
    // eight characters read back as zeros.
    std::vector<uint8_t> file(kRecordOffset + kLevelOffset + kLevelLength, 0);
    const auto put = [&](uint64_t offset, const void* bytes, size_t length) {
        std::memcpy(file.data() + offset, bytes, length);
    };
    put(0, &kMarker, sizeof kMarker);
    put(kSignatureOffset, kSignature, sizeof kSignature);
    put(kLayoutOffset, &kLayoutVersion, sizeof kLayoutVersion);
    put(kRecordPointerOffset, &kRecordOffset, sizeof kRecordOffset);
    // Only the low four bits of each value survive: version 3 and release 2 pack to 0x32.
    file[kRecordOffset + kVersionReleaseOffset] =
        static_cast<uint8_t>(((record.version & 0x0F) << 4) | (record.release & 0x0F));
    file[kRecordOffset + kModificationOffset] = record.modification;
    // strnlen stops at the slot's size, so at most eight characters are copied.
    put(kRecordOffset + kLevelOffset, record.level, strnlen(record.level, sizeof record.level));
    return file;
}
