// veltrane-board used as a careless user or a hostile client would: output
// files it cannot write, clients that half-close or do not read, durations
// at the edge of the stated range, and a build whose images are missing.
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <cstring>
#include <functional>
#include <set>
#include <thread>

#include "board_run.h"

namespace {

using namespace boardrun;

// veltrane-board in the background with UART0 on a pty or a TCP port: what
// it names on standard error ("... on /dev/pts/N" or "... 127.0.0.1:PORT"),
// and its exit status once it ends.
class Background
{
public:
    explicit Background(std::vector<std::string> args)
    {
        int err[2];
        if (pipe(err))
            return;
        pid_ = fork();
        if (pid_ == 0) {
            dup2(err[1], 2);
            int null = open("/dev/null", O_RDWR);
            dup2(null, 0);
            dup2(null, 1);
            close(err[0]);
            std::vector<char *> argv{const_cast<char *>(kBoard.c_str())};
            for (std::string &a : args)
                argv.push_back(a.data());
            argv.push_back(nullptr);
            execv(argv[0], argv.data());
            _exit(127);
        }
        close(err[1]);
        errFd_ = err[0];
    }
    ~Background()
    {
        if (pid_ > 0 && !waited_) {
            kill(pid_, SIGKILL);
            waitpid(pid_, nullptr, 0);
        }
        if (errFd_ >= 0)
            close(errFd_);
    }
    // The text after `marker` on standard error, up to a space or the end of the line.
    std::string named(const std::string &marker)
    {
        auto until = std::chrono::steady_clock::now() + std::chrono::seconds(10);
        while (std::chrono::steady_clock::now() < until) {
            if (size_t at = err_.find(marker); at != std::string::npos) {
                size_t end = err_.find_first_of(" \n", at + marker.size());
                if (end != std::string::npos)
                    return err_.substr(at + marker.size(), end - at - marker.size());
            }
            pollfd p{errFd_, POLLIN, 0};
            char buf[512];
            if (poll(&p, 1, 100) > 0) {
                ssize_t n = read(errFd_, buf, sizeof buf);
                if (n <= 0)
                    break;
                err_.append(buf, size_t(n));
            }
        }
        return "";
    }
    int wait()
    {
        int st = 0;
        for (int i = 0; i < 3000 && waitpid(pid_, &st, WNOHANG) == 0; ++i)
            usleep(10000);
        waited_ = true;
        return WIFEXITED(st) ? WEXITSTATUS(st) : -1;
    }
    const std::string &err() const { return err_; }
    void signal(int sig) { kill(pid_, sig); }

private:
    pid_t pid_ = -1;
    int errFd_ = -1;
    bool waited_ = false;
    std::string err_;
};

// Everything `fd` yields until it ends (EOF, or EIO on a pty whose master
// closed), or the time runs out; `each` runs before every wait of `pollMs`.
std::string readToEnd(int fd, const std::function<void()> &each = {}, int pollMs = 100)
{
    std::string out;
    auto until = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (std::chrono::steady_clock::now() < until) {
        if (each)
            each();
        pollfd p{fd, POLLIN, 0};
        if (poll(&p, 1, pollMs) <= 0)
            continue;
        char buf[4096];
        ssize_t n = read(fd, buf, sizeof buf);
        if (n <= 0)
            break;
        out.append(buf, size_t(n));
    }
    return out;
}

// This very test binary, run on one of its own tests with the images
// pointed at a folder that does not exist: the test fails, and is skipped
// only when skipping is asked for.
TEST(MissingImages, FailTheTestUnlessSkippingIsAllowed)
{
    if (std::getenv("VELTRANE_FIRMWARE_DIR"))
        GTEST_SKIP() << "already the inner run";
    char self[4096];
    ssize_t n = readlink("/proc/self/exe", self, sizeof self - 1);
    ASSERT_GT(n, 0);
    self[n] = 0;
    struct Case { const char *allow; int status; const char *says; };
    for (const Case &c : {Case{"", 1, "is not built; set VELTRANE_ALLOW_MISSING_IMAGES=1"},
                          Case{"1", 0, "is not built (VELTRANE_ALLOW_MISSING_IMAGES is set)"}}) {
        SCOPED_TRACE(std::string("VELTRANE_ALLOW_MISSING_IMAGES='") + c.allow + "'");
        RunOptions o;
        o.argv = {"env", "VELTRANE_FIRMWARE_DIR=/nonexistent", std::string("VELTRANE_ALLOW_MISSING_IMAGES=") + c.allow,
                  self, "--gtest_filter=Exit.*:BothImages/Dialogue.ThreeCycles*"};
        RunResult r = testsupport::run(o);
        ASSERT_TRUE(r.exited) << r.out << r.err;
        EXPECT_EQ(r.status, c.status) << r.out;
        EXPECT_NE(r.out.find(c.says), std::string::npos) << r.out;
    }
}

// A file that cannot be opened ends the run before it starts; one whose
// writes or close fail ends it with a failure. Either way the message
// names the file and the status is not 0.
TEST(OutputFiles, AnyFailureNamesTheFileAndFailsTheRun)
{
    std::string img = firmware("veltrane.elf");
    REQUIRE_IMAGE(img);
    struct Case { const char *option, *path; bool runs; };
    const Case cases[] = {
        {"--stats", "/proc/x", false},
        {"--stats", "/nonexistent/stats.json", false},
        {"--stats", "/dev/full", true},
        {"--vcd", "/proc/x", false},
        {"--vcd", "/dev/full", true},
        {"--ram-dump", "/proc/x", false},
        {"--ram-dump", "/dev/full", true},
        {"--trace-instructions", "/proc/x", false},
        {"--trace-instructions", "/dev/full", true},
        {"--trace-mmio", "/proc/x", false},
        {"--trace-mmio", "/dev/full", true},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(std::string(c.option) + " " + c.path);
        RunResult r = board({img, "--until-output", "sampling.\\r\\n", c.option, c.path});
        ASSERT_TRUE(r.exited) << r.err;
        EXPECT_EQ(r.status, 2) << r.err;
        EXPECT_NE(r.err.find(std::string("'") + c.path + "'"), std::string::npos) << r.err;
        if (!c.runs) {
            EXPECT_EQ(r.out, "") << "the run started although an output file could not be opened";
        }
    }
}

// Standard output carries UART0 and is checked like the files: a full disk
// ends the run with status 2 and says so (a slow reader is no error: the
// TCP and pty tests read slowly).
TEST(OutputFiles, StandardOutputThatCannotBeWrittenFailsTheRun)
{
    std::string img = firmware("veltrane.elf");
    REQUIRE_IMAGE(img);
    for (const char *more : {"", " --stats /dev/null", " --realtime"}) {
        SCOPED_TRACE(more);
        RunOptions o;
        o.argv = {"sh", "-c",
                  std::string("exec \"$0\" \"$1\" --input '\\r' --until-output sampling. --count 2") + more +
                      " >/dev/full",
                  kBoard, img};
        RunResult r = testsupport::run(o);
        ASSERT_TRUE(r.exited) << r.err;
        EXPECT_EQ(r.status, 2) << r.err;
        EXPECT_NE(r.err.find("cannot write UART0's output to standard output: No space left on device"),
                  std::string::npos) << r.err;
    }
}

// The VCD declares UART0_RX: each byte typed shows on it as a frame at the
// line rate the program set (115385 baud: 8.667 us a bit), start bit low,
// data bits least significant first, stop bit high; a framing error shows
// as a low stop bit.
TEST(Waveform, ReceivedBytesAreFramesOnUart0Rx)
{
    std::string img = firmware("veltrane.elf");
    REQUIRE_IMAGE(img);
    std::string vcd = temp("rx.vcd");
    RunResult r = board({img, "--input-after", "sampling.\\r\\n", "--input", "\\x35\\x35", "--rx-error", "1=fe",
                         "--until-time", "300ms", "--vcd", vcd});
    ASSERT_EQ(r.status, 0) << r.err;
    std::ifstream in(vcd);
    std::string line;
    uint64_t t = 0;
    std::vector<std::pair<uint64_t, char>> rx;
    while (std::getline(in, line)) {
        if (!line.empty() && line[0] == '#')
            t = std::stoull(line.substr(1));
        else if (line.size() == 2 && line[1] == '#' && t > 0)
            rx.emplace_back(t, line[0]);
    }
    // 0x35 = 0b00110101: start 0, then 1 0 1 0 1 1 0 0, stop.
    const char first[] = {'0', '1', '0', '1', '0', '1', '1', '0', '0', '1'};
    std::vector<char> levels;
    ASSERT_FALSE(rx.empty()) << "nothing on UART0_RX";
    uint64_t t0 = rx[0].first;
    // Rebuild the bit sequence by sampling the middle of each bit period.
    auto at = [&](double ns) {
        char v = '1';
        for (auto [when, l] : rx)
            if (double(when) <= ns)
                v = l;
        return v;
    };
    const double bitNs = 1e9 / (6e6 / (16 * (3 + 16 / 64.0)));
    for (int frame = 0; frame < 2; ++frame)
        for (int b = 0; b < 10; ++b) {
            char want = frame == 1 && b == 9 ? '0' : first[b];
            EXPECT_EQ(at(double(t0) + (frame * 10 + b + 0.5) * bitNs), want) << "frame " << frame << " bit " << b;
        }
    EXPECT_EQ(at(double(t0) + 20.5 * bitNs), '1') << "the line idles high after the second frame";
}

// Durations up to the stated 5000 hours hold: the run stops, or the input
// goes out, at the time asked for, not where a 63-bit picosecond count
// would have wrapped (about 2562 hours); past the limit is refused.
TEST(Durations, TheWholeStatedRangeHolds)
{
    std::string img = firmware("veltrane.elf");
    REQUIRE_IMAGE(img);
    struct Case { std::vector<std::string> args; int status; double lo, hi; };
    // An empty script: the open standard input here is not the console,
    // whose reading would step time a millisecond at a time.
    const Case cases[] = {
        {{"--input", "", "--until-time", "10800000"}, 0, 10800000, 10800000},
        {{"--input", "", "--until-time", "18000000"}, 0, 18000000, 18000000},
        {{"--input", "", "--until-time", "10799999999ms"}, 0, 10799999.999, 10799999.999},
        // The key waits 3000 hours; the capture and the next prompt follow it.
        {{"--input", "\\r", "--input-delay", "10800000", "--until-output", "sampling.\\r\\n", "--count", "2"}, 0,
         10800000, 10800000.1},
        {{"--until-time", "18000001"}, 2, 0, 0},
        {{"--input-delay", "18000000001ms"}, 2, 0, 0},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.args[c.args.size() > 3 ? 3 : 1]);
        std::string stats = temp("durations.json");
        std::remove(stats.c_str());
        RunResult r = board(with({img, "--stats", stats}, c.args));
        ASSERT_TRUE(r.exited) << r.err;
        EXPECT_EQ(r.status, c.status) << r.err;
        if (c.status != 0) {
            EXPECT_NE(r.err.find("5000 hours"), std::string::npos) << r.err;
            continue;
        }
        double t = readJson(stats)["simulated_seconds"].get<double>();
        EXPECT_GE(t, c.lo * (1 - 1e-12));
        EXPECT_LE(t, c.hi * (1 + 1e-12));
    }
}

