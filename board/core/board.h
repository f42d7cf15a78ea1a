// The board: an execution engine on the LM3S811's memory map, with the
// chip's blocks behind its bus. The board owns the run: it moves the
// blocks to each event, carries interrupt lines to the NVIC, bounds the
// engine's runs by the next event, fast-forwards waits, and routes the
// blocks' outputs. Where things happen:
//   an instruction runs      engine/native.cpp (decoded by engine/decode.cpp)
//   time advances            here, in run(), and core/scheduler.cpp
//   an interrupt is taken    engine/exceptions.cpp, when the NVIC (core/nvic_port.h) says one is due
//   a register block answers core/bus.cpp, then models/
//   a wait is skipped        core/idle.cpp
#ifndef BOARD_BOARD_H
#define BOARD_BOARD_H

#include <array>
#include <cstdio>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "analog.h"
#include "chip.h"
#include "converter.h"
#include "elf_loader.h"
#include "engine.h"
#include "idle.h"
#include "nvic_port.h"
#include "scheduler.h"

namespace board {

inline constexpr uint32_t kFlashBase = 0x00000000, kFlashSize = 64 * 1024;
inline constexpr uint32_t kRamBase = 0x20000000, kRamSize = 8 * 1024;
const std::vector<MemoryRegion> &memoryMap();

enum class EngineKind { Native, Unicorn, Lockstep };

struct BoardOptions
{
    Identity identity;
    std::array<std::shared_ptr<const AnalogSource>, 4> analog;  // null: 0 V
    double celsius = 25.0;            // what the temperature sensor sees
    ConverterModel converter;         // volts to codes; ideal by default
    bool ignoreUnmodelled = false;    // unmodelled registers read 0 and drop stores
    bool skipIdle = true;             // fast-forward loops that only wait
    uint32_t sliceInstructions = 4096;  // longest engine run between host checks, in cycles
    uint32_t pllLockMicros = 500;
    EngineKind engine = EngineKind::Native;
    engine::Timing timing = engine::Timing::Cycles;
    // Behave like QEMU's lm3s811evb for images written against it: blocks
    // answer with their clocks off, and the UARTs start out programmed.
    bool qemuLike = false;
    // What the outside drives onto GPIO pins, and when.
    std::vector<PinChange> gpio;
};

enum class EndReason {
    None,
    Host,          // the host ended the run (its stop condition, a limit, the user)
    Stuck,         // in a default or fault handler's endless loop
    Lockup,        // a fault inside the hard-fault handler, or while stacking
    Unmodelled,    // an access that no model implements
    Unsupported,   // a register use that the model does not cover
    Idle,          // waiting for something that can never happen
    Halted,        // an endless loop in thread mode with nothing left to happen
    Breakpoint,
    Emulator,      // the engine failed (or two engines disagreed)
};

struct RunEnd
{
    EndReason reason = EndReason::None;
    std::string message;
};

struct HandlerStats
{
    uint64_t entries = 0, completed = 0;
    uint64_t minInstr = ~0ull, maxInstr = 0, sumInstr = 0;
    uint64_t minCycles = ~0ull, maxCycles = 0, sumCycles = 0;
};

struct StackStats
{
    std::optional<uint32_t> base, top;  // from the image's symbols
    uint32_t lowestSp = ~0u;
    uint32_t deepestWrite = ~0u;        // lowest address in the stack area written, from main on
};

class Board;
class BoardBus;

// A register-block access from the CPU, as the bus completed it.
struct BusAccess
{
    uint32_t addr;
    unsigned size;
    bool write;
    uint32_t value;  // what was read or written
    uint32_t pc;
    Cycle cycle;
    const Device *dev;
    uint32_t offset;  // into the block
};

// What a debugger or a tracer sees of a run; any number may watch.
class RunObserver
{
public:
    virtual ~RunObserver() = default;
    // Whether instruction() is wanted now (it slows the run); asked again
    // at observersChanged().
    virtual bool wantsInstructions() const { return false; }
    // Before each instruction; true halts the run before it.
    virtual bool instruction(uint32_t pc, Cycle at) { return (void)pc, (void)at, false; }
    virtual void exceptionEntered(int exc, uint32_t returnPc, Cycle at) { (void)exc, (void)returnPc, (void)at; }
    virtual void busAccess(const BusAccess &a) { (void)a; }
    // Inside the range of Board::watchRam.
    virtual void ramAccess(uint32_t addr, unsigned size, bool write, uint32_t value, const engine::AccessContext &at)
    {
        (void)addr, (void)size, (void)write, (void)value, (void)at;
    }
};

// The outside world: it sees the board at every run boundary and bounds
// how far the board may run or jump ahead while the program waits.
class Host
{
public:
    virtual ~Host() = default;
    virtual bool boundary(Board &board) = 0;
    virtual Cycle limit(Board &board) = 0;
    // Whether boundary() is needed only at limit(), after the host asked
    // the board to stop, and once a slice at least: the board then goes on
    // through the blocks' events in between without leaving the engine.
    virtual bool boundariesAtLimitsOnly() const { return false; }
};

class Board : private engine::Observer
{
public:
    Board(Image image, BoardOptions options);
    ~Board() override;
    Board(const Board &) = delete;
    Board &operator=(const Board &) = delete;

