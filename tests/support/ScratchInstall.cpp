/*
 * Builds a throwaway install tree for each test under the temp directory and runs its programs as
 * child processes. One RunScope per process, made lazily by runRuntimeDirectory, creates the run's
 * directory and sets VESK_RUNTIME_DIR and VESK_NAMESPACE in this process's own environment. The
 * ScratchInstall constructor forces it first, so environment() and every Child spawned from that
 * install carry those values. A Child owns the spawned process's handle and pid, and its
 * destructor kills and reaps a process that still runs.
 */
#include "tests/support/ScratchInstall.h"

#include <signal.h>
#include <stdlib.h>
#include <time.h>
#include <unistd.h>

#include <cstring>
#include <fstream>
#include <sstream>
#include <stdexcept>
#include <utility>

#include "platform/process/ProcessControl.h"
#include "platform/shm/StaleObjects.h"
#include "platform/sync/Sync.h"

extern char** environ;

namespace vesktest {
namespace fs = std::filesystem;

namespace {

fs::path makeTempDirectory(std::string_view tag) {
    // mkdtemp replaces the trailing six X's in place, which is why it works on a writable copy of
    // the pattern.
    std::string pattern = (fs::temp_directory_path() / ("vesk-" + std::string(tag) + "-XXXXXX")).string();
    if (mkdtemp(pattern.data()) == nullptr) throw std::runtime_error("mkdtemp failed");
    return pattern;
}

// The runtime directory and namespace are chosen once per process, before any window or named object
// exists, so the process and its children meet each other and nobody else.
struct RunScope {
    fs::path directory;
    RunScope() {
        directory = makeTempDirectory("run");
        // This replaces mkdtemp's owner-only mode: owner and group get full access, and others get
        // none.
        fs::permissions(directory, fs::perms::owner_all | fs::perms::group_all);
        setenv("VESK_RUNTIME_DIR", directory.c_str(), 1);
        // Keying the namespace on the pid keeps two live test processes apart.
        setenv("VESK_NAMESPACE", ("e2e" + std::to_string(getpid())).c_str(), 1);
    }
    // As a function-local static, this runs at normal process exit, after every test has finished.
    ~RunScope() {
        std::error_code ignored;
        fs::remove_all(directory, ignored);
        // What the run's killed processes left in shared memory: nobody of this namespace comes again.
        plat::removeStaleObjects();
    }
};

}  // namespace

const fs::path& runRuntimeDirectory() {
    // Constructed once, on the first call; later calls return the same directory.
    static RunScope scope;
    return scope.directory;
}

ScratchInstall::ScratchInstall(std::initializer_list<std::string_view> programs) {
    // Called only for its side effect: the run's variables must be in the environment before any
    // child is spawned or any environment is copied.
    runRuntimeDirectory();
    root_ = makeTempDirectory("root");
    const fs::path stage = VESK_STAGE_DIR;
    for (const char* dir : {"bin", "dll", "log", "fonts", "font"}) fs::create_directories(root_ / dir);
    // copy_file with default options fails when the target exists, so a program named twice
    // throws, as does a program missing from the stage.
    for (std::string_view name : programs) fs::copy_file(stage / "bin" / name, root_ / "bin" / name);
    for (const auto& entry : fs::directory_iterator(stage / "dll")) {
        // Libraries are linked, not copied, so every scratch tree uses the staged files
        // themselves.
        fs::create_symlink(entry.path(), root_ / "dll" / entry.path().filename());
    }
    if (fs::exists(stage / "bin" / "device.dat"))
        fs::copy_file(stage / "bin" / "device.dat", root_ / "bin/device.dat");
}

ScratchInstall::~ScratchInstall() {
    std::error_code ignored;
    // The error_code overload keeps the destructor from throwing when removal fails.
    fs::remove_all(root_, ignored);
}

void ScratchInstall::writeFile(const fs::path& relative, std::string_view content) const {
    // The parent directory below the root must already exist; opening the stream does not create
    // it.
    std::ofstream out(root_ / relative, std::ios::binary | std::ios::trunc);
    out.write(content.data(), static_cast<std::streamsize>(content.size()));
}

std::string ScratchInstall::readFile(const fs::path& relative) const {
    std::ifstream in(root_ / relative, std::ios::binary);
    std::ostringstream text;
    // A file that could not be opened streams nothing, so the result is the empty string.
    text << in.rdbuf();
    return text.str();
}

void ScratchInstall::writeSysLevel(int version, int release, int modification, std::string_view level) const {
    // Header: 0xFFFF, "SYSLEVEL", layout version 1 at 15, the level record's offset at 33.
    std::string file(64, '\0');
    // Values are copied in the host's byte order.
    auto put16 = [&](size_t at, uint16_t v) { std::memcpy(&file[at], &v, 2); };
    auto put32 = [&](size_t at, uint32_t v) { std::memcpy(&file[at], &v, 4); };
    put16(0, 0xFFFF);
    std::memcpy(&file[2], "SYSLEVEL", 8);
    put16(15, 1);
    put32(33, 40);
    // Version goes in the high nibble and release in the low one: version 2, release 5 gives 0x25.
    file[40 + 3] = static_cast<char>((version << 4) | (release & 0x0F));
    file[40 + 4] = static_cast<char>(modification);
    // At most 8 bytes of level text are written; shorter text leaves zeros after it, and longer
    // text is cut.
    std::memcpy(&file[40 + 7], level.data(), std::min<size_t>(level.size(), 8));
    writeFile("syslevel.kiv", file);
}

std::vector<std::string> ScratchInstall::environment() const {
    std::vector<std::string> env;
    // A copy of environ taken at the time of the call.
    for (char** entry = environ; *entry != nullptr; ++entry) env.emplace_back(*entry);
    return env;  // the run's VESK_RUNTIME_DIR and VESK_NAMESPACE are already in it
}

Child::Child(const ScratchInstall& install, std::string_view program, std::vector<std::string> args) {
    const fs::path path = install.program(program);
    // By convention the program's own path becomes args[0].
    args.insert(args.begin(), path.string());
    plat::SpawnOptions options;
    options.environment = install.environment();
    // On a failed spawn the handle is nulled, so started() is false and the destructor does
    // nothing.
    if (plat::spawnProcess(path, args, options, handle_, &pid_) != 0) handle_ = plat::kNullHandle;
}

Child::~Child() {
    if (handle_ == plat::kNullHandle) return;
    uint32_t code = 0;
    // A zero wait only checks whether the child has already ended. If it has not, SIGKILL and a
    // reap of up to ten seconds follow.
    if (!waitExit(std::chrono::milliseconds(0), code)) {
        kill(SIGKILL);
        waitExit(std::chrono::seconds(10), code);
    }
    plat::closeHandle(handle_);
}

Child::Child(Child&& other) noexcept
    : handle_(std::exchange(other.handle_, plat::kNullHandle)), pid_(std::exchange(other.pid_, 0)) {}

Child& Child::operator=(Child&& other) noexcept {
    // Swapping hands this object's old process to `other`, which kills and reaps it when it is
    // destroyed.
    std::swap(handle_, other.handle_);
    std::swap(pid_, other.pid_);
    return *this;
}

bool Child::waitExit(std::chrono::milliseconds limit, uint32_t& exitCode) {
    if (handle_ == plat::kNullHandle) return false;
    if (plat::waitProcess(handle_, static_cast<uint32_t>(limit.count())) != plat::WAIT_OBJECT_0) return false;
    // True only when the wait ended and the exit code could be read.
    return plat::getExitCodeProcess(handle_, exitCode) == 0;
}

void Child::kill(int signal) {
    // The guard keeps pid 0 from reaching ::kill, which would signal the whole process group.
    if (pid_ > 0) ::kill(pid_, signal);
}

bool Child::takesSignal(int signal) const {
    if (pid_ <= 0) return false;
    std::ifstream status("/proc/" + std::to_string(pid_) + "/status");
    // Signal N is bit N-1 of the hex masks: SIGTERM (15) is bit 14, that is 0x4000. substr(7)
    // skips the label, and stoull skips the whitespace after it.
    const uint64_t bit = uint64_t{1} << (signal - 1);
    for (std::string line; std::getline(status, line);) {
        if (!line.starts_with("SigBlk:") && !line.starts_with("SigCgt:")) continue;
        if (std::stoull(line.substr(7), nullptr, 16) & bit) return true;
    }
    return false;
}

std::vector<std::string> withRuntimeDirectory(std::vector<std::string> environment,
                                              const std::filesystem::path& directory) {
    // Every earlier entry is removed, so exactly one VESK_RUNTIME_DIR remains, and it comes last.
    std::erase_if(environment,
                  [](const std::string& entry) { return entry.starts_with("VESK_RUNTIME_DIR="); });
    environment.push_back("VESK_RUNTIME_DIR=" + directory.string());
    return environment;
}

}  // namespace vesktest
