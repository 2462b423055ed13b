// Looking at the processes a test started, and the environment it gives them.
#pragma once

#include <sys/types.h>

#include <filesystem>
#include <string>
#include <vector>

namespace vesktest {

// The environment of this process, with `entries` ("NAME=value") added or replacing those of their names.
std::vector<std::string> environmentWith(const std::vector<std::string>& entries);

// The processes of this machine whose program lies below `directory`.
std::vector<pid_t> processesRunningFrom(const std::filesystem::path& directory);

}  // namespace vesktest
