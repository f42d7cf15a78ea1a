// A serial port through libserialport: 8N1, no flow control, the baud rate
// given, held exclusively while the tool runs. Opening failures name the
// cause, since they are the usual trouble with real boards (wrong name,
// another program on the port, no permission). The library finds a port
// only through its entry in /sys/class/tty, which pseudo-terminals (the
// board emulator's --uart0 pty, socat) lack; those are set up with termios.
#include <fcntl.h>
#include <libserialport.h>
#include <sys/file.h>
#include <sys/ioctl.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <utility>

#include "sources.h"

namespace scope {

namespace {

std::string lastError()
{
    char *m = sp_last_error_message();
    std::string s = m ? m : "unknown error";
    sp_free_error_message(m);
    return s;
}

std::string openProblem(int err)
{
    switch (err) {
    case ENOENT: case ENODEV: case ENXIO: return "no such device";
    case EACCES: case EPERM: return "permission denied (is your user in the device's group, e.g. dialout?)";
    case EBUSY: return "busy: another program holds it exclusively";
    case ENOTTY: case EINVAL: return "not a serial port";
    default: return std::strerror(err);
    }
}

class SerialStream : public Stream
{
public:
    SerialStream(sp_port *port, std::string name) : port_(port), name_(std::move(name))
    {
        sp_get_port_handle(port_, &fd_);
    }
    int fd() const override { return fd_; }
    size_t read(char *buf, size_t n) override
    {
        int r = sp_nonblocking_read(port_, buf, n);
        if (r < 0)
            throw std::runtime_error(name_ + ": " + lastError());
        if (r == 0) {
            // Readable but nothing there: the line has gone (a pty whose far end closed).
            int avail = 0;
            if (ioctl(fd_, FIONREAD, &avail) < 0)
                throw std::runtime_error(name_ + " went away");
        }
        return size_t(r);
    }
    void write(const std::string &bytes) override
    {
        if (sp_blocking_write(port_, bytes.data(), bytes.size(), 2000) != int(bytes.size()))
            throw std::runtime_error(name_ + ": cannot write: " + lastError());
    }

private:
    sp_port *port_;
    std::string name_;
    int fd_ = -1;
};

// A terminal device the library cannot describe: a pseudo-terminal.
class TtyStream : public Stream
{
public:
    TtyStream(int fd, std::string name) : fd_(fd), name_(std::move(name)) {}
    ~TtyStream() override { close(fd_); }
    int fd() const override { return fd_; }
    size_t read(char *buf, size_t n) override
    {
        ssize_t r = ::read(fd_, buf, n);
        if (r > 0)
            return size_t(r);
        if (r < 0 && (errno == EAGAIN || errno == EINTR))
            return 0;
        throw std::runtime_error(name_ + " went away");  // EIO: the far side closed
    }
    void write(const std::string &bytes) override
    {
        if (::write(fd_, bytes.data(), bytes.size()) != ssize_t(bytes.size()))
            throw std::runtime_error(name_ + ": cannot write: " + std::strerror(errno));
    }

private:
    int fd_;
    std::string name_;
};

// Linux has a termios constant for each; libserialport could set others
// (through termios2) but the bare terminal path could not.
const std::pair<int, speed_t> kBauds[] = {
    {300, B300},         {600, B600},         {1200, B1200},       {2400, B2400},       {4800, B4800},
    {9600, B9600},       {19200, B19200},     {38400, B38400},     {57600, B57600},     {115200, B115200},
    {230400, B230400},   {460800, B460800},   {500000, B500000},   {576000, B576000},   {921600, B921600},
    {1000000, B1000000}, {1152000, B1152000}, {1500000, B1500000}, {2000000, B2000000}, {2500000, B2500000},
    {3000000, B3000000}, {3500000, B3500000}, {4000000, B4000000},
};

speed_t speedOf(int baud)
{
    for (const auto &[b, sp] : kBauds)
        if (b == baud)
            return sp;
    throw std::invalid_argument("baud rate " + std::to_string(baud) + " is not one of " + standardBauds());
}

class SerialSource : public Source
{
public:
    SerialSource(std::string device, int baud) : device_(std::move(device)), baud_(baud) {}
    ~SerialSource() override
    {
        if (ttyFd_ >= 0)
            ::close(ttyFd_);
        if (port_) {
            sp_close(port_);
            sp_free_port(port_);
        }
    }
    std::string describe() const override { return "serial " + device_; }
    const char *clock() const override { return "host"; }

