// What the five download programs share around their own run: the one-instance lock, the install
// root and current directory, the log file, the command line, the window (hidden, or a text window on
// the status window's block), the timer that drives the run, the message loop, and the stop signals.
// Each program gives its constants (LoaderProfile) and its run (LoaderProgram).
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <string_view>

#include "loaders/common/LoaderCommandLine.h"
#include "loaders/common/LoaderLog.h"
#include "loaders/common/LoaderOptions.h"
#include "platform/ui/Ui.h"

namespace loaders {

// The exit status of a run whose device went offline in the middle of it and did not come back in
// time (LoaderRun::DeviceLost); every other run ends with 0, as the old programs' always did.
inline constexpr int kExitDeviceLost = 3;

enum class LoaderWindow { Hidden, Text };
enum class QuietWindow { Hide, Minimise };

struct LoaderProfile {
    std::string_view upperName;  // lock, window class and usage ("KIVfld73" for the firmware loader)
    std::string_view lowerName;  // log file and client names
    std::span<const LoaderOption> options;  // the program's options (LoaderCommandLine.h)
    OptionVariant variant;
    std::string_view directory;  // "dll" or "font" below the install root: the current directory
    LoaderWindow window;
    std::string_view title;  // the text window's
    int fontHeight;          // of the text window's "FixedSys"
    QuietWindow quietWindow;
    uint32_t timerMs;
    std::string_view usage;
    // Required options missing: the "Error: Missing ..." lines before the usage (variant B programs).
    bool namesMissingOptions;
    // What --help shows beneath the usage: the options the program takes, with what each does.
    std::string_view optionsHelp;
};

class LoaderProgram {
  public:
    virtual ~LoaderProgram() = default;
    // What the command line gave: the frame fills it before CheckOptions.
    LoaderSettings& Settings() { return settings_; }
    // A program's own refusal of an option value after the parsing (-1: none; else the exit code,
    // having logged why).
    virtual int CheckOptions(LoaderLog& /*log*/) { return -1; }
    // After the window: the program's preparation (file, client initialisation). -1 to go on, else
    // the exit code.
    virtual int Prepare(LoaderLog& log, plat::Hwnd window) = 0;
    // One timer tick: true when the run has ended.
    virtual bool Tick() = 0;
    // After the message loop: release and close what the run holds.
    virtual void End() = 0;
    // Whether the run ended for its device lost in the middle of it (the exit status says so).
    virtual bool DeviceLost() const { return false; }
    // Why the run did not load, for standard error once it is over: empty when it loaded, or when the
    // program has already said why there.
    virtual std::string WhyNotLoaded() const { return {}; }

  protected:
    LoaderSettings settings_;
};

// The program's start-up, run and end; the exit code.
int RunLoader(const LoaderProfile& profile, LoaderProgram& program, int argc, char** argv);

// The full path of the program's log file (root/log/<lower name>.log).
std::string LogFilePath(const LoaderProfile& profile);

}  // namespace loaders
