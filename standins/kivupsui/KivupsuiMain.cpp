// kivupsui, a stand-in: the UPS user interface is not part of this system. KIVUPSBG starts it with the
// UPS's serial when the UPS raises an alarm; this stand-in only records how it was started, one line per
// start in log/kivupsui.log of the install tree ("started serial=<serial> arguments=<n>"), and ends.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <string>

#include "platform/base/CommandLine.h"
#include "platform/base/InstallRoot.h"
#include "platform/base/OwnLogFile.h"

namespace {

constexpr plat::CommandLine::Program kProgram{
    "kivupsui", "usage: kivupsui SERIAL\n",
    "Stand-in for the UPS user interface: records in log/kivupsui.log that it was started for the UPS\n"
    "with the serial SERIAL, and ends.\n"};

}  // namespace

int main(int argc, char** argv) {
    plat::CommandLine line(kProgram, argc, argv);
    for (int option; line.next(option);) {
    }
    if (line.exitStatus()) return *line.exitStatus();
    const auto operands = line.operands();
    if (operands.size() != 1) return line.refuse("one operand, the UPS's serial, is needed");

    const std::string record =
        "started serial=" + std::string(operands[0]) + " arguments=" + std::to_string(argc - 1) + "\n";
    const std::string path = (plat::installRoot() / "log" / "kivupsui.log").string();
    // The log is ours alone: a link or another user's file in its place is refused.
    const int fd = plat::openOwnLog(path, plat::LogStart::Append, 0600);
    if (fd < 0) {
        std::fprintf(stderr, "kivupsui: %s cannot be written\n", path.c_str());
        return 1;
    }
    const bool written = ::write(fd, record.data(), record.size()) == static_cast<ssize_t>(record.size());
    ::close(fd);
    if (!written) {
        std::fprintf(stderr, "kivupsui: %s cannot be written\n", path.c_str());
        return 1;
    }
    return 0;
}
