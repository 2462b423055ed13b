// KIVTORVA's settings from the subsystem's profile file, looked up one key at a time: the file is
// opened anew for each lookup and read line by line (lines of up to 79 characters); a line beginning
// with "!" is a comment, an empty line is skipped, the line end is dropped, and the first line that
// begins with the key (without regard to case) gives the rest of the line, blanks included.
#pragma once

#include <string>
#include <string_view>

namespace torva {

class SetupProfile {
  public:
    explicit SetupProfile(std::string path) : path_(std::move(path)) {}

    const std::string& path() const { return path_; }
    // The value of `key`, or `fallback` when no line has it or the file cannot be read.
    std::string value(std::string_view key, std::string_view fallback) const;

  private:
    std::string path_;
};

}  // namespace torva
