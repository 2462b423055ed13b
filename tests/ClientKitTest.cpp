// The install tree as a client kit that survives a move: a copy of it, far from the build folder, serves
// a client program compiled and linked against the copy through its kivlib32.pc, and nothing of either
// is loaded from the build folder. And the README's client, built from the kit as it stands there, reads
// the keys struck on the simulated terminal.
#include <elf.h>
#include <gtest/gtest.h>

#include <chrono>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "core/requests/RequestEnvelope.h"
#include "platform/ui/Ui.h"
#include "tests/support/OutputChild.h"
#include "tests/support/Processes.h"
#include "tests/support/ScratchInstall.h"
#include "tests/support/SimulatedSystem.h"

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using vesktest::eventually;

std::string readAll(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

// The run-path entries (DT_RUNPATH and DT_RPATH) of a 64-bit ELF file; nothing for any other file.
std::vector<std::string> runPaths(const fs::path& path, bool& elf) {
    const std::string image = readAll(path);
    std::vector<std::string> paths;
    elf = image.size() >= sizeof(Elf64_Ehdr) && std::memcmp(image.data(), ELFMAG, SELFMAG) == 0 &&
          image[EI_CLASS] == ELFCLASS64;
    if (!elf) return paths;
    Elf64_Ehdr header;
    std::memcpy(&header, image.data(), sizeof header);
    auto section = [&](size_t index) {
        Elf64_Shdr s{};
        const size_t at = header.e_shoff + index * sizeof(Elf64_Shdr);
        if (at + sizeof s <= image.size()) std::memcpy(&s, image.data() + at, sizeof s);
        return s;
    };
    for (size_t i = 0; i < header.e_shnum; ++i) {
        const Elf64_Shdr dynamic = section(i);
        if (dynamic.sh_type != SHT_DYNAMIC) continue;
        const Elf64_Shdr strings = section(dynamic.sh_link);
        for (size_t at = dynamic.sh_offset; at + sizeof(Elf64_Dyn) <= dynamic.sh_offset + dynamic.sh_size;
             at += sizeof(Elf64_Dyn)) {
            Elf64_Dyn entry;
            std::memcpy(&entry, image.data() + at, sizeof entry);
            if (entry.d_tag != DT_RUNPATH && entry.d_tag != DT_RPATH) continue;
            std::stringstream list(std::string(image.c_str() + strings.sh_offset + entry.d_un.d_val));
            for (std::string item; std::getline(list, item, ':');) paths.push_back(item);
        }
    }
    return paths;
}

// A client of the kit: it prints every object it loaded, then initialises, asks the version and ends.
constexpr char kClientSource[] = R"(#define _GNU_SOURCE
#include <kivlib32.h>
#include <link.h>
#include <stdio.h>

static int printObject(struct dl_phdr_info* info, size_t size, void* data) {
    (void)size;
    (void)data;
    if (info->dlpi_name[0] != '\0') printf("loaded %s\n", info->dlpi_name);
    return 0;
}

int main(void) {
    dl_iterate_phdr(printObject, NULL);
    if (PosInitialize("KITAPP", "kit.res", 0, 0, NULL, 0) < 0) {
        printf("PosInitialize failed: %d\n", PosErrno());
        return 1;
    }
    int version = -1, release = -1, modification = -1;
    PosVersion(&version, &release, &modification);
    printf("initialised, version %d.%d.%d\n", version, release, modification);
    return PosTerm() < 0 ? 1 : 0;
}
)";

TEST(ClientKit, ACopiedTreeServesAClientBuiltFromItsPkgConfigFileWithNothingFromTheBuildFolder) {
    const fs::path build = fs::canonical(VESK_BUILD_DIR);
    vesktest::runRuntimeDirectory();  // the server and the client meet there
    const fs::path kit = fs::temp_directory_path() / ("vesk-kit-" + std::to_string(getpid()));
    fs::remove_all(kit);
    const fs::path root = kit / "root";
    fs::create_directories(kit);
    fs::copy(VESK_STAGE_DIR, root, fs::copy_options::recursive);
    struct RemoveKit {
        fs::path path;
        ~RemoveKit() {
            std::error_code ignored;
            fs::remove_all(path, ignored);
        }
    } removeKit{kit};

    // Every program and library finds its libraries relative to itself.
    int binaries = 0;
    for (const char* dir : {"bin", "dll"}) {
        for (const auto& entry : fs::directory_iterator(root / dir)) {
            bool elf = false;
            const std::vector<std::string> paths = runPaths(entry.path(), elf);
            binaries += elf ? 1 : 0;
            for (const std::string& path : paths)
                EXPECT_TRUE(path.starts_with("$ORIGIN")) << entry.path().filename() << " runs from " << path;
        }
    }
    EXPECT_GT(binaries, 5);

    // The client is built as an integrator builds one: pkg-config on the kit's kivlib32.pc.
    const std::vector<std::string> env = vesktest::environmentWith(
        {"PKG_CONFIG_PATH=" + (root / "dll/pkgconfig").string(), "LD_LIBRARY_PATH=", "PKG_CONFIG_LIBDIR="});
    const vesktest::Ran flags =
        vesktest::runProgram(VESK_PKG_CONFIG, {"--cflags", "--libs", "kivlib32"}, env);
    ASSERT_EQ(flags.status, 0) << flags.err;
    EXPECT_EQ(flags.out.find(build.string()), std::string::npos) << flags.out;
    std::ofstream(kit / "client.c") << kClientSource;
    std::vector<std::string> compile = {(kit / "client.c").string(), "-o", (kit / "client").string(),
                                        "-Wl,-rpath," + (root / "dll").string()};
    std::istringstream words(flags.out + " " + VESK_KIT_EXTRA_FLAGS);
    for (std::string word; words >> word;) compile.push_back(word);
    const vesktest::Ran compiled = vesktest::runProgram(VESK_C_COMPILER, compile, env, 60s);
    ASSERT_EQ(compiled.status, 0) << compiled.err;

    // The copy's server, and the client against it.
    vesktest::OutputChild server(root / "bin/KIVCTRL", {}, env);
    ASSERT_TRUE(eventually([] { return plat::findWindow(kServerWindowClass, kServerWindowTitle) != 0; }))
        << server.err();
    const vesktest::Ran client = vesktest::runProgram(kit / "client", {}, env);
    EXPECT_EQ(client.status, 0) << client.out << client.err;
    EXPECT_NE(client.out.find("initialised, version"), std::string::npos) << client.out;
    for (const char* library : {"libkivlib32.so", "libkivplat.so"})
        EXPECT_NE(client.out.find("loaded " + (root / "dll" / library).string()), std::string::npos)
            << client.out;
    EXPECT_EQ(client.out.find(build.string()), std::string::npos) << client.out;
    const std::vector<pid_t> servers = vesktest::processesRunningFrom(root);
    ASSERT_EQ(servers.size(), 1u);
    const std::string maps = readAll("/proc/" + std::to_string(servers[0]) + "/maps");
    EXPECT_EQ(maps.find(build.string()), std::string::npos) << "the server loads from the build folder";
    EXPECT_NE(maps.find((root / "dll/libkivsys.so").string()), std::string::npos);

    ASSERT_TRUE(
        plat::postMessage(plat::findWindow(kServerWindowClass, kServerWindowTitle), plat::WM_CLOSE, 0, 0));
    EXPECT_EQ(server.waitExit(10s), 0) << server.err();
}

