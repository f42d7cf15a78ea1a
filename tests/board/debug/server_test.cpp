// The gdb server over TCP against the fake target: acknowledgements, bad
// input of every kind, one debugger at a time, and the run going on when
// the debugger goes.
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <thread>

#include "fake_target.h"
#include "server.h"

namespace {

using namespace board::debug;
using namespace std::chrono_literals;

// Runs GdbServer in a thread of its own over the fake target, while the test thread plays one or
// more debuggers over loopback TCP. Client buffers what arrives and hands it out one ack or packet
// at a time; its ask() is a whole exchange of packet, ack, reply and ack back. A test calls
// start() before it connects, and TearDown() raises the quit flag and joins the thread. Since both
// threads look at the same target, tests wait with eventually() or waitDone() for what the server
// does.
class Client
{
public:
    explicit Client(int port)
    {
        fd_ = socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        a.sin_port = htons(uint16_t(port));
        ok_ = connect(fd_, reinterpret_cast<sockaddr *>(&a), sizeof a) == 0;
    }
    ~Client() { close(); }
    void close()
    {
        if (fd_ >= 0)
            ::close(fd_);
        // Marks the socket as closed, so that the destructor after an explicit close() does not
        // close a descriptor number that may since belong to another socket.
        fd_ = -1;
    }
    bool connected() const { return ok_; }
    // Errors are the server's business here: it may have closed already.
    void raw(const std::string &b) { (void)::send(fd_, b.data(), b.size(), MSG_NOSIGNAL); }
    void packet(const std::string &p) { raw(framePacket(p)); }
    // The next byte or packet from the server: "+", "-", or "$...#xx" (as
    // framed); "" on a timeout, "EOF" when the server closed.
    std::string next(std::chrono::milliseconds timeout = 5s)
    {
        // One deadline for the whole call, so bytes trickling in cannot extend the wait.
        auto end = std::chrono::steady_clock::now() + timeout;
        for (;;) {
            if (!buf_.empty()) {
                if (buf_[0] == '+' || buf_[0] == '-') {
                    std::string r(1, buf_[0]);
                    buf_.erase(0, 1);
                    return r;
                }
                if (buf_[0] == '$') {
                    size_t h = buf_.find('#');
                    // The packet is complete only with both checksum digits: in "$OK#9a" the '#'
                    // is at 3 and six bytes are needed. With fewer, control falls through to read
                    // more. A '#' in the payload is escaped, so the first one found is the real
                    // end.
                    if (h != std::string::npos && buf_.size() >= h + 3) {
                        std::string r = buf_.substr(0, h + 3);
                        buf_.erase(0, h + 3);
                        return r;
                    }
                } else {
                    buf_.erase(0, 1);
                    continue;
                }
            }
            int left = int(std::chrono::duration_cast<std::chrono::milliseconds>(end - std::chrono::steady_clock::now()).count());
            // Must return here, since poll() takes a negative timeout as "wait forever".
            if (left <= 0)
                return "";
            pollfd p{fd_, POLLIN, 0};
            if (poll(&p, 1, left) <= 0)
                return "";
            char b[4096];
            ssize_t n = recv(fd_, b, sizeof b, 0);
            // Zero is an orderly close and a negative result an error such as a reset; both count
            // as closed. Complete packets already buffered have been handed out before this point.
            if (n <= 0)
                return "EOF";
            buf_.append(b, size_t(n));
        }
    }
    // The payload of the next packet, acking it; skips acks.
    std::string reply(bool ack = true)
    {
        for (;;) {
            std::string n = next();
            if (n == "+")
                continue;
            // Failures come back in angle brackets, so they cannot pass for an expected reply and
            // the test's message shows what happened.
            if (n.empty() || n == "EOF" || n == "-")
                return "<" + (n.empty() ? std::string("timeout") : n) + ">";
            if (ack)
                raw("+");
            // A new reader for each frame verifies the server's checksum too; a wrong one yields a
            // BadChecksum event and ends up as "<bad frame".
            RspReader r(1 << 20);
            std::vector<RspEvent> ev;
            r.feed(n, ev);
            if (ev.size() != 1 || ev[0].kind != RspEvent::Packet)
                return "<bad frame " + n + ">";
            return unescapeBinary(ev[0].payload);
        }
    }
    std::string ask(const std::string &p, bool ack = true)
    {
        packet(p);
        // Without acks nothing is awaited before the reply and nothing is sent after it, as no-ack
        // mode demands.
        if (ack) {
            std::string a = next();
            if (a != "+")
                return "<no ack: " + a + ">";
        }
        return reply(ack);
    }

private:
    int fd_ = -1;
    bool ok_ = false;
    std::string buf_;
};

class ServerTest : public ::testing::Test
{
protected:
    // Declared before the server that uses it, so it is destroyed after it.
    fake::Target t;
    std::unique_ptr<GdbServer> server;
    std::thread thread;
    Stop end;
    std::atomic<bool> done{false};
    std::vector<std::string> log;

