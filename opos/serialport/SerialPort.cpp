/*
 * Implements the COM serial port object over an already opened termios descriptor. Each setter
 * reads the line's current attributes, changes one setting and writes them back, and Write pushes
 * bytes out, waiting for room when the line is full. The constructor starts a reader thread that
 * polls the device and a stop pipe, turning received bytes into event calls on every connected
 * sink. The destructor signals that pipe and joins the thread before any descriptor is closed.
 * devicePath maps a port number to a device, from the registry or a default name.
 */
#include "opos/serialport/SerialPort.h"

#include <fcntl.h>
#include <poll.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>
#include <vector>

#include "platform/base/WinError.h"
#include "platform/com/SafeArray.h"
#include "platform/registry/Registry.h"

namespace opos {

using namespace plat;

namespace {

constexpr const char* kPortsKey = "SOFTWARE\\ZUN\\Vesk\\SerialPorts";

// Returns 0 for any rate not listed, which SetBaudRate uses as its check: 9600 gives B9600, but
// 14400 gives 0 and E_INVALIDARG.
speed_t speedOf(int32_t baud) {
    switch (baud) {
        case 1200:
            return B1200;
        case 2400:
            return B2400;
        case 4800:
            return B4800;
        case 9600:
            return B9600;
        case 19200:
            return B19200;
        case 38400:
            return B38400;
        case 57600:
            return B57600;
        case 115200:
            return B115200;
        default:
            return 0;
    }
}

}  // namespace

SerialPort::SerialPort(IUnknown* outer, int fd)
    : ComObject(outer), fd_(fd), events_(*this, IID__ISerialPortEvents) {
    // The reader starts only if the stop pipe opens; otherwise the port still writes but fires no
    // events, and the destructor has no thread to join.
    if (::pipe2(wake_, O_CLOEXEC) == 0) reader_ = std::thread([this] { readLoop(); });
}

SerialPort::~SerialPort() {
    if (reader_.joinable()) {
        const char stop = 1;
        // One byte on the pipe wakes the reader's poll on wake_[0], and it returns. Descriptors
        // close only after the join, so the reader never polls a closed one.
        [[maybe_unused]] ssize_t n = ::write(wake_[1], &stop, 1);
        reader_.join();
    }
    for (int fd : {wake_[0], wake_[1], fd_})
        if (fd >= 0) ::close(fd);
}

void* SerialPort::findInterface(const IID& iid) {
    if (iid == ISerialPort::kIid) return static_cast<ISerialPort*>(this);
    if (iid == IConnectionPointContainer::kIid) return static_cast<IConnectionPointContainer*>(this);
    return nullptr;
}

HRESULT SerialPort::FindConnectionPoint(const IID& iid, IConnectionPoint** out) {
    if (!out) return E_POINTER;
    *out = nullptr;
    if (iid != IID__ISerialPortEvents) return CONNECT_E_NOCONNECTION;
    // The caller receives an added reference and must release it.
    events_.AddRef();
    *out = &events_;
    return S_OK;
}

// Read-modify-write keeps the other settings, so setters can be called in any order.
HRESULT SerialPort::applyAttribute(void (*change)(termios&, int32_t), int32_t value) {
    termios t{};
    if (::tcgetattr(fd_, &t) != 0) return hresultFromWin32(ERROR_GEN_FAILURE);
    change(t, value);
    return ::tcsetattr(fd_, TCSANOW, &t) == 0 ? S_OK : hresultFromWin32(ERROR_GEN_FAILURE);
}

HRESULT SerialPort::SetBaudRate(int32_t baud) {
    if (!speedOf(baud)) return E_INVALIDARG;
    return applyAttribute(
        [](termios& t, int32_t b) {
            cfsetispeed(&t, speedOf(b));
            cfsetospeed(&t, speedOf(b));
        },
        baud);
}

HRESULT SerialPort::SetDataBits(int32_t bits) {
    if (bits < 5 || bits > 8) return E_INVALIDARG;
    return applyAttribute(
        [](termios& t, int32_t b) {
            t.c_cflag &= ~CSIZE;
            t.c_cflag |= b == 5 ? CS5 : b == 6 ? CS6 : b == 7 ? CS7 : CS8;
        },
        bits);
}

HRESULT SerialPort::SetParity(int32_t parity) {
    if (parity < 0 || parity > 2) return E_INVALIDARG;
    return applyAttribute(
        [](termios& t, int32_t p) {
            t.c_cflag &= ~(PARENB | PARODD);
            // 0 clears parity, 1 sets PARENB and PARODD (odd), 2 sets PARENB alone (even).
            if (p) t.c_cflag |= PARENB | (p == 1 ? PARODD : 0);
        },
        parity);
}

HRESULT SerialPort::SetStopBits(int32_t stopBits) {
    if (stopBits != 0 && stopBits != 2) return E_INVALIDARG;
    return applyAttribute(
        [](termios& t, int32_t s) {
            if (s == 2)
                t.c_cflag |= CSTOPB;
            else
                t.c_cflag &= ~CSTOPB;
        },
        stopBits);
}

HRESULT SerialPort::SetReadTimeout(int32_t ms) {
    // The reader waits for the line with poll; a burst's bytes come as they arrive.
    return ms < 0 ? E_INVALIDARG : S_OK;
}

HRESULT SerialPort::SetWriteTimeout(int32_t ms) {
    if (ms < 0) return E_INVALIDARG;
    writeTimeoutMs_ = ms;
    return S_OK;
}

HRESULT SerialPort::Write(VARIANT data, int32_t flush) {
    if (data.vt != (VT_ARRAY | VT_UI1) || !data.parray) return E_INVALIDARG;
    std::span<const uint8_t> bytes = safeArrayBytes(data.parray);
    while (!bytes.empty()) {
        const ssize_t n = ::write(fd_, bytes.data(), bytes.size());
        if (n < 0 && errno == EINTR) continue;
        if (n < 0 && errno == EAGAIN) {
            // The line's output is full: it gets the write time-out to take more, no longer.
            pollfd out{fd_, POLLOUT, 0};
            // The time-out applies to each wait, not the whole write: a 750 ms time-out with three
            // full stalls can take over two seconds in all.
            const int ready = ::poll(&out, 1, writeTimeoutMs_.load());
            if (ready < 0 && errno == EINTR) continue;
            if (ready <= 0 || (out.revents & (POLLERR | POLLHUP | POLLNVAL)))
                return hresultFromWin32(ERROR_GEN_FAILURE);
            continue;
        }
        if (n <= 0) return hresultFromWin32(ERROR_GEN_FAILURE);
        // Writes may be partial: of 300 bytes, a write taking 256 leaves 44 for the next pass.
        bytes = bytes.subspan(static_cast<size_t>(n));
    }
    // tcdrain waits until the queued output has been sent; its result is ignored.
    if (flush) ::tcdrain(fd_);
    return S_OK;
}

void SerialPort::fire(DISPID id, VARIANT& arg) {
    for (auto& sink : events_.sinks()) dispatchCall(sink.get(), id, DISPATCH_METHOD, &arg, 1, nullptr);
}

void SerialPort::readLoop() {
    pollfd fds[2] = {{fd_, POLLIN, 0}, {wake_[0], POLLIN, 0}};
    for (;;) {
        if (::poll(fds, 2, -1) < 0) {
            if (errno == EINTR) continue;
            return;
        }
        // The stop pipe is checked before reading, so a stop wins even while data is pending.
        if (fds[1].revents) return;
        uint8_t buffer[256];
        const ssize_t n = ::read(fd_, buffer, sizeof buffer);
        if (n < 0 && (errno == EINTR || errno == EAGAIN)) continue;
        if (n <= 0) {
            // The line hung up (the device is gone): said once, then the port reads no more.
            VARIANT error{};
            error.vt = VT_I4;
            // A read of 0 bytes is end of file, reported with code 0; a failed read reports its
            // errno.
            error.lVal = n < 0 ? errno : 0;
            fire(kSerialPortError, error);
            return;
        }
        VARIANT received{};
        received.vt = VT_ARRAY | VT_UI1;
        received.parray = safeArrayFromBytes(std::span<const uint8_t>(buffer, static_cast<size_t>(n)));
        fire(kSerialPortReceived, received);
        // The array is freed once every sink has been called, so it is valid only during those
        // calls.
        VariantClear(&received);
    }
}

std::string SerialPort::devicePath(int32_t portNumber) {
    if (portNumber < 1 || portNumber > 256) return {};
    Handle key = 0;
    std::string path;
    if (regOpenKey(HKEY_LOCAL_MACHINE, kPortsKey, key) == 0) {
        // A string value named COM<n> under kPortsKey overrides the default device.
        regQueryString(key, "COM" + std::to_string(portNumber), path);
        regCloseKey(key);
    }
    // With no registry entry, COM1 maps to /dev/ttyS0 and COM256 to /dev/ttyS255.
    if (path.empty()) path = "/dev/ttyS" + std::to_string(portNumber - 1);
    return path;
}

}  // namespace opos
