// A second process on the drawer CD1, as another OPOS application on the terminal:
//   holder DIR [claim]  opens CD1 with a simulated drawer of its own (a registry below DIR), claims it,
//                       says so through the named event "cdtest.claimed" and closes when
//                       "cdtest.release" is set;
//   holder DIR open     opens CD1 of the registry it was given (VESK_REGISTRY), the caller's drawer;
//                       when that fails, it ends at once with the result code as its exit status; else
//                       it says so through "cdtest.opened" and closes when "cdtest.release" is set.
#include <cstdio>
#include <cstring>

#include "opos/cashdrawer/OposConstants.h"
#include "opos/cashdrawer/tests/CashDrawerControl.h"
#include "opos/cashdrawer/tests/DrawerRig.h"
#include "platform/registry/Registry.h"

namespace {

// Sets `told`, then waits for "cdtest.release" and closes: 0 when the close went through.
int holdUntilReleased(opos::test::CashDrawerControl& control, const char* told) {
    plat::Handle said = 0, release = 0;
    int code = 1;
    if (plat::openEvent(told, said) == 0 && plat::openEvent("cdtest.release", release) == 0) {
        plat::setEvent(said);
        plat::waitForSingleObject(release, 60'000);
        code = control.Call("Close") == opos::OPOS_SUCCESS ? 0 : 1;
    }
    if (said) plat::closeHandle(said);
    if (release) plat::closeHandle(release);
    return code;
}

}  // namespace

int main(int argc, char** argv) {
    const bool openOnly = argc == 3 && std::strcmp(argv[2], "open") == 0;
    if (argc < 2 || argc > 3 || (argc == 3 && !openOnly && std::strcmp(argv[2], "claim") != 0)) {
        std::fprintf(stderr, "usage: holder DIR [claim|open]\n");
        return 2;
    }
    if (openOnly) {
        opos::test::CashDrawerControl control;
        const int32_t result = control.Open("CD1");
        if (result != opos::OPOS_SUCCESS) return static_cast<int>(result);
        return holdUntilReleased(control, "cdtest.opened");
    }
    const std::filesystem::path dir = std::filesystem::path(argv[1]) / "holder";
    std::filesystem::create_directories(dir);
    int code = 1;
    {
        opos::test::DrawerRig rig(dir);
        opos::test::CashDrawerControl control;
        if (control.Open("CD1") == opos::OPOS_SUCCESS && control.Call("Claim", {0}) == opos::OPOS_SUCCESS)
            code = holdUntilReleased(control, "cdtest.claimed");
    }
    return code;
}
