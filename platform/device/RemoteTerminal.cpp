#include "platform/device/RemoteTerminal.h"

#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/time.h>
#include <sys/un.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

#include "platform/base/WinError.h"

namespace plat {

namespace {

constexpr uint32_t kHelloId = 1;
// kivsim answers the hello at once; one that does not within this time is not a kivsim we can use.
constexpr int kHelloTimeoutSeconds = 10;

uint32_t connectError(int err) {
    switch (err) {
        case ENOENT:
        case ECONNREFUSED:  // a socket file left behind, nobody listening
            return ERROR_FILE_NOT_FOUND;
        case EACCES:
        case EPERM:
            return ERROR_ACCESS_DENIED;
        default:
            return errorFromErrno(err);
    }
}

// kivsim is its runtime directory owner's: only the owner takes its lock. What listens under its name
// must be that user's (or ours, or root's); a member of a shared directory's group who put a socket of
// its own there while no kivsim ran would be taken for the terminal, and its answers for the devices'.
bool trustedTerminal(int fd, const std::filesystem::path& socketPath) {
    ucred peer{};
    socklen_t length = sizeof peer;
    if (::getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &peer, &length) != 0 || length != sizeof peer) return false;
    if (peer.uid == ::geteuid() || peer.uid == 0) return true;
    const std::filesystem::path directory = socketPath.has_parent_path() ? socketPath.parent_path() : ".";
    struct stat st {};
    return ::stat(directory.c_str(), &st) == 0 && peer.uid == st.st_uid;
}

void setReceiveTimeout(int fd, int seconds) {
    timeval timeout{seconds, 0};
    ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &timeout, sizeof timeout);
}

}  // namespace

std::shared_ptr<RemoteTerminal> RemoteTerminal::connect(const std::filesystem::path& socketPath,
                                                        uint32_t& error) {
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    const std::string path = socketPath.string();
    if (path.size() >= sizeof address.sun_path) {
        error = ERROR_FILENAME_EXCED_RANGE;
        return nullptr;
    }
    std::memcpy(address.sun_path, path.c_str(), path.size() + 1);
    const int fd = ::socket(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC, 0);
    if (fd < 0) {
        error = errorFromErrno(errno);
        return nullptr;
    }
    if (::connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0) {
        error = connectError(errno);
        ::close(fd);
        return nullptr;
    }
    if (!trustedTerminal(fd, socketPath)) {
        error = ERROR_ACCESS_DENIED;
        ::close(fd);
        return nullptr;
    }
    std::shared_ptr<RemoteTerminal> terminal(new RemoteTerminal(fd));
    if (!terminal->hello(error)) return nullptr;
    error = 0;
    return terminal;
}

RemoteTerminal::RemoteTerminal(int fd) : fd_(fd) {}

RemoteTerminal::~RemoteTerminal() {
    ::shutdown(fd_, SHUT_RDWR);
    if (reader_.joinable()) {
        // The reader holds the last reference when the connection ended on its own.
        if (reader_.get_id() == std::this_thread::get_id()) {
            reader_.detach();
        } else {
            reader_.join();
        }
    }
    ::close(fd_);
}

bool RemoteTerminal::hello(uint32_t& error) {
    error = ERROR_DEVICE_NOT_CONNECTED;
    if (!kivsim::wire::sendFrame(fd_, kivsim::wire::makeHeader(kivsim::wire::Kind::Hello, kHelloId)))
        return false;
    setReceiveTimeout(fd_, kHelloTimeoutSeconds);
    std::vector<uint8_t> buffer(kivsim::wire::kMaxPacket + 1);
    const ssize_t n = kivsim::wire::receivePacket(fd_, buffer);
    setReceiveTimeout(fd_, 0);
    kivsim::wire::Frame frame{};
    if (n <= 0 || !kivsim::wire::parseFrame(std::span(buffer.data(), static_cast<size_t>(n)),
                                            kivsim::wire::Direction::ToClient, frame)) {
        return false;
    }
    const kivsim::wire::Header& h = frame.header;
    if (h.kind != static_cast<uint16_t>(kivsim::wire::Kind::Names)) return false;
    if (h.status != 0) {
        error = h.status;
        return false;
    }
    if (h.requestId != kHelloId) return false;
    for (size_t at = 0; at < frame.payload.size(); at += sizeof(kivsim::wire::NameEntry)) {
        kivsim::wire::NameEntry entry;
        std::memcpy(&entry, frame.payload.data() + at, sizeof entry);
        names_.emplace_back(kivsim::wire::fieldName(entry.name));
    }
    error = 0;
    return true;
}

bool RemoteTerminal::connected() const {
    std::lock_guard guard(lock_);
    return connected_;
}

void RemoteTerminal::start(std::function<void()> lost, std::function<void()> breaking) {
    lost_ = std::move(lost);
    breaking_ = std::move(breaking);
    reader_ = std::thread([self = shared_from_this()] { self->readLoop(); });
}

