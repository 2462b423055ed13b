// The SYSLEVEL file (syslevel.kiv in the install root): the subsystem's version, release, modification
// and level text, read once when the server window is made. A binary file, little-endian:
//   offset 0  u16 0xFFFF
//   offset 2  "SYSLEVEL"
//   offset 15 u16 1, the layout version
//   offset 33 u32 R, where the level record starts
// and at R: a u16 that is not used, at R+3 version (high nibble) and release (low nibble), at R+4 the
// modification, at R+7 eight characters of level text of which the first 7 are kept.
#pragma once

#include <cstdint>
#include <filesystem>
#include <vector>

#include "core/objects/COMD.h"

// Zeroes `record`, then reads the file: 336 when it cannot be opened or read (or is refused: not a plain
// file, or too large; see StartFiles.h), else 0 whether its header was valid or not. Only a file whose
// 16 header bytes read whole, with every value as above, fills the record, and only when its level
// record reads whole too.
int ReadSysLevel(const std::filesystem::path& path, COMD::VersionRecord& record);

// The bytes of a SYSLEVEL file that gives `record` back (version and release 0-15 each), in the layout
// above: how the install tree's syslevel.kiv is made at build time.
std::vector<uint8_t> SysLevelFileBytes(const COMD::VersionRecord& record);
