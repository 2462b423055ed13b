// A second process on the drawer CD1, as another OPOS application on the terminal, through the CashDrawer
// control ("OPOS.CashDrawer", kivcdctl as the drawer rig registers it):
//   holder DIR [claim]  opens CD1 with a simulated drawer of its own (a registry below DIR), claims it,
//                       says so through the named event "cdtest.claimed" and closes when
//                       "cdtest.release" is set;
//   holder DIR open     opens CD1 of the registry it was given (VESK_REGISTRY), the caller's drawer;
//                       when that fails, it ends at once with the result code as its exit status; else
//                       it says so through "cdtest.opened" and closes when "cdtest.release" is set;
//   holder DIR disable  an application on CD1 of that registry whose StatusUpdateEvent handler disables
//                       the device: it claims, asks for power notices and enables; the power notice that
//                       enabling raises reaches the handler, whose put of DeviceEnabled must return. Exit
//                       status 0 when the program went on to its Close, else the step that failed.
//   holder DIR in-disable  an application on CD1 of a simulated drawer of its own (a registry below DIR)
//                       with a message of its own waiting (a click, a timer) when it disables the
//                       device: the message's handler closes the device; opened again, the next such
//                       message's handler enables the device again, and the drawer unplugged reaches the
//                       StatusUpdateEvent handler within 5 s. Exit status 0 when all went so, else the
//                       step that failed.
//   holder DIR in-claim  an application on CD1 of a simulated drawer of its own whose Claim waits for
//                       another holder with a message of its own waiting: the message's handler closes
//                       the device and the other holder gives the claim back. Exit status 0 when the
//                       Claim answered as a closed device does and left the claim free, else the step
//                       that failed.
//   holder DIR port     an application of another user (run through setpriv) on CD1 of the registry it
//                       was given: it opens CD1 through the service object; when that fails, it ends at
//                       once with the result code as its exit status; else it makes the file DIR/opened
//                       and holds the drawer until SIGTERM, then closes (exit status 0 when the close
//                       went through). Nothing but files tells the two users apart, so it speaks through one.
#include <signal.h>

#include <cstdio>
#include <cstring>
#include <fstream>
#include <functional>
#include <utility>
#include <vector>

#include "opos/cashdrawer/OposConstants.h"
#include "opos/cashdrawer/SharedClaim.h"
#include "opos/cashdrawer/tests/CashDrawerControlCalls.h"
#include "opos/cashdrawer/tests/DrawerRig.h"
#include "opos/cashdrawer/tests/ServiceObjectClient.h"
#include "platform/base/Clock.h"
#include "platform/com/Apartment.h"
#include "platform/com/ClassRegistry.h"
#include "platform/com/ConnectionPoint.h"
#include "platform/com/DispatchMapObject.h"
#include "platform/registry/Registry.h"
#include "platform/sync/Sync.h"
#include "platform/ui/Ui.h"
#include "standins/kivcdctl/CCashDrawerCtrl.h"

namespace {

using namespace plat;

using opos::test::boolValue;
using opos::test::callControl;
using opos::test::longValue;

int disableInHandler() {
    CoInitializeEx(nullptr, 2);
    const ComPtr<IDispatch> control = opos::test::makeCashDrawerControl();
    if (!control) return 10;
    std::vector<int32_t> heard;
    bool putReturned = false;
    DispatchMap events(IID_NULL, "_DCashDrawerEvents");
    events.method(2, "StatusUpdateEvent", {{"Status", VT_I4}}, [&](VARIANT* s) {
        heard.push_back(s[0].lVal);
        callControl(control.get(), "DeviceEnabled", DISPATCH_PROPERTYPUT, {boolValue(false)});
        putReturned = true;
        return S_OK;
    });
    ComPtr<IDispatch> sink;
    uint32_t cookie = 0;
    if (FAILED(opos::test::listenToEvents(control.get(), events, sink, cookie))) return 11;
    if (opos::test::openControl(control.get(), "CD1") != 0) return 12;
    if (callControl(control.get(), "Claim", DISPATCH_METHOD, {longValue(5000)}) != 0) return 13;
    callControl(control.get(), "PowerNotify", DISPATCH_PROPERTYPUT, {longValue(1)});
    callControl(control.get(), "DeviceEnabled", DISPATCH_PROPERTYPUT, {boolValue(true)});
    // The notice comes from the service object's event thread, through this thread's messages.
    const uint64_t deadline = tickCount64() + 20'000;
    Msg msg{};
    while (!putReturned && tickCount64() < deadline)
        if (msgWaitForMultipleObjects({}, 50) != WAIT_TIMEOUT)
            while (peekMessage(msg, 0, 0, 0, PM_REMOVE)) dispatchMessage(msg);
    if (!putReturned) return 14;
    if (heard != std::vector<int32_t>{opos::OPOS_PS_ONLINE}) return 15;
    if (callControl(control.get(), "DeviceEnabled", DISPATCH_PROPERTYGET, {}) != 0) return 16;
    if (callControl(control.get(), "Close", DISPATCH_METHOD, {}) != 0) return 17;
    disconnectConnectionPoint(control.get(), opos::DIID__DCashDrawerEvents, cookie);
    return 0;
}

// Runs `action` when the message posted to its window is dispatched.
class PostedMessage {
  public:
    explicit PostedMessage(std::function<void()> action) : action_(std::move(action)) {
        registerClass("HolderMessageWindow", proc, sizeof(void*));
        window_ = createWindow("HolderMessageWindow", "", 0, 0, nullptr);
        if (window_) setWindowPtr(window_, 0, this);
    }
    ~PostedMessage() {
        if (window_) destroyWindow(window_);
    }
    PostedMessage(const PostedMessage&) = delete;
    PostedMessage& operator=(const PostedMessage&) = delete;
    bool post() { return window_ && postMessage(window_, WM_USER, 0, 0); }