void RemoteTerminal::stop() {
    ::shutdown(fd_, SHUT_RDWR);
    if (!reader_.joinable()) {
        lose();
        if (lost_) lost_();
    } else if (reader_.get_id() != std::this_thread::get_id()) {
        reader_.join();
    }
}

uint32_t RemoteTerminal::nextRequestId() {
    do {
        ++lastRequestId_;
    } while (lastRequestId_ <= kHelloId || calls_.count(lastRequestId_) != 0);
    return lastRequestId_;
}

bool RemoteTerminal::begin(uint32_t requestId, const std::shared_ptr<Call>& call,
                           const kivsim::wire::Header& header, std::span<const uint8_t> payload) {
    // Registered before it is sent: the answer may come before this thread waits for it.
    std::lock_guard send(sendLock_);
    {
        std::lock_guard guard(lock_);
        if (!connected_) return false;
        calls_[requestId] = call;
    }
    // A send that fails ends the connection; the reader then ends this call with everything else.
    if (!kivsim::wire::sendFrame(fd_, header, payload)) ::shutdown(fd_, SHUT_RDWR);
    return true;
}

void RemoteTerminal::await(std::unique_lock<std::mutex>& lock, const Call& call) {
    // The waiting caller reads the socket itself when nobody else does, so its answer needs no hand-over
    // from the reader thread; what it reads for others it hands on as the reader thread would.
    thread_local std::vector<uint8_t> buffer(kivsim::wire::kMaxPacket + 1);
    ++awaiting_;
    while (!call.answered) {
        if (reading_ || !connected_) {
            answered_.wait(lock);
            continue;
        }
        readTurn(lock, buffer, false);
    }
    if (--awaiting_ == 0) answered_.notify_all();  // the reader thread's turn again
}

void RemoteTerminal::readTurn(std::unique_lock<std::mutex>& lock, std::span<uint8_t> buffer,
                              bool mayFindNothing) {
    reading_ = true;
    lock.unlock();
    const bool ok = readOne(buffer, mayFindNothing);
    lock.lock();
    reading_ = false;
    answered_.notify_all();
    if (!ok) {
        lock.unlock();
        ::shutdown(fd_, SHUT_RDWR);
        lose();
        lock.lock();
    }
}

bool RemoteTerminal::readOne(std::span<uint8_t> buffer, bool mayFindNothing) {
    const ssize_t n = kivsim::wire::receivePacket(fd_, buffer, mayFindNothing);
    if (n < 0 && mayFindNothing && errno == EAGAIN) return true;  // a caller took what woke us
    kivsim::wire::Frame frame{};
    return n > 0 &&
           kivsim::wire::parseFrame(std::span(buffer.data(), static_cast<size_t>(n)),
                                    kivsim::wire::Direction::ToClient, frame) &&
           handle(frame);
}

uint32_t RemoteTerminal::open(const DeviceOpen& request, uint32_t& fileId) {
    fileId = 0;
    if (!kivsim::wire::validName(request.name)) return ERROR_INVALID_NAME;
    kivsim::wire::OpenBody body{};
    std::memcpy(body.name, request.name.data(), request.name.size());
    body.access = request.access;
    body.share = request.share;
    body.flags = request.overlapped ? kivsim::wire::kOpenOverlapped : 0;
    auto call = std::make_shared<Call>();
    call->awaited = kivsim::wire::Kind::Opened;
    uint32_t id = 0;
    {
        std::lock_guard guard(lock_);
        id = nextRequestId();
    }
    if (!begin(id, call, kivsim::wire::makeHeader(kivsim::wire::Kind::Open, id),
               std::span(reinterpret_cast<const uint8_t*>(&body), sizeof body))) {
        return ERROR_DEVICE_NOT_CONNECTED;
    }
    std::unique_lock lock(lock_);
    await(lock, *call);
    fileId = call->answerFileId;
    return call->status;
}

void RemoteTerminal::ioctl(uint32_t fileId, const std::shared_ptr<DeviceRequest>& request) {
    const std::span<const uint8_t> in = request->input();
    const std::span<uint8_t> out = request->output();
    if (in.size() > kivsim::wire::kMaxData || out.size() > kivsim::wire::kMaxData) {
        request->complete(ERROR_INVALID_PARAMETER);
        return;
    }
    auto call = std::make_shared<Call>();
    call->awaited = kivsim::wire::Kind::Dispatched;
    call->fileId = fileId;
    call->request = request;
    uint32_t id = 0;
    {
        std::lock_guard guard(lock_);
        id = nextRequestId();
    }
    kivsim::wire::Header header = kivsim::wire::makeHeader(kivsim::wire::Kind::Ioctl, id, fileId);
    header.code = request->code();
    header.length = static_cast<uint32_t>(out.size());
    if (!begin(id, call, header, in)) {
        request->complete(ERROR_DEVICE_NOT_CONNECTED);
        return;
    }
    // Until kivsim's dispatch answered: a request that completes there has ended when this returns.
    std::unique_lock lock(lock_);
    await(lock, *call);
}

