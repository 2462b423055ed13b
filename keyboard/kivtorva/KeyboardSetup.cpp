// KeyboardSetup: the run's window, its paths and log, and which keyboard's path the run takes. The steps
// are beside it: the PS/2 and USB paths (KeyboardSetupPaths.cpp), the requests to the keyboard
// (KeyboardSetupRequests.cpp) and the timer-paced code update (KeyboardSetupCodeUpdate.cpp).
#include "keyboard/kivtorva/KeyboardSetup.h"

#include <chrono>
#include <ctime>

#include "platform/base/Clock.h"
#include "platform/registry/Registry.h"

namespace torva {

namespace {

// One class name serves registration, creation and unregistration, so the three must agree.
constexpr const char* kClassName = "KIVTORVA";
constexpr const char* kTitle = "KIVTORVA UTILITY";
constexpr const char* kTitle98 = "POS KBD";
// Asked before a minimised window is restored: 0 keeps it minimised.
constexpr uint32_t WM_QUERYOPEN = 0x0013;

// The key under HKEY_LOCAL_MACHINE and the value name that attachedKeyboard reads.
constexpr const char* kAttachedKey = "Software\\ZUN\\Vesk";
constexpr const char* kAttachedValue = "PosSystemAttachedKeyboard";

// What the registry says is attached: 1 PS/2, 0 USB, anything else none.
uint32_t attachedKeyboard() {
    plat::Handle key = plat::kNullHandle;
    // 0xFFFFFFFF stays when the key cannot be opened or the value cannot be read, and run treats
    // it as no keyboard.
    uint32_t value = 0xFFFFFFFF;
    if (plat::regOpenKey(plat::HKEY_LOCAL_MACHINE, kAttachedKey, key) != 0) return value;
    if (plat::regQueryDword(key, kAttachedValue, value) != 0) value = 0xFFFFFFFF;
    plat::regCloseKey(key);
    return value;
}

}  // namespace

// The profile path is the command line when one is given; both devices take the same VxD choice,
// which is true only for the Win98 build.
KeyboardSetup::KeyboardSetup(Options options)
    : options_(std::move(options)),
      vxd_(options_.build == Build::Win98),
      logPath_(options_.root + "/log/KIVTORVA.LOG"),
      codePattern_(options_.root + "/bin/KIV%03d.KBD"),
      profile_(options_.commandLine.empty() ? options_.root + "/KIVSYS.RES" : options_.commandLine),
      keyboard_(vxd_),
      codeUpdate_(vxd_) {}

KeyboardSetup::~KeyboardSetup() {
    // The code-update file can still be open here when the run ended before SendCodeUpdate took
    // it.
    if (codeFile_ != nullptr) std::fclose(codeFile_);
    if (window_ != 0) plat::destroyWindow(window_);
    plat::unregisterClass(kClassName);
}

plat::LResult KeyboardSetup::windowProc(plat::Hwnd hwnd, uint32_t message, plat::WParam wParam,
                                        plat::LParam lParam) {
    // Messages that arrive before run stores the pointer find self null and are handled without
    // it.
    auto* self = static_cast<KeyboardSetup*>(plat::getWindowPtr(hwnd, plat::GWLP_USERDATA));
    switch (message) {
        case WM_QUERYOPEN:
        case plat::WM_PAINT:
        case plat::WM_CREATE:
        case plat::WM_COMMAND:
            return 0;
        case plat::WM_DESTROY:
            // Posting quit is what ends a message loop that is running.
            if (self != nullptr) self->log_.close();
            plat::postQuitMessage(0);
            return 0;
        case plat::WM_TIMER:
            // Timer ticks drive the whole code update; see onTimer.
            if (self != nullptr) self->onTimer();
            return 0;
        default:
            return plat::defWindowProc(hwnd, message, wParam, lParam);
    }
}

int KeyboardSetup::run() {
    plat::registerClass(kClassName, &KeyboardSetup::windowProc, 0);
    // A window that cannot be made does not stop the run; only the code update's timer needs it.
    window_ = plat::createWindow(kClassName, vxd_ ? kTitle98 : kTitle, 0, 0, nullptr);
    if (window_ != 0) {
        plat::setWindowPtr(window_, plat::GWLP_USERDATA, this);
        plat::showWindow(window_, plat::SW_SHOWMINNOACTIVE);
        windowSeen_ = window_;
    }
    log_.open(logPath_);
    openingLines();

    int exitCode = 0;
    // The Nt4 build never reads the registry and always takes the PS/2 path.
    if (options_.build == Build::Nt4) {
        exitCode = ps2Path();
    } else {
        const uint32_t attached = attachedKeyboard();
        // A value that is neither 1 nor 0 only logs a line, and the run ends with 0.
        if (attached == 1)
            exitCode = vxd_ ? win98Ps2Path() : ps2Path();
        else if (attached == 0)
            exitCode = vxd_ ? win98UsbPath() : usbPath();
        else
            log_.write(vxd_ ? "No system keyboard selected\n" : "No system keyboard\n");
    }
    log_.close();
    return exitCode;
}

void KeyboardSetup::openingLines() {
    // A line of 52 '=' sets each run apart in the log.
    log_.write("\n", "%s\n", std::string(52, '=').c_str());
    const std::time_t now = std::chrono::system_clock::to_time_t(plat::clock().wallNow());
    std::tm local{};
    localtime_r(&now, &local);
    char date[32];
    // asctime_r's text ends with its own newline.
    log_.write(asctime_r(&local, date));
    switch (options_.build) {
        case Build::Win2000:
            log_.write("Windows NT version: ", "%d.%d .\n", options_.versionMajor, options_.versionMinor);
            break;
        case Build::Nt4:
            log_.write("Windows NT version: ", "%d.%d  ", options_.versionMajor, options_.versionMinor);
            log_.write("Code Update : ", "%s\n", codePattern_.c_str());
            log_.write("Log file    : ", "%s\n", logPath_.c_str());
            log_.write("Profile     : ", "%s\n", profile_.path().c_str());
            break;
        case Build::Win98:
            log_.write("Windows 98 version: ", "%d.%d  ", options_.versionMajor, options_.versionMinor);
            log_.write("MS-DOS version: ", "%d.%d\n", options_.versionMajor, options_.versionMinor);
            break;
    }
}

}  // namespace torva
