// KeyboardSetup's paths: on the NT platforms the PS/2 POS keyboard (identity, double keys, the code
// update when the keyboard asks for it, click and LEDs) and the USB POS keyboard (double keys to the
// driver and the registry); the same two on the older platform, through its VxDs.
#include <cstring>

#include "contracts/DriverEnvelope.h"
#include "contracts/KeyboardRequests.h"
#include "keyboard/kivtorva/KeyboardSetup.h"
#include "platform/base/Clock.h"
#include "platform/registry/Registry.h"

namespace torva {

namespace {

// Pause before the second keyboard query in win98Ps2Path; only the answer to the second query is
// read.
constexpr uint32_t kQueryAgainMs = 2000;

// usbPath keeps the double-key pairs for the USB driver here: the pair bytes as a REG_SZ value,
// ended by a 0 byte.
constexpr const char* kUsbDriverKey = "SYSTEM\\CurrentControlSet\\Services\\kivkbpos";
constexpr const char* kDoubleKeysValue = "doubleKeys";

// An open error equal to this value gets the "not supported" log line, and any other nonzero error
// gets the generic one; both end the run with 1.
constexpr uint32_t ERROR_NOT_SUPPORTED = 50;

// Reads two bytes at `offset` in host byte order through memcpy, so the reply needs no alignment.
// A reply too short for them gives 0, which then fails the POS keyboard id check.
uint16_t load16(const std::vector<uint8_t>& bytes, size_t offset) {
    uint16_t value = 0;
    if (offset + 2 <= bytes.size()) std::memcpy(&value, bytes.data() + offset, sizeof value);
    return value;
}

}  // namespace

// ---- the NT platforms ----

int KeyboardSetup::ps2Path() {
    // The NT 4.0 build writes its banner with the opening lines instead. It also opens no
    // code-update device, so send routes the code update through keyboard_ there.
    const bool nt4 = options_.build == Build::Nt4;
    if (!nt4) {
        log_.write("PS/2 attached ZUN POS Keyboard\n");
        log_.write("Log file    : ", "%s\n", logPath_.c_str());
        log_.write("Profile     : ", "%s\n", profile_.path().c_str());
    }
    // A driver that cannot be opened is the only case in these paths that ends with 1; main
    // reports it on stderr.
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

    // On a failed query the id, reader type and EC level keep their earlier values and no QUERY
    // line is logged; the tests expect the not-found branch then.
    if (send(kbd::kQueryKeyboard) == kRequestDone) {
        // On the NT platforms the reply's data follows the driver envelope's header, so every
        // reply offset here is taken from kDriverEnvelopeDataOffset; the VxD path below reads from
        // 0.
        constexpr size_t data = kDriverEnvelopeDataOffset;
        keyboardId_ = load16(reply_, data + kbd::kReplyKeyboardId);
        readerType_ = load16(reply_, data + kbd::kReplyReaderType);
        // Only the masked bits count: the tests' EC level of 0x85 is logged as 05.
        ecLevel_ = reply_[data + kbd::kReplyEcLevel] & kbd::kEcLevelMask;
        log_.write("QUERY_KEYBOARD_PARMS: ", "KeyBoardID = %04X, MSRtype = %04X, EClevel = %02X\n",
                   keyboardId_, readerType_, ecLevel_);
    }
    if (keyboardId_ != kbd::kPosKeyboardId) {
        log_.write("ZUN Retail POS keyboard not found\n");
        return 0;
    }

    // With no pairs in the profile, defineDoubleKeys sends nothing and returns 0, so this line is
    // logged in that case too.
    if (defineDoubleKeys(true) != kRequestDone) log_.write("Double Keys not updated\n");

    // The result is not checked; the done flag is read from reply_ straight after, as this request
    // left it.
    send(kbd::kQueryCodeUpdate);
    if (reply_[kDriverEnvelopeDataOffset + kbd::kReplyCodeUpdateDone] != 0) {
        // A keyboard that has its code already is only enabled: no click and no LEDs.
        log_.write("Code Update already completed.\n");
        enableKeyboard();
        return 0;
    }
    // When no file is returned the update ends here, and click and LEDs are set at once; a
    // keyboard whose code is already current gets neither.
    codeFile_ = openCodeUpdateFile();
    if (codeFile_ == nullptr) {
        enableKeyboard();
        setClickAndLeds();
        return 0;
    }
    // The keyboard stays disabled for the whole timer-driven update, and each way out below
    // enables it again.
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
    // adjacent is false here, so the pairs are checked as on the VxD paths; the tests' 75,81
    // passes here but not on the NT PS/2 path.
    const std::vector<uint8_t> pairs = readDoubleKeys(false);
    log_.write("Update double keys\n");
    plat::Handle key = plat::kNullHandle;
    // The registry is written before the device is opened, so it keeps the pairs even when the
    // open fails and the run ends with 1.
    if (plat::regCreateKey(plat::HKEY_LOCAL_MACHINE, kUsbDriverKey, key) == 0) {
        // The copy gets a trailing 0 so the REG_SZ data is terminated; pairs 75-76, 75-81 and
        // 80-85 store seven bytes.
        std::vector<uint8_t> text(pairs);
        text.push_back(0);
        plat::regSetValue(key, kDoubleKeysValue, plat::REG_SZ, text);
        plat::regCloseKey(key);
    }
    if (keyboard_.open(kbd::kUsbKeyboardDevice) != 0) return 1;
    log_.write("USB Keyboard Handle Found\n");
    log_.write("Do double keys\n");
    // The pairs are sent directly rather than through defineDoubleKeys, so an empty list still
    // goes out, as a request of length 0.
    log_.write(send(kbd::kDefineDoubleKeys, 0, pairs) == kRequestDone ? "double keys done\n"
                                                                      : "Double Keys not updated\n");
    return 0;
}

// ---- the older platform ----

int KeyboardSetup::win98Ps2Path() {
    // This entry has no line end, so the next one follows on the same line, as the test
    // transcripts expect.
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
        // The sleep falls only before the second round, and a failure in either round ends the
        // path with 0.
        if (round == 1) plat::sleepMs(kQueryAgainMs);
        if (send(kbd::kQueryKeyboard) != kRequestDone) {
            log_.write("POS keyboard type not found\n");
            return 0;
        }
    }
    // The VxD reply holds the data from byte 0, with no envelope header.
    keyboardId_ = load16(reply_, kbd::kReplyKeyboardId);
    readerType_ = load16(reply_, kbd::kReplyReaderType);
    ecLevel_ = reply_[kbd::kReplyEcLevel] & kbd::kEcLevelMask;
    if (keyboardId_ != kbd::kPosKeyboardId) {
        log_.write("ZUN Retail POS keyboard not found\n");
        return 0;
    }
    // Click and LEDs are set only after the double keys were sent; a profile without pairs skips
    // them as well.
    if (defineDoubleKeys(false) != kRequestDone)
        log_.write("PS2 - double keys not updated\n");
    else
        setClickAndLeds();

    send(kbd::kQueryCodeUpdate);
    if (reply_[kbd::kReplyCodeUpdateDone] != 0) return 0;
    codeFile_ = openCodeUpdateFile();
    if (codeFile_ == nullptr) return 0;
    // Code-update mode is set to 0 before the update and back to 1 on both exits below, as the NT
    // path disables and enables the keyboard.
    send(kbd::kCodeUpdateMode, 0);
    if (!runCodeUpdate()) {
        log_.write("Could not create Timer.\n");
        send(kbd::kCodeUpdateMode, 1);
        return 0;
    }
    send(kbd::kCodeUpdateMode, 1);
    return 0;
}

// This path sends only the double keys: it writes no registry value and sets no click or LEDs.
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

}  // namespace torva
