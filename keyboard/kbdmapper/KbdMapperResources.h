// kbdmapper's dialogs as data: the About box (100), the device list (102), the key map (129) and the
// mapping value (131), with their control ids, texts and places in dialog units.
#pragma once

#include <cstdint>

#include "platform/ui/dialogs/DialogTemplate.h"

namespace kbdmapper {

// The caption of the program's message boxes.
inline constexpr char kBoxCaption[] = "kbdmapper";

// Device list (102).
inline constexpr int32_t IDC_DETECT = 1000;
// Ids need only be unique within one dialog: the map key dialog reuses 1017 and 1018, which the
// key map gives to Move Down and Save.
inline constexpr int32_t IDC_DEVICE_LIST = 1001;
// Key map (129).
inline constexpr int32_t IDC_FILE_PATH = 1009;
// Line i of the scan-code list belongs to line i of the mapping-value list; every edit in the key
// map changes both lists at the same index.
inline constexpr int32_t IDC_SCAN_CODES = 1010;
inline constexpr int32_t IDC_MAPPING_VALUES = 1011;
// Shows the count of scan codes as the key map's total-keys step formats it.
inline constexpr int32_t IDC_TOTAL_KEYS = 1012;
inline constexpr int32_t IDC_MODIFY = 1014;
inline constexpr int32_t IDC_DELETE = 1015;
inline constexpr int32_t IDC_MOVE_UP = 1016;
inline constexpr int32_t IDC_MOVE_DOWN = 1017;
inline constexpr int32_t IDC_SAVE = 1018;
// A static with an id of its own, so its template text can be read at start and then replaced by
// the current prompt.
inline constexpr int32_t IDC_PROMPT = 1019;
// The Record Key group and its two radio buttons start hidden; they are shown only for the system
// keyboard, once its keyboard hook is in place.
inline constexpr int32_t IDC_RECORD_ON = 1020;
inline constexpr int32_t IDC_RECORD_OFF = 1021;
inline constexpr int32_t IDC_RECORD_GROUP = 1022;
// Map key (131).
inline constexpr int32_t IDC_SCAN_CODE = 1017;
inline constexpr int32_t IDC_MAPPING_VALUE = 1018;
// The About item of the device list's system menu.
inline constexpr uint32_t IDM_ABOUTBOX = 16;

// Sizes and rectangles are in dialog units, as {x, y, width, height}; -1 marks a static no code
// refers to, and ids 1 and 2 are the usual OK and Cancel commands.
inline plat::DialogTemplate aboutTemplate() {
    using plat::ControlKind;
    return {"About kbdmapper",
            170,
            50,
            {
                {ControlKind::Static, -1, "kbdmapper Version 1.0", {10, 10, 100, 8}},
                {ControlKind::DefaultButton, 1, "OK", {113, 28, 50, 14}},
            }};
}

inline plat::DialogTemplate deviceListTemplate() {
    using plat::ControlKind;
    // The list as wide as its longest line can be (the longest device-type name, every number two hex
    // digits): a keyboard's port, slot and device number are never cut off at its right edge.
    plat::ControlTemplate customize{ControlKind::DefaultButton, 1, "C&ustomize", {236, 118, 50, 14}};
    // Customize starts disabled.
    customize.disabled = true;
    return {"Customize Keyboard",
            350,
            140,
            {
                {ControlKind::Static, -1, "Start ->", {7, 10, 30, 8}},
                {ControlKind::Button, IDC_DETECT, "&Detect Keyboard", {40, 7, 70, 14}},
                {ControlKind::ListBox, IDC_DEVICE_LIST, "", {7, 28, 336, 84}},
                customize,
                {ControlKind::Button, 2, "&Cancel", {293, 118, 50, 14}},
            }};
}

inline plat::DialogTemplate keyMapTemplate() {
    using plat::ControlKind;
    using plat::ControlTemplate;
    // Disabled because selection is made in the scan-code list and copied onto this one, keeping
    // both on the same line.
    ControlTemplate mappings{ControlKind::ListBox, IDC_MAPPING_VALUES, "", {72, 18, 60, 120}};
    mappings.disabled = true;
    ControlTemplate group{ControlKind::GroupBox, IDC_RECORD_GROUP, "Record Key", {142, 74, 92, 28}};
    ControlTemplate on{ControlKind::RadioButton, IDC_RECORD_ON, "On", {150, 86, 34, 10}};
    ControlTemplate off{ControlKind::RadioButton, IDC_RECORD_OFF, "Off", {190, 86, 34, 10}};
    group.hidden = on.hidden = off.hidden = true;
    // Total keys and file path are only shown; the key map writes both itself on each update.
    ControlTemplate total{ControlKind::Edit, IDC_TOTAL_KEYS, "", {198, 108, 36, 12}};
    ControlTemplate path{ControlKind::Edit, IDC_FILE_PATH, "", {62, 157, 222, 12}};
    total.disabled = path.disabled = true;
    total.readOnly = path.readOnly = true;
    // The caption is left empty here and set at start to the device's name, number, port and slot.
    return {"",
            291,
            192,
            {
                {ControlKind::Static, -1, "Scan Code   Mapping Value", {7, 7, 125, 8}},
                {ControlKind::ListBox, IDC_SCAN_CODES, "", {7, 18, 62, 120}},
                mappings,
                {ControlKind::Button, IDC_MODIFY, "&Modify Mapping Value", {142, 18, 92, 14}},
                {ControlKind::Button, IDC_DELETE, "De&lete Scan Code", {142, 36, 92, 14}},
                {ControlKind::Button, IDC_MOVE_UP, "Move &Up", {142, 54, 45, 14}},
                {ControlKind::Button, IDC_MOVE_DOWN, "Move &Down", {189, 54, 45, 14}},
                group,
                on,
                off,
                {ControlKind::Static, -1, "Total Keys :", {142, 110, 52, 8}},
                total,
                {ControlKind::Static, IDC_PROMPT, "Hit a key to be mapped.", {7, 142, 277, 8}},
                {ControlKind::Button, IDC_SAVE, "&Save File In", {7, 156, 52, 14}},
                path,
                {ControlKind::Button, 2, "&Quit", {234, 174, 50, 14}},
            }};
}

inline plat::DialogTemplate mapKeyTemplate() {
    using plat::ControlKind;
    // Only the mapping value can be edited; the scan code is shown for reference, and its text is
    // never read back from this control.
    plat::ControlTemplate scan{ControlKind::Edit, IDC_SCAN_CODE, "", {100, 7, 40, 12}};
    scan.disabled = true;
    scan.readOnly = true;
    return {"Map Key",
            180,
            70,
            {
                {ControlKind::Static, -1, "Scan Code (in Hex)", {7, 9, 88, 8}},
                scan,
                {ControlKind::Static, -1, "Mapping Value  (in Hex)", {7, 27, 92, 8}},
                {ControlKind::Edit, IDC_MAPPING_VALUE, "", {100, 25, 40, 12}},
                {ControlKind::DefaultButton, 1, "OK", {35, 48, 50, 14}},
                {ControlKind::Button, 2, "Cancel", {95, 48, 50, 14}},
            }};
}

}  // namespace kbdmapper
