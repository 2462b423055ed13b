// The service kit the install tree ships (service/): both systemd units pass systemd-analyze verify
// together, with the install tree where they say, kivstart's bound to kivsim's, hardened with the
// write paths named and as far as their programs allow (systemd-analyze security rates them); one user
// throughout the units, the udev rule and the install script; and the script's help and steps, as its
// dry run prints them.
#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "server/RequestViewTable.h"

namespace {

namespace fs = std::filesystem;

const fs::path kKit = VESK_SERVICE_KIT;

std::string readText(const fs::path& path) {
    std::ifstream in(path);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

// Runs a command line: its exit status and what it wrote on both outputs.
int runCommand(const std::string& command, std::string& said) {
    FILE* pipe = ::popen((command + " 2>&1").c_str(), "r");
    if (pipe == nullptr) return -1;
    char buffer[256];
    while (std::fgets(buffer, sizeof buffer, pipe)) said += buffer;
    const int status = ::pclose(pipe);
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

const char* const kAnalyze = "/usr/bin/systemd-analyze";

// Both units in a scratch install tree that stands for /opt/vesk, with a program where each unit's would
// be; removed with the object.
class ScratchUnits {
  public:
    ScratchUnits() {
        std::string pattern = "/tmp/vesk-unit-" + std::to_string(::getpid()) + "-XXXXXX";
        if (::mkdtemp(pattern.data()) == nullptr) return;
        scratch_ = pattern;
        for (const char* dir : {"bin", "log", "state", "units"}) fs::create_directories(scratch_ / dir);
        fs::copy_file("/bin/true", scratch_ / "bin" / "kivstart");
        fs::copy_file("/bin/true", scratch_ / "bin" / "kivsim");
        for (const char* name : {"kivstart.service", "vesk-kivsim.service"}) {
            std::string moved = readText(kKit / name);
            for (size_t at; (at = moved.find("/opt/vesk")) != std::string::npos;)
                moved.replace(at, 9, scratch_.string());
            std::ofstream(unit(name)) << moved;
        }
    }
    ~ScratchUnits() {
        if (!scratch_.empty()) fs::remove_all(scratch_);
    }
    ScratchUnits(const ScratchUnits&) = delete;
    ScratchUnits& operator=(const ScratchUnits&) = delete;

    bool made() const { return !scratch_.empty(); }
    fs::path unit(const char* name) const { return scratch_ / "units" / name; }

  private:
    fs::path scratch_;
};

TEST(ServiceKit, BothUnitsPassSystemdAnalyzeVerify) {
    if (::access(kAnalyze, X_OK) != 0)
        GTEST_SKIP() << "systemd-analyze is not installed (Debian package systemd)";

    const std::string kivstart = readText(kKit / "kivstart.service");
    const std::string kivsim = readText(kKit / "vesk-kivsim.service");
    ASSERT_FALSE(kivstart.empty());
    ASSERT_FALSE(kivsim.empty());
    for (const std::string* unit : {&kivstart, &kivsim}) {
        for (const char* line :
             {"Type=notify\n", "WorkingDirectory=/opt/vesk/bin\n", "User=pos\n", "Group=pos\n",
              "RuntimeDirectoryMode=1770\n", "Environment=VESK_RUNTIME_DIR=/run/vesk\n",
              "Environment=VESK_REGISTRY=/opt/vesk/state/registry.dat\n", "Restart=on-failure\n",
              "NoNewPrivileges=yes\n", "PrivateTmp=yes\n", "ProtectSystem=strict\n", "UMask=0007\n",
              "ReadWritePaths=/opt/vesk/log /opt/vesk/state\n"})
            EXPECT_NE(unit->find(line), std::string::npos) << line;
        // What a unit says of the runtime directory is what it makes.
        EXPECT_EQ(unit->find("0770"), std::string::npos);
    }
    EXPECT_NE(kivstart.find("ExecStart=/opt/vesk/bin/kivstart\n"), std::string::npos);
    EXPECT_NE(kivstart.find("BindsTo=vesk-kivsim.service\n"), std::string::npos);
    EXPECT_NE(kivstart.find("After=local-fs.target vesk-kivsim.service\n"), std::string::npos);
    EXPECT_NE(kivsim.find("ExecStart=/opt/vesk/bin/kivsim\n"), std::string::npos);

    const ScratchUnits scratch;
    ASSERT_TRUE(scratch.made());
    std::string said;
    const int status =
        runCommand(std::string(kAnalyze) + " verify --man=no " + scratch.unit("kivstart.service").string() +
                       " " + scratch.unit("vesk-kivsim.service").string(),
                   said);
    EXPECT_EQ(status, 0) << said;
    EXPECT_EQ(said.find(".service"), std::string::npos) << said;
}

// Each unit takes what its programs allow of systemd's hardening: no capability, no kernel tunables,
// modules, logs, clock or control groups, no home, no namespaces, realtime, personality or writable code,
// native system calls of a service only. kivstart's programs keep AF_NETLINK, the hidraw nodes and the
// host's network for the machine's own HID devices (the udev monitor); kivsim has no network, only the
// pseudo devices and sees only its own user's processes. systemd-analyze security rates each at most at
// its bound.
TEST(ServiceKit, BothUnitsAreHardenedAsFarAsTheirProgramsAllow) {
    struct Unit {
        const char* name;
        std::vector<std::string> lines;
        int threshold;  // systemd-analyze's exposure times ten
    };
    const std::vector<Unit> units{
        {"kivstart.service",
         {"RestrictAddressFamilies=AF_UNIX AF_NETLINK\n", "DevicePolicy=closed\n",
          "DeviceAllow=char-hidraw rw\n"},
         13},
        {"vesk-kivsim.service",
         {"RestrictAddressFamilies=AF_UNIX\n", "PrivateDevices=yes\n", "PrivateNetwork=yes\n",
          "ProtectProc=invisible\n"},
         5},
    };
    for (const Unit& unit : units) {
        const std::string text = readText(kKit / unit.name);
        for (const char* line :
             {"CapabilityBoundingSet=\n", "ProtectHome=yes\n", "ProtectKernelTunables=yes\n",
              "ProtectKernelModules=yes\n", "ProtectKernelLogs=yes\n", "ProtectControlGroups=yes\n",
              "RestrictNamespaces=yes\n", "LockPersonality=yes\n", "RestrictRealtime=yes\n",
              "MemoryDenyWriteExecute=yes\n", "SystemCallArchitectures=native\n",
              "SystemCallFilter=@system-service\n", "SystemCallFilter=~@resources\n"})
            EXPECT_NE(text.find(line), std::string::npos) << unit.name << ": " << line;
        for (const std::string& line : unit.lines)
            EXPECT_NE(text.find(line), std::string::npos) << unit.name << ": " << line;
    }

    if (::access(kAnalyze, X_OK) != 0)
        GTEST_SKIP() << "systemd-analyze is not installed (Debian package systemd): the units are not rated";
    const ScratchUnits scratch;
    ASSERT_TRUE(scratch.made());
    for (const Unit& unit : units) {
        std::string said;
        const int status = runCommand(
            std::string(kAnalyze) + " security --offline=true --threshold=" + std::to_string(unit.threshold) +
                " " + scratch.unit(unit.name).string(),
            said);
        const size_t rating = said.find("Overall exposure level");
        EXPECT_EQ(status, 0) << unit.name << " is rated above " << unit.threshold / 10 << "."
                             << unit.threshold % 10 << ": "
                             << (rating == std::string::npos ? said : said.substr(rating));
    }
}

// The server may hold every session it keeps (three descriptors each: the record, the semaphore and the
// client's connection) and still have systemd's default 1024 for its own: a store user that takes its
// share never leaves the server without a descriptor for anyone else's request.
TEST(ServiceKit, TheServersUnitGivesItTheDescriptorsItsSessionsNeed) {
    const std::string text = readText(kKit / "kivstart.service");
    const size_t at = text.find("\nLimitNOFILE=");
    ASSERT_NE(at, std::string::npos) << "kivstart.service sets no LimitNOFILE";
    const unsigned long limit = std::stoul(text.substr(at + 13));
    EXPECT_GE(limit, 3 * RequestViewTable::kMaxViews + 1024);
}

// The help is the script's opening comment, and only that.
TEST(ServiceKit, TheInstallScriptsHelpIsItsOpeningComment) {
    for (const char* option : {"--help", "-h"}) {
        std::string said;
        ASSERT_EQ(runCommand((kKit / "install-service").string() + " " + option, said), 0) << said;
        EXPECT_TRUE(said.starts_with("Installs the device layer as systemd services")) << said;
        EXPECT_TRUE(said.ends_with("(and installs from wherever the tree is).\n")) << said;
        EXPECT_EQ(said.find("set -"), std::string::npos) << said;
        EXPECT_EQ(said.find("#"), std::string::npos) << said;
    }
}

// One user and group, pos, wherever the kit names one: the units, the udev rule and the install script.
TEST(ServiceKit, NamesOneUserThroughout) {
    EXPECT_NE(readText(kKit / "70-vesk-hidraw.rules").find("GROUP=\"pos\""), std::string::npos);
    EXPECT_NE(readText(kKit / "install-service").find("\nuser=pos\n"), std::string::npos);
    for (const char* unit : {"kivstart.service", "vesk-kivsim.service"}) {
        const std::string text = readText(kKit / unit);
        size_t users = 0;
        for (size_t at = 0; (at = text.find("User=", at)) != std::string::npos; ++at) ++users;
        EXPECT_EQ(users, 1u) << unit;
    }
}

// The install script's steps in their order: the user and group (when missing), the tree's write paths
// given to them and written by them alone (the group reads: a member who could write in state/ or log/
// could put its own registry, naming its own code, or a link at a log's name under the service's
// processes), the units and the udev rule installed and reloaded, kivoposreg as the service user with
// the units' registry, and the service enabled and started.
TEST(ServiceKit, TheInstallScriptTakesEveryStepInOrder) {
    const fs::path script = kKit / "install-service";
    const fs::path root = fs::weakly_canonical(kKit.parent_path());
    ASSERT_EQ(::access(script.c_str(), X_OK), 0) << script;
    std::string said;
    ASSERT_EQ(runCommand(script.string() + " --dry-run", said), 0) << said;
    const std::string r = root.string();
    const std::vector<std::string> steps{
        "install -d -o pos -g pos -m 0750 " + r + "/log " + r + "/state\n",
        "chown -R pos:pos " + r + "/log " + r + "/state\n",
        "chmod -R go-w " + r + "/log " + r + "/state\n",
        "install -m 0644 " + r + "/service/kivstart.service " + r +
            "/service/vesk-kivsim.service /etc/systemd/system/\n",
        "install -m 0644 " + r + "/service/70-vesk-hidraw.rules /etc/udev/rules.d/\n",
        "systemctl daemon-reload\n",
        "runuser -u pos -- env VESK_REGISTRY=" + r + "/state/registry.dat " + r + "/bin/kivoposreg\n",
        "systemctl enable --now kivstart.service\n",
    };
    size_t at = 0;
    for (const std::string& step : steps) {
        const size_t found = said.find(step, at);
        EXPECT_NE(found, std::string::npos) << step << "in\n" << said;
        if (found != std::string::npos) at = found + step.size();
    }
    const bool hasUser = ::system("getent passwd pos >/dev/null") == 0;
    EXPECT_EQ(said.find("useradd --system --gid pos") != std::string::npos, !hasUser) << said;

    said.clear();
    ASSERT_EQ(runCommand(script.string() + " --dry-run --no-start", said), 0) << said;
    EXPECT_EQ(said.find("systemctl enable"), std::string::npos) << said;
    said.clear();
    EXPECT_EQ(runCommand(script.string() + " --bogus", said), 2);
    // Only from /opt/vesk, where the units look for the tree, and only as root.
    said.clear();
    EXPECT_NE(runCommand(script.string(), said), 0);
    EXPECT_NE(said.find("install-service: "), std::string::npos) << said;
}

}  // namespace
