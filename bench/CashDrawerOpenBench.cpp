// Open drawer to status event at the application: OpenDrawer through the service object, the command
// over the pseudo-terminal to the simulated drawer, its unsolicited status byte back through the serial
// port, the decoding and the event thread, up to SOStatusUpdate(1) at the control. Between rounds a
// person closes the drawer and the application idles. The floor of the same run: one status request
// and its answer over a bare pseudo-terminal to the same simulated drawer.
#include <fcntl.h>
#include <stdlib.h>
#include <termios.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <thread>

#include "bench/RoundFigures.h"
#include "opos/cashdrawer/OposConstants.h"
#include "opos/cashdrawer/tests/DrawerRig.h"
#include "opos/cashdrawer/tests/ServiceObjectClient.h"

namespace {

using Clock = std::chrono::steady_clock;

double microsSince(Clock::time_point start) {
    return std::chrono::duration<double, std::micro>(Clock::now() - start).count();
}

// One status request and answer on a raw pseudo-terminal to a drawer of its own.
double ptyFloor(int fd) {
    const uint8_t request = 0x06;
    uint8_t answer = 0;
    const auto start = Clock::now();
    if (::write(fd, &request, 1) != 1 || ::read(fd, &answer, 1) != 1) return 0;

    return microsSince(start);
}

}  // namespace

int main() {
    std::string pattern = (std::filesystem::temp_directory_path() / "vesk-cdbench-XXXXXX").string();
    if (!::mkdtemp(pattern.data())) return 1;
    const std::filesystem::path dir = pattern;
    setenv("VESK_NAMESPACE", ("cdbench" + std::to_string(::getpid())).c_str(), 1);
    int status = 0;
    {
        opos::test::DrawerRig rig(dir);
        opos::test::ServiceObjectClient control;
        sim::PtyDrawer floorDrawer;
        const int fd = ::open(floorDrawer.devicePath().c_str(), O_RDWR | O_NOCTTY | O_CLOEXEC);
        termios t{};
        if (fd >= 0 && ::tcgetattr(fd, &t) == 0) {
            cfmakeraw(&t);
            ::tcsetattr(fd, TCSANOW, &t);
        }
        if (fd < 0 || control.Open("CD1") != opos::OPOS_SUCCESS ||
            control.SetNumber(opos::PIDX_DeviceEnabled, 1) != plat::S_OK) {
            std::fprintf(stderr, "cash_drawer_open_bench: the drawer could not be opened\n");
            status = 1;
        } else {
            RoundFigures opens, floors;
            size_t heard = 0;
            for (int round = 0; round < 5 && status == 0; ++round) {
                for (int i = 0; i < 20; ++i) {
                    const auto start = Clock::now();
                    if (control.Call("OpenDrawer") != opos::OPOS_SUCCESS ||
                        !control.WaitForStatusUpdates(++heard)) {
                        status = 1;
                        break;
                    }
                    opens.add(microsSince(start));
                    rig.drawer().closeByHand(1);
                    control.WaitForStatusUpdates(++heard);
                    floors.add(ptyFloor(fd));
                    std::this_thread::sleep_for(std::chrono::milliseconds(20));  // the cashier's pace
                }
                opens.endRound();
                floors.endRound();
            }
            if (status == 0) RoundFigures::print("open drawer -> SOStatusUpdate(1)", opens, floors);
            control.Call("Close");
        }
        if (fd >= 0) ::close(fd);
    }
    std::error_code ec;
    std::filesystem::remove_all(dir, ec);
    return status;
}
