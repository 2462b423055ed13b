#include "platform/hid/LinuxHidBackend.h"

#include <fcntl.h>
#include <libudev.h>
#include <linux/hid.h>
#include <linux/hidraw.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <condition_variable>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "contracts/HidRequests.h"
#include "platform/base/UniqueFd.h"
#include "platform/base/WinError.h"
#include "platform/device/DeviceRegistry.h"
#include "platform/hid/HidReportDescriptor.h"
#include "platform/usb/LinuxText.h"

namespace plat {

// Named, not anonymous: the names stay apart from other files' when sources are compiled in batches.
namespace linuxhid {

// The largest feature report the ioctls can carry (their size field has 14 bits).
constexpr size_t kMaxFeatureBytes = (1u << 14) - 1;
// The longest input report our parser accepts, its id byte counted.
constexpr size_t kMaxInputBytes = HidPreparsedData::kMaxReportBytes;

// What the kernel's answer means to the system's callers. A HID device that has gone answers ENODEV
// (reads answer EIO then: see the reader).
uint32_t errorOf(int error) {
    switch (error) {
        case ENODEV:
        case ENXIO:
        case ESHUTDOWN:
            return ERROR_DEVICE_NOT_CONNECTED;
        case EACCES:
        case EPERM:
            return ERROR_ACCESS_DENIED;
        case ENOENT:
            return ERROR_FILE_NOT_FOUND;
        case EINVAL:
        case ENOTTY:
            return ERROR_INVALID_PARAMETER;
        default:
            return ERROR_GEN_FAILURE;
    }
}

void ring(int eventFd) {
    const uint64_t one = 1;
    [[maybe_unused]] const ssize_t n = ::write(eventFd, &one, sizeof one);
}

void drain(int eventFd) {
    uint64_t count = 0;
    [[maybe_unused]] const ssize_t n = ::read(eventFd, &count, sizeof count);
}

struct UdevDeleter {
    void operator()(udev* u) const { udev_unref(u); }
    void operator()(udev_device* d) const { udev_device_unref(d); }
    void operator()(udev_enumerate* e) const { udev_enumerate_unref(e); }
    void operator()(udev_monitor* m) const { udev_monitor_unref(m); }
};
template <typename T>
using UdevPtr = std::unique_ptr<T, UdevDeleter>;

// One HID interface as udev shows it.
struct InterfaceInfo {
    std::string name;     // in the device namespace
    std::string devnode;  // /dev/hidrawN
    uint16_t version = 0;
    std::string uniq;  // the HID device's serial as udev has it, for kernels without HIDIOCGRAWUNIQ
};

bool describe(udev_device* hidraw, InterfaceInfo& out) {
    const char* node = udev_device_get_devnode(hidraw);
    if (!node) return false;
    out.devnode = node;
    udev_device* hid = udev_device_get_parent_with_subsystem_devtype(hidraw, "hid", nullptr);
    const char* sysname = udev_device_get_sysname(hid ? hid : hidraw);
    if (!sysname || std::strpbrk(sysname, "\\/")) return false;
    out.name = std::string("HID#") + sysname;
    if (hid) {
        const char* uniq = udev_device_get_property_value(hid, "HID_UNIQ");
        if (uniq) out.uniq = uniq;
    }
    udev_device* usb = udev_device_get_parent_with_subsystem_devtype(hidraw, "usb", "usb_device");
    const char* bcd = usb ? udev_device_get_sysattr_value(usb, "bcdDevice") : nullptr;
    if (bcd) out.version = static_cast<uint16_t>(std::strtoul(bcd, nullptr, 16) & 0xFFFF);
    return true;
}

// ---- an open interface ----

class LinuxHidFile final : public DeviceFile {
  public:
    LinuxHidFile(UniqueFd fd, UniqueFd wake, InterfaceInfo info, bool canRead, bool canWrite)
        : fd_(std::move(fd)),
          wake_(std::move(wake)),
          info_(std::move(info)),
          canRead_(canRead),
          canWrite_(canWrite) {
        std::vector<uint8_t> descriptor;
        if (readDescriptor(descriptor) == 0) {
            auto parsed = HidPreparsedData::parse(descriptor);
            numbered_ = parsed && parsed->numbered();
        }
    }

    ~LinuxHidFile() override {
        if (reader_.joinable()) close();
    }
    LinuxHidFile(const LinuxHidFile&) = delete;
    LinuxHidFile& operator=(const LinuxHidFile&) = delete;

