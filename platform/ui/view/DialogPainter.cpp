/*
 * Paints a dialog's controls from its model with FLTK calls, and maps a client-area point back to
 * the control under it. draw fills the background, converts each visible control's dialog-unit
 * rectangle to pixels through place, shifts it down by `top` and dispatches on its kind; list
 * boxes, trees and list views have helpers of their own. hitTest uses the same place geometry, row
 * height and flatten walk, so a click resolves to the row drawn at that spot. Nothing is kept
 * between calls.
 */
#include "platform/ui/view/DialogPainter.h"

#include <FL/Enumerations.H>
#include <FL/fl_draw.H>

#include <algorithm>
#include <string>
#include <vector>

#include "platform/base/CodePage.h"
#include "platform/ui/view/DisplayView.h"

namespace plat::view {

namespace {

// One size for drawing and for textWidth, lineHeight and the edit caret, so measured text matches
// drawn text.
constexpr int kFontSize = 11;
constexpr int kHeaderHeight = 18;  // a list view's column headings
constexpr int kIndent = 16;        // a tree's level

// The label as drawn: "&" marks the mnemonic and is not shown ("&&" is one "&").
std::string labelOf(std::string_view text) {
    // An "&" followed by another character is dropped and that character kept: "Save && &Quit"
    // becomes "Save & Quit". A lone "&" at the very end stays.
    std::string out;
    for (size_t i = 0; i < text.size(); ++i) {
        if (text[i] == '&' && i + 1 < text.size()) ++i;
        out.push_back(text[i]);
    }
    return ansiToUtf8(out);
}

// Image numbers stand for pictures a program names only by role: each number gets a colour of its own.
Fl_Color imageColour(uint32_t image) {
    static constexpr Fl_Color kColours[] = {FL_DARK_BLUE,    FL_DARK_GREEN, FL_DARK_RED, FL_DARK_YELLOW,
                                            FL_DARK_MAGENTA, FL_DARK_CYAN,  FL_BLUE,     FL_RED};
    // The modulo maps any number to one of the eight colours: image 9 gives 9 % 8 = 1,
    // FL_DARK_GREEN.
    return kColours[image % (sizeof kColours / sizeof kColours[0])];
}

// A tree item as shown on screen, with depth 0 for the root's children.
struct TreeRow {
    TreeView::Item item;
    int depth;
};

// Walks the tree in pre-order and descends only into expanded items, so rows[i] is the i-th row on
// screen. drawTree and hitTest both build their rows this way.
void flatten(const TreeView& tree, TreeView::Item parent, int depth, std::vector<TreeRow>& rows) {
    for (TreeView::Item child : tree.children(parent)) {
        rows.push_back({child, depth});
        if (tree.expanded(child)) flatten(tree, child, depth + 1, rows);
    }
}

void drawText(std::string_view text, int x, int y, int w, int h, Fl_Align align, Fl_Color colour,
              bool bold = false) {
    fl_font(bold ? FL_HELVETICA_BOLD : FL_HELVETICA, kFontSize);
    fl_color(colour);
    // Clipping keeps a long label inside its box.
    fl_push_clip(x, y, w, h);
    fl_draw(labelOf(text).c_str(), x, y, w, h, static_cast<Fl_Align>(align | FL_ALIGN_CLIP), nullptr, 0);
    fl_pop_clip();
}

void drawListBox(const ListBox& list, int x, int y, int w, int h, bool active) {
    fl_draw_box(FL_DOWN_BOX, x, y, w, h, active ? FL_WHITE : FL_BACKGROUND_COLOR);
    // A combo box shows only its current selection (empty when curSel is negative) beside an
    // 18-pixel drop-down button.
    if (list.kind() == ControlKind::ComboBox) {
        const int sel = list.curSel();
        drawText(sel >= 0 ? list.text(sel) : std::string(), x + 4, y, w - 20, h, FL_ALIGN_LEFT, FL_BLACK);
        fl_draw_box(FL_UP_BOX, x + w - 18, y + 2, 16, h - 4, FL_BACKGROUND_COLOR);
        fl_color(FL_BLACK);
        fl_polygon(x + w - 14, y + h / 2 - 2, x + w - 6, y + h / 2 - 2, x + w - 10, y + h / 2 + 3);
        return;
    }
    fl_push_clip(x + 2, y + 2, w - 4, h - 4);
    // Rows start at topIndex. The loop stops once a row's top passes the box's bottom, and the
    // clip trims the last partial row.
    for (int i = list.topIndex(), row = 0; i < list.count(); ++i, ++row) {
        const int ry = y + 2 + row * DialogPainter::kRowHeight;
        if (ry > y + h) break;
        const bool sel = list.selected(i);
        if (sel) {
            fl_color(FL_SELECTION_COLOR);
            fl_rectf(x + 2, ry, w - 4, DialogPainter::kRowHeight);
        }
        drawText(list.text(i), x + 4, ry, w - 8, DialogPainter::kRowHeight, FL_ALIGN_LEFT,
                 sel ? FL_WHITE : FL_BLACK);
    }
    fl_pop_clip();
}

// No scrolling: rows are drawn from the first visible item down, and the clip hides any past the
// bottom.
void drawTree(const TreeView& tree, int x, int y, int w, int h) {
    fl_draw_box(FL_DOWN_BOX, x, y, w, h, FL_WHITE);
    std::vector<TreeRow> rows;
    flatten(tree, TreeView::kRoot, 0, rows);
    fl_push_clip(x + 2, y + 2, w - 4, h - 4);
    for (size_t i = 0; i < rows.size(); ++i) {
        const int ry = y + 2 + static_cast<int>(i) * DialogPainter::kRowHeight;
        const int rx = x + 4 + rows[i].depth * kIndent;
        const TreeView::Item item = rows[i].item;
        // Only items with children get the 9-pixel box: a minus when expanded, and a vertical
        // stroke added to make a plus when collapsed.
        if (!tree.children(item).empty()) {
            fl_color(FL_DARK3);
            fl_rect(rx, ry + 4, 9, 9);
            fl_line(rx + 2, ry + 8, rx + 6, ry + 8);
            if (!tree.expanded(item)) fl_line(rx + 4, ry + 6, rx + 4, ry + 10);
        }
        fl_color(imageColour(tree.image(item)));
        fl_rectf(rx + 12, ry + 3, 10, 10);
        const bool sel = tree.selection() == item;
        if (sel) {
            fl_color(FL_SELECTION_COLOR);
            // The highlight starts past the image square and runs the full width; the clip trims
            // it.
            fl_rectf(rx + 25, ry, w, DialogPainter::kRowHeight);
        }
        drawText(tree.text(item), rx + 26, ry, w, DialogPainter::kRowHeight, FL_ALIGN_LEFT,
                 sel ? FL_WHITE : FL_BLACK, tree.bold(item));
    }
    fl_pop_clip();
}

void drawListView(const ListView& list, int x, int y, int w, int h) {
    fl_draw_box(FL_DOWN_BOX, x, y, w, h, FL_WHITE);
    fl_push_clip(x + 2, y + 2, w - 4, h - 4);
    int cx = x + 2;
    for (const auto& column : list.columns()) {
        // Headings sit side by side at their column widths. Columns wider than the box are cut by
        // the clip.
        fl_draw_box(FL_THIN_UP_BOX, cx, y + 2, column.width, kHeaderHeight, FL_BACKGROUND_COLOR);
        drawText(column.heading, cx + 4, y + 2, column.width - 8, kHeaderHeight, FL_ALIGN_LEFT, FL_BLACK);
        cx += column.width;
    }
    for (int r = 0; r < list.count(); ++r) {
        // Rows begin below the heading strip and always from row 0.
        const int ry = y + 2 + kHeaderHeight + r * DialogPainter::kRowHeight;
        const bool sel = list.selected(r);
        if (sel) {
            fl_color(FL_SELECTION_COLOR);
            fl_rectf(x + 2, ry, w - 4, DialogPainter::kRowHeight);
        }
        cx = x + 2;
        for (size_t c = 0; c < list.columns().size(); ++c) {
            const int cw = list.columns()[c].width;
            drawText(list.itemText(r, static_cast<int32_t>(c)), cx + 4, ry, cw - 8, DialogPainter::kRowHeight,
                     FL_ALIGN_LEFT, sel ? FL_WHITE : FL_BLACK);
            cx += cw;
        }
    }
    fl_pop_clip();
}

}  // namespace

// Converts dialog units to pixels through dialogX and dialogY: x = 40 units gives 40 * 6 / 4 = 60
// pixels.
void DialogPainter::place(const Control& control, int& x, int& y, int& w, int& h) {
    const DialogRect& r = control.rect();
    x = dialogX(r.x);
    y = dialogY(r.y);
    w = dialogX(r.width);
    h = dialogY(r.height);
    // Icons are always 16 by 16, whatever size the model gives.
    if (control.kind() == ControlKind::Icon) w = h = 16;
    // Labels placed without a size get the room of their text.
    if (w == 0) w = static_cast<int>(control.text().size()) * 7 + 4;
    if (h == 0) h = dialogY(8);
}

int DialogPainter::textWidth(std::string_view line) {
    // fl_width measures with the current font, so the painter's font is set first.
    fl_font(FL_HELVETICA, kFontSize);
    return static_cast<int>(fl_width(labelOf(line).c_str()));
}

int DialogPainter::lineHeight() {
    fl_font(FL_HELVETICA, kFontSize);
    return fl_height();
}

void DialogPainter::draw(Dialog& dialog, int width, int height, int top) {
    // Fills only below `top`, leaving a main window's menu bar alone.
    fl_color(FL_BACKGROUND_COLOR);
    fl_rectf(0, top, width, height - top);
    for (const auto& owned : dialog.controls()) {
        const Control& c = *owned;
        if (!c.visible()) continue;
        int x = 0, y = 0, w = 0, h = 0;
        place(c, x, y, w, h);
        y += top;
        // A control is drawn active only when both it and its dialog are enabled.
        const bool active = c.enabled() && dialog.enabled();
        const Fl_Color ink = active ? FL_BLACK : FL_INACTIVE_COLOR;
        // Requiring an id other than -1 keeps controls without an id from matching a focus of -1.
        const bool focused = dialog.focus() == c.id() && c.id() != -1;
        switch (c.kind()) {
            case ControlKind::Static:
                drawText(c.text(), x, y, w, h, static_cast<Fl_Align>(FL_ALIGN_TOP_LEFT | FL_ALIGN_WRAP), ink);
                break;
            case ControlKind::GroupBox:
                // The frame starts 6 pixels lower, so its top edge runs through the middle of the
                // caption line.
                fl_draw_box(FL_ENGRAVED_FRAME, x, y + 6, w, h - 6, FL_BACKGROUND_COLOR);
                fl_color(FL_BACKGROUND_COLOR);
                // Erases the frame behind the caption, using the same 7-pixels-per-byte estimate
                // as place.
                fl_rectf(x + 6, y, static_cast<int>(c.text().size()) * 7 + 4, 13);
                drawText(c.text(), x + 8, y, w - 16, 13, FL_ALIGN_LEFT, ink);
                break;
            case ControlKind::Icon:
                // Image 0 draws nothing, leaving the background showing.
                if (c.image() != 0) {
                    fl_color(imageColour(c.image()));
                    fl_rectf(x, y, 16, 16);
                }
                break;
            case ControlKind::Button:
            case ControlKind::DefaultButton:
                fl_draw_box(FL_UP_BOX, x, y, w, h, FL_BACKGROUND_COLOR);
                if (c.kind() == ControlKind::DefaultButton) {
                    fl_color(FL_BLACK);
                    fl_rect(x, y, w, h);
                }
                drawText(c.text(), x, y, w, h, FL_ALIGN_CENTER, ink);
                if (focused) {
                    fl_color(FL_DARK3);
                    fl_line_style(FL_DOT);
                    fl_rect(x + 4, y + 4, w - 8, h - 8);
                    // Restores the solid line style, so later lines are not dotted.
                    fl_line_style(0);
                }
                break;
            case ControlKind::CheckBox:
            case ControlKind::RadioButton: {
                const int box = 13;
                // The 13-pixel box is centred vertically in the control's height.
                const int by = y + (h - box) / 2;
                fl_draw_box(c.kind() == ControlKind::RadioButton ? FL_ROUND_DOWN_BOX : FL_DOWN_BOX, x, by,
                            box, box, FL_WHITE);
                if (c.checked()) {
                    fl_color(ink);
                    if (c.kind() == ControlKind::RadioButton) {
                        fl_pie(x + 3, by + 3, box - 6, box - 6, 0, 360);
                    } else {
                        fl_rectf(x + 3, by + 3, box - 6, box - 6);
                    }
                }
                drawText(c.text(), x + box + 4, y, w - box - 4, h, FL_ALIGN_LEFT, ink);
                break;
            }
            case ControlKind::Edit:
                fl_draw_box(FL_DOWN_BOX, x, y, w, h,
                            active && !c.readOnly() ? FL_WHITE : FL_BACKGROUND_COLOR);
                drawText(c.text(), x + 4, y, w - 8, h, FL_ALIGN_LEFT, ink);
                // The caret goes after the whole text, measured in the same font drawText uses. It
                // appears only when the edit is focused, active and writable.
                if (focused && active && !c.readOnly()) {
                    fl_font(FL_HELVETICA, kFontSize);
                    const int cx = x + 4 + static_cast<int>(fl_width(labelOf(c.text()).c_str()));
                    fl_color(FL_BLACK);
                    fl_line(cx, y + 3, cx, y + h - 4);
                }
                break;
            case ControlKind::ListBox:
            case ControlKind::ComboBox:
                drawListBox(static_cast<const ListBox&>(c), x, y, w, h, active);
                break;
            case ControlKind::TreeView:
                drawTree(static_cast<const TreeView&>(c), x, y, w, h);
                break;
            case ControlKind::ListView:
                drawListView(static_cast<const ListView&>(c), x, y, w, h);
                break;
            case ControlKind::Spin:
                // Two halves: the upper one holds an up arrow and the lower one a down arrow,
                // matching hitTest's index 0 and 1.
                fl_draw_box(FL_UP_BOX, x, y, w, h / 2, FL_BACKGROUND_COLOR);
                fl_draw_box(FL_UP_BOX, x, y + h / 2, w, h - h / 2, FL_BACKGROUND_COLOR);
                fl_color(ink);
                fl_polygon(x + 2, y + h / 2 - 2, x + w - 2, y + h / 2 - 2, x + w / 2, y + 2);
                fl_polygon(x + 2, y + h / 2 + 2, x + w - 2, y + h / 2 + 2, x + w / 2, y + h - 2);
                break;
            case ControlKind::StatusBar:
                fl_draw_box(FL_THIN_DOWN_BOX, x, y, w, h, FL_BACKGROUND_COLOR);
                // Status text stays black even when disabled.
                drawText(c.text(), x + 4, y, w - 8, h, FL_ALIGN_LEFT, FL_BLACK);
                break;
        }
    }
}

// Takes client-area points, without draw's `top` offset. A miss returns a Hit with no control.
DialogPainter::Hit DialogPainter::hitTest(Dialog& dialog, int px, int py) {
    Hit hit;
    // The last control drawn lies on top: look from the end.
    for (auto it = dialog.controls().rbegin(); it != dialog.controls().rend(); ++it) {
        Control& c = **it;
        // Kinds that do not take clicks are skipped, so a click passes through to a control
        // beneath them.
        if (!c.visible() || c.kind() == ControlKind::GroupBox || c.kind() == ControlKind::Static ||
            c.kind() == ControlKind::Icon || c.kind() == ControlKind::StatusBar) {
            continue;
        }
        int x = 0, y = 0, w = 0, h = 0;
        place(c, x, y, w, h);
        if (px < x || px >= x + w || py < y || py >= y + h) continue;
        hit.control = &c;
        if (c.kind() == ControlKind::ListBox) {
            const auto& list = static_cast<const ListBox&>(c);
            // Adds the row under the point to topIndex: 20 pixels below the top with topIndex 3
            // gives 3 + 18 / 16 = 4. A line at or past count gives -1.
            const int line = list.topIndex() + (py - y - 2) / kRowHeight;
            hit.index = line < list.count() ? line : -1;
        } else if (c.kind() == ControlKind::ListView) {
            const int row = (py - y - 2 - kHeaderHeight) / kRowHeight;
            // A click on the heading strip gives -1, as does one below the last row.
            hit.index =
                py - y - 2 >= kHeaderHeight && row < static_cast<const ListView&>(c).count() ? row : -1;
        } else if (c.kind() == ControlKind::Spin) {
            hit.index = py - y < h / 2 ? 0 : 1;
        } else if (c.kind() == ControlKind::TreeView) {
            const auto& tree = static_cast<const TreeView&>(c);
            std::vector<TreeRow> rows;
            flatten(tree, TreeView::kRoot, 0, rows);
            // Rows are counted from the top with no scroll offset, as drawTree draws them, and a
            // negative row clamps to 0.
            const size_t row = static_cast<size_t>(std::max(0, (py - y - 2) / kRowHeight));
            if (row < rows.size()) {
                hit.item = rows[row].item;
                const int rx = x + 4 + rows[row].depth * kIndent;
                // Accepts 11 pixels from the drawn box's left edge, 2 more than its 9-pixel width.
                hit.toggleBox = px >= rx && px < rx + 11;
            }
        }
        // The first control found from the end wins, since it was drawn last and lies on top.
        return hit;
    }
    return hit;
}

}  // namespace plat::view
