// gdb-multiarch in batch mode against veltrane-board --gdb 0, on both
// images: what a user at a debugger sees, and that debugging changes
// nothing the program does.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <fstream>
#include <regex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "process.h"

namespace {

const std::string kFirmware = VELTRANE_FIRMWARE_DIR;
const std::string kImages = VELTRANE_BOARD_IMAGES;
const std::string kBoard = std::string(VELTRANE_BIN_DIR) + "/veltrane-board";
constexpr auto kBound = std::chrono::seconds(30);

std::string slurp(const std::string &path)
{
    std::ifstream f(path, std::ios::binary);
    std::ostringstream s;
    s << f.rdbuf();
    return s.str();
}

// A child in its own process group, standard output and error to files;
// always ended with its group.
class Child
{
public:
    Child(const std::vector<std::string> &argv, const std::string &tag)
    {
        char dir[] = "/tmp/veltrane-gdb-XXXXXX";
        dir_ = mkdtemp(dir);
        out_ = dir_ + "/" + tag + ".out";
        err_ = dir_ + "/" + tag + ".err";
        pid_ = fork();
        if (pid_ == 0) {
            setpgid(0, 0);
            int o = open(out_.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
            int e = open(err_.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
            int n = open("/dev/null", O_RDONLY);
            dup2(n, 0), dup2(o, 1), dup2(e, 2);
            std::vector<char *> args;
            for (const std::string &a : argv)
                args.push_back(const_cast<char *>(a.c_str()));
            args.push_back(nullptr);
            execvp(args[0], args.data());
            _exit(127);
        }
        setpgid(pid_, pid_);
    }
    ~Child()
    {
        if (pid_ > 0 && !exited_) {
            kill(-pid_, SIGKILL);
            waitpid(pid_, nullptr, 0);
        }
        std::remove(out_.c_str());
        std::remove(err_.c_str());
        rmdir(dir_.c_str());
    }
    std::string out() const { return slurp(out_); }
    std::string err() const { return slurp(err_); }
    pid_t pid() const { return pid_; }

    // Polls until `cond` holds on standard error or the bound passes.
    bool waitErr(const std::function<bool(const std::string &)> &cond)
    {
        auto end = std::chrono::steady_clock::now() + kBound;
        while (std::chrono::steady_clock::now() < end) {
            if (cond(err()))
                return true;
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
        return false;
    }
    // The exit status, or -1 when the bound passes first.
    int wait()
    {
        auto end = std::chrono::steady_clock::now() + kBound;
        while (std::chrono::steady_clock::now() < end) {
            int st = 0;
            if (waitpid(pid_, &st, WNOHANG) == pid_) {
                exited_ = true;
                return WIFEXITED(st) ? WEXITSTATUS(st) : 128 + WTERMSIG(st);
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
        return -1;
    }

private:
    std::string dir_, out_, err_;
    pid_t pid_ = -1;
    bool exited_ = false;
};

// The board with a gdb server, its port read from standard error.
class DebuggedBoard
{
public:
    DebuggedBoard(const std::string &image, std::vector<std::string> args)
        : child_(argvFor(image, std::move(args)), "board")
    {
        std::smatch m;
        static const std::regex port("gdb on 127\\.0\\.0\\.1:([0-9]+)");
        child_.waitErr([&](const std::string &e) { return std::regex_search(e, m, port); });
        std::string e = child_.err();
        if (std::regex_search(e, m, port))
            port_ = std::stoi(m[1]);
    }
    int port() const { return port_; }
    Child &process() { return child_; }

private:
    static std::vector<std::string> argvFor(const std::string &image, std::vector<std::string> args)
    {
        std::vector<std::string> v = {kBoard, image, "--gdb", "0", "--gdb-wait"};
        v.insert(v.end(), args.begin(), args.end());
        return v;
    }
    Child child_;
    int port_ = 0;
};

std::vector<std::string> gdbArgv(int port, const std::string &image, const std::vector<std::string> &commands)
{
    std::vector<std::string> v = {"gdb-multiarch", "-nx", "-batch", "-ex", "set confirm off", "-ex",
                                  "set pagination off", "-ex", "target remote :" + std::to_string(port)};
    for (const std::string &c : commands)
        v.insert(v.end(), {"-ex", c});
    v.push_back(image);
    return v;
}

std::string gdb(int port, const std::string &image, const std::vector<std::string> &commands)
{
    testsupport::RunOptions o;
    o.argv = gdbArgv(port, image, commands);
    o.timeout = kBound;
    testsupport::RunResult r = testsupport::run(o);
    return r.out + r.err;
}

// Every "$N = V" gdb printed, in order.
std::vector<std::string> values(const std::string &out)
{
    std::vector<std::string> v;
    static const std::regex value("\\$[0-9]+ = ([^\\n]*)");
    for (auto it = std::sregex_iterator(out.begin(), out.end(), value); it != std::sregex_iterator(); ++it)
        v.push_back((*it)[1]);
    return v;
}

// A run without a debugger, for the bytes the debugged run must match.
std::string plainRun(const std::string &image, const std::vector<std::string> &args)
{
    testsupport::RunOptions o;
    o.argv = {kBoard, image};
    o.argv.insert(o.argv.end(), args.begin(), args.end());
    o.timeout = kBound;
    return testsupport::run(o).out;
}

struct ImagePair
{
    const char *image, *other;
    const char *otherStartup;  // a start-up symbol only the other image has
};

class Gdb : public ::testing::TestWithParam<ImagePair>
{
protected:
    std::string image() const { return kFirmware + "/" + GetParam().image; }
    std::string other() const { return kFirmware + "/" + GetParam().other; }
};

// The dialogue up to the second prompt: Enter typed at the first, the
// capture of a sine on channel 1 in between.
const std::vector<std::string> kOneCapture = {"--fast", "--uart0", "stdio", "--adc1", "sine:500", "--on-output",
                                              "sampling.\r\n", "\r", "--until-output", "sampling.", "--count",
                                              "2"};

TEST_P(Gdb, BreakpointInTheHandlerShowsTheExceptionItsFrameAndTheCountRising)
{
    DebuggedBoard b(image(), {"--fast", "--uart0", "none", "--input", "\\r", "--adc1", "sine:500"});
    ASSERT_NE(b.port(), 0) << b.process().err();
    std::string out = gdb(b.port(), image(),
                          {"break ADC3_Handler", "continue", "p index", "p $xpsr & 0x1ff", "bt", "continue",
                           "p index", "continue", "p index", "info registers", "kill"});
    auto v = values(out);
    ASSERT_GE(v.size(), 4u) << out;
    EXPECT_EQ(v[0], "0") << out;
    EXPECT_EQ(v[1], "33") << out;  // interrupt 17: exception 33
    EXPECT_EQ(v[2], "1") << out;
    EXPECT_EQ(v[3], "2") << out;
    // The frame the core stacked leads back to the foreground's wait.
    EXPECT_NE(out.find("<signal handler called>"), std::string::npos) << out;
    EXPECT_TRUE(std::regex_search(out, std::regex("in main \\(\\) at .*main\\.cpp"))) << out;
    EXPECT_TRUE(std::regex_search(out, std::regex("\\nprimask +0x0"))) << out;
    EXPECT_TRUE(std::regex_search(out, std::regex("\\nmsp +0x200"))) << out;
}

TEST_P(Gdb, WatchpointOnTheBufferStopsAtTheStoreThatHitsIt)
{
    DebuggedBoard b(image(), {"--fast", "--uart0", "none", "--input", "\\r", "--adc1", "sine:500"});
    ASSERT_NE(b.port(), 0) << b.process().err();
    std::string out = gdb(b.port(), image(), {"watch ADCbuffer[3]", "continue", "p index", "p ADCbuffer[3] != 0",
                                               "info symbol $pc", "kill"});
    EXPECT_NE(out.find("Hardware watchpoint 1: ADCbuffer[3]"), std::string::npos) << out;
    EXPECT_NE(out.find("New value"), std::string::npos) << out;
    auto v = values(out);
    ASSERT_GE(v.size(), 2u) << out;
    EXPECT_EQ(v[0], "3") << out;  // the store done, the count not yet moved on
    EXPECT_EQ(v[1], "true") << out;
    EXPECT_NE(out.find("ADC3_Handler"), std::string::npos) << out;
}

TEST_P(Gdb, LoadingTheOtherImageThenResetRunsIt)
{
    DebuggedBoard b(image(), {"--fast", "--uart0", "stdio", "--until-output", "sampling."});
    ASSERT_NE(b.port(), 0) << b.process().err();
    std::string sym = GetParam().otherStartup;
    std::string out = gdb(b.port(), image(),
                          {"file " + other(), "load", "monitor reset", "break " + sym, "continue", "delete",
                           "continue"});
    EXPECT_NE(out.find("Breakpoint 1, " + sym), std::string::npos) << out;
    // --until-output ends the run: gdb hears the exit.
    EXPECT_NE(out.find("exited normally"), std::string::npos) << out;
    EXPECT_EQ(b.process().wait(), 0);
    EXPECT_NE(b.process().out().find("Press ENTER to begin sampling."), std::string::npos);
}

TEST_P(Gdb, NextOverAPrintAndContinueGivesTheBytesOfARunWithoutStepping)
{
    std::string plain = plainRun(image(), kOneCapture);
    ASSERT_NE(plain.find("sampling."), std::string::npos);
    DebuggedBoard b(image(), kOneCapture);
    ASSERT_NE(b.port(), 0) << b.process().err();
    std::string out = gdb(b.port(), image(), {"break main.cpp:41", "continue", "next", "delete", "continue"});
    EXPECT_NE(out.find("Breakpoint 1, main"), std::string::npos) << out;
    // next stopped on the line after the call, the call's bytes sent.
    EXPECT_TRUE(std::regex_search(out, std::regex("\\n42\\s+UARTprintf"))) << out;
    EXPECT_NE(out.find("exited normally"), std::string::npos) << out;
    EXPECT_EQ(b.process().wait(), 0);
    EXPECT_EQ(b.process().out(), plain);
}

TEST_P(Gdb, TenBreakpointHitsLeaveTheCaptureAsWithoutADebugger)
{
    std::string plain = plainRun(image(), kOneCapture);
    DebuggedBoard b(image(), kOneCapture);
    ASSERT_NE(b.port(), 0) << b.process().err();
    std::vector<std::string> cmds = {"break ADC3_Handler"};
    for (int k = 0; k < 10; ++k)
        cmds.insert(cmds.end(), {"continue", "p index"});
    cmds.insert(cmds.end(), {"delete", "continue"});
    std::string out = gdb(b.port(), image(), cmds);
    auto v = values(out);
    ASSERT_EQ(v.size(), 10u) << out;
    for (int k = 0; k < 10; ++k)
        EXPECT_EQ(v[k], std::to_string(k)) << out;
    EXPECT_EQ(b.process().wait(), 0);
    EXPECT_EQ(b.process().out(), plain);
}

TEST_P(Gdb, CtrlCHaltsATargetWaitingAtThePrompt)
{
    DebuggedBoard b(image(), {"--realtime", "--uart0", "stdio"});
    ASSERT_NE(b.port(), 0) << b.process().err();
    Child g(gdbArgv(b.port(), image(), {"continue", "bt", "kill"}), "gdb");
    // Once the prompt is out the program waits for a key; gdb's interrupt
    // key is SIGINT.
    auto end = std::chrono::steady_clock::now() + kBound;
    while (b.process().out().find("sampling.\r\n") == std::string::npos && std::chrono::steady_clock::now() < end)
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    ASSERT_NE(b.process().out().find("sampling.\r\n"), std::string::npos) << g.out() << g.err();
    kill(g.pid(), SIGINT);
    int status = g.wait();
    std::string out = g.out() + g.err();
    EXPECT_NE(status, -1) << out;  // gdb ended by itself after its kill
    EXPECT_NE(out.find("received signal SIGINT"), std::string::npos) << out;
    EXPECT_NE(out.find("UARTgetc"), std::string::npos) << out;
}

INSTANTIATE_TEST_SUITE_P(Images, Gdb,
                         ::testing::Values(ImagePair{"veltrane.elf", "veltrane-b.elf", "__main"},
                                           ImagePair{"veltrane-b.elf", "veltrane.elf", "_c_int00"}),
                         [](const auto &info) { return std::string(info.param.image[9] == 'b' ? "b" : "a"); });

} // namespace

namespace {

// With a debugger attached, what would end a run becomes a stop the user
// can look at, and the board goes on serving. The fault image picks its
// case from a word in flash, which the debugger programs as a probe's
// loader would; a reset keeps what was written.
struct StopCase
{
    int which;
    const char *signal;  // as gdb reports the stop
    const char *where;   // the symbol of the stopping PC
};

class GdbStop : public ::testing::TestWithParam<StopCase>
{
};

TEST_P(GdbStop, IsAStopNotTheEndOfTheRun)
{
    const StopCase &c = GetParam();
    std::string image = kImages + "/faults.elf";
    DebuggedBoard b(image, {"--fast", "--uart0", "none"});
    ASSERT_NE(b.port(), 0) << b.process().err();
    std::string out = gdb(b.port(), image,
                          {"set var *(unsigned int *)&which = " + std::to_string(c.which), "monitor reset",
                           "p *(unsigned int *)&which", "continue", "info symbol $pc", "p 1 + 1", "kill"});
    auto v = values(out);
    ASSERT_GE(v.size(), 2u) << out;
    EXPECT_EQ(v[0], std::to_string(c.which)) << "the word the debugger wrote to flash, after the reset: " << out;
    EXPECT_NE(out.find(std::string("received signal ") + c.signal), std::string::npos) << out;
    EXPECT_NE(out.find(c.where), std::string::npos) << out;
    EXPECT_EQ(v.back(), "2") << "gdb still talks to the halted board: " << out;
}

INSTANTIATE_TEST_SUITE_P(Cases, GdbStop,
                         ::testing::Values(StopCase{3, "SIGTRAP", "touch_ssi0"},          // an unmodelled block
                                           StopCase{1, "SIGSEGV", "HardFault_Handler"},    // a store to flash: a bus error
                                           StopCase{2, "SIGSEGV", "HardFault_Handler"},    // UART0 read unclocked
                                           StopCase{5, "SIGTRAP", "HardFault_Handler"}),   // an undefined instruction
                         [](const auto &info) { return "Which" + std::to_string(info.param.which); });

// A read watchpoint on a peripheral register stops after the CPU's read,
// in the code that polls it.
TEST(GdbPeripheralWatch, ReadOfTheUartFlagsStopsInTheCodeThatPollsThem)
{
    std::string image = kFirmware + "/veltrane.elf";
    DebuggedBoard b(image, {"--fast", "--uart0", "none"});
    ASSERT_NE(b.port(), 0) << b.process().err();
    std::string out = gdb(b.port(), image,
                          {"rwatch *(unsigned int *)0x4000C018", "continue", "info symbol $pc",
                           "p/x *(unsigned int *)0x4000C018", "kill"});
    EXPECT_NE(out.find("Hardware read watchpoint 1"), std::string::npos) << out;
    // The first read of FR is the driver's wait for the line to go idle.
    EXPECT_TRUE(std::regex_search(out, std::regex("in UARTDisable .*uart\\.cpp"))) << out;
    EXPECT_NE(out.find("Value = "), std::string::npos) << out;
}

// The PC a lockup leaves, 0xFFFFFFFE, or any the debugger sets near the
// top of the address space: a step from there is a stop like any other,
// and the board keeps serving.
TEST(GdbResume, FromTheTopOfTheAddressSpaceIsAStop)
{
    std::string image = kFirmware + "/veltrane.elf";
    for (const char *pc : {"0xfffffffe", "0xfffffffc"}) {
        SCOPED_TRACE(pc);
        DebuggedBoard b(image, {"--fast", "--uart0", "none"});
        ASSERT_NE(b.port(), 0) << b.process().err();
        std::string out = gdb(b.port(), image,
                              {"break main", "continue", std::string("set $pc = ") + pc, "stepi", "stepi",
                               "info symbol $pc", "p/x $sp", "kill"});
        auto v = values(out);
        ASSERT_EQ(v.size(), 1u) << "the board answers after the steps: " << out << b.process().err();
        EXPECT_NE(out.find("HardFault_Handler"), std::string::npos) << "the fetch from there faults: " << out;
    }
}

} // namespace
