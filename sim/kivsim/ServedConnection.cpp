#include "sim/kivsim/ServedConnection.h"

#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cstring>

#include "platform/base/WinError.h"
#include "platform/nt/StatusError.h"
#include "platform/nt/StatusErrorTable.h"
#include "sim/control/SimControl.h"
#include "sim/usbtree/SimUsbControl.h"

namespace kivsim {

namespace {

bool sameName(std::string_view a, std::string_view b) {
    return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
               return std::toupper(static_cast<unsigned char>(x)) ==
                      std::toupper(static_cast<unsigned char>(y));
           });
}

// The terminal's hands: the control devices of kivsimctl (the SIO devices, keyboards, drawers) and of
// the USB tree (plugging, unplugging, input).
bool ControlDevice(std::string_view name) {
    return sameName(name, simctl::kControlDevice) || sameName(name, simusb::kControlDevice);
}

bool listed(const std::vector<std::string>& names, std::string_view name) {
    return std::any_of(names.begin(), names.end(),
                       [name](const std::string& n) { return sameName(n, name); });
}

// Handed to a namespace request as the owner of its buffers: the request lets go of its owner once it
// has completed and its output was copied (platform/device/Device.h), which is when its end is told.
class EndNotice {
  public:
    explicit EndNotice(std::function<void()> ended) : ended_(std::move(ended)) {}
    ~EndNotice() { ended_(); }
    EndNotice(const EndNotice&) = delete;
    EndNotice& operator=(const EndNotice&) = delete;

  private:
    std::function<void()> ended_;
};

}  // namespace

// One request the driver has: its output room and what is known of its end.
struct ServedConnection::Io {
    uint32_t requestId = 0;
    uint32_t fileId = 0;
    std::vector<uint8_t> out;
    std::mutex m;
    bool dispatched = false;  // the dispatch routine returned STATUS_PENDING (namespace: ERROR_IO_PENDING)
    bool done = false;        // completed before that was known
    nt::NTSTATUS status = 0;
    nt::ULONG bytes = 0;
    // Namespace requests: the request's block, and whether its final answer went already.
    plat::Overlapped ov;
    bool answered = false;
};

ServedConnection::ServedConnection(int fd, pid_t peerPid, uid_t peerUid, nt::Kernel& kernel, Names names,
                                   std::function<void()> finished)
    : fd_(fd),
      peerPid_(peerPid),
      peerUid_(peerUid),
      kernel_(kernel),
      names_(std::move(names)),
      finished_(std::move(finished)) {}

ServedConnection::~ServedConnection() {
    // Every service thread held the connection, so they are gone; the writer went with the teardown
    // unless the connection never started.
    if (writer_.joinable()) {
        {
            std::lock_guard guard(outLock_);
            writerStop_ = true;
        }
        outReady_.notify_all();
        writer_.join();
    }
    ::close(fd_);
}

void ServedConnection::start() {
    writer_ = std::thread([this] { writeLoop(); });
    {
        std::lock_guard guard(lock_);
        ++threads_;
    }
    std::thread([self = shared_from_this()] { self->serviceLoop(); }).detach();
}

void ServedConnection::shutdown() {
    ::shutdown(fd_, SHUT_RDWR);
}

void ServedConnection::join() {
    std::unique_lock lock(lock_);
    finishedChanged_.wait(lock, [this] { return done_; });
}

bool ServedConnection::finished() const {
    std::lock_guard guard(lock_);
    return done_;
}

void ServedConnection::serviceLoop() {
    std::vector<uint8_t> buffer(wire::kMaxPacket + 1);
    std::unique_lock lock(lock_);
    for (;;) {
        ++waiting_;
        turn_.wait(lock, [this] { return ending_ || !reading_; });
        --waiting_;
        if (ending_) break;
        reading_ = true;
        lock.unlock();
        const ssize_t n = wire::receivePacket(fd_, buffer);
        wire::Frame frame{};
        bool ok = n > 0 && wire::parseFrame(std::span(buffer.data(), static_cast<size_t>(n)),
                                            wire::Direction::ToServer, frame);
        lock.lock();
        reading_ = false;
        if (!ok) break;
        // Another thread reads on while this one works on the frame.
        const bool spawn = waiting_ == 0 && threads_ < kMaxServiceThreads;
        if (spawn) ++threads_;
        lock.unlock();
        if (spawn) {
            std::thread([self = shared_from_this()] { self->serviceLoop(); }).detach();
        } else {
            turn_.notify_one();
        }
        ok = take(frame);
        lock.lock();
        if (!ok) break;
    }
    ending_ = true;
    turn_.notify_all();
    ::shutdown(fd_, SHUT_RDWR);
    const bool last = --threads_ == 0;
    lock.unlock();
    if (last) teardown();
}