// The C client the README shows (the fenced block that starts with its file name), as it stands there.
std::string readmeClient() {
    const std::string readme = readAll(fs::path(VESK_SOURCE_DIR) / "README.md");
    const std::string start = "```c\n/* keys.c";
    const size_t begin = readme.find(start);
    if (begin == std::string::npos) return {};
    const size_t end = readme.find("```\n", begin + start.size());
    if (end == std::string::npos) return {};
    return readme.substr(begin + 5, end - begin - 5);
}

TEST(ClientKit, TheReadmesKeyboardClientBuiltFromTheKitReadsTheKeysStruck) {
    const std::string source = readmeClient();
    ASSERT_FALSE(source.empty()) << "README.md has no keys.c";
    vesktest::ScratchInstall install{"KIVCTRL", "kivsim", "terminal.kiv"};
    const fs::path kit = install.root() / "kit";
    fs::create_directories(kit);
    std::ofstream(kit / "keys.c") << source;

    // Built as the README says: pkg-config on the tree's kivlib32.pc.
    const fs::path stage = fs::canonical(VESK_STAGE_DIR);
    std::vector<std::string> env = install.environment();
    env.push_back("PKG_CONFIG_PATH=" + (stage / "dll/pkgconfig").string());
    env.push_back("PKG_CONFIG_LIBDIR=");
    const vesktest::Ran flags =
        vesktest::runProgram(VESK_PKG_CONFIG, {"--cflags", "--libs", "kivlib32"}, env);
    ASSERT_EQ(flags.status, 0) << flags.err;
    std::vector<std::string> compile = {"-std=c99",
                                        "-Wall",
                                        "-Werror",
                                        (kit / "keys.c").string(),
                                        "-o",
                                        (kit / "keys").string(),
                                        "-Wl,-rpath," + (stage / "dll").string()};
    std::istringstream words(flags.out + " " + VESK_KIT_EXTRA_FLAGS);
    for (std::string word; words >> word;) compile.push_back(word);
    const vesktest::Ran compiled = vesktest::runProgram(VESK_C_COMPILER, compile, env, 60s);
    ASSERT_EQ(compiled.status, 0) << compiled.err;

    vesktest::Child kivsim = vesktest::startKivsim(install);
    ASSERT_TRUE(kivsim.started()) << "kivsim did not start";
    vesktest::Child server = vesktest::startServer(install);
    ASSERT_TRUE(server.started()) << "KIVCTRL did not start";
    vesktest::TerminalHands hands;
    ASSERT_TRUE(hands.ready());

    // The system board's keyboard, as the README names it; it may take a moment to come online.
    std::optional<vesktest::OutputChild> keys;
    ASSERT_TRUE(eventually(
        [&] {
            keys.emplace(kit / "keys", std::vector<std::string>{"0", "0", "0x81", "3"}, env);
            if (!eventually(
                    [&] {
                        return keys->out().find("keys: reading") != std::string::npos || !keys->err().empty();
                    },
                    10s))
                return false;
            return keys->out().find("keys: reading") != std::string::npos;
        },
        30s))
        << keys->err();
    for (const uint8_t key : {0x31, 0x32, 0x33}) ASSERT_TRUE(hands.pressKey(key, key == 0x32 ? 1 : 0));
    ASSERT_EQ(keys->waitExit(20s), 0) << keys->out() << keys->err();
    EXPECT_EQ(keys->out(), "keys: reading\nkey 0x31 shift 0\nkey 0x32 shift 1\nkey 0x33 shift 0\n");
    EXPECT_TRUE(vesktest::stopServer(server, 10s));
}

}  // namespace