// A client of the board's TCP console; -1 when the connection fails.
int connectLocal(const std::string &port)
{
    int s = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    a.sin_port = htons(uint16_t(std::stoi(port)));
    if (connect(s, reinterpret_cast<sockaddr *>(&a), sizeof a) != 0) {
        close(s);
        return -1;
    }
    return s;
}

// A client that sends Enter and half-closes its side (printf '\\r' | nc -N)
// still gets the capture and the prompt that follow; what was printed before
// it connected is not kept for it.
TEST(Tcp, HalfClosedClientReceivesTheOutputToTheEnd)
{
    std::string img = firmware("veltrane.elf");
    REQUIRE_IMAGE(img);
    Background b({"--fast", img, "--adc1", "const:1.5", "--uart0", "tcp:0", "--until-output", "sampling.\\r\\n",
                  "--count", "2"});
    std::string port = b.named("127.0.0.1:");
    ASSERT_FALSE(port.empty()) << b.err();
    int s = connectLocal(port);
    ASSERT_GE(s, 0);
    ASSERT_EQ(write(s, "\r", 1), 1);
    shutdown(s, SHUT_WR);
    std::string got = readToEnd(s);
    close(s);
    EXPECT_EQ(b.wait(), 0) << b.err();
    std::string whole = kBanner + kPrompt + line512() + kPrompt;
    ASSERT_GE(got.size(), (line512() + kPrompt).size()) << "'" << got << "'";
    EXPECT_EQ(whole.substr(whole.size() - got.size()), got);
}

