// What the board asks of a Cortex-M3 execution engine. Two stand behind
// it: our own (native) and Unicorn's (the reference, for lockstep checks).
// The engine owns the architectural state, flash and RAM as plain host
// memory, time in cycles, and the exception model's mechanics (stacking,
// tail-chaining, late arrival, return); the NVIC's state (pending, active,
// enables, priorities, fault status) stays in the NVIC model, which the
// engine reaches through ExceptionPort. Everything outside flash and RAM
// goes through Bus, with the PC and the cycle of the accessing instruction.
#ifndef BOARD_ENGINE_ENGINE_H
#define BOARD_ENGINE_ENGINE_H

#include <array>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>

namespace board::engine {

using Cycle = uint64_t;

// The registers a debugger sees, in gdb's M-profile order.
enum class Reg : int {
    R0, R1, R2, R3, R4, R5, R6, R7, R8, R9, R10, R11, R12, SP, LR, PC,
    XPSR, MSP, PSP, PRIMASK, BASEPRI, FAULTMASK, CONTROL,
    Count,
};

// The accessing instruction, for the bus and for messages.
struct AccessContext
{
    uint32_t pc;
    Cycle cycle;  // the cycle at which the access happens
    uint32_t sp;  // the stack pointer in use, for the stack's watch
};

enum class BusResult {
    Ok,
    Fault,  // a precise bus error: the engine raises BusFault (BFAR set through the port)
    Stop,   // the board ends the run here: the instruction is abandoned, PC stays on it
};

class Bus
{
public:
    virtual ~Bus() = default;
    // size is 1, 2 or 4; addresses outside flash and RAM only.
    virtual BusResult read(uint32_t addr, unsigned size, uint32_t &value, const AccessContext &at) = 0;
    virtual BusResult write(uint32_t addr, unsigned size, uint32_t value, const AccessContext &at) = 0;
};

// The NVIC and system control block state that exception entry and return
// read and change. Exception numbers as the architecture numbers them.
class ExceptionPort
{
public:
    virtual ~ExceptionPort() = default;
    // Priorities are the priority byte with the subpriority bits cleared
    // (0..255, lower first), -1 HardFault, -2 NMI, -3 Reset.
    // The enabled, pending exception of highest priority (lowest exception
    // number among equals) and its group priority; 0 when none is pending.
    virtual int highestPending(int &groupPriority) = 0;
    // The group priority of the active exceptions (256 when none is active).
    virtual int activePriority() = 0;
    virtual int groupPriority(int exc) = 0;
    virtual bool isActive(int exc) = 0;
    virtual void setPending(int exc) = 0;
    virtual void activate(int exc) = 0;  // clears pending, sets active
    virtual void deactivate(int exc) = 0;
    // Whether MemManage, BusFault or UsageFault is enabled in SHCSR.
    virtual bool faultEnabled(int exc) = 0;
    virtual uint32_t vtor() = 0;
    virtual uint32_t ccr() = 0;  // STKALIGN, DIV_0_TRP, UNALIGN_TRP, ...
    // AIRCR, for PRIGROUP (bits 10:8), which splits BASEPRI into group and
    // subpriority as it does the exceptions' priorities. The default, 0,
    // leaves the three implemented bits all in the group.
    virtual uint32_t aircr() { return 0; }
    // SCR, for SLEEPONEXIT (bit 1) and SEVONPEND (bit 4).
    virtual uint32_t scr() { return 0; }
    // Fault status: CFSR bits, with BFAR or MMFAR when valid; HFSR bits.
    virtual void recordFault(uint32_t cfsrBits, std::optional<uint32_t> bfar = {},
                             std::optional<uint32_t> mmfar = {}) = 0;
    virtual void recordHardFault(uint32_t hfsrBits) = 0;
};

// Why a run or a step came back.
enum class Stop {
    Limit,       // the cycle limit was reached
    Halt,        // requestStop() was called
    Sleep,       // WFI, or WFE with no event: nothing to do until an interrupt is pending
    Breakpoint,  // a BKPT instruction, PC on it
    Bus,         // the bus returned BusResult::Stop, PC on the instruction
    Lockup,      // a fault the core cannot take (in HardFault or NMI, or while stacking)
};

enum class Timing { Cycles, Instructions };

// What observers see. Called only when set, so the hot path pays a test.
class Observer
{
public:
    virtual ~Observer() = default;
    virtual void exceptionEntered(int exc, uint32_t returnPc, Cycle at) = 0;
    virtual void exceptionReturned(int exc, Cycle at) = 0;
    // Every instruction, before it executes (tracing, breakpoints); only
    // while tracing is on. true halts the run before it: the run or step
    // returns Stop::Halt with PC on the instruction, which has not run.
    virtual bool instruction(uint32_t pc, Cycle at) { return (void)pc, (void)at, false; }
    // A RAM load or store inside the range of watchAccesses(), once it has
    // completed (value: what was read or stored).
    virtual void ramAccess(uint32_t addr, unsigned size, bool write, uint32_t value, const AccessContext &at)
    {
        (void)addr, (void)size, (void)write, (void)value, (void)at;
    }
    // The run reached its limit at an instruction boundary with nothing
    // else to attend to: a later limit goes on without returning from
    // run(), one not beyond `at` returns Stop::Limit. The observer may
    // have done the events due by `at` meanwhile and asked for attention.
    // An engine that cannot go on in place never asks.
    virtual Cycle limitReached(Cycle at) { return at; }
};

struct Memory
{
    uint8_t *flash;
    uint32_t flashBase, flashSize;
    uint8_t *ram;
    uint32_t ramBase, ramSize;
};

class Engine
{
public:
    virtual ~Engine() = default;
    virtual const char *name() const = 0;

