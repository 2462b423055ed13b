#include "platform/ui/keyboard/EvdevKeySource.h"

#include <fcntl.h>
#include <libevdev/libevdev.h>
#include <poll.h>
#include <sys/eventfd.h>

#include <algorithm>
#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

#include "platform/ui/keyboard/EvdevKeyTable.h"
#include "platform/ui/keyboard/KeyboardHook.h"

namespace plat {

std::unique_ptr<EvdevKeySource> EvdevKeySource::openSystemKeyboard() {
    std::error_code ec;
    std::vector<std::filesystem::path> devices;
    for (const auto& entry : std::filesystem::directory_iterator("/dev/input", ec)) {
        if (entry.path().filename().string().rfind("event", 0) == 0) devices.push_back(entry.path());
    }
    std::sort(devices.begin(), devices.end());
    for (const auto& path : devices) {
        // Written too when allowed, for the Caps Lock LED; read-only is enough for keys.
        int fd = ::open(path.c_str(), O_RDWR | O_NONBLOCK | O_CLOEXEC);
        if (fd < 0) fd = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
        if (fd < 0) continue;
        if (auto source = fromDevice(UniqueFd(fd))) return source;
    }
    return nullptr;
}

std::unique_ptr<EvdevKeySource> EvdevKeySource::fromDevice(UniqueFd fd) {
    libevdev* device = nullptr;
    if (libevdev_new_from_fd(fd.get(), &device) != 0) return nullptr;
    if (!libevdev_has_event_code(device, EV_KEY, KEY_A) ||
        !libevdev_has_event_code(device, EV_KEY, KEY_CAPSLOCK)) {
        libevdev_free(device);
        return nullptr;
    }
    UniqueFd wake(::eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC));
    if (!wake) {
        libevdev_free(device);
        return nullptr;
    }
    return std::unique_ptr<EvdevKeySource>(new EvdevKeySource(std::move(fd), std::move(wake), device));
}

EvdevKeySource::EvdevKeySource(UniqueFd fd, UniqueFd wake, libevdev* device)
    : fd_(std::move(fd)), wake_(std::move(wake)), device_(device) {
    capsLock_ = libevdev_has_event_code(device_, EV_LED, LED_CAPSL) &&
                libevdev_get_event_value(device_, EV_LED, LED_CAPSL) != 0;
}

EvdevKeySource::~EvdevKeySource() {
    libevdev_free(device_);
}

std::optional<KeyStroke> EvdevKeySource::strokeOf(uint16_t code, int32_t value) {
    KeyStroke stroke;
    if (code > 0 && code < evdevkeys::kBasicVirtualKeys.size()) {
        stroke.scanCode = static_cast<uint8_t>(code);
        stroke.virtualKey = evdevkeys::kBasicVirtualKeys[code];
    } else {
        const auto* end = std::end(evdevkeys::kExtendedKeys);
        const auto* it = std::find_if(std::begin(evdevkeys::kExtendedKeys), end,
                                      [&](const evdevkeys::KeyCodeEntry& e) { return e.code == code; });
        if (it == end) return std::nullopt;
        stroke.scanCode = it->scanCode;
        stroke.extended = it->extended;
        stroke.virtualKey = it->virtualKey;
    }
    stroke.up = value == 0;
    return stroke;
}

bool EvdevKeySource::takeQueued(KeyStroke& out) {
    std::lock_guard lock(mutex_);
    if (injected_.empty()) return false;
    out = injected_.front();
    injected_.pop_front();
    return true;
}

bool EvdevKeySource::nextStroke(KeyStroke& out, uint32_t timeoutMs) {
    for (;;) {
        // What the keyboard already sent comes before what a program injected.
        input_event event{};
        int rc = libevdev_next_event(device_, LIBEVDEV_READ_FLAG_NORMAL, &event);
        while (rc == LIBEVDEV_READ_STATUS_SYNC)
            rc = libevdev_next_event(device_, LIBEVDEV_READ_FLAG_SYNC, &event);
        if (rc == LIBEVDEV_READ_STATUS_SUCCESS) {
            if (event.type != EV_KEY) continue;
            auto stroke = strokeOf(event.code, event.value);
            if (!stroke) continue;
            if (event.code == KEY_CAPSLOCK && event.value == 1) {
                std::lock_guard lock(mutex_);
                capsLock_ = !capsLock_;
            }
            out = *stroke;
            return true;
        }
        if (takeQueued(out)) return true;
        if (rc != -EAGAIN) return false;  // the device went away
        pollfd fds[2] = {{fd_.get(), POLLIN, 0}, {wake_.get(), POLLIN, 0}};
        if (::poll(fds, 2, static_cast<int>(timeoutMs)) <= 0) return false;
        if (fds[1].revents & POLLIN) {
            uint64_t count = 0;
            [[maybe_unused]] const auto n = ::read(wake_.get(), &count, sizeof count);
            if (takeQueued(out)) return true;
            return false;
        }
    }
}

void EvdevKeySource::interrupt() {
    const uint64_t one = 1;
    [[maybe_unused]] const auto n = ::write(wake_.get(), &one, sizeof one);
}

bool EvdevKeySource::capsLockToggled() {
    std::lock_guard lock(mutex_);
    return capsLock_;
}

bool EvdevKeySource::inject(const KeyStroke& stroke) {
    {
        std::lock_guard lock(mutex_);
        if (stroke.virtualKey == VK_CAPITAL && !stroke.up) {
            capsLock_ = !capsLock_;
            // The LED shows the toggle; a device opened read-only keeps its LED as it was.
            libevdev_kernel_set_led_value(device_, LED_CAPSL, capsLock_ ? LIBEVDEV_LED_ON : LIBEVDEV_LED_OFF);
        }
        injected_.push_back(stroke);
    }
    interrupt();
    return true;
}

}  // namespace plat
