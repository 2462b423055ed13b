// The numbers the server window answers to: its private messages, its menu commands, its timer, and the
// few system values its window procedure looks at.
#pragma once

#include <cstdint>

// Private messages of the server window. They share their numbers with client messages, which never
// reach this window.
inline constexpr uint32_t KIVCTRL_SLOT_INTERRUPT = 0x4200;  // wParam: the slot whose adapter interrupted
inline constexpr uint32_t KIVCTRL_TRACE_ON = 0x4201;
inline constexpr uint32_t KIVCTRL_TRACE_OFF = 0x4202;
inline constexpr uint32_t KIVCTRL_MINIMIZE = 0x4203;
inline constexpr uint32_t KIVCTRL_HIDE = 0x4204;
// Answers the menu's switches, for kivmenu, which has no menu check marks to look at:
// kSwitchesAnswered, with kSwitchVerbose while the debug output is on and kSwitchTrace while the trace
// file is; and where the status window's text is seen: kStatusOnDisplay (a window on a display),
// kStatusOnOutput (the server's standard output) and kStatusInDebugFile (the debug file, while open).
inline constexpr uint32_t KIVCTRL_QUERY_SWITCHES = 0x4205;
inline constexpr uint32_t kSwitchVerbose = 0x0001;
inline constexpr uint32_t kSwitchTrace = 0x0002;
inline constexpr uint32_t kStatusOnDisplay = 0x0004;
inline constexpr uint32_t kStatusOnOutput = 0x0008;
inline constexpr uint32_t kStatusInDebugFile = 0x0010;
inline constexpr uint32_t kSwitchesAnswered = 0x0100;
// The connection to the simulated terminal ended under the running server (TerminalLoss.h).
inline constexpr uint32_t KIVCTRL_TERMINAL_LOST = 0x4206;

// Menu commands (WM_COMMAND, low word of wParam).
inline constexpr uint16_t IDM_SCROLL_UP = 256;    // Shift+Page Up; no action
inline constexpr uint16_t IDM_SCROLL_DOWN = 257;  // Shift+Page Down; no action
inline constexpr uint16_t IDM_EXIT = 258;         // "E&xit"
inline constexpr uint16_t IDM_VERBOSE = 262;      // "&Verbose"
inline constexpr uint16_t IDM_STATUS = 265;       // "&Status"
inline constexpr uint16_t IDM_TRACE = 272;        // "&Trace"
inline constexpr uint16_t IDM_FONT = 273;         // "&Modify..."

// The timer that looks for clients that ended without their terminate.
inline constexpr uint64_t kClientWatchTimer = 3;
inline constexpr uint32_t kClientWatchPeriodMs = 1000;
// The timer that waits, after the simulated terminal was lost, for the applications to read their queues.
inline constexpr uint64_t kTerminalLossTimer = 4;
// The timer that sweeps away the named objects dead processes of the server's user left; rare, for
// the server idles most of the time.
inline constexpr uint64_t kObjectSweepTimer = 5;
inline constexpr uint32_t kObjectSweepPeriodMs = 60'000;
// The timer that writes the status table the group's members asked for within a second of the last.
inline constexpr uint64_t kMemberStatusTimer = 6;

// System values.
inline constexpr uint32_t WS_OVERLAPPEDWINDOW = 0x00CF0000;
inline constexpr uint64_t DBT_DEVICEARRIVAL = 0x8000;
inline constexpr uint32_t ENDSESSION_LOGOFF = 0x80000000u;
inline constexpr uint64_t PWR_SUSPENDREQUEST = 1;
