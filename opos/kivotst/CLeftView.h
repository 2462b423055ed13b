// The result tree: one header per device tested (bold, with the time), under it the summary and notes
// first and the "Details" folder with one line per step. Images by number: 1 test header, 3 details
// folder, 4 failed, 5 note (a line without result code), 6 succeeded; a person expanding an item takes
// its image one down, collapsing one up (open and closed pictures).
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "platform/ui/dialogs/TreeView.h"

namespace kivotst {

class CLeftView {
  public:
    static constexpr uint32_t kImageHeader = 1;
    static constexpr uint32_t kImageDetails = 3;
    static constexpr uint32_t kImageFailed = 4;
    static constexpr uint32_t kImageNote = 5;
    static constexpr uint32_t kImageSucceeded = 6;

    explicit CLeftView(plat::TreeView& tree) : tree_(tree) {}

    // A new test: the bold header "<device> was tested at <time>." and its "Details".
    void AddHeader(std::string_view deviceName);
    // A step under "Details": a negative result shows the text alone, else the text and the result name.
    void AddStep(std::string_view text, int32_t result);
    // A note as the header's first child.
    void AddNote(std::string_view text);
    // The summary as the header's first child; the header is expanded, "Details" too when it failed.
    void AddSummary(std::string_view healthText, int32_t result);
    // Clear Results.
    void DeleteAll();
    // A person expanded or collapsed `item`.
    void OnItemExpanded(uint32_t item, uint32_t action);

    // The name of an OPOS result code ("RC = %i" for a value without one).
    static std::string ResultName(int32_t result);

  private:
    plat::TreeView& tree_;
    plat::TreeView::Item header_ = 0;
    plat::TreeView::Item details_ = 0;
};

}  // namespace kivotst