    void start(bool wait)
    {
        ServerOptions o;
        o.wait = wait;
        o.log = [this](const std::string &l) { log.push_back(l); };
        o.quit = [this] { return t.quit.load(); };
        // Built in the test thread before the new one starts, because tests read server->port() as
        // soon as start() returns.
        server = std::make_unique<GdbServer>(t, o);
        thread = std::thread([this] {
            end = server->run();
            // Set after end has been stored. As done is atomic, a test that has seen it true may
            // read end without a race.
            done = true;
        });
    }
    void TearDown() override
    {
        // A thread whose run() has already returned is still joinable and must be joined too:
        // destroying a joinable std::thread terminates the program.
        if (thread.joinable()) {
            t.quit = true;
            thread.join();
        }
    }
    // Waits for something the server thread does, as long as a slow machine needs.
    template <class F>
    static bool eventually(F cond)
    {
        auto until = std::chrono::steady_clock::now() + 20s;
        while (!cond() && std::chrono::steady_clock::now() < until)
            std::this_thread::sleep_for(2ms);
        // Asked once more after the loop, so a condition that came true right at the deadline
        // still counts. The full 20 seconds pass only when a test is failing.
        return cond();
    }
    bool waitDone(std::chrono::milliseconds limit = 5s)
    {
        auto until = std::chrono::steady_clock::now() + limit;
        while (!done && std::chrono::steady_clock::now() < until)
            std::this_thread::sleep_for(5ms);
        return done;
    }
};

TEST_F(ServerTest, ListensOnLoopbackWithAPortOfItsOwn)
{
    start(true);
    EXPECT_GT(server->port(), 0);
    Client c(server->port());
    ASSERT_TRUE(c.connected());
    EXPECT_EQ(c.ask("?"), "S05");
    EXPECT_EQ(c.ask("pf"), "40000000");
}

TEST_F(ServerTest, BadChecksumIsNakedAndTheNextCopyServed)
{
    start(true);
    Client c(server->port());
    // The right sum would be 0x70 + 0x66 = 0xd6.
    c.raw("$pf#00");
    EXPECT_EQ(c.next(), "-");
    EXPECT_EQ(c.ask("pf"), "40000000");
}

TEST_F(ServerTest, NakMakesTheServerSendAgain)
{
    start(true);
    Client c(server->port());
    c.packet("pf");
    EXPECT_EQ(c.next(), "+");
    std::string first = c.next();
    // Sent in place of the ack for the first reply. The server must have kept that frame, and
    // repeats it without running the command again or sending another '+'.
    c.raw("-");
    EXPECT_EQ(c.next(), first);
}

TEST_F(ServerTest, UnknownAndOversizedPackets)
{
    start(true);
    Client c(server->port());
    EXPECT_EQ(c.ask("qNoSuchThing"), "");
    // ask() insists on a '+' first, so the packet is acknowledged and then refused. A '-' would
    // ask gdb to send the same oversized packet again.
    EXPECT_EQ(c.ask(std::string(kPacketSize + 100, 'x')), "E01");
    EXPECT_EQ(c.ask("pf"), "40000000");
}

TEST_F(ServerTest, NoAckMode)
{
    start(true);
    Client c(server->port());
    // This exchange still uses acks in both directions; the mode holds from the next packet on.
    EXPECT_EQ(c.ask("QStartNoAckMode"), "OK");
    c.packet("pf");
    EXPECT_EQ(c.reply(false), "40000000");  // no '+' before it
    c.raw("$pf#00");                        // a bad checksum: dropped, not NAKed
    c.packet("?");
    // A '-' for the bad packet would be read first here and come back as "<->".
    EXPECT_EQ(c.reply(false), "S05");
}

TEST_F(ServerTest, GarbageNeverStopsTheServer)
{
    start(true);
    Client c(server->port());
    std::string junk;
    uint32_t x = 12345;
    for (int i = 0; i < 20000; ++i) {
        // A fixed seed and unsigned wraparound give the same junk on every run.
        x = x * 1103515245 + 12345;
        char ch = char(x >> 16);
        // 0x03 would be an interrupt and '$' the start of a packet; either might draw an answer
        // that ask() below would take for its own.
        if (ch != 0x03 && ch != '$')
            junk += ch;
    }
    c.raw(junk);
    c.raw("#00");  // ends whatever packet the junk opened
    EXPECT_EQ(c.ask("pf"), "40000000");
}

TEST_F(ServerTest, InterruptHaltsARunningTarget)
{
    start(true);
    Client c(server->port());
    c.packet("c");
    EXPECT_EQ(c.next(), "+");
    // The interrupt has to reach a target that is running, not one that has yet to start.
    ASSERT_TRUE(eventually([&] { return t.executed > 0; }));
    c.raw("\x03");
    EXPECT_EQ(c.reply(), "T02thread:1;");
    uint64_t halted = t.executed;
    std::this_thread::sleep_for(50ms);
    EXPECT_EQ(t.executed, halted);  // halted means halted
}

TEST_F(ServerTest, BreakpointsWatchpointsAndSteps)
{
    start(true);
    Client c(server->port());
    c.ask("qSupported:swbreak+;hwbreak+");
    EXPECT_EQ(c.ask("Z0,60,2"), "OK");
    EXPECT_EQ(c.ask("c"), "T05swbreak:;thread:1;");
    EXPECT_EQ(c.ask("pf"), "60000000");
    EXPECT_EQ(c.ask("z0,60,2"), "OK");
    EXPECT_EQ(c.ask("s"), "T05thread:1;");
    EXPECT_EQ(c.ask("pf"), "62000000");
    // The end of the range is exclusive: stepping goes on from 0x62 while pc is below 0x70 and
    // stops on reaching it.
    EXPECT_EQ(c.ask("vCont;r62,70:1"), "T05thread:1;");
    EXPECT_EQ(c.ask("pf"), "70000000");
    // Changed while the target is halted, so the server thread is not executing from it. The store
    // at 0x80 completes before the stop, which leaves pc at 0x82.
    t.storeAt = {{0x80, 0x20000010}};
    EXPECT_EQ(c.ask("Z2,20000010,4"), "OK");
    EXPECT_EQ(c.ask("c"), "T05watch:20000010;thread:1;");
    EXPECT_EQ(c.ask("pf"), "82000000");  // after the store
}

TEST_F(ServerTest, FaultBecomesAStopReply)
{
    t.faultAt = {{0x50, 5}};
    start(true);
    Client c(server->port());
    EXPECT_EQ(c.ask("c"), "T0bthread:1;");
    // Lowest byte first, this is 0x100: pc has left the faulting 0x50 by the time of the stop.
    EXPECT_EQ(c.ask("pf"), "00010000");
}

TEST_F(ServerTest, TheEndOfTheRunIsAnExitReply)
{
    t.exitAfter = 1000;
    start(true);
    Client c(server->port());
    c.packet("c");
    EXPECT_EQ(c.next(), "+");
    std::string r = c.reply();
    EXPECT_NE(r.find("O"), std::string::npos);  // the reason, on gdb's console
    EXPECT_EQ(c.reply(), "W00");
    ASSERT_TRUE(waitDone());
    EXPECT_EQ(end.kind, StopKind::Exited);
    EXPECT_FALSE(server->killed());
}

TEST_F(ServerTest, KillEndsTheRun)
{
    start(true);
    Client c(server->port());
    // Sent without waiting for a reply; the end of the run is the sign that it was handled.
    c.packet("k");
    ASSERT_TRUE(waitDone());
    EXPECT_TRUE(server->killed());
    EXPECT_EQ(t.kills, 1);
}

TEST_F(ServerTest, ASecondClientIsRefused)
{
    start(true);
    Client a(server->port());
    EXPECT_EQ(a.ask("?"), "S05");
    // The system may complete the connection before the server looks at it, so the refusal shows
    // as an immediate close and not as a failed connect.
    Client b(server->port());
    EXPECT_EQ(b.next(), "EOF");
    EXPECT_EQ(a.ask("pf"), "40000000");
    // ... also while the first one's target runs.
    a.packet("c");
    EXPECT_EQ(a.next(), "+");
    Client d(server->port());
    EXPECT_EQ(d.next(), "EOF");
    a.raw("\x03");
    EXPECT_EQ(a.reply(), "T02thread:1;");
}

TEST_F(ServerTest, DetachLetsTheBoardRunOnAndANewDebuggerAttach)
{
    start(true);
    {
        Client c(server->port());
        // At two bytes an instruction, 0x60 is 16 instructions from the start at 0x40. The count
        // above 0x20 = 32 awaited below is therefore out of reach while this breakpoint is in
        // place.
        EXPECT_EQ(c.ask("Z0,60,2"), "OK");
        EXPECT_EQ(c.ask("D"), "OK");
        EXPECT_EQ(c.next(), "EOF");
    }
    // It runs past the breakpoint the debugger took away.
    EXPECT_TRUE(eventually([&] { return t.executed > 0x20; }));
    EXPECT_TRUE(t.breaks.empty());
    Client c(server->port());
    EXPECT_EQ(c.ask("?"), "S05");  // halted for the new one
    uint64_t n = t.executed;
    std::this_thread::sleep_for(30ms);
    EXPECT_EQ(t.executed, n);
}

TEST_F(ServerTest, DisconnectMidPacketOrWhileRunning)
{
    start(true);
    {
        // The inner scope is what disconnects: the destructor closes the socket at its end.
        Client c(server->port());
        c.raw("$m2000");  // cut off by the disconnect
    }
    EXPECT_TRUE(eventually([&] { return t.executed > 0; }));
    {
        Client c(server->port());
        EXPECT_EQ(c.ask("Z0,10000,2"), "OK");
        c.packet("c");
        EXPECT_EQ(c.next(), "+");
    }  // gone while running
    // Waits until the server has noticed the loss before sampling the count; otherwise the
    // progress seen next might date from before it.
    EXPECT_TRUE(eventually([&] { return !t.attached; }));
    uint64_t n = t.executed;
    EXPECT_TRUE(eventually([&] { return t.executed > n; }));  // it runs on
    Client c(server->port());
    EXPECT_EQ(c.ask("?"), "S05");
    // The target has run freely, so pc can be anything; only the eight digits of a register are
    // certain.
    EXPECT_EQ(c.ask("pf").size(), 8u);
}

TEST_F(ServerTest, WithoutWaitTheTargetRunsUntilADebuggerComes)
{
    start(false);
    EXPECT_TRUE(eventually([&] { return t.executed > 0; }));
    Client c(server->port());
    EXPECT_EQ(c.ask("?"), "S05");
    EXPECT_TRUE(t.attached);
}

TEST_F(ServerTest, MonitorOutputComesAsConsolePackets)
{
    start(true);
    Client c(server->port());
    // Not ask(), which would return after the first packet: the console text comes in an 'O'
    // packet of its own, and the OK that ends the command follows.
    c.packet("qRcmd," + toHex("time"));
    EXPECT_EQ(c.next(), "+");
    EXPECT_EQ(c.reply(), "O" + toHex("cycles 0\n"));
    EXPECT_EQ(c.reply(), "OK");
}

} // namespace