    // The core's reset: registers cleared, MSP from word 0 of the vector
    // table, PC from word 1, thread mode, privileged; time and counts kept.
    virtual void reset() = 0;
    // Runs until now() reaches `limit` or a stop.
    virtual Stop run(Cycle limit) = 0;
    // Exactly one instruction (an exception entry that is due comes first
    // and counts as the step).
    virtual Stop step() = 0;
    // From a bus callback or an observer: end the current run earlier.
    virtual void limitRun(Cycle limit) = 0;
    virtual void requestStop() = 0;
    // The NVIC's pending state or a priority changed: look again at the
    // next instruction boundary.
    virtual void interruptsChanged() = 0;
    // Whether the core sleeps (WFI or WFE) and what wakes it.
    virtual bool sleeping() const = 0;
    // Passes time without executing: waits that the board fast-forwards.
    virtual void skip(Cycle cycles, uint64_t instructions) = 0;

    virtual Cycle now() const = 0;
    virtual uint64_t instructions() const = 0;
    virtual void setTiming(Timing t) = 0;

    virtual uint32_t reg(Reg r) const = 0;
    virtual void setReg(Reg r, uint32_t value) = 0;
    // R0-R12, SP, LR, then xPSR, PRIMASK and BASEPRI, at once: what tells
    // one pass of a waiting loop from the next.
    using LoopState = std::array<uint32_t, 18>;
    virtual LoopState loopState() const
    {
        LoopState s{};
        for (int i = 0; i <= int(Reg::LR); ++i)
            s[size_t(i)] = reg(Reg(i));
        s[15] = reg(Reg::XPSR);
        s[16] = reg(Reg::PRIMASK);
        s[17] = reg(Reg::BASEPRI);
        return s;
    }
    // Flash or RAM changed behind the engine's back (a debugger, a loader).
    virtual void memoryChanged(uint32_t addr, uint32_t size) = 0;
    // RAM stores so far (the idle detector compares counts).
    virtual uint64_t ramWrites() const = 0;
    // The lowest RAM address stored to inside [low, high), from the moment
    // this is set (the stack watch).
    virtual void watchStores(uint32_t low, uint32_t high) = 0;
    virtual uint32_t lowestStore() const = 0;

    // RAM accesses overlapping [low, high) go to the observer's ramAccess
    // (a debugger's watchpoints); low == high watches none.
    virtual void watchAccesses(uint32_t low, uint32_t high) = 0;

    virtual void setObserver(Observer *o, bool everyInstruction) = 0;
    // Why the last Lockup or fault happened, for the board's message.
    virtual const std::string &diagnostic() const = 0;
};

// The first fault the status bits (CFSR) name, in words; null when they
// name none but a bus error, whose words need its address.
const char *faultStatusWords(uint32_t cfsr);

std::unique_ptr<Engine> makeNativeEngine(Memory mem, Bus &bus, ExceptionPort &port);
std::unique_ptr<Engine> makeUnicornEngine(Memory mem, Bus &bus, ExceptionPort &port);

} // namespace board::engine

#endif // BOARD_ENGINE_ENGINE_H
