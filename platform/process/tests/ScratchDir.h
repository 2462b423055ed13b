// A private temporary directory for one test, removed with everything in it.
#pragma once

#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <string>

class ScratchDir {
  public:
    ScratchDir() {
        const char* tmp = std::getenv("TMPDIR");
        // Uses TMPDIR when it is set and non-empty, else /tmp; mkdtemp fills in the six X's in
        // place, in the string's own buffer.
        std::string pattern =
            std::string(tmp && *tmp ? tmp : "/tmp") + "/vesk-process-" + std::to_string(getpid()) + "-XXXXXX";
        // If mkdtemp fails, path_ stays empty: path() returns an empty path and the destructor
        // removes nothing.
        if (mkdtemp(pattern.data())) path_ = pattern;
    }
    ~ScratchDir() {
        std::error_code ec;
        // The error_code overload keeps the destructor from throwing.
        if (!path_.empty()) std::filesystem::remove_all(path_, ec);
    }
    ScratchDir(const ScratchDir&) = delete;
    ScratchDir& operator=(const ScratchDir&) = delete;

    const std::filesystem::path& path() const { return path_; }
    std::filesystem::path operator/(const std::string& name) const { return path_ / name; }

  private:
    std::filesystem::path path_;
};
