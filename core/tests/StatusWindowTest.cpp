/*
 * Tests the status window. Text printed with aprintf and dprintf goes into a 200-row buffer held
 * in the window's KIVWindowInfo block and moves a cursor there. A recording view captures scroll
 * bars, the caret, drawing, fonts and beeps. Each test builds its own StatusTestWindow and drives
 * it through the KIV window functions, reading the block's fields under its lock. Pixel values
 * follow from a measured cell of 8 by 12.
 */
#include "core/statuswindow/StatusWindow.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "core/log/DebugPrint.h"
#include "core/statuswindow/FontDialog.h"
#include "core/statuswindow/KIVWindowInfo.h"
#include "core/statuswindow/TextStatusView.h"
#include "core/tests/LogTestSupport.h"

namespace {

using logtest::DebugCapture;
using logtest::StatusTestWindow;

// The cursor fields are written under the block's lock, the same lock the print path takes.
void setCursor(KIVWindowInfo& block, int column, int row) {
    std::lock_guard guard(block.lock);
    block.cursorColumn = column;
    block.cursorRow = row;
}

std::pair<int, int> cursor(KIVWindowInfo& block) {
    std::lock_guard guard(block.lock);
    return {block.cursorColumn, block.cursorRow};
}

TEST(StatusWindow, WritingMovesTheCursorWrapsAndScrolls) {
    struct Case {
        const char* name;
        int column, row, wrap;
        std::string input;
        int endColumn, endRow;
        std::vector<std::pair<int, std::string>> rows;
        int beeps;
    };
    const std::string a80(80, 'a');
    const std::vector<Case> cases = {
        {"80 characters and a line feed end three rows down",
         0,
         5,
         1,
         a80 + "\n",
         0,
         8,
         {{5, a80}, {6, ""}, {7, ""}, {8, ""}},
         0},
        {"without wrap the last column is overwritten",
         0,
         0,
         0,
         std::string(79, 'a') + "XYZ",
         79,
         0,
         {{0, std::string(79, 'a') + "Z"}, {1, ""}},
         0},
        {"a line feed on the last row moves the buffer up",
         0,
         198,
         1,
         "one\ntwo\nthree",
         5,
         199,
         {{197, "one"}, {198, "two"}, {199, "three"}},
         0},
        {"a carriage return is a line feed", 3, 0, 1, "ab\rcd", 2, 1, {{0, "   ab"}, {1, "cd"}}, 0},
        {"a backspace at column 0 does nothing and none erases", 0, 0, 1, "\bab\bX", 2, 0, {{0, "aX"}}, 0},
        {"a bell only beeps", 0, 0, 1, "a\ab", 2, 0, {{0, "ab"}}, 1},
        {"a wrap on the last row moves the buffer up twice",
         0,
         199,
         1,
         std::string(80, 'w'),
         0,
         199,
         {{197, std::string(80, 'w')}, {198, ""}, {199, ""}},
         0},
    };
    // Each case gets a fresh window, so its buffer, cursor and beep count start empty.
    for (const auto& c : cases) {
        StatusTestWindow window;
        {
            std::lock_guard guard(window.block().lock);
            // Wrap is set under the lock before anything is printed.
            window.block().wrap = c.wrap;
        }
        setCursor(window.block(), c.column, c.row);
        // Printed through "%s", so characters in the input are never taken as format directives.
        aprintf("%s", c.input.c_str());
        EXPECT_EQ(cursor(window.block()), std::make_pair(c.endColumn, c.endRow)) << c.name;
        for (const auto& [row, text] : c.rows) EXPECT_EQ(window.row(row), text) << c.name << ", row " << row;
        EXPECT_EQ(window.view().beeps, c.beeps) << c.name;
    }
}

TEST(StatusWindow, FunctionsAnswerZeroWithoutABlock) {
    StatusTestWindow window;
    // The first destroy frees the block and answers 1. After that, every function answers 0, both
    // for this handle and for one that was never created.
    ASSERT_EQ(DestroyKIVWindowInfo(window.hwnd()), 1);
    for (const plat::Hwnd hwnd : {window.hwnd(), plat::Hwnd{0x7FFF0001}}) {
        EXPECT_EQ(DestroyKIVWindowInfo(hwnd), 0);
        EXPECT_EQ(PaintKIVWindow(hwnd), 0);
        EXPECT_EQ(SizeKIVWindow(hwnd, 100, 100), 0);
        EXPECT_EQ(ScrollKIVWindowVert(hwnd, SB_LINEDOWN, 0), 0);
        EXPECT_EQ(ScrollKIVWindowHorz(hwnd, SB_LINEDOWN, 0), 0);
        EXPECT_EQ(SetKIVWindowFocus(hwnd), 0);
        EXPECT_EQ(KillKIVWindowFocus(hwnd), 0);
        EXPECT_EQ(ProcessKIVWindowCharacter(hwnd, 'x'), 0);
        EXPECT_EQ(SelectKIVWindowFont(hwnd), 0);
    }
    aprintf("no target any more\n");  // nothing to write into, and no fault
    // Destroying the block also clears the pointer kept in the window's slot 0.
    EXPECT_EQ(plat::getWindowPtr(window.hwnd(), 0), nullptr);
}

TEST(StatusWindow, CreateMeasuresTheFontAndSizesFromTheOuterSize) {
    StatusTestWindow window;
    KIVWindowInfo& block = window.block();
    EXPECT_EQ(std::string(block.logFont.faceName), "Terminal");
    EXPECT_EQ(block.logFont.height, 6);
    EXPECT_EQ(block.logFont.charSet, 255);
    EXPECT_EQ(block.logFont.pitchAndFamily, 49);
    EXPECT_EQ(block.charWidth, 8);
    // charWidth and lineHeight come from measuring the font, not from logFont.height.
    EXPECT_EQ(block.lineHeight, 12);
    // The WM_SIZE sent at creation: 640 x 480 outside.
    EXPECT_EQ(block.clientWidth, 640);
    EXPECT_EQ(block.clientHeight, 480);
    // Range = rows × line height − client height = 200 × 12 − 480 = 1920. The horizontal range is
    // 0 because 80 × 8 = 640 fits the width.
    EXPECT_EQ(window.view().vertBarMax, 200 * 12 - 480);
    EXPECT_EQ(window.view().horzBarMax, 0);
    aprintf("printed");
    EXPECT_EQ(window.row(0), "printed");
}

TEST(StatusWindow, EnlargingScrollsBackIntoTheNewRange) {
    StatusTestWindow window;
    auto& view = window.view();
    // The height comes first: a client 120 high leaves a range of 2400 − 120 = 2280, which is 190
    // rows.
    ASSERT_EQ(SizeKIVWindow(window.hwnd(), 10 * 12, 640), 1);
    ASSERT_EQ(ScrollKIVWindowVert(window.hwnd(), SB_BOTTOM, 0), 1);
    EXPECT_EQ(window.block().vertScrollPos, 190 * 12);
    view.scrolls.clear();

    ASSERT_EQ(SizeKIVWindow(window.hwnd(), 200 * 12, 640), 1);
    EXPECT_EQ(window.block().vertScrollPos, 0);
    EXPECT_EQ(view.vertBarPos, 0);
    EXPECT_EQ(view.vertBarMax, 0);
    // Once the client is 2400 high the range is 0, so the position falls back to 0. The view
    // records one scroll of the 2280 pixels.
    EXPECT_EQ(view.scrolls, (std::vector<std::pair<int, int>>{{0, 190 * 12}}));
}

TEST(StatusWindow, ScrollCodes) {
    StatusTestWindow window;
    const plat::Hwnd hwnd = window.hwnd();
    // Vertically a line is 12 and a page is the client height of 120. Horizontally a line is 8 and
    // a page is the width of 320.
    ASSERT_EQ(SizeKIVWindow(hwnd, 120, 320), 1);  // vertical maximum 2280, horizontal 320
    struct Step {
        bool vertical;
        uint16_t code, position;
        int result, expected;
    };
    // The steps are traced from 0. Line down gives 12, page down gives 132, thumb track is ignored
    // with result 0, page up from 500 gives 380. Line moves past either end are clamped.
    // Horizontally, 8 + 320 = 328 is clamped to 320, and so is 9999.
    const Step steps[] = {
        {true, SB_LINEDOWN, 0, 1, 12},
        {true, SB_PAGEDOWN, 0, 1, 132},
        {true, SB_THUMBTRACK, 700, 0, 132},
        {true, SB_THUMBPOSITION, 500, 1, 500},
        {true, SB_PAGEUP, 0, 1, 380},
        {true, SB_BOTTOM, 0, 1, 2280},
        {true, SB_LINEDOWN, 0, 1, 2280},
        {true, SB_ENDSCROLL, 0, 0, 2280},
        {true, SB_TOP, 0, 1, 0},
        {true, SB_LINEUP, 0, 1, 0},
        {false, SB_LINEDOWN, 0, 1, 8},
        {false, SB_PAGEDOWN, 0, 1, 320},
        {false, SB_THUMBPOSITION, 9999, 1, 320},
        {false, SB_PAGEUP, 0, 1, 0},
    };
    for (const auto& s : steps) {
        const int result = s.vertical ? ScrollKIVWindowVert(hwnd, s.code, s.position)
                                      : ScrollKIVWindowHorz(hwnd, s.code, s.position);
        EXPECT_EQ(result, s.result) << "code " << s.code;
        EXPECT_EQ(s.vertical ? window.block().vertScrollPos : window.block().horzScrollPos, s.expected)
            << "code " << s.code;
        EXPECT_EQ(s.vertical ? window.view().vertBarPos : window.view().horzBarPos, s.expected)
            << "code " << s.code;
    }
}

TEST(StatusWindow, CaretFollowsTheCursorWhileTheWindowHasIt) {
    StatusTestWindow window;
    auto& view = window.view();
    // Scrolled down two rows (24 px), so buffer row 0 shows at y −24 in the caret positions below.
    ASSERT_EQ(ScrollKIVWindowVert(window.hwnd(), SB_THUMBPOSITION, 24), 1);
    aprintf("ab\b");
    EXPECT_TRUE(view.caretMoves.empty()) << "no caret yet";

    ASSERT_EQ(SetKIVWindowFocus(window.hwnd()), 1);
    // A second focus does not create a second caret.
    ASSERT_EQ(SetKIVWindowFocus(window.hwnd()), 1);
    EXPECT_EQ(view.caretsCreated, 1);
    view.caretMoves.clear();
    aprintf("cd");  // ordinary characters leave the caret
    EXPECT_TRUE(view.caretMoves.empty());
    aprintf("\b\n");
    // The cursor moves "ab\b" to column 1, "cd" to column 3, "\b" to column 2 → (16, −24), and
    // "\n" to row 1 → (0, 12 − 24).
    EXPECT_EQ(view.caretMoves, (std::vector<std::pair<int, int>>{{2 * 8, 0 - 24}, {0, 12 - 24}}));

    ASSERT_EQ(KillKIVWindowFocus(window.hwnd()), 1);
    EXPECT_EQ(view.caretsDestroyed, 1);
    view.caretMoves.clear();
    aprintf("\n");
    // Without focus there is no caret to move.
    EXPECT_TRUE(view.caretMoves.empty());
}

TEST(StatusWindow, PaintDrawsTheVisibleCellsOfTheUpdateRectangle) {
    StatusTestWindow window;
    aprintf("row0\n0123456789\nabcdefghij\nABCDEFGHIJ\nlast");
    ASSERT_EQ(ScrollKIVWindowVert(window.hwnd(), SB_LINEDOWN, 0), 1);
    ASSERT_EQ(SizeKIVWindow(window.hwnd(), 480, 320), 1);
    // The view is scrolled down one row (12 px) and right 4 px, and the client is 480 high and 320
    // wide.
    ASSERT_EQ(ScrollKIVWindowHorz(window.hwnd(), SB_THUMBPOSITION, 4), 1);

    window.view().update = {14, 0, 40, 24};  // x 18..44 and y 12..36 of the buffer
    ASSERT_EQ(PaintKIVWindow(window.hwnd()), 1);
    const std::vector<std::tuple<int, int, std::string>> expected = {
        {12, 0, "2345"}, {12, 12, "cdef"}, {12, 24, "CDEF"}};
    ASSERT_EQ(window.view().draws.size(), expected.size());
    for (size_t i = 0; i < expected.size(); ++i) {
        EXPECT_EQ(window.view().draws[i].x, std::get<0>(expected[i]));
        EXPECT_EQ(window.view().draws[i].y, std::get<1>(expected[i]));
        EXPECT_EQ(window.view().draws[i].text, std::get<2>(expected[i]));
    }
}

TEST(StatusWindow, FontChoiceChangesColourAndMetricsOnOkOnly) {
    StatusTestWindow window;
    auto& view = window.view();
    ASSERT_EQ(SelectKIVWindowFont(window.hwnd()), 1);  // the headless dialog cancels
    // A cancelled choice leaves only the font made at creation.
    EXPECT_EQ(view.fontsCreated, 1);

    FontChoice offered;
    setFontDialogBackend([&offered](plat::Hwnd, FontChoice& choice) {
        offered = choice;
        choice.colour = 0x0000FF;
        choice.font.height = 16;
        return true;
    });
    // The measured cell becomes 10 wide and 14 + 2 = 16 high, as checked below.
    view.metrics = {10, 14, 2};
    const int barMaxBefore = view.vertBarMax;
    const int invalidationsBefore = view.wholeInvalidations;
    EXPECT_EQ(SelectKIVWindowFont(window.hwnd()), 1);
    // The default backend is put back so later tests get the cancelling dialog again.
    setFontDialogBackend({});

    EXPECT_TRUE(offered.fixedPitchOnly);
    EXPECT_TRUE(offered.effects);
    EXPECT_EQ(std::string(offered.font.faceName), "Terminal");
    EXPECT_EQ(window.block().textColour, 0x0000FFu);
    EXPECT_EQ(window.block().logFont.height, 16);
    EXPECT_EQ(window.block().charWidth, 10);
    EXPECT_EQ(window.block().lineHeight, 16);
    EXPECT_EQ(view.fontsDeleted, 1);
    EXPECT_EQ(view.vertBarMax, barMaxBefore) << "a window without parent gets no size message";
    // An accepted choice invalidates the whole window once.
    EXPECT_EQ(view.wholeInvalidations, invalidationsBefore + 1);
}

TEST(StatusWindow, PrintRoutingAndDebugFile) {
    StatusTestWindow window;
    dprintf("hidden %d", 1);
    HexDisplay("xy", 2);
    // Debug output starts off, so neither dprintf nor HexDisplay reaches the window.
    EXPECT_EQ(window.row(0), "") << "dprintf while debug output is off writes nothing";

    DebugFile("");
    ToggleDebug();
    ASSERT_TRUE(clDebugOutputOn());
    dprintf("shown\n");
    // With debug on and an empty debug file name, dprintf still prints to the window.
    EXPECT_EQ(window.row(0), "shown") << "on without a file";
    ToggleDebug();
    EXPECT_FALSE(clDebugOutputOn());

    {
        DebugCapture debug;
        // The % signs inside the argument are printed as they are, not read as formats.
        aprintf("%s", "100% sure %d %n\n");
        dprintf("%d%%\n", 7);
        EXPECT_EQ(debug.text(), "100% sure %d %n\n7%\n");
    }
    // Rows 1 and 2, because "shown" already filled row 0.
    EXPECT_EQ(window.row(1), "100% sure %d %n");
    EXPECT_EQ(window.row(2), "7%");
}

TEST(StatusWindow, TextPrintedWhileServingASentMessageReachesOnlyTheDebugFile) {
    StatusTestWindow window;
    constexpr uint32_t kPrint = plat::WM_USER + 1;
    constexpr uint32_t kDone = plat::WM_USER + 2;
    DebugCapture debug;

    // The window thread prints for its own message too; only the other thread's send is held back.
    static plat::Hwnd statusHwnd;
    statusHwnd = window.hwnd();
    struct Printer {
        static plat::LResult proc(plat::Hwnd hwnd, uint32_t message, plat::WParam wParam,
                                  plat::LParam lParam) {
            if (message == kPrint) {
                aprintf("served\n");
                ProcessKIVWindowCharacter(statusHwnd, 'c');
                return 1;
            }
            return plat::defWindowProc(hwnd, message, wParam, lParam);
        }
    };
    const std::string className = "KivPrinter" + std::to_string(getpid());
    ASSERT_EQ(plat::registerClass(className, Printer::proc, 4), 0u);
    const plat::Hwnd printer = plat::createWindow(className, "printer", 0, 0, nullptr);
    ASSERT_NE(printer, 0u);

    std::thread sender([printer] {
        // The send runs proc on the window thread while this thread waits. Text printed there goes
        // only to the debug file, and the 'c' is not shown either.
        plat::sendMessage(printer, kPrint, 0, 0);
        plat::postMessage(printer, kDone, 0, 0);
    });
    plat::Msg msg;
    while (plat::getMessage(msg) && msg.message != kDone) plat::dispatchMessage(msg);
    sender.join();

    EXPECT_EQ(debug.text(), "served\n");
    EXPECT_EQ(window.row(0), "");
    // The cursor did not move, so nothing from the other thread's send reached the buffer.
    EXPECT_EQ(cursor(window.block()), std::make_pair(0, 0));

    plat::sendMessage(printer, kPrint, 0, 0);  // from the window's own thread: shown
    EXPECT_EQ(window.row(0), "served");
    // The character goes to row 1 because "served\n" left the cursor there.
    EXPECT_EQ(window.row(1), "c");
    plat::destroyWindow(printer);
    plat::unregisterClass(className);
}

TEST(StatusWindow, ConcurrentPrintersLeaveAConsistentBuffer) {
    StatusTestWindow window;
    constexpr int kThreads = 8;
    constexpr int kLines = 100;
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t) {
        threads.emplace_back([t] {
            for (int i = 0; i < kLines; ++i) aprintf("thread %d line %03d ----------\n", t, i);
        });
    }
    for (auto& thread : threads) thread.join();

