// kivmenu: chooses an item of the running device server's window menu, as a click on it would. The
// server's window has no screen here, so this is how its menu is reached: "status" shows each device
// online or offline in the status window, "verbose" and "trace" switch the debug output and the trace
// file, "exit" stops the server.
#include <cstdio>
#include <cstring>

#include "core/RequestEnvelope.h"
#include "platform/ui/Ui.h"
#include "platform/ui/UiConstants.h"
#include "server/ServerMessages.h"

namespace {

struct MenuItem {
    const char* name;
    uint16_t command;
};

constexpr MenuItem kItems[] = {
    {"status", IDM_STATUS},
    {"verbose", IDM_VERBOSE},
    {"trace", IDM_TRACE},
    {"exit", IDM_EXIT},
};

int usage() {
    std::fprintf(stderr,
                 "usage: kivmenu status|verbose|trace|exit\n"
                 "Chooses that item of the running device server's (KIVCTRL's) window menu.\n");
    return 2;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 2) return usage();
    const MenuItem* chosen = nullptr;
    for (const MenuItem& item : kItems) {
        if (std::strcmp(argv[1], item.name) == 0) chosen = &item;
    }
    if (chosen == nullptr) return usage();
    const plat::Hwnd server = plat::findWindow(kServerWindowClass, kServerWindowTitle);
    if (server == 0) {
        std::fprintf(stderr, "kivmenu: no device server is running\n");
        return 1;
    }
    if (!plat::postMessage(server, plat::WM_COMMAND, chosen->command, 0)) {
        std::fprintf(stderr, "kivmenu: the device server did not take the message\n");
        return 1;
    }
    return 0;
}
