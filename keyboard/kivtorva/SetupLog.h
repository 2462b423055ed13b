// KIVTORVA's log: made anew at every run, each entry a label followed by an optional formatted text
// that carries its own line end. A run whose log cannot be made goes on without one. Closed once,
// whichever way the run ends (the window's end and the program's both close it).
#pragma once

#include <cstdio>
#include <string>

namespace torva {

class SetupLog {
  public:
    SetupLog() = default;
    ~SetupLog() { close(); }
    SetupLog(const SetupLog&) = delete;
    SetupLog& operator=(const SetupLog&) = delete;

    // Creates the file ("wt"); false when it cannot be made.
    bool open(const std::string& path);
    void close();

    void write(const char* label);
    __attribute__((format(printf, 3, 4))) void write(const char* label, const char* format, ...);

  private:
    std::FILE* file_ = nullptr;
};

}  // namespace torva
