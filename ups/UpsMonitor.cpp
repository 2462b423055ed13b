#include "ups/UpsMonitor.h"

#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <vector>

#include "kivusb/USBENUM.h"
#include "platform/base/Clock.h"
#include "platform/process/ProcessControl.h"
#include "platform/sync/Sync.h"

using namespace plat;

namespace {

constexpr const char* kWindowClass = "KIVUPSBG";
constexpr const char* kWindowTitle = "UPSBKGRD UTILITY";
constexpr uint32_t kWsDisabled = 0x08000000u;
constexpr uint32_t kWmQueryOpen = 0x0013;
constexpr WParam kDeviceArrival = 0x8000;
// What a monitor gives as wParam when it ends the program.
constexpr WParam kEndByMonitor = 4;
// How often a stopping program asks a monitor's read to end until the monitor has left.
constexpr uint32_t kCancelRetryMs = 50;

void JoinThread(Handle& thread) {
    if (thread == kNullHandle) return;
    waitForSingleObject(thread, INFINITE);
    closeHandle(thread);
    thread = kNullHandle;
}

}  // namespace

UpsMonitor::UpsMonitor(Options options) : options_(std::move(options)) {
    if (!options_.findUps) options_.findUps = &UpsMonitor::TreeUps;
    if (!options_.startUi) {
        options_.startUi = [](const std::filesystem::path& program, const std::string& serial) {
            const std::vector<std::string> argv{program.string(), serial};
            Handle process = kNullHandle;
            const uint32_t rc = spawnProcess(program, argv, SpawnOptions{}, process);
            // The user interface runs on by itself; its handle is not needed.
            if (rc == 0) closeHandle(process);
            return rc;
        };
    }
}

UpsMonitor::~UpsMonitor() {
    if (alertEvent_ != kNullHandle) closeHandle(alertEvent_);
    if (stopEvent_ != kNullHandle) closeHandle(stopEvent_);
}

std::vector<std::string> UpsMonitor::TreeUps() {
    USBENUM tree;
    tree.buildTreeInformation();
    std::vector<std::string> serials;
    for (int i = 0; i < tree.getNumberOfDevices(); ++i) {
        USBDEV* record = tree.getDevice(i);
        if (record && record->getProductID() == kUpsTreeProductId)
            serials.emplace_back(record->getSerialNumber());
    }
    return serials;
}

int UpsMonitor::RunningMonitors() const {
    int n = 0;
    for (const Entry& e : table_) n += e.running.load() ? 1 : 0;
    return n;
}

uint32_t UpsMonitor::StartUi(const std::string& serial) const {
    return options_.startUi(options_.uiProgram, serial);
}

int UpsMonitor::TakeEntry(const std::string& serial, bool startMonitor) {
    for (int k = 0; k < kMaxUps; ++k) {
        Entry& e = table_[static_cast<size_t>(k)];
        if (e.serial[0] != '\0') continue;
        auto ups = std::make_unique<UUPS>();
        e.alert = 0;
        e.running = 0;
        const int rc = ups->init(serial.c_str());
        lastInit_ = rc;
        if (rc != 0) return rc;  // the object goes, the entry stays free
        std::strncpy(e.serial, serial.c_str(), sizeof e.serial - 1);
        e.serial[sizeof e.serial - 1] = '\0';
        e.ups = std::move(ups);
        if (startMonitor) StartMonitor(k);
        return 0;
    }
    return -1;
}

void UpsMonitor::StartMonitor(int k) {
    Entry& e = table_[static_cast<size_t>(k)];
    if (stopping_) return;
    JoinThread(e.thread);  // an earlier monitor of the entry has ended
    e.running = 1;
    if (createThread([this, k] { return MonitorThread(k); }, false, e.thread) != 0) {
        e.thread = kNullHandle;
        e.running = 0;
    }
}

void UpsMonitor::EndProgram() {
    // The window thread ends the program; once it has left its loop the window is gone and the send
    // fails at once.
    if (const Hwnd window = window_.load()) sendMessage(window, WM_DESTROY, kEndByMonitor, 0);
}

uint32_t UpsMonitor::MonitorThread(int k) {
    Entry& e = table_[static_cast<size_t>(k)];
    if (!uiAvailable_) {
        EndProgram();
    } else if (e.ups->sendUPSStatusRequest() == 0) {
        bool armed = true;
        while (!stopping_ && e.ups->readUPS() == 0 && !stopping_) {
            const auto status = static_cast<uint8_t>(*e.ups->getUPSStatus());
            if (status & kStatusShutDown) {
                EndProgram();
                break;
            }
            if (status & kStatusAlarms) {
                if (armed) {
                    e.alert = 1;
                    setEvent(alertEvent_);
                    armed = false;
                }
            } else {
                armed = true;
            }
        }
    }
    e.running = 0;
    return 0;
}

uint32_t UpsMonitor::AlertThread() {
    const Handle waits[2] = {stopEvent_, alertEvent_};
    for (;;) {
        const uint32_t woke = waitForMultipleObjects(waits, INFINITE);
        if (woke != WAIT_OBJECT_0 + 1) return 0;
        for (Entry& e : table_) {
            if (!e.alert.exchange(0)) continue;
            const std::string serial = e.serial;
            const std::string title = "UPS " + serial;
            // Only a window of our own user counts as the user interface being open.
            if (findWindowOfUser(nullptr, title.c_str(), static_cast<uint32_t>(::getuid())) != 0) continue;
            StartUi(serial);  // a failed start is tried again on the next alarm
        }
    }
}

