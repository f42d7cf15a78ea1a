// A capture run in the source's own time: the dialogue, the quiet time
// after which a silent device is nudged, the time-out, and where the lines
// go. Still no I/O: a source feeds it bytes with the time they came, sends
// what it asks to send, and calls tick() by nextDeadline().
#ifndef SCOPE_CAPTURE_SESSION_H
#define SCOPE_CAPTURE_SESSION_H

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "capture.h"
#include "dialogue.h"

namespace scope {

struct SessionOptions
{
    int captures = 1;          // lines to take (bad ones count); ignored when live
    bool live = false;         // until the user quits
    bool strict = false;       // a bad line ends the run
    double timeout = 10;       // seconds without a prompt or a line
    double quietTime = 0.3;    // seconds of silence before a nudge
    bool keepAll = true;       // keep every capture, not just the last
    // Each Enter waits a random time up to this many seconds (seeded), so
    // that captures of a periodic input start at spread phases.
    double enterJitter = 0;
    uint64_t seed = 1;
};

enum class RunStatus { Running, Done, BadLine, Timeout, Closed, Interrupted, Failed };

class CaptureSession
{
public:
    CaptureSession(Recording &rec, SessionOptions options);

    void start(double now);
    void feed(std::string_view bytes, double now);
    // Call when nextDeadline() has come (calling more often is harmless).
    void tick(double now);
    // What to send to the device now.
    std::string takeSend();
    double nextDeadline() const;

    // The source ends the run: the line closed, the user quit, or the
    // source failed (with its own message).
    void closed(double now, const std::string &why);
    void interrupted(double now);
    void failed(double now, const std::string &why);

    bool running() const { return status_ == RunStatus::Running; }
    RunStatus status() const { return status_; }
    const std::string &message() const { return message_; }
    const Dialogue &dialogue() const { return dialogue_; }
    int good() const { return good_; }

    std::function<void(const Capture &)> onCapture;
    std::function<void(const BadLine &)> onBadLine;
    std::function<void(const std::string &)> onNote;

private:
    void take(Dialogue::Output &out, double now);
    void finish(RunStatus s, std::string message, double now);

    Recording &rec_;
    SessionOptions opt_;
    Dialogue dialogue_;
    std::string send_;
    std::optional<double> enterAt_;  // a held Enter goes out then
    uint64_t rng_;
    double lastByte_ = 0, lastProgress_ = 0, asked_ = 0, start_ = 0;
    int good_ = 0;
    RunStatus status_ = RunStatus::Running;
    std::string message_;
};

} // namespace scope

#endif // SCOPE_CAPTURE_SESSION_H
