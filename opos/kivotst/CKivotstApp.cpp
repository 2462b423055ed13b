#include "opos/kivotst/CKivotstApp.h"

#include "platform/com/Apartment.h"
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

void CKivotstApp::ExitInstance() {
    frame_.reset();
    if (comStarted_) plat::CoUninitialize();
    comStarted_ = false;
}

}  // namespace kivotst
