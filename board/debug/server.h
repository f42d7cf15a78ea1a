// The gdb server: a TCP listener on 127.0.0.1, one debugger at a time,
// and the loop that runs the target while nobody is attached, stops it
// when one attaches, and serves the debugger's packets while it is halted.
#ifndef BOARD_DEBUG_SERVER_H
#define BOARD_DEBUG_SERVER_H

#include <deque>
#include <functional>
#include <memory>
#include <string>

#include "protocol.h"
#include "rsp.h"
#include "target.h"

namespace board::debug {

struct ServerOptions
{
    int port = 0;        // 0: the system picks a free one (see port())
    bool wait = false;   // hold the target (at its reset vector) until a debugger attaches and resumes it
    // Asked while the server waits for a debugger or for its packets: true
    // ends the run (a signal to the process).
    std::function<bool()> quit;
    // One line at a time, for standard error: attach, detach, refusals.
    std::function<void(const std::string &)> log;
};

class GdbServer
{
public:
    // Listens at once; throws std::runtime_error when the port is taken.
    GdbServer(DebugTarget &target, ServerOptions options);
    ~GdbServer();
    GdbServer(const GdbServer &) = delete;
    GdbServer &operator=(const GdbServer &) = delete;

    int port() const { return port_; }
    bool attached() const { return client_ >= 0; }

    // Runs the target until the run is over: an Exited stop (the board's own
    // end, told to an attached debugger as an exit reply), or the debugger's
    // `k` (killed() is then true), or quit.
    Stop run();
    bool killed() const { return killed_; }
    bool quitted() const { return quitted_; }

    // For Poll: the target is running.
    bool pollRunning();

private:
    class RunningPoll;
    bool acceptClient();           // a debugger knocks: take it, or refuse it if one is attached
    void refuseOthers();
    void dropClient(const char *why);
    bool readClient(int timeoutMs);  // false: the debugger went away (or quit)
    bool send(const std::string &payload);
    void sendRaw(const std::string &bytes);
    // Serves packets until one asks for something other than a reply.
    Action serve();

    DebugTarget &target_;
    ServerOptions opt_;
    int listen_ = -1, client_ = -1, port_ = 0;
    std::unique_ptr<RspReader> reader_;
    std::unique_ptr<Protocol> proto_;
    std::deque<RspEvent> pending_;
    std::string lastSent_;
    bool killed_ = false, quitted_ = false;
    bool justAttached_ = false;
};

} // namespace board::debug

#endif // BOARD_DEBUG_SERVER_H
