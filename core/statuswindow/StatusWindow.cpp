/*
 * Implements the window functions on blocks kept in a process-wide map keyed by window, with the
 * window word holding the block's address as a check. Each function finds its block with blockOf,
 * takes the current view, and works through a LockedKIVWindow temporary whose block lock is
 * released at the end of its statement. The map lock and the view lock are held only to copy a
 * pointer and are released before any block lock is taken, so they never nest with it. Printed
 * text goes to the target block, the one the most recently created window made.
 */
#include "core/statuswindow/StatusWindow.h"

#include <algorithm>
#include <cstring>
#include <new>
#include <unordered_map>
#include <utility>

#include "core/requests/WordHalves.h"
#include "core/statuswindow/FontDialog.h"
#include "core/statuswindow/KIVWindowInfo.h"
#include "core/statuswindow/LockedKIVWindow.h"

namespace {

// The blocks of the process's status windows, and the one printed text goes to. The window word holds
// the block's address; the map owns it, so that a thread still printing into a window that is being
// destroyed keeps the block alive until its text is written.
std::mutex gWindowsLock;
// Each entry's shared pointer owns its block; a caller holding a copy keeps it alive after erase.
std::unordered_map<plat::Hwnd, std::shared_ptr<KIVWindowInfo>> gBlocks;
// The print target and its window; both are written together under gWindowsLock and read together
// by clStatusWindowWrite.
std::shared_ptr<KIVWindowInfo> gTarget;
plat::Hwnd gTargetHwnd = 0;

std::mutex gViewLock;
std::shared_ptr<StatusWindowView> gView;

std::shared_ptr<StatusWindowView> currentView() {
    // Created once and never installed, so setStatusWindowView can answer nullptr for it.
    static const auto headless = std::make_shared<StatusWindowView>();
    std::lock_guard guard(gViewLock);
    return gView ? gView : headless;
}

// The block of a window, when the window's word holds one of ours.
std::shared_ptr<KIVWindowInfo> blockOf(plat::Hwnd hwnd) {
    // Read before the map lock is taken, so the lock is held only for the lookup.
    void* word = plat::getWindowPtr(hwnd, 0);
    if (!word) return nullptr;
    std::lock_guard guard(gWindowsLock);
    const auto found = gBlocks.find(hwnd);
    // A word that is not the mapped block's address belongs to something else and is treated as no
    // block.
    if (found == gBlocks.end() || found->second.get() != word) return nullptr;
    return found->second;
}

// Sends `target` a WM_SIZE with the outer size of `hwnd`, so that its scroll ranges follow a font change.
void sendOuterSize(plat::Hwnd target, plat::Hwnd hwnd, StatusWindowView& view) {
    int width = 0;
    int height = 0;
    view.windowSize(hwnd, width, height);
    // Width in the low half, height in the high half, as WM_SIZE carries them: 640 by 480 gives
    // 0x01E00280.
    const auto lParam = static_cast<plat::LParam>((static_cast<uint32_t>(height & 0xFFFF) << 16) |
                                                  static_cast<uint32_t>(width & 0xFFFF));
    plat::sendMessage(target, plat::WM_SIZE, 0, lParam);
}

}  // namespace

int CreateKIVWindowInfo(plat::Hwnd hwnd) {
    const auto view = currentView();
    std::shared_ptr<KIVWindowInfo> block;
    std::shared_ptr<KIVWindowInfo> previous;
    try {
        block = std::make_shared<KIVWindowInfo>();
        plat::setWindowPtr(hwnd, 0, block.get());
        // The write does not take when the window keeps no extra word; this answers -1 without
        // touching the map.
        if (plat::getWindowPtr(hwnd, 0) != block.get()) return -1;
        std::lock_guard guard(gWindowsLock);
        // A second create on the same window replaces the block; the old one's font is deleted
        // below.
        previous = std::exchange(gBlocks[hwnd], block);
        gTarget = block;
        gTargetHwnd = hwnd;
    } catch (const std::bad_alloc&) {
        // The word is cleared only if it still points at this block, so a failed create leaves no
        // dangling address.
        if (block && plat::getWindowPtr(hwnd, 0) == block.get()) plat::setWindowPtr(hwnd, 0, nullptr);
        return -1;
    }
    // After the map lock is released: LockedKIVWindow takes the block lock, which must not nest
    // with it.
    if (previous) LockedKIVWindow(hwnd, *previous, *view).deleteFont();
    LockedKIVWindow(hwnd, *block, *view).measureFont();
    // Sent after the temporary above has released the block lock, because the WM_SIZE handler
    // locks the block again.
    sendOuterSize(hwnd, hwnd, *view);
    return 1;
}

