// The host-time loop over a byte stream, and the TCP source on it.
#include <fcntl.h>
#include <netdb.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cmath>
#include <cstdint>
#include <cstring>

#include "sources.h"

namespace scope {

// Single-threaded loop: each pass checks for quit, sends what the session has queued, waits for
// input, feeds it, then ticks. All times given to the session are seconds since t0 on the steady
// clock, so a change of the wall clock cannot shift a deadline. The caller keeps ownership of the
// stream.
void runStream(Stream &stream, CaptureSession &session, const Control &control)
{
    auto t0 = std::chrono::steady_clock::now();
    auto now = [&] { return std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count(); };
    session.start(0);
    char buf[4096];
    while (session.running()) {
        if (control.quit && control.quit()) {
            session.interrupted(now());
            break;
        }
        // A lost line ends the run through session.closed with the error's text; the runtime_error
        // does not reach the caller. tick stays outside the try, so what it throws does.
        try {
            if (std::string s = session.takeSend(); !s.empty())
                stream.write(s);
            // Wake at the session's next deadline, and often enough to see the user.
            double wait = std::clamp(session.nextDeadline() - now(), 0.0, 0.05);
            pollfd p{stream.fd(), POLLIN, 0};
            // Rounding up keeps the loop from spinning on zero-length waits just before a
            // deadline: 0.0123 s left becomes 13 ms. An overdue deadline clamps to 0, and one 2 s
            // away to 50 ms.
            int r = poll(&p, 1, int(std::ceil(wait * 1000)));
            if (r < 0 && errno != EINTR)
                throw std::runtime_error(std::string("poll: ") + std::strerror(errno));
            // Hang-up and error also lead to read, which hands over bytes still buffered or throws
            // the reason. A signal (EINTR) leaves r at -1 and skips to the tick.
            if (r > 0 && (p.revents & (POLLIN | POLLHUP | POLLERR)))
                if (size_t n = stream.read(buf, sizeof buf))
                    session.feed(std::string_view(buf, n), now());
        } catch (const std::runtime_error &e) {
            session.closed(now(), e.what());
            break;
        }
        // Runs after a wait without input too, so deadlines pass on a silent line.
        session.tick(now());
    }
}

namespace {

// Owns the descriptor it is given and closes it when destroyed.
class TcpStream : public Stream
{
public:
    explicit TcpStream(int fd) : fd_(fd) {}
    ~TcpStream() override { close(fd_); }
    int fd() const override { return fd_; }
    size_t read(char *buf, size_t n) override
    {
        // MSG_DONTWAIT makes a wake-up with nothing to read return 0 instead of stalling the loop.
        // recv's own 0 means end of stream, so it must throw and not pass for "none yet".
        ssize_t r = ::recv(fd_, buf, n, MSG_DONTWAIT);
        if (r > 0)
            return size_t(r);
        if (r < 0 && (errno == EAGAIN || errno == EINTR))
            return 0;
        throw std::runtime_error(r == 0 ? "the far end closed the connection"
                                        : std::string("the connection failed: ") + std::strerror(errno));
    }
    void write(const std::string &bytes) override
    {
        size_t off = 0;
        while (off < bytes.size()) {
            // send may take only part: of 10 bytes it may accept 4, and the next pass starts at
            // offset 4. MSG_NOSIGNAL turns a closed peer into an error return where SIGPIPE would
            // end the process.
            ssize_t w = ::send(fd_, bytes.data() + off, bytes.size() - off, MSG_NOSIGNAL);
            if (w < 0 && errno == EINTR)
                continue;
            if (w <= 0)
                throw std::runtime_error(std::string("the connection failed: ") + std::strerror(errno));
            off += size_t(w);
        }
    }

private:
    int fd_;
};

class TcpSource : public Source
{
public:
    TcpSource(std::string hostPort, double timeout) : hostPort_(std::move(hostPort)), timeout_(timeout) {}
    std::string describe() const override { return "tcp " + hostPort_; }
    const char *clock() const override { return "host"; }

