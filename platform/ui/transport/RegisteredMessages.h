// Message ids by name, agreed between all processes of a runtime directory: a shared table of names in
// the order they were first registered; a name's id is 0xC000 + its place. Names never leave the
// table, as on the home platform, so an id once given stays valid for every process.
#pragma once

#include <cstddef>
#include <cstdint>
#include <mutex>
#include <string>
#include <string_view>
#include <unordered_map>

#include "platform/ui/transport/SharedTable.h"

namespace plat::ui {

inline constexpr uint32_t kRegisteredMessageCount = 0x4000;
inline constexpr size_t kMaxMessageName = 255;

struct RegisteredMessagesHeader {
    SharedTableHeader table;
    uint32_t count;  // names in use
    uint8_t reserved[44];
};
static_assert(offsetof(RegisteredMessagesHeader, count) == 16);
static_assert(sizeof(RegisteredMessagesHeader) == 64);

class RegisteredMessages {
  public:
    // The table of this process's runtime directory, opened once; null with `error` when it cannot be.
    static RegisteredMessages* get(uint32_t& error);

    // The id of a name, entered when new: 0 and the id, or an error number.
    uint32_t idOf(std::string_view name, uint32_t& id);

  private:
    SharedTable table_;
    std::mutex cacheLock_;
    std::unordered_map<std::string, uint32_t> cache_;  // lower-case name -> id, never stale
};

}  // namespace plat::ui
