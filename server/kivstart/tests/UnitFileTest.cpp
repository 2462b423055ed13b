// The systemd unit that ships passes systemd-analyze verify, with the install tree where it says.
#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

namespace {

namespace fs = std::filesystem;

TEST(KivstartUnit, PassesSystemdAnalyzeVerify) {
    const char* analyze = "/usr/bin/systemd-analyze";
    if (::access(analyze, X_OK) != 0)
        GTEST_SKIP() << "systemd-analyze is not installed (Debian package systemd)";

    std::ifstream in(VESK_KIVSTART_UNIT);
    ASSERT_TRUE(in) << VESK_KIVSTART_UNIT;
    std::ostringstream text;
    text << in.rdbuf();
    const std::string unit = text.str();
    for (const char* line :
         {"Type=notify\n", "WorkingDirectory=/opt/vesk/bin\n", "ExecStart=/opt/vesk/bin/kivstart\n",
          "User=pos\n", "Group=pos\n", "RuntimeDirectoryMode=0770\n",
          "Environment=VESK_RUNTIME_DIR=/run/vesk\n", "Restart=on-failure\n"})
        EXPECT_NE(unit.find(line), std::string::npos) << line;

    // The install tree stands in a scratch /opt/vesk, with a program where kivstart would be.
    std::string pattern = "/tmp/vesk-unit-" + std::to_string(::getpid()) + "-XXXXXX";
    ASSERT_NE(::mkdtemp(pattern.data()), nullptr);
    const fs::path scratch = pattern;
    fs::create_directories(scratch / "bin");
    fs::copy_file("/bin/true", scratch / "bin" / "kivstart");
    std::string moved = unit;
    for (size_t at; (at = moved.find("/opt/vesk")) != std::string::npos;)
        moved.replace(at, 9, scratch.string());
    const fs::path copy = scratch / "kivstart.service";
    std::ofstream(copy) << moved;

    const std::string command = std::string(analyze) + " verify --man=no " + copy.string() + " 2>&1";
    FILE* pipe = ::popen(command.c_str(), "r");
    ASSERT_NE(pipe, nullptr);
    std::string said;
    char buffer[256];
    while (std::fgets(buffer, sizeof buffer, pipe)) said += buffer;
    const int status = ::pclose(pipe);
    fs::remove_all(scratch);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << said;
    EXPECT_EQ(said.find(copy.filename().string()), std::string::npos) << said;
}

}  // namespace
