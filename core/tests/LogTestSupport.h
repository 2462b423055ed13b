// What the log, trace and status-window tests share: a scratch directory for the test program (also the
// ui runtime directory), a scratch home directory with its own published COMD, a debug file that
// captures what is shown, a status window of the test's thread and a view that records requests.
#pragma once

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "core/objects/COMD.h"
#include "core/statuswindow/KIVWindowInfo.h"
#include "core/statuswindow/StatusWindow.h"

namespace logtest {

std::filesystem::path scratchDir();
std::string readFile(const std::filesystem::path& path);
void writeFile(const std::filesystem::path& path, std::string_view bytes);
// A local date and time as a wall-clock instant.
std::chrono::system_clock::time_point localTime(int year, int month, int day, int hour, int minute,
                                                int second);
// The fixture file of this name (tests/fixtures beside the tests).
std::string fixture(const char* name);

// A fresh home directory (with or without its log directory) and a COMD for it, published in pcomd
// while the object lives.
class ScratchHome {
  public:
    explicit ScratchHome(bool makeLogDirectory = true);
    ~ScratchHome();
    ScratchHome(const ScratchHome&) = delete;
    ScratchHome& operator=(const ScratchHome&) = delete;
    const std::filesystem::path& home() const { return home_; }
    std::filesystem::path log() const { return home_ / "log"; }
    COMD& comd() { return *comd_; }

  private:
    std::filesystem::path home_;
    std::unique_ptr<COMD> comd_;
    COMD* previous_;
};

// Debug output on into a file of the scratch directory while it lives.
class DebugCapture {
  public:
    DebugCapture();
    ~DebugCapture();
    DebugCapture(const DebugCapture&) = delete;
    DebugCapture& operator=(const DebugCapture&) = delete;
    std::string text() const { return readFile(path_); }
    const std::filesystem::path& path() const { return path_; }

  private:
    std::filesystem::path path_;
};

// Records what the status window asked of its view; fonts measure 8 x 12 unless told otherwise.
class RecordingView : public StatusWindowView {
  public:
    struct Draw {
        int x, y;
        std::string text;
    };
    int beeps = 0;
    int invalidations = 0;
    int wholeInvalidations = 0;
    std::vector<std::pair<int, int>> scrolls;  // dx, dy
    std::vector<std::pair<int, int>> caretMoves;
    int caretsCreated = 0;
    int caretsDestroyed = 0;
    int vertBarPos = -1, vertBarMax = -1, horzBarPos = -1, horzBarMax = -1;
    FontMetrics metrics{8, 12, 0};
    int fontsCreated = 0, fontsDeleted = 0;
    int outerWidth = 640, outerHeight = 480;
    PixelRect update{};
    std::vector<Draw> draws;

    void beep() override { ++beeps; }
    void invalidate(plat::Hwnd, const PixelRect* rect, bool) override {
        ++invalidations;
        if (!rect) ++wholeInvalidations;
    }
    void scrollContent(plat::Hwnd, int dx, int dy) override { scrolls.emplace_back(dx, dy); }
    void setScrollBar(plat::Hwnd, ScrollBarKind bar, int position, int maximum) override {
        (bar == ScrollBarKind::Vertical ? vertBarPos : horzBarPos) = position;
        (bar == ScrollBarKind::Vertical ? vertBarMax : horzBarMax) = maximum;
    }
    void createCaret(plat::Hwnd, int, int) override { ++caretsCreated; }
    void destroyCaret(plat::Hwnd) override { ++caretsDestroyed; }
    void setCaretPosition(plat::Hwnd, int x, int y) override { caretMoves.emplace_back(x, y); }
    FontHandle createFont(plat::Hwnd, const LogFont&, FontMetrics& out) override {
        out = metrics;
        return static_cast<FontHandle>(++fontsCreated);
    }
    void deleteFont(plat::Hwnd, FontHandle) override { ++fontsDeleted; }
    void windowSize(plat::Hwnd, int& width, int& height) override {
        width = outerWidth;
        height = outerHeight;
    }
    PixelRect beginPaint(plat::Hwnd) override { return update; }
    void drawText(plat::Hwnd, int x, int y, std::string_view text, FontHandle, ColorRef) override {
        draws.push_back({x, y, std::string(text)});
    }
};

// A window of the test's thread whose procedure hands the status-window messages to the library as the
// server's does, with its block made; the view is installed for the window's lifetime.
class StatusTestWindow {
  public:
    explicit StatusTestWindow(std::shared_ptr<StatusWindowView> view = std::make_shared<RecordingView>());
    ~StatusTestWindow();
    StatusTestWindow(const StatusTestWindow&) = delete;
    StatusTestWindow& operator=(const StatusTestWindow&) = delete;
    plat::Hwnd hwnd() const { return hwnd_; }
    KIVWindowInfo& block();
    // A row of the buffer with its trailing blanks removed.
    std::string row(int index);
    RecordingView& view() { return *static_cast<RecordingView*>(view_.get()); }

  private:
    std::shared_ptr<StatusWindowView> view_;
    std::shared_ptr<StatusWindowView> previousView_;
    plat::Hwnd hwnd_ = 0;
};

}  // namespace logtest