    void ioctl(std::shared_ptr<DeviceRequest> request) override {
        uint32_t returned = 0;
        const uint32_t error = answer(request, returned);
        if (error == ERROR_IO_PENDING) return;
        request->complete(error, error ? 0 : returned);
    }

    void cancel(const std::shared_ptr<DeviceRequest>& request) override {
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
        ring(wake_.get());
    }

    uint32_t close() override {
        {
            std::lock_guard guard(lock_);
            closing_ = true;
            // What is still pending is the namespace's to end: aborted by a close, not connected when
            // the device went away.
            reads_.clear();
        }
        more_.notify_all();
        ring(wake_.get());
        if (reader_.joinable()) reader_.join();
        fd_.reset();
        return 0;
    }

  private:
    uint32_t readDescriptor(std::vector<uint8_t>& out) {
        int size = 0;
        if (::ioctl(fd_.get(), HIDIOCGRDESCSIZE, &size) < 0) return errorOf(errno);
        if (size < 0 || size > HID_MAX_DESCRIPTOR_SIZE) return ERROR_GEN_FAILURE;
        auto descriptor = std::make_unique<hidraw_report_descriptor>();
        descriptor->size = static_cast<uint32_t>(size);
        if (::ioctl(fd_.get(), HIDIOCGRDESC, descriptor.get()) < 0) return errorOf(errno);
        const size_t n = std::min<size_t>(descriptor->size, static_cast<size_t>(size));
        out.assign(descriptor->value, descriptor->value + n);
        return 0;
    }

    uint32_t answer(const std::shared_ptr<DeviceRequest>& request, uint32_t& returned) {
        const auto in = request->input();
        auto out = request->output();
        switch (request->code()) {
            case hidreq::kGetReportDescriptor: {
                std::vector<uint8_t> descriptor;
                if (const uint32_t e = readDescriptor(descriptor)) return e;
                if (descriptor.size() > out.size() || descriptor.size() > hidreq::kMaxDescriptorBytes)
                    return ERROR_INSUFFICIENT_BUFFER;
                std::copy(descriptor.begin(), descriptor.end(), out.begin());
                returned = static_cast<uint32_t>(descriptor.size());
                return 0;
            }
            case hidreq::kGetAttributes: {
                hidraw_devinfo info{};
                if (::ioctl(fd_.get(), HIDIOCGRAWINFO, &info) < 0) return errorOf(errno);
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
                if (::ioctl(fd_.get(), HIDIOCGRAWUNIQ(sizeof uniq - 1), uniq) >= 0) {
                    text = uniq;
                } else if (errno == ENOTTY || errno == EINVAL) {
                    text = info_.uniq;  // a kernel from before the ioctl
                } else {
                    return errorOf(errno);
                }
                const size_t room = std::min<size_t>(out.size(), hidreq::kMaxSerialBytes) / 2;
                const auto units = linuxtext::utf8ToUtf16Le(text, room);
                std::copy(units.begin(), units.end(), out.begin());
                returned = static_cast<uint32_t>(units.size());
                return 0;
            }
            case hidreq::kReadReport: {
                if (!canRead_) return ERROR_ACCESS_DENIED;
                std::lock_guard guard(lock_);
                if (gone_) return ERROR_DEVICE_NOT_CONNECTED;
                if (closing_) return ERROR_OPERATION_ABORTED;
                request->markPending();
                reads_.push_back(request);
                if (!reader_.joinable()) reader_ = std::thread([this] { readLoop(); });
                more_.notify_all();
                return ERROR_IO_PENDING;
            }
            case hidreq::kWriteReport: {
                if (!canWrite_) return ERROR_ACCESS_DENIED;
                if (in.empty()) return ERROR_INVALID_PARAMETER;
                ssize_t n;
                do {
                    n = ::write(fd_.get(), in.data(), in.size());
                } while (n < 0 && errno == EINTR);
                if (n < 0) return errorOf(errno);
                returned = static_cast<uint32_t>(n);
                return 0;
            }
            case hidreq::kGetFeature: {
                if (in.empty()) return ERROR_INVALID_PARAMETER;
                if (out.empty() || out.size() > kMaxFeatureBytes) return ERROR_INVALID_PARAMETER;
                std::vector<uint8_t> report(out.size(), 0);
                report[0] = in[0];
                const int n = ::ioctl(fd_.get(), HIDIOCGFEATURE(report.size()), report.data());
                if (n < 0) return errorOf(errno);
                const size_t got = std::min(static_cast<size_t>(n), report.size());
                std::copy_n(report.begin(), got, out.begin());
                returned = static_cast<uint32_t>(got);
                return 0;
            }
            case hidreq::kSetFeature: {
                if (in.empty() || in.size() > kMaxFeatureBytes) return ERROR_INVALID_PARAMETER;
                std::vector<uint8_t> report(in.begin(), in.end());
                if (::ioctl(fd_.get(), HIDIOCSFEATURE(report.size()), report.data()) < 0)
                    return errorOf(errno);
                return 0;
            }
            default:
                return ERROR_INVALID_PARAMETER;
        }
    }

