// A serial port through libserialport: 8N1, no flow control, the baud rate
// given. Opening failures name the cause, since they are the usual trouble
// with real boards (wrong name, another program on the port, no permission).
#include <libserialport.h>
#include <sys/ioctl.h>

#include <cerrno>
#include <cstring>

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

class SerialSource : public Source
{
public:
    SerialSource(std::string device, int baud) : device_(std::move(device)), baud_(baud) {}
    ~SerialSource() override
    {
        if (port_) {
            sp_close(port_);
            sp_free_port(port_);
        }
    }
    std::string describe() const override { return "serial " + device_; }
    const char *clock() const override { return "host"; }

    void open() override
    {
        errno = 0;
        if (sp_get_port_by_name(device_.c_str(), &port_) != SP_OK) {
            port_ = nullptr;
            throw OpenError("cannot open " + device_ + ": " + (errno ? openProblem(errno) : lastError()));
        }
        errno = 0;
        if (sp_open(port_, SP_MODE_READ_WRITE) != SP_OK) {
            int e = errno;
            sp_free_port(port_);
            port_ = nullptr;
            throw OpenError("cannot open " + device_ + ": " + (e ? openProblem(e) : lastError()));
        }
        if (sp_set_baudrate(port_, baud_) != SP_OK || sp_set_bits(port_, 8) != SP_OK ||
            sp_set_parity(port_, SP_PARITY_NONE) != SP_OK || sp_set_stopbits(port_, 1) != SP_OK ||
            sp_set_xon_xoff(port_, SP_XONXOFF_DISABLED) != SP_OK || sp_set_cts(port_, SP_CTS_IGNORE) != SP_OK ||
            sp_set_dsr(port_, SP_DSR_IGNORE) != SP_OK)
            throw OpenError("cannot set " + device_ + " to " + std::to_string(baud_) + " 8N1: " + lastError());
    }

    void run(CaptureSession &session, const Control &control) override
    {
        SerialStream s(port_, device_);
        runStream(s, session, control);
    }

private:
    std::string device_;
    int baud_;
    sp_port *port_ = nullptr;
};

} // namespace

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
