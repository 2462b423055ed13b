// KIVTORVA: prepares the terminal's POS keyboard once at boot, before the device server starts, with no
// one at the terminal. For a PS/2 POS keyboard it checks the keyboard's identity, defines the double
// keys, updates the keyboard's code from bin/KIV<EC level>.KBD when the keyboard asks for it (one
// step a second from the window's timer), and sets key click and LEDs; for a USB POS keyboard it hands
// the double keys to the USB keyboard driver and leaves them in the registry. Settings come from the
// profile (KIVSYS.RES, or the file the command line names); progress goes to log/KIVTORVA.LOG.
//
// The three builds (Build.h) are this one class; where they differ, the build decides. Its steps have
// a file each: KeyboardSetup.cpp (window, paths, which keyboard), KeyboardSetupPaths.cpp (the PS/2 and
// USB paths), KeyboardSetupRequests.cpp (the requests to the keyboard) and KeyboardSetupCodeUpdate.cpp
// (the timer-paced code update).
#pragma once

#include <array>
#include <atomic>
#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

#include "keyboard/kivtorva/Build.h"
#include "keyboard/kivtorva/DoubleKeyParser.h"
#include "keyboard/kivtorva/KeyboardDevice.h"
#include "keyboard/kivtorva/SetupLog.h"
#include "keyboard/kivtorva/SetupProfile.h"
#include "platform/ui/Ui.h"

namespace torva {

class KeyboardSetup {
  public:
    struct Options {
        Build build = Build::Win2000;
        // The install root ("" when the program's path was too long to take it from).
        std::string root;
        // The command line: the profile's path when not empty.
        std::string commandLine;
        // The system's version for the log's opening lines.
        int versionMajor = 0;
        int versionMinor = 0;
    };

    explicit KeyboardSetup(Options options);
    ~KeyboardSetup();
    KeyboardSetup(const KeyboardSetup&) = delete;
    KeyboardSetup& operator=(const KeyboardSetup&) = delete;

    // The whole run on the calling thread: 0, or 1 when a driver could not be opened.
    int run();

    // The run's window, 0 until it is made (any thread may ask).
    plat::Hwnd window() const { return windowSeen_.load(); }
    // Timer ticks taken so far (tests step the clock against it).
    int ticks() const { return ticksSeen_.load(); }

    // The paths of the run.
    const std::string& logPath() const { return logPath_; }
    const std::string& profilePath() const { return profile_.path(); }
    const std::string& codeUpdatePattern() const { return codePattern_; }

  private:
    static plat::LResult windowProc(plat::Hwnd hwnd, uint32_t message, plat::WParam wParam,
                                    plat::LParam lParam);

    void openingLines();
    int ps2Path();
    int usbPath();
    int win98Ps2Path();
    int win98UsbPath();

    // Request n to the keyboard (the code update to the code-update driver where there is one).
    uint32_t send(int n, uint16_t value = 0, std::span<const uint8_t> data = {});
    // Reads the 60 pairs and moves the defined ones to the front: their bytes, first then second key.
    std::vector<uint8_t> readDoubleKeys(bool adjacent);
    // The pairs read, sent when there is one; 256 when they went.
    uint32_t defineDoubleKeys(bool adjacent);
    void enableKeyboard();
    void disableKeyboard();
    void setClickAndLeds();
    // Opens the code-update file for the keyboard's EC level; null (logged) when there is none usable.
    std::FILE* openCodeUpdateFile();
    uint32_t SendCodeUpdate();
    // The message loop with the code update's timer; false when the timer could not be made.
    bool runCodeUpdate();
    void onTimer();
    void onTimerWin2000();
    void onTimerNt4();
    void onTimerWin98();
    void stopTimer();
    void endLoop();

    const Options options_;
    const bool vxd_;
    std::string logPath_;
    std::string codePattern_;
    SetupProfile profile_;
    SetupLog log_;

    KeyboardDevice keyboard_;
    KeyboardDevice codeUpdate_;
    std::vector<uint8_t> reply_;

    plat::Hwnd window_ = 0;
    // The keyboard's parameters from the query.
    uint16_t keyboardId_ = 0;
    uint16_t readerType_ = 0;
    uint8_t ecLevel_ = 0;
    // The code update.
    std::FILE* codeFile_ = nullptr;
    uint16_t tick_ = 0;
    uint16_t state_ = 0;
    bool timerRunning_ = false;
    std::atomic<int> ticksSeen_{0};
    std::atomic<plat::Hwnd> windowSeen_{0};
};

}  // namespace torva
