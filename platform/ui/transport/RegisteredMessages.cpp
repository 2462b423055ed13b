#include "platform/ui/transport/RegisteredMessages.h"

#include <array>
#include <cstring>
#include <memory>
#include <vector>

#include "platform/base/WinError.h"
#include "platform/ui/UiConstants.h"
#include "platform/ui/transport/RuntimeDirectory.h"

namespace plat::ui {

namespace {

constexpr uint32_t kMagic = 0x534D4B56;  // "VKMS"
constexpr uint32_t kVersion = 2;
// A record: the name and zero bytes up to the end.
constexpr uint32_t kRecordSize = kMaxMessageName + 1;
// Records read at a time.
constexpr uint32_t kChunk = 64;

std::string lowerCase(std::string_view name) {
    std::string out(name);
    for (char& c : out) {
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    }
    return out;
}

}  // namespace

RegisteredMessages* RegisteredMessages::get(uint32_t& error) {
    static std::once_flag once;
    static RegisteredMessages* table = nullptr;  // kept to the end of the process
    static uint32_t status = 0;
    std::call_once(once, [] {
        const std::filesystem::path& dir = RuntimeDirectory::get(status);
        if (status != 0) return;
        auto opened = std::make_unique<RegisteredMessages>();
        status = opened->table_.open(dir, "messages", kMagic, kVersion, kRecordSize);
        // No table of the owner's that a member may use: the ids stay this process's own.
        if (status == ERROR_FILE_NOT_FOUND || status == ERROR_ACCESS_DENIED || status == ERROR_INVALID_DATA)
            status = 0;
        if (status == 0) table = opened.release();
    });
    error = status;
    return table;
}

void RegisteredMessages::catchUp(uint32_t end) {
    std::vector<std::byte> chunk(static_cast<size_t>(kChunk) * kRecordSize);
    while (read_ < end && read_ < kRegisteredMessageCount) {
        const uint32_t got = table_.read(read_, chunk);
        if (got == 0) return;
        for (uint32_t i = 0; i < got && read_ < kRegisteredMessageCount; ++i, ++read_) {
            const char* record =
                reinterpret_cast<const char*>(chunk.data() + static_cast<size_t>(i) * kRecordSize);
            const size_t length = strnlen(record, kRecordSize);
            // A record that holds no name (whoever may write the table may write anything) names nothing.
            if (length == 0 || length > kMaxMessageName) continue;
            known_.emplace(lowerCase(std::string_view(record, length)), kFirstRegisteredMessage + read_);
        }
    }
}

uint32_t RegisteredMessages::idOf(std::string_view name, uint32_t& id) {
    id = 0;
    if (name.empty() || name.size() > kMaxMessageName || name.find('\0') != std::string_view::npos) {
        return ERROR_INVALID_PARAMETER;
    }
    const std::string key = lowerCase(name);
    std::lock_guard guard(lock_);
    if (auto it = known_.find(key); it != known_.end()) {
        id = it->second;
        return 0;
    }
    if (!table_.isOpen()) {
        if (ownCount_ == kRegisteredMessageCount) return ERROR_NOT_ENOUGH_MEMORY;
        id = kFirstRegisteredMessage + ownCount_++;
        known_.emplace(key, id);
        return 0;
    }
    catchUp(table_.count());
    if (auto it = known_.find(key); it != known_.end()) {
        id = it->second;
        return 0;
    }
    if (read_ >= kRegisteredMessageCount) return ERROR_NOT_ENOUGH_MEMORY;
    std::array<std::byte, kRecordSize> record{};
    std::memcpy(record.data(), name.data(), name.size());
    uint32_t index = 0;
    if (const uint32_t error = table_.append(record, index)) return error;
    // A table cut short under us would give our record a place whose id already stands for another name.
    if (index < read_) return ERROR_INVALID_DATA;
    if (index >= kRegisteredMessageCount) return ERROR_NOT_ENOUGH_MEMORY;
    // Whoever entered the same name between our look and our record came first: theirs gives the id.
    catchUp(index + 1);
    const auto it = known_.find(key);
    if (it == known_.end()) return ERROR_INVALID_DATA;  // our own record was overwritten meanwhile
    id = it->second;
    return 0;
}

}  // namespace plat::ui
