// The terminal description: which simulated terminal kivsim plays, in X resource syntax, read with
// the resource manager (platform/base/ResourceDatabase.h) into the machine's description (sim/machine/
// MachineDescription.h), the registry values the drivers read, and each card's firmware model.
//
// One "name: value" line per entry; "!" starts a comment line. Names are tight ("card1.window", never
// "*window"), compared with case. Numbers are decimal, or hexadecimal after "0x"; booleans are "true" or
// "false". Reading is strict: an entry that is unknown, given twice, loosely bound, or whose value does
// not parse or is out of bounds is reported with its name, and nothing is built. Directive lines ("#")
// and continued lines are refused as well.
//
//   terminal.biosIdByte        BIOS identification byte at 0xFE000 (default 0xFF)
//   terminal.modelByte         machine model byte at 0xFFFFE (default 0xFC)
//   terminal.optionSelectBus   the option-select bus is present (default false)
//   terminal.systemBoardId     the system board's id on it (default 0xFFFF)
//   terminal.identifier        written at start as "Identifier" of HKLM\HARDWARE\DESCRIPTION\SYSTEM
//   terminal.ioaddr            written at start as "Ioaddr" of HKLM\SOFTWARE\ZUN\Vesk
//                              (either absent: the registry keeps what it has)
//   terminal.boardRegisters    the board registers at 0x3D6/0x3D7 and 0x3D0/0x3D1 are present
//   terminal.cmos.RR           CMOS register RR (two hex digits, 00-7F); default 0
//   terminal.cmosExtended.RR   extended CMOS register RR (40-7F)
//   terminal.boardPrimary.RR   primary board register RR (00-FF); terminal.boardAux.RR the aux bank
//
//   cardN.*                    adapter card N, 1-8, numbered without gaps in the machine's order:
//   cardN.kind                 isa, identificationPort or optionSelect (required)
//   cardN.ioBase               I/O base (required for isa and identificationPort; default 0)
//   cardN.adapterId            identification-port id or option-select adapter id (required for both)
//   cardN.slot                 option-select slot 1-8 (required for optionSelect)
//   cardN.window               physical address of the 2 KB window (default 0: none)
//   cardN.irq                  interrupt line (default 7)
//   cardN.selfTestMs           self-test time after power-on and reset (default 0)
//   cardN.neverReady           the card never comes ready (default false)
//   cardN.windowMappable       the window can be mapped (default true)
//   cardN.firmware             none (takes images, never answers; default), loopback (answers a
//                              request with the last image taken: a model for tests and benchmarks)
//                              or sio (the SIO card's firmware, sim/sio/SioFirmware.h, with the link
//                              devices below)
//   cardN.sioSelfTestMs        sio: the firmware's self-test time after a reset command (default 1500)
//   cardN.nvram                the card's NVRAM is fitted (default true)
//   cardN.nvramAddress         ISA cards: the NVRAM bank pair's address
//   cardN.nvramSize            bytes of the chip (default: the card's own size)
//   cardN.nvramFile            file in the state directory keeping the NVRAM (default: not kept)
//   cardN.machineId            the machine id written into the NVRAM at every start
//
//   cardN.portP.addrA          sio: a device on the card's link, P the port in hex (11 or 22), A its
//                              address in two hex digits (01-7F, not 7A, the card's own), and what it is
//                              (sim/sio/devices/SioDeviceSet.h):
//                                recording  keeps what the host sends it
//                                echo       keeps it and sends it back
//                                keyboard   a POS keyboard
//                                display    an alphanumeric display
//                                printer    a printer
//                                drawer     a cash drawer
//                              Any address takes any model; our plug-ins look for a keyboard at 0x10
//                              or 0x11, the display at 0x20, the printer at 0x35, the drawer at 0x54.
//   cardN.portP.addrA.script   how that device misbehaves: blank-separated words, each at most once:
//                                silent               answers no poll (the address looks empty)
//                                dmAtStart            comes up disconnected, answers DM until reset
//                                ackDelayMs=N         busy N ms after taking data
//                                loseHostFrames=N     the next N information frames of the host are lost
//                                loseAnswers=N        the next N information frames of the device are lost
//                                duplicateAnswers=N   the next N information frames of the device go twice
//                                corruptHostFrames=N  the next N frames of the host arrive corrupted
//                                resendMs=N           the device resends an unacknowledged frame after N ms
//                              (sim/sio/LinkScript.h); e.g. "card1.port11.addr20.script: dmAtStart
//                              loseAnswers=2"
//
//   planar.keyboard            present (default) or none: the planar POS keyboard's device "KIVKBD"
//   planar.keyboard.id         keyboard id its driver answers (default 0x87AB)
//   planar.keyboard.variant    keyboard variant (default 1)
//   planar.keyboard.reader     magnetic-stripe reader type, 0 for none (default 2)
//   planar.keyboard.ecLevel    EC level, 0-0xFF (default 0)
//   planar.keyboard.open       ok (default) or fail: the device is there but refuses to open
//   planar.keyboard.needsCode  true: the keyboard asks for a code update until it has had one
//                              (default false: it runs its current code)
//   planar.keyboard.codePolls  code-update queries still answered "needs code" after the update
//                              (default 2)
//   usbKeyboard                none (default) or present: a USB POS keyboard's device "kivkbpos"
//   usbKeyboard.*              as planar.keyboard.*; any of them makes the keyboard present
//                              (a keyboard said to be none and described all the same is refused)
//
//   usb.*                      the USB tree and its devices, as sim/usbtree/SimUsbTreeDescription.h says
//                              (none: no USB host controller)
//
//   serialDrawer               none (default) or present: the serial cash drawer's microcontroller
//                              behind a pseudo-terminal (sim/drawer/PtyDrawer.h); at start kivsim maps
//                              its port to the pseudo-terminal in HKLM\SOFTWARE\ZUN\Vesk\SerialPorts
//   serialDrawer.port          the port number n of "COM<n>" it is mapped as, 1-256 (default 1)
//   serialDrawer.drawers       drawers behind it, 1 or 2 (default 1)
//   serialDrawer.delayMs       how long it waits before each answer (default 0)
//                              (any of them makes the drawer present; "none" described all the same
//                              is refused)
//
// Kept for later versions and refused now: the rest of planar.*.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "sim/keyboard/PosKeyboardDescription.h"
#include "sim/machine/MachineDescription.h"
#include "sim/sio/LinkScript.h"
#include "sim/sio/SioFirmware.h"
#include "sim/sio/devices/SioDeviceModel.h"
#include "sim/usbtree/SimUsbTreeDescription.h"