// A client that closes after its capture leaves the console to the next
// one, even though the board, waiting at its prompt, writes nothing that
// would tell it the first has gone.
TEST(Tcp, TheNextClientIsServedAfterOneHasClosed)
{
    std::string img = firmware("veltrane.elf");
    REQUIRE_IMAGE(img);
    Background b({"--fast", img, "--adc1", "const:1.5", "--uart0", "tcp:0", "--until-output", "sampling.\\r\\n",
                  "--count", "3"});
    std::string port = b.named("127.0.0.1:");
    ASSERT_FALSE(port.empty()) << b.err();
    for (int client = 0; client < 2; ++client) {
        SCOPED_TRACE(client);
        int s = connectLocal(port);
        ASSERT_GE(s, 0);
        ASSERT_EQ(write(s, "\r", 1), 1);
        if (client == 0) {
            // Read up to the prompt after the capture, then hang up.
            std::string got;
            char buf[4096];
            while (got.find(line512() + kPrompt) == std::string::npos) {
                ssize_t n = read(s, buf, sizeof buf);
                ASSERT_GT(n, 0) << "'" << got << "'";
                got.append(buf, size_t(n));
            }
            close(s);
        } else {
            shutdown(s, SHUT_WR);
            std::string got = readToEnd(s);
            close(s);
            EXPECT_EQ(got, line512() + kPrompt);
        }
    }
    EXPECT_EQ(b.wait(), 0) << b.err();
}

