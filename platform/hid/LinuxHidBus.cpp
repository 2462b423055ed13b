/*
 * Serves the bus device and keeps the hidraw interfaces registered in the device namespace in step
 * with what udev reports. rescan enumerates hidraw devices, registers a LinuxHidInterface for each
 * new name and unregisters names that are gone. On any change it raises a generation counter and
 * completes the waiters parked by kWaitForChange. A watcher thread started by start calls rescan
 * after udev monitor events, and kListInterfaces rescans before answering. lock_ guards present_,
 * generation_ and waiters_, scanLock_ keeps the udev context to one thread, and stop ends the
 * watcher through the eventfd before removing registrations.
 */
#include "platform/hid/LinuxHidBus.h"

#include <poll.h>
#include <sys/eventfd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

#include "contracts/HidRequests.h"
#include "platform/base/WinError.h"
#include "platform/device/DeviceRegistry.h"
#include "platform/hid/LinuxHidBusFile.h"
#include "platform/hid/LinuxHidInterface.h"
#include "platform/hid/LinuxHidSupport.h"

namespace plat::linuxhid {

// Each step needs the ones before it. A failure returns with whatever was built so far, and
// startLinuxHidBackend then calls stop, which takes down only what exists.
uint32_t LinuxHidBus::start() {
    udev_.reset(udev_new());
    if (!udev_) return ERROR_NOT_SUPPORTED;
    monitor_.reset(udev_monitor_new_from_netlink(udev_.get(), "udev"));
    if (!monitor_ || udev_monitor_filter_add_match_subsystem_devtype(monitor_.get(), "hidraw", nullptr) < 0 ||
        udev_monitor_enable_receiving(monitor_.get()) < 0)
        return ERROR_NOT_SUPPORTED;
    wake_.reset(::eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC));
    if (!wake_) return ERROR_NOT_ENOUGH_MEMORY;
    // A refusal, such as the name already being served by another backend, ends start here;
    // busRegistered_ tells stop whether the name is this bus's to remove.
    if (const uint32_t e = registerDeviceBackend(hidreq::kHidBusDevice, shared_from_this())) return e;
    busRegistered_ = true;
    // The first scan runs on this thread before the watcher starts, so the interfaces present at
    // start are registered when start returns.
    rescan();
    watcher_ = std::thread([this] { watch(); });
    return 0;
}

