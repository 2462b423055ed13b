// A download file (a font or a firmware image), read whole into memory before the device is touched:
// only a plain file and at most a bound, so that a FIFO or a device put in the file's place never holds
// the run and a huge file never fills the memory.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace loaders {

struct LoaderFile {
    enum class Status {
        Read,     // bytes holds the file
        Missing,  // not there, or not ours to read
        Refused,  // there, but not a plain file or longer than the bound; why says which
    };
    Status status = Status::Missing;
    // Missing, yet the name is there (a file not ours to read, or one that could not be read): what a
    // search for the file would still find.
    bool found = false;
    std::vector<uint8_t> bytes;
    std::string why;

    std::string text() const { return {bytes.begin(), bytes.end()}; }
    // Why the file cannot be used: "not found", or what the reader found wrong with it.
    std::string reason() const { return status == Status::Missing && !found ? "not found" : why; }
};

LoaderFile ReadLoaderFile(const std::string& path, size_t maxBytes);

// The one form in which every download program says on standard error that it cannot use its file: the
// name as given, the folder it was looked for in (the program's current directory for a bare name, the
// install tree's font/ or dll/), and why. "KIVfld73: the firmware file 'x.fw' in /opt/vesk/dll: not
// found\n". The program's own log lines stay as they are.
std::string FileRefusal(std::string_view program, std::string_view kind, const std::string& name,
                        std::string_view reason);

}  // namespace loaders
