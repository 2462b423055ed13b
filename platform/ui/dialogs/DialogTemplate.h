// A dialog as data: its caption, its size and its controls by id with their texts and places, in dialog
// units (a quarter of the font's average character width across, an eighth of its height down). A
// program writes its dialogs as constant tables of these, as its resources held them.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "platform/ui/dialogs/Control.h"

namespace plat {

struct ControlTemplate {
    ControlKind kind = ControlKind::Static;
    int32_t id = -1;  // -1: a control the program never addresses (a label, a group box)
    std::string text;
    DialogRect rect;
    bool disabled = false;
    bool hidden = false;
    bool readOnly = false;  // edit fields
    bool multiple = false;  // list boxes: several lines may be selected
    bool sorted = false;    // list boxes, combo boxes, list views
};

struct DialogTemplate {
    std::string caption;
    int32_t width = 0;  // dialog units
    int32_t height = 0;
    std::vector<ControlTemplate> controls;
};

}  // namespace plat