    // Ends every pending read as not connected, and the later ones at once.
    void lose() {
        std::deque<std::shared_ptr<DeviceRequest>> ended;
        {
            std::lock_guard guard(lock_);
            gone_ = true;
            ended.swap(reads_);
        }
        for (auto& r : ended) r->complete(ERROR_DEVICE_NOT_CONNECTED);
    }

    // Reads the node only while a read is pending: the kernel keeps the reports that come meanwhile.
    void readLoop() {
        std::vector<uint8_t> report(kMaxInputBytes);
        for (;;) {
            {
                std::unique_lock guard(lock_);
                more_.wait(guard, [this] { return closing_ || !reads_.empty(); });
                if (closing_) return;
            }
            pollfd fds[2] = {{fd_.get(), POLLIN, 0}, {wake_.get(), POLLIN, 0}};
            const int ready = ::poll(fds, 2, -1);
            if (ready < 0) {
                if (errno == EINTR) continue;
                lose();
                return;
            }
            if (fds[1].revents & POLLIN) drain(wake_.get());
            if (fds[0].revents & POLLNVAL) {
                lose();
                return;
            }
            if (!(fds[0].revents & (POLLIN | POLLERR | POLLHUP))) continue;

            std::shared_ptr<DeviceRequest> reader;
            uint32_t error = 0;
            size_t length = 0;
            bool lost = false;
            {
                std::lock_guard guard(lock_);
                if (closing_) return;
                if (reads_.empty()) continue;
                // The read never blocks (the node is non-blocking), so it is done under the lock: a
                // cancel meanwhile cannot make a report go to nobody.
                const size_t skip = numbered_ ? 0 : 1;
                const size_t room = std::min(reads_.front()->output().size(), report.size());
                if (room <= skip) {
                    error = ERROR_INSUFFICIENT_BUFFER;
                } else {
                    ssize_t n;
                    do {
                        n = ::read(fd_.get(), report.data() + skip, room - skip);
                    } while (n < 0 && errno == EINTR);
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
                reader->complete(error);
                continue;
            }
            std::copy_n(report.begin(), length, reader->output().begin());
            reader->complete(0, static_cast<uint32_t>(length));
        }
    }

    UniqueFd fd_;
    UniqueFd wake_;
    const InterfaceInfo info_;
    const bool canRead_;
    const bool canWrite_;
    bool numbered_ = false;

    std::mutex lock_;
    std::condition_variable more_;
    std::deque<std::shared_ptr<DeviceRequest>> reads_;
    bool closing_ = false;
    bool gone_ = false;
    std::thread reader_;
};

class LinuxHidInterface final : public DeviceBackend {
  public:
    explicit LinuxHidInterface(InterfaceInfo info) : info_(std::move(info)) {}

    uint32_t open(const DeviceOpen& request, std::unique_ptr<DeviceFile>& file) override {
        const bool reads = (request.access & GENERIC_READ) != 0;
        const bool writes = (request.access & GENERIC_WRITE) != 0;
        const int mode = writes ? (reads ? O_RDWR : O_WRONLY) : O_RDONLY;
        UniqueFd fd(::open(info_.devnode.c_str(), mode | O_NONBLOCK | O_CLOEXEC | O_NOCTTY));
        if (!fd)
            return errno == ENOENT || errno == ENODEV || errno == ENXIO ? ERROR_FILE_NOT_FOUND
                                                                        : errorOf(errno);
        UniqueFd wake(::eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC));
        if (!wake) return ERROR_NOT_ENOUGH_MEMORY;
        file = std::make_unique<LinuxHidFile>(std::move(fd), std::move(wake), info_, reads, writes);
        return 0;
    }

