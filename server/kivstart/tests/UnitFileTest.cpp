// The service kit the install tree ships (service/): both systemd units pass systemd-analyze verify
// together, with the install tree where they say, kivstart's bound to kivsim's, hardened with the
// write paths named; one user throughout the units, the udev rule and the install script; and the
// script's help and steps, as its dry run prints them.
#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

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

TEST(ServiceKit, BothUnitsPassSystemdAnalyzeVerify) {
    const char* analyze = "/usr/bin/systemd-analyze";
    if (::access(analyze, X_OK) != 0)
        GTEST_SKIP() << "systemd-analyze is not installed (Debian package systemd)";

    const std::string kivstart = readText(kKit / "kivstart.service");
    const std::string kivsim = readText(kKit / "vesk-kivsim.service");
    ASSERT_FALSE(kivstart.empty());
    ASSERT_FALSE(kivsim.empty());
    for (const std::string* unit : {&kivstart, &kivsim}) {
        for (const char* line :
             {"Type=notify\n", "WorkingDirectory=/opt/vesk/bin\n", "User=pos\n", "Group=pos\n",
              "RuntimeDirectoryMode=0770\n", "Environment=VESK_RUNTIME_DIR=/run/vesk\n",
              "Environment=VESK_REGISTRY=/opt/vesk/state/registry.dat\n", "Restart=on-failure\n",
              "NoNewPrivileges=yes\n", "PrivateTmp=yes\n", "ProtectSystem=strict\n", "UMask=0007\n",
              "ReadWritePaths=/opt/vesk/log /opt/vesk/state\n"})
            EXPECT_NE(unit->find(line), std::string::npos) << line;
    }
    EXPECT_NE(kivstart.find("ExecStart=/opt/vesk/bin/kivstart\n"), std::string::npos);
    EXPECT_NE(kivstart.find("BindsTo=vesk-kivsim.service\n"), std::string::npos);
    EXPECT_NE(kivstart.find("After=local-fs.target vesk-kivsim.service\n"), std::string::npos);
    EXPECT_NE(kivsim.find("ExecStart=/opt/vesk/bin/kivsim\n"), std::string::npos);

    // The install tree stands in a scratch /opt/vesk, with a program where each unit's would be.
    std::string pattern = "/tmp/vesk-unit-" + std::to_string(::getpid()) + "-XXXXXX";
    ASSERT_NE(::mkdtemp(pattern.data()), nullptr);
    const fs::path scratch = pattern;
    for (const char* dir : {"bin", "log", "state", "units"}) fs::create_directories(scratch / dir);
    fs::copy_file("/bin/true", scratch / "bin" / "kivstart");
    fs::copy_file("/bin/true", scratch / "bin" / "kivsim");
    std::string files;
    for (const auto& [name, text] :
         {std::pair{"kivstart.service", kivstart}, {"vesk-kivsim.service", kivsim}}) {
        std::string moved = text;
        for (size_t at; (at = moved.find("/opt/vesk")) != std::string::npos;)
            moved.replace(at, 9, scratch.string());
        std::ofstream(scratch / "units" / name) << moved;
        files += " " + (scratch / "units" / name).string();
    }
    std::string said;
    const int status = runCommand(std::string(analyze) + " verify --man=no" + files, said);
    fs::remove_all(scratch);
    EXPECT_EQ(status, 0) << said;
    EXPECT_EQ(said.find(".service"), std::string::npos) << said;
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
// given to them, the units and the udev rule installed and reloaded, kivoposreg as the service user with
// the units' registry, and the service enabled and started.
TEST(ServiceKit, TheInstallScriptTakesEveryStepInOrder) {
    const fs::path script = kKit / "install-service";
    const fs::path root = fs::weakly_canonical(kKit.parent_path());
    ASSERT_EQ(::access(script.c_str(), X_OK), 0) << script;
    std::string said;
    ASSERT_EQ(runCommand(script.string() + " --dry-run", said), 0) << said;
    const std::string r = root.string();
    const std::vector<std::string> steps{
        "install -d -o pos -g pos -m 0770 " + r + "/log " + r + "/state\n",
        "chown -R pos:pos " + r + "/log " + r + "/state\n",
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
