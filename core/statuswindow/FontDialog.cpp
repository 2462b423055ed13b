/*
 * Keeps one process-wide backend under a mutex; chooseFont copies it out first, so the backend
 * runs unlocked and may be replaced while a dialog is open.
 */
#include "core/statuswindow/FontDialog.h"

#include <mutex>

namespace {

std::mutex gBackendLock;
FontDialogBackend gBackend;

}  // namespace

FontDialogBackend setFontDialogBackend(FontDialogBackend backend) {
    std::lock_guard guard(gBackendLock);
    std::swap(gBackend, backend);
    return backend;
}

bool chooseFont(plat::Hwnd owner, FontChoice& choice) {
    FontDialogBackend backend;
    {
        std::lock_guard guard(gBackendLock);
        backend = gBackend;
    }
    return backend ? backend(owner, choice) : false;
}