  private:
    const InterfaceInfo info_;
};

// ---- the bus ----

class LinuxHidBus final : public DeviceBackend, public std::enable_shared_from_this<LinuxHidBus> {
  public:
    ~LinuxHidBus() override = default;

    uint32_t start() {
        udev_.reset(udev_new());
        if (!udev_) return ERROR_NOT_SUPPORTED;
        monitor_.reset(udev_monitor_new_from_netlink(udev_.get(), "udev"));
        if (!monitor_ ||
            udev_monitor_filter_add_match_subsystem_devtype(monitor_.get(), "hidraw", nullptr) < 0 ||
            udev_monitor_enable_receiving(monitor_.get()) < 0)
            return ERROR_NOT_SUPPORTED;
        wake_.reset(::eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC));
        if (!wake_) return ERROR_NOT_ENOUGH_MEMORY;
        if (const uint32_t e = registerDeviceBackend(hidreq::kHidBusDevice, shared_from_this())) return e;
        busRegistered_ = true;
        rescan();
        watcher_ = std::thread([this] { watch(); });
        return 0;
    }

    void stop() {
        if (watcher_.joinable()) {
            ring(wake_.get());
            watcher_.join();
        }
        std::vector<std::string> names;
        {
            std::lock_guard guard(lock_);
            for (const auto& i : present_) names.push_back(i.name);
            present_.clear();
            waiters_.clear();  // the bus's files end as not connected
        }
        if (busRegistered_) unregisterDeviceBackend(hidreq::kHidBusDevice);
        busRegistered_ = false;
        for (const auto& name : names) unregisterDeviceBackend(name);
    }

    uint32_t open(const DeviceOpen&, std::unique_ptr<DeviceFile>& file) override;

    void request(const std::shared_ptr<DeviceRequest>& request) {
        auto out = request->output();
        if (request->code() == hidreq::kListInterfaces) {
            rescan();
            std::lock_guard guard(lock_);
            if (out.size() < sizeof generation_) {
                request->complete(ERROR_INSUFFICIENT_BUFFER);
                return;
            }
            std::memcpy(out.data(), &generation_, sizeof generation_);
            size_t at = sizeof generation_;
            // Those that do not fit are left out; the buffer the platform gives holds a full terminal.
            for (const auto& i : present_) {
                if (at + i.name.size() + 1 > out.size()) break;
                std::memcpy(out.data() + at, i.name.data(), i.name.size());
                out[at + i.name.size()] = 0;
                at += i.name.size() + 1;
            }
            request->complete(0, static_cast<uint32_t>(at));
        } else if (request->code() == hidreq::kWaitForChange) {
            uint32_t known = 0;
            if (request->input().size() < sizeof known || out.size() < sizeof known) {
                request->complete(ERROR_INVALID_PARAMETER);
                return;
            }
            std::memcpy(&known, request->input().data(), sizeof known);
            {
                std::lock_guard guard(lock_);
                if (known == generation_) {
                    waiters_.push_back(request);
                    return;
                }
                std::memcpy(out.data(), &generation_, sizeof generation_);
            }
            request->complete(0, sizeof generation_);
        } else {
            request->complete(ERROR_INVALID_PARAMETER);
        }
    }

    void cancel(const std::shared_ptr<DeviceRequest>& request) {
        {
            std::lock_guard guard(lock_);
            auto it = std::find(waiters_.begin(), waiters_.end(), request);
            if (it == waiters_.end()) return;
            waiters_.erase(it);
        }
        request->complete(ERROR_OPERATION_ABORTED);
    }

