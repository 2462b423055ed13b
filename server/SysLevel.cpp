#include "server/SysLevel.h"

#include <cstdint>
#include <cstdio>
#include <cstring>
#include <memory>

#include "core/PosStatus.h"

namespace {

constexpr uint16_t kMarker = 0xFFFF;
constexpr char kSignature[8] = {'S', 'Y', 'S', 'L', 'E', 'V', 'E', 'L'};
constexpr uint16_t kLayoutVersion = 1;

constexpr long kSignatureOffset = 2;
constexpr long kLayoutOffset = 15;
constexpr long kRecordPointerOffset = 33;
constexpr long kVersionReleaseOffset = 3;
constexpr long kModificationOffset = 4;
constexpr long kLevelOffset = 7;
// Where the level record is put in a file we write: after the header fields.
constexpr uint32_t kRecordOffset = 40;
constexpr size_t kLevelLength = 8;

struct FileCloser {
    void operator()(std::FILE* file) const { std::fclose(file); }
};
using File = std::unique_ptr<std::FILE, FileCloser>;

// Reads `length` bytes at `offset`; false when the seek fails or the bytes are not all there.
bool ReadAt(std::FILE* file, long offset, void* out, size_t length) {
    return std::fseek(file, offset, SEEK_SET) == 0 && std::fread(out, 1, length, file) == length;
}

bool ReadLevelRecord(std::FILE* file, COMD::VersionRecord& record) {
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
    if (header != kMarker || std::memcmp(signature, kSignature, sizeof kSignature) != 0 ||
        layout != kLayoutVersion)
        return false;

    const long base = static_cast<long>(pointer);
    uint16_t unused = 0;
    if (!ReadAt(file, base, &unused, sizeof unused) ||
        !ReadAt(file, base + kVersionReleaseOffset, &versionRelease, 1) ||
        !ReadAt(file, base + kModificationOffset, &modification, 1) ||
        !ReadAt(file, base + kLevelOffset, level, sizeof level))
        return false;
    record.version = static_cast<uint8_t>(versionRelease >> 4);
    record.release = static_cast<uint8_t>(versionRelease & 0x0F);
    record.modification = modification;
    std::memcpy(record.level, level, 7);
    record.level[7] = '\0';
    return true;
}

}  // namespace

int ReadSysLevel(const std::filesystem::path& path, COMD::VersionRecord& record) {
    record = COMD::VersionRecord{};
    File file(std::fopen(path.c_str(), "rb"));
    if (!file) return POSERR_SYS_INVALID_FILE;
    COMD::VersionRecord read;
    if (ReadLevelRecord(file.get(), read)) record = read;
    return POS_SUCCESS;
}

std::vector<uint8_t> SysLevelFileBytes(const COMD::VersionRecord& record) {
    std::vector<uint8_t> file(kRecordOffset + kLevelOffset + kLevelLength, 0);
    const auto put = [&](long offset, const void* bytes, size_t length) {
        std::memcpy(file.data() + offset, bytes, length);
    };
    put(0, &kMarker, sizeof kMarker);
    put(kSignatureOffset, kSignature, sizeof kSignature);
    put(kLayoutOffset, &kLayoutVersion, sizeof kLayoutVersion);
    put(kRecordPointerOffset, &kRecordOffset, sizeof kRecordOffset);
    file[kRecordOffset + kVersionReleaseOffset] =
        static_cast<uint8_t>(((record.version & 0x0F) << 4) | (record.release & 0x0F));
    file[kRecordOffset + kModificationOffset] = record.modification;
    put(kRecordOffset + kLevelOffset, record.level, strnlen(record.level, sizeof record.level));
    return file;
}