void RemoteTerminal::cancel(uint32_t fileId, const std::shared_ptr<DeviceRequest>& request) {
    uint32_t id = 0;
    {
        std::lock_guard guard(lock_);
        if (!connected_) return;
        for (const auto& [requestId, call] : calls_) {
            if (call->request == request && call->pending) id = requestId;
        }
    }
    if (id == 0) return;  // ended already
    std::lock_guard send(sendLock_);
    if (!kivsim::wire::sendFrame(fd_, kivsim::wire::makeHeader(kivsim::wire::Kind::Cancel, id, fileId)))
        ::shutdown(fd_, SHUT_RDWR);
}

uint32_t RemoteTerminal::close(uint32_t fileId) {
    auto call = std::make_shared<Call>();
    call->awaited = kivsim::wire::Kind::Closed;
    call->fileId = fileId;
    uint32_t id = 0;
    {
        std::lock_guard guard(lock_);
        id = nextRequestId();
    }
    // Gone with the connection: kivsim closed it then.
    if (!begin(id, call, kivsim::wire::makeHeader(kivsim::wire::Kind::Close, id, fileId), {}))
        return ERROR_SUCCESS;
    std::unique_lock lock(lock_);
    await(lock, *call);
    return call->status == ERROR_DEVICE_NOT_CONNECTED ? ERROR_SUCCESS : call->status;
}

void RemoteTerminal::readLoop() {
    std::vector<uint8_t> buffer(kivsim::wire::kMaxPacket + 1);
    std::unique_lock lock(lock_);
    for (;;) {
        answered_.wait(lock, [this] { return (!reading_ && awaiting_ == 0) || !connected_; });
        if (!connected_) break;
        // Waits for something to read without taking the socket: a caller that waits for its answer
        // may read it first.
        lock.unlock();
        pollfd p{fd_, POLLIN, 0};
        ::poll(&p, 1, -1);
        lock.lock();
        if (reading_ || !connected_) continue;
        readTurn(lock, buffer, true);
    }
    lock.unlock();
    // Here alone: the callback takes the names away, which waits for calls in progress on them.
    if (lost_) lost_();
}

bool RemoteTerminal::finish(DeviceRequest& request, const kivsim::wire::Frame& frame) {
    const std::span<uint8_t> out = request.output();
    const kivsim::wire::Header& h = frame.header;
    // kivsim sends the returned bytes that fit the room given, no more and no fewer.
    if (h.status == 0 && frame.payload.size() != std::min<size_t>(h.length, out.size())) {
        request.complete(ERROR_DEVICE_NOT_CONNECTED);  // the connection ends over it
        return false;
    }
    std::copy(frame.payload.begin(), frame.payload.end(), out.begin());
    request.complete(h.status, h.length);
    return true;
}

bool RemoteTerminal::handle(const kivsim::wire::Frame& frame) {
    const kivsim::wire::Header& h = frame.header;
    const auto kind = static_cast<kivsim::wire::Kind>(h.kind);
    std::shared_ptr<Call> call;
    {
        std::lock_guard guard(lock_);
        auto it = calls_.find(h.requestId);
        if (it == calls_.end()) return false;
        call = it->second;
        const bool expected = kind == kivsim::wire::Kind::Completed
                                  ? call->awaited == kivsim::wire::Kind::Dispatched && call->pending
                                  : call->awaited == kind && !call->pending;
        if (!expected || (kind != kivsim::wire::Kind::Opened && h.fileId != call->fileId)) return false;
        if (kind == kivsim::wire::Kind::Dispatched && h.status == ERROR_IO_PENDING) {
            call->pending = true;
            call->answered = true;
            answered_.notify_all();
            return true;
        }
        calls_.erase(it);
        if (!call->request) {
            call->status = h.status;
            call->answerFileId = h.fileId;
            call->answered = true;
            answered_.notify_all();
            return true;
        }
    }
    // A request's end: outside the lock, as it wakes and signals its caller.
    const bool ok = finish(*call->request, frame);
    {
        std::lock_guard guard(lock_);
        call->answered = true;
    }
    answered_.notify_all();
    return ok;
}

void RemoteTerminal::lose() {
    std::map<uint32_t, std::shared_ptr<Call>> calls;
    {
        std::lock_guard guard(lock_);
        if (!connected_) return;
        // Under the lock: whoever sees the connection gone sees it after this.
        if (breaking_) breaking_();
        connected_ = false;
        calls.swap(calls_);
    }
    for (auto& [id, call] : calls) {
        if (call->request) call->request->complete(ERROR_DEVICE_NOT_CONNECTED);
    }
    {
        std::lock_guard guard(lock_);
        for (auto& [id, call] : calls) {
            call->status = ERROR_DEVICE_NOT_CONNECTED;
            call->answered = true;
        }
    }
    answered_.notify_all();
}

}  // namespace plat
