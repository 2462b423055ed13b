#include "server/StatusMirror.h"

#include <sys/ioctl.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <iostream>

#include "core/statuswindow/LineStatusView.h"
#include "core/statuswindow/StatusWindow.h"
#include "core/statuswindow/TextStatusView.h"

namespace {

// A terminal whose cursor can be addressed.
bool OnTerminal() {
    const char* term = std::getenv("TERM");
    return ::isatty(STDOUT_FILENO) == 1 && term != nullptr && *term != '\0' && std::strcmp(term, "dumb") != 0;
}

// The terminal's size; 80 x 25 when it does not say.
void TerminalSize(int& columns, int& rows) {
    columns = 80;
    rows = 25;
    winsize size{};
    if (::ioctl(STDOUT_FILENO, TIOCGWINSZ, &size) == 0 && size.ws_col > 0 && size.ws_row > 0) {
        columns = size.ws_col;
        rows = size.ws_row;
    }
}

}  // namespace

StatusMirror::StatusMirror() {
    if (!OnTerminal()) {
        lines_ = std::make_shared<LineStatusView>(std::cout);
        setStatusWindowView(lines_);
        return;
    }
    int columns = 0, rows = 0;
    TerminalSize(columns, rows);
    // The last line stays free for the cursor at the end.
    screen_ = std::make_shared<TextStatusView>(std::cout, columns, rows > 1 ? rows - 1 : rows);
    screen_->ownScreen();
    setStatusWindowView(screen_);
}

StatusMirror::~StatusMirror() {
    finish();
}

void StatusMirror::finish() {
    if (!screen_ && !lines_) return;
    // Nothing is drawn once the cursor has left the screen.
    setStatusWindowView(nullptr);
    if (screen_) screen_->leaveScreen();
    screen_.reset();
    lines_.reset();
    std::cout.flush();
}
