/*
 * Writes each test into the result tree. AddHeader must come first: it stores the new header and
 * its "Details" child in header_ and details_, and AddStep, AddNote and AddSummary insert under
 * those. Steps are appended under "Details". Notes and the summary go in as the header's first
 * child, so each new one sits above the earlier ones. ResultName turns result codes into names.
 * OnItemExpanded keeps each item's image in step with its open or closed state.
 */
#include "opos/kivotst/CLeftView.h"

#include <time.h>

#include <chrono>

#include "opos/kivotst/FillText.h"
#include "opos/kivotst/KivotstStrings.h"
#include "platform/base/Clock.h"
#include "platform/ui/dialogs/DialogConstants.h"

namespace kivotst {

namespace {

// Takes the wall-clock time from plat::clock(), breaks it down in local time and formats it as
// hours, minutes and seconds, for example "14:05:09". That needs 8 of the buffer's 32 bytes.
std::string localTimeText() {
    const std::time_t now = std::chrono::system_clock::to_time_t(plat::clock().wallNow());
    std::tm local{};
    ::localtime_r(&now, &local);
    char text[32] = {};
    ::strftime(text, sizeof text, "%H:%M:%S", &local);  // the texts' kTimeFormat
    return text;
}

}  // namespace

// Code 0 maps to index 0. Codes 101 to 114 map to index result - 100, so 104 gives index 4,
// "OPOS_E_NOSERVICE". Any other code, such as -1 or 200, gets "RC = 200".
std::string CLeftView::ResultName(int32_t result) {
    if (result == 0) return std::string(kResultNames[0]);
    if (result >= 101 && result <= 114) return std::string(kResultNames[result - 100]);
    return fillText(kOtherResult, {int64_t{result}});
}

void CLeftView::AddHeader(std::string_view deviceName) {
    const std::string time = localTimeText();
    // Appended last at the root so tests stay in run order. "Details" is the header's last child,
    // so notes and the summary inserted with kFirst stay above it.
    header_ = tree_.insertItem(plat::TreeView::kRoot, plat::TreeView::kLast,
                               fillText(kHeaderFormat, {deviceName, std::string_view(time)}), kImageHeader);
    tree_.setBold(header_, true);
    details_ = tree_.insertItem(header_, plat::TreeView::kLast, kDetails, kImageDetails);
}

void CLeftView::AddStep(std::string_view text, int32_t result) {
    // A negative result marks a line without a result code: plain text with the note image.
    if (result < 0) {
        tree_.insertItem(details_, plat::TreeView::kLast, text, kImageNote);
        return;
    }
    const std::string name = ResultName(result);
    tree_.insertItem(details_, plat::TreeView::kLast,
                     fillText(kStepWithResult, {text, std::string_view(name)}),
                     result == 0 ? kImageSucceeded : kImageFailed);
}

void CLeftView::AddNote(std::string_view text) {
    // kFirst puts a later note above earlier ones.
    tree_.insertItem(header_, plat::TreeView::kFirst, text, kImageNote);
}

void CLeftView::AddSummary(std::string_view healthText, int32_t result) {
    // An empty healthText gives "Test Failed."; otherwise the text is quoted, as in "Test
    // Succeeded.  Health Text = "OK"".
    const std::string_view word = result == 0 ? kSucceeded : kFailed;
    const std::string line =
        healthText.empty() ? fillText(kSummaryPlain, {word}) : fillText(kSummaryWithText, {word, healthText});
    const plat::TreeView::Item summary =
        tree_.insertItem(header_, plat::TreeView::kFirst, line, result == 0 ? kImageSucceeded : kImageFailed);
    // The header always opens. "Details" opens only on failure, so the failing step shows without
    // a click.
    tree_.expand(header_, true);
    if (result != 0) tree_.expand(details_, true);
    tree_.ensureVisible(summary);
}

void CLeftView::DeleteAll() {
    // Deleting the root removes every test. The handles are zeroed because their items no longer
    // exist.
    tree_.deleteItem(plat::TreeView::kRoot);
    header_ = details_ = 0;
}

// Open and closed pictures sit one apart: expanding "Details" takes image 3 to 2, collapsing takes
// 2 back to 3. The image > 0 check keeps the unsigned value from wrapping below zero.
void CLeftView::OnItemExpanded(uint32_t item, uint32_t action) {
    const uint32_t image = tree_.image(item);
    if (action == plat::TVE_EXPAND && image > 0) tree_.setImage(item, image - 1);
    if (action == plat::TVE_COLLAPSE) tree_.setImage(item, image + 1);
}

}  // namespace kivotst
