// The board: a Cortex-M3 core (Unicorn) on the LM3S811's memory map, with
// the peripheral models behind its bus. The board owns time: it counts
// cycles, moves the models to each event, carries interrupt lines to the
// NVIC, does exception entry and return, and routes the models' outputs.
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

#include "adc.h"
#include "analog.h"
#include "converter.h"
#include "elf_loader.h"
#include "gpio.h"
#include "nvic.h"
#include "systick.h"
#include "sysctl.h"
#include "timer.h"
#include "uart.h"

struct uc_struct;

namespace board {

inline constexpr uint32_t kFlashBase = 0x00000000, kFlashSize = 64 * 1024;
inline constexpr uint32_t kRamBase = 0x20000000, kRamSize = 8 * 1024;
const std::vector<MemoryRegion> &memoryMap();

struct BoardOptions
{
    Identity identity;
    std::array<std::shared_ptr<const AnalogSource>, 4> analog;  // null: 0 V
    double celsius = 25.0;            // what the temperature sensor sees
    ConverterModel converter;         // volts to codes; ideal by default
    bool ignoreUnmodelled = false;    // unmodelled registers read 0 and drop stores
    bool skipIdle = true;             // fast-forward loops that only wait
    uint32_t sliceInstructions = 4096;
    uint32_t pllLockMicros = 500;
    // Behave like QEMU's lm3s811evb for images written against it: blocks
    // answer with their clocks off, and the UARTs start out programmed.
    bool qemuLike = false;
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
    Emulator,      // Unicorn refused something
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
};

struct StackStats
{
    std::optional<uint32_t> base, top;  // from the image's symbols
    uint32_t lowestSp = ~0u;
    uint32_t deepestWrite = ~0u;        // lowest address in the stack area written, from main on
};

class Board;

// The outside world: it sees the board at every slice boundary and bounds
// how far the board may run or jump ahead while the program waits.
class Host
{
public:
    virtual ~Host() = default;
    virtual bool boundary(Board &board) = 0;
    virtual Cycle limit(Board &board) = 0;
};

class Board
{
public:
    Board(Image image, BoardOptions options);
    ~Board();
    Board(const Board &) = delete;
    Board &operator=(const Board &) = delete;

    void reset();
    RunEnd run(Host &host);
    // Ends the run at the next instruction boundary (for hosts, from callbacks).
    void requestStop() { stopRequested_ = true; }

    // Time.
    Cycle now() const { return icount_ + sleepCycles_; }
    // Inside a bus access: the cycle of the accessing instruction, which the
    // code hook has already counted.
    Cycle accessTime() const { return now() ? now() - 1 : 0; }
    uint64_t psAtEighths(uint64_t eighths) const;
    uint64_t psAt(Cycle c) const { return psAtEighths(c * 8); }
    Cycle cycleAtPs(uint64_t ps) const;  // at the clock now in force
    uint32_t clockHz() const { return clockHz_; }

    // Counts.
    uint64_t instructions() const { return icount_; }
    uint64_t instructionsSkipped() const { return skipped_; }
    uint64_t sleepCycles() const { return sleepCycles_; }
    uint64_t slices() const { return slices_; }

    Uart &uart(int n) { return *uarts_[n]; }
    const Uart &uart(int n) const { return *uarts_[n]; }
    Gpio &gpioC() { return *gpioc_; }
    const SysCtl &sysctl() const { return *sysctl_; }
    const Timer &timer0() const { return *timer0_; }
    const Adc &adc() const { return *adc_; }
    const Nvic &nvic() const { return *nvic_; }
    const Image &image() const { return image_; }
    const std::map<int, HandlerStats> &handlerStats() const { return handlers_; }
    const StackStats &stack() const { return stack_; }
    uint64_t pc5Edges() const { return pc5Edges_; }
    uint32_t pc() const;
    uint32_t readWord(uint32_t addr) const;
    std::string exceptionName(int exc) const;

    // Outputs. Times are simulated picoseconds from reset.
    std::function<void(int uart, uint8_t byte, uint64_t ps)> onUartByte;
    std::function<void(int uart, const std::vector<std::pair<uint64_t, int>> &levels)> onUartLine;
    std::function<void(PinLevel level, uint64_t ps)> onPc5;

private:
    struct Slot
    {
        Device *dev = nullptr;
        uint32_t base = 0;
        int gateGroup = -1;
        uint32_t gateMask = 0;
        int dcGroup = -1;
        uint32_t dcMask = 0;
    };
    struct Fault
    {
        int exc;
        uint32_t pc;
        std::string what;
    };
    struct PollSeen
    {
        uint32_t pc = 0, addr = 0, value = 0;
        uint64_t icount = 0, seq = 0;
        bool regsValid = false;
        std::array<uint32_t, 17> regs{};
    };

