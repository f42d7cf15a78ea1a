/*
 * Runs the tools under test as child processes and reads back the files they write. A run to
 * completion goes through testsupport::run under a time limit, while a board that must stay up is
 * forked here and watched on its standard error until it prints where UART0 is. A test passes that
 * address on to the scope, so the board object has to outlive the scope's run. Output paths come
 * from temp, and results return through readFile or csvRows.
 */
#include "scope_run.h"

#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <fstream>
#include <regex>
#include <sstream>

namespace scopetest {

const std::string kScope = std::string(VELTRANE_BIN_DIR) + "/veltrane-scope";
const std::string kBoard = std::string(VELTRANE_BIN_DIR) + "/veltrane-board";

std::string firmware(const std::string &name) { return std::string(VELTRANE_FIRMWARE_DIR) + "/" + name; }
// Named after the test too: ctest runs the tests of one binary side by side.
std::string temp(const std::string &name)
{
    // Null outside a running test, where the plain name is used. Within one, the path ends like
    // InProcess.NCapturesGiveNBlocks.scope_blocks.csv.
    const auto *t = ::testing::UnitTest::GetInstance()->current_test_info();
    return ::testing::TempDir() + (t ? std::string(t->test_suite_name()) + "." + t->name() + "." : "") + name;
}

std::string readFile(const std::string &path)
{
    std::ifstream f(path, std::ios::binary);
    std::stringstream s;
    s << f.rdbuf();
    return s.str();
}

void exec(const std::vector<std::string> &argv)
{
    std::vector<char *> a;
    for (const std::string &s : argv)
        a.push_back(const_cast<char *>(s.c_str()));
    a.push_back(nullptr);
    // Returns only on failure. _exit then skips the exit handlers and the buffered output that
    // fork copied from the parent.
    execv(a[0], a.data());
    _exit(127);
}

testsupport::RunResult scope(const std::vector<std::string> &args, int timeoutMs)
{
    testsupport::RunOptions o;
    o.argv = {kScope};
    o.argv.insert(o.argv.end(), args.begin(), args.end());
    o.timeout = std::chrono::milliseconds(timeoutMs);
    return testsupport::run(o);
}

std::vector<Row> csvRows(const std::string &path)
{
    std::vector<Row> rows;
    std::ifstream f(path);
    std::string line;
    std::getline(f, line);
    EXPECT_EQ(line, "capture,index,time_s,code,volts") << path;
    while (std::getline(f, line)) {
        Row r{};
        char c1, c2, c3, c4;
        std::stringstream in(line);
        in >> r.capture >> c1 >> r.index >> c2 >> r.time >> c3 >> r.code >> c4 >> r.volts;
        EXPECT_TRUE(in && c1 == ',' && c2 == ',' && c3 == ',' && c4 == ',') << "row '" << line << "'";
        rows.push_back(r);
    }
    return rows;
}

BoardProcess::BoardProcess(const std::vector<std::string> &args, bool tcp)
{
    int err[2];
    if (pipe(err))
        return;
    std::vector<std::string> argv = {kBoard};
    argv.insert(argv.end(), args.begin(), args.end());
    argv.push_back("--uart0");
    argv.push_back(tcp ? "tcp:0" : "pty");
    pid_ = fork();
    if (pid_ == 0) {
        // A process group of its own lets the destructor signal the board and its children
        // together.
        setpgid(0, 0);
        dup2(err[1], 2);
        close(err[0]);
        close(err[1]);
        exec(argv);
    }
    // With this write end left open, read could not report end of file when the board dies.
    close(err[1]);
    errFd_ = err[0];
    // Its first line says where UART0 is.
    std::string said;
    std::regex re(tcp ? "tcp 127\\.0\\.0\\.1:([0-9]+)" : "UART0 on (/dev/[^ ]+)");
    std::smatch m;
    auto until = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (std::chrono::steady_clock::now() < until && !std::regex_search(said, m, re)) {
        // Waking every 100 ms lets the loop check its ten-second deadline while the board is
        // silent.
        pollfd p{errFd_, POLLIN, 0};
        if (poll(&p, 1, 100) > 0) {
            char b[256];
            ssize_t n = read(errFd_, b, sizeof b);
            if (n <= 0)
                break;
            said.append(b, size_t(n));
        }
    }
    if (std::regex_search(said, m, re))
        where = tcp ? "127.0.0.1:" + m[1].str() : m[1].str();
    EXPECT_FALSE(where.empty()) << "veltrane-board said: " << said;
}

BoardProcess::~BoardProcess()
{
    if (pid_ > 0) {
        kill(-pid_, SIGTERM);
        int st;
        // Up to 100 waits of 10 ms give the board about a second to end on SIGTERM before SIGKILL
        // follows.
        for (int i = 0; i < 100 && waitpid(pid_, &st, WNOHANG) == 0; ++i)
            usleep(10000);
        kill(-pid_, SIGKILL);
        waitpid(pid_, &st, 0);
    }
    if (errFd_ >= 0)
        close(errFd_);
}

} // namespace scopetest