    // 800 lines through a 200-row buffer leave the cursor on the last row, with only 199 full
    // lines kept above it.
    EXPECT_EQ(cursor(window.block()), std::make_pair(0, 199));
    std::vector<int> last(kThreads, -1);
    for (int row = 0; row < 199; ++row) {
        const std::string text = window.row(row);
        int thread = -1;
        int number = -1;
        ASSERT_EQ(std::sscanf(text.c_str(), "thread %d line %d", &thread, &number), 2) << "row " << row;
        ASSERT_TRUE(thread >= 0 && thread < kThreads) << text;
        char whole[64];
        std::snprintf(whole, sizeof whole, "thread %d line %03d ----------", thread, number);
        // Each row must hold one whole line and each thread's numbers must rise, so lines are
        // neither mixed nor reordered.
        EXPECT_EQ(text, whole) << "row " << row;
        EXPECT_GT(number, last[thread]) << "row " << row;
        last[thread] = number;
    }
    EXPECT_EQ(window.row(199), "");
}

TEST(StatusWindow, TextViewMirrorsTheBufferThroughPaint) {
    std::ostringstream out;
    StatusTestWindow window(std::make_shared<TextStatusView>(out, 20, 3));
    EXPECT_EQ(window.block().clientWidth, 20);
    // 200 − 3 = 197. For this view the range counts rows and the client width counts columns.
    EXPECT_EQ(window.block().vertScrollMax, 197);
    aprintf("hello\nworld\a");

    plat::Msg msg;
    while (plat::peekMessage(msg, 0, 0, 0, plat::PM_REMOVE)) plat::dispatchMessage(msg);
    const std::string screen = out.str();
    // Each row is written after a cursor move to row;column, padded to the 20 columns: "hello" and
    // 15 blanks.
    EXPECT_NE(screen.find("\x1b[1;1Hhello               "), std::string::npos) << screen;
    EXPECT_NE(screen.find("\x1b[2;1Hworld               "), std::string::npos) << screen;
    EXPECT_NE(screen.find('\a'), std::string::npos);
}

