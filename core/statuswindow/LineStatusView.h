// A status-window view for output that is no terminal (a file, a pipe, a service manager's log): each
// row of the window is written once, when it is complete, as a plain line of text ending in a line end,
// its trailing blanks removed. Nothing is painted, and there is no cursor addressing, caret or beep.
#pragma once

#include <mutex>
#include <ostream>
#include <string_view>

#include "core/statuswindow/StatusWindowView.h"

class LineStatusView : public StatusWindowView {
  public:
    explicit LineStatusView(std::ostream& out);

    void rowCompleted(plat::Hwnd hwnd, std::string_view row) override;

  private:
    std::mutex lock_;
    std::ostream& out_;
};
