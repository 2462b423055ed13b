// A second process that opens the drawer CD1 of the test's registry with its own simulated drawer,
// claims it, says so through the named event "cdtest.claimed", and closes when "cdtest.release" is set.
#include <cstdio>

#include "opos/cashdrawer/OposConstants.h"
#include "opos/cashdrawer/tests/CashDrawerControl.h"
#include "opos/cashdrawer/tests/DrawerRig.h"
#include "platform/registry/Registry.h"

int main(int argc, char** argv) {
    if (argc != 2) {
        std::fprintf(stderr, "usage: holder DIR\n");
        return 2;
    }
    const std::filesystem::path dir = std::filesystem::path(argv[1]) / "holder";
    std::filesystem::create_directories(dir);
    int code = 1;
    {
        opos::test::DrawerRig rig(dir);
        opos::test::CashDrawerControl control;
        plat::Handle claimed = 0, release = 0;
        if (control.Open("CD1") == opos::OPOS_SUCCESS && control.Call("Claim", {0}) == opos::OPOS_SUCCESS &&
            plat::openEvent("cdtest.claimed", claimed) == 0 &&
            plat::openEvent("cdtest.release", release) == 0) {
            plat::setEvent(claimed);
            plat::waitForSingleObject(release, 60'000);
            code = control.Call("Close") == opos::OPOS_SUCCESS ? 0 : 1;
        }
        if (claimed) plat::closeHandle(claimed);
        if (release) plat::closeHandle(release);
    }
    return code;
}
