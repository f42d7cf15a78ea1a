// veltrane-board with UART0 on the user's terminal, here a pseudo-terminal
// that the board takes for one: the quit key wherever the board is, and the
// board's own lines while the terminal is raw.
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <pty.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <fstream>

#include "board_run.h"

namespace {

using namespace boardrun;

// The board as the child of a pseudo-terminal: standard input, output and
// error are its slave side.
class OnTerminal
{
public:
    explicit OnTerminal(std::vector<std::string> args)
    {
        pid_ = forkpty(&master_, nullptr, nullptr, nullptr);
        if (pid_ == 0) {
            std::vector<char *> argv{const_cast<char *>(kBoard.c_str())};
            for (std::string &a : args)
                argv.push_back(a.data());
            argv.push_back(nullptr);
            execv(argv[0], argv.data());
            _exit(127);
        }
    }
    ~OnTerminal()
    {
        if (pid_ > 0 && !exited_) {
            kill(pid_, SIGKILL);
            waitpid(pid_, nullptr, 0);
        }
        if (master_ >= 0)
            close(master_);
    }
    bool started() const { return pid_ > 0 && master_ >= 0; }
    // Reads until `text` has appeared (true) or the terminal closes or ten seconds pass.
    bool readUntil(const std::string &text)
    {
        auto until = std::chrono::steady_clock::now() + std::chrono::seconds(10);
        while (out_.find(text) == std::string::npos && std::chrono::steady_clock::now() < until)
            if (!readSome(100))
                break;
        return out_.find(text) != std::string::npos;
    }
    void type(const std::string &keys) { ASSERT_EQ(write(master_, keys.data(), keys.size()), ssize_t(keys.size())); }
    // The exit status, reading what the board still prints; -1 when it
    // has not ended within ten seconds.
    int wait()
    {
        int st = 0;
        auto until = std::chrono::steady_clock::now() + std::chrono::seconds(10);
        while (std::chrono::steady_clock::now() < until) {
            if (waitpid(pid_, &st, WNOHANG) == pid_) {
                exited_ = true;
                while (readSome(0)) {
                }
                return WIFEXITED(st) ? WEXITSTATUS(st) : -1;
            }
            if (!readSome(10))
                usleep(10000);  // the terminal has closed: the exit is moments away
        }
        return -1;
    }
    const std::string &out() const { return out_; }

private:
    bool readSome(int ms)
    {
        pollfd p{master_, POLLIN, 0};
        if (poll(&p, 1, ms) <= 0)
            return ms > 0;  // nothing yet; on a final drain, nothing more
        char buf[4096];
        ssize_t n = read(master_, buf, sizeof buf);
        if (n <= 0)
            return false;  // EIO: the board and its terminal are gone
        out_.append(buf, size_t(n));
        return true;
    }
    pid_t pid_ = -1;
    int master_ = -1;
    bool exited_ = false;
    std::string out_;
};

// CR and LF made visible, for messages.
std::string escape(const std::string &s)
{
    std::string v;
    for (char c : s)
        v += c == '\r' ? std::string("\\r") : c == '\n' ? std::string("\\n\n") : std::string(1, c);
    return v;
}

// A line feed that is not part of CR LF: on a raw terminal the next line
// would start under the end of this one.
size_t bareLineFeed(const std::string &s)
{
    for (size_t i = 0; i < s.size(); ++i)
        if (s[i] == '\n' && (i == 0 || s[i - 1] != '\r'))
            return i;
    return std::string::npos;
}

int connectLocal(int port)
{
    int s = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    a.sin_port = htons(uint16_t(port));
    if (connect(s, reinterpret_cast<sockaddr *>(&a), sizeof a) != 0) {
        close(s);
        return -1;
    }
    return s;
}

int gdbPort(const std::string &out)
{
    const std::string marker = "gdb on 127.0.0.1:";
    size_t at = out.find(marker);
    return at == std::string::npos ? -1 : std::atoi(out.c_str() + at + marker.size());
}

// Ctrl-] ends the session while the board is held for a debugger and once
// it runs, after a debugger has come and gone; every line the board prints
// meanwhile ends in CR LF.
TEST(Terminal, QuitKeyEndsTheSessionHeldOrRunningAndLinesEndInCrLf)
{
    std::string img = firmware("veltrane.elf");
    REQUIRE_IMAGE(img);
    for (bool attach : {false, true}) {
        SCOPED_TRACE(attach ? "after a debugger came and went" : "waiting for a debugger");
        OnTerminal t({img, "--gdb", "0", "--gdb-wait"});
        ASSERT_TRUE(t.started());
        ASSERT_TRUE(t.readUntil("target remote :")) << t.out();
        ASSERT_TRUE(t.readUntil(")\r\n")) << "the gdb line does not end in CR LF: '" << escape(t.out()) << "'";
        if (attach) {
            int s = connectLocal(gdbPort(t.out()));
            ASSERT_GE(s, 0) << t.out();
            EXPECT_TRUE(t.readUntil("gdb: debugger attached")) << t.out();
            close(s);
            // Gone without a word: the board runs on, to its prompt.
            EXPECT_TRUE(t.readUntil("the board runs on")) << t.out();
            EXPECT_TRUE(t.readUntil(kPrompt)) << escape(t.out());
        }
        t.type("\x1d");
        EXPECT_EQ(t.wait(), 0) << "Ctrl-] did not end the session: '" << escape(t.out()) << "'";
        EXPECT_EQ(bareLineFeed(t.out()), std::string::npos) << escape(t.out());
    }
}

// A line the board says during the run, an ignored access to a block it
// does not model, ends in CR LF on the raw terminal too.
TEST(Terminal, AnIgnoredAccessIsReportedOnALineOfItsOwn)
{
    // A raw image: a store to SSI0, which the board does not model, then b .
    const uint16_t code[] = {0x4801, 0x6000, 0xE7FE, 0xBF00, 0x8008, 0x4000};
    const uint32_t vectors[2] = {0x20002000, 8 | 1};
    std::string img = temp("ignored-access.bin");
    {
        std::ofstream f(img, std::ios::binary);
        f.write(reinterpret_cast<const char *>(vectors), sizeof vectors);
        f.write(reinterpret_cast<const char *>(code), sizeof code);
    }
    OnTerminal t({img, "--ignore-unmodelled"});
    ASSERT_TRUE(t.started());
    ASSERT_TRUE(t.readUntil("ignored write of 0x40008008")) << escape(t.out());
    ASSERT_TRUE(t.readUntil("\n")) << escape(t.out());
    t.type("\x1d");
    EXPECT_EQ(t.wait(), 0) << escape(t.out());
    EXPECT_EQ(bareLineFeed(t.out()), std::string::npos) << escape(t.out());
}

} // namespace
