// The FLTK window that shows one top-level window of the window layer: a dialog drawn from its model,
// or a plain window painted by its procedure with its menu bar and scroll bars. It turns a person's
// input into posted messages (or DialogInput for a dialog) and keeps nothing a model keeps.
#pragma once

#include <FL/Fl_Double_Window.H>
#include <FL/Fl_Menu_Bar.H>
#include <FL/Fl_Scrollbar.H>

#include "platform/ui/Ui.h"

namespace plat::view {

class TopWindow : public Fl_Double_Window {
  public:
    TopWindow(Hwnd hwnd, bool dialog, int width, int height);
    ~TopWindow() override;

    Hwnd hwnd() const { return hwnd_; }
    // Where the client area starts (below the menu bar) and its size (within the scroll bars).
    int clientTop() const;
    void clientSize(int& width, int& height) const;
    // Takes the title, the menu and the scroll bars from the models again.
    void refresh();

    void draw() override;
    int handle(int event) override;
    void resize(int x, int y, int w, int h) override;

    static constexpr int kMenuHeight = 25;
    static constexpr int kBarWidth = 16;

  private:
    void layoutChildren();
    void postSize();
    int dialogEvent(int event);
    int plainKey();
    static void onMenu(Fl_Widget* widget, void* data);
    static void onScroll(Fl_Widget* widget, void* data);
    static void onClose(Fl_Widget* widget, void* data);

    const Hwnd hwnd_;
    const bool dialog_;
    Fl_Menu_Bar* menuBar_ = nullptr;
    Fl_Scrollbar* vertical_ = nullptr;
    Fl_Scrollbar* horizontal_ = nullptr;
};

}  // namespace plat::view
