// CheckHealth level 3: the modal dialog in which a person watches the drawer's status, polls it and
// opens the drawer. It runs on the thread that called CheckHealth; a watcher thread waits for the
// service object's status pulse and posts the dialog a message to show the status, so that the dialog
// reads the last status byte on its own thread.
#pragma once

#include <cstdint>
#include <memory>

#include "platform/base/Handle.h"
#include "platform/ui/dialogs/Dialog.h"

namespace opos {

class CZUNCashDrawer;

class CInteractiveHealthDlg {
  public:
    explicit CInteractiveHealthDlg(CZUNCashDrawer& drawer) : drawer_(drawer) {}
    ~CInteractiveHealthDlg();
    CInteractiveHealthDlg(const CInteractiveHealthDlg&) = delete;
    CInteractiveHealthDlg& operator=(const CInteractiveHealthDlg&) = delete;

    // Shows the dialog owned by `owner` and returns the id of the button that ended it (IDCANCEL for
    // Escape; -1 when the dialog could not be made).
    int DoModal(plat::Hwnd owner);

  private:
    bool OnMessage(plat::Dialog& dialog, uint32_t message, plat::WParam wParam);
    void OnInitDialog(plat::Dialog& dialog);
    void ShowStatus(plat::Dialog& dialog);
    void Poll(plat::Dialog& dialog);
    void StopWatcher();
    uint32_t Watch(plat::Hwnd dialog);

    CZUNCashDrawer& drawer_;
    plat::Handle stop_ = plat::kNullHandle;
    plat::Handle watcher_ = plat::kNullHandle;
    // The service object's count of status bytes when the last poll went out.
    uint32_t polledAt_ = 0;
};

// Runs the dialog for `drawer` when someone can answer it (a view on this thread, or a test's hand) and
// returns its result; otherwise shows nothing and returns IDCANCEL at once, rather than wait for nobody.
int runInteractiveHealthCheck(CZUNCashDrawer& drawer);

}  // namespace opos
