// A table every process of the runtime directory shares: a file of fixed-size records that processes
// only ever add to, each record one write on a descriptor opened for appending (so that records of
// processes writing at once never mix), and read with pread. Nobody locks it, so nobody can hold the
// others up by locking it for good; and it is never mapped, so a file cut short by whoever may write it
// makes reads come up short instead of bringing the reader down.
//
// Every process of the directory may write the table, so a reader takes nothing in it on trust: it
// reads whole records at their places and skips what is no record, and a torn record at the end does not
// keep the next one from its own place.
//
// The table is the directory owner's. A process of the owner makes it when it is missing (whole, under
// a temporary name first, then linked into place, so that no process ever sees a half-made one) and
// puts a table of its own in place of anything else it finds under the name: a file another user made,
// a symbolic link, something that is not a plain file, a table of another layout. A process of another
// user (a member of a shared directory's group) uses the owner's table only: it never makes one, so
// none of its files can stand where the owner's belongs.
#pragma once

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <span>

#include "platform/base/UniqueFd.h"

namespace plat::ui {

// The head of every table file, at the start of its first record-sized block; the records follow.
struct SharedTableHeader {
    uint32_t magic;
    uint32_t version;
    uint32_t recordSize;
    uint32_t reserved;
};
static_assert(sizeof(SharedTableHeader) == 16);

class SharedTable {
  public:
    SharedTable() = default;
    SharedTable(const SharedTable&) = delete;
    SharedTable& operator=(const SharedTable&) = delete;

    // Opens the table `name` in `dir`, as above: 0 or an error. For a process that is not the
    // directory's owner: ERROR_FILE_NOT_FOUND when the owner has made none yet, ERROR_ACCESS_DENIED for a
    // file that is not the owner's, ERROR_INVALID_DATA for one of another layout.
    uint32_t open(const std::filesystem::path& dir, const char* name, uint32_t magic, uint32_t version,
                  uint32_t recordSize);
    bool isOpen() const { return static_cast<bool>(fd_); }

    // The whole records in the table now.
    uint32_t count() const;
    // Reads records from `first` into `out` (a whole number of records): how many came whole.
    uint32_t read(uint32_t first, std::span<std::byte> out) const;
    // Adds `record` (recordSize bytes) at the end, as a whole record: 0 and its index, or an error.
    uint32_t append(std::span<const std::byte> record, uint32_t& index);

  private:
    // One write at the end: 0 and where the file ends after it, or an error.
    uint32_t writeAtEnd(std::span<const std::byte> bytes, uint64_t& end);

    UniqueFd fd_;
    uint32_t recordSize_ = 0;
};

}  // namespace plat::ui