// On a terminal the mirror follows what is printed below its rows, as a hand on the scroll bar would,
// and leaves the cursor on the line below the window's text.
TEST(StatusWindow, TextViewFollowsTheTextAndLeavesTheCursorBelowIt) {
    std::ostringstream out;
    const auto view = std::make_shared<TextStatusView>(out, 20, 3);
    StatusTestWindow window(view);
    view->ownScreen();
    // Four line feeds push the old screen up, then the cursor goes home and the screen is cleared.
    EXPECT_EQ(out.str(), "\n\n\n\n\x1b[H\x1b[J") << "what was on the screen goes up, not away";
    aprintf("one\ntwo\nthree\nfour\nfive\n");

    plat::Msg msg;
    while (plat::peekMessage(msg, 0, 0, 0, plat::PM_REMOVE)) plat::dispatchMessage(msg);
    {
        std::lock_guard guard(window.block().lock);
        // Five lines end with the cursor on row 5. Showing "three" to "five" in 3 rows puts the
        // position at row 2.
        EXPECT_EQ(window.block().vertScrollPos, 2) << "the last line printed is the screen's last";
    }
    const std::string screen = out.str();
    const size_t last = screen.rfind("\x1b[1;1Hthree");
    ASSERT_NE(last, std::string::npos) << screen;
    EXPECT_NE(screen.find("\x1b[3;1Hfive", last), std::string::npos) << screen;

    view->leaveScreen();
    // The cursor ends on row 4, the first line below the 3 rows of the window.
    EXPECT_TRUE(out.str().ends_with("\x1b[4;1H")) << out.str();
}

}  // namespace
