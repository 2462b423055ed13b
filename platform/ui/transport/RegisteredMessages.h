// Message ids by name, agreed between all processes of a runtime directory. The names the system's own
// programs register (the relay messages of the OPOS controls, the dialogs' messages) have ids of their
// own, the same in every process without asking anyone. Every other name gets its id from a shared table
// of names in the order they were first entered: 0xC000 + kSystemMessageIds + the place where it was
// first entered. Names never leave the table, as on the home platform, so an id once given stays valid
// for every process.
//
// The table is the directory owner's (transport/SharedTable.h): nobody locks it and members of a
// shared directory's group cannot put one of their own in its place. But every member may write it (their
// processes enter names too), so a record in it is only ever taken for what it says at its own place: a
// record that holds no name names nothing, a torn one at the end keeps nobody's record from a place of its
// own, and no record can change an id that a process has already given. Where the table has no place
// left (a member may fill it) or cannot be used, a name gets the id its hash alone gives in the upper
// half of the range: every process of every user agrees on it, whatever names it entered before. Two
// names that fall on the same id share it, in every process alike.
//
// Two processes that enter the same name at once both append it; each then reads what came before its
// own record, and the first record of the name gives the id to both. The device server opens the table at
// its start, so that it is there for the members' processes.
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
// Ids kept for the system's own names, from 0xC000 on.
inline constexpr uint32_t kSystemMessageIds = 0x40;
// Ids of the table's places, after those; the upper half of the range is left for ids by hash.
inline constexpr uint32_t kTableMessageIds = kRegisteredMessageCount / 2 - kSystemMessageIds;
inline constexpr size_t kMaxMessageName = 255;

class RegisteredMessages {
  public:
    RegisteredMessages();

    // The table of this process's runtime directory, opened once; null with `error` when it cannot be.
    static RegisteredMessages* get(uint32_t& error);

    // The id of a name, entered when new: 0 and the id, or an error number.
    uint32_t idOf(std::string_view name, uint32_t& id);

  private:
    // Takes in the names entered before record `end` that this process has not read yet.
    void catchUp(uint32_t end);
    // The id of `key` (a lower-case name) from the table, entered there when new: 0 when the table has
    // none to give.
    uint32_t fromTable(const std::string& key, std::string_view name);
    // The id of `key` by its hash alone.
    static uint32_t byHash(const std::string& key);

    SharedTable table_;
    std::mutex lock_;
    std::unordered_map<std::string, uint32_t> known_;  // lower-case name -> id, never changed once set
    uint32_t read_ = 0;                                // records of the table taken in
};

}  // namespace plat::ui
