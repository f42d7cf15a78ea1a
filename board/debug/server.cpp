/*
 * Serves one gdb connection at a time over TCP and alternates between running the target and
 * answering packets while it is halted. run is the outer loop: it resumes the target, reports the
 * stop and calls serve, which handles packets until one asks for more than a reply. While the
 * target runs it calls back through RunningPoll, so interrupts, new connections and lost ones are
 * noticed. Any send or read may drop the client, so client_ is tested again after each; -1 means
 * nobody is attached.
 */
#include "server.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstring>
#include <stdexcept>

#include "loopback.h"

namespace board::debug {

namespace {

constexpr int kSendTimeoutMs = 10000;  // a debugger that stops reading is dropped
constexpr int kServeTickMs = 200;      // how often a blocked server looks at quit

} // namespace

// Handed to target_.resume; each call looks at the sockets without waiting and says whether the
// target should halt.
class GdbServer::RunningPoll : public Poll
{
public:
    explicit RunningPoll(GdbServer &s) : s_(s) {}
    bool haltRequested() override { return s_.pollRunning(); }

private:
    GdbServer &s_;
};

GdbServer::GdbServer(DebugTarget &target, ServerOptions options) : target_(target), opt_(std::move(options))
{
    listen_ = listenLoopback(opt_.port, 2, "gdb server", port_);
}

// Closes the sockets only. The target is not called from here, neither to remove breakpoints nor
// to be told of a detach.
GdbServer::~GdbServer()
{
    if (client_ >= 0)
        close(client_);
    if (listen_ >= 0)
        close(listen_);
}

// True only when a new debugger was taken on. pollRunning passes that on as its request to halt.
bool GdbServer::acceptClient()
{
    // The client socket does not block, which lets sendRaw apply its own time limit and readClient
    // return when there is nothing to read.
    int c = accept4(listen_, nullptr, nullptr, SOCK_NONBLOCK | SOCK_CLOEXEC);
    if (c < 0)
        return false;
    if (client_ >= 0) {
        // One debugger at a time, as a probe: the second is turned away.
        close(c);
        if (opt_.log)
            opt_.log("gdb: refused a second debugger while one is attached");
        return false;
    }
    int one = 1;
    // gdb waits for each small reply before it goes on; without this they could be held back to be
    // merged with later ones.
    setsockopt(c, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
    client_ = c;
    // A new reader and protocol for each debugger, so no half packet, no-ack mode or stop reason
    // is left over from the one before.
    reader_ = std::make_unique<RspReader>(kPacketSize);
    proto_ = std::make_unique<Protocol>(target_);
    pending_.clear();
    lastSent_.clear();
    // Tells run that the halt to come is due to the attach and is not a stop to report.
    justAttached_ = true;
    target_.debuggerAttached(true);
    if (opt_.log)
        opt_.log("gdb: debugger attached");
    return true;
}

// Takes and closes every waiting connection without blocking. Left in the queue, they would keep
// the listening socket readable and wake each poll at once.
void GdbServer::refuseOthers()
{
    pollfd p{listen_, POLLIN, 0};
    while (poll(&p, 1, 0) > 0 && (p.revents & POLLIN)) {
        int c = accept4(listen_, nullptr, nullptr, SOCK_NONBLOCK | SOCK_CLOEXEC);
        if (c < 0)
            break;
        close(c);
        if (opt_.log)
            opt_.log("gdb: refused a second debugger while one is attached");
    }
}

void GdbServer::dropClient(const char *why)
{
    // Makes a second call harmless, so callers may drop after a send that has already done so.
    if (client_ < 0)
        return;
    close(client_);
    client_ = -1;
    // The debugger's breakpoints leave with it; the board runs on.
    if (proto_)
        proto_->dropBreakpoints();
    pending_.clear();
    target_.debuggerAttached(false);
    if (opt_.log)
        opt_.log(std::string("gdb: debugger ") + why + "; the board runs on");
}

// Sends everything or drops the client. The time limit runs over the whole message and does not
// start again with each part sent.
void GdbServer::sendRaw(const std::string &bytes)
{
    size_t off = 0;
    auto start = std::chrono::steady_clock::now();
    while (client_ >= 0 && off < bytes.size()) {
        // MSG_NOSIGNAL turns a closed connection into an error here; otherwise SIGPIPE could end
        // the process.
        ssize_t n = ::send(client_, bytes.data() + off, bytes.size() - off, MSG_NOSIGNAL);
        if (n > 0) {
            off += size_t(n);
            continue;
        }
        if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR)) {
            auto spent = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - start);
            if (spent.count() > kSendTimeoutMs) {
                dropClient("stopped reading");
                return;
            }
            pollfd p{client_, POLLOUT, 0};
            // Waits for room in slices of 100 ms, so that the time limit is looked at again even
            // if none comes.
            poll(&p, 1, 100);
            continue;
        }
        dropClient("went away");
        return;
    }
}

