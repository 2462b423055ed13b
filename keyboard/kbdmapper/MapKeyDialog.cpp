/*
 * Lets the user edit the mapping value of one scan code. The scan code is shown read-only; the
 * value is checked when OK is clicked, and a refused value leaves the dialog open with the focus
 * back on the value field. Only an accepted value is stored, where the caller reads it after IDOK.
 */
#include "keyboard/kbdmapper/MapKeyDialog.h"

#include <memory>
#include <utility>

#include "keyboard/kbdmapper/KbdMapperResources.h"
#include "platform/ui/dialogs/DialogConstants.h"

namespace kbdmapper {

MapKeyDialog::MapKeyDialog(std::string scanCode, std::string mappingValue)
    : scanCode_(std::move(scanCode)), mappingValue_(std::move(mappingValue)) {}

// Returns an empty string when the value is accepted, and the reason otherwise; an empty value
// passes both checks.
std::string MapKeyDialog::Refusal(std::string_view value) {
    if (value.find_first_not_of("0123456789ABCDEFabcdef") != std::string_view::npos)
        return "Non Hex Value entered";
    // Any character outside 0-9, a-f and A-F is refused before length is checked: "1G" is refused
    // as non-hex even though it is short enough.
    if (value.size() > kMaxMappingValue) return "Mapping Value has at most 3 Hex digits";
    return {};
}

int64_t MapKeyDialog::DoModal(plat::Hwnd owner) {
    std::unique_ptr<plat::Dialog> dialog =
        plat::Dialog::create(mapKeyTemplate(), owner,
                             [this](plat::Dialog& d, uint32_t message, plat::WParam wParam, plat::LParam) {
                                 return OnMessage(d, message, wParam);
                             });
    if (!dialog) return -1;
    return dialog->runModal();
}

bool MapKeyDialog::OnMessage(plat::Dialog& dialog, uint32_t message, plat::WParam wParam) {
    if (message == plat::WM_INITDIALOG) {
        dialog.control(IDC_SCAN_CODE)->setText(scanCode_);
        dialog.control(IDC_MAPPING_VALUE)->setText(mappingValue_);
        dialog.setFocus(IDC_MAPPING_VALUE);
        return true;
    }
    // Every message other than a click on OK goes to default handling, so Cancel closes the dialog
    // without storing anything.
    if (message != plat::WM_COMMAND || plat::commandCode(wParam) != plat::BN_CLICKED ||
        plat::commandId(wParam) != static_cast<uint32_t>(plat::IDOK))
        return false;
    const std::string value = dialog.control(IDC_MAPPING_VALUE)->text();
    if (const std::string why = Refusal(value); !why.empty()) {
        plat::messageBox(dialog.hwnd(), why, kBoxCaption, plat::MB_OK);
        dialog.setFocus(IDC_MAPPING_VALUE);
        return true;
    }
    // Stored exactly as typed, without changing its case or adding padding.
    mappingValue_ = value;
    dialog.endDialog(plat::IDOK);
    return true;
}

}  // namespace kbdmapper
