// Numbers of dialogs, controls, menus and keys: messages, notification codes, virtual keys and
// accelerator flags. Values are those of the home platform, since the system's window procedures compare
// them unchanged.
#pragma once

#include <cstdint>

#include "platform/ui/Ui.h"
#include "platform/ui/UiConstants.h"

namespace plat {

// ---- messages ----
inline constexpr uint32_t WM_NOTIFY = 0x004E;
inline constexpr uint32_t WM_KEYDOWN = 0x0100;
inline constexpr uint32_t WM_INITDIALOG = 0x0110;
inline constexpr uint32_t WM_SYSCOMMAND = 0x0112;

// WM_COMMAND's wParam: the command or control id in the low word, the notification code in the high.
constexpr WParam makeCommand(uint32_t id, uint32_t code) {
    return static_cast<WParam>((code & 0xFFFF) << 16 | (id & 0xFFFF));
}
constexpr uint32_t commandId(WParam wParam) {
    return static_cast<uint32_t>(wParam & 0xFFFF);
}
constexpr uint32_t commandCode(WParam wParam) {
    return static_cast<uint32_t>((wParam >> 16) & 0xFFFF);
}

// ---- WM_COMMAND notification codes ----
inline constexpr uint32_t BN_CLICKED = 0;
inline constexpr uint32_t LBN_SELCHANGE = 1;
inline constexpr uint32_t LBN_DBLCLK = 2;
inline constexpr uint32_t CBN_SELCHANGE = 1;
inline constexpr uint32_t EN_CHANGE = 0x0300;
// A menu item or an accelerator: the code is 0 for a menu, 1 for an accelerator.
inline constexpr uint32_t kMenuCode = 0;
inline constexpr uint32_t kAcceleratorCode = 1;

// ---- WM_NOTIFY codes (ANSI forms) ----
inline constexpr int32_t NM_CLICK = -2;
inline constexpr int32_t NM_DBLCLK = -3;
inline constexpr int32_t LVN_ITEMCHANGED = -101;
inline constexpr int32_t TVN_SELCHANGED = -402;
inline constexpr int32_t TVN_ITEMEXPANDED = -406;
// TVN_ITEMEXPANDED's action.
inline constexpr uint32_t TVE_COLLAPSE = 1;
inline constexpr uint32_t TVE_EXPAND = 2;
// LVN_ITEMCHANGED's states.
inline constexpr uint32_t LVIS_SELECTED = 0x0002;

// ---- list box and combo box answers ----
inline constexpr int32_t LB_ERR = -1;
inline constexpr int32_t CB_ERR = -1;

// ---- virtual keys ----
inline constexpr uint32_t VK_TAB = 0x09;
inline constexpr uint32_t VK_RETURN = 0x0D;
inline constexpr uint32_t VK_ESCAPE = 0x1B;
inline constexpr uint32_t VK_PRIOR = 0x21;
inline constexpr uint32_t VK_NEXT = 0x22;
inline constexpr uint32_t VK_UP = 0x26;
inline constexpr uint32_t VK_DOWN = 0x28;
inline constexpr uint32_t VK_F5 = 0x74;

// ---- accelerator flags ----
inline constexpr uint8_t FVIRTKEY = 0x01;
inline constexpr uint8_t FSHIFT = 0x04;
inline constexpr uint8_t FCONTROL = 0x08;
inline constexpr uint8_t FALT = 0x10;

// ---- message-box icons besides the ones of UiConstants.h ----
inline constexpr uint32_t MB_ICONINFORMATION = MB_ICONASTERISK;

}  // namespace plat