namespace kivsim {

enum class CardFirmwareModel {
    None,
    Loopback,
    Sio,
};

// What a device on an SIO link is (a recorder, or one of the devices our plug-ins drive).
using LinkDeviceModel = sim::sio::SioDeviceModel;

struct LinkDeviceDescription {
    uint8_t port = 0x11;
    uint8_t address = 0;
    LinkDeviceModel model = LinkDeviceModel::Recording;
    sim::sio::LinkScript script;
};

// The SIO firmware of one card: its settings and the devices on its link, by port and address.
struct SioCardDescription {
    sim::sio::SioFirmware::Settings settings;
    std::vector<LinkDeviceDescription> devices;
};

// The serial cash drawer: "serialDrawer.*".
struct SerialDrawerDescription {
    bool present = false;
    uint32_t port = 1;  // mapped as "COM<port>"
    uint32_t drawers = 1;
    uint32_t delayMs = 0;
};

struct TerminalDescription {
    sim::MachineDescription machine;
    std::optional<std::string> identifier;
    std::optional<std::string> ioaddr;
    std::vector<CardFirmwareModel> firmware;  // one per card, in the machine's order
    std::vector<SioCardDescription> sio;      // one per card; used when its firmware is Sio
    sim::PosKeyboardDescription planarKeyboard;
    sim::PosKeyboardDescription usbKeyboard{.present = false};
    sim::SimUsbTreeDescription usb;
    SerialDrawerDescription serialDrawer;
};

// Reads a description from text; NVRAM files are placed in `stateDir`. Nothing with `error` ("name:
// what is wrong", or "line N: ...") when it is refused.
std::optional<TerminalDescription> parseTerminalDescription(std::string_view text,
                                                            const std::filesystem::path& stateDir,
                                                            std::string& error);
// The words of a link device's script, blank-separated, as "cardN.portP.addrA.script" takes them, into
// `script` (which they replace whole); false with `why` when a word is wrong.
bool parseLinkScript(std::string_view words, sim::sio::LinkScript& script, std::string& why);
// The same from a file (a plain file of at most 64 KiB).
std::optional<TerminalDescription> readTerminalDescription(const std::filesystem::path& file,
                                                           const std::filesystem::path& stateDir,
                                                           std::string& error);

}  // namespace kivsim
