#include "session.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <termios.h>
#include <unistd.h>

#include <nlohmann/json.hpp>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <fstream>
#include <iostream>
#include <sstream>
#include <stdexcept>

#include "end_signals.h"
#include "loopback.h"
#include "pacing.h"
#include "text.h"

namespace board {

namespace {

constexpr uint8_t kQuitKey = 0x1D;  // Ctrl-]
constexpr size_t kOutputHeld = 64u << 20;  // output held for a far end that does not read
const char *const kOutputFailed = "an output file could not be written";

volatile sig_atomic_t g_interrupted = 0;  // the signal that ends the session, or 0
termios g_savedTerminal;
bool g_terminalSaved = false;

void restoreTerminal()
{
    if (g_terminalSaved) {
        tcsetattr(STDIN_FILENO, TCSAFLUSH, &g_savedTerminal);
        g_terminalSaved = false;
    }
}

void onSignal(int sig) { g_interrupted = sig; }

bool endsWith(const std::string &s, const std::string &p)
{
    return s.size() >= p.size() && std::equal(p.rbegin(), p.rend(), s.rbegin());
}

} // namespace

Session::Session(Board &board, SessionOptions options)
    : board_(board), opt_(std::move(options)), faults_(opt_.faults)
{
    for (const auto &[p, b] : opt_.script.responses)
        tailKeep_ = std::max(tailKeep_, p.size());
    if (opt_.script.inputAfter)
        tailKeep_ = std::max(tailKeep_, opt_.script.inputAfter->size());
    if (opt_.script.untilOutput)
        tailKeep_ = std::max(tailKeep_, opt_.script.untilOutput->size());
    afterSeen_ = !opt_.script.inputAfter;
    // Every output file is opened before anything runs, so that a path
    // that cannot be written ends the session at once.
    if (!opt_.statsPath.empty()) {
        stats_.open(opt_.statsPath);
        if (!stats_)
            throw std::runtime_error("cannot write the statistics file '" + opt_.statsPath + "': " +
                                     std::strerror(errno));
    }
    if (!opt_.ramPath.empty()) {
        ram_.open(opt_.ramPath, std::ios::binary);
        if (!ram_)
            throw std::runtime_error("cannot write the RAM file '" + opt_.ramPath + "': " + std::strerror(errno));
    }
    if (!opt_.vcdPath.empty())
    {
        std::vector<std::string> names;
        for (auto [port, pin] : opt_.vcdPins)
            names.push_back(std::string{'P', port, char('0' + pin)});
        vcd_ = std::make_unique<VcdWriter>(opt_.vcdPath, names);
        // Checked with the other files written during the run.
        opt_.outputs.insert(opt_.outputs.begin(), {[this]() -> const std::string & { return vcd_->error(); },
                                                   [this] { vcd_->close(); }});
    }
    openEndpoint();

    board_.onNotice = [](const std::string &line) { std::cerr << line << eol(); };
    board_.onUartByte = [this](int n, uint8_t byte, uint64_t) {
        if (n == 0)
            output(byte);
    };
    if (vcd_ && !opt_.vcdPins.empty()) {
        // Each pin starts at its level after reset, then follows its changes.
        auto level = [](PinLevel l) {
            return l == PinLevel::Low ? '0' : l == PinLevel::High ? '1' : l == PinLevel::Floating ? 'z' : 'x';
        };
        for (size_t i = 0; i < opt_.vcdPins.size(); ++i)
            vcd_->change(0, VcdWriter::pinSignal(i), level(board_.pinLevel(opt_.vcdPins[i].first, opt_.vcdPins[i].second)));
        board_.onPin = [this, level](char port, int pin, PinLevel l, uint64_t ps) {
            for (size_t i = 0; i < opt_.vcdPins.size(); ++i)
                if (opt_.vcdPins[i] == std::make_pair(port, pin))
                    vcd_->change(ps, VcdWriter::pinSignal(i), level(l));
        };
    }
    if (vcd_) {
        board_.onPc5 = [this](PinLevel l, uint64_t ps) {
            char v = l == PinLevel::Low ? '0' : l == PinLevel::High ? '1' : l == PinLevel::Floating ? 'z' : 'x';
            vcd_->change(ps, VcdWriter::kPc5, v);
        };
        board_.onUartLine = [this](int n, const std::vector<std::pair<uint64_t, int>> &levels) {
            if (n != 0)
                return;
            for (auto [ps, l] : levels)
                vcd_->change(ps, VcdWriter::kUart0Tx, l ? '1' : '0');
        };
        board_.uart(0).onFrameIn = [this](uint16_t word, uint64_t startE) {
            for (auto [e, l] : board_.uart(0).frameLevels(word, startE))
                vcd_->change(board_.psAtEighths(e), VcdWriter::kUart0Rx, l ? '1' : '0');
        };
    }
}

Session::~Session()
{
    restoreTerminal();
    for (int fd : {listenFd_, ptySlave_})
        if (fd >= 0)
            close(fd);
    if (outFd_ >= 0 && outFd_ != STDOUT_FILENO)
        close(outFd_);
    if (inFd_ >= 0 && inFd_ != STDIN_FILENO && inFd_ != outFd_)
        close(inFd_);
}

void Session::openEndpoint()
{
    switch (opt_.uart0) {
    case Endpoint::Stdio:
        outFd_ = STDOUT_FILENO;
        if (opt_.stdinInput)
            inFd_ = STDIN_FILENO;
        if (opt_.rawTerminal) {
            inFd_ = STDIN_FILENO;
            if (tcgetattr(STDIN_FILENO, &g_savedTerminal) == 0) {
                termios raw = g_savedTerminal;
                cfmakeraw(&raw);
                g_terminalSaved = true;
                std::atexit(restoreTerminal);
                tcsetattr(STDIN_FILENO, TCSAFLUSH, &raw);
            }
            std::cerr << "veltrane-board: UART0 is this terminal; Ctrl-] ends the session\r\n";
        }
        break;
    case Endpoint::Pty: {
        int m = posix_openpt(O_RDWR | O_NOCTTY);
        if (m < 0 || grantpt(m) || unlockpt(m))
            throw std::runtime_error(std::string("cannot open a pseudo-terminal: ") + std::strerror(errno));
        const char *name = ptsname(m);
        // Hold the far side open and raw, so that output before a terminal
        // program attaches is not an error and bytes pass unchanged.
        ptySlave_ = open(name, O_RDWR | O_NOCTTY);
        termios t;
        if (ptySlave_ >= 0 && tcgetattr(ptySlave_, &t) == 0) {
            cfmakeraw(&t);
            tcsetattr(ptySlave_, TCSANOW, &t);
        }
        fcntl(m, F_SETFL, O_NONBLOCK);
        inFd_ = outFd_ = m;
        std::cerr << "veltrane-board: UART0 on " << name << " (e.g. picocom " << name << "); Ctrl-C ends\n";
        break;
    }
    case Endpoint::Tcp: {
        int port = 0;
        listenFd_ = listenLoopback(opt_.tcpPort, 1, "UART0", port);
        // nc's Enter is LF; -C makes it CR LF, which the program takes as one Enter.
        std::cerr << "veltrane-board: UART0 on tcp 127.0.0.1:" << port << " (e.g. nc -C 127.0.0.1 " << port
                  << "); Ctrl-C ends\n";
        break;
    }
    case Endpoint::None: break;
    }
}

uint64_t Session::wallPs() const
{
    auto d = std::chrono::steady_clock::now() - wallStart_;
    return uint64_t(std::chrono::duration_cast<std::chrono::nanoseconds>(d).count()) * 1000;
}

void Session::input(const std::string &bytes)
{
    for (unsigned char c : bytes) {
        uint16_t err = 0;
        for (auto [idx, e] : opt_.script.rxErrors)
            if (idx == bytesIn_)
                err |= e;
        board_.uart(0).send(c, err);
        ++bytesIn_;
    }
}

void Session::output(uint8_t byte)
{
    ++bytesOut_;
    if (outFd_ >= 0)
        outBuf_ += char(byte);
    else if (opt_.uart0 == Endpoint::Tcp)
        ++bytesDropped_;  // no client: nobody is on the line
    tail_ += char(byte);
    if (tail_.size() > 2 * tailKeep_ + 64)
        tail_.erase(0, tail_.size() - tailKeep_);
    const Script &s = opt_.script;
    for (const auto &[p, b] : s.responses)
        if (!p.empty() && endsWith(tail_, p))
            input(b);
    if (!afterSeen_ && endsWith(tail_, *s.inputAfter)) {
        afterSeen_ = true;
        board_.requestStop();  // the input goes out at this very cycle, at the boundary
    }
    if (s.untilOutput && endsWith(tail_, *s.untilOutput) && ++occurrences_ >= s.untilCount)
        goalMet_ = true;
    if (s.untilBytes && bytesOut_ >= *s.untilBytes)
        goalMet_ = true;
    if (goalMet_)
        board_.requestStop();
    // Boundaries may be a slice apart: the block goes out as it fills.
    if (!opt_.realtime && outBuf_.size() >= 4096)
        flushOutput();
}

void Session::flushOutput()
{
    while (!outBuf_.empty() && outFd_ >= 0) {
        ssize_t n = write(outFd_, outBuf_.data(), outBuf_.size());
        if (n > 0) {
            outBuf_.erase(0, size_t(n));
            bytesWritten_ += uint64_t(n);
        } else if (n < 0 && errno == EINTR) {
            continue;
        } else if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
            break;  // the far end reads slower than the program writes: the rest waits
        } else if (opt_.uart0 == Endpoint::Stdio) {
            // Standard output is an output file like the others: a failed
            // write ends the run, where a TCP client that went is only gone.
            consoleError_ = std::string("cannot write UART0's output to standard output: ") +
                            std::strerror(n < 0 ? errno : EIO);
            bytesDropped_ += outBuf_.size();
            outBuf_.clear();
            outFd_ = inFd_ = -1;
            board_.requestStop();
        } else {
            farEndGone();
        }
    }
    if (outBuf_.size() > kOutputHeld) {
        size_t drop = outBuf_.size() - kOutputHeld;
        outBuf_.erase(0, drop);
        bytesDropped_ += drop;
    }
}

