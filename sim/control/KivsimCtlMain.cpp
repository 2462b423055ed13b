// kivsimctl: the hands at the simulated terminal, through kivsim's control device (SimControl.h). The
// commands, their operands and ranges are in kProgram below (kivsimctl --help); each family of them
// (keyboards, SIO link devices, the serial drawer, the USB tree) is a file of its own (KivsimCtl.h). kivsim
// of this user's runtime directory is reached as every process reaches it. Exit code 0 when done (a key
// the disabled keyboard ignored included: the line printed says so), 1 when kivsim or the control device
// refused (the reason on standard error), 2 for a wrong command line (the operand at fault named).
#include <string_view>

#include "platform/base/CommandLine.h"
#include "sim/control/KivsimCtl.h"
#include "sim/control/SimControl.h"

namespace {

// Holds the program name, usage and help text given to CommandLine. The ranges it tells must agree
// with the NumberOperands and simctl limits the commands check; only two of them are pinned at
// compile time below.
constexpr plat::CommandLine::Program kProgram{
    "kivsimctl",
    "usage: kivsimctl [--usb] key NUMBER [SHIFT]\n"
    "       kivsimctl [--usb] swipe TEXT\n"
    "       kivsimctl [--usb] state\n"
    "       kivsimctl sio CARD PORT ADDRESS key NUMBER [SHIFT]\n"
    "       kivsimctl sio CARD PORT ADDRESS close\n"
    "       kivsimctl sio CARD PORT ADDRESS flags FLAGS\n"
    "       kivsimctl sio CARD PORT ADDRESS state [BYTES]\n"
    "       kivsimctl sio CARD PORT ADDRESS script WORD...\n"
    "       kivsimctl sio CARD PORT ADDRESS power|unplug|replug\n"
    "       kivsimctl usb list\n"
    "       kivsimctl usb show|plug|unplug NAME\n"
    "       kivsimctl usb input NAME INTERFACE BYTE...\n"
    "       kivsimctl usb ups NAME online|alarm|shutdown|BYTE\n"
    "       kivsimctl usb scan LABEL\n"
    "       kivsimctl usb key NAME NUMBER [SHIFT]\n"
    "       kivsimctl usb swipe NAME TEXT\n"
    "       kivsimctl usb fail NAME COUNT [COMMAND]\n"
    "       kivsimctl drawer state|close DRAWER|unplug DRAWER|plug DRAWER|mute|unmute|delay MS\n",
    "The hands at the simulated terminal that kivsim plays, through its control device.\n"
    "\n"
    "The system board's POS keyboard (--usb: the USB POS keyboard):\n"
    "  key NUMBER [SHIFT]  presses key NUMBER (1-255); SHIFT 0-3: bit 0 shift, bit 1 alternate\n"
    "                      (default 0)\n"
    "  swipe TEXT          draws a card whose tracks read TEXT (1-1024 characters, e.g.\n"
    "                      ';4111111111111111=2912?')\n"
    "  state               prints what the system has told the keyboard\n"
    "\n"
    "A device on an SIO link, named by its card as the terminal description numbers it (CARD 1-8), its\n"
    "port (PORT 0x11 or 0x22) and its address (ADDRESS 0x00-0x7F), e.g. \"sio 1 0x11 0x10 key 5\":\n"
    "  key NUMBER [SHIFT]  presses a key on the SIO keyboard there (ranges as above)\n"
    "  close               closes the SIO cash drawer there by hand\n"
    "  flags FLAGS         sets the SIO printer's flags (0-3): bit 0 paper out, bit 1 cover open\n"
    "  fail UNITS          the SIO printer refuses its next UNITS download commands (0-1000)\n"
    "  state [BYTES]       prints the device's state and its link's counters; a printer's last BYTES\n"
    "                      bytes printed (0-4096, default 256)\n"
    "  script WORD...      how the device's link misbehaves from now on, in the words of the terminal\n"
    "                      description's \"cardN.portP.addrA.script\" entries but dmAtStart (they\n"
    "                      replace the script it had; \"none\" alone: a link that behaves):\n"
    "                        silent               answers no poll (the address looks empty)\n"
    "                        ackDelayMs=N         busy N ms after taking data (0-600000)\n"
    "                        loseHostFrames=N     the next N information frames of the host are lost\n"
    "                        loseAnswers=N        the next N information frames of the device are lost\n"
    "                        duplicateAnswers=N   the next N information frames of the device go twice\n"
    "                        corruptHostFrames=N  the next N frames of the host arrive corrupted\n"
    "                                             (the counts 0-1000)\n"
    "                        resendMs=N           it resends an unacknowledged frame after N ms\n"
    "                                             (1-600000, default 1000)\n"
    "  power               cycles the device's power: it forgets what it kept, its link starts over\n"
    "  unplug              pulls its cable: it answers nothing until replugged\n"
    "  replug              puts its cable back: it starts as after a power cycle\n"
    "\n"
    "The USB tree, its devices named as the terminal description names them (usb.NAME):\n"
    "  usb list            one line per device: kind, hub, port, serial, plugged or unplugged\n"
    "  usb show NAME       the device's identity, interfaces and what its HID interfaces were sent\n"
    "  usb plug NAME       plugs it in (a hub brings back what hangs on it)\n"
    "  usb unplug NAME     pulls it out (a hub takes along what hangs on it)\n"
    "  usb input NAME INTERFACE BYTE...\n"
    "                      the device's HID interface INTERFACE (0-3) sends the input report BYTE...\n"
    "                      (each 0-255, the report id first)\n"
    "  usb ups NAME STATUS the UPS's new status byte, sent to the host once it has asked for it:\n"
    "                      online (0), alarm (0x01), shutdown (0x10) or a BYTE (0-255)\n"
    "  usb scan LABEL      the barcode scanner reads LABEL (1 to 59 characters)\n"
    "  usb key NAME NUMBER [SHIFT]\n"
    "                      presses a key on the USB POS keyboard NAME (ranges as above)\n"
    "  usb swipe NAME TEXT draws a card through the USB POS keyboard NAME's reader (1-1024\n"
    "                      characters); \"usb show\" tells what a display shows (its text line)\n"
    "  usb fail NAME COUNT [COMMAND]\n"
    "                      the character/graphic display NAME reports a hardware error for its next\n"
    "                      COUNT commands (0 clears), or only for those whose first byte is COMMAND\n"
    "                      (0-255, e.g. 0xA8 a font block); \"usb show\" tells what its font memory holds\n"
    "The serial cash drawer behind its pseudo-terminal (the terminal description's serialDrawer):\n"
    "  drawer state        prints its port and device, its drawers, its status byte, muted and delay\n"
    "  drawer close N      closes drawer N (1 or 2) by hand\n"
    "  drawer unplug N     pulls drawer N out; drawer plug N plugs it in again\n"
    "  drawer mute         it hears and never answers; drawer unmute: it answers again\n"
    "  drawer delay MS     it waits MS ms (0-600000) before each answer\n"
    "\n"
    "Numbers are decimal, or hexadecimal after \"0x\". Exit status: 0 when done, 1 when kivsim or\n"
    "the device refused (the reason on standard error), 2 for a wrong command line.\n"};

// The build fails if kbd::kMaxInputData or simctl::kMaxSioPrinted change while the help still says
// 1-1024 and 0-4096.
static_assert(kbd::kMaxInputData == 1024 && simctl::kMaxSioPrinted == 4096, "the ranges --help tells");

// The value line.next reports for --usb.
constexpr int kUsbOption = 'u';
// The one long option: --usb takes no argument and, with a null flag pointer, comes back as
// kUsbOption.
constexpr option kOptions[] = {{"usb", no_argument, nullptr, kUsbOption}};

}  // namespace

