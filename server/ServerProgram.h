// The program KIVCTRL from its start to its exit code: one instance per runtime directory, the install
// root from the program's own place, the log and dll directories, the flag files, the simulated
// terminal when one runs, the window and its message loop. Why it stops, or does not start, is said on
// standard error. The command line is read before (KivctrlMain.cpp).
#pragma once

// The exit code: 1 for a runtime directory that is refused, 0 for a second instance or a window that
// could not be made, else the loop's (1 after the simulated terminal was lost, server/TerminalLoss.h).
int RunKivctrl();

// The message loop until WM_QUIT: waiting for each message, or with `poll` looking and pausing.
// Returns the quit message's value.
int RunMessageLoop(bool poll);
