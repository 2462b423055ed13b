// The text form of a registry store: what registry.dat holds. It is meant to be read and, with care,
// edited by a person, and is read back strictly: anything that is not exactly this form makes the whole
// file ERROR_REGISTRY_CORRUPT, never a guess.
//
//   VESK REGISTRY 1
//
//   [HKEY_LOCAL_MACHINE\Software\ZUN\Vesk]
//   "PosSystemAttachedKeyboard"=dword:00000000
//   "Ioaddr"="220 2A0"
//   @="the default value"
//   "Pattern"=hex:01,02,ff
//   "List"=hex(7):61,00,00
//
// - The first line is the header above. Lines end with "\n" (a "\r" before it is allowed), the last
//   one too. Empty lines and lines starting with ';' are skipped.
// - A section line names a key by its root (HKEY_LOCAL_MACHINE, HKEY_CLASSES_ROOT, HKEY_CURRENT_USER)
//   and its path; it makes the key and any missing parents. Each key has at most one section. Bytes of
//   a key name other than printable ASCII, and '%', are written %HH.
// - A value line belongs to the section above it: a name ("..." or @ for the default value), '=', and
//   the data: "..." for REG_SZ (the data is the text plus its terminating zero), dword:XXXXXXXX for a
//   four-byte REG_DWORD, hex:HH,... for REG_BINARY, hex(T):HH,... for any type T (in hex) and for
//   data the other forms cannot carry. In "...", '"' and '\' are written \" and \\, and bytes other
//   than printable ASCII \xHH. Each name appears once per section.
// - Limits are those of RegistryLimits.h; the file is at most kMaxStoreBytes long.
#pragma once

#include <array>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

#include "platform/registry/RegKeyNode.h"

namespace plat::reg {

// The three root keys, indexed by handle value minus 0x80000000: classes root, current user, local
// machine.
inline constexpr size_t kRootCount = 3;
using RegRoots = std::array<std::shared_ptr<RegKeyNode>, kRootCount>;

inline constexpr std::string_view kRootNames[kRootCount] = {"HKEY_CLASSES_ROOT", "HKEY_CURRENT_USER",
                                                            "HKEY_LOCAL_MACHINE"};

RegRoots makeEmptyRoots();

// Where a text that does not parse goes wrong: the line (counted from 1; 0 when the text as a whole is
// too long) and its text without the line end.
struct RegistryTextFault {
    size_t line = 0;
    std::string_view text;
};

// Reads a store text into fresh roots: 0, or ERROR_REGISTRY_CORRUPT (out is then unspecified) with the
// first line that fails in *fault (when given).
uint32_t parseRegistryText(std::string_view text, RegRoots& out, RegistryTextFault* fault = nullptr);

// A text as the store writes a quoted name or string (above): safe to show on a terminal.
std::string quotedRegistryText(std::string_view text);

// The store text of a tree; parseRegistryText gives the same tree back.
std::string formatRegistryText(const RegRoots& roots);

}  // namespace plat::reg