void LinuxHidBus::stop() {
    if (watcher_.joinable()) {
        // Ringing the eventfd wakes the watcher's poll so that the join returns.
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
    // Registrations are removed outside lock_, after present_ has been emptied.
    if (busRegistered_) unregisterDeviceBackend(hidreq::kHidBusDevice);
    busRegistered_ = false;
    for (const auto& name : names) unregisterDeviceBackend(name);
}

uint32_t LinuxHidBus::open(const DeviceOpen&, std::unique_ptr<DeviceFile>& file) {
    file = std::make_unique<LinuxHidBusFile>(shared_from_this());
    return 0;
}

void LinuxHidBus::request(const std::shared_ptr<DeviceRequest>& request) {
    auto out = request->output();
    // The list is rescanned first so that the answer reflects the machine now, not only the last
    // udev event. The output is the generation followed by each name with a terminating zero byte.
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
            // A caller that already knows the current generation is parked until a rescan changes
            // it or the request is cancelled; any other value is answered at once with the current
            // generation.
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

// Only a request still parked is completed as aborted; one already answered by rescan is left
// alone. Completion runs outside lock_.
void LinuxHidBus::cancel(const std::shared_ptr<DeviceRequest>& request) {
    {
        std::lock_guard guard(lock_);
        auto it = std::find(waiters_.begin(), waiters_.end(), request);
        if (it == waiters_.end()) return;
        waiters_.erase(it);
    }
    request->complete(ERROR_OPERATION_ABORTED);
}

void LinuxHidBus::rescan(const std::set<std::string>& removed) {
    // Scans from the watcher and from kListInterfaces run one at a time, which also keeps the udev
    // context on one thread.
    std::lock_guard scanning(scanLock_);
    std::vector<LinuxHidInterfaceInfo> now;
    {
        UdevPtr<udev_enumerate> e(udev_enumerate_new(udev_.get()));
        if (!e || udev_enumerate_add_match_subsystem(e.get(), "hidraw") < 0 ||
            udev_enumerate_scan_devices(e.get()) < 0)
            return;
        udev_list_entry* entry;
        udev_list_entry_foreach(entry, udev_enumerate_get_list_entry(e.get())) {
            UdevPtr<udev_device> d(
                udev_device_new_from_syspath(udev_.get(), udev_list_entry_get_name(entry)));
            LinuxHidInterfaceInfo info;
            // Devices that describe rejects and nodes in removed are left out, so a node announced
            // as removed drops even while its sysfs entry lingers.
            if (d && LinuxHidInterfaceInfo::describe(d.get(), info) && !removed.count(info.devnode))
                now.push_back(std::move(info));
        }
    }
    std::vector<LinuxHidInterfaceInfo> before;
    {
        std::lock_guard guard(lock_);
        // A copy of present_ is compared, so the registration calls below run without lock_.
        before = present_;
    }
    auto has = [](const std::vector<LinuxHidInterfaceInfo>& set, const std::string& name) {
        return std::any_of(set.begin(), set.end(),
                           [&](const LinuxHidInterfaceInfo& i) { return i.name == name; });
    };
    bool changed = false;
    // Interfaces are compared by name, and the name carries the kernel's HID device name, which is
    // new at every plug; a replug therefore shows as one removal and one addition.
    for (const auto& old : before) {
        if (has(now, old.name)) continue;
        unregisterDeviceBackend(old.name);
        changed = true;
    }
    std::vector<LinuxHidInterfaceInfo> kept;
    for (auto& info : now) {
        if (!has(before, info.name)) {
            // A name taken by another backend is not ours to serve.
            if (registerDeviceBackend(info.name, std::make_shared<LinuxHidInterface>(info)) != 0) continue;
            changed = true;
        }
        kept.push_back(std::move(info));
    }
    std::deque<std::shared_ptr<DeviceRequest>> told;
    uint32_t generation = 0;
    {
        std::lock_guard guard(lock_);
        present_ = std::move(kept);
        // present_ is replaced even without a change, but then the generation and the waiters stay
        // as they are.
        if (!changed) return;
        generation = ++generation_;
        // Waiters are taken under the lock and completed after it, each with the generation this
        // scan produced.
        told.swap(waiters_);
    }
    for (auto& waiter : told) {
        std::memcpy(waiter->output().data(), &generation, sizeof generation);
        waiter->complete(0, sizeof generation);
    }
}

void LinuxHidBus::watch() {
    const int monitorFd = udev_monitor_get_fd(monitor_.get());
    for (;;) {
        pollfd fds[2] = {{monitorFd, POLLIN, 0}, {wake_.get(), POLLIN, 0}};
        // An interrupted poll retries; any other poll failure ends the thread.
        if (::poll(fds, 2, -1) < 0) {
            if (errno == EINTR) continue;
            return;
        }
        // The wake eventfd comes first: once stop rings it, the thread returns even with udev
        // events pending.
        if (fds[1].revents & POLLIN) return;
        if (!(fds[0].revents & POLLIN)) continue;
        // Each event is a reason to look again; the look itself tells what changed, except that a
        // node whose removal was announced counts as gone even if its sysfs entry is still there.
        std::set<std::string> removed;
        {
            // The udev context serves one thread at a time.
            std::lock_guard scanning(scanLock_);
            // Events are taken until the monitor returns none, then one rescan follows, so a burst
            // costs a single scan. The scanLock_ scope ends before rescan, which takes the same
            // lock.
            while (UdevPtr<udev_device> d{udev_monitor_receive_device(monitor_.get())}) {
                const char* action = udev_device_get_action(d.get());
                const char* node = udev_device_get_devnode(d.get());
                if (!action || !node) continue;
                // A later add for the same node cancels an earlier remove in this batch: remove
                // then add of /dev/hidraw3 leaves that node to the scan.
                if (std::strcmp(action, "remove") == 0)
                    removed.insert(node);
                else if (std::strcmp(action, "add") == 0)
                    removed.erase(node);
            }
        }
        rescan(removed);
    }
}

}  // namespace plat::linuxhid
