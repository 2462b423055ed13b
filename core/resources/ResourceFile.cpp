#include "core/resources/ResourceFile.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <new>
#include <string>
#include <string_view>
#include <vector>

#include "core/log/ErrorLog.h"
#include "core/os/FsIdentityScope.h"
#include "core/requests/PosStatus.h"
#include "platform/base/RegularFile.h"
#include "platform/base/ResourceText.h"

namespace {

constexpr char kModule[] = "ResourceFile.cpp, syscode, Vesk core library";
constexpr size_t kMaxPath = 4095;

// Events of one read. They are logged once the client's identity is put back, so that the error log
// is never written as the client.
struct PendingEvent {
    uint32_t eventId;
    uint32_t major;
    uint32_t minor;
    std::string path;
};

// Whose files a read may take when the server reads as itself, having been unable to take the
// client's identity: the client's own, or those everyone may read; `error` is why the identity failed.
struct ReadableFor {
    uid_t uid;
    int error;
};

// The whole file, or none. Only plain files outside the kernel's own file systems are read: a client
// must not make the server read a FIFO, a device, or the server's own /proc entries.
std::optional<std::string> ReadWholeFile(const std::string& path, const ReadableFor* readableFor,
                                         std::vector<PendingEvent>& events) {
    plat::RegularFile file = plat::RegularFile::read(path, kMaxResourceFileBytes);
    switch (file.status()) {
        case plat::RegularFile::Status::Read:
            if (readableFor != nullptr && file.info().st_uid != readableFor->uid &&
                (file.info().st_mode & S_IROTH) == 0) {
                events.push_back({kEventResourceIdentity, POSERR_SYS_OS_ERROR,
                                  static_cast<uint32_t>(readableFor->error), path});
                return std::nullopt;
            }
            return std::move(file.text());
        case plat::RegularFile::Status::NotPlain:
            events.push_back({kEventResourceNotPlain, POSERR_SYS_INVALID_FILE, file.info().st_mode, path});
            return std::nullopt;
        case plat::RegularFile::Status::TooLarge:
            events.push_back({kEventResourceTooLarge, POSERR_SYS_INVALID_FILE, kMaxResourceFileBytes, path});
            return std::nullopt;
        default:
            return std::nullopt;
    }
}

// An include names its file relative to the directory of the file that includes it.
std::string IncludePath(const std::string& including, const std::string& name) {
    if (name.front() == '/') return name;
    size_t slash = including.rfind('/');
    if (slash == std::string::npos) return name;
    return including.substr(0, slash + 1) + name;
}

class Reader {
  public:
    // From now on only files the client could read itself are read (see ReadableFor).
    void OnlyReadableFor(const ReadableFor& readableFor) { readableFor_ = readableFor; }

    std::optional<ResourceDatabase> Read(const std::string& path, int depth) {
        if (depth > kMaxIncludeDepth) {
            events_.push_back(
                {kEventResourceTooDeep, POSERR_SYS_INTERNAL_ERROR, static_cast<uint32_t>(depth), path});
            return std::nullopt;
        }
        if (files_ >= kMaxResourceFiles) {
            events_.push_back(
                {kEventResourceTooMany, POSERR_SYS_INTERNAL_ERROR, static_cast<uint32_t>(files_), path});
            return std::nullopt;
        }
        if (path.empty() || path.size() > kMaxPath) return std::nullopt;
        ++files_;
        std::optional<std::string> raw =
            ReadWholeFile(path, readableFor_ ? &*readableFor_ : nullptr, events_);
        if (!raw) return std::nullopt;
        ResourceDatabase database = ResourceDatabase::FromText("");
        for (const ResourceTextPiece& piece : SplitResourceText(NormaliseResourceText(*raw))) {
            if (piece.kind == ResourceTextPiece::Kind::Lines) {
                database.Merge(ResourceDatabase::FromText(piece.text));
            } else if (std::optional<ResourceDatabase> included =
                           Read(IncludePath(path, piece.text), depth + 1)) {
                database.Merge(std::move(*included));
            }
        }
        return database;
    }

    // Logs what the read met; called with the server's identity back.
    void LogEvents() const {
        for (const PendingEvent& event : events_) {
            clErrorLog(event.eventId, event.major, event.minor, kModule, nullptr, 0, event.path.data(),
                       static_cast<uint16_t>(std::min<size_t>(event.path.size(), 260)));
        }
    }

  private:
    int files_ = 0;
    std::vector<PendingEvent> events_;
    std::optional<ReadableFor> readableFor_;
};

}  // namespace

std::optional<ResourceDatabase> ReadResourceFile(const char* path, const PeerIdentity& peer) {
    if (path == nullptr || *path == '\0') return std::nullopt;
    const std::string_view name(path, strnlen(path, kMaxPath + 1));
    try {
        Reader reader;
        std::optional<ResourceDatabase> database;
        int identityError = 0;
        {
            FsIdentityScope identity(peer);
            if (identity.ok()) {
                // The resource manager parses under the client's identity too: should it ever open a
                // file itself, it opens it as the client.
                database = reader.Read(std::string(name), 0);
            } else {
                identityError = identity.error();
            }
        }
        if (identityError == EPERM) {
            // A server that may not take another identity (one running as a service user, without
            // CAP_SETUID) opens the files itself, and takes only those the client could read as well:
            // its own, or files everyone may read. Any other is refused as if the identity had failed.
            reader.OnlyReadableFor({peer.uid, identityError});
            database = reader.Read(std::string(name), 0);
        } else if (identityError != 0) {
            // No such identity at all: nothing is read.
            clErrorLog(kEventResourceIdentity, POSERR_SYS_OS_ERROR, static_cast<uint32_t>(identityError),
                       kModule, nullptr, 0, name.data(),
                       static_cast<uint16_t>(std::min<size_t>(name.size(), 260)));
        }
        reader.LogEvents();
        return database;
    } catch (const std::bad_alloc&) {
        clErrorLog(kEventResourceNoMemory, POSERR_SYS_MEMORY_ALLOCATION, 0, kModule);
        return std::nullopt;
    }
}
