#include "keyboard/kivtorva/KeyboardSetup.h"

#include <strings.h>

#include <algorithm>
#include <cctype>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <ctime>

#include "contracts/DriverEnvelope.h"
#include "contracts/KeyboardRequests.h"
#include "keyboard/kivtorva/KeyboardRequest.h"
#include "platform/base/Clock.h"
#include "platform/base/WinError.h"
#include "platform/registry/Registry.h"

namespace torva {

namespace {

constexpr const char* kClassName = "KIVTORVA";
constexpr const char* kTitle = "KIVTORVA UTILITY";
constexpr const char* kTitle98 = "POS KBD";
// Asked before a minimised window is restored: 0 keeps it minimised.
constexpr uint32_t WM_QUERYOPEN = 0x0013;

constexpr uint64_t kTimerId = 1;
constexpr uint32_t kTimerPeriodMs = 1000;
constexpr uint16_t kMaxTicks = 15;
constexpr uint32_t kQueryAgainMs = 2000;

constexpr const char* kAttachedKey = "Software\\ZUN\\Vesk";
constexpr const char* kAttachedValue = "PosSystemAttachedKeyboard";
constexpr const char* kUsbDriverKey = "SYSTEM\\CurrentControlSet\\Services\\kivkbpos";
constexpr const char* kDoubleKeysValue = "doubleKeys";

constexpr const char* kClickKey = "kivtorva.system.keyboardClick:";
constexpr const char* kLedsKey = "kivtorva.system.keyboardLightsOn:";
constexpr int kDoubleKeyCount = static_cast<int>(kbd::kMaxDoubleKeyPairs);

// A code-update file: its length word and at least nothing more, at most what a request holds.
constexpr long kMinCodeFile = 2;
constexpr long kMaxCodeFile = static_cast<long>(kbd::kMaxCodeUpdateFile);

constexpr uint32_t ERROR_NOT_SUPPORTED = 50;

// What the registry says is attached: 1 PS/2, 0 USB, anything else none.
uint32_t attachedKeyboard() {
    plat::Handle key = plat::kNullHandle;
    uint32_t value = 0xFFFFFFFF;
    if (plat::regOpenKey(plat::HKEY_LOCAL_MACHINE, kAttachedKey, key) != 0) return value;
    if (plat::regQueryDword(key, kAttachedValue, value) != 0) value = 0xFFFFFFFF;
    plat::regCloseKey(key);
    return value;
}

uint16_t load16(const std::vector<uint8_t>& bytes, size_t offset) {
    uint16_t value = 0;
    if (offset + 2 <= bytes.size()) std::memcpy(&value, bytes.data() + offset, sizeof value);
    return value;
}

}  // namespace

KeyboardSetup::KeyboardSetup(Options options)
    : options_(std::move(options)),
      vxd_(options_.build == Build::Win98),
      logPath_(options_.root + "/log/KIVTORVA.LOG"),
      codePattern_(options_.root + "/bin/KIV%03d.KBD"),
      profile_(options_.commandLine.empty() ? options_.root + "/KIVSYS.RES" : options_.commandLine),
      keyboard_(vxd_),
      codeUpdate_(vxd_) {}

KeyboardSetup::~KeyboardSetup() {
    if (codeFile_ != nullptr) std::fclose(codeFile_);
    if (window_ != 0) plat::destroyWindow(window_);
    plat::unregisterClass(kClassName);
}

plat::LResult KeyboardSetup::windowProc(plat::Hwnd hwnd, uint32_t message, plat::WParam wParam,
                                        plat::LParam lParam) {
    auto* self = static_cast<KeyboardSetup*>(plat::getWindowPtr(hwnd, plat::GWLP_USERDATA));
    switch (message) {
        case WM_QUERYOPEN:
        case plat::WM_PAINT:
        case plat::WM_CREATE:
        case plat::WM_COMMAND:
            return 0;
        case plat::WM_DESTROY:
            if (self != nullptr) self->log_.close();
            plat::postQuitMessage(0);
            return 0;
        case plat::WM_TIMER:
            if (self != nullptr) self->onTimer();
            return 0;
        default:
            return plat::defWindowProc(hwnd, message, wParam, lParam);
    }
}

int KeyboardSetup::run() {
    plat::registerClass(kClassName, &KeyboardSetup::windowProc, 0);
    window_ = plat::createWindow(kClassName, vxd_ ? kTitle98 : kTitle, 0, 0, nullptr);
    if (window_ != 0) {
        plat::setWindowPtr(window_, plat::GWLP_USERDATA, this);
        plat::showWindow(window_, plat::SW_SHOWMINNOACTIVE);
        windowSeen_ = window_;
    }
    log_.open(logPath_);
    openingLines();

    int exitCode = 0;
    if (options_.build == Build::Nt4) {
        exitCode = ps2Path();
    } else {
        const uint32_t attached = attachedKeyboard();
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
    log_.write("\n", "%s\n", std::string(52, '=').c_str());
    const std::time_t now = std::chrono::system_clock::to_time_t(plat::clock().wallNow());
    std::tm local{};
    localtime_r(&now, &local);
    char date[32];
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

// ---- the NT platforms ----

int KeyboardSetup::ps2Path() {
    const bool nt4 = options_.build == Build::Nt4;
    if (!nt4) {
        log_.write("PS/2 attached ZUN POS Keyboard\n");
        log_.write("Log file    : ", "%s\n", logPath_.c_str());
        log_.write("Profile     : ", "%s\n", profile_.path().c_str());
    }
    if (const uint32_t error = keyboard_.open(kbd::kPlanarKeyboardDevice); error != 0) {
        log_.write(error == ERROR_NOT_SUPPORTED ? "Invalid Handle - Device not supported\n"
                                                : "Invalid Handle.\n");
        return 1;
    }
    log_.write("Keyboard Handle Found\n");
    if (!nt4) {
        if (const uint32_t error = codeUpdate_.open(kbd::kCodeUpdateDevice); error != 0) {
            log_.write(error == ERROR_NOT_SUPPORTED ? "Invalid Handle - CodeUpdate Device not supported\n"
                                                    : "Invalid CodeUpdate Device Handle.\n");
            return 1;
        }
        log_.write("Keyboard CodeUpdate Device Handle Found\n");
    }

    if (send(kbd::kQueryKeyboard) == kRequestDone) {
        constexpr size_t data = kDriverEnvelopeDataOffset;
        keyboardId_ = load16(reply_, data + kbd::kReplyKeyboardId);
        readerType_ = load16(reply_, data + kbd::kReplyReaderType);
        ecLevel_ = reply_[data + kbd::kReplyEcLevel] & kbd::kEcLevelMask;
        log_.write("QUERY_KEYBOARD_PARMS: ", "KeyBoardID = %04X, MSRtype = %04X, EClevel = %02X\n",
                   keyboardId_, readerType_, ecLevel_);
    }
    if (keyboardId_ != kbd::kPosKeyboardId) {
        log_.write("ZUN Retail POS keyboard not found\n");
        return 0;
    }

    if (defineDoubleKeys(true) != kRequestDone) log_.write("Double Keys not updated\n");

    send(kbd::kQueryCodeUpdate);
    if (reply_[kDriverEnvelopeDataOffset + kbd::kReplyCodeUpdateDone] != 0) {
        // A keyboard that has its code already is only enabled: no click and no LEDs.
        log_.write("Code Update already completed.\n");
        enableKeyboard();
        return 0;
    }
    codeFile_ = openCodeUpdateFile();
    if (codeFile_ == nullptr) {
        enableKeyboard();
        setClickAndLeds();
        return 0;
    }
    disableKeyboard();
    if (!runCodeUpdate()) {
        log_.write("Could not create Timer.\n");
        enableKeyboard();
        return 0;
    }
    enableKeyboard();
    return 0;
}

int KeyboardSetup::usbPath() {
    log_.write("USB System attached GELMAR keyboard\n");
    const std::vector<uint8_t> pairs = readDoubleKeys(false);
    log_.write("Update double keys\n");
    plat::Handle key = plat::kNullHandle;
    if (plat::regCreateKey(plat::HKEY_LOCAL_MACHINE, kUsbDriverKey, key) == 0) {
        std::vector<uint8_t> text(pairs);
        text.push_back(0);
        plat::regSetValue(key, kDoubleKeysValue, plat::REG_SZ, text);
        plat::regCloseKey(key);
    }
    if (keyboard_.open(kbd::kUsbKeyboardDevice) != 0) return 1;
    log_.write("USB Keyboard Handle Found\n");
    log_.write("Do double keys\n");
    log_.write(send(kbd::kDefineDoubleKeys, 0, pairs) == kRequestDone ? "double keys done\n"
                                                                      : "Double Keys not updated\n");
    return 0;
}

// ---- the older platform ----

int KeyboardSetup::win98Ps2Path() {
    log_.write("PS/2 system attached keyboard");
    log_.write("Code Update : ", "%s\n", codePattern_.c_str());
    log_.write("Log file    : ", "%s\n", logPath_.c_str());
    log_.write("Profile     : ", "%s\n", profile_.path().c_str());
    if (const uint32_t error = keyboard_.open(kbd::kSystemKeyboardVxd); error != 0) {
        log_.write(error == ERROR_NOT_SUPPORTED ? "Device not support DeviceIOCTL\n" : "VKD failed!!!\n");
        return 1;
    }
    // The keyboard is asked twice, two seconds apart; the second answer counts.
    for (int round = 0; round < 2; ++round) {
        if (round == 1) plat::sleepMs(kQueryAgainMs);
        if (send(kbd::kQueryKeyboard) != kRequestDone) {
            log_.write("POS keyboard type not found\n");
            return 0;
        }
    }
    keyboardId_ = load16(reply_, kbd::kReplyKeyboardId);
    readerType_ = load16(reply_, kbd::kReplyReaderType);
    ecLevel_ = reply_[kbd::kReplyEcLevel] & kbd::kEcLevelMask;
    if (keyboardId_ != kbd::kPosKeyboardId) {
        log_.write("ZUN Retail POS keyboard not found\n");
        return 0;
    }
    if (defineDoubleKeys(false) != kRequestDone)
        log_.write("PS2 - double keys not updated\n");
    else
        setClickAndLeds();

    send(kbd::kQueryCodeUpdate);
    if (reply_[kbd::kReplyCodeUpdateDone] != 0) return 0;
    codeFile_ = openCodeUpdateFile();
    if (codeFile_ == nullptr) return 0;
    send(kbd::kCodeUpdateMode, 0);
    if (!runCodeUpdate()) {
        log_.write("Could not create Timer.\n");
        send(kbd::kCodeUpdateMode, 1);
        return 0;
    }
    send(kbd::kCodeUpdateMode, 1);
    return 0;
}

int KeyboardSetup::win98UsbPath() {
    log_.write("USB system attached keyboard");
    log_.write("Log file    : ", "%s\n", logPath_.c_str());
    log_.write("Profile     : ", "%s\n", profile_.path().c_str());
    if (const uint32_t error = keyboard_.open(kbd::kUsbKeyboardVxd); error != 0) {
        log_.write(error == ERROR_NOT_SUPPORTED ? "Device not support DeviceIOCTL\n" : "VKD failed!!!\n");
        return 1;
    }
    log_.write("Double keys dowload\n");
    if (defineDoubleKeys(false) != kRequestDone) log_.write("Double keys not updated\n");
    return 0;
}

// ---- requests ----

uint32_t KeyboardSetup::send(int n, uint16_t value, std::span<const uint8_t> data) {
    if (vxd_) return keyboard_.send(n, KeyboardRequest::vxd(n, value, data), reply_, log_);
    KeyboardDevice& device = n == kbd::kCodeUpdate && codeUpdate_.isOpen() ? codeUpdate_ : keyboard_;
    return device.send(n, KeyboardRequest::envelope(n, value, data), reply_, log_);
}

std::vector<uint8_t> KeyboardSetup::readDoubleKeys(bool adjacent) {
    const DoubleKeyParser parser(log_, adjacent);
    std::array<DoubleKeyPair, kDoubleKeyCount> table{};
    for (int i = 0; i < kDoubleKeyCount; ++i) {
        char key[48];
        std::snprintf(key, sizeof key, "kivtorva.system.doubleKey%02d:", i + 1);
        parser.ParseDoubleKey(profile_.value(key, "0,0"), table[i]);
    }
    std::vector<uint8_t> pairs;
    for (const DoubleKeyPair& pair : table) {
        if (!pair.defined()) continue;
        pairs.push_back(pair.first);
        pairs.push_back(pair.second);
    }
    return pairs;
}

uint32_t KeyboardSetup::defineDoubleKeys(bool adjacent) {
    const std::vector<uint8_t> pairs = readDoubleKeys(adjacent);
    if (pairs.empty()) return 0;
    const uint32_t result = send(kbd::kDefineDoubleKeys, 0, pairs);
    if (result != kRequestDone && !vxd_) log_.write("Double keys definition failed\n");
    return result;
}

void KeyboardSetup::enableKeyboard() {
    if (vxd_) {
        send(kbd::kEnableKeyboard, 1);
        return;
    }
    const bool nt4 = options_.build == Build::Nt4;
    if (send(kbd::kEnableKeyboard, 1) == kRequestDone || send(kbd::kEnableKeyboard, 1) == kRequestDone)
        log_.write(nt4 ? "Keyboard Enabled.\n" : " Keyboard Enabled.\n");
    else
        log_.write(nt4 ? "Retry Failed: Could not Enable Keyboard.\n"
                       : " Retry Failed: Could not Enable Keyboard.\n");
    if (!nt4) return;
    if (send(kbd::kEnableMouse, 1) == kRequestDone || send(kbd::kEnableMouse, 1) == kRequestDone)
        log_.write("Mouse Enabled.\n");
    else
        log_.write("Retry Failed: Mouse not Enabled.\n");
}

void KeyboardSetup::disableKeyboard() {
    if (send(kbd::kEnableKeyboard, 0) == kRequestDone || send(kbd::kEnableKeyboard, 0) == kRequestDone)
        log_.write("Keyboard Disabled.\n");
    else
        log_.write("Retry Failed: Could not Disable Keyboard.\n");
    if (options_.build != Build::Nt4) return;
    if (send(kbd::kDisableMouse, 0) == kRequestDone || send(kbd::kDisableMouse, 0) == kRequestDone)
        log_.write("Mouse Disabled.\n");
    else
        log_.write("Retry Failed: Could not Disable Mouse.\n");
}

void KeyboardSetup::setClickAndLeds() {
    const std::string click = profile_.value(kClickKey, "");
    if (!click.empty()) {
        const char* word = click.c_str();
        while (*word == ' ' || *word == '\t') ++word;
        int value = 0;
        if (strncasecmp(word, "OFF", 3) == 0)
            value = 0;
        else if (strncasecmp(word, "SOFT", 4) == 0)
            value = 1;
        else if (strncasecmp(word, "LOUD", 4) == 0)
            value = 2;
        if (vxd_ && value > 3)
            log_.write("Incorrect keyboard click value\n");
        else
            log_.write(send(kbd::kSetKeyClick, static_cast<uint16_t>(value)) == kRequestDone
                           ? "send keyboard click\n"
                           : "error send keyboard click\n");
    }
    const std::string leds = profile_.value(kLedsKey, "");
    if (!leds.empty()) {
        const int value = std::atoi(leds.c_str());
        if (vxd_ && value > 15)
            log_.write("Incorrect keyboard LEDs value\n");
        else if (value >= 0 && value <= 15)
            log_.write(send(kbd::kSetLeds, static_cast<uint16_t>(value)) == kRequestDone
                           ? "send keyboard LEDs\n"
                           : "error send keyboard LEDs\n");
    }
}

// ---- the code update ----

std::FILE* KeyboardSetup::openCodeUpdateFile() {
    // Only the file's own name is formatted: the root is a path, not a format.
    char leaf[16];
    std::snprintf(leaf, sizeof leaf, "KIV%03d.KBD", ecLevel_);
    const std::string name = options_.root + "/bin/" + leaf;
    if (!vxd_) log_.write("Trying POS code update with", ": %s\n", name.c_str());
    std::FILE* file = std::fopen(name.c_str(), "rb");
    if (file == nullptr) {
        if (!vxd_) log_.write("No POS code update file.");
        return nullptr;
    }
    // A file a request cannot carry whole, or without its length word, is not sent at all.
    long size = -1;
    if (std::fseek(file, 0, SEEK_END) == 0) size = std::ftell(file);
    std::rewind(file);
    if (size < kMinCodeFile || size > kMaxCodeFile) {
        log_.write("Code update file refused: ", "%ld bytes\n", size);
        std::fclose(file);
        return nullptr;
    }
    return file;
}

uint32_t KeyboardSetup::SendCodeUpdate() {
    std::vector<uint8_t> bytes(kMaxCodeFile);
    const size_t length = std::fread(bytes.data(), 1, bytes.size(), codeFile_);
    std::fclose(codeFile_);
    codeFile_ = nullptr;
    if (length < static_cast<size_t>(kMinCodeFile)) return plat::ERROR_INVALID_DATA;
    return send(kbd::kCodeUpdate, 0, std::span<const uint8_t>(bytes).subspan(2, length - 2));
}

bool KeyboardSetup::runCodeUpdate() {
    tick_ = 0;
    state_ = 0;
    if (window_ == 0 || plat::setTimer(window_, kTimerId, kTimerPeriodMs) == 0) return false;
    timerRunning_ = true;
    plat::Msg msg{};
    while (plat::getMessage(msg)) plat::dispatchMessage(msg);
    return true;
}

void KeyboardSetup::stopTimer() {
    if (timerRunning_) plat::killTimer(window_, kTimerId);
    timerRunning_ = false;
}

void KeyboardSetup::endLoop() {
    plat::postQuitMessage(0);
}

void KeyboardSetup::onTimer() {
    if (!timerRunning_) return;
    switch (options_.build) {
        case Build::Win2000:
            onTimerWin2000();
            break;
        case Build::Nt4:
            onTimerNt4();
            break;
        case Build::Win98:
            onTimerWin98();
            break;
    }
    ++ticksSeen_;
}

void KeyboardSetup::onTimerWin2000() {
    ++tick_;
    log_.write("WM_TIMER: ", "TimerCount %d\n", tick_);
    if (tick_ > kMaxTicks) {
        log_.write("Code update timed out\n");
        stopTimer();
        enableKeyboard();
        endLoop();
        return;
    }
    log_.write(" CodeUpdateState", " %d: TimerCount %d\n", state_, tick_);
    switch (state_) {
        case 0:
            if (tick_ != 1) break;
            if (SendCodeUpdate() == kRequestDone) {
                log_.write(" Start Code Update: ", "TimerCount %d\n", tick_);
                state_ = 1;
            } else {
                log_.write(" Code update failed\n");
                enableKeyboard();
                stopTimer();
                endLoop();
            }
            break;
        case 1:
            if (send(kbd::kQueryCodeUpdate) == kRequestDone) {
                log_.write(" QueryUpdate Success: ", "TimerCount %d\n", tick_);
                if (reply_[kDriverEnvelopeDataOffset + kbd::kReplyCodeUpdateDone] == 1) {
                    log_.write(" Code Update Done.\n");
                    state_ = 2;
                } else {
                    log_.write(" Code Update NOT Complete yet.\n");
                }
            } else {
                log_.write(" QueryUpdate Failed: ", "TimerCount %d\n", tick_);
                state_ = 4;
            }
            break;
        case 2:
            setClickAndLeds();
            state_ = 3;
            break;
        default:
            stopTimer();
            enableKeyboard();
            endLoop();
            break;
    }
}

void KeyboardSetup::onTimerNt4() {
    ++tick_;
    if (tick_ > kMaxTicks) {
        log_.write("Code update timed out\n");
        stopTimer();
        enableKeyboard();
        endLoop();
        return;
    }
    switch (state_) {
        case 0:
            if (tick_ != 1) break;
            if (SendCodeUpdate() == kRequestDone) {
                log_.write("Start Code Update\n");
                state_ = 1;
            } else {
                log_.write("Code update failed\n");
                enableKeyboard();
                stopTimer();
                endLoop();
            }
            break;
        case 1:
            if (send(kbd::kQueryCodeUpdate) == kRequestDone &&
                reply_[kDriverEnvelopeDataOffset + kbd::kReplyCodeUpdateDone] == 1) {
                log_.write("Code Update Done.\n");
                state_ = 2;
            }
            break;
        case 2:
            setClickAndLeds();
            state_ = 3;
            break;
        default:
            log_.write("Code update completed\n");
            stopTimer();
            enableKeyboard();
            endLoop();
            break;
    }
}

void KeyboardSetup::onTimerWin98() {
    ++tick_;
    switch (state_) {
        case 0:
            if (tick_ != 1) break;
            if (SendCodeUpdate() == kRequestDone) {
                log_.write("Start Code Update\n");
                state_ = 1;
            } else {
                stopTimer();
                log_.write("Code update failed\n");
                endLoop();
            }
            break;
        case 1:
            send(kbd::kQueryCodeUpdate);
            if (reply_[kbd::kReplyCodeUpdateDone] == 1) {
                state_ = 2;
            } else if (tick_ > kMaxTicks) {
                stopTimer();
                send(kbd::kCodeUpdateMode, 1);
                log_.write("Code update timed out\n");
                send(kbd::kEnableKeyboard, 1);
                endLoop();
            }
            break;
        case 2:
            send(kbd::kEnableKeyboard, 1);
            state_ = 3;
            break;
        default:
            stopTimer();
            send(kbd::kCodeUpdateMode, 1);
            log_.write("Code update completed\n");
            endLoop();
            break;
    }
}

}  // namespace torva
