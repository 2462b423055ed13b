// The program KIVCTRL from its start to its exit code: one instance per runtime directory, the install
// root from the program's own place, the log and dll directories, the flag files, the simulated
// terminal when one runs, the window and its message loop. Why it stops, or does not start, is said on
// standard error. The command line is read before (KivctrlMain.cpp).
#pragma once

// The exit code: 1 when it cannot serve (its runtime directory refused, its instance lock not its to
// take, its window not to be made), 0 for a second instance, else the loop's (1 after the simulated
// terminal was lost, server/TerminalLoss.h).
int RunKivctrl();

// The message loop until WM_QUIT: waiting for each message, or with `poll` looking and pausing.
// Returns the quit message's value.
int RunMessageLoop(bool poll);
