// A listening TCP socket on 127.0.0.1 only: the console's and the
// debugger's, which nobody off this machine should reach.
#ifndef BOARD_COMMON_LOOPBACK_H
#define BOARD_COMMON_LOOPBACK_H

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <stdexcept>
#include <string>

namespace board {

// Non-blocking, close-on-exec; port 0 picks a free one, which `bound` gets.
// Throws std::runtime_error "WHO: cannot listen on 127.0.0.1:PORT: why".
inline int listenLoopback(int port, int backlog, const std::string &who, int &bound)
{
    int fd = socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
    int one = 1;
    if (fd >= 0)
        setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    a.sin_port = htons(uint16_t(port));
    if (fd < 0 || bind(fd, reinterpret_cast<sockaddr *>(&a), sizeof a) || listen(fd, backlog)) {
        std::string why = std::strerror(errno);
        if (fd >= 0)
            close(fd);
        throw std::runtime_error(who + ": cannot listen on 127.0.0.1:" + std::to_string(port) + ": " + why);
    }
    socklen_t len = sizeof a;
    getsockname(fd, reinterpret_cast<sockaddr *>(&a), &len);
    bound = ntohs(a.sin_port);
    return fd;
}

} // namespace board

#endif // BOARD_COMMON_LOOPBACK_H
