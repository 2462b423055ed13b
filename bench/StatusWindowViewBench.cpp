// Status window: 10,000 lines printed into the status window with the X11 view attached (the window
// shown on a display, each block of lines drawn before the next) against the same lines headless, in
// one run; aim: below 2x headless. A sample is one block of 1,000 lines, printed from the window's
// thread as the server prints, and then the loop run until it is idle again; the view redraws a printing
// window at most once a frame, and the round's last block waits until all it printed is on the screen. A
// small harness: it needs a display, and starts its own Xvfb when DISPLAY is not set.
//
//   status_window_view_bench [--rounds N]
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <optional>
#include <string>

#include "bench/RoundFigures.h"
#include "core/log/DebugPrint.h"
#include "core/statuswindow/StatusWindow.h"
#include "platform/ui/Ui.h"
#include "platform/ui/ViewBackend.h"
#include "platform/ui/view/DisplayView.h"
#include "platform/ui/view/tests/XvfbDisplay.h"
#include "server/DisplayStatusView.h"

namespace {

constexpr int kLines = 10'000;
constexpr int kBlock = 1'000;

// A status window as the programs have it: the procedure hands the status-window messages on.
plat::LResult StatusProc(plat::Hwnd hwnd, uint32_t message, plat::WParam wParam, plat::LParam lParam) {
    switch (message) {
        case plat::WM_CREATE:
            return CreateKIVWindowInfo(hwnd) == 1 ? 1 : -1;
        case plat::WM_DESTROY:
            DestroyKIVWindowInfo(hwnd);
            return 1;
        case plat::WM_PAINT:
            return PaintKIVWindow(hwnd);
        case plat::WM_SIZE:
            return SizeKIVWindow(hwnd, static_cast<uint16_t>((lParam >> 16) & 0xFFFF),
                                 static_cast<uint16_t>(lParam & 0xFFFF));
        case plat::WM_VSCROLL:
            return ScrollKIVWindowVert(hwnd, static_cast<uint16_t>(wParam & 0xFFFF),
                                       static_cast<uint16_t>((wParam >> 16) & 0xFFFF));
        case plat::WM_SETFOCUS:
            return SetKIVWindowFocus(hwnd);
        case plat::WM_KILLFOCUS:
            return KillKIVWindowFocus(hwnd);
        default:
            return plat::defWindowProc(hwnd, message, wParam, lParam);
    }
}

// Runs the loop until nothing is waiting (the view draws as the loop looks).
void settle() {
    plat::Msg msg;
    do {
        while (plat::peekMessage(msg, 0, 0, 0, plat::PM_REMOVE)) plat::dispatchMessage(msg);
    } while (plat::msgWaitForMultipleObjects({}, 0) != plat::WAIT_TIMEOUT);
}

// Whether the view has a redraw still to do (it draws painted windows at most once a frame).
bool redrawPending() {
    const auto view = plat::attachedView();
    return view && view->nextServiceDue() != UINT64_MAX;
}

// One round: kLines lines in blocks, each block a sample in microseconds; the last block also waits
// until the view drew what was printed, so that every draw of the round is counted.
void printRound(RoundFigures& figures, int round) {
    for (int done = 0; done < kLines; done += kBlock) {
        const auto start = std::chrono::steady_clock::now();
        for (int i = 0; i < kBlock; ++i) {
            aprintf("round %d line %5d: SIO slot 3 port 0x11 device 0x1C online, EC level 0x22\n", round,
                    done + i);
        }
        settle();
        if (done + kBlock >= kLines) {
            while (redrawPending()) {
                plat::msgWaitForMultipleObjects({}, 5);
                settle();
            }
        }
        figures.add(
            std::chrono::duration<double, std::micro>(std::chrono::steady_clock::now() - start).count() /
            kBlock);
    }
    figures.endRound();
}

}  // namespace

int main(int argc, char** argv) {
    int rounds = 7;
    for (int i = 1; i < argc; ++i) {
        if (std::strcmp(argv[i], "--rounds") == 0 && i + 1 < argc) {
            rounds = std::atoi(argv[++i]);
        } else if (std::strcmp(argv[i], "--help") == 0) {
            std::puts("usage: status_window_view_bench [--rounds N]");
            return 0;
        } else if (std::strcmp(argv[i], "--version") == 0) {
            std::puts("status_window_view_bench 1");
            return 0;
        } else {
            std::fprintf(stderr, "status_window_view_bench: unknown argument %s\n", argv[i]);
            return 2;
        }
    }
    std::optional<viewtest::XvfbDisplay> xvfb;
    const char* display = std::getenv("DISPLAY");
    if (!display || !*display) {
        xvfb.emplace();
        if (!xvfb->running()) {
            std::fputs("status_window_view_bench: no display and no Xvfb to start one\n", stderr);
            return 1;
        }
    }
    if (plat::registerClass("BenchStatusWindow", StatusProc, 4) != 0) return 1;

    // Headless: no view, the status window's requests dropped. Shown: the window on the display.
    RoundFigures headless;
    RoundFigures shown;

    std::string why;
    if (!plat::view::openDisplay(why)) {
        std::fprintf(stderr, "status_window_view_bench: %s\n", why.c_str());
        return 1;
    }
    // The view's status window: made with the view's status view, shown on the display.
    setStatusWindowView(std::make_shared<DisplayStatusView>());
    const plat::Hwnd visible = plat::createWindow("BenchStatusWindow", "KIVCTRL", 0, 0, nullptr);
    plat::showWindow(visible, plat::SW_SHOWNORMAL);
    setStatusWindowView(nullptr);
    settle();

    // Alternating rounds, so that a busy moment of the machine falls on both alike. Printing goes to the
    // window made last as the print target: each round makes its target current again.
    for (int round = 0; round < rounds; ++round) {
        setStatusWindowView(nullptr);
        const plat::Hwnd target = plat::createWindow("BenchStatusWindow", "headless", 0, 0, nullptr);
        printRound(headless, round);
        plat::destroyWindow(target);

        setStatusWindowView(std::make_shared<DisplayStatusView>());
        DestroyKIVWindowInfo(visible);
        CreateKIVWindowInfo(visible);
        printRound(shown, round);
    }
    std::printf(
        "status window, %d lines in blocks of %d, %d rounds (a line's cost, block included in its draw)\n",
        kLines, kBlock, rounds);
    RoundFigures::print("printed with the view attached", shown, headless);
    setStatusWindowView(nullptr);
    plat::destroyWindow(visible);
    plat::view::closeDisplay();
    return 0;
}
