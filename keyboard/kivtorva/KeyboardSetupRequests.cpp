// KeyboardSetup's requests to the keyboard: sending one (the code update to its own driver where there
// is one), the double keys from the profile, enabling and disabling the keyboard (and, on NT 4.0, the
// mouse), and key click and LEDs from the profile.
#include <strings.h>

#include <array>
#include <cstdio>
#include <cstdlib>

#include "contracts/KeyboardRequests.h"
#include "keyboard/kivtorva/KeyboardRequest.h"
#include "keyboard/kivtorva/KeyboardSetup.h"

namespace torva {

namespace {

// SetupProfile matches these keys regardless of case and returns the rest of the line, leading
// blanks included.
constexpr const char* kClickKey = "kivtorva.system.keyboardClick:";
constexpr const char* kLedsKey = "kivtorva.system.keyboardLightsOn:";
constexpr int kDoubleKeyCount = static_cast<int>(kbd::kMaxDoubleKeyPairs);

}  // namespace

// reply_ is shared by every request and overwritten by each one, so a caller must read it before
// sending again. On the VxD builds every request goes to keyboard_ in the VxD buffer. Otherwise
// the code update goes to codeUpdate_ when that device is open (it never is on NT 4.0), and
// everything else goes to keyboard_.
uint32_t KeyboardSetup::send(int n, uint16_t value, std::span<const uint8_t> data) {
    if (vxd_) return keyboard_.send(n, KeyboardRequest::vxd(n, value, data), reply_, log_);
    KeyboardDevice& device = n == kbd::kCodeUpdate && codeUpdate_.isOpen() ? codeUpdate_ : keyboard_;
    return device.send(n, KeyboardRequest::envelope(n, value, data), reply_, log_);
}

std::vector<uint8_t> KeyboardSetup::readDoubleKeys(bool adjacent) {
    // The parser logs each rejected pair, and `adjacent` selects its check; under it the tests'
    // 75,81 fails on the NT PS/2 path but passes on the USB and VxD paths.
    const DoubleKeyParser parser(log_, adjacent);
    // A missing doubleKeyNN line gives "0,0", so every slot is parsed; a key that appears twice
    // counts only by its first line.
    std::array<DoubleKeyPair, kDoubleKeyCount> table{};
    for (int i = 0; i < kDoubleKeyCount; ++i) {
        char key[48];
        // The keys run doubleKey01, doubleKey02 and so on: two digits, starting from 1.
        std::snprintf(key, sizeof key, "kivtorva.system.doubleKey%02d:", i + 1);
        parser.ParseDoubleKey(profile_.value(key, "0,0"), table[i]);
    }
    std::vector<uint8_t> pairs;
    // Undefined slots are dropped and the rest are flattened in slot order, first then second:
    // pairs 75-76 and 80-85 give 75, 76, 80, 85.
    for (const DoubleKeyPair& pair : table) {
        if (!pair.defined()) continue;
        pairs.push_back(pair.first);
        pairs.push_back(pair.second);
    }
    return pairs;
}

uint32_t KeyboardSetup::defineDoubleKeys(bool adjacent) {
    const std::vector<uint8_t> pairs = readDoubleKeys(adjacent);
    // Nothing is sent for an empty list and 0 is returned; callers compare the result with
    // kRequestDone.
    if (pairs.empty()) return 0;
    const uint32_t result = send(kbd::kDefineDoubleKeys, 0, pairs);
    if (result != kRequestDone && !vxd_) log_.write("Double keys definition failed\n");
    return result;
}

// The VxD builds make one attempt and log nothing. Elsewhere each request is retried once, because
// the || sends again only after a failure.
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
    // Only the NT 4.0 build switches the mouse as well.
    if (!nt4) return;
    if (send(kbd::kEnableMouse, 1) == kRequestDone || send(kbd::kEnableMouse, 1) == kRequestDone)
        log_.write("Mouse Enabled.\n");
    else
        log_.write("Retry Failed: Mouse not Enabled.\n");
}

// In the shown code this is called only from the NT PS/2 path; the VxD path brackets its update
// with code-update mode instead.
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
        // The words are matched by prefix without regard to case. Any other word, such as
        // "medium", leaves the value at 0 and is sent as off.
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
        // atoi turns a non-number into 0, which is sent; values outside 0 to 15, such as 16 or a
        // negative value, are not sent.
        const int value = std::atoi(leds.c_str());
        if (vxd_ && value > 15)
            log_.write("Incorrect keyboard LEDs value\n");
        else if (value >= 0 && value <= 15)
            log_.write(send(kbd::kSetLeds, static_cast<uint16_t>(value)) == kRequestDone
                           ? "send keyboard LEDs\n"
                           : "error send keyboard LEDs\n");
    }
}

}  // namespace torva
