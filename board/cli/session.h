// A run of the board as a user or a script sees it: where UART0 goes (the
// terminal, a pseudo-terminal, a TCP port, or nowhere), what is typed into
// it and when, when to stop, and what to record.
#ifndef BOARD_SESSION_H
#define BOARD_SESSION_H

#include <chrono>
#include <functional>
#include <fstream>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "board.h"
#include "inject.h"
#include "vcd.h"

namespace board {

enum class Endpoint { Stdio, Pty, Tcp, None };

struct Script
{
    std::string input;                    // sent once its gates open
    std::optional<std::string> inputAfter;
    std::optional<uint64_t> inputDelayPs;
    std::vector<std::pair<std::string, std::string>> responses;  // on each pattern, send bytes
    std::vector<std::pair<uint64_t, uint16_t>> rxErrors;         // byte index, error bits
    std::optional<std::string> untilOutput;
    uint64_t untilCount = 1;
    std::optional<uint64_t> untilBytes;
    std::optional<uint64_t> untilPs;
    std::optional<uint64_t> untilInstructions;
};

struct SessionOptions
{
    Endpoint uart0 = Endpoint::Stdio;
    int tcpPort = 0;
    bool realtime = false;
    bool rawTerminal = false;  // stdin is the user's terminal
    bool stdinInput = false;   // stdin (a pipe or a file) is typed into UART0
    Script script;
    std::string vcdPath, statsPath;
    std::vector<std::pair<char, int>> vcdPins;  // further GPIO pins in the waveform
    std::string ramPath;  // the RAM's bytes at the end of the run
    std::vector<Injection> faults;
    // Further output files written during the run (the traces; the session
    // adds its waveform): why a write failed so far ("" if none), and
    // closing them at the end.
    struct Output
    {
        std::function<const std::string &()> error;
        std::function<void()> close;
    };
    std::vector<Output> outputs;
};

// Exit statuses, documented in --help.
enum ExitCode : int {
    kExitMet = 0, kExitLimit = 1, kExitUsage = 2, kExitFault = 3, kExitUnmodelled = 4, kExitNoProgress = 5,
    kExitEmulator = 6,
};

class Session : public Host
{
public:
    Session(Board &board, SessionOptions options);
    ~Session() override;
    // Runs to the end; returns the exit status and prints why it ended.
    int run();
    // The same in parts, for a caller that runs the board itself (a
    // debugger's server): start, any number of runs, finish.
    void start();
    int finish(const RunEnd &end);
    int exitStatus(const RunEnd &end, std::string &why) const;
    // While held no simulated time passes; pacing starts again from the release.
    void holdClock(bool held);
    bool interrupted() const;  // a signal or the quit key
    // The same, for a caller that holds the board (a debugger's server):
    // also reads the terminal, where the quit key may wait.
    bool quitAsked();
    // The run ends because of interrupted(): the end to finish() with.
    RunEnd endedByUser();
    // The line end for the board's own messages: CR LF while the terminal is raw.
    static const char *eol();
    // The figures of --stats, as JSON, for the run so far.
    std::string statsNow() const;

    bool boundary(Board &board) override;
    Cycle limit(Board &board) override;
    // Off the wall clock and with no one typing, nothing is due between limits.
    bool boundariesAtLimitsOnly() const override { return !opt_.realtime && inFd_ < 0 && listenFd_ < 0; }

private:
    void output(uint8_t byte);
    void input(const std::string &bytes);
    void pollInput(int timeoutMs);
    void flushOutput();
    void drainOutput();
    void farEndGone();
    void openEndpoint();
    // Writes and closes the statistics file; "" or why it failed.
    std::string writeStats(const RunEnd &end, int status, double hostSeconds);
    std::string statsJson(const RunEnd &end, int status, double hostSeconds) const;
    std::string writeRam();
    uint64_t wallPs() const;

    Board &board_;
    SessionOptions opt_;
    FaultInjector faults_;
    std::unique_ptr<VcdWriter> vcd_;
    std::ofstream stats_, ram_;  // opened before the run, written at its end
    std::string tail_;          // the end of the output, for pattern matching
    size_t tailKeep_ = 1;
    uint64_t bytesOut_ = 0, bytesIn_ = 0, occurrences_ = 0;
    uint64_t boundaries_ = 0;  // off the wall clock, the outside is looked at every 64th
    uint64_t bytesWritten_ = 0, bytesDropped_ = 0;  // UART0's output to the far end
    bool inputSent_ = false, afterSeen_ = false;
    bool goalMet_ = false, limitHit_ = false, quit_ = false;
    int endSignal_ = 0;         // the signal that ended the run
    std::string consoleError_;  // why UART0's output could not be written to standard output
    int inFd_ = -1, outFd_ = -1, listenFd_ = -1, ptySlave_ = -1;
    std::string outBuf_;
    std::chrono::steady_clock::time_point wallStart_, hostStart_, heldAt_;
    bool held_ = false;
    std::string stopWhy_;
    bool escapePrimed_ = false;
};

} // namespace board

#endif // BOARD_SESSION_H
