// Where the samples come from: a serial port, the board emulator's TCP
// console, or a board emulated in-process. Each runs a CaptureSession to
// its end in its own clock (host seconds, or simulated seconds in-process).
#ifndef SCOPE_SOURCES_H
#define SCOPE_SOURCES_H

#include <functional>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include "capture_session.h"

namespace board {
struct BoardOptions;
}

namespace scope {

// The device cannot be opened: missing, busy, no permission, refused.
class OpenError : public std::runtime_error
{
public:
    using std::runtime_error::runtime_error;
};

struct Control
{
    // Polled often during a run; true ends it as the user's wish.
    std::function<bool()> quit;
};

class Source
{
public:
    virtual ~Source() = default;
    virtual std::string describe() const = 0;  // "serial /dev/ttyUSB0", for Recording::source
    virtual const char *clock() const = 0;     // "host" or "simulated"
    virtual void open() = 0;                   // throws OpenError
    virtual void run(CaptureSession &session, const Control &control) = 0;
};

std::unique_ptr<Source> serialSource(const std::string &device, int baud);
std::unique_ptr<Source> tcpSource(const std::string &hostPort, double connectTimeout);

// The rates serialSource sets, on a port the serial library knows and on a
// bare terminal device alike; "300, 600, ..." for messages.
bool standardBaud(long long baud);
std::string standardBauds();

// "HOST:PORT" (an IPv6 HOST in brackets), PORT a decimal 1 to 65535;
// throws std::invalid_argument saying what is wrong.
struct HostPort
{
    std::string host, port;
};
HostPort parseHostPort(const std::string &text);
std::unique_ptr<Source> boardSource(const std::string &image, const board::BoardOptions &options);

// "NAME  description" for each port the serial library finds.
std::vector<std::string> listSerialPorts();

// A byte stream with a descriptor to wait on; the host-time loop that serial
// ports and TCP share.
class Stream
{
public:
    virtual ~Stream() = default;
    virtual int fd() const = 0;
    // Bytes read (>0), 0 for none yet, or throws std::runtime_error when the line is gone.
    virtual size_t read(char *buf, size_t n) = 0;
    virtual void write(const std::string &bytes) = 0;
};
void runStream(Stream &stream, CaptureSession &session, const Control &control);

} // namespace scope

#endif // SCOPE_SOURCES_H
