// The view's functions: choosing and opening the display, the surface of windows painted by their
// procedures, and what tests and people read back (pixels, screenshots).
#include "platform/ui/view/DisplayView.h"

#include <FL/Fl.H>
#include <FL/fl_draw.H>
#include <FL/x.H>
#include <X11/Xlib.h>
#include <X11/Xutil.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "platform/base/CodePage.h"
#include "platform/sync/Sync.h"
#include "platform/ui/view/PngFile.h"
#include "platform/ui/view/X11View.h"

namespace plat::view {

namespace {

// A dialog unit is a quarter of the dialog font's average width and an eighth of its height; the view
// draws dialogs in a 12-pixel font of about 6 by 13 pixels.
constexpr int kBaseWidth = 6;
constexpr int kBaseHeight = 13;

// A text's bytes as the display's UTF-8, control characters shown as dots.
std::string displayText(std::string_view oem) {
    std::string out;
    for (char c : oem) {
        const auto byte = static_cast<uint8_t>(c);
        if (byte < 0x20 || byte == 0x7F) {
            out.push_back('.');
        } else {
            appendUtf8(out, oemToUnicode(byte));
        }
    }
    return out;
}

bool capture(Window window, int x, int y, int width, int height, Pixels& out) {
    if (!fl_display || width <= 0 || height <= 0) return false;
    XImage* image = XGetImage(fl_display, window, x, y, static_cast<unsigned>(width),
                              static_cast<unsigned>(height), AllPlanes, ZPixmap);
    if (!image) return false;
    out.width = width;
    out.height = height;
    out.rgb.resize(static_cast<size_t>(width) * static_cast<size_t>(height) * 3);
    auto shiftOf = [](unsigned long mask) {
        int shift = 0;
        while (mask != 0 && (mask & 1) == 0) {
            mask >>= 1;
            ++shift;
        }
        return shift;
    };
    const int rs = shiftOf(image->red_mask), gs = shiftOf(image->green_mask), bs = shiftOf(image->blue_mask);
    size_t at = 0;
    for (int row = 0; row < height; ++row) {
        for (int col = 0; col < width; ++col) {
            const unsigned long p = XGetPixel(image, col, row);
            out.rgb[at++] = static_cast<uint8_t>((p & image->red_mask) >> rs);
            out.rgb[at++] = static_cast<uint8_t>((p & image->green_mask) >> gs);
            out.rgb[at++] = static_cast<uint8_t>((p & image->blue_mask) >> bs);
        }
    }
    XDestroyImage(image);
    return true;
}

}  // namespace

bool displayWanted(bool forced) {
    if (forced) return true;
    const char* choice = std::getenv("VESK_VIEW");
    if (choice && std::strcmp(choice, "x11") == 0) return true;
    if (choice && std::strcmp(choice, "none") == 0) return false;
    const char* display = std::getenv("DISPLAY");
    return display && *display;
}

bool openDisplay(std::string& why) {
    if (X11View::current()) return true;
    if (!fl_display) {
        // Opened here, not by FLTK, which would end the process when there is no display.
        Display* display = XOpenDisplay(nullptr);
        if (!display) {
            const char* name = std::getenv("DISPLAY");
            why = name && *name ? std::string("the display ") + name + " cannot be opened"
                                : "DISPLAY is not set";
            return false;
        }
        fl_open_display(display);
        Fl::visual(FL_DOUBLE | FL_INDEX);
    }
    auto view = std::make_shared<X11View>();
    X11View::setCurrent(view);
    attachView(view);
    return true;
}

void closeDisplay() {
    std::shared_ptr<X11View> view = X11View::current();
    if (!view) return;
    attachView(nullptr);
    X11View::setCurrent(nullptr);
    view->closeAll();
}

bool requireDisplay(std::string_view program) {
    std::string why;
    if (openDisplay(why)) return true;
    std::fprintf(stderr, "%.*s: needs a display to show its windows: %s\n", static_cast<int>(program.size()),
                 program.data(), why.c_str());
    return false;
}

FontMeasure measureFixedFont(int height) {
    if (!fl_display) return {8, 12, 10};
    fl_font(FL_COURIER, height);
    return {static_cast<int>(fl_width("M") + 0.5), fl_height(), fl_height() - fl_descent()};
}

void clientSize(Hwnd hwnd, int& width, int& height) {
    width = 640;
    height = 480;
    if (auto view = X11View::current(); view && currentThreadId() == viewThreadId()) {
        if (TopWindow* w = view->window(hwnd)) w->clientSize(width, height);
    }
}

void drawText(Hwnd hwnd, int x, int y, std::string_view oemText, int fontHeight, uint32_t colour) {
    int ox = 0, oy = 0;
    if (!X11View::PaintScope::painting(hwnd, ox, oy)) return;
    // Opaque: the redraw filled the client area white before the window painted, so the run needs no
    // background of its own (measuring it would cost as much as drawing it).
    if (fl_font() != FL_COURIER || fl_size() != fontHeight) fl_font(FL_COURIER, fontHeight);
    const std::string text = displayText(oemText);
    fl_color(static_cast<uchar>(colour & 0xFF), static_cast<uchar>((colour >> 8) & 0xFF),
             static_cast<uchar>((colour >> 16) & 0xFF));
    fl_draw(text.c_str(), ox + x, oy + y + fl_height() - fl_descent());
}

void setScrollBar(Hwnd hwnd, bool vertical, int position, int maximum) {
    if (!X11View::currentFast()) return;
    X11View::updateSurface(hwnd, [&](X11View::Surface& s) {
        (vertical ? s.vPos : s.hPos) = position;
        (vertical ? s.vMax : s.hMax) = maximum;
    });
}

void setCaret(Hwnd hwnd, bool shown, int x, int y, int width, int height) {
    if (!X11View::currentFast()) return;
    {
        // The caret follows every line printed: only a redraw, not a fresh look at the models.
        X11View::Surface s = X11View::surface(hwnd);
        if (s.caret == shown && s.caretX == x && s.caretY == y && s.caretWidth == width &&
            s.caretHeight == height)
            return;
    }
    X11View::updateSurface(hwnd, [&](X11View::Surface& s) {
        s.caret = shown;
        s.caretX = x;
        s.caretY = y;
        s.caretWidth = width;
        s.caretHeight = height;
    });
}

void invalidate(Hwnd hwnd) {
    if (X11View* view = X11View::currentFast()) view->requestRedraw(hwnd);
}

int dialogX(int units) {
    return units * kBaseWidth / 4;
}

int dialogY(int units) {
    return units * kBaseHeight / 8;
}

unsigned long xWindow(Hwnd hwnd) {
    auto view = X11View::current();
    TopWindow* w = view ? view->window(hwnd) : nullptr;
    return w && w->shown() ? fl_xid(w) : 0;
}

int clientTop(Hwnd hwnd) {
    auto view = X11View::current();
    TopWindow* w = view ? view->window(hwnd) : nullptr;
    return w ? w->clientTop() : 0;
}

bool windowPixels(Hwnd hwnd, Pixels& out) {
    auto view = X11View::current();
    TopWindow* w = view ? view->window(hwnd) : nullptr;
    if (!w || !w->shown()) return false;
    XSync(fl_display, False);
    return capture(fl_xid(w), 0, 0, w->w(), w->h(), out);
}

bool saveScreenshot(const std::filesystem::path& png) {
    if (!fl_display) return false;
    XSync(fl_display, False);
    const int screen = DefaultScreen(fl_display);
    Pixels pixels;
    if (!capture(RootWindow(fl_display, screen), 0, 0, DisplayWidth(fl_display, screen),
                 DisplayHeight(fl_display, screen), pixels)) {
        return false;
    }
    return PngFile::write(png, pixels.width, pixels.height, pixels.rgb);
}

}  // namespace plat::view
