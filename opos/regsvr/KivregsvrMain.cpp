// kivregsvr: registers an in-process server library (a COM class's library, such as the cash drawer
// service object) by running its DllRegisterServer entry, or unregisters it with -u, as the system's
// registration tool does. The registry is the install's (or the one VESK_REGISTRY names); a library below
// the registry's folder is registered by its path relative to that folder, any other by its absolute path.

#include <cstdio>
#include <filesystem>
#include <string>

#include "platform/base/CommandLine.h"
#include "platform/com/ClassRegistry.h"
#include "platform/process/Library.h"

namespace {

constexpr plat::CommandLine::Program kProgram{
    "kivregsvr", "usage: kivregsvr [-u] LIBRARY\n",
    "Runs the library's DllRegisterServer entry, or with -u (--unregister) its DllUnregisterServer,\n"
    "writing or removing its classes in the registry. A library below the registry's folder (the\n"
    "install root) is registered by its path relative to that folder, so a copied tree keeps its own.\n"
    "\n"
    "Exit status: 0 when done, 1 when the library cannot be loaded, lacks the entry or the entry\n"
    "failed, 2 for a wrong command line.\n"};

constexpr option kOptions[] = {{"unregister", no_argument, nullptr, 'u'}};

}  // namespace

int main(int argc, char** argv) {
    plat::CommandLine line(kProgram, argc, argv, "u", kOptions);
    bool unregister = false;
    for (int option; line.next(option);) {
        if (option == 'u') unregister = true;
    }
    if (line.exitStatus()) return *line.exitStatus();
    const auto operands = line.operands();
    if (operands.size() != 1) return line.refuse(operands.empty() ? "which library?" : "one library only");

    std::error_code ec;
    const std::filesystem::path path = std::filesystem::absolute(operands[0], ec);
    plat::Handle library = 0;
    if (ec || plat::loadLibrary(path, library) != 0) {
        std::fprintf(stderr, "kivregsvr: cannot load %s: %s\n", operands[0],
                     plat::libraryErrorText().c_str());
        return 1;
    }
    const char* entryName = unregister ? "DllUnregisterServer" : "DllRegisterServer";
    auto entry = reinterpret_cast<plat::DllRegisterServerFn>(plat::getProcAddress(library, entryName));
    if (!entry) {
        std::fprintf(stderr, "kivregsvr: %s has no %s\n", operands[0], entryName);
        plat::freeLibrary(library);
        return 1;
    }
    const plat::HRESULT hr = entry();
    plat::freeLibrary(library);
    if (plat::FAILED(hr)) {
        std::fprintf(stderr, "kivregsvr: %s of %s failed: %#x\n", entryName, operands[0],
                     static_cast<unsigned>(hr));
        return 1;
    }
    return 0;
}
