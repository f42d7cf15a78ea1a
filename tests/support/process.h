// Runs an emulator or tool as a child process with bounded time: feeds its
// standard input, collects its standard output until a condition holds or
// the time runs out, and always ends it (and its process group).
#ifndef TESTS_SUPPORT_PROCESS_H
#define TESTS_SUPPORT_PROCESS_H

#include <chrono>
#include <functional>
#include <string>
#include <vector>

namespace testsupport {

struct RunResult
{
    std::string out;       // everything read from standard output
    std::string err;       // everything read from standard error
    bool done = false;     // the stop condition held
    bool exited = false;   // the process ended by itself
    int status = -1;       // exit status when it exited
    double seconds = 0;    // wall time of the run
};

struct RunOptions
{
    std::vector<std::string> argv;
    // Sent to standard input once `when` holds on the output so far (empty
    // `when`: at once). Standard input stays open until the run ends.
    // ... and at least `delay` after the previous input (or the start).
    struct Input
    {
        std::string bytes;
        std::function<bool(const std::string &out)> when;
        std::chrono::milliseconds delay{0};
    };
    std::vector<Input> inputs;
    // The run ends as soon as this holds; without it, when the process exits.
    std::function<bool(const std::string &out)> until;
    // As `until`, for conditions on standard error too.
    std::function<bool(const std::string &out, const std::string &err)> untilBoth;
    std::chrono::milliseconds timeout{10000};
};

RunResult run(const RunOptions &opt);

} // namespace testsupport

#endif // TESTS_SUPPORT_PROCESS_H
