// A progress bar on standard error for long runs: done, total, rate, time
// left. Silent unless standard error is a terminal.
#ifndef SCOPE_PROGRESS_H
#define SCOPE_PROGRESS_H

#include <chrono>
#include <string>

namespace scope {

// "[#####-----]  37/100  412.0/s  0:02 left", `width` columns at most.
std::string progressText(int done, int total, double seconds, int width);

class Progress
{
public:
    Progress(int total, bool enabled);
    ~Progress() { finish(); }
    void update(int done);
    void finish();

private:
    int total_;
    bool enabled_, shown_ = false;
    std::chrono::steady_clock::time_point start_, last_;
};

} // namespace scope

#endif // SCOPE_PROGRESS_H
