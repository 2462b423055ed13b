#include "opos/serialport/SerialPortFactory.h"

#include <fcntl.h>
#include <sys/file.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>
#include <string>

#include "opos/serialport/SerialPort.h"
#include "platform/base/WinError.h"

namespace opos {

using namespace plat;

void* SerialPortFactory::findInterface(const IID& iid) {
    return iid == ISerialPortFactory::kIid ? static_cast<ISerialPortFactory*>(this) : nullptr;
}

HRESULT SerialPortFactory::OpenPort(int32_t portNumber, ISerialPort** port) {
    if (!port) return E_POINTER;
    *port = nullptr;
    const std::string path = SerialPort::devicePath(portNumber);
    if (path.empty() || path[0] != '/') return E_INVALIDARG;
    // Non-blocking: the reader waits in poll and a read never sleeps, so closing the port never waits
    // for the line.
    const int fd = ::open(path.c_str(), O_RDWR | O_NOCTTY | O_CLOEXEC | O_NONBLOCK);
    if (fd < 0) {
        if (errno == EBUSY) return hresultFromWin32(ERROR_ACCESS_DENIED);  // held exclusively elsewhere
        return hresultFromWin32(errno == ENOENT ? ERROR_FILE_NOT_FOUND : ERROR_ACCESS_DENIED);
    }
    // Only a terminal is a serial port: a plain file or anything else named here is refused.
    termios t{};
    if (!::isatty(fd) || ::tcgetattr(fd, &t) != 0) {
        ::close(fd);
        return E_INVALIDARG;
    }
    // A serial port has one opener: two readers of one line would each take bytes meant for the other.
    // The lock holds against every opener of this component, whatever its privileges, and goes with the
    // descriptor: at the close, or with a killed opener. The terminal's own exclusive mode (TIOCEXCL) is
    // not taken: it belongs to the terminal, not to the descriptor, and would outlive its opener, turning
    // away every later open by any user but root.
    if (::flock(fd, LOCK_EX | LOCK_NB) != 0) {
        ::close(fd);
        return hresultFromWin32(ERROR_ACCESS_DENIED);
    }
    cfmakeraw(&t);
    t.c_cflag |= CLOCAL | CREAD;
    ::tcsetattr(fd, TCSANOW, &t);
    return createComObject<SerialPort>(nullptr, ISerialPort::kIid, reinterpret_cast<void**>(port), fd);
}

}  // namespace opos
