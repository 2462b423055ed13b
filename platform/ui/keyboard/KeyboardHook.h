// The keyboard hook chain of a process. Programs hook the keyboard to see, and perhaps swallow, every key
// stroke before the application gets it: a hook procedure is called for each stroke the process reads
// from its key source (KeySource.h), newest hook first; it passes the stroke on with callNextHookEx or
// swallows it by answering non-zero without passing it on.
//
// Strokes are read by one keyboard thread of the process, which runs while at least one hook is
// installed; the hook procedures run on it (dispatchKeyStroke runs the chain on the calling thread
// instead). A hook for all threads (threadId 0) sees every stroke the process reads; a hook for one
// thread only the strokes read on that thread. Hooks never reach into another process: a chain belongs
// to the process that installed its hooks, and a child that inherits the chain's memory does not run
// them.
//
// The arguments a hook procedure gets are those of the home platform: code HC_ACTION, wParam the
// virtual key, lParam the repeat count (bits 0-15), the scan code (16-23), the extended flag (24), the
// previous key state (30) and the transition (31, set when the key goes up), sign-extended from 32 bits.
#pragma once

#include <cstdint>
#include <memory>

#include "platform/ui/Ui.h"
#include "platform/ui/keyboard/KeySource.h"

namespace plat {

using Hhook = uint32_t;
using HookProc = LResult (*)(int32_t code, WParam wParam, LParam lParam);

inline constexpr int32_t WH_KEYBOARD = 2;
inline constexpr int32_t HC_ACTION = 0;
inline constexpr int32_t VK_CAPITAL = 0x14;
inline constexpr uint32_t KEYEVENTF_EXTENDEDKEY = 0x0001;
inline constexpr uint32_t KEYEVENTF_KEYUP = 0x0002;
inline constexpr uint32_t ERROR_INVALID_HOOK_HANDLE = 1404;

// Installs `proc` at the head of the chain for `threadId` (0: every thread of the process). `module` is
// the library the procedure lives in, kept for the caller's records; only WH_KEYBOARD is offered. 0 with
// ERROR_INVALID_PARAMETER for anything else.
Hhook setWindowsHookEx(int32_t idHook, HookProc proc, const void* module, uint32_t threadId);
// Removes a hook; false (ERROR_INVALID_HOOK_HANDLE) when it is not installed. The keyboard thread stops
// with the last hook (at once when a hook procedure removes the last one from that thread).
bool unhookWindowsHookEx(Hhook hook);
// Calls the hook after `hook` in the chain that applies to the calling thread and returns its answer;
// 0 at the end of the chain.
LResult callNextHookEx(Hhook hook, int32_t code, WParam wParam, LParam lParam);

// Runs the chain for one stroke on the calling thread, as the keyboard thread does: true when a hook
// swallowed it.
bool dispatchKeyStroke(const KeyStroke& stroke);
// lParam of a hook call for `stroke`.
LParam keyStrokeLParam(const KeyStroke& stroke);

// VK_CAPITAL: bit 0 is the Caps Lock toggle of the key source; other keys read 0.
int16_t getKeyState(int32_t virtualKey);
// A stroke made by the program, through the key source.
void keybdEvent(uint8_t virtualKey, uint8_t scanCode, uint32_t flags, uintptr_t extraInfo);

// The process's key source: VESK_KEY_SOURCE=simulated gives the simulated one; otherwise the system
// keyboard when one can be read, else the simulated one.
KeySource& keySource();
// Replaces the key source (tests; a program that brings its own). The keyboard thread, when running,
// moves over to the new source.
void setKeySource(std::unique_ptr<KeySource> source);

}  // namespace plat
