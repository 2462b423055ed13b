#include "core/channel/ProgramStarter.h"

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <string>
#include <string_view>

#include "core/channel/ProgramLauncher.h"
#include "core/log/ErrorLog.h"
#include "core/requests/PosStatus.h"
#include "platform/base/PathMap.h"
#include "platform/base/WinError.h"

namespace {

constexpr char kModule[] = "ProgramStarter.cpp, syscode, Vesk core library";
constexpr uint32_t kEventStartFailed = 24201;
// The loaders take their options from a command line of this length at most.
constexpr size_t kMaxArgumentText = 79;
constexpr size_t kMaxDebuggerWord = 255;
constexpr char kDefaultDebugger[] = "CVW.EXE";

uint16_t blockLength(const std::string& text) {
    return static_cast<uint16_t>(std::min<size_t>(text.size(), UINT16_MAX));
}

int reportStartFailure(const std::string& program, const std::string& arguments, uint32_t systemError,
                       int cErrno) {
    const int32_t runtimeError = cErrno;
    clErrorLog(kEventStartFailed, POSERR_SYS_OS_ERROR, systemError, kModule, program.data(),
               blockLength(program), arguments.data(), blockLength(arguments), &runtimeError,
               sizeof runtimeError);
    return POSERR_SYS_OS_ERROR;
}

std::string withoutTrailingBlanks(std::string text) {
    text.erase(text.find_last_not_of(' ') + 1);
    return text;
}

std::vector<std::string> splitOnBlanks(std::string_view text) {
    std::vector<std::string> words;
    for (size_t start = text.find_first_not_of(' '); start != std::string_view::npos;) {
        const size_t end = std::min(text.find(' ', start), text.size());
        words.emplace_back(text.substr(start, end - start));
        start = text.find_first_not_of(' ', end);
    }
    return words;
}

// The debugger program named by the first word of a debugger text.
std::string debuggerProgram(std::string_view debugger) {
    const size_t start = debugger.find_first_not_of(' ');
    if (start == std::string_view::npos) return kDefaultDebugger;
    debugger.remove_prefix(start);
    const size_t end = std::min({debugger.find(' '), debugger.size(), kMaxDebuggerWord});
    return std::string(debugger.substr(0, end));
}

// Starts `program` with the argument text `arguments`, under the debugger if one is given. The program
// is found in the install tree's bin directory and started with the command line split into words:
// no shell ever sees it.
int startProgram(std::string program, std::string arguments, const char* debugger) {
    // Cutting the text would hand the loader another file name than the one asked for: refuse instead.
    if (arguments.size() > kMaxArgumentText)
        return reportStartFailure(program, arguments, plat::ERROR_FILENAME_EXCED_RANGE, ENAMETOOLONG);
    if (debugger && *debugger) {
        arguments = withoutTrailingBlanks(program + " " + arguments);
        program = debuggerProgram(debugger);
    }

    ProgramLaunch launch;
    launch.commandLine = program + " " + arguments;
    launch.argv = splitOnBlanks(launch.commandLine);
    // Only a bare program name is looked up; a debugger word with a path in it names nothing of ours.
    launch.program = plat::programPath(program);
    if (launch.program.empty())
        return reportStartFailure(program, arguments, plat::ERROR_INVALID_NAME, EINVAL);

    const LaunchResult result = chLaunchProgram(launch);
    if (result.started) return POS_SUCCESS;
    // A start that failed without an error number is a failure all the same.
    return reportStartFailure(program, arguments, result.systemError, result.cErrno);
}

// "-P %d -S %d" of the port and the slot, as both loaders expect their options to begin.
std::string portAndSlot(int port, int slot) {
    return "-P " + std::to_string(port) + " -S " + std::to_string(slot);
}

}  // namespace

int chStartM7cDownload(int slot, int port, const char* debugger) {
    return startProgram("KIVM7CLD.EXE", portAndSlot(port, slot) + " -C", debugger);
}

int chStart73Firmload(int slot, int port, const char* fileName, const char* debugger) {
    return startProgram("KIVFLD73.EXE", portAndSlot(port, slot) + " -F " + (fileName ? fileName : ""),
                        debugger);
}