bool ServedConnection::take(const wire::Frame& frame) {
    const wire::Header& h = frame.header;
    const auto kind = static_cast<wire::Kind>(h.kind);
    {
        std::lock_guard guard(lock_);
        if (hello_ == (kind == wire::Kind::Hello)) return false;  // the hello first, and once
        hello_ = true;
    }
    switch (kind) {
        case wire::Kind::Hello: {
            std::vector<uint8_t> payload;
            for (const auto* names : {&names_.kernel, &names_.namespaced}) {
                for (const std::string& name : *names) {
                    wire::NameEntry entry{};
                    std::memcpy(entry.name, name.data(), std::min(name.size(), wire::kNameField - 1));
                    const auto* bytes = reinterpret_cast<const uint8_t*>(&entry);
                    payload.insert(payload.end(), bytes, bytes + sizeof entry);
                }
            }
            post(wire::makeHeader(wire::Kind::Names, h.requestId), std::move(payload), false);
            return true;
        }
        case wire::Kind::Cancel:
            cancel(h);
            return true;
        default:
            break;
    }
    {
        std::unique_lock lock(lock_);
        // The ids of the calls a client has running are its own to keep apart.
        if (live_.count(h.requestId) != 0) return false;
        if (kind != wire::Kind::Close && live_.size() >= kMaxLiveRequests) {
            lock.unlock();
            wire::Header refusal =
                wire::makeHeader(kind == wire::Kind::Open ? wire::Kind::Opened : wire::Kind::Dispatched,
                                 h.requestId, h.fileId);
            refusal.status = nt::kErrorNoSystemResources;
            post(refusal, {}, false);
            return true;
        }
        live_[h.requestId] = h.fileId;
    }
    switch (kind) {
        case wire::Kind::Open:
            open(frame);
            break;
        case wire::Kind::Ioctl:
            ioctl(frame);
            break;
        case wire::Kind::Close:
            close(frame);
            break;
        default:
            break;
    }
    return true;
}

void ServedConnection::open(const wire::Frame& frame) {
    wire::OpenBody body;
    std::memcpy(&body, frame.payload.data(), sizeof body);
    const std::string_view name = wire::fieldName(body.name);
    wire::Header reply = wire::makeHeader(wire::Kind::Opened, frame.header.requestId);
    const bool inKernel = listed(names_.kernel, name);
    const bool inNamespace = !inKernel && listed(names_.namespaced, name);
    bool full = false;
    {
        std::lock_guard guard(lock_);
        full = files_.size() >= kMaxFiles;
    }
    File file;
    if (!inKernel && !inNamespace) {
        reply.status = plat::ERROR_FILE_NOT_FOUND;
    } else if (ControlDevice(name) && peerUid_ != ::geteuid() && peerUid_ != 0) {
        // The terminal's hands (paper out, a device unplugged) are its owner's: the group's members use
        // the devices, through the server and the ports, but do not play the hardware for everyone.
        reply.status = plat::ERROR_ACCESS_DENIED;
    } else if (full) {
        reply.status = plat::ERROR_TOO_MANY_OPEN_FILES;
    } else if (inKernel) {
        // Access, sharing and overlapped are the client's namespace's business; the kernel opens the
        // device as NT's I/O manager opens one that keeps no share access.
        const nt::NTSTATUS status = kernel_.openDevice("\\\\.\\" + std::string(name), file.kernel);
        if (!nt::NT_SUCCESS(status)) reply.status = nt::win32Error(status);
    } else {
        // A user-mode device shares as the namespace decides, between the files of every client.
        reply.status = NamespaceFile::open(name, body.access, body.share, file.namespaced);
    }
    if (reply.status == plat::ERROR_SUCCESS) {
        std::lock_guard guard(lock_);
        do {
            ++lastFileId_;
        } while (lastFileId_ == 0 || files_.count(lastFileId_) != 0);
        files_[lastFileId_] = std::move(file);
        reply.fileId = lastFileId_;
    }
    forget(reply.requestId);
    post(reply, {}, false);
}

