#include "platform/ui/transport/RegisteredMessages.h"

#include <cstring>
#include <memory>

#include "platform/base/WinError.h"
#include "platform/ui/UiConstants.h"
#include "platform/ui/transport/RuntimeDirectory.h"

namespace plat::ui {

namespace {

constexpr uint32_t kMagic = 0x534D4B56;  // "VKMS"
constexpr uint32_t kVersion = 1;
constexpr size_t kEntrySize = kMaxMessageName + 1;
constexpr size_t kTableSize = sizeof(RegisteredMessagesHeader) + kRegisteredMessageCount * kEntrySize;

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
        status = opened->table_.open(dir, "messages", kTableSize, kMagic, kVersion);
        if (status == 0) table = opened.release();
    });
    error = status;
    return table;
}

uint32_t RegisteredMessages::idOf(std::string_view name, uint32_t& id) {
    id = 0;
    if (name.empty() || name.size() > kMaxMessageName || name.find('\0') != std::string_view::npos) {
        return ERROR_INVALID_PARAMETER;
    }
    const std::string key = lowerCase(name);
    {
        std::lock_guard guard(cacheLock_);
        if (auto it = cache_.find(key); it != cache_.end()) {
            id = it->second;
            return 0;
        }
    }
    SharedTable::Lock lock(table_);
    auto& header = *reinterpret_cast<RegisteredMessagesHeader*>(table_.data());
    char* entries = reinterpret_cast<char*>(table_.data() + sizeof(RegisteredMessagesHeader));
    const uint32_t count = std::min(header.count, kRegisteredMessageCount);
    uint32_t index = count;
    for (uint32_t i = 0; i < count; ++i) {
        const char* entry = entries + i * kEntrySize;
        if (lowerCase(std::string_view(entry, strnlen(entry, kEntrySize))) == key) {
            index = i;
            break;
        }
    }
    if (index == count) {
        if (count == kRegisteredMessageCount) return ERROR_NOT_ENOUGH_MEMORY;
        char* entry = entries + count * kEntrySize;
        std::memset(entry, 0, kEntrySize);
        std::memcpy(entry, name.data(), name.size());
        header.count = count + 1;  // after the name: a reader under the lock sees it whole anyway
    }
    id = kFirstRegisteredMessage + index;
    std::lock_guard guard(cacheLock_);
    cache_.emplace(key, id);
    return 0;
}

}  // namespace plat::ui
