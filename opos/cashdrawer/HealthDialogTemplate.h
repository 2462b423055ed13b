// The interactive health check's dialog (resource 102) as data: caption, size and controls with their
// ids, texts and places in dialog units, and the roles of its icons.
#pragma once

#include <cstdint>

#include "platform/ui/dialogs/DialogTemplate.h"

namespace opos::healthdlg {

// Controls the dialog addresses.
inline constexpr int32_t kOpenDrawer = 203;
inline constexpr int32_t kPoll = 202;
inline constexpr int32_t kClose = 1;
inline constexpr int32_t kPresenceIcon = 209;
inline constexpr int32_t kStateIcon = 210;
inline constexpr int32_t kPowerIcon = 211;
inline constexpr int32_t kPresenceText = 204;
inline constexpr int32_t kStateText = 205;
inline constexpr int32_t kPowerText = 208;
inline constexpr int32_t kStatusByteText = 206;
inline constexpr int32_t kTimeText = 207;

// The icons (16 by 16 pixels), by their resource numbers.
inline constexpr uint32_t kIconPresent = 204;
inline constexpr uint32_t kIconNotPresent = 202;
inline constexpr uint32_t kIconNoResponse = 205;
inline constexpr uint32_t kIconOpen = 208;
inline constexpr uint32_t kIconClosed = 209;
inline constexpr uint32_t kIconUndetermined = 210;
inline constexpr uint32_t kIconPowerOnline = 212;
inline constexpr uint32_t kIconPowerOff = 211;

// The message that shows the status (posted by the watcher on each status byte).
inline constexpr uint32_t kShowStatusMessage = 0x8001;

inline plat::DialogTemplate dialogTemplate() {
    using plat::ControlKind;
    return plat::DialogTemplate{
        "Cash Drawer Interactive Health Check",
        177,
        126,
        {
            {ControlKind::Button, kOpenDrawer, "&Open Drawer", {7, 105, 50, 14}},
            {ControlKind::Button, kPoll, "&Poll for Status", {63, 105, 50, 14}},
            {ControlKind::DefaultButton, kClose, "&Close", {120, 105, 50, 14}},
            {ControlKind::GroupBox, -1, "Drawer Status", {7, 7, 163, 92}},
            {ControlKind::Static, -1, "Drawer present :", {19, 20, 63, 8}},
            {ControlKind::Static, -1, "Drawer state :", {19, 36, 63, 8}},
            {ControlKind::Static, -1, "Power state :", {19, 52, 63, 8}},
            {ControlKind::Static, -1, "Status byte :", {19, 68, 63, 8}},
            {ControlKind::Static, -1, "Received at :", {19, 84, 63, 8}},
            {ControlKind::Icon, kPresenceIcon, "", {83, 20, 16, 16}},
            {ControlKind::Icon, kStateIcon, "", {83, 36, 16, 16}},
            {ControlKind::Icon, kPowerIcon, "", {83, 52, 16, 16}},
            {ControlKind::Static, kPresenceText, "", {103, 20, 54, 8}},
            {ControlKind::Static, kStateText, "", {103, 36, 54, 8}},
            {ControlKind::Static, kPowerText, "", {103, 52, 54, 8}},
            {ControlKind::Static, kStatusByteText, "", {103, 68, 54, 8}},
            {ControlKind::Static, kTimeText, "", {103, 84, 54, 8}},
        },
    };
}

}  // namespace opos::healthdlg