// A pty client that keeps pressing Enter and does not read gets, once it
// reads, every byte the program sent, in whole lines: far more than the
// pseudo-terminal holds. The statistics count what reached it.
TEST(Pty, SlowReaderLosesNothing)
{
    std::string img = firmware("veltrane.elf");
    REQUIRE_IMAGE(img);
    std::string stats = temp("pty.json");
    const size_t total = 150000;
    Background b({"--fast", img, "--adc1", "const:1.5", "--uart0", "pty", "--until-bytes", std::to_string(total),
                  "--stats", stats});
    std::string path = b.named("UART0 on ");
    ASSERT_FALSE(path.empty()) << b.err();
    int fd = open(path.c_str(), O_RDWR | O_NOCTTY);
    ASSERT_GE(fd, 0) << path;
    termios t;
    tcgetattr(fd, &t);
    cfmakeraw(&t);
    tcsetattr(fd, TCSANOW, &t);
    // Enter every 2 ms for 0.6 s without reading, then reading too,
    // until the pseudo-terminal closes.
    for (int i = 0; i < 300; ++i) {
        ASSERT_EQ(write(fd, "\r", 1), 1);
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    std::string got = readToEnd(fd, [fd] { (void)!write(fd, "\r", 1); }, 2);
    close(fd);
    ASSERT_EQ(b.wait(), 0) << b.err();
    nlohmann::json j = readJson(stats);
    EXPECT_EQ(got.size(), total) << "bytes lost between the chip and the client";
    EXPECT_EQ(j["console"]["bytes_delivered"], got.size());
    EXPECT_EQ(j["uart0"]["bytes_out"], total);
    ASSERT_EQ(got.compare(0, kBanner.size() + kPrompt.size(), kBanner + kPrompt), 0) << got.substr(0, 200);
    std::string rest = got.substr(kBanner.size() + kPrompt.size()), cycle = line512() + kPrompt;
    for (int lines = 0; !rest.empty(); ++lines) {
        size_t n = std::min(rest.size(), cycle.size());
        ASSERT_EQ(rest.compare(0, n, cycle, 0, n), 0) << "after " << lines << " lines: '" << rest.substr(0, 120) << "'";
        rest.erase(0, n);
    }
}

// A signal ends the run as no success, with the shell's 128 + N, and the
// statistics are still written, saying so. Off a terminal Ctrl-C is SIGINT.
TEST(Signals, EndTheRunWithTheirConventionalStatus)
{
    std::string img = firmware("veltrane.elf");
    REQUIRE_IMAGE(img);
    for (int sig : {SIGINT, SIGTERM, SIGHUP}) {
        SCOPED_TRACE(strsignal(sig));
        std::string stats = temp("signal.json");
        std::remove(stats.c_str());
        Background b({"--realtime", img, "--uart0", "tcp:0", "--until-time", "1000", "--stats", stats});
        std::string port = b.named("127.0.0.1:");
        ASSERT_FALSE(port.empty()) << b.err();
        // The banner shows that the run, and its handling of signals, has begun.
        int s = connectLocal(port);
        ASSERT_GE(s, 0);
        std::string got;
        char buf[512];
        while (got.find(kPrompt) == std::string::npos) {
            pollfd p{s, POLLIN, 0};
            ASSERT_GT(poll(&p, 1, 10000), 0) << "no prompt: '" << got << "'";
            ssize_t n = read(s, buf, sizeof buf);
            ASSERT_GT(n, 0);
            got.append(buf, size_t(n));
        }
        b.signal(sig);
        EXPECT_EQ(b.wait(), 128 + sig) << "(-1: killed by the signal, not ended by it)" << b.err();
        close(s);
        nlohmann::json j = readJson(stats);
        EXPECT_EQ(j["end"]["exit_status"], 128 + sig);
        EXPECT_NE(j["end"]["message"].get<std::string>().find("signal " + std::to_string(sig)), std::string::npos)
            << j["end"].dump();
    }
}

// Piped standard input is what the user types: one Enter, one capture.
TEST(Stdin, PipedInputIsTypedIntoUart0)
{
    std::string img = firmware("veltrane.elf");
    REQUIRE_IMAGE(img);
    RunOptions o;
    o.argv = {"sh", "-c", "printf '\\r' | \"$0\" \"$1\" --adc1 const:1.5 --until-output 'sampling.\\r\\n' --count 2",
              kBoard, img};
    RunResult r = testsupport::run(o);
    ASSERT_TRUE(r.exited) << r.err;
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out, kBanner + kPrompt + line512() + kPrompt);
}

