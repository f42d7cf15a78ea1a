// The board as gdb's target: registers from the engine, memory as the
// debugger sees it (flash and RAM as they are, register blocks through
// their side-effect-free peeks, whatever their clocks), and the monitor's
// figures.
//
// Not yet here: running under the debugger (resume), debugger writes to
// flash and RAM, and the stops for breakpoints, watchpoints, faults and
// BKPT. They need the board's run to be stoppable before an instruction,
// resumable after a halt, and observable at each bus and RAM access; see
// board_target.cpp for what the board has to offer.
#ifndef BOARD_DEBUG_BOARD_TARGET_H
#define BOARD_DEBUG_BOARD_TARGET_H

#include <set>
#include <tuple>

#include "board.h"
#include "target.h"

namespace board::debug {

class BoardTarget : public DebugTarget
{
public:
    explicit BoardTarget(Board &board) : b_(board) {}

    Stop resume(const Resume &how, Poll &poll) override;
    void debuggerAttached(bool attached) override { attached_ = attached; }

    uint32_t readRegister(Reg r) override { return b_.cpu().reg(r); }
    bool writeRegister(Reg r, uint32_t value) override;
    size_t readMemory(uint32_t addr, uint8_t *out, size_t len) override;
    bool writeMemory(uint32_t addr, const uint8_t *data, size_t len) override;

    bool insertBreakpoint(BreakKind kind, uint32_t addr, uint32_t len) override;
    void removeBreakpoint(BreakKind kind, uint32_t addr, uint32_t len) override;

    void reset() override { b_.reset(); }
    std::string stats() override;
    std::string time() override;
    void kill() override { killed_ = true; }

    bool killed() const { return killed_; }

private:
    // One word as the debugger reads it; false where nothing answers.
    bool peekWord(uint32_t addr, uint32_t &value);
    // The register block at addr, with the offset into it; null outside them.
    Device *deviceAt(uint32_t addr, uint32_t &offset);

    Board &b_;
    bool attached_ = false, killed_ = false;
    std::set<std::tuple<int, uint32_t, uint32_t>> breaks_;
};

} // namespace board::debug

#endif // BOARD_DEBUG_BOARD_TARGET_H
