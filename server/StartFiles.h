// The files the server reads as it starts (syslevel.kiv, the contents of debug.on) are read through
// plat::RegularFile: a FIFO or a device in their place must neither hang the server before its window
// and its stop signals exist, nor be read without end. A file that is there but refused counts as one
// that cannot be opened, and the refusal is said once: an error-log event and a line on standard error.
#pragma once

#include <filesystem>

#include "platform/base/RegularFile.h"

// 336; minor the file's mode (not a plain file) or the bound (too large); data: the path.
inline constexpr uint32_t kEventStartFileRefused = 25401;

plat::RegularFile ReadStartFile(const std::filesystem::path& path, size_t maxBytes,
                                plat::RegularFile::Oversize oversize = plat::RegularFile::Oversize::Refuse);
