/*
 * Fills a list view from the document. For each class row it asks for that class's devices and
 * adds one row per name, with the class's display name in the second column and the row number as
 * item data. The first fill also fits the column widths; refreshes only refill the rows.
 */
#include "opos/kivotst/CKivotstView.h"

#include <algorithm>

#include "opos/kivotst/ClassRow.h"
#include "opos/kivotst/KivotstStrings.h"

namespace kivotst {

namespace {
constexpr int32_t kCharWidth = 7;    // the view's average character width
constexpr int32_t kCellMargin = 12;  // text padding of a cell
constexpr int32_t kIconWidth = 16;
}  // namespace

CKivotstView::CKivotstView(plat::ListView& list, CKivotstDoc& doc, int32_t clientWidth)
    : list_(list), doc_(doc), clientWidth_(clientWidth) {}

int32_t CKivotstView::TextWidth(std::string_view text) {
    // The width is estimated per character, not measured: "POS1" gives 4 × 7 + 12 = 40 pixels.
    return static_cast<int32_t>(text.size()) * kCharWidth + kCellMargin;
}

void CKivotstView::OnInitialUpdate() {
    const int32_t twoThirds = clientWidth_ * 2 / 3;
    // Columns are added only once, so calling this again does not double them.
    if (list_.columns().empty()) {
        list_.insertColumn(kColumnDeviceName, twoThirds);
        list_.insertColumn(kColumnDeviceType, twoThirds);
    }
    list_.deleteAllItems();
    Fill();
    initialised_ = true;
}

void CKivotstView::Fill() {
    int32_t longest = 0;
    for (uint32_t number = kFirstClassRow; number <= kLastClassRow; ++number) {
        const std::string_view row = classRow(number);
        const std::string displayName(classField(row, 2));
        for (std::string name = doc_.FirstDevice(classField(row, 0)); !name.empty();
             name = doc_.NextDevice()) {
            // The list keeps its rows sorted by name, case-insensitively (as the platform's list view
            // with ascending sort does), so devices of all classes interleave by name.
            const int32_t at = list_.insertItem(name, number);
            list_.setItemText(at, 1, displayName);
            longest = std::max(longest, kIconWidth + TextWidth(name) + 2);
        }
    }
    if (!initialised_) {
        // Widths are set only on the first fill. The name column shrinks to its longest name (icon
        // plus 2 pixels) only when that is below two thirds: a lone "POS1" in a 600-pixel list
        // gives 58.
        if (longest > 0 && longest < clientWidth_ * 2 / 3) list_.setColumnWidth(0, longest);
        list_.setColumnWidth(1, TextWidth(kColumnDeviceType));
    }
}

void CKivotstView::OnRefresh() {
    list_.deleteAllItems();
    Fill();
}

void CKivotstView::OnSize(int32_t clientWidth) {
    clientWidth_ = clientWidth;
    list_.setColumnWidth(1, TextWidth(kColumnDeviceType));
}

std::vector<CKivotstView::Selected> CKivotstView::SelectedDevices() const {
    std::vector<Selected> out;
    for (const int32_t row : list_.selectedItems())
        out.push_back({list_.itemText(row, 0), list_.itemData(row)});
    return out;
}

}  // namespace kivotst
