/*
 * Keeps the table's entries behind one mutex, each entry Free, Reserved or Open. An opener
 * reserves an entry, then either publishes it with the opened device or unreserves it. Only Open
 * entries are found or released by handle. A handle is its index offset from kChannelHandleBase.
 */
#include "core/channel/ChannelTable.h"

#include "core/channel/chChannelTables.h"

ChannelTable& ChannelTable::instance() {
    // Never destroyed: the library's detach step runs from a static destructor and still needs it.
    static ChannelTable* table = new ChannelTable;
    return *table;
}

uint32_t ChannelTable::handleOf(int index) {
    return kChannelHandleBase + static_cast<uint32_t>(index);
}

int ChannelTable::indexOf(uint32_t handle) {
    // Handles below the base give -1, as do handles at base plus kChannelCount and above. The
    // lower check runs first, so the subtraction cannot wrap.
    if (handle < kChannelHandleBase || handle - kChannelHandleBase >= static_cast<uint32_t>(kChannelCount))
        return -1;
    return static_cast<int>(handle - kChannelHandleBase);
}

int ChannelTable::reserve() {
    std::lock_guard guard(lock_);
    for (size_t i = 0; i < slots_.size(); ++i) {
        if (slots_[i].state == State::Free) {
            slots_[i].state = State::Reserved;
            // Clears the entry so that a reserved slot carries no handles left from an earlier
            // channel.
            slots_[i].entry = {};
            return static_cast<int>(i);
        }
    }
    return -1;
}

void ChannelTable::publish(int index, const ChannelEntry& entry) {
    std::lock_guard guard(lock_);
    slots_[static_cast<size_t>(index)] = {State::Open, entry};
}

void ChannelTable::unreserve(int index) {
    std::lock_guard guard(lock_);
    slots_[static_cast<size_t>(index)] = {};
}

std::optional<ChannelEntry> ChannelTable::find(uint32_t handle) {
    const int index = indexOf(handle);
    // The range check needs no lock; only the slot read does.
    if (index < 0) return std::nullopt;
    std::lock_guard guard(lock_);
    const Slot& slot = slots_[static_cast<size_t>(index)];
    // A Reserved entry is not found, so a channel still being opened stays invisible to callers.
    if (slot.state != State::Open) return std::nullopt;
    return slot.entry;
}

std::optional<ChannelEntry> ChannelTable::release(uint32_t handle) {
    const int index = indexOf(handle);
    if (index < 0) return std::nullopt;
    std::lock_guard guard(lock_);
    Slot& slot = slots_[static_cast<size_t>(index)];
    if (slot.state != State::Open) return std::nullopt;
    const ChannelEntry entry = slot.entry;
    slot = {};
    return entry;
}

std::vector<ChannelEntry> ChannelTable::releaseAll() {
    std::vector<ChannelEntry> open;
    std::lock_guard guard(lock_);
    for (Slot& slot : slots_) {
        if (slot.state == State::Open) open.push_back(slot.entry);
        // Reserved entries are left alone because their openers still hold them; Open entries
        // become Free.
        if (slot.state != State::Reserved) slot = {};
    }
    return open;
}

void ChannelTable::reset() {
    std::lock_guard guard(lock_);
    // Unlike releaseAll, this also frees Reserved entries and closes nothing.
    slots_.fill({});
}
