// Message boxes. Headless, a box is written to stderr and answered at once; on a thread a view is attached
// to, a box is a dialog a person answers; tests put a backend of their own in its place.
#include <atomic>
#include <cstdio>
#include <mutex>
#include <string>

#include "platform/sync/Sync.h"
#include "platform/ui/Ui.h"
#include "platform/ui/ViewBackend.h"
#include "platform/ui/dialogs/Dialog.h"

namespace plat {

namespace {

std::mutex gBackendLock;
MessageBoxBackend gBackend;
std::atomic<int32_t> gDefaultAnswer{0};

int32_t firstButton(uint32_t type) {
    switch (type & 0x0F) {
        case MB_ABORTRETRYIGNORE:
            return IDABORT;
        case MB_YESNOCANCEL:
        case MB_YESNO:
            return IDYES;
        case MB_RETRYCANCEL:
            return IDRETRY;
        default:
            return IDOK;
    }
}

}  // namespace

int32_t messageBox(Hwnd hwnd, std::string_view text, std::string_view caption, uint32_t type) {
    MessageBoxBackend backend;
    {
        std::lock_guard guard(gBackendLock);
        backend = gBackend;
    }
    if (backend) return backend(hwnd, text, caption, type);
    if (attachedView() && viewThreadId() == currentThreadId())
        return dialogMessageBox(hwnd, text, caption, type);
    const std::string line = std::string(caption) + ": " + std::string(text) + "\n";
    std::fwrite(line.data(), 1, line.size(), stderr);
    const int32_t answer = gDefaultAnswer.load();
    return answer != 0 ? answer : firstButton(type);
}

MessageBoxBackend setMessageBoxBackend(MessageBoxBackend backend) {
    std::lock_guard guard(gBackendLock);
    std::swap(gBackend, backend);
    return backend;
}

void setMessageBoxDefaultAnswer(int32_t answer) {
    gDefaultAnswer.store(answer);
}

}  // namespace plat
