// kivoposreg: the OPOS set-up of the default simulated terminal, as an installation makes it: registers
// the install tree's OPOS components and writes the OPOS device keys of its cash drawer, line display and
// tone indicator into the install's registry (or the one VESK_REGISTRY names). `make run` runs it.

#include <cstdio>
#include <string>

#include "opos/kivotst/OposDeviceSetup.h"
#include "platform/base/CommandLine.h"
#include "platform/base/InstallRoot.h"
#include "platform/registry/Registry.h"

namespace {

constexpr plat::CommandLine::Program kProgram{
    "kivoposreg", "usage: kivoposreg\n",
    "Registers the OPOS components of the install tree (dll/: the cash drawer service object and its\n"
    "serial-port component, the LineDisplay and ToneIndicator controls, the CashDrawer control stand-in)\n"
    "and writes the OPOS device keys of the simulated terminal: CashDrawer1 (drawer 1 on COM1),\n"
    "LineDisplay1 and ToneIndicator1. kivotst then lists and tests them. In the tree's own registry the\n"
    "libraries are registered by their paths relative to the tree, so a copy of the tree uses its own.\n"
    "\n"
    "Exit status: 0 when done, 1 when a library could not be registered or a key written, 2 for a wrong\n"
    "command line.\n"};

}  // namespace

int main(int argc, char** argv) {
    plat::CommandLine line(kProgram, argc, argv);
    for (int option; line.next(option);) {
    }
    if (line.exitStatus()) return *line.exitStatus();
    if (!line.operands().empty()) return line.refuse("no operands");

    int status = 0;
    for (const std::string& failure : kivotst::registerOposLibraries(plat::installRoot() / "dll")) {
        std::fprintf(stderr, "kivoposreg: %s\n", failure.c_str());
        status = 1;
    }
    if (const uint32_t error = kivotst::writeOposDevices()) {
        // The store file and what kept it from being written, when it was the file; else the error.
        const std::string why = plat::regErrorText();
        std::fprintf(stderr, "kivoposreg: cannot write the OPOS device keys into %s: %s\n",
                     plat::regStorePath().c_str(),
                     why.empty() ? ("error " + std::to_string(error)).c_str() : why.c_str());
        status = 1;
    }
    return status;
}
