#include "platform/ui/transport/RegisteredMessages.h"

#include <algorithm>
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
// 3: the table's places count after the ids of the system's own names.
constexpr uint32_t kVersion = 3;
// A record: the name and zero bytes up to the end.
constexpr uint32_t kRecordSize = kMaxMessageName + 1;
// Records read at a time.
constexpr uint32_t kChunk = 64;
// Tries to enter a name whose record others write over before it is read back.
constexpr int kEntries = 4;
// The names the system's own programs register, in lower case, each with the id of its place here: new
// ones go at the end, never between.
constexpr std::array<std::string_view, 5> kSystemNames = {
    "zun_dsp_events",       // the LineDisplay control's relay
    "zun_tone_events",      // the ToneIndicator control's relay
    "zun_cdr_events",       // the cash drawer control's relay
    "veskdialoginput",      // a dialog's input
    "veskmodaldialoghand",  // a modal dialog handed on
};
static_assert(kSystemNames.size() <= kSystemMessageIds);
constexpr uint32_t kFirstTableMessage = kFirstRegisteredMessage + kSystemMessageIds;
constexpr uint32_t kFirstHashedMessage = kFirstTableMessage + kTableMessageIds;
constexpr uint32_t kHashedMessageIds = kLastRegisteredMessage + 1 - kFirstHashedMessage;

std::string lowerCase(std::string_view name) {
    std::string out(name);
    for (char& c : out) {
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    }
    return out;
}

// The name a record holds: empty when it holds none, that is when it is not a name of 1 to 255
// characters followed by zero bytes up to its end.
std::string_view nameIn(const char* record) {
    const size_t length = strnlen(record, kRecordSize);
    if (length == 0 || length > kMaxMessageName) return {};
    if (!std::all_of(record + length, record + kRecordSize, [](char c) { return c == 0; })) return {};
    return {record, length};
}

// FNV-1a: the same in every process and every build.
uint32_t hashOf(std::string_view key) {
    uint32_t hash = 2166136261u;
    for (const char c : key) {
        hash ^= static_cast<uint8_t>(c);
        hash *= 16777619u;
    }
    return hash;
}

}  // namespace

RegisteredMessages::RegisteredMessages() {
    for (uint32_t i = 0; i < kSystemNames.size(); ++i)
        known_.emplace(std::string(kSystemNames[i]), kFirstRegisteredMessage + i);
}

RegisteredMessages* RegisteredMessages::get(uint32_t& error) {
    static std::once_flag once;
    static RegisteredMessages* table = nullptr;  // kept to the end of the process
    static uint32_t status = 0;
    std::call_once(once, [] {
        const std::filesystem::path& dir = RuntimeDirectory::get(status);
        if (status != 0) return;
        auto opened = std::make_unique<RegisteredMessages>();
        status = opened->table_.open(dir, "messages", kMagic, kVersion, kRecordSize);
        // No table of the owner's that a member may use: its ids come by hash.
        if (status == ERROR_FILE_NOT_FOUND || status == ERROR_ACCESS_DENIED || status == ERROR_INVALID_DATA)
            status = 0;
        if (status == 0) table = opened.release();
    });
    error = status;
    return table;
}

void RegisteredMessages::catchUp(uint32_t end) {
    std::vector<std::byte> chunk(static_cast<size_t>(kChunk) * kRecordSize);
    while (read_ < end && read_ < kTableMessageIds) {
        const uint32_t got = table_.read(read_, chunk);
        if (got == 0) return;
        for (uint32_t i = 0; i < got && read_ < kTableMessageIds; ++i, ++read_) {
            // Whoever may write the table may write anything: what holds no name names nothing, and a
            // name known already keeps its id.
            const std::string_view name =
                nameIn(reinterpret_cast<const char*>(chunk.data() + static_cast<size_t>(i) * kRecordSize));
            if (!name.empty()) known_.emplace(lowerCase(name), kFirstTableMessage + read_);
        }
    }
}

uint32_t RegisteredMessages::fromTable(const std::string& key, std::string_view name) {
    if (!table_.isOpen()) return 0;
    std::array<std::byte, kRecordSize> record{};
    std::memcpy(record.data(), name.data(), name.size());
    for (int attempt = 0; attempt < kEntries; ++attempt) {
        catchUp(table_.count());
        if (auto it = known_.find(key); it != known_.end()) return it->second;
        if (read_ >= kTableMessageIds) return 0;  // no place left
        uint32_t index = 0;
        // A table cut short under us would give our record a place whose id already stands for
        // another name here.
        if (table_.append(record, index) != 0 || index < read_ || index >= kTableMessageIds) return 0;
        // Whoever entered the same name between our look and our record came first: theirs gives the id.
        catchUp(index + 1);
        if (auto it = known_.find(key); it != known_.end()) return it->second;
        // Our record was written over before we read it back: it is entered again.
    }
    return 0;
}

uint32_t RegisteredMessages::byHash(const std::string& key) {
    // The hash alone gives the id: every process of every user gets the same, whatever names it
    // registered before. Two names of one hash share an id, as they would in any process.
    return kFirstHashedMessage + hashOf(key) % kHashedMessageIds;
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
    id = fromTable(key, name);
    if (id == 0) id = byHash(key);
    if (id == 0) return ERROR_NOT_ENOUGH_MEMORY;
    known_.emplace(key, id);
    return 0;
}

}  // namespace plat::ui
