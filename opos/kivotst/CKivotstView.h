// The device list: a list view in report form, one row per device the document finds, with the device
// name, the class's display name and, as item data, the class row's number. Rows are kept in ascending
// order of their names.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "opos/kivotst/CKivotstDoc.h"
#include "platform/ui/dialogs/ListView.h"

namespace kivotst {

class CKivotstView {
  public:
    // `clientWidth`: the list's width in pixels.
    CKivotstView(plat::ListView& list, CKivotstDoc& doc, int32_t clientWidth);

    // Columns, an empty list, the first fill (which fits the columns), then initialised.
    void OnInitialUpdate();
    // Every class row in order: its devices as rows.
    void Fill();
    // Refresh (F5): deletes every row and fills again.
    void OnRefresh();
    // The list's width changed: the second column fits its heading again.
    void OnSize(int32_t clientWidth);

    // What one selected row names.
    struct Selected {
        std::string deviceName;
        uint64_t classRow = 0;
    };
    std::vector<Selected> SelectedDevices() const;

    // The width a text takes in the list, in pixels (as the view draws it).
    static int32_t TextWidth(std::string_view text);

  private:
    plat::ListView& list_;
    CKivotstDoc& doc_;
    int32_t clientWidth_;
    bool initialised_ = false;
};

}  // namespace kivotst
