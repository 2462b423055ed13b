#include "core/statuswindow/LineStatusView.h"

LineStatusView::LineStatusView(std::ostream& out) : out_(out) {}

void LineStatusView::rowCompleted(plat::Hwnd /*hwnd*/, std::string_view row) {
    const size_t end = row.find_last_not_of(' ');
    row = end == std::string_view::npos ? std::string_view{} : row.substr(0, end + 1);
    const std::string line = printable(row) + '\n';
    std::lock_guard guard(lock_);
    // Flushed line by line: whoever reads the log sees each line when the window shows it.
    out_ << line << std::flush;
}