// --until-instructions up to the largest count it takes, at a prompt that
// no key will answer: the wait is fast-forwarded to a limit the cycle count
// can reach; one beyond it is no limit, and the wait that never ends is
// said to be one. Neither wraps round to a limit already passed, which ran
// for ever.
TEST(Limits, InstructionLimitsUpToTheLargestHold)
{
    std::string img = firmware("veltrane.elf");
    REQUIRE_IMAGE(img);
    struct Case { const char *limit; uint64_t instructions; };  // 0: no limit reached
    const Case cases[] = {
        {"18446744073709551615", 0},
        {"18446744073709551000", 0},
        {"9200000000000000000", 9200000000000000000u},
        {"5000", 5000},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.limit);
        std::string stats = temp("limits.json");
        std::remove(stats.c_str());
        std::vector<std::string> args = {img, "--input", "", "--until-instructions", c.limit, "--stats", stats};
        RunResult r = board(args);
        ASSERT_TRUE(r.exited) << r.err;
        EXPECT_EQ(r.status, 0) << r.err;
        nlohmann::json j = readJson(stats);
        if (c.instructions) {
            EXPECT_EQ(j["instructions"].get<uint64_t>(), c.instructions);
            EXPECT_EQ(j["end"]["message"], "the instruction limit was reached");
        } else {
            EXPECT_NE(r.err.find("for something that will never happen"), std::string::npos) << r.err;
        }
    }
}

// A limit inside a loop that fast-forward skips, a delay loop's last
// passes or a poll's, stops at that very instruction, as a run that
// executes every instruction does.
TEST(Limits, AnInstructionLimitInsideASkippedLoopIsExact)
{
    std::string img = firmware("veltrane.elf");
    REQUIRE_IMAGE(img);
    for (uint64_t n : {4999u, 5000u, 5001u, 5002u, 100000u, 1000001u, 1100000u, 1100001u}) {
        SCOPED_TRACE(n);
        nlohmann::json seen[2];
        for (bool skip : {false, true}) {
            std::string stats = temp("limit-in-loop.json");
            std::remove(stats.c_str());
            std::vector<std::string> args = {img, "--input", "", "--until-instructions", std::to_string(n),
                                             "--stats", stats};
            if (!skip)
                args.push_back("--no-fast-forward");
            RunResult r = board(args);
            ASSERT_TRUE(r.exited) << r.err;
            EXPECT_EQ(r.status, 0) << r.err;
            seen[skip] = readJson(stats);
            EXPECT_EQ(seen[skip]["instructions"].get<uint64_t>(), n) << (skip ? "skipped" : "executed");
        }
        EXPECT_EQ(seen[1]["cycles"], seen[0]["cycles"]);
        EXPECT_EQ(seen[1]["pc"], seen[0]["pc"]);
    }
}

