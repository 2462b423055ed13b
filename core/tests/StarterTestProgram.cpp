// Stands in for a download program in the starter tests: writes its process id and its arguments
// (argv[0] included) as NUL-terminated records to "started.out" in the install root above its own
// directory, then ends.
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <string>

int main(int argc, char** argv) {
    std::error_code ec;
    const auto root = std::filesystem::read_symlink("/proc/self/exe", ec).parent_path().parent_path();
    if (ec) return 2;
    std::string out = std::to_string(getpid());
    out.push_back('\0');
    for (int i = 0; i < argc; ++i) {
        out += argv[i];
        out.push_back('\0');
    }
    // Written under another name and renamed, so the test never reads half of it.
    const auto part = root / "started.part";
    FILE* f = std::fopen(part.c_str(), "wb");
    if (!f) return 3;
    const bool written = std::fwrite(out.data(), 1, out.size(), f) == out.size();
    if (std::fclose(f) != 0 || !written) return 4;
    std::filesystem::rename(part, root / "started.out", ec);
    return ec ? 5 : 0;
}