    void reset();
    // Runs until the host or the program ends it; a later run goes on from
    // where the last one ended (after a stop from the host, a breakpoint
    // instruction, an unmodelled access).
    RunEnd run(Host &host);
    // One instruction, or one exception entry, with the events due first.
    RunEnd step(Host &host);

    // Debugging and tracing.
    void addObserver(RunObserver *o);
    void removeObserver(RunObserver *o);
    void observersChanged();  // an observer's wantsInstructions() changed
    // RAM accesses overlapping [low, high) go to the observers; low == high: none.
    void watchRam(uint32_t low, uint32_t high);
    // A debugger's store to flash (programmed, and kept over a reset) or RAM.
    bool debugWrite(uint32_t addr, const uint8_t *data, size_t len);
    // A debugger's store to a register block: as the CPU's, whatever the clocks.
    bool debugStore(uint32_t addr, unsigned size, uint32_t value);
    // Ends the engine's run at the next instruction boundary (for hosts, from callbacks).
    void requestStop();

    // Time.
    Cycle now() const { return engine_->now(); }
    uint64_t psAtEighths(uint64_t eighths) const { return time_.psAtEighths(eighths); }
    uint64_t psAt(Cycle c) const { return time_.psAt(c); }
    Cycle cycleAtPs(uint64_t ps) const { return time_.cycleAtPs(ps); }
    uint32_t clockHz() const { return time_.hz(); }

    // Counts.
    uint64_t instructions() const { return engine_->instructions(); }
    uint64_t instructionsSkipped() const { return idle_.skippedInstructions(); }
    uint64_t sleepCycles() const { return sleepCycles_; }
    uint64_t slices() const { return slices_; }

    // The blocks as a host sees them. A host may feed a block through the
    // mutable forms (a byte on a UART's line, a pend), so they bring it, or
    // all, to the present and mark it for the scheduler to ask again for
    // its next event.
    Uart &uart(int n) { return handedOut(chip_.uart(n)); }
    const Uart &uart(int n) const { return chip_.uart(n); }
    Gpio &gpioC() { return handedOut(chip_.gpioC()); }
    // A GPIO pin's level as the outside sees it; port 'A' to 'E'.
    PinLevel pinLevel(char port, int pin) { Gpio *g = chip_.gpio(port); return g ? g->level(pin) : PinLevel::Floating; }
    const SysCtl &sysctl() const { return chip_.sysctl(); }
    const Timer &timer0() const { return chip_.timer0(); }
    const Adc &adc() const { return chip_.adc(); }
    const Nvic &nvic() const { return chip_.nvic(); }
    Chip &chip()
    {
        scheduler_.catchUp(now());
        scheduler_.invalidate();
        return chip_;
    }
    const Image &image() const { return image_; }
    engine::Engine &cpu() { return *engine_; }
    const std::map<int, HandlerStats> &handlerStats() const { return handlers_; }
    const StackStats &stack() const;
    uint64_t pc5Edges() const { return pc5Edges_; }
    uint32_t pc() const { return engine_->reg(engine::Reg::PC); }
    uint32_t readWord(uint32_t addr) const;
    std::string exceptionName(int exc) const;
    const char *engineName() const { return engine_->name(); }
    engine::Timing timing() const { return opt_.timing; }