void ServedConnection::ioctl(const wire::Frame& frame) {
    const wire::Header& h = frame.header;
    const File file = findFile(h.fileId);
    auto io = std::make_shared<Io>();
    io->requestId = h.requestId;
    io->fileId = h.fileId;
    if (!file) {
        answer(wire::Kind::Dispatched, *io, plat::ERROR_INVALID_HANDLE, 0, false);
        return;
    }
    io->out.assign(h.length, 0);
    if (file.namespaced) {
        namespaceIoctl(frame, file.namespaced, io);
        return;
    }
    nt::ULONG bytes = 0;
    const nt::NTSTATUS status = kernel_.deviceIoControl(
        file.kernel, h.code, frame.payload.data(), static_cast<nt::ULONG>(frame.payload.size()),
        io->out.data(), static_cast<nt::ULONG>(io->out.size()), &bytes,
        [self = shared_from_this(), io](nt::NTSTATUS s, nt::ULONG b) { self->ended(io, s, b); });
    if (status != nt::STATUS_PENDING) {
        answer(wire::Kind::Dispatched, *io, nt::win32Error(status), bytes, false);
        return;
    }
    std::unique_lock guard(io->m);
    io->dispatched = true;
    if (io->done) {
        // The completion came before the dispatch routine returned: answered whole now.
        guard.unlock();
        answer(wire::Kind::Dispatched, *io, nt::win32Error(io->status), io->bytes, false);
        return;
    }
    // Queued under the request's lock, so its end cannot go out before it.
    wire::Header pending = wire::makeHeader(wire::Kind::Dispatched, io->requestId, io->fileId);
    pending.status = plat::ERROR_IO_PENDING;
    post(pending, {}, true);
}

void ServedConnection::namespaceIoctl(const wire::Frame& frame, const std::shared_ptr<NamespaceFile>& file,
                                      const std::shared_ptr<Io>& io) {
    const wire::Header& h = frame.header;
    auto notice = std::make_shared<EndNotice>([self = shared_from_this(), io] { self->namespaceEnded(io); });
    uint32_t bytes = 0;
    const uint32_t error =
        file->ioctl(h.code, frame.payload.data(), static_cast<uint32_t>(frame.payload.size()), io->out.data(),
                    static_cast<uint32_t>(io->out.size()), &bytes, io->ov, std::move(notice));
    std::unique_lock guard(io->m);
    if (error != plat::ERROR_IO_PENDING) {
        // Answered at once; the notice may still come, late, and finds nothing to do.
        io->answered = true;
        guard.unlock();
        answer(wire::Kind::Dispatched, *io, error, bytes, false);
        return;
    }
    io->dispatched = true;
    if (io->done) {
        // Completed before the call returned: answered whole now.
        io->answered = true;
        guard.unlock();
        const uint32_t result = plat::getOverlappedResult(plat::kNullHandle, io->ov, bytes, false);
        answer(wire::Kind::Dispatched, *io, result, bytes, false);
        return;
    }
    wire::Header pending = wire::makeHeader(wire::Kind::Dispatched, io->requestId, io->fileId);
    pending.status = plat::ERROR_IO_PENDING;
    post(pending, {}, true);
}

void ServedConnection::ended(const std::shared_ptr<Io>& io, nt::NTSTATUS status, nt::ULONG bytes) {
    // Only records and queues: a completion must not wait for anyone.
    std::lock_guard guard(io->m);
    if (!io->dispatched) {
        io->done = true;
        io->status = status;
        io->bytes = bytes;
        return;
    }
    answer(wire::Kind::Completed, *io, nt::win32Error(status), bytes, true);
}

void ServedConnection::namespaceEnded(const std::shared_ptr<Io>& io) {
    // The completing thread of the device: it only records and queues, as the kernel's does.
    std::lock_guard guard(io->m);
    if (io->answered || !io->dispatched) {
        io->done = true;
        return;
    }
    io->answered = true;
    uint32_t bytes = 0;
    const uint32_t error = plat::getOverlappedResult(plat::kNullHandle, io->ov, bytes, false);
    answer(wire::Kind::Completed, *io, error, bytes, true);
}