uint32_t UpsMonitor::RescanThread(uint64_t deadline) {
    // Ten seconds from the arrival notice, however late this thread got going.
    for (uint64_t left; (left = msUntil(deadline)) != 0;) {
        if (waitForSingleObject(stopEvent_, static_cast<uint32_t>(std::min<uint64_t>(left, 0xFFFFFFFEu))) !=
            WAIT_TIMEOUT) {
            rescanning_ = false;
            return 0;
        }
    }
    const std::vector<std::string> serials = options_.findUps();
    {
        std::lock_guard guard(tableLock_);
        for (const std::string& serial : serials) {
            bool known = false;
            for (int k = 0; k < kMaxUps; ++k) {
                Entry& e = table_[static_cast<size_t>(k)];
                if (e.serial[0] == '\0' || serial != e.serial) continue;
                known = true;
                if (!e.running) {
                    JoinThread(e.thread);
                    const int rc = e.ups->init(serial.c_str());
                    lastInit_ = rc;
                    if (rc == 0) StartMonitor(k);
                }
                break;
            }
            if (!known) TakeEntry(serial, true);
        }
    }
    ++rescans_;
    rescanning_ = false;
    return 0;
}

void UpsMonitor::OnArrival() {
    bool idle = false;
    if (!rescanning_.compare_exchange_strong(idle, true)) return;
    JoinThread(rescanThread_);  // the last rescan has cleared its flag and is leaving
    const uint64_t deadline = tickCount64() + kRescanDelayMs;
    if (createThread([this, deadline] { return RescanThread(deadline); }, false, rescanThread_) != 0) {
        rescanThread_ = kNullHandle;
        rescanning_ = false;
    }
}

LResult UpsMonitor::WindowProc(Hwnd hwnd, uint32_t message, WParam wParam, LParam lParam) {
    auto* self = static_cast<UpsMonitor*>(getWindowPtr(hwnd, GWLP_USERDATA));
    switch (message) {
        case WM_DESTROY:
            postQuitMessage(0);
            return 0;
        case WM_DEVICECHANGE:
            if (wParam == kDeviceArrival && self) self->OnArrival();
            return 0;
        case WM_CREATE:
        case WM_PAINT:
        case kWmQueryOpen:
        case WM_COMMAND:
            return 0;
        default:
            return defWindowProc(hwnd, message, wParam, lParam);
    }
}

void UpsMonitor::Stop() {
    stopAsked_ = true;
    if (const Hwnd window = window_.load()) postMessage(window, WM_CLOSE, 0, 0);
}

int UpsMonitor::Run() {
    const std::vector<std::string> serials = options_.findUps();
    if (createEvent(nullptr, false, false, alertEvent_) != 0 ||
        createEvent(nullptr, true, false, stopEvent_) != 0) {
        std::fprintf(stderr, "KIVUPSBG: the program's events cannot be made\n");
        return 1;
    }
    bool any = false;
    {
        std::lock_guard guard(tableLock_);
        size_t taken = 0;
        for (const std::string& serial : serials) {
            if (taken == kMaxUps) break;  // an eleventh UPS is not monitored
            if (TakeEntry(serial, false) == 0) {
                ++taken;
                any = true;
            }
        }
    }
    if (!any) return 0;

    std::error_code error;
    const auto status = std::filesystem::status(options_.uiProgram, error);
    uiAvailable_ = !options_.uiProgram.empty() && !error && std::filesystem::is_regular_file(status) &&
                   ::access(options_.uiProgram.c_str(), X_OK) == 0;

    // The window comes first: a monitor that must end the program at once has somewhere to say so.
    const uint32_t classRc = registerClass(kWindowClass, &UpsMonitor::WindowProc, 0);
    if (classRc != 0 && classRc != ERROR_CLASS_ALREADY_EXISTS) {
        std::fprintf(stderr, "KIVUPSBG: the window class cannot be registered (error %u)\n", classRc);
        return 1;
    }
    const Hwnd window = createWindow(kWindowClass, kWindowTitle, kWsDisabled, 0, nullptr);
    if (window == 0) {
        std::fprintf(stderr, "KIVUPSBG: the window cannot be made (error %u)\n", getLastError());
        unregisterClass(kWindowClass);
        return 1;
    }
    setWindowPtr(window, GWLP_USERDATA, this);
    window_ = window;
    if (stopAsked_) postMessage(window, WM_CLOSE, 0, 0);

    if (createThread([this] { return AlertThread(); }, false, alertThread_) != 0) alertThread_ = kNullHandle;
    {
        std::lock_guard guard(tableLock_);
        // Arrivals are heard before any monitor reads, so a UPS plugged in once the first one is being
        // read is never missed.
        for (Entry& e : table_) {
            if (!e.ups) continue;
            e.ups->registerUPSDevice(window);
            break;
        }
        for (int k = 0; k < kMaxUps; ++k)
            if (table_[static_cast<size_t>(k)].ups) StartMonitor(k);
    }

    Msg msg;
    while (getMessage(msg)) dispatchMessage(msg);

    // Ending: the window goes first, so that a monitor's late send fails instead of waiting for us.
    stopping_ = true;
    window_ = 0;
    if (isWindow(window)) destroyWindow(window);
    setEvent(stopEvent_);
    JoinThread(rescanThread_);
    JoinThread(alertThread_);
    for (Entry& e : table_) {
        if (e.thread == kNullHandle) continue;
        // A cancel can come just before the monitor starts its next read: ask again until it has left.
        for (;;) {
            e.ups->cancelRead();
            if (waitForSingleObject(e.thread, 0) != WAIT_TIMEOUT) break;
            ::usleep(kCancelRetryMs * 1000);
        }
        JoinThread(e.thread);
    }
    for (Entry& e : table_) e.ups.reset();
    unregisterClass(kWindowClass);
    return lastInit_;
}