    // Tries the resolved addresses in order and keeps the first that connects. Malformed text
    // leaves as parseHostPort's std::invalid_argument, not as OpenError.
    void open() override
    {
        HostPort hp = parseHostPort(hostPort_);
        addrinfo hints{}, *res = nullptr;
        hints.ai_socktype = SOCK_STREAM;
        hints.ai_flags = AI_NUMERICSERV;
        if (int e = getaddrinfo(hp.host.c_str(), hp.port.c_str(), &hints, &res))
            throw OpenError("cannot connect to " + hostPort_ + ": " + gai_strerror(e));
        std::string why = "no address";
        for (addrinfo *a = res; a && fd_ < 0; a = a->ai_next) {
            // Non-blocking, so that connect returns at once and the poll below can bound the wait.
            // The timeout applies to each address separately.
            int fd = socket(a->ai_family, a->ai_socktype | SOCK_NONBLOCK, a->ai_protocol);
            if (fd < 0)
                continue;
            int r = connect(fd, a->ai_addr, a->ai_addrlen);
            if (r < 0 && errno == EINPROGRESS) {
                pollfd p{fd, POLLOUT, 0};
                r = poll(&p, 1, int(std::min(timeout_ * 1000, double(INT32_MAX))));
                // Stays ETIMEDOUT if poll reports nothing. A writable socket may have connected or
                // failed, so SO_ERROR decides: 0 for success, otherwise the cause, put in errno
                // for the shared failure branch.
                int err = ETIMEDOUT;
                socklen_t len = sizeof err;
                if (r > 0)
                    getsockopt(fd, SOL_SOCKET, SO_ERROR, &err, &len);
                errno = err;
                r = err ? -1 : 0;
            }
            if (r == 0) {
                // An Enter is one byte: it goes at once, not after the last segment's ack.
                int one = 1;
                setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
                fd_ = fd;
            } else {
                // Read before close, which may change errno. The last failure is the one reported.
                why = std::strerror(errno);
                close(fd);
            }
        }
        freeaddrinfo(res);
        if (fd_ < 0)
            throw OpenError("cannot connect to " + hostPort_ + ": " + why);
    }

    void run(CaptureSession &session, const Control &control) override
    {
        // Ownership moves to the local stream, which closes the socket however the run ends;
        // clearing fd_ prevents a second close. Another run needs another open.
        TcpStream s(fd_);
        fd_ = -1;
        runStream(s, session, control);
    }

    ~TcpSource() override
    {
        if (fd_ >= 0)
            close(fd_);
    }

private:
    std::string hostPort_;
    double timeout_;
    int fd_ = -1;
};

} // namespace

HostPort parseHostPort(const std::string &text)
{
    // The last colon splits, so an IPv6 host keeps its own: "[::1]:8080" gives host "::1" and port
    // "8080".
    size_t colon = text.rfind(':');
    if (colon == std::string::npos || colon == 0 || colon + 1 == text.size())
        throw std::invalid_argument("--tcp '" + text + "': expected HOST:PORT");
    HostPort hp{text.substr(0, colon), text.substr(colon + 1)};
    if (hp.host.size() > 2 && hp.host.front() == '[' && hp.host.back() == ']')
        hp.host = hp.host.substr(1, hp.host.size() - 2);
    // Digits only: a service name is not what veltrane-board prints, and
    // getaddrinfo would wrap 70000 to another port.
    bool digits = hp.port.size() <= 5 && hp.port.find_first_not_of("0123456789") == std::string::npos;
    // The five-digit limit is tested first, so stoi cannot throw; 99999 gets through it and fails
    // the range.
    if (!digits || std::stoi(hp.port) < 1 || std::stoi(hp.port) > 65535)
        throw std::invalid_argument("--tcp '" + text + "': the port must be a number from 1 to 65535");
    return hp;
}

// Nothing is parsed or connected here; a bad address shows up in open.
std::unique_ptr<Source> tcpSource(const std::string &hostPort, double connectTimeout)
{
    return std::make_unique<TcpSource>(hostPort, connectTimeout);
}

} // namespace scope
