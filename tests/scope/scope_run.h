// Running veltrane-scope and veltrane-board from the tests, and reading
// what the scope wrote.
#ifndef TESTS_SCOPE_SCOPE_RUN_H
#define TESTS_SCOPE_SCOPE_RUN_H

#include <string>
#include <vector>

#include "process.h"

namespace scopetest {

extern const std::string kScope, kBoard;
std::string firmware(const std::string &name);
std::string temp(const std::string &name);
std::string readFile(const std::string &path);

// execv with these arguments (in a child: it returns only to _exit).
[[noreturn]] void exec(const std::vector<std::string> &argv);

testsupport::RunResult scope(const std::vector<std::string> &args, int timeoutMs = 60000);

// One CSV row as written.
struct Row
{
    int capture, index;
    double time;
    int code;
    double volts;
};
std::vector<Row> csvRows(const std::string &path);

// veltrane-board running in the background with UART0 on tcp:0 or a pty;
// `where` is the printed port or device. Ended when this goes.
class BoardProcess
{
public:
    BoardProcess(const std::vector<std::string> &args, bool tcp);
    ~BoardProcess();
    std::string where;

private:
    int pid_ = -1, errFd_ = -1;
};

} // namespace scopetest

#endif // TESTS_SCOPE_SCOPE_RUN_H