void Session::farEndGone()
{
    bytesDropped_ += outBuf_.size();
    outBuf_.clear();
    if (opt_.uart0 == Endpoint::Tcp && outFd_ >= 0) {
        close(outFd_);
        inFd_ = -1;  // wait for the next client
    }
    outFd_ = -1;
    if (opt_.uart0 == Endpoint::Stdio)
        inFd_ = -1;
}

void Session::pollInput(int timeoutMs)
{
    // A new TCP client once the last one has gone, or has half-closed (a
    // closed client is only seen as such when a write fails, and a board at
    // its prompt writes nothing); the output waiting for the far end; the input.
    pollfd p[3];
    int n = 0, listenAt = -1, inAt = -1, outAt = -1;
    if (listenFd_ >= 0 && (outFd_ < 0 || inFd_ < 0))
        p[listenAt = n++] = {listenFd_, POLLIN, 0};
    if (inFd_ >= 0)
        p[inAt = n++] = {inFd_, POLLIN, 0};
    if (!outBuf_.empty() && outFd_ >= 0 && outFd_ != STDOUT_FILENO)
        p[outAt = n++] = {outFd_, POLLOUT, 0};
    if (poll(p, nfds_t(n), timeoutMs) <= 0)  // with nothing to watch, only the pacing's wait
        return;
    if (outAt >= 0 && p[outAt].revents)
        flushOutput();
    if (listenAt >= 0 && p[listenAt].revents) {
        int c = accept4(listenFd_, nullptr, nullptr, SOCK_NONBLOCK);
        if (c >= 0) {
            // Like a serial line: each byte goes when written, not held for an ack.
            int one = 1;
            setsockopt(c, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
            if (outFd_ >= 0)
                farEndGone();  // the half-closed client gives way to the new one
            inFd_ = outFd_ = c;
        }
    }
    if (inAt < 0 || inFd_ < 0 || !(p[inAt].revents & (POLLIN | POLLHUP | POLLERR)))
        return;
    char buf[256];
    ssize_t got = read(inFd_, buf, sizeof buf);
    if (got < 0 && (errno == EAGAIN || errno == EINTR))
        return;
    if (got == 0 && opt_.uart0 == Endpoint::Tcp) {
        // The client has half-closed: it sends no more, but still reads
        // until it closes.
        inFd_ = -1;
        return;
    }
    if (got <= 0) {
        if (opt_.uart0 == Endpoint::Tcp)
            farEndGone();
        else
            inFd_ = -1;  // standard input ended
        return;
    }
    std::string bytes;
    for (ssize_t i = 0; i < got; ++i) {
        if (opt_.rawTerminal && uint8_t(buf[i]) == kQuitKey) {
            quit_ = true;
            break;
        }
        bytes += buf[i];
    }
    input(bytes);
}

// After the run: what the far end has not yet taken goes out while it keeps
// taking it; a far end that stops reading for two seconds gets no more.
void Session::drainOutput()
{
    auto unread = [&] {
        int q = 0;
        if (ptySlave_ >= 0 && ioctl(ptySlave_, FIONREAD, &q) != 0)
            q = 0;
        return uint64_t(q);
    };
    flushOutput();
    auto last = std::chrono::steady_clock::now();
    uint64_t left = outBuf_.size() + unread();
    // Bytes written to a pseudo-terminal reach its reading side a little
    // later, and are not counted there until they do: none left means none
    // left twice, a moment apart.
    auto settled = [&] {
        if (left || ptySlave_ < 0)
            return left == 0;
        poll(nullptr, 0, 50);
        left = unread();
        return left == 0;
    };
    while (!settled() && outFd_ >= 0 && outFd_ != STDOUT_FILENO && !g_interrupted) {
        pollfd p{outFd_, short(outBuf_.empty() ? 0 : POLLOUT), 0};
        poll(&p, 1, 50);
        flushOutput();
        uint64_t now = outBuf_.size() + unread();
        if (now < left)
            last = std::chrono::steady_clock::now();
        else if (std::chrono::steady_clock::now() - last > std::chrono::seconds(2))
            break;
        left = now;
    }
    // Bytes still in the pseudo-terminal go when it closes.
    uint64_t lost = unread();
    bytesWritten_ -= std::min(bytesWritten_, lost);
    bytesDropped_ += lost + outBuf_.size();
    outBuf_.clear();
    if (opt_.uart0 == Endpoint::Tcp && outFd_ >= 0) {
        // Closing with unread input would reset the connection and lose
        // what is still on its way: end our side, take what is left.
        shutdown(outFd_, SHUT_WR);
        char buf[256];
        while (read(outFd_, buf, sizeof buf) > 0) {
        }
    }
}

Cycle Session::limit(Board &b)
{
    Cycle l = kNever;
    const Script &s = opt_.script;
    l = std::min(l, faults_.limit(b));
    if (s.untilPs)
        l = std::min(l, b.cycleAtPs(*s.untilPs));
    if (s.untilInstructions) {
        // At least a cycle an instruction; a limit beyond the cycle count's range is none.
        uint64_t left = *s.untilInstructions > b.instructions() ? *s.untilInstructions - b.instructions() : 0;
        l = std::min(l, left > kNever - b.now() ? kNever : b.now() + left);
    }
    if (!inputSent_ && afterSeen_ && s.inputDelayPs)
        l = std::min(l, b.cycleAtPs(*s.inputDelayPs));
    if (opt_.realtime)
        l = std::min(l, b.cycleAtPs(wallPs() + kPaceAheadPs));
    else if (inFd_ >= 0 || listenFd_ >= 0)
        l = std::min(l, b.now() + b.clockHz() / 1000 + 1);  // keep listening
    return l;
}

bool Session::boundary(Board &b)
{
    const Script &s = opt_.script;
    faults_.boundary(b);  // a reset leaves the session as it is: the console goes on
    // Worked out only when something asks: most boundaries need no time.
    auto psNow = [&b] { return b.psAt(b.now()); };
    if (!inputSent_ && afterSeen_ && (!s.inputDelayPs || psNow() >= *s.inputDelayPs)) {
        inputSent_ = true;
        input(s.input);
    }
    uint64_t ps = vcd_ || s.untilPs || opt_.realtime ? psNow() : 0;
    if (vcd_)
        vcd_->flush(ps);
    for (const auto &o : opt_.outputs)
        if (!o.error().empty()) {
            stopWhy_ = kOutputFailed;
            return false;
        }
    // Off the wall clock nobody watches the bytes arrive: write in blocks.
    if (!outBuf_.empty() && (opt_.realtime || outBuf_.size() >= 4096))
        flushOutput();
    if (!consoleError_.empty()) {
        stopWhy_ = kOutputFailed;
        return false;
    }
    if (goalMet_) {
        stopWhy_ = "the stop condition was met";
        return false;
    }
    if (s.untilPs && ps >= *s.untilPs) {
        limitHit_ = true;
        stopWhy_ = "the time limit was reached";
        return false;
    }
    if (s.untilInstructions && b.instructions() >= *s.untilInstructions) {
        limitHit_ = true;
        stopWhy_ = "the instruction limit was reached";
        return false;
    }
    if (g_interrupted || quit_) {
        endedByUser();
        return false;
    }
    // Pacing: simulated time may not run ahead of the wall clock.
    int waitMs = opt_.realtime ? paceWaitMs(ps, wallPs()) : 0;
    if (waitMs > 0 || inFd_ >= 0 || listenFd_ >= 0 || (!outBuf_.empty() && outFd_ != STDOUT_FILENO)) {
        if (waitMs > 0 || ++boundaries_ % 64 == 0)
            pollInput(waitMs);
    }
    return true;
}

int Session::run()
{
    start();
    return finish(board_.run(*this));
}

void Session::start()
{
    catchEndSignals(onSignal);
    wallStart_ = hostStart_ = std::chrono::steady_clock::now();
}

bool Session::interrupted() const { return g_interrupted || quit_; }

bool Session::quitAsked()
{
    // Nothing else reads the terminal while the board is not running (held
    // for a debugger): Ctrl-] must still end the session. Other keys go to
    // the UART's far end, to be sent once the board runs.
    if (opt_.rawTerminal && inFd_ >= 0 && !quit_)
        pollInput(0);
    return interrupted();
}

RunEnd Session::endedByUser()
{
    quit_ = true;
    if (g_interrupted && !endSignal_) {
        endSignal_ = g_interrupted;
        const char *name = strsignal(endSignal_);
        stopWhy_ = std::string("ended by signal ") + std::to_string(endSignal_) + " (" + (name ? name : "?") + ")";
    } else if (!endSignal_) {
        stopWhy_ = "the session was ended";
    }
    return {EndReason::Host, ""};
}

const char *Session::eol() { return g_terminalSaved ? "\r\n" : "\n"; }

void Session::holdClock(bool held)
{
    // Simulated time stood still while held: the wall clock's base moves
    // on, so that pacing does not race to catch up.
    auto now = std::chrono::steady_clock::now();
    if (held && !held_)
        heldAt_ = now;
    else if (!held && held_)
        wallStart_ += now - heldAt_;
    held_ = held;
}

int Session::exitStatus(const RunEnd &e, std::string &why) const
{
    int status;
    bool goal = opt_.script.untilOutput || opt_.script.untilBytes;
    switch (e.reason) {
    case EndReason::Host:
        // A signal is no success; the shell's convention, 128 + the signal.
        status = endSignal_ ? 128 + endSignal_ : (limitHit_ && goal && !goalMet_) ? kExitLimit : kExitMet;
        why = e.message.empty() ? stopWhy_ : e.message;
        break;
    case EndReason::Stuck: case EndReason::Lockup: case EndReason::Breakpoint:
        status = kExitFault;
        why = e.message;
        break;
    case EndReason::Unmodelled: case EndReason::Unsupported:
        status = kExitUnmodelled;
        why = e.message;
        break;
    case EndReason::Idle: case EndReason::Halted:
        status = goal ? kExitNoProgress : kExitMet;
        why = e.message;
        break;
    default:
        status = kExitEmulator;
        why = e.message;
        break;
    }
    return status;
}

int Session::finish(const RunEnd &e)
{
    double hostSeconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - hostStart_).count();
    drainOutput();
    std::vector<std::string> failed;  // output files that could not be written
    if (!consoleError_.empty())
        failed.push_back(consoleError_);
    for (const auto &o : opt_.outputs) {
        o.close();
        if (!o.error().empty())
            failed.push_back(o.error());
    }
    restoreTerminal();

    std::string why;
    int status = exitStatus(e, why);
    if (failed.empty() && !opt_.ramPath.empty())
        if (std::string f = writeRam(); !f.empty())
            failed.push_back(f);
    if (failed.empty() && !opt_.statsPath.empty())
        if (std::string f = writeStats(e, status, hostSeconds); !f.empty())
            failed.push_back(f);
    if (!failed.empty()) {
        status = kExitUsage;
        if (why != kOutputFailed)
            why += ", but an output file could not be written";
    }
    if (status != kExitMet || e.reason != EndReason::Host)
        std::cerr << "\nveltrane-board: " << why << " (exit " << status << ")\n";
    for (const std::string &f : failed)
        std::cerr << "veltrane-board: " << f << "\n";
    return status;
}