void ServedConnection::answer(wire::Kind kind, const Io& io, uint32_t error, nt::ULONG bytes,
                              bool fromKernel) {
    wire::Header h = wire::makeHeader(kind, io.requestId, io.fileId);
    h.status = error;
    std::vector<uint8_t> payload;
    if (h.status == plat::ERROR_SUCCESS) {
        h.length = bytes;
        const size_t returned = std::min<size_t>(bytes, io.out.size());
        payload.assign(io.out.begin(), io.out.begin() + static_cast<std::ptrdiff_t>(returned));
    }
    forget(io.requestId);
    post(h, std::move(payload), fromKernel);
}

void ServedConnection::close(const wire::Frame& frame) {
    const wire::Header& h = frame.header;
    File file;
    {
        std::lock_guard guard(lock_);
        if (auto it = files_.find(h.fileId); it != files_.end()) {
            file = std::move(it->second);
            files_.erase(it);
        }
    }
    wire::Header reply = wire::makeHeader(wire::Kind::Closed, h.requestId, h.fileId);
    // The close waits for the requests it cancels; their ends are queued before this answer.
    reply.status = file ? closeFile(file) : plat::ERROR_INVALID_HANDLE;
    forget(h.requestId);
    post(reply, {}, false);
}

uint32_t ServedConnection::closeFile(const File& file) {
    return file.kernel ? nt::win32Error(kernel_.close(file.kernel)) : file.namespaced->close();
}

void ServedConnection::cancel(const wire::Header& h) {
    File file;
    {
        std::lock_guard guard(lock_);
        auto it = live_.find(h.requestId);
        if (it == live_.end() || it->second != h.fileId) return;  // ended already
        if (auto f = files_.find(h.fileId); f != files_.end()) file = f->second;
    }
    if (file.kernel) kernel_.cancelIo(file.kernel);
    if (file.namespaced) file.namespaced->cancel();
}

void ServedConnection::forget(uint32_t requestId) {
    std::lock_guard guard(lock_);
    live_.erase(requestId);
}

ServedConnection::File ServedConnection::findFile(uint32_t fileId) {
    std::lock_guard guard(lock_);
    auto it = files_.find(fileId);
    return it != files_.end() ? it->second : File{};
}

void ServedConnection::post(const wire::Header& header, std::vector<uint8_t> payload, bool fromKernel) {
    std::unique_lock lock(outLock_);
    if (broken_ || writerStop_) return;
    if (sending_ || !out_.empty()) {
        out_.push_back(Outgoing{header, std::move(payload)});
        outReady_.notify_one();
        return;
    }
    sending_ = true;
    lock.unlock();
    // A completing context sends only what the socket takes at once: it never waits for the client.
    const bool sent = wire::sendFrame(fd_, header, payload, fromKernel);
    const bool wouldWait = !sent && fromKernel && errno == EAGAIN;
    lock.lock();
    sending_ = false;
    if (wouldWait) {
        // The writer sends it, still before what was queued behind it meanwhile.
        out_.push_front(Outgoing{header, std::move(payload)});
    } else if (!sent) {
        broken_ = true;
        out_.clear();
        ::shutdown(fd_, SHUT_RDWR);
    }
    // The writer only when something was queued behind this frame.
    if (!out_.empty()) outReady_.notify_one();
}

void ServedConnection::writeLoop() {
    std::unique_lock lock(outLock_);
    for (;;) {
        outReady_.wait(lock, [this] { return !sending_ && (writerStop_ || !out_.empty()); });
        if (out_.empty()) return;
        Outgoing next = std::move(out_.front());
        out_.pop_front();
        sending_ = true;
        lock.unlock();
        const bool sent = wire::sendFrame(fd_, next.header, next.payload);
        lock.lock();
        sending_ = false;
        if (!sent) {
            broken_ = true;
            out_.clear();
            ::shutdown(fd_, SHUT_RDWR);
        }
    }
}

void ServedConnection::teardown() {
    // No service thread is left; what the client left open is closed now, cancelling its requests.
    std::map<uint32_t, File> files;
    {
        std::lock_guard guard(lock_);
        files.swap(files_);
    }
    for (auto& [id, file] : files) closeFile(file);
    {
        std::lock_guard guard(outLock_);
        writerStop_ = true;
    }
    outReady_.notify_all();
    writer_.join();
    // The server hears of it before join() returns, so it never hears of it after it has gone.
    if (finished_) finished_();
    {
        std::lock_guard guard(lock_);
        done_ = true;
    }
    finishedChanged_.notify_all();
}

}  // namespace kivsim
