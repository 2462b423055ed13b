#include "opos/kivotst/CKivotstApp.h"

#include "opos/kivotst/KivotstStrings.h"
#include "platform/com/Apartment.h"
#include "platform/registry/Registry.h"
#include "platform/ui/Ui.h"

namespace kivotst {

CKivotstApp::~CKivotstApp() {
    ExitInstance();
}

CKivotstApp::Start CKivotstApp::InitInstance() {
    comStarted_ = plat::SUCCEEDED(plat::CoInitializeEx(nullptr, plat::COINIT_APARTMENTTHREADED));
    if (!doc_.OnNewDocument()) return Start::kNoDocument;
    frame_ = CMainFrame::Create(doc_);
    if (!frame_) return Start::kNoWindow;
    plat::showWindow(frame_->hwnd(), plat::SW_SHOW);
    return Start::kShown;
}

int CKivotstApp::Run() {
    plat::Msg msg;
    while (plat::getMessage(msg)) plat::dispatchMessage(msg);
    return static_cast<int>(msg.wParam);
}

std::string CKivotstApp::NoDevicesNotice(Start start) {
    const std::string key = "HKEY_LOCAL_MACHINE\\" + std::string(kOposRoot.substr(0, kOposRoot.size() - 1));
    const std::string file = plat::regStorePath().string();
    if (start == Start::kNoDocument)
        return "kivotst: no OPOS devices: the registry file " + file + " has no key " + key + "\n";
    if (start != Start::kShown || !frame_) return {};
    plat::ListView* list = frame_->window().listView(IDC_DEVICE_LIST);
    if (list == nullptr || list->count() != 0) return {};
    return "kivotst: no OPOS devices: the registry file " + file + " has none under " + key + "\n";
}

void CKivotstApp::ExitInstance() {
    frame_.reset();
    if (comStarted_) plat::CoUninitialize();
    comStarted_ = false;
}

}  // namespace kivotst
