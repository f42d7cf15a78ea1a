// What the gdb server asks of the machine it debugs: run control, state
// access, breakpoints and a few monitor figures. The board implements it
// (board_target.h); the protocol tests use a fake. One thread: the server
// calls in while the target is halted, and the target calls the server's
// Poll while it runs.
#ifndef BOARD_DEBUG_TARGET_H
#define BOARD_DEBUG_TARGET_H

#include <cstddef>
#include <cstdint>
#include <string>

#include "engine.h"

namespace board::debug {

using Reg = engine::Reg;
inline constexpr int kRegCount = int(Reg::Count);

// Z0 .. Z4, in the protocol's numbering.
enum class BreakKind { Software = 0, Hardware = 1, Write = 2, Read = 3, Access = 4 };

enum class StopKind {
    Attached,     // halted because a debugger attached, or at the reset vector (--gdb-wait, monitor reset)
    Interrupted,  // halted on the debugger's request (Ctrl-C)
    Stepped,      // a step or a range step finished
    Breakpoint,   // the PC reached a breakpoint (Z0 or Z1); the instruction has not run
    Watchpoint,   // an access hit a watchpoint; the accessing instruction has completed
    Bkpt,         // the program executed a BKPT instruction; PC on it
    Fault,        // the core took a fault: `exception` is its number; PC at the handler
    Trap,         // the board cannot go on (an unmodelled access, a lockup); `message` says why
    Exited,       // the run is over (the board's stop condition, a limit): `exitCode`
};

struct Stop
{
    StopKind kind = StopKind::Attached;
    BreakKind watch = BreakKind::Write;  // Watchpoint: which kind hit ...
    uint32_t address = 0;                // ... at which address
    int exception = 0;                   // Fault: the exception number (5: BusFault)
    bool busError = false;               // Fault: a bus error, taken as BusFault or escalated to HardFault
    int exitCode = 0;                    // Exited
    std::string message;                 // for the debugger's console; may be empty
};

enum class ResumeMode { Continue, Step, Range };

struct Resume
{
    ResumeMode mode = ResumeMode::Continue;
    uint32_t start = 0, end = 0;  // Range: step while start <= PC < end
};

// The server's view while the target runs. The target calls it often
// enough that a Ctrl-C is answered promptly (every few milliseconds of host
// time at most); `true` asks it to halt at the next instruction boundary.
// The call may insert or remove breakpoints (a debugger that goes away
// takes its breakpoints with it).
class Poll
{
public:
    virtual ~Poll() = default;
    virtual bool haltRequested() = 0;
};

class DebugTarget
{
public:
    virtual ~DebugTarget() = default;

    // Runs as asked until a stop. A debugger attached or not (below) decides
    // what ends a run: without one, only Exited comes back, as the board
    // would end without the server.
    virtual Stop resume(const Resume &how, Poll &poll) = 0;
    virtual void debuggerAttached(bool attached) = 0;

    virtual uint32_t readRegister(Reg r) = 0;
    virtual bool writeRegister(Reg r, uint32_t value) = 0;
    // A peek: no side effect on any device (no FIFO popped, no flag cleared,
    // no fault for an unclocked block). Returns how many bytes from `addr` on
    // could be read (fewer than `len` where readable memory ends).
    virtual size_t readMemory(uint32_t addr, uint8_t *out, size_t len) = 0;
    // Writes as the debugger means them: RAM and peripherals as CPU stores,
    // flash programmed as a probe's flash loader would. false: not writable.
    virtual bool writeMemory(uint32_t addr, const uint8_t *data, size_t len) = 0;

    // Whether the target can stop for this kind at this place (the server
    // keeps count of hardware comparators). Called with the set as gdb
    // wants it each time it changes.
    virtual bool insertBreakpoint(BreakKind kind, uint32_t addr, uint32_t len) = 0;
    virtual void removeBreakpoint(BreakKind kind, uint32_t addr, uint32_t len) = 0;

    // Monitor commands.
    virtual void reset() = 0;            // reset, halted at the reset vector
    virtual std::string stats() = 0;     // the figures of --stats, as text
    virtual std::string time() = 0;      // cycles and simulated seconds
    // `k`: the debugger ends the run.
    virtual void kill() = 0;
};

} // namespace board::debug

#endif // BOARD_DEBUG_TARGET_H
