#include "keyboard/kbdmapper/KeyMapFile.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <string>

#include "platform/base/InstallRoot.h"
#include "platform/base/RegularFile.h"
#include "platform/base/UniqueFd.h"

namespace kbdmapper {
namespace {

// A key map is a few hundred short lines; anything past this is not one and is not read further.
constexpr size_t kMaxFileBytes = 1 << 20;

// Passes up to `limit` characters of `line` from `at`, stopping at a ':' (not taken).
void passField(std::string_view line, size_t& at, size_t limit) {
    for (size_t n = 0; n < limit && at < line.size() && line[at] != ':'; ++n) ++at;
}

// Takes up to `limit` characters from `at`, stopping at a ':' (not taken); blanks are dropped.
std::string takeField(std::string_view line, size_t& at, size_t limit) {
    std::string field;
    for (size_t n = 0; n < limit && at < line.size() && line[at] != ':'; ++n, ++at) {
        const char c = line[at];
        if (c != ' ' && c != '\t' && c != '\r' && c != '\n') field += c;
    }
    return field;
}

void skip(std::string_view line, size_t& at, size_t count) {
    at = std::min(line.size(), at + count);
}

// "%x" of the field read with "%lx"; a field that holds no number reads as 0, and so does a signed one
// or one wider than the file's six digits: "-1" would read as eight digits, which a save cuts to six.
std::string normalised(const std::string& field) {
    unsigned long value = 0;
    const bool signedField = !field.empty() && (field[0] == '-' || field[0] == '+');
    if (signedField || std::sscanf(field.c_str(), "%lx", &value) != 1 || value > 0xFFFFFF) value = 0;
    char text[16];
    std::snprintf(text, sizeof text, "%x", static_cast<unsigned>(value));
    return text;
}

bool writeAll(int fd, std::string_view text) {
    for (size_t done = 0; done < text.size();) {
        const ssize_t n = ::pwrite(fd, text.data() + done, text.size() - done, static_cast<off_t>(done));
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return false;
        done += static_cast<size_t>(n);
    }
    return true;
}

// Rewrites the key map at `path` in place when it is a plain file of this user's own with no other
// name: never through a link, never a file of another user's (false, errno untouched, for those).
bool rewriteOwn(const std::filesystem::path& path, std::string_view text) {
    const int before = errno;
    plat::UniqueFd at(::open(path.c_str(), O_PATH | O_NOFOLLOW | O_CLOEXEC));
    struct stat st {};
    if (!at || ::fstat(at.get(), &st) != 0 || !S_ISREG(st.st_mode) || st.st_uid != ::geteuid() ||
        st.st_nlink != 1) {
        errno = before;
        return false;
    }
    // The file as this descriptor holds it: a name put in its place meanwhile is never written.
    const std::string self = "/proc/self/fd/" + std::to_string(at.get());
    if (::chmod(self.c_str(), 0644) != 0) return false;
    plat::UniqueFd fd(::open(self.c_str(), O_WRONLY | O_CLOEXEC));
    const bool written = fd && writeAll(fd.get(), text) &&
                         ::ftruncate(fd.get(), static_cast<off_t>(text.size())) == 0 &&
                         ::fsync(fd.get()) == 0;
    const int why = errno;
    ::chmod(self.c_str(), 0444);
    errno = why;
    return written;
}

}  // namespace

std::filesystem::path KeyMapFile::defaultPath() {
    return plat::installRoot() / "dll" / kFileName;
}

std::string KeyMapFile::format(const std::vector<Entry>& entries) {
    std::string text(kHeader);
    text += '\n';
    for (const Entry& entry : entries) {
        text += "RecordKey     ";
        text += " :0x";
        text += entry.scanCode;
        text += ":VK_........    :0x";
        text += entry.mappingValue;
        text += '\n';
    }
    return text;
}

std::vector<KeyMapFile::Entry> KeyMapFile::parse(std::string_view text) {
    std::vector<Entry> entries;
    bool header = true;
    while (!text.empty()) {
        const size_t end = text.find('\n');
        std::string_view line = text.substr(0, end);
        text = end == std::string_view::npos ? std::string_view{} : text.substr(end + 1);
        if (header) {
            header = false;
            continue;
        }
        line = line.substr(0, kMaxLine);
        size_t at = 0;
        passField(line, at, 15);
        skip(line, at, 3);  // ":0x"
        const std::string scanCode = takeField(line, at, 6);
        skip(line, at, 1);  // ":"
        passField(line, at, 15);
        skip(line, at, 3);  // ":0x"
        const std::string mappingValue = takeField(line, at, 6);
        entries.push_back({normalised(scanCode), normalised(mappingValue)});
    }
    return entries;
}

bool KeyMapFile::load(const std::filesystem::path& path, std::vector<Entry>& entries) {
    plat::RegularFile file = plat::RegularFile::read(path, kMaxFileBytes, plat::RegularFile::Oversize::Cut);
    if (!file.ok()) return false;
    entries = parse(file.text());
    return true;
}

bool KeyMapFile::save(const std::filesystem::path& path, const std::vector<Entry>& entries) {
    // Written beside the old file and renamed over it: a failed write leaves the old map whole, and
    // whatever stands at the path (a read-only file, a link someone left there) is replaced, never
    // written through.
    const std::string text = format(entries);
    std::string temporary = path.string() + ".XXXXXX";
    plat::UniqueFd fd(::mkstemp(temporary.data()));
    if (!fd) {
        // A folder this user may not write in with a key map of this user's own in it: the service
        // set-up's dll/, which stays root's because root's processes load code from it, and the map
        // install-service gave the service user. The map is written anew in place, as the old program
        // did (made writable, written, made read-only), and nothing else in the folder changes.
        const int refused = errno;
        if ((refused == EACCES || refused == EPERM) && rewriteOwn(path, text)) return true;
        errno = refused;
        return false;
    }
    bool written = true;
    for (size_t done = 0; written && done < text.size();) {
        const ssize_t n = ::write(fd.get(), text.data() + done, text.size() - done);
        if (n < 0 && errno == EINTR) continue;
        written = n > 0;
        if (written) done += static_cast<size_t>(n);
    }
    // Read-only once saved, for every user who may read the install tree.
    written = written && ::fchmod(fd.get(), 0444) == 0 && ::fsync(fd.get()) == 0;
    const int saved = errno;
    fd.reset();
    if (!written || ::rename(temporary.c_str(), path.c_str()) != 0) {
        const int why = written ? errno : saved;
        ::unlink(temporary.c_str());
        errno = why;
        return false;
    }
    return true;
}

}  // namespace kbdmapper