int DestroyKIVWindowInfo(plat::Hwnd hwnd) {
    // The local copy keeps the block alive through deleteFont even after it leaves the map.
    const auto block = blockOf(hwnd);
    if (!block) return 0;
    const auto view = currentView();
    LockedKIVWindow(hwnd, *block, *view).deleteFont();
    {
        std::lock_guard guard(gWindowsLock);
        gBlocks.erase(hwnd);
        if (gTarget == block) {
            gTarget.reset();
            gTargetHwnd = 0;
        }
    }
    // Cleared last; from here blockOf finds nothing for this window.
    plat::setWindowPtr(hwnd, 0, nullptr);
    return 1;
}

int PaintKIVWindow(plat::Hwnd hwnd) {
    const auto block = blockOf(hwnd);
    if (!block) return 0;
    const auto view = currentView();
    LockedKIVWindow(hwnd, *block, *view).paint();
    return 1;
}

int SizeKIVWindow(plat::Hwnd hwnd, uint16_t height, uint16_t width) {
    const auto block = blockOf(hwnd);
    if (!block) return 0;
    const auto view = currentView();
    LockedKIVWindow window(hwnd, *block, *view);
    // The client size is stored under the window's lock because scroll reads it as the page size.
    block->clientHeight = height;
    block->clientWidth = width;
    window.resize(ScrollBarKind::Vertical, height);
    window.resize(ScrollBarKind::Horizontal, width);
    view->invalidate(hwnd, nullptr, true);
    return 1;
}

int ScrollKIVWindowVert(plat::Hwnd hwnd, uint16_t code, uint16_t position) {
    const auto block = blockOf(hwnd);
    if (!block) return 0;
    const auto view = currentView();
    return LockedKIVWindow(hwnd, *block, *view).scroll(ScrollBarKind::Vertical, code, position);
}

int ScrollKIVWindowHorz(plat::Hwnd hwnd, uint16_t code, uint16_t position) {
    const auto block = blockOf(hwnd);
    if (!block) return 0;
    const auto view = currentView();
    return LockedKIVWindow(hwnd, *block, *view).scroll(ScrollBarKind::Horizontal, code, position);
}

int SetKIVWindowFocus(plat::Hwnd hwnd) {
    const auto block = blockOf(hwnd);
    if (!block) return 0;
    const auto view = currentView();
    LockedKIVWindow(hwnd, *block, *view).focus();
    return 1;
}

int KillKIVWindowFocus(plat::Hwnd hwnd) {
    const auto block = blockOf(hwnd);
    if (!block) return 0;
    const auto view = currentView();
    LockedKIVWindow(hwnd, *block, *view).unfocus();
    return 1;
}

int ProcessKIVWindowCharacter(plat::Hwnd hwnd, unsigned char character) {
    const auto block = blockOf(hwnd);
    if (!block) return 0;
    // A character arriving in a message sent from another thread is dropped, yet still answers 1.
    if (plat::inSendMessage()) return 1;
    const auto view = currentView();
    LockedKIVWindow(hwnd, *block, *view).writeByte(character);
    return 1;
}

int SetKIVWindowFont(plat::Hwnd hwnd, std::string_view face, int32_t height) {
    const auto block = blockOf(hwnd);
    if (!block) return 0;
    const auto view = currentView();
    {
        // A plain guard, ended before LockedKIVWindow is made: std::mutex is not recursive, so
        // taking the block lock twice would deadlock.
        std::lock_guard guard(block->lock);
        LogFont& font = block->logFont;
        font.height = height;
        // The face is cut to 31 characters so the terminating zero always fits.
        const size_t n = std::min(face.size(), sizeof font.faceName - 1);
        std::memcpy(font.faceName, face.data(), n);
        font.faceName[n] = '\0';
    }
    LockedKIVWindow(hwnd, *block, *view).measureFont();
    return 1;
}

