/*
 * Drives one capture run from received bytes and the passage of time, with the caller supplying
 * both. feed and tick pass events to the dialogue, and take applies its output: bytes to send,
 * notes, bad lines and captures. The caller collects pending bytes with takeSend and uses
 * nextDeadline to know when tick is next due. start must come first, because the timeouts and
 * capture times count from it. Once finish has set a final status, feed and tick do nothing.
 */
#include "capture_session.h"

#include <algorithm>
#include <cstdio>

namespace scope {

namespace {

std::string seconds(double s)
{
    char b[32];
    std::snprintf(b, sizeof b, "%g s", s);
    return b;
}

} // namespace

namespace {

// splitmix64: a seeded stream, the same on every host.
double uniform(uint64_t &state)
{
    uint64_t z = (state += 0x9E3779B97F4A7C15ull);
    z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ull;
    z = (z ^ (z >> 27)) * 0x94D049BB133111EBull;
    // Keeps the top 53 bits, which a double holds exactly, so the result is at least 0 and below
    // 1.
    return double((z ^ (z >> 31)) >> 11) / double(1ull << 53);
}

} // namespace

CaptureSession::CaptureSession(Recording &rec, SessionOptions options) : rec_(rec), opt_(options), rng_(options.seed)
{
    dialogue_.limit(opt_.live ? 0 : opt_.captures);
}

void CaptureSession::start(double now) { start_ = lastByte_ = lastProgress_ = now; }

void CaptureSession::feed(std::string_view bytes, double now)
{
    if (!running() || bytes.empty())
        return;
    lastByte_ = now;
    Dialogue::Output out;
    dialogue_.feed(bytes, out);
    take(out, now);
}

void CaptureSession::take(Dialogue::Output &out, double now)
{
    if (out.asked && opt_.enterJitter > 0 && !out.send.empty()) {
        enterAt_ = now + opt_.enterJitter * uniform(rng_);
        // Relies on the Enter being the last character of the output; tick sends it once enterAt_
        // is reached.
        out.send.pop_back();  // the Enter, held until then
    }
    send_ += out.send;
    if (out.progress)
        lastProgress_ = now;
    for (const std::string &n : out.notes) {
        rec_.notes.push_back(n);
        if (onNote)
            onNote(n);
    }
    for (const BadLine &b : out.bad) {
        rec_.badLines.push_back(b);
        if (onBadLine)
            onBadLine(b);
        // The running check keeps the first bad line as the reason when several arrive together.
        if (opt_.strict && running())
            finish(RunStatus::BadLine, b.problem, now);
    }
    for (Capture &c : out.captures) {
        // asked_ still holds the request that produced this line, because it is only updated
        // further down. Asked at 2.0 s and received at 2.5 s, the capture gets 2.0 when the run
        // began at 0.
        c.time = asked_ - start_;
        if (!rec_.settings)
            rec_.settings = c.settings;
        if (rec_.rateHz <= 0)
            rec_.rateHz = c.settings.rateHz;
        if (!opt_.keepAll)
            rec_.captures.clear();
        rec_.captures.push_back(std::move(c));
        ++good_;
        if (onCapture)
            onCapture(rec_.captures.back());
    }
    // With a held Enter the request has not gone out yet, so tick records the time instead.
    if (out.asked && !enterAt_)
        asked_ = now;
    if (running() && !opt_.live && dialogue_.captures() >= opt_.captures && !dialogue_.waitingForLine())
        finish(RunStatus::Done, "", now);
}

void CaptureSession::tick(double now)
{
    if (!running())
        return;
    if (enterAt_ && now >= *enterAt_) {
        send_ += '\r';
        asked_ = now;
        enterAt_.reset();
    }
    if (now - lastProgress_ >= opt_.timeout) {
        // The run ends here whatever the cut-off line would have completed.
        Dialogue::Output out;
        bool inLine = dialogue_.waitingForLine();
        // Both answers are taken before cutOff, which may change what the dialogue is waiting for.
        std::string what = dialogue_.waitingFor();
        dialogue_.cutOff(out);
        std::string m = "waited " + seconds(opt_.timeout) + " for " +
                        (inLine && !out.bad.empty() ? "the end of that line" : what);
        std::string seen = dialogue_.lastSeen();
        m += seen.empty() ? "; nothing received" : "; last seen '" + seen + "'";
        // Finishing before take keeps the timeout as the result: a cut-off bad line is still
        // recorded, but strict mode cannot replace the status.
        finish(RunStatus::Timeout, m, now);
        take(out, now);
        return;
    }
    if (now - lastByte_ >= opt_.quietTime && dialogue_.wouldNudge()) {
        Dialogue::Output out;
        dialogue_.quiet(out);
        take(out, now);
    }
}

// Mirrors the conditions in tick. With the timeout due at 14, the quiet time at 8 and a held Enter
// at 7.5, it returns 7.5.
double CaptureSession::nextDeadline() const
{
    double d = lastProgress_ + opt_.timeout;
    if (dialogue_.wouldNudge())
        d = std::min(d, lastByte_ + opt_.quietTime);
    if (enterAt_)
        d = std::min(d, *enterAt_);
    return d;
}

std::string CaptureSession::takeSend()
{
    std::string s;
    // The swap empties send_, so each byte is handed out once.
    s.swap(send_);
    return s;
}

// Overwrites any earlier result without checking, so callers test running() first.
void CaptureSession::finish(RunStatus s, std::string message, double now)
{
    status_ = s;
    message_ = std::move(message);
    rec_.seconds = now - start_;
}

void CaptureSession::closed(double now, const std::string &why)
{
    if (!running())
        return;
    std::string what = dialogue_.waitingFor();
    Dialogue::Output out;
    dialogue_.cutOff(out);
    finish(RunStatus::Closed, why + " while waiting for " + what, now);
    take(out, now);
}

void CaptureSession::interrupted(double now)
{
    // A live run has no capture target, so stopping it counts as normal completion.
    if (running())
        finish(opt_.live ? RunStatus::Done : RunStatus::Interrupted,
               opt_.live ? "" : "interrupted after " + std::to_string(good_) + " captures", now);
}

void CaptureSession::failed(double now, const std::string &why)
{
    if (running())
        finish(RunStatus::Failed, why, now);
}

} // namespace scope
