// One registry store: the tree of keys kept in one store file, as this process last saw it. Every
// operation runs under the store's mutex (threads of this process), after taking in the file again when
// another process replaced it since; a change also runs under the store file's lock (other processes)
// and is written back before its lock is let go, so it is never lost to another process's change.
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <mutex>
#include <string_view>

#include "platform/registry/RegistryText.h"
#include "platform/registry/StoreFile.h"

namespace plat::reg {

class RegistryStore {
  public:
    explicit RegistryStore(std::filesystem::path path);

    const std::filesystem::path& path() const { return file_.path(); }

    // Runs `op` on the current tree. Returns op's result, or the error that kept the tree from being read
    // (ERROR_REGISTRY_CORRUPT for a file that does not parse).
    uint32_t read(const std::function<uint32_t(RegRoots&)>& op);

    // Runs `op` under the exclusive file lock. When op returns 0 and has set `changed`, the tree is
    // written back; should that fail, the file is taken in again, which undoes op's change in memory
    // too. op must leave the tree alone when it returns an error.
    uint32_t write(const std::function<uint32_t(RegRoots&, bool& changed)>& op);

  private:
    uint32_t refresh();
    // Says once per file as found that it is not in order (Registry.h).
    void reportFault(const StoreFile::Identity& identity, size_t line, std::string_view text, bool refused);

    std::mutex mutex_;
    StoreFile file_;
    RegRoots roots_;
    bool faultSaid_ = false;
    StoreFile::Identity faultIdentity_;
};

}  // namespace plat::reg