// The statistics name the timing the engine used: Unicorn's is one cycle an
// instruction, which it takes by default; cycle timing with it is refused.
TEST(Stats, TimingIsWhatTheEngineUsed)
{
    std::string img = firmware("veltrane.elf");
    REQUIRE_IMAGE(img);
    struct Case { std::vector<std::string> args; const char *timing; };
    const Case cases[] = {
        {{}, "cycles"},
        {{"--timing", "instructions"}, "instructions"},
        {{"--engine", "unicorn"}, "instructions"},
        {{"--engine", "unicorn", "--timing", "instructions"}, "instructions"},
        {{"--engine", "lockstep"}, "cycles"},
    };
    for (const Case &c : cases) {
        std::string stats = temp("timing.json");
        std::remove(stats.c_str());
        RunResult r = board(with({img, "--until-output", "sampling.\\r\\n", "--stats", stats}, c.args));
        std::string what = c.args.empty() ? "default" : c.args.back();
        ASSERT_EQ(r.status, 0) << what << ": " << r.err;
        nlohmann::json j = readJson(stats);
        EXPECT_EQ(j["timing"], c.timing) << what;
        // Under one cycle an instruction the two counts agree.
        if (std::string(c.timing) == "instructions") {
            EXPECT_EQ(j["cycles"], j["instructions"]) << what;
        }
    }
}

// --trace-mmio-filter takes a list with commas as the other list options
// do, the same as the option given once for each block.
TEST(OptionLists, TraceFilterTakesCommas)
{
    std::string img = firmware("veltrane.elf");
    REQUIRE_IMAGE(img);
    std::vector<std::string> traces;
    for (const std::vector<std::string> &filter :
         {std::vector<std::string>{"--trace-mmio-filter", "adc0,timer0"},
          std::vector<std::string>{"--trace-mmio-filter", "adc0", "--trace-mmio-filter", "timer0"}}) {
        std::string path = temp("filter" + std::to_string(traces.size()) + ".txt");
        // The converter and its timer are set up at the first Enter.
        RunResult r = board(with({img, "--input", "\\r", "--until-output", "sampling.\\r\\n", "--count", "2",
                                  "--trace-mmio", path}, filter));
        ASSERT_EQ(r.status, 0) << r.err;
        traces.push_back(slurp(path));
        std::set<std::string> blocks;
        std::istringstream in(traces.back());
        for (std::string line; std::getline(in, line);) {
            std::vector<std::string> f;
            std::istringstream fields(line);
            for (std::string x; std::getline(fields, x, '\t');)
                f.push_back(x);
            if (f.size() > 5)
                blocks.insert(f[5].substr(0, f[5].find('.')));
        }
        EXPECT_EQ(blocks, (std::set<std::string>{"adc0", "timer0"})) << filter[1];
    }
    EXPECT_EQ(traces[0], traces[1]);
}

// Option values that are wrong get a short message naming the option.
TEST(OptionMessages, NameTheOptionAndStayShort)
{
    std::string img = firmware("veltrane.elf");
    REQUIRE_IMAGE(img);
    struct Case { std::vector<std::string> args; const char *says; };
    const Case cases[] = {
        {{"--count", "0"}, "--count"},
        {{"--count", "-3"}, "--count"},
        {{"--until-bytes", "0"}, "--until-bytes"},
        {{"--until-instructions", "0"}, "--until-instructions"},
        {{"--count", "lots"}, "--count"},
        {{"--input-file", "/tmp"}, "--input-file"},
        {{"--input-file", "/nonexistent/keys"}, "--input-file"},
        {{"--celsius", "nan"}, "--celsius"},
        {{"--celsius", "1e9"}, "from -55 to 150"},
        {{"--adc1", "noise:1e20"}, "--adc1: noise seed"},
        {{"--adc2", "sine:1e300"}, "--adc2: frequency"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.args[0] + " " + c.args[1]);
        RunResult r = board(with({img}, c.args), std::chrono::seconds(10));
        EXPECT_EQ(r.status, 2) << r.err;
        EXPECT_NE(r.err.find(c.says), std::string::npos) << r.err;
        EXPECT_EQ(r.err.find("basic_filebuf"), std::string::npos) << r.err;
        EXPECT_LT(r.err.size(), 200u) << r.err;
    }
}

// Zero-filled segments are checked against the memory map like the others.
TEST(ImageSegments, ZeroFilledRamMustLieInTheRam)
{
    struct Case { const char *image; int status; };
    for (const Case &c : {Case{"bss-outside.elf", 2}, Case{"bss-big.elf", 2}, Case{"bss-past-end.elf", 2},
                          Case{"bss-inside.elf", 0}}) {
        RunResult r = board({std::string(VELTRANE_BOARD_IMAGES) + "/" + c.image, "--until-time", "1ms"});
        EXPECT_EQ(r.status, c.status) << c.image << ": " << r.err;
        if (c.status) {
            EXPECT_NE(r.err.find("segment 1 (zero-filled) at 0x"), std::string::npos) << r.err;
            EXPECT_NE(r.err.find("lies outside the board's memory"), std::string::npos) << r.err;
        }
    }
}

} // namespace
