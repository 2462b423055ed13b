// kivotst's main window: the dialog bar (check health level, Check Health, Clear Results), the device
// list on the left, the result tree on the right, the status bar, the menu and the F5 accelerator. It
// keeps the claim time-out (5000 ms at start) and the health check level (1 at start) while the program
// runs, and runs the health test on the selected devices through their control objects.
#pragma once

#include <cstdint>
#include <memory>

#include "opos/kivotst/CKivotstDoc.h"
#include "opos/kivotst/CKivotstView.h"
#include "opos/kivotst/CLeftView.h"
#include "platform/ui/dialogs/Dialog.h"

namespace kivotst {

class CMainFrame {
  public:
    // Makes the window (hidden) with its panes and fills the device list. Null when the window cannot
    // be made.
    static std::unique_ptr<CMainFrame> Create(CKivotstDoc& doc);
    ~CMainFrame();
    CMainFrame(const CMainFrame&) = delete;
    CMainFrame& operator=(const CMainFrame&) = delete;

    plat::Dialog& window() { return *window_; }
    plat::Hwnd hwnd() const { return window_->hwnd(); }
    CKivotstView& devices() { return *devices_; }
    CLeftView& results() { return *results_; }
    int32_t claimTimeout() const { return claimTimeout_; }
    int32_t level() const { return level_; }

    // The test ("&Device", "Check Health"): each selected device in list order.
    void OnTestDevice();
    void OnClearResults();
    void OnRefresh();
    void OnClaimTimeout();
    void OnToggleStatusBar();
    // Whether the test can run: at least one device selected and no test running (the menu item and the
    // button follow).
    bool CanTest() const;

    // Set when the program should end (Exit, the window closed).
    bool closed() const { return closed_; }

  private:
    explicit CMainFrame(CKivotstDoc& doc);
    bool OnMessage(plat::Dialog& dialog, uint32_t message, plat::WParam wParam, plat::LParam lParam);
    bool OnCommand(uint32_t id, uint32_t code);
    void UpdateCommands();
    void TestDevice(const CKivotstView::Selected& device);

    CKivotstDoc& doc_;
    std::unique_ptr<plat::Dialog> window_;
    std::unique_ptr<CKivotstView> devices_;
    std::unique_ptr<CLeftView> results_;
    std::shared_ptr<plat::Menu> menu_;
    int32_t claimTimeout_ = 5000;
    int32_t level_ = 1;
    bool closed_ = false;
    // A test runs: the controls' waits keep this thread's messages flowing, and a click that comes
    // through there must neither start a second test nor clear the tree the running one writes to.
    bool testing_ = false;
};

}  // namespace kivotst
