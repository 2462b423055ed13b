// Files the system reads itself (its start-up files, the registry store, device.dat, the resource files
// a client names) are read only when they are plain files of a bounded size, and are opened so that
// nothing can hold the reader: a FIFO, a terminal or a device put in a file's place, by mistake or by
// malice, would otherwise block the open or the reads for good, or feed them without end. The open
// never blocks and never makes a terminal ours, and the descriptor is not handed to child processes.
#pragma once

#include <sys/stat.h>

#include <cstddef>
#include <filesystem>
#include <string>

#include "platform/base/UniqueFd.h"

namespace plat {

class RegularFile {
  public:
    enum class Status {
        Read,        // text() holds the file (or its first maxBytes, when cut)
        CannotOpen,  // missing, or not ours to read; error() says why
        NotPlain,    // not a regular file, or a file of the kernel's own (/proc, /sys)
        TooLarge,    // longer than the bound
        CannotRead,  // error() says why
    };
    // What a file longer than the bound gets: refused, or read up to the bound.
    enum class Oversize { Refuse, Cut };

    static RegularFile read(const std::filesystem::path& path, size_t maxBytes,
                            Oversize oversize = Oversize::Refuse);
    // Whether `path` can be opened for reading (a flag file's test); never blocks, reads nothing.
    static bool opens(const std::filesystem::path& path);

    Status status() const { return status_; }
    bool ok() const { return status_ == Status::Read; }
    // There and opened, but not read for what it is (not plain, or too large): worth a word to whoever
    // looks after the machine, where a missing file is not.
    bool refused() const { return status_ == Status::NotPlain || status_ == Status::TooLarge; }
    // The errno of CannotOpen and CannotRead.
    int error() const { return error_; }
    // What fstat said of the opened file (from NotPlain on).
    const struct stat& info() const { return info_; }
    std::string& text() { return text_; }
    // The descriptor the file was read from, still open.
    UniqueFd& descriptor() { return fd_; }
    // Why the file was not read, to follow its name and a colon: "not a plain file", "longer than 4096
    // bytes", "cannot be opened: Permission denied".
    std::string why() const;

  private:
    Status status_ = Status::CannotOpen;
    int error_ = 0;
    size_t maxBytes_ = 0;
    struct stat info_ {};
    std::string text_;
    UniqueFd fd_;
};

}  // namespace plat
