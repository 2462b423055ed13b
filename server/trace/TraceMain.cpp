// trace, the console tool of the communication driver's trace buffer (server/trace/TraceTool.h).
#include <cstdio>
#include <string_view>
#include <vector>

#include "platform/base/CommandLine.h"
#include "platform/device/SimulatedTerminal.h"
#include "server/trace/TraceTool.h"

namespace {

constexpr plat::CommandLine::Program kProgram{
    "trace", "usage: trace on|off|show|hide|report\n       trace write MAJOR MINOR TEXT\n",
    "Works the trace buffer of the communication driver (\\\\.\\KIVDCS.VXD, which the simulated terminal\n"
    "kivsim serves): on and off switch tracing, show and hide its display, report prints the buffered\n"
    "records, write keeps a record of its own (the low bytes of the decimal MAJOR and MINOR, and TEXT, of\n"
    "which the first 1,024 bytes are kept). A command word is all lower case or all upper case; any other\n"
    "word prints the usage. Where the device does not exist every command ends silently.\n"
    "\n"
    "Exit status: 0.\n"};

}  // namespace

int main(int argc, char** argv) {
    // Only help and version are options: every other word is the tool's own, told by its usage text.
    if (argc >= 2) {
        const std::string_view first = argv[1];
        if (first == "--help" || first == "-h" || first == "--version") {
            plat::CommandLine line(kProgram, 2, argv);
            for (int option; line.next(option);) {
            }
            return line.exitStatus().value_or(0);
        }
    }
    // The device lives in the simulated terminal when one runs; without it there is none.
    plat::connectSimulatedTerminal();
    const std::vector<std::string_view> arguments(argv + 1, argv + argc);
    const int status = RunTrace(arguments, stdout);
    plat::disconnectSimulatedTerminal();
    return status;
}