    static uint64_t mmioReadThunk(uc_struct *uc, uint64_t off, unsigned size, void *self);
    static void mmioWriteThunk(uc_struct *uc, uint64_t off, unsigned size, uint64_t value, void *self);
    static uint64_t ppbReadThunk(uc_struct *uc, uint64_t off, unsigned size, void *self);
    static void ppbWriteThunk(uc_struct *uc, uint64_t off, unsigned size, uint64_t value, void *self);
    static void codeThunk(uc_struct *uc, uint64_t addr, uint32_t size, void *self);
    static void intrThunk(uc_struct *uc, uint32_t intno, void *self);
    static bool badAccessThunk(uc_struct *uc, int type, uint64_t addr, int size, int64_t value, void *self);
    static uint64_t ramReadThunk(uc_struct *uc, uint64_t off, unsigned size, void *self);
    static void ramWriteThunk(uc_struct *uc, uint64_t off, unsigned size, uint64_t value, void *self);
    static void ramHookThunk(uc_struct *uc, int type, uint64_t addr, int size, int64_t value, void *self);
    void noteRamWrite(uint32_t addr, uc_struct *uc);
    void mapRamForCode();

    uint32_t busRead(uint32_t addr, unsigned size);
    void busWrite(uint32_t addr, unsigned size, uint32_t value);
    bool resolve(uint32_t addr, bool write, Slot *&slot);
    Device *ppbDevice(uint32_t addr, uint32_t &offset);
    void afterWrite(Device *dev);
    void accessResult(Access a, Device *dev, uint32_t addr, bool write);
    void unmodelled(uint32_t addr, bool write, const std::string &what);
    void end(EndReason r, std::string message);
    void noteIdlePoll(uint32_t addr, uint32_t value);

    void processEvents(Cycle t);
    Cycle nextEvent() const;
    void updateIrqs();
    void clockChanged();
    bool primask() const;
    void enterException(int exc, uint32_t returnPc);
    void exceptionReturn();
    void takeFault(const Fault &f);
    void runSlice(Cycle budget, Cycle hardEnd);
    enum class Continue { Stop, Go, Entered };
    Continue continueSlice(uint32_t at);
    bool skipDelayLoop(Cycle limit);
    bool probeQuietLoop(Cycle limit);
    void probeInRun(uint32_t at);
    static constexpr Cycle kProbe = 60;  // a multiple of every loop length up to 6, and of 10, 12, 15, 20, 30
    bool code(uint32_t at, uint16_t *hw, int n) const;
    bool selfLoop(uint32_t pc) const;
    void noteSp(uint32_t sp);
    std::string where(uint32_t pc) const;

    Image image_;
    BoardOptions opt_;
    uc_struct *uc_ = nullptr;
    std::vector<uint8_t> flashImage_, ram_;

    std::unique_ptr<SysCtl> sysctl_;
    std::unique_ptr<Gpio> gpioa_, gpioc_;
    std::array<std::unique_ptr<Uart>, 3> uarts_;
    std::unique_ptr<Timer> timer0_;
    std::unique_ptr<Adc> adc_;
    std::unique_ptr<Nvic> nvic_;
    std::unique_ptr<SysTick> systick_;
    std::array<Slot, 256> slots_{};
    std::vector<Device *> timed_;
    static constexpr uint8_t kWfi = 0x80, kMaskChange = 0x40;
    std::vector<uint8_t> codeInfo_;

    // Time and the slice in progress.
    uint64_t icount_ = 0, skipped_ = 0, sleepCycles_ = 0;
    uint64_t budgetEnd_ = 0, slices_ = 0, ramWrites_ = 0;
    Cycle sliceEnd_ = 0;
    uint32_t stackWatchTop_ = 0;
    uint32_t mainAddr_ = ~0u;
    bool inMain_ = false;
    bool ramIsMmio_ = true;
    bool returned_ = false, lastQuiet_ = false;
    int probeTries_ = 0;
    struct LoopProbe
    {
        bool armed = false, active = false;
        int tries = 0;
        uint32_t pc = 0;
        uint64_t icount = 0, writes = 0, mmio = 0, skipped = 0, entries = 0;
        std::array<uint32_t, 17> regs{};
    } probe_;
    uint32_t itStart_ = 0, itEnd_ = 0;  // the IT block last entered
    bool stopRequested_ = false;
    bool wfiHit_ = false;
    bool sleeping_ = false;
    bool waitingForever_ = false;
    uint32_t clockHz_ = 0;
    Cycle clockBaseCycle_ = 0;
    uint64_t clockBasePs_ = 0;

    std::optional<Fault> fault_;
    std::optional<int> cpuException_;
    uint32_t cpuExceptionPc_ = 0;
    std::optional<std::pair<uint32_t, bool>> badAccess_;  // address, write
    RunEnd end_;
    Host *host_ = nullptr;

    PollSeen poll_;
    uint64_t mmioSeq_ = 0;

    std::map<int, HandlerStats> handlers_;
    std::vector<std::pair<int, uint64_t>> entered_;  // exception, icount at entry
    StackStats stack_;
    uint64_t pc5Edges_ = 0;
    PinLevel pc5_ = PinLevel::Floating;
    std::map<uint32_t, bool> ignoredReported_;
    std::string lastFault_;
};

const char *endReasonName(EndReason r);

} // namespace board

#endif // BOARD_BOARD_H