bool GdbServer::send(const std::string &payload)
{
    // The framed bytes are kept so that a Nak can be answered with exactly the same packet.
    lastSent_ = framePacket(payload);
    sendRaw(lastSent_);
    return client_ >= 0;
}

// Waits up to timeoutMs and queues what arrived as events. A quiet timeout is still true; false
// means that there is no client, that it has just been dropped or that poll failed.
bool GdbServer::readClient(int timeoutMs)
{
    if (client_ < 0)
        return false;
    pollfd p[2] = {{client_, POLLIN, 0}, {listen_, POLLIN, 0}};
    int n = poll(p, 2, timeoutMs);
    if (n < 0)
        return errno == EINTR;
    if (p[1].revents & POLLIN)
        refuseOthers();
    // A hang-up or an error also goes on to recv, which tells them from data still to be read.
    if (!(p[0].revents & (POLLIN | POLLHUP | POLLERR)))
        return true;
    uint8_t buf[4096];
    ssize_t got = recv(client_, buf, sizeof buf, 0);
    if (got < 0 && (errno == EAGAIN || errno == EINTR))
        return true;
    if (got <= 0) {
        dropClient(reader_ && reader_->inPacket() ? "went away in the middle of a packet" : "detached by closing");
        return false;
    }
    std::vector<RspEvent> ev;
    reader_->feed(buf, size_t(got), ev);
    for (RspEvent &e : ev)
        pending_.push_back(std::move(e));
    return true;
}

// Called while the target runs, so it never waits for input. True asks for a halt.
bool GdbServer::pollRunning()
{
    if (client_ < 0) {
        // Nobody attached: a debugger that comes halts the target.
        pollfd p{listen_, POLLIN, 0};
        if (poll(&p, 1, 0) > 0 && (p.revents & POLLIN))
            return acceptClient();
        return false;
    }
    if (!readClient(0))
        return false;  // the debugger left while the target ran: it runs on
    // While running, gdb sends only the interrupt; anything else waits for
    // the stop. Bad packets are NAKed at once.
    bool halt = false;
    // Interrupts and acks are taken out wherever they stand in the queue; the rest keeps its order
    // for serve.
    for (auto it = pending_.begin(); it != pending_.end();) {
        if (it->kind == RspEvent::Interrupt) {
            halt = true;
            it = pending_.erase(it);
        } else if (it->kind == RspEvent::Ack) {
            it = pending_.erase(it);
        } else {
            ++it;
        }
    }
    return halt;
}

// Answers packets for as long as a reply is enough and returns the first Action that resumes,
// detaches or kills. A lost client counts as a detach with nothing to send, a request to quit as a
// kill.
Action GdbServer::serve()
{
    for (;;) {
        while (client_ >= 0 && !pending_.empty()) {
            // Taken out of the queue before it is handled, since a failed send drops the client
            // and clears the queue.
            RspEvent e = std::move(pending_.front());
            pending_.pop_front();
            // Read before the packet is handled, so the one that turns acknowledgements off is
            // itself still acknowledged.
            bool ack = !proto_->noAck();
            switch (e.kind) {
            case RspEvent::Ack: case RspEvent::Interrupt:
                break;  // an interrupt while halted: nothing to stop
            case RspEvent::Nak:
                if (ack && !lastSent_.empty())
                    sendRaw(lastSent_);
                break;
            case RspEvent::BadChecksum:
                if (ack)
                    sendRaw("-");
                break;
            case RspEvent::Oversized:
                if (ack)
                    sendRaw("+");
                // The checksum was good, so the packet is acknowledged and refused; a Nak would
                // only bring the same long packet again.
                send("E01");
                break;
            case RspEvent::Packet: {
                if (ack)
                    sendRaw("+");
                Action a = proto_->handle(e.payload);
                for (const std::string &o : a.output)
                    send("O" + toHex(o));
                if (a.kind == Action::Reply) {
                    send(a.reply);
                    break;
                }
                return a;
            }
            }
        }
        if (client_ < 0)
            return Action{Action::Detach, "", {}, {}};
        // The short wait lets the loop reach the quit check even when gdb is silent.
        if (!readClient(kServeTickMs) && client_ < 0)
            return Action{Action::Detach, "", {}, {}};
        if (opt_.quit && opt_.quit()) {
            quitted_ = true;
            return Action{Action::Kill, "", {}, {}};
        }
    }
}

