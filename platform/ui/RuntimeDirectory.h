// Where this service keeps what processes share: the listening sockets and the machine-wide tables.
// VESK_RUNTIME_DIR when set, else $XDG_RUNTIME_DIR/vesk, else /tmp/vesk-<uid>. The directory is made
// with mode 0770 when missing; one that is not a plain directory of the calling user is refused, since
// whoever owns it could read our messages or plant sockets of their own.
#pragma once

#include <cstdint>
#include <filesystem>

namespace plat::ui {

class RuntimeDirectory {
  public:
    // The directory of this process, resolved and checked once; empty with `error` when it is refused.
    static const std::filesystem::path& get(uint32_t& error);

    // Resolves and checks the directory named by the environment now (no caching): 0 or an error.
    static uint32_t prepare(std::filesystem::path& out);
};

}  // namespace plat::ui