int main(int argc, char** argv) {
    plat::CommandLine line(kProgram, argc, argv, "", kOptions);
    // The planar keyboard is the default; only --usb switches to the USB POS keyboard. Giving
    // --usb twice has the same effect as once.
    auto keyboard = simctl::Keyboard::Planar;
    // Every option is read before any operand, so --usb counts wherever it stands among the
    // options.
    for (int option; line.next(option);) {
        if (option == kUsbOption) keyboard = simctl::Keyboard::Usb;
    }
    // When the command line already holds an exit status, it is returned before any operand is
    // looked at.
    if (line.exitStatus()) return *line.exitStatus();
    const kivsimctl::Operands args = line.operands();
    // This refusal also guarantees keyboardCommand a first operand to read as its command.
    if (args.empty()) return line.refuse("a command is needed: key, swipe, state, sio, usb or drawer");
    const std::string_view family = args[0];
    // The family is the first operand; usb, sio and drawer get the operands after their family
    // word.
    if (family == "usb") {
        // --usb only picks a keyboard, so it is refused for the other families rather than
        // silently ignored; "kivsimctl --usb drawer state" asks nothing.
        if (keyboard == simctl::Keyboard::Usb)
            return line.refuse("--usb is for the keyboard commands, not usb");
        return kivsimctl::usbCommand(line, args.subspan(1));
    }
    if (family == "sio") {
        if (keyboard == simctl::Keyboard::Usb)
            return line.refuse("--usb is for the keyboard commands, not sio");
        return kivsimctl::sioCommand(line, args.subspan(1));
    }
    if (family == "drawer") {
        if (keyboard == simctl::Keyboard::Usb)
            return line.refuse("--usb is for the keyboard commands, not drawer");
        return kivsimctl::drawerCommand(line, args.subspan(1));
    }
    // Every other first word, including key, swipe, state and unknown words, goes to
    // keyboardCommand with the whole operand list. There the word is checked, and an unknown one
    // is named in the refusal.
    return kivsimctl::keyboardCommand(line, args, keyboard);
}