std::string Session::statsJson(const RunEnd &e, int status, double hostSeconds) const
{
    using nlohmann::json;
    const Board &b = board_;
    json j;
    j["image"] = b.image().path;
    j["end"] = {{"reason", endReasonName(e.reason)}, {"message", e.reason == EndReason::Host ? stopWhy_ : e.message},
                {"exit_status", status}};
    j["pc"] = b.pc();
    j["pc_symbol"] = b.image().nameAt(b.pc());
    j["instructions"] = b.instructions();
    j["instructions_executed"] = b.instructions() - b.instructionsSkipped();
    j["instructions_fast_forwarded"] = b.instructionsSkipped();
    j["sleep_cycles"] = b.sleepCycles();
    j["cpu_runs"] = b.slices();
    j["cycles"] = b.now();
    j["engine"] = b.engineName();
    j["timing"] = b.timing() == engine::Timing::Cycles ? "cycles" : "instructions";
    j["simulated_seconds"] = double(b.psAt(b.now())) * 1e-12;
    j["system_clock_hz"] = b.clockHz();
    j["host_seconds"] = hostSeconds;
    j["instructions_per_host_second"] = hostSeconds > 0 ? double(b.instructions()) / hostSeconds : 0.0;
    j["executed_instructions_per_host_second"] =
        hostSeconds > 0 ? double(b.instructions() - b.instructionsSkipped()) / hostSeconds : 0.0;
    json ints = json::array();
    for (const auto &[exc, h] : b.handlerStats()) {
        json x = {{"exception", exc}, {"name", b.exceptionName(exc)}, {"entries", h.entries},
                  {"returns", h.completed}, {"handler", b.image().nameAt(b.readWord(b.nvic().vtor() + 4u * exc) & ~1u)}};
        if (exc >= 16)
            x["irq"] = exc - 16;
        if (h.completed) {
            x["instructions"] = {{"min", h.minInstr}, {"max", h.maxInstr},
                                 {"mean", double(h.sumInstr) / double(h.completed)}};
            // From entry to the end of the return: what the handler takes
            // out of the foreground's time.
            x["cycles"] = {{"min", h.minCycles}, {"max", h.maxCycles},
                           {"mean", double(h.sumCycles) / double(h.completed)},
                           {"share", b.now() ? double(h.sumCycles) / double(b.now()) : 0.0}};
        }
        ints.push_back(x);
    }
    j["interrupts"] = ints;
    const StackStats &st = b.stack();
    json stack;
    if (st.base && st.top) {
        stack["base"] = *st.base;
        stack["top"] = *st.top;
        stack["budget_bytes"] = *st.top - *st.base;
    }
    if (st.lowestSp != ~0u)
        stack["lowest_sp"] = st.lowestSp;
    if (st.deepestWrite != ~0u) {
        stack["deepest_write"] = st.deepestWrite;
        if (st.top)
            stack["used_bytes"] = *st.top - st.deepestWrite;
    }
    if (st.base) {
        uint32_t low = std::min(st.lowestSp, st.deepestWrite);
        stack["within_budget"] = low >= *st.base;
    }
    j["stack"] = stack;
    j["pc5_edges"] = b.pc5Edges();
    for (int n = 0; n < 2; ++n) {
        const Uart &u = b.uart(n);
        j["uart" + std::to_string(n)] = {{"bytes_out", u.state().framesOut}, {"bytes_in", u.state().framesIn},
                                         {"ibrd", u.state().ibrd}, {"fbrd", u.state().fbrd},
                                         {"high_speed", (u.state().ctl & 0x20) != 0},
                                         {"baud", u.baud(b.clockHz())}, {"frame_bits", u.frameBits()}};
    }
    j["adc_conversions"] = b.adc().conversions();
    // What of UART0's output reached the far end, and what nobody took
    // (no TCP client yet, a client gone, a pseudo-terminal nobody read).
    j["console"] = {{"bytes_delivered", bytesWritten_}, {"bytes_dropped", bytesDropped_}};
    if (!faults_.empty()) {
        // Counts above that the board keeps (interrupts, stack, edges) start again at each reset.
        auto &c = faults_.counts();
        j["injected"] = {{"irqs", c[FaultInjector::kIrqs]}, {"resets", c[FaultInjector::kResets]},
                         {"junk_bytes", c[FaultInjector::kJunkBytes]}, {"error_bytes", c[FaultInjector::kErrorBytes]}};
    }
    return j.dump(2);
}

std::string Session::statsNow() const
{
    std::string why;
    RunEnd e{EndReason::Host, "the run goes on"};
    double hostSeconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - hostStart_).count();
    return statsJson(e, exitStatus(e, why), hostSeconds);
}

std::string Session::writeStats(const RunEnd &e, int status, double hostSeconds)
{
    errno = 0;
    stats_ << statsJson(e, status, hostSeconds) << "\n";
    stats_.close();
    if (!stats_)
        return "cannot write the statistics file '" + opt_.statsPath + "': " + std::strerror(errno ? errno : EIO);
    return "";
}

std::string Session::writeRam()
{
    std::string bytes(kRamSize, '\0');
    for (uint32_t a = 0; a < kRamSize; a += 4) {
        uint32_t w = board_.readWord(kRamBase + a);
        std::memcpy(&bytes[a], &w, 4);
    }
    errno = 0;
    ram_.write(bytes.data(), std::streamsize(bytes.size()));
    ram_.close();
    if (!ram_)
        return "cannot write the RAM file '" + opt_.ramPath + "': " + std::strerror(errno ? errno : EIO);
    return "";
}

} // namespace board