  private:
    // Reads the present interfaces, enters the new ones in the namespace and takes the gone ones out
    // (their open files end as not connected), and tells the waiters when anything changed.
    void rescan(const std::set<std::string>& removed = {}) {
        std::lock_guard scanning(scanLock_);
        std::vector<InterfaceInfo> now;
        {
            UdevPtr<udev_enumerate> e(udev_enumerate_new(udev_.get()));
            if (!e || udev_enumerate_add_match_subsystem(e.get(), "hidraw") < 0 ||
                udev_enumerate_scan_devices(e.get()) < 0)
                return;
            udev_list_entry* entry;
            udev_list_entry_foreach(entry, udev_enumerate_get_list_entry(e.get())) {
                UdevPtr<udev_device> d(
                    udev_device_new_from_syspath(udev_.get(), udev_list_entry_get_name(entry)));
                InterfaceInfo info;
                if (d && describe(d.get(), info) && !removed.count(info.devnode))
                    now.push_back(std::move(info));
            }
        }
        std::vector<InterfaceInfo> before;
        {
            std::lock_guard guard(lock_);
            before = present_;
        }
        auto has = [](const std::vector<InterfaceInfo>& set, const std::string& name) {
            return std::any_of(set.begin(), set.end(),
                               [&](const InterfaceInfo& i) { return i.name == name; });
        };
        bool changed = false;
        for (const auto& old : before) {
            if (has(now, old.name)) continue;
            unregisterDeviceBackend(old.name);
            changed = true;
        }
        std::vector<InterfaceInfo> kept;
        for (auto& info : now) {
            if (!has(before, info.name)) {
                // A name taken by another backend is not ours to serve.
                if (registerDeviceBackend(info.name, std::make_shared<LinuxHidInterface>(info)) != 0)
                    continue;
                changed = true;
            }
            kept.push_back(std::move(info));
        }
        std::deque<std::shared_ptr<DeviceRequest>> told;
        uint32_t generation = 0;
        {
            std::lock_guard guard(lock_);
            present_ = std::move(kept);
            if (!changed) return;
            generation = ++generation_;
            told.swap(waiters_);
        }
        for (auto& waiter : told) {
            std::memcpy(waiter->output().data(), &generation, sizeof generation);
            waiter->complete(0, sizeof generation);
        }
    }

    void watch() {
        const int monitorFd = udev_monitor_get_fd(monitor_.get());
        for (;;) {
            pollfd fds[2] = {{monitorFd, POLLIN, 0}, {wake_.get(), POLLIN, 0}};
            if (::poll(fds, 2, -1) < 0) {
                if (errno == EINTR) continue;
                return;
            }
            if (fds[1].revents & POLLIN) return;
            if (!(fds[0].revents & POLLIN)) continue;
            // Each event is a reason to look again; the look itself tells what changed, except that a
            // node whose removal was announced counts as gone even if its sysfs entry is still there.
            std::set<std::string> removed;
            {
                // The udev context serves one thread at a time.
                std::lock_guard scanning(scanLock_);
                while (UdevPtr<udev_device> d{udev_monitor_receive_device(monitor_.get())}) {
                    const char* action = udev_device_get_action(d.get());
                    const char* node = udev_device_get_devnode(d.get());
                    if (!action || !node) continue;
                    if (std::strcmp(action, "remove") == 0)
                        removed.insert(node);
                    else if (std::strcmp(action, "add") == 0)
                        removed.erase(node);
                }
            }
            rescan(removed);
        }
    }

    UdevPtr<udev> udev_;
    UdevPtr<udev_monitor> monitor_;
    UniqueFd wake_;
    std::thread watcher_;
    bool busRegistered_ = false;

    std::mutex scanLock_;  // one look at a time, and the udev context used by one thread at a time
    std::mutex lock_;
    std::vector<InterfaceInfo> present_;  // in udev's order
    uint32_t generation_ = 1;
    std::deque<std::shared_ptr<DeviceRequest>> waiters_;
};

class LinuxHidBusFile final : public DeviceFile {
  public:
    explicit LinuxHidBusFile(std::shared_ptr<LinuxHidBus> bus) : bus_(std::move(bus)) {}
    void ioctl(std::shared_ptr<DeviceRequest> request) override { bus_->request(request); }
    void cancel(const std::shared_ptr<DeviceRequest>& request) override { bus_->cancel(request); }

  private:
    const std::shared_ptr<LinuxHidBus> bus_;
};

uint32_t LinuxHidBus::open(const DeviceOpen&, std::unique_ptr<DeviceFile>& file) {
    file = std::make_unique<LinuxHidBusFile>(shared_from_this());
    return 0;
}

std::mutex runningLock;
std::shared_ptr<LinuxHidBus> running;

}  // namespace linuxhid

uint32_t startLinuxHidBackend() {
    using namespace linuxhid;
    std::lock_guard guard(runningLock);
    if (running) return 0;
    auto bus = std::make_shared<LinuxHidBus>();
    if (const uint32_t e = bus->start()) {
        bus->stop();
        return e;
    }
    running = std::move(bus);
    return 0;
}

void stopLinuxHidBackend() {
    using namespace linuxhid;
    std::shared_ptr<LinuxHidBus> bus;
    {
        std::lock_guard guard(runningLock);
        bus = std::move(running);
    }
    if (bus) bus->stop();
}

}  // namespace plat
