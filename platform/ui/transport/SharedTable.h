// A table shared by every process of the runtime directory: a file of fixed size mapped into each
// process, locked with flock (released by the kernel when a holder dies, so a crash never leaves it
// locked). The first process to open it creates it whole under a temporary name and links it into
// place, so no process ever sees a half-made table.
#pragma once

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <mutex>

namespace plat::ui {

// The first 16 bytes of every table file.
struct SharedTableHeader {
    uint32_t magic;
    uint32_t version;
    uint64_t size;
};
static_assert(sizeof(SharedTableHeader) == 16);

class SharedTable {
  public:
    SharedTable() = default;
    ~SharedTable();
    SharedTable(const SharedTable&) = delete;
    SharedTable& operator=(const SharedTable&) = delete;

    // Opens `name` in `dir` (mode 0660), creating it when missing; a file of another size, magic or
    // version is refused with ERROR_INVALID_DATA. 0 or an error number.
    uint32_t open(const std::filesystem::path& dir, const char* name, size_t size, uint32_t magic,
                  uint32_t version);

    std::byte* data() const { return data_; }
    size_t size() const { return size_; }

    // Exclusive use of the table among the threads of this process and the other processes.
    class Lock {
      public:
        explicit Lock(SharedTable& table);
        ~Lock();
        Lock(const Lock&) = delete;
        Lock& operator=(const Lock&) = delete;

      private:
        SharedTable& table_;
        std::unique_lock<std::mutex> guard_;
    };

  private:
    int fd_ = -1;
    std::byte* data_ = nullptr;
    size_t size_ = 0;
    std::mutex lock_;  // flock does not exclude the threads of one process from each other
};

}  // namespace plat::ui
