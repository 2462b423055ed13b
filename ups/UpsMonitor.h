// KIVUPSBG's work: the UPS table, one monitor thread per UPS, the alert thread that starts the UPS
// user-interface program, the hidden window that learns of HID arrivals, and the rescan ten seconds after
// an arrival.
//
// A UPS is a device of the USB tree with product id 0x4581, opened through kivuups by its serial. Its
// status byte: 0x10 the UPS shuts down (the program ends), 0x01, 0x02, 0x04 alarms. An alarm starts the
// user-interface program once, with the UPS's serial, unless a window "UPS " + serial is open; the alarm
// is armed again only after all three bits were clear at once.
//
// Threads: the window thread (run), the alert thread, one monitor per UPS, at most one rescan thread.
// The window exists before any other thread starts, so that a monitor's request to end the program is
// never lost. Ending the program goes through the window, so the window thread performs it.
#pragma once

#include <array>
#include <atomic>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <string>

#include "platform/base/Handle.h"
#include "platform/ui/Ui.h"
#include "ups/UUPS.h"

class UpsMonitor {
  public:
    static constexpr int kMaxUps = 10;
    static constexpr int kUpsTreeProductId = 0x4581;
    static constexpr uint32_t kRescanDelayMs = 10'000;
    static constexpr uint8_t kStatusShutDown = 0x10;
    static constexpr uint8_t kStatusAlarms = 0x07;

    struct Options {
        // The user-interface program, an absolute path in the install tree; missing: no UI available.
        std::filesystem::path uiProgram;
        // Starts the UI program with the serial as its one argument: 0 or an error. Default: spawned
        // directly (never through a shell).
        std::function<uint32_t(const std::filesystem::path& program, const std::string& serial)> startUi;
        // Serials of the UPS devices in the USB tree, in tree order. Default: a new USB tree's records
        // with product id 0x4581.
        std::function<std::vector<std::string>()> findUps;
    };

    explicit UpsMonitor(Options options);
    ~UpsMonitor();
    UpsMonitor(const UpsMonitor&) = delete;
    UpsMonitor& operator=(const UpsMonitor&) = delete;

    // Runs the program on the calling thread until it ends; returns its exit code (the result of the last
    // init, 0 when no UPS was found).
    int Run();
    // Asks the program to end (any thread, also before the window exists): the window closes.
    void Stop();

    // For tests: the window (0 until it exists), rescans started so far, monitors running.
    plat::Hwnd Window() const { return window_.load(); }
    int Rescans() const { return rescans_.load(); }
    bool Rescanning() const { return rescanning_.load(); }
    int RunningMonitors() const;

  private:
    struct Entry {
        char serial[100] = {};
        std::unique_ptr<UUPS> ups;
        std::atomic<uint8_t> alert{0};
        std::atomic<uint8_t> running{0};
        plat::Handle thread = plat::kNullHandle;
    };

    static plat::LResult WindowProc(plat::Hwnd hwnd, uint32_t message, plat::WParam wParam,
                                    plat::LParam lParam);
    static std::vector<std::string> TreeUps();
    uint32_t StartUi(const std::string& serial) const;

    // Takes a free entry for the serial and opens its UPS: the init result (-1 when no entry is free).
    int TakeEntry(const std::string& serial, bool startMonitor);
    void StartMonitor(int k);
    uint32_t MonitorThread(int k);
    uint32_t AlertThread();
    uint32_t RescanThread(uint64_t deadline);
    void EndProgram();
    void OnArrival();

    Options options_;
    std::array<Entry, kMaxUps> table_;
    std::mutex tableLock_;  // guards taking entries and thread handles; never held across a read
    plat::Handle alertEvent_ = plat::kNullHandle;
    plat::Handle stopEvent_ = plat::kNullHandle;  // set when the program ends: wakes alert and rescan
    std::atomic<bool> stopping_{false};
    std::atomic<bool> stopAsked_{false};
    bool uiAvailable_ = false;
    std::atomic<plat::Hwnd> window_{0};
    std::atomic<bool> rescanning_{false};
    std::atomic<int> rescans_{0};
    std::atomic<int> lastInit_{0};
    plat::Handle alertThread_ = plat::kNullHandle;
    plat::Handle rescanThread_ = plat::kNullHandle;
};
