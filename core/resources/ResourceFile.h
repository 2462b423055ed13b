// Reading a resource file that a client names. The file, and every file it includes, is opened with
// the client's file-system identity and read by us, so that limits hold and CR LF or CR line ends
// read as LF. A server that may not take another identity (a service user's, without CAP_SETUID) opens
// them itself and reads only files the client could read too: the client's own and those everyone may
// read; the resource manager only parses the text. Includes follow the resource manager's
// rules: `#include "name"`, a relative name taken from the including file's directory.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>

#include "core/os/PeerIdentity.h"
#include "platform/base/ResourceDatabase.h"

// Limits of one read: bytes of one file, files in all (the named one and its includes), nesting.
inline constexpr size_t kMaxResourceFileBytes = 1 << 20;
inline constexpr int kMaxResourceFiles = 32;
inline constexpr int kMaxIncludeDepth = 10;

// Error-log events (component "syscode"; data block: the file name).
// 301, minor the errno: the identity could not be taken (and the file is neither the client's nor open
// to everyone)
inline constexpr uint32_t kEventResourceIdentity = 24701;
inline constexpr uint32_t kEventResourceTooLarge = 24702;  // 336, minor the limit
inline constexpr uint32_t kEventResourceNotPlain = 24703;  // 336, minor the file's mode
inline constexpr uint32_t kEventResourceTooDeep = 24704;   // 321, minor the nesting level
inline constexpr uint32_t kEventResourceTooMany = 24705;   // 321, minor the number of files
inline constexpr uint32_t kEventResourceNoMemory = 24706;  // 305

// The database of the file and its includes; none when the named file cannot be read by the peer
// (missing, not a plain file, too large, or not one the peer may read). An include that cannot
// be read is skipped.
std::optional<ResourceDatabase> ReadResourceFile(const char* path, const PeerIdentity& peer);
