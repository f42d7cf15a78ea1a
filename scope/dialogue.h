// The program's dialogue as seen from the host: a pure state machine fed
// with the bytes the device sends. It reads the announced settings, answers
// the prompt with a carriage return, checks the line that follows, and
// finds its way back to the next prompt after anything unexpected. No I/O
// and no clock: the caller says when the line has been quiet.
#ifndef SCOPE_DIALOGUE_H
#define SCOPE_DIALOGUE_H

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "capture.h"

namespace scope {

// Checks one value line against the announced count: exactly `samples`
// TAB-separated decimals, each 0..1023. Returns the problem, or nothing.
std::optional<std::string> checkLine(std::string_view line, int samples, std::vector<uint16_t> &codes);

// Bytes as a reader can see them: printable ASCII as is, the rest escaped.
std::string visible(std::string_view bytes, size_t max = 40);

class Dialogue
{
public:
    struct Output
    {
        std::string send;                 // to write to the device, in order
        bool asked = false;               // a capture's line was asked for (Capture::time is now)
        bool progress = false;            // a prompt or a line was completed
        std::vector<Capture> captures;    // lines that passed (time left 0 for the caller)
        std::vector<BadLine> bad;
        std::vector<std::string> notes;
    };

    // Asks for no more than this many lines (0: no limit).
    void limit(int lines) { limit_ = lines; }
    void feed(std::string_view bytes, Output &out);
    // The device has been quiet for a while: a device that sits at its prompt
    // (or whose earlier output was dropped) gets one carriage return per wait.
    void quiet(Output &out);
    // The bytes that have not made a line yet, when a wait ends: a line cut
    // off counts as a bad line.
    void cutOff(Output &out);

    bool waitingForLine() const { return state_ == State::Line; }
    // quiet() would send a carriage return now.
    bool wouldNudge() const { return state_ == State::Prompt && !nudged_; }
    int captures() const { return number_; }  // lines asked for so far
    // "the prompt", "the line of capture 3 (17 fields so far)".
    std::string waitingFor() const;
    // The last bytes received, escaped.
    std::string lastSeen() const { return visible(recent_, 60); }

private:
    enum class State { Prompt, Line };
    void line(std::string_view text, Output &out);
    void ask(Output &out);

    State state_ = State::Prompt;
    std::string partial_;             // the line being received
    std::string recent_;              // the last bytes, for messages
    std::optional<int> rate_, samples_;  // from the prompt in progress
    Settings settings_;               // for the line being received
    int number_ = 0, limit_ = 0;
    bool nudged_ = false;             // a carriage return was sent during this wait
    bool synced_ = false;             // a whole prompt has been seen
    size_t skipped_ = 0;              // bytes before the first prompt
};

} // namespace scope

#endif // SCOPE_DIALOGUE_H