    void open() override
    {
        if (sp_get_port_by_name(device_.c_str(), &port_) != SP_OK) {
            port_ = nullptr;
            openTty();
            return;
        }
        errno = 0;
        if (sp_open(port_, SP_MODE_READ_WRITE) != SP_OK) {
            int e = errno;
            sp_free_port(port_);
            port_ = nullptr;
            throw OpenError("cannot open " + device_ + ": " + (e ? openProblem(e) : lastError()));
        }
        int fd = -1;
        sp_get_port_handle(port_, &fd);
        exclusive(fd);  // before the settings, which would change them under the holder
        if (sp_set_baudrate(port_, baud_) != SP_OK || sp_set_bits(port_, 8) != SP_OK ||
            sp_set_parity(port_, SP_PARITY_NONE) != SP_OK || sp_set_stopbits(port_, 1) != SP_OK ||
            sp_set_xon_xoff(port_, SP_XONXOFF_DISABLED) != SP_OK || sp_set_cts(port_, SP_CTS_IGNORE) != SP_OK ||
            sp_set_dsr(port_, SP_DSR_IGNORE) != SP_OK)
            throw OpenError("cannot set " + device_ + " to " + std::to_string(baud_) + " 8N1: " + lastError());
    }

    void run(CaptureSession &session, const Control &control) override
    {
        if (ttyFd_ >= 0) {
            TtyStream s(ttyFd_, device_);
            ttyFd_ = -1;
            runStream(s, session, control);
            return;
        }
        SerialStream s(port_, device_);
        runStream(s, session, control);
    }

private:
    // TIOCEXCL keeps other users out, but not root; a lock on the device
    // keeps out another veltrane-scope whoever runs it.
    void exclusive(int fd)
    {
        if (fd < 0)
            return;
        if (flock(fd, LOCK_EX | LOCK_NB) != 0)
            throw OpenError("cannot open " + device_ + ": " +
                            (errno == EWOULDBLOCK ? openProblem(EBUSY) : std::string(std::strerror(errno))));
        if (ioctl(fd, TIOCEXCL) != 0 && errno != ENOTTY)
            throw OpenError("cannot hold " + device_ + " exclusively: " + std::strerror(errno));
    }

    void openTty()
    {
        int fd = ::open(device_.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK);
        if (fd < 0)
            throw OpenError("cannot open " + device_ + ": " + openProblem(errno));
        termios t;
        if (!isatty(fd) || tcgetattr(fd, &t) != 0) {
            ::close(fd);
            throw OpenError("cannot open " + device_ + ": " + openProblem(ENOTTY));
        }
        ttyFd_ = fd;  // closed by the destructor from here on
        exclusive(fd);
        cfmakeraw(&t);
        t.c_cflag |= CLOCAL | CREAD;
        t.c_cflag &= tcflag_t(~(CSTOPB | PARENB | CRTSCTS));
        speed_t sp = speedOf(baud_);
        cfsetispeed(&t, sp);
        cfsetospeed(&t, sp);
        if (tcsetattr(fd, TCSANOW, &t) != 0)
            throw OpenError("cannot set " + device_ + " to " + std::to_string(baud_) + " 8N1: " + std::strerror(errno));
    }

    std::string device_;
    int baud_;
    sp_port *port_ = nullptr;
    int ttyFd_ = -1;
};

} // namespace

bool standardBaud(long long baud)
{
    for (const auto &b : kBauds)
        if (b.first == baud)
            return true;
    return false;
}

std::string standardBauds()
{
    std::string s;
    for (const auto &b : kBauds)
        s += (s.empty() ? "" : ", ") + std::to_string(b.first);
    return s;
}

std::unique_ptr<Source> serialSource(const std::string &device, int baud)
{
    return std::make_unique<SerialSource>(device, baud);
}

std::vector<std::string> listSerialPorts()
{
    std::vector<std::string> out;
    sp_port **ports = nullptr;
    if (sp_list_ports(&ports) != SP_OK)
        throw std::runtime_error("cannot list the serial ports: " + lastError());
    for (sp_port **p = ports; *p; ++p) {
        std::string line = sp_get_port_name(*p);
        if (const char *d = sp_get_port_description(*p); d && *d)
            line += "  " + std::string(d);
        if (sp_get_port_transport(*p) == SP_TRANSPORT_USB) {
            const char *m = sp_get_port_usb_manufacturer(*p), *pr = sp_get_port_usb_product(*p);
            if (m || pr)
                line += std::string("  (USB") + (m ? std::string(" ") + m : "") + (pr ? std::string(" ") + pr : "") + ")";
        }
        out.push_back(line);
    }
    sp_free_port_list(ports);
    return out;
}

} // namespace scope
