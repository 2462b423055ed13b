/*
 * Implements the shared helpers. A googletest environment makes one scratch directory before the
 * first test and removes it after the last, and uniqueChild hands out names inside it. File
 * reading and writing, local-time instants and fixtures are simple wrappers. ScratchHome and
 * StatusTestWindow swap a global in their constructor and restore the previous value in their
 * destructor, so they must end in reverse order of creation. DebugCapture switches debug output
 * into a scratch file and back off.
 */
#include "core/tests/LogTestSupport.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <atomic>
#include <cstdlib>
#include <ctime>
#include <fstream>
#include <iterator>
#include <sstream>

#include "core/log/DebugPrint.h"
#include "core/statuswindow/KIVWindowInfo.h"

namespace logtest {

namespace {

// Empty until the environment's SetUp runs, so uniqueChild gives usable paths only once a test is
// under way.
std::filesystem::path gScratch;

// One scratch directory for the test program, made before the first test and removed after the last.
class ScratchEnvironment : public ::testing::Environment {
  public:
    void SetUp() override {
        std::string pattern = (std::filesystem::temp_directory_path() / "vesk-log-XXXXXX").string();
        // mkdtemp fills in the XXXXXX inside the string's own buffer, so pattern afterwards holds
        // the directory it made.
        ASSERT_NE(::mkdtemp(pattern.data()), nullptr);
        gScratch = pattern;
        ::setenv("VESK_RUNTIME_DIR", (gScratch / "run").c_str(), 1);
    }
    void TearDown() override {
        std::error_code ignored;
        std::filesystem::remove_all(gScratch, ignored);
    }
};

// Registered during static initialisation; googletest takes ownership and calls SetUp before the
// first test.
[[maybe_unused]] ::testing::Environment* const gEnvironment =
    ::testing::AddGlobalTestEnvironment(new ScratchEnvironment);

std::filesystem::path uniqueChild(const char* prefix) {
    static std::atomic<int> counter{0};
    // A name is the prefix, the process id, a dash and a counter shared by all prefixes, as in
    // home-4242-1 then debug-4242-2. The atomic counter keeps two threads from getting the same
    // name.
    return gScratch / (std::string(prefix) + std::to_string(getpid()) + "-" + std::to_string(++counter));
}

// Routes the status-window messages to the library's handlers, splitting lParam or wParam into
// 16-bit halves. The size message passes the high half first; the scroll messages pass the low
// half first.
plat::LResult statusProc(plat::Hwnd hwnd, uint32_t message, plat::WParam wParam, plat::LParam lParam) {
    switch (message) {
        case plat::WM_SIZE:
            return SizeKIVWindow(hwnd, static_cast<uint16_t>(lParam >> 16), static_cast<uint16_t>(lParam));
        case plat::WM_PAINT:
            return PaintKIVWindow(hwnd);
        case plat::WM_CHAR:
            return ProcessKIVWindowCharacter(hwnd, static_cast<unsigned char>(wParam));
        case plat::WM_VSCROLL:
            return ScrollKIVWindowVert(hwnd, static_cast<uint16_t>(wParam),
                                       static_cast<uint16_t>(wParam >> 16));
        case plat::WM_HSCROLL:
            return ScrollKIVWindowHorz(hwnd, static_cast<uint16_t>(wParam),
                                       static_cast<uint16_t>(wParam >> 16));
        default:
            return plat::defWindowProc(hwnd, message, wParam, lParam);
    }
}

const char* statusClass() {
    // Registered once per process, on the first call, under a name that holds the process id.
    static const std::string name = [] {
        std::string className = "KivStatusTest" + std::to_string(getpid());
        plat::registerClass(className, statusProc, 4);
        return className;
    }();
    return name.c_str();
}

}  // namespace

std::filesystem::path scratchDir() {
    return gScratch;
}

std::string readFile(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    // A missing file gives an empty string, since the failed stream leaves both iterators at the
    // end.
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

void writeFile(const std::filesystem::path& path, std::string_view bytes) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
}

std::chrono::system_clock::time_point localTime(int year, int month, int day, int hour, int minute,
                                                int second) {
    std::tm local{};
    local.tm_year = year - 1900;
    local.tm_mon = month - 1;
    local.tm_mday = day;
    local.tm_hour = hour;
    local.tm_min = minute;
    local.tm_sec = second;
    // With -1, mktime decides whether summer time applies on that date, so the instant matches the
    // local clock reading.
    local.tm_isdst = -1;
    return std::chrono::system_clock::from_time_t(std::mktime(&local));
}

std::string fixture(const char* name) {
    const auto path = std::filesystem::path(VESK_LOG_FIXTURES) / name;
    // A missing fixture fails the test, and its empty contents then fail the comparison too.
    EXPECT_TRUE(std::filesystem::exists(path)) << path;
    return readFile(path);
}

ScratchHome::ScratchHome(bool makeLogDirectory)
    : home_(uniqueChild("home-")), comd_(std::make_unique<COMD>()) {
    std::filesystem::create_directories(home_);
    if (makeLogDirectory) std::filesystem::create_directory(home_ / "log");
    comd_->SetHomeDirectory(home_.c_str());
    // The previous pcomd is kept for the destructor to publish again. The owned COMD is deleted
    // only after pcomd stops pointing at it, because members are destroyed after the destructor
    // body.
    previous_ = pcomd;
    pcomd = comd_.get();
}

ScratchHome::~ScratchHome() {
    pcomd = previous_;
}

DebugCapture::DebugCapture() : path_(uniqueChild("debug-")) {
    DebugFile(path_.c_str());
    // ToggleDebug flips the state, so it is called only when output is off.
    if (!clDebugOutputOn()) ToggleDebug();
}

DebugCapture::~DebugCapture() {
    if (clDebugOutputOn()) ToggleDebug();
    DebugFile("");
}

StatusTestWindow::StatusTestWindow(std::shared_ptr<StatusWindowView> view) : view_(std::move(view)) {
    // The view is installed before the window exists and restored only after the window is
    // destroyed.
    previousView_ = setStatusWindowView(view_);
    hwnd_ = plat::createWindow(statusClass(), "status", 0, 0, nullptr);
    EXPECT_NE(hwnd_, 0u);
    EXPECT_EQ(CreateKIVWindowInfo(hwnd_), 1);
}

StatusTestWindow::~StatusTestWindow() {
    DestroyKIVWindowInfo(hwnd_);
    plat::destroyWindow(hwnd_);
    setStatusWindowView(previousView_);
}

KIVWindowInfo& StatusTestWindow::block() {
    // The block is the pointer kept in the window's slot at offset 0.
    return *static_cast<KIVWindowInfo*>(plat::getWindowPtr(hwnd_, 0));
}

std::string StatusTestWindow::row(int index) {
    std::lock_guard guard(block().lock);
    std::string text(block().text[index], KIVWindowInfo::kColumns);
    // For an all-blank row, find_last_not_of gives npos, and npos + 1 wraps to 0, so the whole row
    // is erased and an empty string is returned.
    text.erase(text.find_last_not_of(' ') + 1);
    return text;
}

}  // namespace logtest
