// The channel table of Windows NT: 200 entries, each a device opened for one channel with its kind
// and, for keyboard channels, its two events. Entry i is the channel handle 0xCBDA0000 + i. Taking
// a free entry is atomic across threads; an entry being opened is not yet in use.
#pragma once

#include <array>
#include <cstdint>
#include <mutex>
#include <optional>
#include <vector>

#include "core/channel/chChannelTables.h"
#include "platform/base/Handle.h"

struct ChannelEntry {
    plat::Handle device = plat::kNullHandle;
    int kind = 0;
    plat::Handle dataEvent = plat::kNullHandle;
    plat::Handle queryEvent = plat::kNullHandle;
};

class ChannelTable {
  public:
    static ChannelTable& instance();

    // Reserves the first free entry: its index, or -1 when all are taken.
    int reserve();
    // Makes a reserved entry an open channel.
    void publish(int index, const ChannelEntry& entry);
    // Gives a reserved entry back.
    void unreserve(int index);
    // The open channel of a handle, if it is one.
    std::optional<ChannelEntry> find(uint32_t handle);
    // Frees the open channel of a handle and returns what it held; none when it was not open.
    std::optional<ChannelEntry> release(uint32_t handle);
    // Frees every open channel (the library's last detach) and returns what they held.
    std::vector<ChannelEntry> releaseAll();
    // Marks every entry free without looking at it (the library's first attach).
    void reset();

    static uint32_t handleOf(int index);

  private:
    enum class State : uint8_t { Free, Reserved, Open };
    struct Slot {
        State state = State::Free;
        ChannelEntry entry;
    };
    ChannelTable() = default;
    // The index of a handle of the channel form, or -1.
    static int indexOf(uint32_t handle);

    std::mutex lock_;
    std::array<Slot, kChannelCount> slots_;
};
