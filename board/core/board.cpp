#include "board.h"

#include <algorithm>
#include <cstring>
#include <sstream>
#include <stdexcept>

#include "bus.h"
#include "hex.h"
#include "lockstep.h"

namespace board {

using engine::Reg;
using engine::Stop;

namespace {

const char *const kIrqNames[] = {
    "GPIOPortA", "GPIOPortB", "GPIOPortC", "GPIOPortD", "GPIOPortE", "UART0", "UART1", "SSI0",
    "I2C0", "PWMFault", "PWM0", "PWM1", "PWM2", "Quadrature0", "ADC0", "ADC1",
    "ADC2", "ADC3", "WDT", "Timer0A", "Timer0B", "Timer1A", "Timer1B", "Timer2A",
    "Timer2B", "Comp0", "Comp1", "Comp2", "SysCtl", "FlashCtl", "GPIOPortF", "GPIOPortG",
    "GPIOPortH", "UART2", "SSI1", "Timer3A", "Timer3B", "I2C1", "Quadrature1", "CAN0",
    "CAN1", "CAN2", "Ethernet", "Hibernate", "USB0", "PWM3", "uDMA", "uDMAError",
};
const char *const kSystemNames[] = {
    "", "Reset", "NMI", "HardFault", "MemManage", "BusFault", "UsageFault", "", "", "", "",
    "SVCall", "DebugMon", "", "PendSV", "SysTick",
};


// What the fault status says, for a fault no engine put in words (one the
// program pended itself).
std::string describeFault(const NvicState &s)
{
    if (const char *w = engine::faultStatusWords(s.cfsr))
        return w;
    if (s.cfsr & (1u << 9)) {
        if ((s.cfsr & 0x8000) && s.bfar < kFlashSize)
            return "write to flash at " + hex(s.bfar);
        return (s.cfsr & 0x8000) ? "bus error at " + hex(s.bfar) : "bus error";
    }
    return "fault";
}

std::unique_ptr<engine::Engine> makeEngine(EngineKind kind, engine::Memory mem, engine::Bus &bus,
                                           engine::ExceptionPort &port)
{
    switch (kind) {
    case EngineKind::Native: return engine::makeNativeEngine(mem, bus, port);
    case EngineKind::Unicorn: return engine::makeUnicornEngine(mem, bus, port);
    case EngineKind::Lockstep: return engine::makeLockstepEngine(mem, bus, port);
    }
    throw std::invalid_argument("unknown engine");
}

} // namespace

const std::vector<MemoryRegion> &memoryMap()
{
    static const std::vector<MemoryRegion> m = {{kFlashBase, kFlashSize, "flash"}, {kRamBase, kRamSize, "RAM"}};
    return m;
}

const char *endReasonName(EndReason r)
{
    switch (r) {
    case EndReason::None: return "none";
    case EndReason::Host: return "stop";
    case EndReason::Stuck: return "stuck";
    case EndReason::Lockup: return "lockup";
    case EndReason::Unmodelled: return "unmodelled";
    case EndReason::Unsupported: return "unsupported";
    case EndReason::Idle: return "idle";
    case EndReason::Halted: return "halted";
    case EndReason::Breakpoint: return "breakpoint";
    case EndReason::Emulator: return "emulator";
    }
    return "?";
}

Board::Board(Image image, BoardOptions options)
    : image_(std::move(image)), opt_(std::move(options)), chip_(opt_.identity, opt_.pllLockMicros),
      port_(chip_.nvic()), scheduler_(chip_.timed(), chip_.eventless())
{
    flashImage_.assign(kFlashSize, 0xFF);
    for (const Segment &s : image_.segments)
        if (s.addr < kFlashBase + kFlashSize)
            std::copy(s.bytes.begin(), s.bytes.end(), flashImage_.begin() + (s.addr - kFlashBase));
    flash_ = flashImage_;
    ram_.assign(kRamSize, 0);

    // The image's stack, from the names either start-up gives it.
    if (auto b = image_.symbol("__stack"); b && image_.symbol("__STACK_TOP")) {
        stack_.base = *b;
        stack_.top = *image_.symbol("__STACK_TOP");
    } else if (auto sb = image_.symbol("StackMem"); sb && image_.symbol("__initial_sp")) {
        stack_.base = *sb;
        stack_.top = *image_.symbol("__initial_sp");
    }
    if (auto m = image_.symbol("main"))
        mainAddr_ = *m & ~1u;

    bus_ = std::make_unique<BoardBus>(*this);
    engine::Memory mem{flash_.data(), kFlashBase, kFlashSize, ram_.data(), kRamBase, kRamSize};
    engine_ = makeEngine(opt_.engine, mem, *bus_, port_);
    engine_->setTiming(opt_.timing);
    wire();
    reset();
}

Board::~Board() = default;

void Board::wire()
{
    chip_.adc().sampler = [this](Adc::Input in, Cycle at) -> uint16_t {
        double t = double(psAt(at)) * 1e-12;
        auto v = [&](int ch) { return opt_.analog[ch] ? opt_.analog[ch]->volts(t) : 0.0; };
        if (in.temperature)
            return opt_.converter.code(temperatureSensorVolts(opt_.celsius), at);
        if (in.differential) {
            int p = (in.channel & 1) * 2;
            return opt_.converter.code((v(p) - v(p + 1)) / 2 + 1.5, at);
        }
        return opt_.converter.code(v(in.channel), at);
    };
    chip_.sysctl().onClockChange = [this] { clockChanged(); };
    chip_.onTouched = [this](const Device *d) { scheduler_.invalidate(d); };
    chip_.nvic().onResetRequest = [this] {
        end(EndReason::Unsupported, "the program requested a system reset (SYSRESETREQ)");
    };
    chip_.pinInputs().setScript(opt_.gpio);
    chip_.pinInputs().cycleAt = [this](uint64_t ps) { return cycleAtPs(ps); };
    for (char port : {'A', 'B', 'D', 'E'})
        chip_.gpio(port)->onPinChange = [this, port](int pin, PinLevel l, Cycle at) {
            if (onPin)
                onPin(port, pin, l, psAt(at));
        };
    chip_.gpioC().onPinChange = [this](int pin, PinLevel l, Cycle at) {
        if (onPin)
            onPin('C', pin, l, psAt(at));
        if (pin != 5)
            return;
        bool edge = (pc5_ == PinLevel::Low && l == PinLevel::High) || (pc5_ == PinLevel::High && l == PinLevel::Low);
        pc5Edges_ += edge;
        pc5_ = l;
        if (onPc5)
            onPc5(l, psAt(at));
    };
    for (int n = 0; n < 3; ++n) {
        chip_.uart(n).onTransmit = [this, n](uint8_t byte, uint64_t, uint64_t endE) {
            if (onUartByte)
                onUartByte(n, byte, psAtEighths(endE));
        };
        chip_.uart(n).onFrameStart = [this, n](uint8_t byte, uint64_t startE) {
            if (!onUartLine)
                return;
            std::vector<std::pair<uint64_t, int>> lv = chip_.uart(n).frameLevels(byte, startE);
            for (auto &[at, level] : lv)
                at = psAtEighths(at);
            onUartLine(n, lv);
        };
    }
}

void Board::reset()
{
    flash_ = flashImage_;
    std::fill(ram_.begin(), ram_.end(), 0);
    for (const Segment &s : image_.segments)
        if (s.addr >= kRamBase)
            std::copy(s.bytes.begin(), s.bytes.end(), ram_.begin() + (s.addr - kRamBase));
    engine_->memoryChanged(kFlashBase, kFlashSize);
    engine_->memoryChanged(kRamBase, kRamSize);
    chip_.reset();
    scheduler_.invalidate();
    Cycle t = now();
    for (Device *d : chip_.timed())
        d->advance(t);
    time_.changed(t, chip_.sysctl().systemClockHz());
    chip_.adc().setConversionCycles(time_.hz() / chip_.sysctl().adcSamplesPerSecond());
    if (opt_.qemuLike) {
        // As if a loader had left the UARTs on at 115200 baud, 8N1, FIFOs on.
        uint32_t div = uint32_t((uint64_t(time_.hz()) * 8 / 115200 + 1) / 2);
        for (int n = 0; n < 3; ++n) {
            Uart &u = chip_.uart(n);
            u.write(0x024, div / 64);
            u.write(0x028, div % 64);
            u.write(0x02C, 0x70);
            u.write(0x030, 0x301);
        }
    }
    pc5_ = chip_.gpioC().level(5);
    pc5Edges_ = 0;
    handlers_.clear();
    entered_.clear();
    stack_.lowestSp = stack_.deepestWrite = ~0u;
    end_ = {};
    endAtReset_ = false;
    lastFault_.clear();
    busFault_.clear();
    idle_.reset();

    engine_->reset();
    inMain_ = mainAddr_ == ~0u;
    // main's entry starts the stack watch: the start-up's copy and clear
    // loops write the whole area without using it.
    engine_->watchStores(0, 0);
    updateObserver();
    if (inMain_)
        engine_->watchStores(stack_.base.value_or(kRamBase), stack_.top.value_or(kRamBase + kRamSize));
    noteSp(engine_->reg(Reg::SP));

    uint32_t entry = readWord(4);
    if (!(entry & 1))
        end(EndReason::Lockup, "the reset vector " + hex(entry) + " lacks the Thumb bit: the core locks up at reset");
    else if (entry >= kFlashSize && (entry < kRamBase || entry >= kRamBase + kRamSize))
        end(EndReason::Lockup, "the reset vector " + hex(entry) + " points outside flash and RAM");
    endAtReset_ = end_.reason != EndReason::None;
}

uint32_t Board::readWord(uint32_t addr) const
{
    uint32_t v = 0;
    if (addr <= kFlashSize - 4)
        std::memcpy(&v, &flash_[addr], 4);
    else if (addr >= kRamBase && addr <= kRamBase + kRamSize - 4)
        std::memcpy(&v, &ram_[addr - kRamBase], 4);
    return v;
}

const StackStats &Board::stack() const
{
    if (inMain_)
        stack_.deepestWrite = std::min(stack_.deepestWrite, engine_->lowestStore());
    return stack_;
}

// An image without symbols (raw or Intel hex) has only the address to give.
std::string Board::where(uint32_t pc) const
{
    return image_.symbols.empty() ? hex(pc) : hex(pc) + " (" + image_.nameAt(pc) + ")";
}

std::string Board::exceptionName(int exc) const
{
    if (exc >= 16)
        return (exc - 16 < int(std::size(kIrqNames)) ? kIrqNames[exc - 16] : "IRQ" + std::to_string(exc - 16));
    return exc > 0 ? kSystemNames[exc] : "thread";
}

void Board::requestStop()
{
    stopAsked_ = true;
    engine_->requestStop();
}

uint64_t Board::busAccesses() const { return bus_->accesses(); }

void Board::end(EndReason r, std::string message)
{
    if (end_.reason == EndReason::None)
        end_ = {r, std::move(message)};
    engine_->requestStop();
}

void Board::clockChanged()
{
    uint32_t hz = chip_.sysctl().systemClockHz();
    time_.changed(now(), hz);
    scheduler_.invalidate();  // events set in picoseconds fall on other cycles
    if (hz == 0)
        end(EndReason::Unsupported, "the clock registers select a source with no frequency: the processor stops");
}

void Board::irqsChanged(const Device *only)
{
    if (chip_.updateIrqs(only))
        engine_->interruptsChanged();
}

void Board::processEvents(Cycle t)
{
    scheduler_.runTo(t, [this](bool all, std::span<Device *const> touched) {
        if (all)
            irqsChanged();
        else if (chip_.updateIrqs(touched))
            engine_->interruptsChanged();
    });
}

// A register access may have moved a block's next event closer, raised an
// interrupt or changed what the NVIC would take.
void Board::afterAccess(Device *dev, bool eventDue)
{
    // System control can change the clock and reset other blocks, the NVIC
    // can reset the chip, and a block's own event may have started another's.
    if (eventDue || dev == &chip_.sysctl() || dev == &chip_.nvic())
        scheduler_.invalidate();
    else
        scheduler_.invalidate(dev);
    // The NVIC's own registers can unpend a line still high, and system
    // control can reset other blocks: all lines are looked at again then.
    bool core = dev == &chip_.nvic() || dev == &chip_.systick();
    if (core)
        engine_->interruptsChanged();
    irqsChanged(core || dev == &chip_.sysctl() ? nullptr : dev);
    Cycle e = scheduler_.nextEvent(dev);
    if (e < runLimit_) {
        runLimit_ = e;
        engine_->limitRun(e);
    }
}

// ------------------------------------------------------ what the engine reports

bool Board::instruction(uint32_t pc, Cycle at)
{
    if (pc == mainAddr_ && !inMain_) {
        inMain_ = true;
        updateObserver();
        engine_->watchStores(stack_.base.value_or(kRamBase), stack_.top.value_or(kRamBase + kRamSize));
    }
    if (stepping_) {
        if (stepping_ == 2) {
            stepping_ = 0;
            end(EndReason::Host, "stepped");
            return true;
        }
        stepping_ = 2;
    }
    bool halt = false;
    for (RunObserver *o : observers_)
        halt |= o->instruction(pc, at);
    return halt;
}

void Board::ramAccess(uint32_t addr, unsigned size, bool write, uint32_t value, const engine::AccessContext &at)
{
    for (RunObserver *o : observers_)
        o->ramAccess(addr, size, write, value, at);
}

void Board::updateObserver()
{
    bool every = stepping_ != 0;
    for (RunObserver *o : observers_)
        every |= o->wantsInstructions();
    everyInstruction_ = every;
    engine_->setObserver(this, every || !inMain_);
}

void Board::addObserver(RunObserver *o)
{
    observers_.push_back(o);
    updateObserver();
}

void Board::removeObserver(RunObserver *o)
{
    std::erase(observers_, o);
    updateObserver();
}

void Board::observersChanged() { updateObserver(); }

void Board::watchRam(uint32_t low, uint32_t high) { engine_->watchAccesses(low, high); }

bool Board::debugWrite(uint32_t addr, const uint8_t *data, size_t len)
{
    if (addr - kFlashBase < kFlashSize && len <= kFlashSize - (addr - kFlashBase)) {
        // As a probe's flash loader: the reset image changes too.
        std::copy(data, data + len, flash_.begin() + (addr - kFlashBase));
        std::copy(data, data + len, flashImage_.begin() + (addr - kFlashBase));
    } else if (addr - kRamBase < kRamSize && len <= kRamSize - (addr - kRamBase)) {
        std::copy(data, data + len, ram_.begin() + (addr - kRamBase));
    } else {
        return false;
    }
    engine_->memoryChanged(addr, uint32_t(len));
    return true;
}

bool Board::debugStore(uint32_t addr, unsigned size, uint32_t value) { return bus_->debugWrite(addr, size, value); }

void Board::exceptionEntered(int exc, uint32_t returnPc, Cycle at)
{
    if (stepping_)
        stepping_ = 2;  // the entry is the step
    HandlerStats &hs = handlers_[exc];
    ++hs.entries;
    ++entries_;
    entered_.push_back({exc, engine_->instructions(), at});
    noteSp(engine_->reg(Reg::SP));
    chip_.nvic().setCurrent(exc);
    if (exc >= kHardFault && exc <= kUsageFault) {
        std::string why = !busFault_.empty()               ? busFault_
                          : !engine_->diagnostic().empty() ? engine_->diagnostic()
                                                           : describeFault(chip_.nvic().state());
        lastFault_ = why + " at pc " + where(returnPc);
        busFault_.clear();
    }
    for (RunObserver *o : observers_)
        o->exceptionEntered(exc, returnPc, at);
}

void Board::exceptionReturned(int, Cycle at)
{
    chip_.nvic().setCurrent(int(engine_->reg(Reg::XPSR) & 0x1FF));
    if (!entered_.empty()) {
        Entry e = entered_.back();
        entered_.pop_back();
        HandlerStats &hs = handlers_[e.exc];
        uint64_t n = engine_->instructions() - e.instructions;
        Cycle c = at - e.cycle;
        ++hs.completed;
        hs.minInstr = std::min(hs.minInstr, n);
        hs.maxInstr = std::max(hs.maxInstr, n);
        hs.sumInstr += n;
        hs.minCycles = std::min(hs.minCycles, c);
        hs.maxCycles = std::max(hs.maxCycles, c);
        hs.sumCycles += c;
    }
    irqsChanged();  // a line still high pends again
    if (opt_.skipIdle) {
        // The code returned to often only waits for the next interrupt:
        // stop the run here so that the idle detector can look at it.
        idle_.arm();
        engine_->requestStop();
    }
}

// ------------------------------------------------------------ the run

bool Board::selfLoop(uint32_t at) const
{
    if (at > kFlashSize - 4)  // not at + 4: a PC near the top (a lockup's) would wrap
        return false;
    uint16_t hw[2];
    std::memcpy(hw, &flash_[at], sizeof hw);
    return hw[0] == 0xE7FE || (hw[0] == 0xF7FF && hw[1] == 0xBFFE);  // b . / b.w .
}

bool Board::handleStop(Stop s)
{
    switch (s) {
    case Stop::Limit: case Stop::Halt: case Stop::Sleep: case Stop::Bus:
        return true;
    case Stop::Breakpoint:
        end(EndReason::Breakpoint, "breakpoint instruction at pc " + where(pc()));
        return false;
    case Stop::Lockup:
        end(EndReason::Lockup, engine_->diagnostic());
        return false;
    }
    return true;
}

RunEnd Board::step(Host &host)
{
    stepping_ = 1;
    updateObserver();
    RunEnd e = run(host);
    stepping_ = 0;
    updateObserver();
    return e;
}

RunEnd Board::run(Host &host)
{
    host_ = &host;
    scheduler_.invalidate();  // the blocks may have been fed or set since the last run
    if (!endAtReset_)
        end_ = {};
    // Fast-forwarding jumps over instructions an observer wants to see.
    skipIdle_ = opt_.skipIdle && !everyInstruction_;
    idle_.forgetRound();
    while (end_.reason == EndReason::None) {
        Cycle t = now();
        processEvents(t);
        if (end_.reason != EndReason::None)
            break;
        if (!host.boundary(*this)) {
            end(EndReason::Host, "");
            break;
        }
        lookedAt_ = t;
        if (end_.reason != EndReason::None)
            break;
        Next n = nextRun(t, false);
        if (n == Next::Stop)
            break;
        if (n == Next::Again)
            continue;
        if (!handleStop(engine_->run(runLimit_))) {
            runOpen_ = false;
            break;
        }
        finishRun();
    }
    host_ = nullptr;
    scheduler_.catchUp(now());  // what the host looks at next is as of now
    return end_;
}

// A run that reached the blocks' next event goes on from inside the
// engine when the loop above would only have done the events and run on:
// the engine is not left and entered again for each UART byte.
Cycle Board::limitReached(Cycle at)
{
    if (!host_ || !eventLimit_ || !runOpen_ || everyInstruction_ || stepping_ || !host_->boundariesAtLimitsOnly() ||
        at >= lookedAt_ + opt_.sliceInstructions)
        return at;
    finishRun();
    if (end_.reason != EndReason::None)
        return at;
    stopAsked_ = false;
    processEvents(at);
    if (end_.reason != EndReason::None || stopAsked_)
        return at;  // the host wants its look now
    return nextRun(at, true) == Next::Run ? runLimit_ : at;
}

void Board::finishRun()
{
    if (!runOpen_)
        return;
    runOpen_ = false;
    quietRuns_ = busAccesses() == runAccesses_ && entries_ == runEntries_ ? quietRuns_ + 1 : 0;
}

Board::Next Board::nextRun(Cycle t, bool inEngine)
{
    // A block the host fed is marked by the accessor it was reached through.
    Cycle hostLimit = host_->limit(*this);
    Cycle next = scheduler_.nextEvent();
    Cycle limit = std::min(next, hostLimit);
    uint32_t at = pc();
    // An instruction that ended past the event may have passed the host's
    // limit too: the host looks first.
    if (inEngine && hostLimit <= t)
        return Next::Leave;
    if (waitingForever_) {
        if (inEngine)
            return Next::Leave;
        waitingForever_ = false;
        if (limit == kNever) {
            end(EndReason::Idle, "waiting at pc " + where(at) + " for something that will never happen");
            return Next::Stop;
        }
    }
    // Inside the engine the core is awake: it is running.
    if (!inEngine && engine_->sleeping() && !chip_.nvic().wakeup()) {
        if (limit == kNever) {
            end(EndReason::Idle, "asleep in WFI at pc " + where(at) + " with nothing left to wake it");
            return Next::Stop;
        }
        sleepCycles_ += limit > t ? limit - t : 0;
        engine_->skip(limit > t ? limit - t : 0, 0);
        return Next::Again;
    }
    if (selfLoop(at) && !chip_.nvic().toTake(engine_->reg(Reg::PRIMASK) & 1)) {
        if (inEngine)
            return Next::Leave;
        if (uint32_t ipsr = engine_->reg(Reg::XPSR) & 0x1FF) {
            std::string fault = lastFault_.empty() ? "" : " after " + lastFault_;
            end(EndReason::Stuck, "stuck in " + image_.nameAt(at) + " (" + exceptionName(int(ipsr)) +
                                      ", exception " + std::to_string(ipsr) + ") at pc " + hex(at) + fault);
            return Next::Stop;
        }
        // An endless loop in thread mode only passes time.
        if (limit == kNever) {
            end(EndReason::Halted, "halted in an endless loop at pc " + where(at));
            return Next::Stop;
        }
        if (skipIdle_) {
            Cycle c0 = now();
            uint64_t i0 = instructions();
            engine_->step();
            Cycle pass = now() - c0;
            if (pc() == at && pass && limit > now()) {
                uint64_t k = (limit - now()) / pass;
                engine_->skip(k * pass, k * (instructions() - i0));
            }
            return Next::Again;
        }
    }
    if (skipIdle_) {
        // After an exception return the loop must write nothing; after
        // quiet runs it may store, as long as RAM comes back the same.
        bool stores = quietRuns_ >= quietNeeded_;
        bool probe = (idle_.armed() && limit != kNever) || stores;
        auto quiet = [this, stores] {
            return IdleDetector::Token{stores ? 0 : engine_->ramWrites(), busAccesses(), entries_};
        };
        if (probe && !stores && idle_.onRound(quiet())) {
            // Still on the round last skipped: an interrupt to take ends
            // the wait, else whole passes are skipped again.
            probe = false;
            if (chip_.nvic().toTake(engine_->reg(Reg::PRIMASK) & 1)) {
                idle_.disarm();
            } else if (idle_.skipAgain(*engine_, limit)) {
                if (!inEngine)
                    return Next::Again;
                t = now();
            }
        }
        // Inside the engine nothing may step it: the loop above does these.
        if (inEngine) {
            if (probe || idle_.atDelayLoop(*engine_, flash_.data(), kFlashSize))
                return Next::Leave;
        } else if (idle_.skipDelayLoop(*engine_, flash_.data(), kFlashSize, limit)) {
            return Next::Again;
        } else if (probe) {
            auto mark = [this, stores] {
                if (stores)
                    ramMark_ = ram_;
            };
            auto same = [this, stores] { return !stores || ramMark_ == ram_; };
            IdleDetector::Loop l = idle_.probeQuietLoop(*engine_, flash_.data(), kFlashSize, limit, quiet, mark, same);
            if (stores) {
                quietRuns_ = 0;
                // A loop that only computes is probed ever more rarely.
                quietNeeded_ = l == IdleDetector::Loop::None ? std::min<uint32_t>(quietNeeded_ * 2, 1024) : 1;
            }
            if (l == IdleDetector::Loop::Forever) {
                end(EndReason::Idle, "looping at pc " + where(pc()) +
                                         " with nothing that could ever change what the loop sees");
                return Next::Stop;
            }
            if (l == IdleDetector::Loop::Skipped)
                return Next::Again;
            if (end_.reason != EndReason::None)
                return Next::Stop;
        }
    }
    Cycle runTo = std::max(t + 1, std::min(limit, t + opt_.sliceInstructions));
    runLimit_ = runTo;
    eventLimit_ = runTo == next && next < hostLimit;
    ++slices_;
    runOpen_ = true;
    runAccesses_ = busAccesses();
    runEntries_ = entries_;
    return Next::Run;
}

} // namespace board
