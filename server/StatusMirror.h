// The status window on standard output while display.on is present. On a terminal the window is
// mirrored cell by cell: the mirror owns the screen while the server runs and leaves the cursor below
// the window's text at the end. Anywhere else (a file, a pipe, a service manager's log) and on a
// terminal that cannot address its cursor (TERM unset or "dumb"), each new line of the window is
// written once, as plain text.
#pragma once

#include <memory>

class LineStatusView;
class TextStatusView;

class StatusMirror {
  public:
    // Chooses the view for standard output and makes it the status window's.
    StatusMirror();
    // finish(), when it was not called.
    ~StatusMirror();
    StatusMirror(const StatusMirror&) = delete;
    StatusMirror& operator=(const StatusMirror&) = delete;

    // The status window goes back to the headless view and the screen is given back (the cursor below
    // the window's text): once, before anything else is written to the terminal at the end.
    void finish();

  private:
    std::shared_ptr<TextStatusView> screen_;
    std::shared_ptr<LineStatusView> lines_;
};
