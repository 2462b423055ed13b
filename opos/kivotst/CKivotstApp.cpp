#include "opos/kivotst/CKivotstApp.h"

#include <cstdlib>
#include <filesystem>
#include <string>

#include "opos/kivotst/KivotstStrings.h"
#include "platform/base/InstallRoot.h"
#include "platform/com/Apartment.h"
#include "platform/registry/Registry.h"
#include "platform/ui/Ui.h"

namespace kivotst {

namespace {

// What the store found wrong with the registry file while the document read it (it says so once on
// standard error itself): kivotst's own line tells an empty file and a line that does not parse from a
// file without the OPOS key.
struct StoreFault {
    bool seen = false;
    uint32_t line = 0;  // 0: the file as a whole
    std::string text;
};
StoreFault gStoreFault;

void NoteStoreFault(const plat::RegStoreFault& fault) {
    gStoreFault = {true, fault.line, std::string(fault.text)};
}

// Where the file was looked for, when the program did not choose it itself: VESK_REGISTRY, or the
// install tree's default.
std::string WhereLooked(const std::filesystem::path& file) {
    const char* named = std::getenv("VESK_REGISTRY");
    if (named != nullptr && *named != '\0') return file == named ? " (named by VESK_REGISTRY)" : "";
    if (file == plat::regLibraryRoot() / "registry.dat" || file == plat::installRoot() / "registry.dat")
        return " (the install tree's registry; VESK_REGISTRY names another)";
    return "";
}

}  // namespace

CKivotstApp::~CKivotstApp() {
    ExitInstance();
}

CKivotstApp::Start CKivotstApp::InitInstance() {
    gStoreFault = {};
    const plat::RegStoreFaultHook previous = plat::regSetStoreFaultHook(&NoteStoreFault);
    comStarted_ = plat::SUCCEEDED(plat::CoInitializeEx(nullptr, plat::COINIT_APARTMENTTHREADED));
    const bool opened = doc_.OnNewDocument();
    plat::regSetStoreFaultHook(previous);
    if (!opened) return Start::kNoDocument;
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
    const std::filesystem::path path = plat::regStorePath();
    const std::string file = path.string();
    if (start == Start::kNoDocument) {
        const std::string said = "kivotst: no OPOS devices: the registry file " + file;
        std::error_code ignored;
        if (!std::filesystem::exists(std::filesystem::symlink_status(path, ignored)))
            return said + " does not exist" + WhereLooked(path) + "\n";
        if (gStoreFault.seen && gStoreFault.line != 0)
            return said + " does not parse at line " + std::to_string(gStoreFault.line) + "\n";
        if (gStoreFault.seen && gStoreFault.text == "is empty") return said + " is empty\n";
        if (gStoreFault.seen) return said + " is not read: " + gStoreFault.text + "\n";
        return said + " has no key " + key + "\n";
    }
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
