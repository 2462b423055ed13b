/*
 * Runs the claim time-out dialog and checks what is typed in it. Parse turns the edit field's text
 * into a time-out. DoModal's message handler fills the field when the dialog starts, checks it on
 * OK, and keeps the value only when Parse accepts it. That value is returned only when the modal
 * loop ends with OK.
 */
#include "opos/kivotst/CClaimTimeoutDlg.h"

#include <charconv>
#include <memory>
#include <string>

#include "opos/kivotst/KivotstStrings.h"
#include "opos/kivotst/KivotstTemplates.h"
#include "platform/ui/dialogs/Dialog.h"

namespace kivotst {

std::optional<int32_t> CClaimTimeoutDlg::Parse(std::string_view text) {
    while (!text.empty() && text.front() == ' ') text.remove_prefix(1);
    while (!text.empty() && text.back() == ' ') text.remove_suffix(1);
    // from_chars reads into 64 bits, so a number past the int32 range still parses and is then
    // refused by the range test below; a leading plus sign or text after the digits ("12a") fails
    // here.
    int64_t value = 0;
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
    if (text.empty() || error != std::errc() || end != text.data() + text.size()) return std::nullopt;
    if (value < 0 || value > 2147483647) return std::nullopt;
    return static_cast<int32_t>(value);
}

std::optional<int32_t> CClaimTimeoutDlg::DoModal(plat::Hwnd owner, int32_t current) {
    std::optional<int32_t> chosen;
    auto dialog = plat::Dialog::create(
        claimTimeoutTemplate(), owner,
        [&](plat::Dialog& d, uint32_t message, plat::WParam wParam, plat::LParam) {
            if (message == plat::WM_INITDIALOG) {
                d.control(IDC_TIMEOUT_EDIT)->setText(std::to_string(current));
                d.control(IDC_TIMEOUT_SPIN)->setRange(0, 2147483647);
                d.setFocus(IDC_TIMEOUT_EDIT);
                return true;
            }
            if (message == plat::WM_COMMAND && plat::commandId(wParam) == static_cast<uint32_t>(plat::IDOK) &&
                plat::commandCode(wParam) == plat::BN_CLICKED) {
                const std::string text = d.control(IDC_TIMEOUT_EDIT)->text();
                const std::optional<int32_t> value = Parse(text);
                if (!value) {
                    // A negative or otherwise unfit value is refused; the dialog stays for a new one.
                    plat::messageBox(d.hwnd(), "Please enter an integer between 0 and 2147483647.",
                                     "Claim Timeout Settings", plat::MB_OK | plat::MB_ICONEXCLAMATION);
                    d.setFocus(IDC_TIMEOUT_EDIT);
                    return true;
                }
                chosen = value;
                d.endDialog(plat::IDOK);
                return true;
            }
            return false;
        });
    if (!dialog) return std::nullopt;
    // chosen is set only on the path that also ends the dialog with IDOK, so any other ending
    // gives nothing.
    if (dialog->runModal() != plat::IDOK) return std::nullopt;
    return chosen;
}

}  // namespace kivotst
