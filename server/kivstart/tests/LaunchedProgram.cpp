// A stand-in for a program the launcher starts, copied under the program's name: it appends
// "<name> <pid>" to launched.log beside it, then ends, or waits to be killed when <name>.hang is there.
#include <fcntl.h>
#include <unistd.h>

#include <filesystem>
#include <string>

int main(int, char** argv) {
    const std::filesystem::path self = argv[0];
    const std::string name = self.filename().string();
    const std::string line = name + " " + std::to_string(::getpid()) + "\n";
    const int log = ::open((self.parent_path() / "launched.log").c_str(),
                           O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0600);
    if (log < 0 || ::write(log, line.data(), line.size()) != static_cast<ssize_t>(line.size())) return 1;
    ::close(log);
    if (std::filesystem::exists(self.parent_path() / (name + ".hang"))) {
        for (;;) ::pause();
    }
    return 0;
}
