#include "loaders/common/LoaderFrame.h"

#include <cstdio>
#include <cstring>
#include <filesystem>
#include <memory>

#include "client/ClientApiBinding.h"
#include "core/statuswindow/StatusWindow.h"
#include "platform/base/CommandLine.h"
#include "platform/base/Handle.h"
#include "platform/base/InstallRoot.h"
#include "platform/process/StopSignalWatcher.h"
#include "platform/shm/FileMapping.h"

namespace loaders {

namespace {

constexpr uint32_t kExitCommand = 258;
constexpr uint32_t kWsOverlappedWindow = 0x00CF0000;
constexpr int32_t kShowNormal = 1, kShowMinimised = 2, kHide = 0;
constexpr char kBanner[] = "Vesk download utility\n";

struct FrameState {
    const LoaderProfile* profile = nullptr;
    LoaderProgram* program = nullptr;
    LoaderLog* log = nullptr;
};
FrameState gFrame;

plat::LResult HiddenProc(plat::Hwnd hwnd, uint32_t message, plat::WParam wParam, plat::LParam lParam) {
    if (message == plat::WM_CLOSE) {
        plat::postQuitMessage(0);
        return 0;
    }
    return plat::defWindowProc(hwnd, message, wParam, lParam);
}

plat::LResult TextProc(plat::Hwnd hwnd, uint32_t message, plat::WParam wParam, plat::LParam lParam) {
    switch (message) {
        case plat::WM_CREATE: {
            const int rc = CreateKIVWindowInfo(hwnd);
            if (rc == 1) {
                SetKIVWindowFont(hwnd, "FixedSys", gFrame.profile->fontHeight);
                // Printed as every line is: into the log and the window (the log's window sink is set
                // once the window exists).
                if (gFrame.log != nullptr) gFrame.log->Write(kBanner);
                WriteKIVWindowText(hwnd, kBanner);
            }
            return rc;
        }
        case plat::WM_DESTROY:
        case plat::WM_CLOSE:
            DestroyKIVWindowInfo(hwnd);
            plat::postQuitMessage(0);
            return 1;
        case plat::WM_CHAR:
            WriteKIVWindowText(hwnd, std::string(1, static_cast<char>(wParam)));
            return 1;
        case plat::WM_COMMAND:
            if ((wParam & 0xFFFF) == kExitCommand) plat::postMessage(hwnd, plat::WM_CLOSE, 0, 0);
            return 1;
        default:
            if (RouteKIVWindowMessage(hwnd, message, wParam, lParam)) return 1;
            return plat::defWindowProc(hwnd, message, wParam, lParam);
    }
}

void OnTimer(plat::Hwnd hwnd, uint32_t /*message*/, uint64_t timerId, uint32_t /*tick*/) {
    if (gFrame.program != nullptr && gFrame.program->Tick()) {
        plat::killTimer(hwnd, timerId);
        plat::postMessage(hwnd, plat::WM_CLOSE, 0, 0);
    }
}

// The one-instance lock, held for the run and let go on every way out of it: an object nobody holds
// does not stay behind in shared memory.
struct InstanceLock {
    plat::Handle handle = plat::kNullHandle;
    InstanceLock() = default;
    InstanceLock(const InstanceLock&) = delete;
    InstanceLock& operator=(const InstanceLock&) = delete;
    ~InstanceLock() {
        if (handle != plat::kNullHandle) plat::closeHandle(handle);
    }
};

// A message of the option parser as standard error gets it, after the program's name: without the
// empty name of variant A (": illegal option -- K") or variant B's "Error: ".
std::string ForStandardError(std::string_view program, std::string_view line) {
    for (const std::string_view lead : {std::string_view(": "), std::string_view("Error: ")}) {
        if (line.substr(0, lead.size()) == lead) {
            line.remove_prefix(lead.size());
            break;
        }
    }
    return std::string(program) + ": " + std::string(line);
}

void ReportMissing(const LoaderProfile& profile, unsigned missing, LoaderLog& log) {
    if (profile.namesMissingOptions) {
        if (missing & 1) log.aprintf("Error: Missing Port Number\n");
        if (missing & 2) log.aprintf("Error: Missing Slot Number\n");
        if (missing & 4) log.aprintf("Error: Missing Font File Name\n");
    }
    log.Write(std::string(profile.usage));
}

}  // namespace

std::string LogFilePath(const LoaderProfile& profile) {
    std::string lower(profile.lowerName);
    return (plat::installRoot() / "log" / (lower + ".log")).string();
}

int RunLoader(const LoaderProfile& profile, LoaderProgram& program, int argc, char** argv) {
    const std::string upper(profile.upperName);
    // --help and --version alone on the line are answered the way of the other programs; any other line
    // is the old programs' (LoaderCommandLine.h).
    if (argc == 2 && (std::strcmp(argv[1], "--help") == 0 || std::strcmp(argv[1], "--version") == 0)) {
        if (std::strcmp(argv[1], "--help") == 0) {
            std::fputs(std::string(profile.usage).c_str(), stdout);
            std::fputs(std::string(profile.optionsHelp).c_str(), stdout);
        } else {
            const std::string_view version = plat::CommandLine::systemVersion();
            std::printf("%s (Vesk) %.*s\n", upper.c_str(), static_cast<int>(version.size()), version.data());
        }
        return 0;
    }
    // Stop signals become WM_CLOSE from a thread of their own: blocked before any thread exists.
    StopSignalWatcher::BlockStopSignals();

    InstanceLock lock;
    bool existed = false;
    if (plat::createFileMapping((upper + "_LOCK").c_str(), 32, lock.handle, &existed) == 0 && existed) {
        std::fprintf(stderr, "%s: already running\n", upper.c_str());
        return 0;
    }
    plat::ensureMessageQueue();

    const std::filesystem::path root = plat::installRoot();
    std::error_code ec;
    std::filesystem::current_path(root / std::string(profile.directory), ec);
    std::filesystem::create_directory(root / "log", ec);
    LoaderLog log;
    if (!log.Open(LogFilePath(profile)))
        std::fprintf(stderr, "%s: cannot open %s; the log goes to the standard error stream\n", upper.c_str(),
                     LogFilePath(profile).c_str());
    gFrame = {&profile, &program, &log};

    plat::Hwnd window = 0;
    const std::string className = upper + "WndClass";
    auto makeWindow = [&](plat::WndProc proc, uint32_t extra, std::string_view title) {
        plat::registerClass(className, proc, extra);
        window = plat::createWindow(className, title, kWsOverlappedWindow, 0, nullptr);
        return window != 0;
    };
    if (profile.window == LoaderWindow::Hidden) {
        if (!makeWindow(&HiddenProc, 0, profile.upperName)) {
            std::fprintf(stderr, "%s: the window cannot be made\n", upper.c_str());
            return 0;
        }
        plat::showWindow(window, kShowMinimised);
    }

    // The old programs' command line, on purpose (LoaderCommandLine.h says why). What the parser says of
    // a wrong option goes to the log and to standard error.
    LoaderSettings& settings = program.Settings();
    bool wrongOption = false;
    auto parserSays = [&](const std::string& line) {
        log.Write(line);
        std::fputs(ForStandardError(upper, line).c_str(), stderr);
        wrongOption = true;
    };
    switch (ParseLoaderCommandLine(JoinArguments(argc, argv), profile.options, profile.variant, settings,
                                   parserSays)) {
        case CommandLineOutcome::Run:
            break;
        case CommandLineOutcome::Usage:
            log.Write(std::string(profile.usage));
            // -? asks for the usage; after a wrong option standard error gets it too, with the options
            // the program truly takes beneath it, as --help gives them (the old usage leaves some out).
            if (wrongOption) {
                std::fputs(std::string(profile.usage).c_str(), stderr);
                std::fputs(std::string(profile.optionsHelp).c_str(), stderr);
            }
            return 0;
        case CommandLineOutcome::DoesNotFit:
            // An argument of more than 99 characters or more than 19 arguments: refused with the usage.
            log.Write(std::string(profile.usage));
            std::fprintf(stderr, "%s: an argument is too long or there are too many\n", upper.c_str());
            return 1;
    }
    log.SetDebug(settings.run.debug);
    if (const int rc = program.CheckOptions(log); rc != -1) return rc;
    if (const unsigned missing = settings.Missing(); missing != 0) {
        ReportMissing(profile, missing, log);
        std::fprintf(stderr, "%s: -P, -S and the file are required\n", upper.c_str());
        return 1;
    }

    if (profile.window == LoaderWindow::Text) {
        if (!makeWindow(&TextProc, sizeof(void*), profile.title)) {
            std::fprintf(stderr, "%s: the window cannot be made\n", upper.c_str());
            return 0;
        }
        log.SetWindowSink([window](const std::string& text) { WriteKIVWindowText(window, text); });
        if (!settings.run.quiet) {
            plat::showWindow(window, kShowNormal);
        } else {
            plat::showWindow(window, profile.quietWindow == QuietWindow::Hide ? kHide : kShowMinimised);
        }
    }

    // The client library's end runs here, at the end of the run, so the exit handler finds nothing left
    // to end.
    auto endRun = [&] {
        program.End();
        kivclient::termClientApi();
    };
    // A run that did not load says why on standard error, whatever its exit status.
    auto sayWhyNotLoaded = [&] {
        if (const std::string why = program.WhyNotLoaded(); !why.empty())
            std::fprintf(stderr, "%s: %s\n", upper.c_str(), why.c_str());
    };
    if (const int rc = program.Prepare(log, window); rc != -1) {
        sayWhyNotLoaded();
        endRun();
        return rc;
    }
    if (plat::setTimer(window, 1, profile.timerMs, &OnTimer) == 0) {
        log.aprintf("SetTimer(CallBack) failed\n");
        std::fprintf(stderr, "%s: the timer that drives the run cannot be set\n", upper.c_str());
        endRun();
        return 0;
    }
    int exitCode = 0;
    {
        StopSignalWatcher stops(window);
        plat::Msg msg;
        while (plat::getMessage(msg)) plat::dispatchMessage(msg);
        exitCode = static_cast<int>(msg.wParam);
    }
    log.SetWindowSink(nullptr);
    sayWhyNotLoaded();
    endRun();
    gFrame = {};
    if (exitCode == 0 && program.DeviceLost()) exitCode = kExitDeviceLost;
    return exitCode;
}

}  // namespace loaders
