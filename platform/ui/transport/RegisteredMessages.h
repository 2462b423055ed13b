// Message ids by name, agreed between all processes of a runtime directory: a shared table of names in
// the order they were first entered; a name's id is 0xC000 + the place where it was first entered.
// Names never leave the table, as on the home platform, so an id once given stays valid for every
// process.
//
// The table is the directory owner's (transport/SharedTable.h): nobody locks it and members of a
// shared directory's group cannot put one of their own in its place. Two processes that enter the
// same name at once both append it; each then reads what came before its own record, and the first
// record of the name gives the id to both. The device server opens the table at its start, so that it
// is there for the members' processes; a member's process that finds no table of the owner's (no
// process of the owner has looked for one yet) keeps its ids to itself, which holds within that
// process.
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

class RegisteredMessages {
  public:
    // The table of this process's runtime directory, opened once; null with `error` when it cannot be.
    static RegisteredMessages* get(uint32_t& error);

    // The id of a name, entered when new: 0 and the id, or an error number.
    uint32_t idOf(std::string_view name, uint32_t& id);

  private:
    // Takes in the names entered before record `end` that this process has not read yet.
    void catchUp(uint32_t end);

    SharedTable table_;
    std::mutex lock_;
    std::unordered_map<std::string, uint32_t> known_;  // lower-case name -> id, never changed once set
    uint32_t read_ = 0;                                // records of the table taken in
    uint32_t ownCount_ = 0;                            // ids given without a table
};

}  // namespace plat::ui
