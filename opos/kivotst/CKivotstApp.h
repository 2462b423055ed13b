// kivotst as a program: COM for the main thread, the document (the OPOS part of the registry), the main
// window and its loop. Without the OPOS root key there is no document and no window.
#pragma once

#include <memory>
#include <string>

#include "opos/kivotst/CKivotstDoc.h"
#include "opos/kivotst/CMainFrame.h"

namespace kivotst {

class CKivotstApp {
  public:
    CKivotstApp() = default;
    ~CKivotstApp();
    CKivotstApp(const CKivotstApp&) = delete;
    CKivotstApp& operator=(const CKivotstApp&) = delete;

    // What start-up found.
    enum class Start { kShown, kNoDocument, kNoWindow };
    // COM, the new document and the main window, shown.
    Start InitInstance();
    // The main window's loop until it closes; the exit status.
    int Run();
    // Uninitialises COM.
    void ExitInstance();
    // What to say on standard error after a start that found no OPOS device (no root key, or a list
    // left empty): the key looked for and the registry file it was looked for in. Empty otherwise.
    std::string NoDevicesNotice(Start start);

    CKivotstDoc& document() { return doc_; }
    CMainFrame* frame() { return frame_.get(); }

  private:
    CKivotstDoc doc_;
    std::unique_ptr<CMainFrame> frame_;
    bool comStarted_ = false;
};

}  // namespace kivotst