// halted says which half of the loop comes next: false runs the board with no debugger in control,
// true goes straight to serve.
Stop GdbServer::run()
{
    RunningPoll poll(*this);
    bool halted = false;
    if (opt_.wait) {
        // Held at the reset vector until a debugger comes.
        while (client_ < 0) {
            pollfd p{listen_, POLLIN, 0};
            ::poll(&p, 1, kServeTickMs);
            if (p.revents & POLLIN)
                acceptClient();
            if (client_ < 0 && opt_.quit && opt_.quit()) {
                quitted_ = true;
                Stop s;
                s.kind = StopKind::Exited;
                s.message = "ended while waiting for a debugger";
                return s;
            }
        }
        halted = true;
    }
    for (;;) {
        if (!halted) {
            // Comes back when the run ends or a debugger attaches. If that debugger has left again
            // by then, the loop simply resumes.
            Stop s = target_.resume(Resume{}, poll);
            if (s.kind == StopKind::Exited) {
                if (client_ >= 0) {
                    if (!s.message.empty())
                        send("O" + toHex(s.message + "\n"));
                    send(proto_->stopReply(s));
                    dropClient("was told the run is over");
                }
                return s;
            }
            if (client_ < 0)
                continue;  // not the debugger's stop (it left meanwhile)
            if (justAttached_) {
                // It halted because the debugger came: gdb asks `?` first.
                Stop a;
                a.kind = StopKind::Attached;
                // Called only to store S05 as the answer to `?`; nothing is sent, as gdb has not
                // asked yet.
                proto_->stopReply(a);
            }
            halted = true;
        }
        // Cleared before serving, so that finding it set after the next resume means a different
        // debugger came during that run.
        justAttached_ = false;
        Action a = serve();
        switch (a.kind) {
        case Action::Reply:
            break;
        case Action::Resume: {
            Stop s = target_.resume(a.resume, poll);
            // Whoever asked for this resume is gone, so its stop reply must not reach the
            // newcomer, who has sent no resume and would not expect one.
            if (client_ < 0 || justAttached_) {
                // The debugger left while it ran: the board runs on, or
                // halts for the next one that came meanwhile.
                if (s.kind == StopKind::Exited) {
                    if (client_ >= 0) {
                        send(proto_->stopReply(s));
                        dropClient("was told the run is over");
                    }
                    return s;
                }
                // With a newcomer attached halted stays true, and the next round serves it from
                // the attached state.
                if (client_ < 0) {
                    halted = false;
                } else {
                    Stop at;
                    at.kind = StopKind::Attached;
                    proto_->stopReply(at);
                }
                break;
            }
            // Console text has to precede the stop reply, as gdb stops taking it once the stop is
            // known.
            if (!s.message.empty())
                send("O" + toHex(s.message + "\n"));
            send(proto_->stopReply(s));
            if (s.kind == StopKind::Exited) {
                dropClient("was told the run is over");
                return s;
            }
            break;
        }
        case Action::Detach:
            if (client_ >= 0) {
                send(a.reply);
                dropClient("detached");
            }
            halted = false;
            break;
        case Action::Kill: {
            if (client_ >= 0) {
                // Closed directly and not through dropClient: the run ends here, so there are no
                // breakpoints to clear for a board that runs on.
                close(client_);
                client_ = -1;
            }
            Stop s;
            s.kind = StopKind::Exited;
            // quitted_ tells the session's own end from gdb's kill; only the latter calls the
            // target's kill and sets killed_.
            if (!quitted_) {
                killed_ = true;
                target_.kill();
                s.message = "the debugger ended the run";
            } else {
                s.message = "the session was ended";
            }
            return s;
        }
        }
    }
}

} // namespace board::debug