    // Outputs. Times are simulated picoseconds from reset.
    std::function<void(int uart, uint8_t byte, uint64_t ps)> onUartByte;
    std::function<void(int uart, const std::vector<std::pair<uint64_t, int>> &levels)> onUartLine;
    std::function<void(PinLevel level, uint64_t ps)> onPc5;
    // Any GPIO pin's level as the outside sees it, port 'A' to 'E'.
    std::function<void(char port, int pin, PinLevel level, uint64_t ps)> onPin;
    // A line for the user during the run (an ignored access); to standard
    // error, ended as the host's terminal wants, or there with a newline.
    std::function<void(const std::string &line)> onNotice;

private:
    friend class BoardBus;

    // engine::Observer
    void exceptionEntered(int exc, uint32_t returnPc, Cycle at) override;
    void exceptionReturned(int exc, Cycle at) override;
    bool instruction(uint32_t pc, Cycle at) override;
    void ramAccess(uint32_t addr, unsigned size, bool write, uint32_t value, const engine::AccessContext &at) override;
    Cycle limitReached(Cycle at) override;
    void updateObserver();
    bool observing() const { return everyInstruction_; }

    // A block handed to the host, as of now and marked as changed.
    template <typename Block>
    Block &handedOut(Block &d)
    {
        d.catchUp(now());
        scheduler_.invalidate(&d);
        return d;
    }
    void wire();
    void end(EndReason r, std::string message);
    void clockChanged();
    void processEvents(Cycle t);
    // eventDue: the block had an event due at the access, handled first.
    void afterAccess(Device *dev, bool eventDue);
    void irqsChanged(const Device *only = nullptr);
    bool selfLoop(uint32_t pc) const;
    // What follows a boundary at t: an engine run (its limit in runLimit_),
    // the loop again (time was skipped), the end, or, asked from inside the
    // engine (inEngine), a return to the run loop for anything but a run.
    enum class Next { Run, Again, Stop, Leave };
    Next nextRun(Cycle t, bool inEngine);
    void finishRun();  // the bookkeeping after each engine run
    bool handleStop(engine::Stop s);
    std::string where(uint32_t pc) const;
    uint64_t busAccesses() const;
    void noteSp(uint32_t sp) { stack_.lowestSp = std::min(stack_.lowestSp, sp); }

    Image image_;
    BoardOptions opt_;
    std::vector<uint8_t> flashImage_, flash_, ram_;
    Chip chip_;
    NvicPort port_;
    TimeBase time_;
    Scheduler scheduler_;
    std::unique_ptr<BoardBus> bus_;
    std::unique_ptr<engine::Engine> engine_;
    IdleDetector idle_;

    uint64_t slices_ = 0, sleepCycles_ = 0;
    Cycle runLimit_ = 0;
    uint32_t mainAddr_ = ~0u;
    bool inMain_ = false;
    bool waitingForever_ = false;  // a poll found nothing left to wait for
    uint64_t entries_ = 0;          // exceptions entered so far
    // Runs in a row that touched no block and took no exception, and how
    // many make the idle detector look for a loop that stores the same.
    uint32_t quietRuns_ = 0, quietNeeded_ = 1;
    bool skipIdle_ = false;     // fast-forward in this run
    bool runOpen_ = false;      // an engine run not yet finished
    bool eventLimit_ = false;   // it ends at the blocks' next event only
    uint64_t runAccesses_ = 0, runEntries_ = 0;  // the counts when it began
    Cycle lookedAt_ = 0;        // the host's last boundary
    bool stopAsked_ = false;    // the host asked for a stop
    std::vector<uint8_t> ramMark_;
    RunEnd end_;
    bool endAtReset_ = false;  // the reset itself failed: no run can go on
    std::vector<RunObserver *> observers_;
    bool everyInstruction_ = false;  // an observer wants each instruction
    int stepping_ = 0;               // 1: the stepped instruction is due, 2: it ran
    Host *host_ = nullptr;
    std::string lastFault_, busFault_;
    std::map<uint32_t, bool> ignoredReported_;

    std::map<int, HandlerStats> handlers_;
    struct Entry
    {
        int exc;
        uint64_t instructions;
        Cycle cycle;
    };
    std::vector<Entry> entered_;
    mutable StackStats stack_;
    uint64_t pc5Edges_ = 0;
    PinLevel pc5_ = PinLevel::Floating;
};

const char *endReasonName(EndReason r);

} // namespace board

#endif // BOARD_BOARD_H
