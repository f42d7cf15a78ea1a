// The board as gdb's target: registers from the engine, memory as the
// debugger sees it (flash and RAM as they are, register blocks through
// their side-effect-free peeks, whatever their clocks), the board's run
// under the debugger's control, and the monitor's figures.
//
// The run: breakpoints halt before their instruction, watchpoints after
// the access (register blocks through the bus, RAM through the engine's
// access watch), a fault stops at its handler's first instruction; the
// outer host (the session: UART0, scripts, pacing, --until-*) sees every
// boundary, and its end is the debugger's exit reply.
#ifndef BOARD_DEBUG_BOARD_TARGET_H
#define BOARD_DEBUG_BOARD_TARGET_H

#include <chrono>
#include <functional>
#include <optional>
#include <set>
#include <tuple>

#include "board.h"
#include "target.h"

namespace board::debug {

class BoardTarget : public DebugTarget, private RunObserver, private Host
{
public:
    // outer: what else bounds and ends the run; none: nothing does.
    explicit BoardTarget(Board &board, Host *outer = nullptr);
    ~BoardTarget() override;

    Stop resume(const Resume &how, Poll &poll) override;
    void debuggerAttached(bool attached) override;

    uint32_t readRegister(Reg r) override { return b_.cpu().reg(r); }
    bool writeRegister(Reg r, uint32_t value) override;
    size_t readMemory(uint32_t addr, uint8_t *out, size_t len) override;
    bool writeMemory(uint32_t addr, const uint8_t *data, size_t len) override;

    bool insertBreakpoint(BreakKind kind, uint32_t addr, uint32_t len) override;
    void removeBreakpoint(BreakKind kind, uint32_t addr, uint32_t len) override;

    void reset() override { b_.reset(); }
    std::string stats() override;
    std::string time() override;
    void kill() override;

    bool killed() const { return killed_; }
    // How the board's run ended, once a resume came back Exited.
    const RunEnd &lastEnd() const { return end_; }

    // The exit reply's code for a run's end (the process's exit status).
    std::function<int(const RunEnd &)> exitCode;
    // The figures of --stats, as the session writes them.
    std::function<std::string()> statsText;
    // true while the board is held (no simulated time passes): pacing waits.
    std::function<void(bool held)> onHold;

private:
    // Host: the outer host's, plus the debugger's halts.
    bool boundary(Board &b) override;
    Cycle limit(Board &b) override;
    // RunObserver
    bool wantsInstructions() const override;
    bool instruction(uint32_t pc, Cycle at) override;
    void exceptionEntered(int exc, uint32_t returnPc, Cycle at) override;
    void busAccess(const BusAccess &a) override;
    void ramAccess(uint32_t addr, unsigned size, bool write, uint32_t value, const engine::AccessContext &at) override;

    void watched(uint32_t addr, unsigned size, bool write);
    void updateWatches();
    Stop ended(const RunEnd &e);
    // One word as the debugger reads it; false where nothing answers.
    bool peekWord(uint32_t addr, uint32_t &value);
    // The register block at addr, with the offset into it; null outside them.
    Device *deviceAt(uint32_t addr, uint32_t &offset);

    Board &b_;
    Host *outer_;
    bool attached_ = false, killed_ = false;
    std::set<std::tuple<int, uint32_t, uint32_t>> breaks_;
    std::set<uint32_t> code_;  // addresses of breakpoints of either kind

    // The resume under way.
    Poll *poll_ = nullptr;
    std::optional<Stop> pending_;
    bool outerEnded_ = false;
    ResumeMode mode_ = ResumeMode::Continue;
    uint32_t rangeStart_ = 0, rangeEnd_ = 0, resumePc_ = 0;
    bool first_ = false;  // the instruction resumed at runs whatever its breakpoint
    std::chrono::steady_clock::time_point lastPoll_{};
    RunEnd end_;
};

} // namespace board::debug

#endif // BOARD_DEBUG_BOARD_TARGET_H
