/*
 * Turns a caller's keyword list into fixed-size argument entries in the request record's data area
 * and, after a get-values reply, copies the server's values back into the list. Entries sit at
 * index times kAppMessageArgSize and are copied whole through a local AppMessageArg. Text
 * keywords, found by findTextKeyword, carry a string bounded by their buffer size; every other
 * named keyword carries a 32-bit integer.
 */
#include "client/kivlib32/ArgumentEntries.h"

#include <algorithm>
#include <cstring>
#include <string_view>

#include "client/kivlib32/TextKeywords.h"
#include "core/requests/PosStatus.h"
#include "core/requests/RequestStatus.h"

namespace kivlib32 {
namespace {

// Any type above the integers: the server passes over the entry.
constexpr uint8_t kArgTypeIgnored = 4;
constexpr uint8_t kArgTypeInteger = 1;
// One byte of the name field is kept for the terminator, so at most 31 characters; copied into a
// zeroed entry, the name always ends in a zero byte.
constexpr size_t kMaxNameChars = sizeof(AppMessageArg::name) - 1;
constexpr size_t kTextBytes = sizeof(AppMessageArg::text);

uint8_t* entryAt(_AppMessage& record, size_t index) {
    return record.data + index * kAppMessageArgSize;
}

const uint8_t* entryAt(const _AppMessage& record, size_t index) {
    return record.data + index * kAppMessageArgSize;
}

// The keyword of an argument; empty for a null name. Never reads past 32 bytes of the caller's name.
std::string_view nameOf(const PosArg& arg) {
    if (arg.name == nullptr) return {};
    return {arg.name, strnlen(arg.name, kMaxNameChars + 1)};
}

int encodeOne(const PosArg& arg, bool forGet, AppMessageArg& entry) {
    const std::string_view name = nameOf(arg);
    if (name.empty()) {
        entry.type = kArgTypeIgnored;
        return POS_SUCCESS;
    }
    // nameOf measures at most one past the limit, so a name of 32 or more characters comes out as
    // 32 and is refused here.
    if (name.size() > kMaxNameChars) return POSERR_SYS_INVALID_ADDRESS;
    std::memcpy(entry.name, name.data(), name.size());

    const TextKeyword* text = findTextKeyword(name);
    if (text == nullptr) {
        entry.type = kArgTypeInteger;
        entry.value = static_cast<int32_t>(arg.value);
        return POS_SUCCESS;
    }
    entry.type = kArgTypeString;
    const auto* buffer = reinterpret_cast<const char*>(arg.value);
    if (buffer == nullptr) return POSERR_SYS_INVALID_ADDRESS;
    if (forGet) return POS_SUCCESS;  // the server writes the text; what the buffer holds now is no input
    const size_t length = strnlen(buffer, text->bufferBytes);
    // No terminator inside the buffer: a 16-byte subsystemVersion buffer holding 16 non-zero bytes
    // gives length 16 and is refused.
    if (length == text->bufferBytes) return POSERR_SYS_INVALID_ADDRESS;
    std::memcpy(entry.text, buffer, length);
    return POS_SUCCESS;
}

}  // namespace

int encodeArguments(const PosArg* args, int count, bool forGet, _AppMessage& record) {
    // Cleared first, so that any failure, including one partway through the loop, leaves a record
    // that claims no entries.
    record.nargs = 0;
    if (count < 0) return kStatusInvalidParameter;
    // Zero arguments succeed even with a null list.
    if (count == 0) return POS_SUCCESS;
    // Too many entries are refused before any of them is written.
    if (count > kMaxAppMessageArgs) return POSERR_SYS_INTERNAL_ERROR;
    if (args == nullptr) return POSERR_SYS_INVALID_ADDRESS;
    for (int i = 0; i < count; ++i) {
        AppMessageArg entry{};
        if (const int status = encodeOne(args[i], forGet, entry); status != POS_SUCCESS) return status;
        std::memcpy(entryAt(record, static_cast<size_t>(i)), &entry, sizeof entry);
    }
    record.nargs = count;
    return POS_SUCCESS;
}

void writeBackArguments(const _AppMessage& record, PosArg* args, int count) {
    for (int i = 0; i < count; ++i) {
        PosArg& arg = args[i];
        const std::string_view name = nameOf(arg);
        // Null or empty names were encoded as ignored entries, so they take no value back.
        if (name.empty()) continue;
        AppMessageArg entry;
        std::memcpy(&entry, entryAt(record, static_cast<size_t>(i)), sizeof entry);
        // The type is the one the server left in the record; any other type leaves the argument as
        // it was.
        if (entry.type == kArgTypeString) {
            const TextKeyword* text = findTextKeyword(name);
            auto* buffer = reinterpret_cast<char*>(arg.value);
            if (text == nullptr || buffer == nullptr) continue;
            // Writes no more than the smaller of the keyword's buffer size and the entry's text
            // field.
            std::memcpy(buffer, entry.text, std::min(text->bufferBytes, kTextBytes));
        } else if (entry.type <= kArgTypeLastInteger) {
            arg.value = entry.value;
        }
    }
}

}  // namespace kivlib32