int WriteKIVWindowText(plat::Hwnd hwnd, std::string_view text) {
    const auto block = blockOf(hwnd);
    if (!block) return 0;
    const auto view = currentView();
    LockedKIVWindow(hwnd, *block, *view).write(text);
    return 1;
}

int SelectKIVWindowFont(plat::Hwnd hwnd) {
    const auto block = blockOf(hwnd);
    if (!block) return 0;
    const auto view = currentView();
    FontChoice choice;
    {
        std::lock_guard guard(block->lock);
        choice.font = block->logFont;
        choice.colour = block->textColour;
    }
    // The dialog runs with no lock held, so printing threads are not blocked while it waits;
    // Cancel changes nothing and still answers 1.
    if (!chooseFont(hwnd, choice)) return 1;
    {
        LockedKIVWindow window(hwnd, *block, *view);
        block->textColour = choice.colour;
        block->logFont = choice.font;
        // The backend may fill the face name to its last byte; the final zero is forced.
        block->logFont.faceName[sizeof block->logFont.faceName - 1] = '\0';
        window.measureFont();
    }
    // The main window has no parent: its scroll ranges follow at its next resize.
    if (const plat::Hwnd parent = plat::getParent(hwnd)) sendOuterSize(parent, hwnd, *view);
    view->invalidate(hwnd, nullptr, true);
    return 1;
}

void clStatusWindowWrite(std::string_view text) {
    // Text printed while a sent message is served (the window thread answering a client request)
    // reaches only the debug file.
    if (text.empty() || plat::inSendMessage()) return;
    plat::Hwnd hwnd = 0;
    std::shared_ptr<KIVWindowInfo> block;
    {
        std::lock_guard guard(gWindowsLock);
        // Both are copied under the map lock, then the text is written with only the block lock
        // held.
        block = gTarget;
        hwnd = gTargetHwnd;
    }
    if (!block) return;
    const auto view = currentView();
    LockedKIVWindow(hwnd, *block, *view).write(text);
}

std::shared_ptr<StatusWindowView> setStatusWindowView(std::shared_ptr<StatusWindowView> view) {
    std::lock_guard guard(gViewLock);
    // The swap leaves the previous view in the parameter, which is returned.
    std::swap(gView, view);
    return view;
}

bool RouteKIVWindowMessage(plat::Hwnd hwnd, uint32_t message, plat::WParam wParam, plat::LParam lParam) {
    // Only the low 32 bits of a message parameter are used, split into 16-bit halves: 0x01E00280
    // gives low 640 and high 480.
    const auto low = [](uint64_t v) { return static_cast<uint16_t>(LowHalf(static_cast<uint32_t>(v))); };
    const auto high = [](uint64_t v) { return static_cast<uint16_t>(HighHalf(static_cast<uint32_t>(v))); };
    switch (message) {
        case plat::WM_SIZE:
            // SizeKIVWindow takes the height first, so the high half comes first.
            SizeKIVWindow(hwnd, high(static_cast<uint64_t>(lParam)), low(static_cast<uint64_t>(lParam)));
            return true;
        case plat::WM_PAINT:
            PaintKIVWindow(hwnd);
            return true;
        case plat::WM_SETFOCUS:
            SetKIVWindowFocus(hwnd);
            return true;
        case plat::WM_KILLFOCUS:
            KillKIVWindowFocus(hwnd);
            return true;
        case plat::WM_HSCROLL:
            // The low word is the scroll code, the high word the thumb position; the function's
            // answer is discarded here.
            ScrollKIVWindowHorz(hwnd, low(wParam), high(wParam));
            return true;
        case plat::WM_VSCROLL:
            ScrollKIVWindowVert(hwnd, low(wParam), high(wParam));
            return true;
        default:
            return false;
    }
}
