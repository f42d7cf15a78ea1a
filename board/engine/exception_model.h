// The M-profile exception model's mechanics (ARMv7-M B1.5), written once
// for any engine: which exception is due, stacking and the vector on
// entry, unstacking on return, and a fault's escalation to HardFault. It
// works on an engine's architectural state through ArchState and on the
// NVIC through ExceptionPort; the frame lives in RAM (Memory).
//
// Used by the Unicorn engine (unicorn.cpp), which has no exception model
// of its own that the board can use; written so that the native engine can
// use it as well, which keeps both engines' exception behaviour one piece
// of code and the lockstep comparison about instructions.
//
// Tail-chaining is the chip's: an exception return with another exception
// due takes it with the frame left in place, R0-R3, R12 and the flags as the
// handler left them. Late arrival needs nothing here: entries are whole
// steps, so the exception taken is the one due when the step begins.
#ifndef BOARD_ENGINE_EXCEPTION_MODEL_H
#define BOARD_ENGINE_EXCEPTION_MODEL_H

#include <cstdint>
#include <optional>
#include <string>

#include "engine.h"

namespace board::engine {

// An engine's registers as the architecture names them. set(XPSR) writes
// all of it (flags, ITSTATE, EPSR.T, IPSR), set(CONTROL) all of CONTROL;
// either may change which stack pointer SP is: SP is always the one
// selected (MSP in handler mode, CONTROL.SPSEL's in thread mode), as for
// the instructions.
class ArchState
{
public:
    virtual ~ArchState() = default;
    virtual uint32_t get(Reg r) = 0;
    virtual void set(Reg r, uint32_t v) = 0;
};

// Exception numbers and status bits the model uses.
namespace exc {
enum : int { Reset = 1, Nmi = 2, HardFault = 3, MemManage = 4, BusFault = 5, UsageFault = 6, SvCall = 11 };
enum : uint32_t {
    IbusErr = 1u << 8, PreciseErr = 1u << 9, StkErr = 1u << 12, UnstkErr = 1u << 11,
    UndefInstr = 1u << 16, InvState = 1u << 17, InvPc = 1u << 18, NoCp = 1u << 19,
    Unaligned = 1u << 24, DivByZero = 1u << 25,
};
enum : uint32_t { HfsrForced = 1u << 30 };
enum : uint32_t { CcrNonBaseThrdEna = 1u << 0, CcrUnalignTrp = 1u << 3, CcrDiv0Trp = 1u << 4, CcrStkAlign = 1u << 9 };
constexpr uint32_t kPriorityBits = 0xE0;  // the LM3S811 implements three priority bits
} // namespace exc

class ExceptionModel
{
public:
    ExceptionModel(Memory mem, ExceptionPort &port) : mem_(mem), port_(port) {}

    // The priority the processor runs at (B1.5.4): the active exceptions'
    // group priority, boosted by BASEPRI (its implemented bits), PRIMASK
    // (to 0) and FAULTMASK (to -1). 256 in thread mode with no boost.
    int executionPriority(ArchState &s, bool withPrimask = true);
    // The exception to take at this instruction boundary, or 0.
    int due(ArchState &s);
    // Whether a sleeping processor wakes: something pending would preempt
    // were PRIMASK clear (B1.5.19).
    bool wakes(ArchState &s);

    enum class Result { Ok, Lockup };
    // Exception entry (PushStack, ExceptionTaken): the frame on the stack
    // in use, the vector, handler mode, LR = EXC_RETURN. returnAddress is
    // the frame's PC. On Lockup, diagnostic() says why.
    Result enter(ArchState &s, int exc, uint32_t returnAddress);
    // A synchronous exception (a fault, SVC): recorded in the fault status
    // registers, escalated to HardFault when it is disabled or cannot
    // preempt, and made pending; the engine takes it at the next
    // instruction boundary. Lockup when even HardFault cannot be taken.
    Result pendFault(ArchState &s, int exc, uint32_t cfsrBits, std::optional<uint32_t> bfar = {});
    // Exception return with this EXC_RETURN value (ExceptionReturn,
    // PopStack). The returning exception number in `returned`; the one
    // tail-chained instead of unstacking in `chained` (0 when none).
    Result exit(ArchState &s, uint32_t excReturn, int &returned, int &chained);

    // The frame's address after the last entry (for the stack watch).
    uint32_t lastFrame() const { return lastFrame_; }
    const std::string &diagnostic() const { return diag_; }

private:
    bool readWord(uint32_t addr, uint32_t &v) const;
    bool writeWord(uint32_t addr, uint32_t v);
    Result lockup(std::string why);

    Memory mem_;
    ExceptionPort &port_;
    uint32_t lastFrame_ = 0;
    std::string diag_;
};

} // namespace board::engine

#endif // BOARD_ENGINE_EXCEPTION_MODEL_H
