/*
 * Answers the HID requests on one hidraw node. Descriptor, attributes, serial, write and feature
 * requests are answered at once on the caller's thread. Reads are queued and completed by a reader
 * thread that the first read starts. The reader waits on `more_` until a read is queued, then
 * polls the node beside the wake eventfd and reads one report, under the lock, for the front
 * request. cancel, close and lose share `lock_` with the reader, and close sets `closing_`, rings
 * the eventfd and joins the reader before the node is closed.
 */
#include "platform/hid/LinuxHidFile.h"

#include <linux/hid.h>
#include <linux/hidraw.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

#include "contracts/HidRequests.h"
#include "platform/base/WinError.h"
#include "platform/hid/HidReportDescriptor.h"
#include "platform/hid/LinuxHidSupport.h"
#include "platform/usbhost/LinuxText.h"

namespace plat::linuxhid {

// The largest feature report the ioctls can carry (their size field has 14 bits).
constexpr size_t kMaxFeatureBytes = (1u << 14) - 1;
// The longest input report our parser accepts, its id byte counted.
constexpr size_t kMaxInputBytes = HidPreparsedData::kMaxReportBytes;

LinuxHidFile::LinuxHidFile(UniqueFd fd, UniqueFd wake, LinuxHidInterfaceInfo info, bool canRead,
                           bool canWrite)
    : fd_(std::move(fd)),
      wake_(std::move(wake)),
      info_(std::move(info)),
      canRead_(canRead),
      canWrite_(canWrite) {
    // The descriptor is read once to learn whether reports carry an id byte. If reading or parsing
    // fails, `numbered_` stays false, so every read gets a zero id byte put in front.
    std::vector<uint8_t> descriptor;
    if (readDescriptor(descriptor) == 0) {
        auto parsed = HidPreparsedData::parse(descriptor);
        numbered_ = parsed && parsed->numbered();
    }
}

LinuxHidFile::~LinuxHidFile() {
    // A file destroyed without close still stops and joins its reader, which uses `fd_` and
    // `wake_` until it returns.
    if (reader_.joinable()) close();
}

void LinuxHidFile::ioctl(std::shared_ptr<DeviceRequest> request) {
    uint32_t returned = 0;
    const uint32_t error = answer(request, returned);
    // answer either finishes the request (an error, or 0 with a byte count) or has queued it, and
    // then the reader completes it; a failed request completes with 0 bytes.
    if (error == ERROR_IO_PENDING) return;
    request->complete(error, error ? 0 : returned);
}

void LinuxHidFile::cancel(const std::shared_ptr<DeviceRequest>& request) {
    // Only a read still queued can be cancelled here; one the reader has already taken is
    // completed by the reader.
    bool found = false;
    {
        std::lock_guard guard(lock_);
        auto it = std::find(reads_.begin(), reads_.end(), request);
        if (it != reads_.end()) {
            reads_.erase(it);
            found = true;
        }
    }
    if (!found) return;
    request->complete(ERROR_OPERATION_ABORTED);
    // Wakes the reader out of poll so it checks the queue again and, if the queue is empty, goes
    // back to waiting without reading, which leaves the report in the kernel.
    ring(wake_.get());
}

uint32_t LinuxHidFile::close() {
    {
        std::lock_guard guard(lock_);
        // `closing_` is set before the wake-ups: the reader checks it after its wait and again
        // after poll, and returns.
        closing_ = true;
        // What is still pending is the namespace's to end: aborted by a close, not connected when
        // the device went away.
        reads_.clear();
    }
    // notify reaches a reader waiting for reads; ring reaches one blocked in poll.
    more_.notify_all();
    ring(wake_.get());
    if (reader_.joinable()) reader_.join();
    // The node closes only after the join, so the reader never polls a closed descriptor.
    fd_.reset();
    return 0;
}

uint32_t LinuxHidFile::readDescriptor(std::vector<uint8_t>& out) {
    int size = 0;
    // Asks for the size first and refuses one outside 0..HID_MAX_DESCRIPTOR_SIZE before fetching
    // into a heap struct; no more bytes are copied than were asked for.
    if (::ioctl(fd_.get(), HIDIOCGRDESCSIZE, &size) < 0) return errorOf(errno);
    if (size < 0 || size > HID_MAX_DESCRIPTOR_SIZE) return ERROR_GEN_FAILURE;
    auto descriptor = std::make_unique<hidraw_report_descriptor>();
    descriptor->size = static_cast<uint32_t>(size);
    if (::ioctl(fd_.get(), HIDIOCGRDESC, descriptor.get()) < 0) return errorOf(errno);
    const size_t n = std::min<size_t>(descriptor->size, static_cast<size_t>(size));
    out.assign(descriptor->value, descriptor->value + n);
    return 0;
}

// Returns 0 with `returned` set, an error, or ERROR_IO_PENDING for a read it has queued.
uint32_t LinuxHidFile::answer(const std::shared_ptr<DeviceRequest>& request, uint32_t& returned) {
    const auto in = request->input();
    auto out = request->output();
    switch (request->code()) {
        case hidreq::kGetReportDescriptor: {
            std::vector<uint8_t> descriptor;
            if (const uint32_t e = readDescriptor(descriptor)) return e;
            // Nothing is copied when the descriptor exceeds either the caller's buffer or the
            // contract's limit.
            if (descriptor.size() > out.size() || descriptor.size() > hidreq::kMaxDescriptorBytes)
                return ERROR_INSUFFICIENT_BUFFER;
            std::copy(descriptor.begin(), descriptor.end(), out.begin());
            returned = static_cast<uint32_t>(descriptor.size());
            return 0;
        }
        case hidreq::kGetAttributes: {
            hidraw_devinfo info{};
            if (::ioctl(fd_.get(), HIDIOCGRAWINFO, &info) < 0) return errorOf(errno);
            // Vendor and product come from the kernel; the version comes from udev through
            // `info_`, since hidraw_devinfo has no version field.
            const hidreq::Attributes a{static_cast<uint16_t>(info.vendor),
                                       static_cast<uint16_t>(info.product), info_.version};
            if (out.size() < sizeof a) return ERROR_INSUFFICIENT_BUFFER;
            std::memcpy(out.data(), &a, sizeof a);
            returned = sizeof a;
            return 0;
        }
        case hidreq::kGetSerial: {
            char uniq[256] = {};
            std::string text;
            // Asking for one byte less than the zeroed buffer keeps its last byte 0, so the text
            // always ends.
            if (::ioctl(fd_.get(), HIDIOCGRAWUNIQ(sizeof uniq - 1), uniq) >= 0) {
                text = uniq;
            } else if (errno == ENOTTY || errno == EINVAL) {
                text = info_.uniq;  // a kernel from before the ioctl
            } else {
                return errorOf(errno);
            }
            // Room is half the usable bytes: a 14-byte output, below the limit, gives 7.
            const size_t room = std::min<size_t>(out.size(), hidreq::kMaxSerialBytes) / 2;
            const auto units = linuxtext::utf8ToUtf16Le(text, room);
            std::copy(units.begin(), units.end(), out.begin());
            returned = static_cast<uint32_t>(units.size());
            return 0;
        }
        case hidreq::kReadReport: {
            // Opens without read access refuse reads before anything is queued.
            if (!canRead_) return ERROR_ACCESS_DENIED;
            std::lock_guard guard(lock_);
            // A gone device fails at once and a closing file aborts, so no read is queued that the
            // reader would never serve.
            if (gone_) return ERROR_DEVICE_NOT_CONNECTED;
            if (closing_) return ERROR_OPERATION_ABORTED;
            request->markPending();
            reads_.push_back(request);
            // The reader starts at the first read, under the lock, so only one reader thread is
            // ever made for the file.
            if (!reader_.joinable()) reader_ = std::thread([this] { readLoop(); });
            more_.notify_all();
            return ERROR_IO_PENDING;
        }
        case hidreq::kWriteReport: {
            if (!canWrite_) return ERROR_ACCESS_DENIED;
            if (in.empty()) return ERROR_INVALID_PARAMETER;
            ssize_t n;
            // A write interrupted by a signal is retried; a short count is returned as it is.
            do {
                n = ::write(fd_.get(), in.data(), in.size());
            } while (n < 0 && errno == EINTR);
            if (n < 0) return errorOf(errno);
            returned = static_cast<uint32_t>(n);
            return 0;
        }
        case hidreq::kGetFeature: {
            if (in.empty()) return ERROR_INVALID_PARAMETER;
            // The output size is the report length asked of the kernel, capped by the ioctl's
            // 14-bit size field; the first input byte is the report id, placed first as the ioctl
            // expects.
            if (out.empty() || out.size() > kMaxFeatureBytes) return ERROR_INVALID_PARAMETER;
            std::vector<uint8_t> report(out.size(), 0);
            report[0] = in[0];
            const int n = ::ioctl(fd_.get(), HIDIOCGFEATURE(report.size()), report.data());
            if (n < 0) return errorOf(errno);
            // The kernel returns the bytes it filled, id included; min keeps the copy inside
            // `out`.
            const size_t got = std::min(static_cast<size_t>(n), report.size());
            std::copy_n(report.begin(), got, out.begin());
            returned = static_cast<uint32_t>(got);
            return 0;
        }
        case hidreq::kSetFeature: {
            // The whole input, id byte first, goes to the kernel; `returned` stays 0.
            if (in.empty() || in.size() > kMaxFeatureBytes) return ERROR_INVALID_PARAMETER;
            std::vector<uint8_t> report(in.begin(), in.end());
            if (::ioctl(fd_.get(), HIDIOCSFEATURE(report.size()), report.data()) < 0) return errorOf(errno);
            return 0;
        }
        default:
            return ERROR_INVALID_PARAMETER;
    }
}

void LinuxHidFile::lose() {
    std::deque<std::shared_ptr<DeviceRequest>> ended;
    {
        std::lock_guard guard(lock_);
        // The queue is swapped out under the lock and completed outside it; `gone_` makes every
        // later read fail at once in answer.
        gone_ = true;
        ended.swap(reads_);
    }
    for (auto& r : ended) r->complete(ERROR_DEVICE_NOT_CONNECTED);
}

void LinuxHidFile::readLoop() {
    // One buffer the size of the parser's longest report, reused for every read.
    std::vector<uint8_t> report(kMaxInputBytes);
    for (;;) {
        {
            std::unique_lock guard(lock_);
            // While no read is queued the node is not polled, so the kernel keeps the reports that
            // arrive.
            more_.wait(guard, [this] { return closing_ || !reads_.empty(); });
            if (closing_) return;
        }
        pollfd fds[2] = {{fd_.get(), POLLIN, 0}, {wake_.get(), POLLIN, 0}};
        // No timeout: only data, an error on the node or a ring from cancel or close ends the
        // wait.
        const int ready = ::poll(fds, 2, -1);
        if (ready < 0) {
            if (errno == EINTR) continue;
            // A poll failure other than EINTR ends every pending read as not connected.
            lose();
            return;
        }
        // Draining resets the eventfd so the next poll blocks again.
        if (fds[1].revents & POLLIN) drain(wake_.get());
        if (fds[0].revents & POLLNVAL) {
            lose();
            return;
        }
        // Woken only by the eventfd: go back and check `closing_` and the queue again.
        if (!(fds[0].revents & (POLLIN | POLLERR | POLLHUP))) continue;

        std::shared_ptr<DeviceRequest> reader;
        uint32_t error = 0;
        size_t length = 0;
        bool lost = false;
        {
            std::lock_guard guard(lock_);
            if (closing_) return;
            // The read that was waiting may have been cancelled during the poll; the report stays
            // in the kernel for the next one.
            if (reads_.empty()) continue;
            // The read never blocks (the node is non-blocking), so it is done under the lock: a
            // cancel meanwhile cannot make a report go to nobody.
            const size_t skip = numbered_ ? 0 : 1;
            const size_t room = std::min(reads_.front()->output().size(), report.size());
            // A buffer with room for the id byte only, or less, fails that read alone.
            if (room <= skip) {
                error = ERROR_INSUFFICIENT_BUFFER;
            } else {
                ssize_t n;
                do {
                    n = ::read(fd_.get(), report.data() + skip, room - skip);
                } while (n < 0 && errno == EINTR);
                // EAGAIN means nothing to read yet on the non-blocking node; the request stays at
                // the front.
                if (n < 0 && errno == EAGAIN) continue;
                if (n <= 0) {
                    // A device that has gone answers reads with EIO (a report is never empty).
                    lost = n == 0 || errno == EIO || errorOf(errno) == ERROR_DEVICE_NOT_CONNECTED;
                    error = lost ? ERROR_DEVICE_NOT_CONNECTED : errorOf(errno);
                } else {
                    report[0] = numbered_ ? report[0] : 0;
                    length = static_cast<size_t>(n) + skip;
                }
            }
            // On a lost device the front request stays queued, so lose completes it with the rest.
            if (!lost) {
                reader = std::move(reads_.front());
                reads_.pop_front();
            }
        }
        if (lost) {
            lose();
            return;
        }
        if (error) {
            // Requests are completed outside the lock, the failed read alone; the loop then serves
            // the next one.
            reader->complete(error);
            continue;
        }
        std::copy_n(report.begin(), length, reader->output().begin());
        reader->complete(0, static_cast<uint32_t>(length));
    }
}

}  // namespace plat::linuxhid
