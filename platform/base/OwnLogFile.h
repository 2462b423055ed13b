// Opening a log file to write: every log writer of the system opens its file through here. A log is
// written only when it is the writer's own: a plain file of the process's effective user that no one
// else may write, opened without following a symbolic link. Whatever else stands at the name (a link a
// member of the group put there to make us write into a file of our user's, a device, a FIFO, a file of
// another user's or one others may write) is left as it is and not written; the refusal is said once per
// name and process on standard error. A missing file is made with the mode given (read and write for the
// owner, and reading for the group at most).
#pragma once

#include <sys/types.h>

#include <cstdio>
#include <filesystem>

namespace plat {

enum class LogStart {
    Append,  // records go after what the file holds
    Anew,    // the file is emptied first (once it was found to be ours)
};

// The descriptor (close-on-exec; appending for Append), or -1: errno is that of a failed open, or EPERM
// for a refusal.
int openOwnLog(const std::filesystem::path& path, LogStart start, mode_t mode = 0640);

// The same as a stream ("a" or "w"), or nullptr.
std::FILE* openOwnLogStream(const std::filesystem::path& path, LogStart start, mode_t mode = 0640);

}  // namespace plat
