// Bad input from a device: a fake one on a pseudo-terminal, driven by the
// test, answers each carriage return with the next scripted line. Every
// kind of fault is reported with its capture and field, the good captures
// stay in the CSV, and the run goes on or ends as it should.
#include <fcntl.h>
#include <grp.h>
#include <poll.h>
#include <pwd.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <atomic>
#include <set>
#include <sstream>
#include <thread>

#include "scope_run.h"

namespace {

using namespace scopetest;

// The prompt opens with its own line ends, and those also end the data line sent before it. That
// is why the scripted answers carry no line end: "5" followed by this prompt is a finished line
// holding one field.
const std::string kPrompt =
    "\r\n\r\nSample frequency (Hz): 8000\r\nNumber of samples: 64\r\nPress ENTER to begin sampling.\r\n";
// serve() strips this marker and never sends it. Without the prompt's leading line ends, the tool
// is left with an unfinished line and then silence.
const std::string kCut = "<cut>";  // an answer that ends here, with no prompt after it

// Gives n tab-separated codes, so values(3, 2) is "2\t9\t16". The tests pass the capture number as
// base, which lets them work out every expected code from a CSV row's capture and index alone.
std::string values(int n, int base)
{
    std::string s;
    for (int i = 0; i < n; ++i)
        s += (i ? "\t" : "") + std::to_string((base + 7 * i) % 1024);
    return s;
}

// A full line of 64 fields with one of them replaced by text. The index counts from 0 while the
// tool's messages count from 1, so field(4, "1024", 3) is reported as field 5.
std::string field(int index, const std::string &text, int base)
{
    std::string s;
    for (int i = 0; i < 64; ++i)
        s += (i ? "\t" : "") + (i == index ? text : std::to_string((base + 7 * i) % 1024));
    return s;
}

// The test gives `path` to the tool as its port, while a thread of this object plays the device on
// the master side. Only stop_ and asked_ change while both threads run, so these two are atomic.
class FakeDevice
{
public:
    // `first` goes out at once; each carriage return then gets the next answer.
    FakeDevice(std::string first, std::vector<std::string> answers) : first_(std::move(first)), answers_(std::move(answers))
    {
        master_ = posix_openpt(O_RDWR | O_NOCTTY);
        EXPECT_GE(master_, 0);
        // grantpt and unlockpt have to come before the slave side is opened; the open fails on a
        // pair that is still locked.
        grantpt(master_);
        unlockpt(master_);
        // ptsname returns a buffer that the next call may overwrite, so the name is copied into a
        // string at once.
        path = ptsname(master_);
        // Held open and raw, as the board emulator does, so bytes pass unchanged.
        slave_ = open(path.c_str(), O_RDWR | O_NOCTTY);
        termios t;
        tcgetattr(slave_, &t);
        // Raw mode also turns echo off. With echo on, the line ends of the prompt would come back
        // to the master and be counted as requests from the tool.
        cfmakeraw(&t);
        tcsetattr(slave_, TCSANOW, &t);
        // Started last because serve() uses master_ straight away. What it sends waits in the
        // terminal's queue until the tool reads it.
        thread_ = std::thread([this] { serve(); });
    }
    ~FakeDevice()
    {
        // The thread is stopped and joined before the descriptors are closed, so it never polls a
        // closed or reused one. The wait is short, as serve() looks at stop_ at least every 20 ms
        // or so.
        stop_ = true;
        thread_.join();
        close(slave_);
        close(master_);
    }
    std::string path;
    int slave() const { return slave_; }
    int asked() const { return asked_; }  // carriage returns received

private:
    // The `!` uses the result of write, which a cast to void alone does not do for a function
    // marked as warning on an unused result.
    void put(const std::string &s) { (void)!write(master_, s.data(), s.size()); }
    // Sends first_, then hands out one answer per carriage return, in order. Once the answers run
    // out the device goes silent but still counts requests, and the time-out cases depend on that.
    void serve()
    {
        put(first_);
        size_t next = 0;
        while (!stop_) {
            pollfd p{master_, POLLIN, 0};
            if (poll(&p, 1, 20) <= 0)
                continue;
            char b[64];
            ssize_t n = read(master_, b, sizeof b);
            // One read may bring several carriage returns, and each gets its own answer. A failed
            // read gives -1, and the loop body is then skipped.
            for (ssize_t i = 0; i < n; ++i) {
                if (b[i] != '\r')
                    continue;
                ++asked_;
                if (next < answers_.size()) {
                    std::string a = answers_[next++];
                    // The size test comes first because a.size() - kCut.size() would wrap round
                    // for an answer shorter than the marker.
                    if (a.size() >= kCut.size() && a.compare(a.size() - kCut.size(), kCut.size(), kCut) == 0)
                        put(a.substr(0, a.size() - kCut.size()));
                    else
                        put(a + kPrompt);
                }
            }
        }
    }
    std::string first_;
    std::vector<std::string> answers_;
    int master_ = -1, slave_ = -1;
    std::atomic<bool> stop_{false};
    std::atomic<int> asked_{0};
    std::thread thread_;
};

// Ends in ten tab-separated numbers, so it looks like a data line, but it comes before the first
// prompt and must not be taken as a capture.
const std::string kGarbage = "\x01\xff" "garbage, then the end of a line: " + values(10, 0);

// One scripted run of three requested captures. An empty `says` means that standard error must be
// empty too.
struct BadCase
{
    const char *what;
    std::string first;
    std::vector<std::string> answers;
    std::vector<std::string> extra;  // options
    // A bad line alone leaves the status at 0, as the run goes on to the next capture. A time-out
    // or --strict ends it with 1.
    int status;
    std::vector<std::string> says;   // on standard error, in order
    std::vector<int> kept;           // capture numbers in the CSV
};

TEST(FakeDevice, EachKindOfBadInputIsReportedAndTheGoodCapturesKept)
{
    // Two cases have four answers for three captures. Their device has shown no prompt yet, so the
    // first answer, values(64, 9), is used up in getting one and must not reach the CSV. In the
    // cut-off case 20 values and "51" make the 21 fields reported. In "silent after a capture" the
    // line has its line end before the cut, so capture 2 is kept and only the prompt is missing.
    const std::vector<BadCase> cases = {
        {"63 fields", kPrompt, {values(64, 1), values(63, 2), values(64, 3)}, {}, 0,
         {"capture 2: 63 fields, expected 64", "1 of 3 lines were bad"}, {1, 3}},
        {"65 fields", kPrompt, {values(65, 1), values(64, 2), values(64, 3)}, {}, 0,
         {"capture 1: 65 fields, expected 64"}, {2, 3}},
        {"1024", kPrompt, {values(64, 1), values(64, 2), field(4, "1024", 3)}, {}, 0,
         {"capture 3: field 5 value 1024 above 1023"}, {1, 2}},
        {"a letter", kPrompt, {values(64, 1), field(16, "x12", 2), values(64, 3)}, {}, 0,
         {"capture 2: field 17 'x12' is not a decimal"}, {1, 3}},
        {"a line cut off", kPrompt, {values(64, 1), values(20, 2) + "\t51" + kCut}, {"--timeout", "2"}, 1,
         {"capture 2: line cut off after 21 fields", "waited 2 s for the end of that line; last seen '...",
          "\\t51'"}, {1}},
        {"a line cut short by the next prompt", kPrompt, {values(64, 1), values(30, 2) + "\t5", values(64, 3)}, {}, 0,
         {"capture 2: 31 fields, expected 64"}, {1, 3}},
        {"garbage before the prompt", kGarbage + kPrompt, {values(64, 1), values(64, 2), values(64, 3)}, {}, 0,
         {"skipped " + std::to_string(kGarbage.size() + 1) + " bytes before the first prompt"}, {1, 2, 3}},
        {"joined mid-line, no line end yet", "12\t300\t4", {values(64, 9), values(64, 1), values(64, 2), values(64, 3)},
         {}, 0, {}, {1, 2, 3}},
        {"a device already at its prompt", "", {values(64, 9), values(64, 1), values(64, 2), values(64, 3)}, {}, 0, {},
         {1, 2, 3}},
        {"silent from the start", "", {}, {"--timeout", "2"}, 1, {"waited 2 s for the first prompt; nothing received"},
         {}},
        {"silent after a capture", kPrompt, {values(64, 1), values(64, 2) + "\r\n" + kCut}, {"--timeout", "2"}, 1,
         {"waited 2 s for the prompt after capture 2; last seen '..."}, {1, 2}},
        {"strict", kPrompt, {values(64, 1), field(0, "q", 2), values(64, 3)}, {"--strict"}, 1,
         {"capture 2: field 1 'q' is not a decimal"}, {1}},
    };
    for (const BadCase &c : cases) {
        FakeDevice dev(c.first, c.answers);
        std::string csv = temp("scope_fake.csv");
        std::vector<std::string> args = {"--port", dev.path, "--captures", "3", "--csv", csv};
        args.insert(args.end(), c.extra.begin(), c.extra.end());
        auto r = scope(args, 20000);
        EXPECT_TRUE(r.exited) << c.what;
        EXPECT_EQ(r.status, c.status) << c.what << ":\n" << r.err;
        // Each search starts where the last match was found, which checks the order of the
        // messages. After a miss the position stays, so the later strings are still looked for.
        size_t at = 0;
        for (const std::string &s : c.says) {
            size_t f = r.err.find(s, at);
            EXPECT_NE(f, std::string::npos) << c.what << ": '" << s << "' not in\n" << r.err;
            at = f == std::string::npos ? at : f;
        }
        if (c.says.empty()) {
            EXPECT_EQ(r.err, "") << c.what;
        }
        // Each thing is said once.
        std::set<std::string> said;
        std::stringstream lines(r.err);
        for (std::string l; std::getline(lines, l);)
            EXPECT_TRUE(said.insert(l).second) << c.what << ": '" << l << "' twice in\n" << r.err;
        // Only neighbouring rows of the same capture are merged. A capture whose rows turn up
        // again after another one would be listed twice and fail the comparison.
        std::vector<int> kept;
        auto rows = csvRows(csv);
        for (const Row &row : rows)
            if (kept.empty() || kept.back() != row.capture)
                kept.push_back(row.capture);
        EXPECT_EQ(kept, c.kept) << c.what;
        // A bad capture must leave no rows at all, not even its good fields: two kept captures
        // mean exactly 128 rows.
        EXPECT_EQ(rows.size(), c.kept.size() * 64) << c.what;
        // The rows are the device's values, not just the right count.
        for (const Row &row : rows)
            EXPECT_EQ(row.code, (row.capture + 7 * row.index) % 1024) << c.what;
    }
}

// Busy and permission cannot be shown to root, who passes both checks; the
// tool is run as an ordinary user for them.
testsupport::RunResult scopeAsNobody(const std::vector<std::string> &args)
{
    testsupport::RunResult res;
    passwd *pw = getpwnam("nobody");
    if (!pw)
        return res;
    int err[2];
    if (pipe(err))
        return res;
    pid_t pid = fork();
    if (pid == 0) {
        dup2(err[1], 2);
        close(err[0]);
        close(err[1]);
        // The user id goes last, since after giving up root the process may no longer change its
        // groups. Status 126 keeps a failure here apart from the 3 that the tests expect, and
        // _exit leaves without running the test program's exit handlers.
        if (getuid() == 0 && (setgroups(0, nullptr) || setgid(pw->pw_gid) || setuid(pw->pw_uid)))
            _exit(126);
        std::vector<std::string> argv = {kScope};
        argv.insert(argv.end(), args.begin(), args.end());
        exec(argv);
    }
    // The parent has to close its own copy of the write end, or the read loop below would never
    // see the end of the pipe.
    close(err[1]);
    char b[512];
    // Read to the end before waitpid; a child blocked on a full pipe would otherwise never exit.
    for (ssize_t n; (n = read(err[0], b, sizeof b)) > 0;)
        res.err.append(b, size_t(n));
    close(err[0]);
    int st = 0;
    waitpid(pid, &st, 0);
    res.exited = WIFEXITED(st);
    res.status = WIFEXITED(st) ? WEXITSTATUS(st) : -1;
    return res;
}

TEST(FakeDevice, APortHeldExclusivelyOrWithoutPermissionIsOneLineAndStatus3)
{
    if (getuid() != 0 && geteuid() != 0)
        GTEST_SKIP() << "needs root to run the tool as another user";
    {
        FakeDevice dev(kPrompt, {});
        // Everyone may open the port by its mode, so the exclusive hold is the only thing left to
        // refuse the tool.
        chmod(dev.path.c_str(), 0666);
        ASSERT_EQ(ioctl(dev.slave(), TIOCEXCL), 0);
        auto r = scopeAsNobody({"--port", dev.path, "--timeout", "1"});
        EXPECT_EQ(r.status, 3) << r.err;
        EXPECT_EQ(r.err, "veltrane-scope: cannot open " + dev.path + ": busy: another program holds it exclusively\n");
    }
    {
        FakeDevice dev(kPrompt, {});
        // Only the owner may open the port now, and nobody is not the owner.
        chmod(dev.path.c_str(), 0600);
        auto r = scopeAsNobody({"--port", dev.path, "--timeout", "1"});
        EXPECT_EQ(r.status, 3) << r.err;
        // rfind with position 0 is a prefix test, so the text after "permission denied" is left
        // open.
        EXPECT_EQ(r.err.rfind("veltrane-scope: cannot open " + dev.path + ": permission denied", 0), 0u) << r.err;
    }
}

TEST(FakeDevice, TheToolHoldsThePortSoASecondOneIsRefused)
{
    // The first asks for a second line that never comes, holding the port
    // until its time-out; a second one tries once the first has asked.
    FakeDevice dev(kPrompt, {values(64, 1)});
    chmod(dev.path.c_str(), 0666);
    testsupport::RunOptions o;
    o.argv = {kScope, "--port", dev.path, "--captures", "3", "--timeout", "30"};
    // Root passes TIOCEXCL, so as root the second is tried as root and as nobody.
    std::vector<testsupport::RunResult> second;
    o.until = [&](const std::string &) {
        // Two requests mean that capture 1 was answered and the tool is waiting for capture 2. The
        // test for empty makes the second tool run only once, however often this is called.
        if (second.empty() && dev.asked() >= 2) {
            second.push_back(scope({"--port", dev.path, "--timeout", "1"}));
            if (getuid() == 0)
                second.push_back(scopeAsNobody({"--port", dev.path, "--timeout", "1"}));
        }
        return !second.empty();
    };
    // Shorter than the first tool's own 30 s time-out, so that tool cannot give up the port by
    // itself within this limit.
    o.timeout = std::chrono::seconds(15);
    auto first = testsupport::run(o);
    ASSERT_FALSE(second.empty()) << first.out << first.err;
    for (const testsupport::RunResult &r : second) {
        EXPECT_EQ(r.status, 3) << r.err;
        EXPECT_NE(r.err.find("busy"), std::string::npos) << r.err;
    }
}

} // namespace