  private:
    static LResult proc(Hwnd hwnd, uint32_t message, WParam wParam, LParam lParam) {
        auto* self = static_cast<PostedMessage*>(getWindowPtr(hwnd, 0));
        if (message == WM_USER && self) {
            self->action_();
            return 0;
        }
        return defWindowProc(hwnd, message, wParam, lParam);
    }

    std::function<void()> action_;
    Hwnd window_ = 0;
};

// The disable of an enabled device dispatches the application's messages while it stops the events; a
// message already waiting runs its handler there. First the handler closes the device; opened again, the
// next one enables it again.
int handlersInsideDisable(const std::filesystem::path& dir) {
    CoInitializeEx(nullptr, 2);
    std::filesystem::create_directories(dir);
    opos::test::DrawerRig rig(dir);
    const ComPtr<IDispatch> control = opos::test::makeCashDrawerControl();
    if (!control) return 10;
    std::vector<int32_t> heard;
    DispatchMap events(IID_NULL, "_DCashDrawerEvents");
    events.method(2, "StatusUpdateEvent", {{"Status", VT_I4}}, [&](VARIANT* s) {
        heard.push_back(s[0].lVal);
        return S_OK;
    });
    ComPtr<IDispatch> sink;
    uint32_t cookie = 0;
    if (FAILED(opos::test::listenToEvents(control.get(), events, sink, cookie))) return 11;
    // Opened, claimed and enabled.
    auto enabled = [&] {
        return opos::test::openControl(control.get(), "CD1") == 0 &&
               callControl(control.get(), "Claim", DISPATCH_METHOD, {longValue(5000)}) == 0 &&
               callControl(control.get(), "DeviceEnabled", DISPATCH_PROPERTYPUT, {boolValue(true)}) != -1;
    };
    // Disables with a message waiting whose handler makes `call`: whether the handler ran inside the
    // disable and its call went through.
    auto disableWith = [&](const std::function<int32_t()>& call) {
        int32_t inHandler = -1;
        PostedMessage message([&] { inHandler = call(); });
        if (!message.post()) return false;
        callControl(control.get(), "DeviceEnabled", DISPATCH_PROPERTYPUT, {boolValue(false)});
        return inHandler == 0;
    };

    if (!enabled()) return 12;
    if (!disableWith([&] { return callControl(control.get(), "Close", DISPATCH_METHOD, {}); })) return 13;
    if (callControl(control.get(), "State", DISPATCH_PROPERTYGET, {}) != opos::OPOS_S_CLOSED) return 14;

    if (!enabled()) return 15;
    if (!disableWith([&] {
            return callControl(control.get(), "DeviceEnabled", DISPATCH_PROPERTYPUT, {boolValue(true)});
        }))
        return 16;
    if (callControl(control.get(), "DeviceEnabled", DISPATCH_PROPERTYGET, {}) != 1) return 17;
    rig.drawer().setPresent(1, false);
    const uint64_t deadline = tickCount64() + 5'000;
    Msg msg{};
    while (heard.empty() && tickCount64() < deadline)
        if (msgWaitForMultipleObjects({}, 50) != WAIT_TIMEOUT)
            while (peekMessage(msg, 0, 0, 0, PM_REMOVE)) dispatchMessage(msg);
    if (heard != std::vector<int32_t>{opos::CASH_SUE_DRAWEROPEN}) return 18;
    if (callControl(control.get(), "Close", DISPATCH_METHOD, {}) != 0) return 19;
    disconnectConnectionPoint(control.get(), opos::DIID__DCashDrawerEvents, cookie);
    return 0;
}

// A claim that waits for another holder dispatches the application's messages meanwhile; a message
// already waiting runs its handler there, which closes the device and then lets the other holder give the
// claim back. The closed device takes nothing: the claim is free for the next claimant.
int handlerInsideClaim(const std::filesystem::path& dir) {
    CoInitializeEx(nullptr, 2);
    std::filesystem::create_directories(dir);
    opos::test::DrawerRig rig(dir);
    const ComPtr<IDispatch> control = opos::test::makeCashDrawerControl();
    if (!control) return 10;
    if (opos::test::openControl(control.get(), "CD1") != 0) return 11;
    // The other holder: the claim every opener of CD1 shares, taken here.
    opos::SharedClaim other;
    bool existed = false;
    if (other.openSemaphore("CD1") != 0 || other.openMutex("CD1", &existed) != 0) return 12;
    if (!other.claim(0)) return 13;
    int32_t closed = -1;
    PostedMessage message([&] {
        closed = callControl(control.get(), "Close", DISPATCH_METHOD, {});
        other.release();
    });
    if (!message.post()) return 14;
    const int32_t claim = callControl(control.get(), "Claim", DISPATCH_METHOD, {longValue(5000)});
    if (closed != 0) return 15;
    if (claim != opos::OPOS_E_CLOSED) return 16;
    if (callControl(control.get(), "State", DISPATCH_PROPERTYGET, {}) != opos::OPOS_S_CLOSED) return 17;
    // Nobody holds the claim now.
    const bool free = other.claim(0);
    if (free) other.release();
    return free ? 0 : 18;
}

// Makes the CashDrawer control and opens CD1 through it: Open's result, -1 when there is no control.
int32_t openThroughControl(ComPtr<IDispatch>& control) {
    control = opos::test::makeCashDrawerControl();
    return control ? opos::test::openControl(control.get(), "CD1") : -1;
}

// Sets `told`, then waits for "cdtest.release" and closes: 0 when the close went through.
int holdUntilReleased(IDispatch* control, const char* told) {
    plat::Handle said = 0, release = 0;
    int code = 1;
    if (plat::openEvent(told, said) == 0 && plat::openEvent("cdtest.release", release) == 0) {
        plat::setEvent(said);
        plat::waitForSingleObject(release, 60'000);
        code = callControl(control, "Close", DISPATCH_METHOD, {}) == opos::OPOS_SUCCESS ? 0 : 1;
    }
    if (said) plat::closeHandle(said);
    if (release) plat::closeHandle(release);
    return code;
}

// Opens CD1, says so in DIR/opened and holds it until SIGTERM.
int holdPort(const std::filesystem::path& dir) {
    // Blocked before any thread is made, so that every thread keeps it blocked and sigwait takes it.
    sigset_t term;
    sigemptyset(&term);
    sigaddset(&term, SIGTERM);
    pthread_sigmask(SIG_BLOCK, &term, nullptr);
    CoInitializeEx(nullptr, 2);
    opos::test::ServiceObjectClient client;
    const int32_t result = client.Open("CD1");
    if (result != opos::OPOS_SUCCESS) return static_cast<int>(result);
    std::ofstream(dir / "opened") << "opened\n";
    int signal = 0;
    sigwait(&term, &signal);
    return client.Call("Close") == opos::OPOS_SUCCESS ? 0 : 1;
}

}  // namespace

int main(int argc, char** argv) {
    const bool openOnly = argc == 3 && std::strcmp(argv[2], "open") == 0;
    const bool disable = argc == 3 && std::strcmp(argv[2], "disable") == 0;
    const bool port = argc == 3 && std::strcmp(argv[2], "port") == 0;
    const bool inDisable = argc == 3 && std::strcmp(argv[2], "in-disable") == 0;
    const bool inClaim = argc == 3 && std::strcmp(argv[2], "in-claim") == 0;
    if (argc < 2 || argc > 3 ||
        (argc == 3 && !openOnly && !disable && !port && !inDisable && !inClaim &&
         std::strcmp(argv[2], "claim") != 0)) {
        std::fprintf(stderr, "usage: holder DIR [claim|open|disable|in-disable|in-claim|port]\n");
        return 2;
    }
    if (disable) return disableInHandler();
    if (inDisable) return handlersInsideDisable(std::filesystem::path(argv[1]) / "holder");
    if (inClaim) return handlerInsideClaim(std::filesystem::path(argv[1]) / "holder");
    if (port) return holdPort(argv[1]);
    CoInitializeEx(nullptr, 2);
    if (openOnly) {
        ComPtr<IDispatch> control;
        const int32_t result = openThroughControl(control);
        if (result != opos::OPOS_SUCCESS) return static_cast<int>(result);
        return holdUntilReleased(control.get(), "cdtest.opened");
    }
    const std::filesystem::path dir = std::filesystem::path(argv[1]) / "holder";
    std::filesystem::create_directories(dir);
    int code = 1;
    {
        opos::test::DrawerRig rig(dir);
        ComPtr<IDispatch> control;
        if (openThroughControl(control) == opos::OPOS_SUCCESS &&
            callControl(control.get(), "Claim", DISPATCH_METHOD, {longValue(0)}) == opos::OPOS_SUCCESS)
            code = holdUntilReleased(control.get(), "cdtest.claimed");
    }
    return code;
}
