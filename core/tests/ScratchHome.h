// A home directory of its own for a test process's subsystem objects (log files and traces land
// there), made under the temporary directory and removed with everything in it. No GoogleTest in it:
// the fuzz targets use it too.
#pragma once

#include <stdlib.h>
#include <unistd.h>

#include <filesystem>
#include <string>
#include <string_view>

class ScratchHome {
  public:
    explicit ScratchHome(std::string_view tag) {
        std::string pattern = (std::filesystem::temp_directory_path() /
                               ("vesk-" + std::string(tag) + "-" + std::to_string(getpid()) + "-XXXXXX"))
                                  .string();
        if (mkdtemp(pattern.data()) != nullptr) path_ = pattern;
    }
    ~ScratchHome() {
        std::error_code ignored;
        if (!path_.empty()) std::filesystem::remove_all(path_, ignored);
    }
    ScratchHome(const ScratchHome&) = delete;
    ScratchHome& operator=(const ScratchHome&) = delete;

    const std::string& path() const { return path_; }

  private:
    std::string path_;
};
