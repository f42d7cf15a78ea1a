#include "board.h"

#include <unicorn/unicorn.h>

#include <algorithm>
#include <cstring>
#include <sstream>
#include <stdexcept>

#include "hw_memmap.h"
#include "hw_sysctl.h"

namespace board {

namespace {

constexpr uint32_t kPeriphBase = 0x40000000, kPeriphSize = 0x100000;
constexpr uint32_t kPpbBase = 0xE0000000, kPpbSize = 0x100000;
constexpr uint32_t kScsBase = 0xE000E000;

// Interrupt numbers of the blocks on the board.
constexpr int kIrqGpioA = 0, kIrqGpioC = 2, kIrqUart0 = 5, kIrqUart1 = 6, kIrqAdc0 = 14;
constexpr int kIrqTimer0A = 19, kIrqTimer0B = 20, kIrqSysCtl = 28, kIrqUart2 = 33;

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

struct KnownBlock
{
    uint32_t base;
    const char *name;
};
const KnownBlock kUnmodelledBlocks[] = {
    {0x40000000, "the watchdog"}, {0x40005000, "GPIO port B"}, {0x40007000, "GPIO port D"},
    {0x40008000, "SSI0"}, {0x40020000, "I2C0"}, {0x40024000, "GPIO port E"}, {0x40028000, "the PWM"},
    {0x4002C000, "the quadrature encoder"}, {0x40031000, "Timer1"}, {0x40032000, "Timer2"},
    {0x4003C000, "the analog comparators"}, {0x400FD000, "the flash controller"},
};

std::string hex(uint64_t v)
{
    std::ostringstream s;
    s << "0x" << std::hex << v;
    return s.str();
}

void check(uc_err e, const char *what)
{
    if (e != UC_ERR_OK)
        throw std::runtime_error(std::string("unicorn: ") + what + ": " + uc_strerror(e));
}

uint32_t reg(uc_engine *uc, int r)
{
    uint32_t v = 0;
    uc_reg_read(uc, r, &v);
    return v;
}

void setReg(uc_engine *uc, int r, uint32_t v) { uc_reg_write(uc, r, &v); }

const int kSnapshotRegs[17] = {
    UC_ARM_REG_R0, UC_ARM_REG_R1, UC_ARM_REG_R2, UC_ARM_REG_R3, UC_ARM_REG_R4, UC_ARM_REG_R5,
    UC_ARM_REG_R6, UC_ARM_REG_R7, UC_ARM_REG_R8, UC_ARM_REG_R9, UC_ARM_REG_R10, UC_ARM_REG_R11,
    UC_ARM_REG_R12, UC_ARM_REG_SP, UC_ARM_REG_LR, UC_ARM_REG_XPSR, UC_ARM_REG_PRIMASK,
};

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

Board::Board(Image image, BoardOptions options) : image_(std::move(image)), opt_(std::move(options))
{
    sysctl_ = std::make_unique<SysCtl>(opt_.identity);
    sysctl_->setLockMicros(opt_.pllLockMicros);
    gpioa_ = std::make_unique<Gpio>('A');
    gpioc_ = std::make_unique<Gpio>('C', 0x0F, 0x0F, 0x0F);  // PC0-PC3 are the debug port
    uarts_[0] = std::make_unique<Uart>("UART0");
    uarts_[1] = std::make_unique<Uart>("UART1");
    uarts_[2] = std::make_unique<Uart>("UART2");
    timer0_ = std::make_unique<Timer>("TIMER0");
    adc_ = std::make_unique<Adc>();
    nvic_ = std::make_unique<Nvic>();
    systick_ = std::make_unique<SysTick>();
    timed_ = {sysctl_.get(), uarts_[0].get(), uarts_[1].get(), uarts_[2].get(), timer0_.get(), adc_.get(),
              systick_.get(), gpioa_.get(), gpioc_.get(), nvic_.get()};

    auto slot = [&](uint32_t base, Device *d, int gg, uint32_t gm, int dg, uint32_t dm) {
        slots_[(base - kPeriphBase) >> 12] = Slot{d, base, gg, gm, dg, dm};
    };
    slot(GPIO_PORTA_BASE, gpioa_.get(), 2, SYSCTL_RCGC2_GPIOA, 2, 0x1);
    slot(GPIO_PORTC_BASE, gpioc_.get(), 2, SYSCTL_RCGC2_GPIOC, 2, 0x4);
    slot(UART0_BASE, uarts_[0].get(), 1, SYSCTL_RCGC1_UART0, 1, SYSCTL_DC2_UART0);
    slot(UART1_BASE, uarts_[1].get(), 1, SYSCTL_RCGC1_UART1, 1, SYSCTL_DC2_UART1);
    slot(UART2_BASE, uarts_[2].get(), 1, SYSCTL_RCGC1_UART2, 1, SYSCTL_DC2_UART2);
    slot(TIMER0_BASE, timer0_.get(), 1, SYSCTL_RCGC1_TIMER0, 1, 0x10000);
    slot(ADC0_BASE, adc_.get(), 0, SYSCTL_RCGC0_ADC, 0, 0x10000);
    slot(SYSCTL_BASE, sysctl_.get(), -1, 0, -1, 0);

    // Wiring: every path between models goes through the board.
    timer0_->onTrigger = [this](Cycle at) {
        adc_->advance(at);
        adc_->timerTrigger(at);
    };
    adc_->sampler = [this](Adc::Input in, Cycle at) -> uint16_t {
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
    sysctl_->onClockChange = [this] { clockChanged(); };
    sysctl_->onSoftwareReset = [this](int group, uint32_t bits) {
        for (const Slot &s : slots_)
            if (s.dev && s.gateGroup == group && (s.gateMask & bits))
                s.dev->reset();
    };
    nvic_->onResetRequest = [this] { end(EndReason::Unsupported, "the program requested a system reset (SYSRESETREQ)"); };
    gpioc_->onPinChange = [this](int pin, PinLevel l, Cycle at) {
        if (pin != 5)
            return;
        bool edge = (pc5_ == PinLevel::Low && l == PinLevel::High) || (pc5_ == PinLevel::High && l == PinLevel::Low);
        pc5Edges_ += edge;
        pc5_ = l;
        if (onPc5)
            onPc5(l, psAt(at));
    };
    for (int n = 0; n < 3; ++n) {
        uarts_[n]->onTransmit = [this, n](uint8_t byte, uint64_t, uint64_t endE) {
            if (onUartByte)
                onUartByte(n, byte, psAtEighths(endE));
        };
        uarts_[n]->onFrameStart = [this, n](uint8_t byte, uint64_t startE) {
            if (!onUartLine)
                return;
            const Uart &u = *uarts_[n];
            uint64_t bit = u.bitEighths();
            int data = u.frameBits() - 2 - ((u.state().lcrh & 0x8) ? 1 : 0) - ((u.state().lcrh & 0x2) ? 1 : 0);
            std::vector<std::pair<uint64_t, int>> lv;
            int i = 0;
            auto put = [&](int level) { lv.emplace_back(psAtEighths(startE + bit * uint64_t(i++)), level); };
            put(0);
            int ones = 0;
            for (int b = 0; b < data; ++b) {
                int level = (byte >> b) & 1;
                ones += level;
                put(level);
            }
            if (u.state().lcrh & 0x2)
                put((u.state().lcrh & 0x4) ? (ones & 1) : !(ones & 1));
            put(1);
            onUartLine(n, lv);
        };
    }

    check(uc_open(UC_ARCH_ARM, uc_mode(UC_MODE_THUMB | UC_MODE_MCLASS), &uc_), "open");
    check(uc_ctl_set_cpu_model(uc_, UC_CPU_ARM_CORTEX_M3), "select Cortex-M3");
    check(uc_mem_map(uc_, kFlashBase, kFlashSize, UC_PROT_READ | UC_PROT_EXEC), "map flash");
    // RAM is ours, so that exception frames go in and out directly, and
    // the core reaches it through our callbacks: its own path for stores to
    // RAM is slower, and a write hook on it slower still. Should code run
    // from RAM, it becomes ordinary memory with a write hook (mapRamForCode).
    ram_.assign(kRamSize, 0);
    check(uc_mmio_map(uc_, kRamBase, kRamSize, ramReadThunk, this, ramWriteThunk, this), "map RAM");
    check(uc_mmio_map(uc_, kPeriphBase, kPeriphSize, mmioReadThunk, this, mmioWriteThunk, this), "map peripherals");
    check(uc_mmio_map(uc_, kPpbBase, kPpbSize, ppbReadThunk, this, ppbWriteThunk, this), "map the private bus");
    uc_hook h;
    check(uc_hook_add(uc_, &h, UC_HOOK_CODE, reinterpret_cast<void *>(codeThunk), this, 1, 0), "code hook");
    check(uc_hook_add(uc_, &h, UC_HOOK_INTR, reinterpret_cast<void *>(intrThunk), this, 1, 0), "interrupt hook");
    check(uc_hook_add(uc_, &h, UC_HOOK_MEM_UNMAPPED | UC_HOOK_MEM_PROT, reinterpret_cast<void *>(badAccessThunk),
                      this, 1, 0),
          "fault hook");

    flashImage_.assign(kFlashSize, 0xFF);
    for (const Segment &s : image_.segments)
        if (s.addr < kFlashBase + kFlashSize)
            std::copy(s.bytes.begin(), s.bytes.end(), flashImage_.begin() + (s.addr - kFlashBase));

    // The image's stack, from the names either start-up gives it.
    if (auto b = image_.symbol("__stack"); b && image_.symbol("__STACK_TOP")) {
        stack_.base = *b;
        stack_.top = *image_.symbol("__STACK_TOP");
    } else if (auto sb = image_.symbol("StackMem"); sb && image_.symbol("__initial_sp")) {
        stack_.base = *sb;
        stack_.top = *image_.symbol("__initial_sp");
    }
    stackWatchTop_ = stack_.top.value_or(kRamBase + kRamSize);
    // main's entry is watched by the code hook: a second code hook would
    // cost every instruction another pass through the core's hook list.
    if (auto m = image_.symbol("main"))
        mainAddr_ = *m & ~1u;
    else
        inMain_ = true;

    // Per halfword of flash: WFI, which sleeps (the core here would run
    // straight through it), and IT, whose conditional instructions the
    // core runs without calling the code hook, so they are counted here.
    codeInfo_.assign(kFlashSize / 2, 0);
    for (uint32_t a = 0; a + 1 < kFlashSize; a += 2) {
        uint16_t hw = uint16_t(flashImage_[a] | (flashImage_[a + 1] << 8));
        uint16_t next = a + 3 < kFlashSize ? uint16_t(flashImage_[a + 2] | (flashImage_[a + 3] << 8)) : 0;
        if (hw == 0xBF30)
            codeInfo_[a / 2] = kWfi;
        else if (hw == 0xB662 || hw == 0xB661 ||
                 ((hw & 0xFFF0) == 0xF380 && (next & 0xFF00) == 0x8800 && (next & 0xFF) >= 0x10 && (next & 0xFF) <= 0x14))
            codeInfo_[a / 2] = kMaskChange;  // CPSIE, or MSR to a mask: a held interrupt may be due
        else if ((hw & 0xFF00) == 0xBF00 && (hw & 0xF))
            codeInfo_[a / 2] = uint8_t(4 - __builtin_ctz(hw & 0xF));
    }
    reset();
}

Board::~Board()
{
    if (uc_)
        uc_close(uc_);
}

void Board::reset()
{
    check(uc_mem_write(uc_, kFlashBase, flashImage_.data(), flashImage_.size()), "load flash");
    std::vector<uint8_t> ram(kRamSize, 0);
    for (const Segment &s : image_.segments)
        if (s.addr >= kRamBase)
            std::copy(s.bytes.begin(), s.bytes.end(), ram.begin() + (s.addr - kRamBase));
    std::copy(ram.begin(), ram.end(), ram_.begin());
    for (Device *d : timed_)
        d->reset();
    for (Device *d : timed_)
        d->advance(0);
    icount_ = skipped_ = sleepCycles_ = 0;
    clockBaseCycle_ = 0;
    clockBasePs_ = 0;
    clockHz_ = sysctl_->systemClockHz();
    adc_->setConversionCycles(clockHz_ / sysctl_->adcSamplesPerSecond());
    if (opt_.qemuLike) {
        // As if a loader had left the UARTs on at 115200 baud, 8N1, FIFOs on.
        uint32_t div = uint32_t((uint64_t(clockHz_) * 8 / 115200 + 1) / 2);
        for (auto &u : uarts_) {
            u->write(0x024, div / 64);
            u->write(0x028, div % 64);
            u->write(0x02C, 0x70);
            u->write(0x030, 0x301);
        }
    }
    pc5_ = gpioc_->level(5);
    pc5Edges_ = 0;
    handlers_.clear();
    entered_.clear();
    stack_.lowestSp = stack_.deepestWrite = ~0u;
    inMain_ = !image_.symbol("main");
    end_ = {};
    fault_.reset();
    cpuException_.reset();
    badAccess_.reset();
    sleeping_ = waitingForever_ = wfiHit_ = stopRequested_ = false;

    // The core's reset: stack pointer from word 0, entry from word 1.
    uint32_t sp = readWord(0), entry = readWord(4);
    for (int r = UC_ARM_REG_R0; r <= UC_ARM_REG_R12; ++r)
        setReg(uc_, r, 0);
    setReg(uc_, UC_ARM_REG_LR, 0xFFFFFFFF);
    setReg(uc_, UC_ARM_REG_PRIMASK, 0);
    setReg(uc_, UC_ARM_REG_CONTROL, 0);
    setReg(uc_, UC_ARM_REG_SP, sp & ~3u);
    setReg(uc_, UC_ARM_REG_PC, entry & ~1u);
    noteSp(sp & ~3u);
    if (!(entry & 1))
        end(EndReason::Lockup, "the reset vector " + hex(entry) + " lacks the Thumb bit: the core locks up at reset");
    else if (entry >= kFlashSize && (entry < kRamBase || entry >= kRamBase + kRamSize))
        end(EndReason::Lockup, "the reset vector " + hex(entry) + " points outside flash and RAM");
}

uint32_t Board::readWord(uint32_t addr) const
{
    uint32_t v = 0;
    if (addr <= kFlashSize - 4)
        std::memcpy(&v, &flashImage_[addr], 4);
    else if (addr >= kRamBase && addr <= kRamBase + kRamSize - 4)
        std::memcpy(&v, &ram_[addr - kRamBase], 4);
    else if (uc_mem_read(uc_, addr, &v, 4) != UC_ERR_OK)
        return 0;
    return v;
}

uint32_t Board::pc() const { return reg(uc_, UC_ARM_REG_PC); }

bool Board::primask() const { return reg(uc_, UC_ARM_REG_PRIMASK) & 1; }

std::string Board::where(uint32_t pc) const { return hex(pc) + " (" + image_.nameAt(pc) + ")"; }

std::string Board::exceptionName(int exc) const
{
    if (exc >= 16)
        return (exc - 16 < int(std::size(kIrqNames)) ? kIrqNames[exc - 16] : "IRQ" + std::to_string(exc - 16));
    return exc > 0 ? kSystemNames[exc] : "thread";
}

uint64_t Board::psAtEighths(uint64_t e) const
{
    uint64_t baseE = clockBaseCycle_ * 8;
    if (e < baseE || clockHz_ == 0)
        return clockBasePs_;
    unsigned __int128 d = (unsigned __int128)(e - baseE) * 1000000000000ull / (uint64_t(clockHz_) * 8);
    return clockBasePs_ + uint64_t(d);
}

Cycle Board::cycleAtPs(uint64_t ps) const
{
    if (ps <= clockBasePs_)
        return clockBaseCycle_;
    if (clockHz_ == 0)
        return kNever;
    unsigned __int128 c = (unsigned __int128)(ps - clockBasePs_) * clockHz_ + 999999999999ull;
    return clockBaseCycle_ + uint64_t(c / 1000000000000ull);
}

void Board::clockChanged()
{
    Cycle t = now();
    clockBasePs_ = psAt(t);
    clockBaseCycle_ = t;
    clockHz_ = sysctl_->systemClockHz();
    if (clockHz_ == 0)
        end(EndReason::Unsupported, "the clock registers select a source with no frequency: the processor stops");
}

void Board::end(EndReason r, std::string message)
{
    if (end_.reason == EndReason::None)
        end_ = {r, std::move(message)};
    stopRequested_ = true;
}

void Board::noteSp(uint32_t sp) { stack_.lowestSp = std::min(stack_.lowestSp, sp); }

// ---------------------------------------------------------------- the bus

bool Board::resolve(uint32_t addr, bool write, Slot *&slot)
{
    slot = &slots_[(addr - kPeriphBase) >> 12];
    if (!slot->dev) {
        std::string what = "no model at this address";
        for (const KnownBlock &k : kUnmodelledBlocks)
            if ((addr & ~0xFFFu) == k.base)
                what = std::string(k.name) + " is not modelled";
        unmodelled(addr, write, what);
        return false;
    }
    if (slot->dcGroup >= 0 && !sysctl_->present(slot->dcGroup, slot->dcMask)) {
        fault_ = Fault{kBusFault, pc(), std::string(slot->dev->name()) + " is absent on this chip"};
        nvic_->recordFault(0x200, addr);  // precise data bus error
        stopRequested_ = true;
        return false;
    }
    if (slot->gateGroup >= 0 && !opt_.qemuLike && !sysctl_->clocked(slot->gateGroup, slot->gateMask)) {
        fault_ = Fault{kBusFault, pc(),
                       std::string(slot->dev->name()) + " " + (write ? "written" : "read") + " at " + hex(addr) +
                           " while its clock is off (RCGC" + std::to_string(slot->gateGroup) + ")"};
        nvic_->recordFault(0x200, addr);
        stopRequested_ = true;
        return false;
    }
    return true;
}

void Board::unmodelled(uint32_t addr, bool write, const std::string &what)
{
    if (opt_.ignoreUnmodelled) {
        if (!ignoredReported_[addr]) {
            ignoredReported_[addr] = true;
            fprintf(stderr, "veltrane-board: ignored %s of %s at pc %s: %s\n", write ? "write" : "read",
                    hex(addr).c_str(), where(pc()).c_str(), what.c_str());
        }
        return;
    }
    end(EndReason::Unmodelled, std::string("unmodelled ") + (write ? "write to " : "read of ") + hex(addr) +
                                   " at pc " + where(pc()) + ": " + what);
}

void Board::accessResult(Access a, Device *dev, uint32_t addr, bool write)
{
    if (a == Access::Unknown)
        unmodelled(addr, write, std::string("no register of ") + dev->name() + " at this offset");
    else if (a == Access::Unsupported)
        end(EndReason::Unsupported, std::string(write ? "write to " : "read of ") + hex(addr) + " at pc " +
                                        where(pc()) + ": " + dev->diagnostic());
}

uint32_t Board::busRead(uint32_t addr, unsigned size)
{
    Slot *slot;
    if (!resolve(addr, false, slot))
        return 0;
    slot->dev->advance(accessTime());
    uint32_t v = 0;
    accessResult(slot->dev->read((addr - slot->base) & ~3u, v), slot->dev, addr, false);
    if (size < 4)
        v = (v >> ((addr & 3) * 8)) & ((1u << (size * 8)) - 1);
    noteIdlePoll(addr, v);
    return v;
}

void Board::busWrite(uint32_t addr, unsigned size, uint32_t value)
{
    ++mmioSeq_;
    Slot *slot;
    if (!resolve(addr, true, slot))
        return;
    slot->dev->advance(accessTime());
    uint32_t off = addr - slot->base;
    Access a = size == 4 ? slot->dev->write(off & ~3u, value) : slot->dev->writeNarrow(off, value, size);
    accessResult(a, slot->dev, addr, true);
    if (slot->dev == sysctl_.get()) {
        uint32_t hz = clockHz_ ? clockHz_ : 1;
        adc_->setConversionCycles((hz + sysctl_->adcSamplesPerSecond() - 1) / sysctl_->adcSamplesPerSecond());
    }
    afterWrite(slot->dev);
}

// A store may have moved a model's next event closer or raised an
// interrupt: the slice ends at the event, or at once for the interrupt.
void Board::afterWrite(Device *dev)
{
    updateIrqs();
    Cycle e = dev->nextEvent(), t = now();
    if (e != kNever)
        budgetEnd_ = std::min(budgetEnd_, icount_ + (e > t ? e - t : 0));
    if (nvic_->toTake(primask()))
        budgetEnd_ = icount_;  // taken before the next instruction
}

Device *Board::ppbDevice(uint32_t addr, uint32_t &offset)
{
    if (addr >= kScsBase + 0x10 && addr < kScsBase + 0x20) {
        offset = addr - (kScsBase + 0x10);
        return systick_.get();
    }
    if (addr >= kScsBase && addr < kScsBase + 0x1000) {
        offset = addr - kScsBase;
        return nvic_.get();
    }
    return nullptr;
}

uint64_t Board::mmioReadThunk(uc_struct *, uint64_t off, unsigned size, void *self)
{
    return static_cast<Board *>(self)->busRead(kPeriphBase + uint32_t(off), size);
}

void Board::mmioWriteThunk(uc_struct *, uint64_t off, unsigned size, uint64_t value, void *self)
{
    static_cast<Board *>(self)->busWrite(kPeriphBase + uint32_t(off), size, uint32_t(value));
}

uint64_t Board::ppbReadThunk(uc_struct *, uint64_t off, unsigned size, void *self)
{
    Board *b = static_cast<Board *>(self);
    uint32_t addr = kPpbBase + uint32_t(off), o;
    Device *d = b->ppbDevice(addr, o);
    if (!d) {
        b->unmodelled(addr, false, "no model of this core register");
        return 0;
    }
    d->advance(b->accessTime());
    uint32_t v = 0;
    b->accessResult(d->read(o & ~3u, v), d, addr, false);
    if (size < 4)
        v = (v >> ((addr & 3) * 8)) & ((1u << (size * 8)) - 1);
    b->noteIdlePoll(addr, v);
    return v;
}

void Board::ppbWriteThunk(uc_struct *, uint64_t off, unsigned size, uint64_t value, void *self)
{
    Board *b = static_cast<Board *>(self);
    ++b->mmioSeq_;
    uint32_t addr = kPpbBase + uint32_t(off), o;
    Device *d = b->ppbDevice(addr, o);
    if (!d) {
        b->unmodelled(addr, true, "no model of this core register");
        return;
    }
    d->advance(b->accessTime());
    Access a = size == 4 ? d->write(o & ~3u, uint32_t(value)) : d->writeNarrow(o, uint32_t(value), size);
    b->accessResult(a, d, addr, true);
    b->afterWrite(d);
}

// A read that repeats the one before it, at the same instruction, with the
// same result and every register as it was, belongs to a loop that only
// waits: nothing can change until the next event, so time jumps there.
void Board::noteIdlePoll(uint32_t addr, uint32_t value)
{
    uint32_t pcNow = pc();
    uint64_t seq = ++mmioSeq_;
    bool same = poll_.seq + 1 == seq && poll_.pc == pcNow && poll_.addr == addr && poll_.value == value &&
                icount_ > poll_.icount && icount_ - poll_.icount <= 64;
    uint64_t loop = icount_ - poll_.icount;
    bool hadRegs = poll_.regsValid;
    poll_.pc = pcNow;
    poll_.addr = addr;
    poll_.value = value;
    poll_.icount = icount_;
    poll_.seq = seq;
    poll_.regsValid = false;
    if (!same || !opt_.skipIdle) {
        if (!opt_.skipIdle)
            noteSp(reg(uc_, UC_ARM_REG_SP));
        return;
    }
    // The registers are compared only once the cheap facts repeat.
    std::array<uint32_t, 17> regs{};
    void *ptrs[17];
    for (int i = 0; i < 17; ++i)
        ptrs[i] = &regs[i];
    uc_reg_read_batch(uc_, const_cast<int *>(kSnapshotRegs), ptrs, 17);
    noteSp(regs[13]);
    bool repeat = hadRegs && regs == poll_.regs;
    poll_.regs = regs;
    poll_.regsValid = true;
    if (!repeat || stopRequested_ || nvic_->toTake(regs[16] & 1))
        return;
    Cycle target = std::min(nextEvent(), host_ ? host_->limit(*this) : kNever);
    if (target == kNever) {
        waitingForever_ = true;
        stopRequested_ = true;
        return;
    }
    Cycle t = accessTime();
    if (target <= t)
        return;
    // The first read at or after the event must still be made: skip the
    // passes whose reads would all come before it.
    uint64_t k = (target - t - 1) / loop;
    icount_ += k * loop;
    skipped_ += k * loop;
    poll_.icount = icount_;
}

// ------------------------------------------------------------ CPU hooks

void Board::codeThunk(uc_struct *uc, uint64_t addr, uint32_t, void *self)
{
    Board *b = static_cast<Board *>(self);
    // The core calls this hook for the instructions of an IT block only
    // sometimes; they were counted with the IT, and a run never stops inside.
    if (addr < b->itEnd_ && addr > b->itStart_)
        return;
    if (b->stopRequested_) {
        uc_emu_stop(uc);
        return;
    }
    if (b->icount_ >= b->budgetEnd_) {
        switch (b->continueSlice(uint32_t(addr))) {
        case Continue::Stop: uc_emu_stop(uc); return;
        case Continue::Entered:
            b->inMain_ |= addr == b->mainAddr_;
            return;  // the instruction at addr waits for the handler's return
        case Continue::Go: break;
        }
    }
    if (b->probe_.armed || b->probe_.active)
        b->probeInRun(uint32_t(addr));
    if (addr < kFlashSize) {
        uint8_t info = b->codeInfo_[addr >> 1];
        if (info == kWfi) {
            b->wfiHit_ = true;
            uc_emu_stop(uc);
            return;
        }
        if (info == kMaskChange) {
            b->budgetEnd_ = b->icount_ + 1;  // a held interrupt may be due after this instruction
        } else if (info) {
            // IT: the block's instructions follow; count them now.
            uint32_t end = uint32_t(addr) + 2;
            for (int i = 0; i < info && end + 1 < kFlashSize; ++i) {
                uint16_t hw = uint16_t(b->flashImage_[end] | (b->flashImage_[end + 1] << 8));
                end += (hw >> 11) >= 0x1D ? 4 : 2;
            }
            b->itStart_ = uint32_t(addr);
            b->itEnd_ = end;
            b->icount_ += info;
        }
    }
    b->inMain_ |= addr == b->mainAddr_;
    ++b->icount_;
}

void Board::intrThunk(uc_struct *uc, uint32_t intno, void *self)
{
    Board *b = static_cast<Board *>(self);
    if (intno == 8) {  // exception return through an EXC_RETURN value
        b->exceptionReturn();
        // Tail-chain before the next instruction; with fast-forward on, stop
        // to see whether the code returned to only waits.
        if (b->nvic_->toTake(b->primask()))
            b->budgetEnd_ = b->icount_;
        else if (b->opt_.skipIdle)
            b->probe_.armed = true, b->probe_.tries = 0;
        return;
    }
    b->cpuException_ = int(intno);
    b->cpuExceptionPc_ = reg(uc, UC_ARM_REG_PC);
    b->stopRequested_ = true;
    uc_emu_stop(uc);
}

bool Board::badAccessThunk(uc_struct *, int, uint64_t addr, int, int64_t, void *self)
{
    Board *b = static_cast<Board *>(self);
    b->badAccess_ = std::make_pair(uint32_t(addr), false);
    return false;
}

uint64_t Board::ramReadThunk(uc_struct *, uint64_t off, unsigned size, void *self)
{
    Board *b = static_cast<Board *>(self);
    uint32_t v = 0;
    std::memcpy(&v, &b->ram_[off], std::min<uint64_t>(size, kRamSize - off));
    return v;
}

void Board::ramWriteThunk(uc_struct *uc, uint64_t off, unsigned size, uint64_t value, void *self)
{
    Board *b = static_cast<Board *>(self);
    uint32_t v = uint32_t(value);
    std::memcpy(&b->ram_[off], &v, std::min<uint64_t>(size, kRamSize - off));
    b->noteRamWrite(kRamBase + uint32_t(off), uc);
}

void Board::noteRamWrite(uint32_t addr, uc_struct *uc)
{
    ++ramWrites_;
    // Stack use counts from main on: the start-up's copy and clear loops
    // write the whole area without using it.
    if (addr >= stackWatchTop_ || !inMain_)
        return;
    if (stack_.base && addr >= *stack_.base) {
        stack_.deepestWrite = std::min(stack_.deepestWrite, addr);
        return;
    }
    // Below the stack area: the variables there, or an overflow into them.
    // A push writes below the stack pointer it starts from.
    uint32_t sp = reg(uc, UC_ARM_REG_SP);
    noteSp(sp);
    if (addr + 64 >= sp && (!stack_.base || sp <= *stack_.base + 64))
        stack_.deepestWrite = std::min(stack_.deepestWrite, addr);
}

void Board::ramHookThunk(uc_struct *uc, int, uint64_t addr, int, int64_t, void *self)
{
    Board *b = static_cast<Board *>(self);
    b->noteRamWrite(uint32_t(addr), uc);
}

void Board::mapRamForCode()
{
    check(uc_mem_unmap(uc_, kRamBase, kRamSize), "unmap RAM");
    check(uc_mem_map_ptr(uc_, kRamBase, kRamSize, UC_PROT_ALL, ram_.data()), "map RAM as memory");
    uc_hook h;
    check(uc_hook_add(uc_, &h, UC_HOOK_MEM_WRITE, reinterpret_cast<void *>(ramHookThunk), this, kRamBase,
                      kRamBase + kRamSize - 1),
          "RAM hook");
    ramIsMmio_ = false;
}

// ------------------------------------------------------------ exceptions

void Board::updateIrqs()
{
    auto line = [&](int irq, bool level) {
        if (level && !nvic_->state().active[16 + irq])
            nvic_->setPending(16 + irq);
    };
    line(kIrqUart0, uarts_[0]->irq());
    line(kIrqUart1, uarts_[1]->irq());
    line(kIrqUart2, uarts_[2]->irq());
    line(kIrqTimer0A, timer0_->irqA());
    line(kIrqTimer0B, timer0_->irqB());
    for (int s = 0; s < 4; ++s)
        line(kIrqAdc0 + s, adc_->irq(s));
    line(kIrqSysCtl, sysctl_->irq());
    line(kIrqGpioA, (gpioa_->state().ris & gpioa_->state().im) != 0);
    line(kIrqGpioC, (gpioc_->state().ris & gpioc_->state().im) != 0);
    if (systick_->takePend())
        nvic_->setPending(kSysTick);
}

void Board::enterException(int exc, uint32_t returnPc)
{
    uint32_t ipsr = reg(uc_, UC_ARM_REG_IPSR) & 0x1FF;
    uint32_t control = reg(uc_, UC_ARM_REG_CONTROL);
    if (ipsr == 0 && (control & 2)) {
        end(EndReason::Unsupported, "exception entry from the process stack is not modelled");
        return;
    }
    uint32_t sp = reg(uc_, UC_ARM_REG_SP);
    bool pad = nvic_->stackAlign8() && (sp & 4);
    uint32_t frame = sp - 32 - (pad ? 4 : 0);
    uint32_t xpsr = reg(uc_, UC_ARM_REG_XPSR);
    uint32_t words[8] = {reg(uc_, UC_ARM_REG_R0), reg(uc_, UC_ARM_REG_R1), reg(uc_, UC_ARM_REG_R2),
                         reg(uc_, UC_ARM_REG_R3), reg(uc_, UC_ARM_REG_R12), reg(uc_, UC_ARM_REG_LR),
                         returnPc & ~1u, (xpsr & ~0x200u) | (pad ? 0x200u : 0) | 0x01000000u};
    if (frame < kRamBase || frame + 32 > kRamBase + kRamSize) {
        end(EndReason::Lockup, "stacking for " + exceptionName(exc) + " at sp " + hex(sp) +
                                   " leaves RAM: the stack has overflowed (pc " + where(returnPc) + ")");
        return;
    }
    std::memcpy(&ram_[frame - kRamBase], words, sizeof words);
    ++ramWrites_;
    if (stack_.top && frame < *stack_.top)
        stack_.deepestWrite = std::min(stack_.deepestWrite, frame);
    noteSp(frame);
    uint32_t vector = readWord(nvic_->vtor() + 4u * uint32_t(exc));
    setReg(uc_, UC_ARM_REG_SP, frame);
    setReg(uc_, UC_ARM_REG_LR, ipsr ? 0xFFFFFFF1 : 0xFFFFFFF9);
    setReg(uc_, UC_ARM_REG_IPSR, uint32_t(exc));
    setReg(uc_, UC_ARM_REG_PC, vector | 1u);  // bit 0 keeps Thumb state when entered from a hook
    nvic_->activate(exc);
    nvic_->setCurrent(exc);
    HandlerStats &hs = handlers_[exc];
    ++hs.entries;
    entered_.emplace_back(exc, icount_);
    sleeping_ = false;
    returned_ = lastQuiet_ = false;
    probeTries_ = 0;
    if (!(vector & 1))
        end(EndReason::Lockup, "vector " + std::to_string(exc) + " (" + exceptionName(exc) + ") holds " +
                                   hex(vector) + ", without the Thumb bit");
}

void Board::exceptionReturn()
{
    uint32_t excReturn = reg(uc_, UC_ARM_REG_PC) | 1;
    if (excReturn != 0xFFFFFFF9 && excReturn != 0xFFFFFFF1) {
        end(EndReason::Unsupported, "exception return with " + hex(excReturn) + " (process stack) is not modelled");
        return;
    }
    uint32_t sp = reg(uc_, UC_ARM_REG_SP);
    uint32_t w[8] = {};
    if (sp < kRamBase || sp + 32 > kRamBase + kRamSize) {
        end(EndReason::Lockup, "exception return: the frame at " + hex(sp) + " is not in RAM");
        return;
    }
    std::memcpy(w, &ram_[sp - kRamBase], sizeof w);
    int exc = int(reg(uc_, UC_ARM_REG_IPSR) & 0x1FF);
    setReg(uc_, UC_ARM_REG_R0, w[0]);
    setReg(uc_, UC_ARM_REG_R1, w[1]);
    setReg(uc_, UC_ARM_REG_R2, w[2]);
    setReg(uc_, UC_ARM_REG_R3, w[3]);
    setReg(uc_, UC_ARM_REG_R12, w[4]);
    setReg(uc_, UC_ARM_REG_LR, w[5]);
    setReg(uc_, UC_ARM_REG_SP, sp + 32 + ((w[7] & 0x200) ? 4 : 0));
    setReg(uc_, UC_ARM_REG_XPSR, w[7] & ~0x200u);
    setReg(uc_, UC_ARM_REG_PC, w[6] | 1);  // bit 0 keeps the core in Thumb state
    nvic_->deactivate(exc);
    nvic_->setCurrent(int(w[7] & 0x1FF));
    if (!entered_.empty()) {
        auto [e, at] = entered_.back();
        entered_.pop_back();
        HandlerStats &hs = handlers_[e];
        uint64_t n = icount_ - at;
        ++hs.completed;
        hs.minInstr = std::min(hs.minInstr, n);
        hs.maxInstr = std::max(hs.maxInstr, n);
        hs.sumInstr += n;
    }
    updateIrqs();  // a line still high pends again
}

void Board::takeFault(const Fault &f)
{
    bool pm = primask();
    int exc = nvic_->escalate(f.exc, pm);
    uint32_t ipsr = reg(uc_, UC_ARM_REG_IPSR) & 0x1FF;
    if (ipsr == kHardFault || ipsr == kNmi || (exc == kHardFault && nvic_->executionPriority(pm) <= -1)) {
        end(EndReason::Lockup, "fault inside " + exceptionName(int(ipsr)) + " at pc " + where(f.pc) + ": " + f.what);
        return;
    }
    if (exc != f.exc)
        nvic_->recordForcedHardFault();
    lastFault_ = f.what + " at pc " + where(f.pc);
    enterException(exc, f.pc);
}

// ------------------------------------------------------------ the run

Cycle Board::nextEvent() const
{
    Cycle n = kNever;
    for (Device *d : timed_)
        n = std::min(n, d->nextEvent());
    return n;
}

void Board::processEvents(Cycle t)
{
    for (;;) {
        Cycle e = nextEvent();
        if (e > t)
            break;
        for (Device *d : timed_)
            d->advance(e);
        updateIrqs();
    }
    for (Device *d : timed_)
        d->advance(t);
    updateIrqs();
}

bool Board::code(uint32_t at, uint16_t *hw, int n) const
{
    // Flash cannot change under the program: read it from the loaded copy.
    if (at + 2u * n <= kFlashSize) {
        std::memcpy(hw, &flashImage_[at], 2u * n);
        return true;
    }
    return uc_mem_read(uc_, at, hw, 2u * n) == UC_ERR_OK;
}

bool Board::selfLoop(uint32_t at) const
{
    uint16_t hw[2] = {};
    if (!code(at, hw, 2) && !code(at, hw, 1))
        return false;
    return hw[0] == 0xE7FE || (hw[0] == 0xF7FF && hw[1] == 0xBFFE);  // b . / b.w .
}

// The delay loop "subs rN, #1; bne <back>" touches nothing but rN and the
// flags: whole passes of it are done at once, up to the next event.
bool Board::skipDelayLoop(Cycle limit)
{
    uint32_t at = pc();
    uint16_t hw[3] = {};
    if (at < 2 || !code(at - 2, hw, 3))
        return false;
    // hw[1] is the instruction at pc; the loop is either hw[1..2] (at the
    // subtraction) or hw[0..1] (at the branch).
    bool atBranch = hw[1] == 0xD1FD;
    uint16_t sub = atBranch ? hw[0] : hw[1];
    if (!atBranch && hw[2] != 0xD1FD)
        return false;
    int rn;
    if ((sub & 0xF8FF) == 0x3801)
        rn = (sub >> 8) & 7;  // subs rN, #1
    else if ((sub & 0xFFC0) == 0x1E40 && ((sub >> 3) & 7) == (sub & 7))
        rn = sub & 7;  // subs rN, rN, #1
    else
        return false;
    if (atBranch && (reg(uc_, UC_ARM_REG_XPSR) & 0x40000000))
        return false;  // Z set: the branch falls through
    uint32_t v = reg(uc_, UC_ARM_REG_R0 + rn);
    // Passes still to come: at the subtraction, v of them; at a taken
    // branch, the v that follow it.
    uint64_t passes = v ? v : (1ull << 32);
    Cycle t = now();
    if (limit <= t || passes < 2)
        return false;
    uint64_t k = std::min<uint64_t>(passes - 1, (limit - t) / 2);
    if (k == 0)
        return false;
    setReg(uc_, UC_ARM_REG_R0 + rn, uint32_t(v - k));
    icount_ += 2 * k;
    skipped_ += 2 * k;
    return true;
}

// A stretch of code that writes nothing, touches no register block and
// comes back to the very same state after kProbe instructions is a loop
// that waits for an interrupt: whole rounds of it are skipped, up to the
// next event.
bool Board::probeQuietLoop(Cycle limit)
{
    std::array<uint32_t, 17> a{}, b{};
    auto snap = [&](std::array<uint32_t, 17> &r) {
        void *ptrs[17];
        for (int i = 0; i < 17; ++i)
            ptrs[i] = &r[i];
        uc_reg_read_batch(uc_, const_cast<int *>(kSnapshotRegs), ptrs, 17);
    };
    returned_ = false;
    uint32_t pc0 = pc();
    snap(a);
    uint64_t w = ramWrites_, m = mmioSeq_, x = entered_.size();
    uint64_t before = icount_;
    runSlice(kProbe, now() + kProbe);
    bool quiet = w == ramWrites_ && m == mmioSeq_ && x == entered_.size() && icount_ == before + kProbe &&
                 !fault_ && !sleeping_ && end_.reason == EndReason::None;
    lastQuiet_ = quiet;  // a loop may need one round to settle: try once more
    if (!quiet)
        return true;
    snap(b);
    if (pc() != pc0 || a != b)
        return true;
    probeTries_ = 0;
    Cycle t = now();
    if (limit > t) {
        uint64_t k = (limit - t) / kProbe;
        icount_ += k * kProbe;
        skipped_ += k * kProbe;
    }
    return true;
}

// A model's event came due inside a run, or an interrupt may be: handle
// it without leaving the core (entering the handler from here), unless the
// run's own end has come.
Board::Continue Board::continueSlice(uint32_t at)
{
    Cycle t = now();
    if (t >= sliceEnd_)
        return Continue::Stop;
    if (nextEvent() <= t)
        processEvents(t);
    if (stopRequested_ || fault_ || end_.reason != EndReason::None)
        return Continue::Stop;
    Continue r = Continue::Go;
    if (int exc = nvic_->toTake(primask())) {
        enterException(exc, at);
        if (end_.reason != EndReason::None)
            return Continue::Stop;
        r = Continue::Entered;
    }
    budgetEnd_ = icount_ + (std::min(nextEvent(), sliceEnd_) - t);
    return r;
}

// The code an interrupt returns to is often a loop that waits for the next
// one. Watched from inside the run: when it comes back to where it was,
// with every register the same, having written nothing, touched no register
// block and skipped nothing, it repeats with that period until an event:
// whole rounds of it are skipped up to the next one. The first round may
// differ (it sees what the handler changed), so the watch restarts twice.
void Board::probeInRun(uint32_t at)
{
    LoopProbe &p = probe_;
    auto snap = [&](std::array<uint32_t, 17> &r) {
        void *ptrs[17];
        for (int i = 0; i < 17; ++i)
            ptrs[i] = &r[i];
        uc_reg_read_batch(uc_, const_cast<int *>(kSnapshotRegs), ptrs, 17);
    };
    auto start = [&] {
        p.armed = false;
        p.active = true;
        p.pc = at;
        p.icount = icount_;
        p.writes = ramWrites_;
        p.mmio = mmioSeq_;
        p.skipped = skipped_;
        p.entries = entered_.size();
        snap(p.regs);
    };
    if (p.armed) {
        start();
        return;
    }
    uint64_t gone = icount_ - p.icount;
    if (gone > kProbe) {
        p.active = false;
        return;
    }
    if (at != p.pc || gone == 0)
        return;
    if (p.writes != ramWrites_ || p.mmio != mmioSeq_ || p.skipped != skipped_ || p.entries != entered_.size()) {
        p.active = false;
        return;
    }
    std::array<uint32_t, 17> now{};
    snap(now);
    if (now != p.regs) {
        if (++p.tries < 3)
            start();
        else
            p.active = false;
        return;
    }
    p.active = false;
    // The instruction at `at` runs straight after the skip, before any
    // event is looked at: it must still come before the next one.
    Cycle t = this->now(), target = std::min(nextEvent(), sliceEnd_);
    if (target > t) {
        uint64_t k = (target - t - 1) / gone;
        icount_ += k * gone;
        skipped_ += k * gone;
    }
    // The event may leave the loop as it was: watch it again.
    p.armed = true;
    p.tries = 0;
}

void Board::runSlice(Cycle budget, Cycle hardEnd)
{
    sliceEnd_ = hardEnd;
    budgetEnd_ = icount_ + budget;
    ++slices_;
    stopRequested_ = false;
    wfiHit_ = false;
    uint32_t start = pc();
    uc_err e = uc_emu_start(uc_, start | 1, 0, 0, 0);
    if (end_.reason != EndReason::None)
        return;
    uint32_t at = pc();
    if ((e == UC_ERR_FETCH_UNMAPPED || e == UC_ERR_FETCH_PROT) && ramIsMmio_ && at >= kRamBase &&
        at < kRamBase + kRamSize) {
        // Code in RAM: nothing of it ran. The slice goes on from memory.
        mapRamForCode();
        badAccess_.reset();
        e = uc_emu_start(uc_, at | 1, 0, 0, 0);
        if (end_.reason != EndReason::None)
            return;
        at = pc();
    }
    if (e != UC_ERR_OK) {
        switch (e) {
        case UC_ERR_WRITE_PROT:
            fault_ = Fault{kBusFault, at, "write to flash at " + hex(badAccess_ ? badAccess_->first : 0)};
            nvic_->recordFault(0x200, badAccess_ ? std::optional<uint32_t>(badAccess_->first) : std::nullopt);
            break;
        case UC_ERR_READ_UNMAPPED: case UC_ERR_WRITE_UNMAPPED:
            fault_ = Fault{kBusFault, at, std::string(e == UC_ERR_READ_UNMAPPED ? "read of " : "write to ") +
                                              "unmapped address " + hex(badAccess_ ? badAccess_->first : 0)};
            nvic_->recordFault(0x200, badAccess_ ? std::optional<uint32_t>(badAccess_->first) : std::nullopt);
            break;
        case UC_ERR_FETCH_UNMAPPED: case UC_ERR_FETCH_PROT:
            fault_ = Fault{kBusFault, at, "instruction fetch from " + hex(badAccess_ ? badAccess_->first : at)};
            nvic_->recordFault(0x100);  // IBUSERR
            break;
        case UC_ERR_INSN_INVALID:
            fault_ = Fault{kUsageFault, at, "undefined instruction"};
            nvic_->recordFault(0x10000);
            break;
        case UC_ERR_READ_UNALIGNED: case UC_ERR_WRITE_UNALIGNED: case UC_ERR_FETCH_UNALIGNED:
            fault_ = Fault{kUsageFault, at, "unaligned access"};
            nvic_->recordFault(0x1000000);
            break;
        case UC_ERR_EXCEPTION:
            if (!cpuException_) {
                fault_ = Fault{kUsageFault, at, "the core raised an exception (" + std::string(uc_strerror(e)) + ")"};
                nvic_->recordFault(0x20000);
            }
            break;
        default:
            end(EndReason::Emulator, std::string("unicorn: ") + uc_strerror(e) + " at pc " + where(at));
            return;
        }
        badAccess_.reset();
    }
    if (cpuException_) {
        int no = *cpuException_;
        cpuException_.reset();
        uint32_t epc = cpuExceptionPc_;
        switch (no) {
        case 2:  // SVC: the return address is the next instruction
            fault_ = Fault{kSvCall, epc, "SVC"};
            break;
        case 1:
            fault_ = Fault{kUsageFault, epc, "undefined instruction"};
            nvic_->recordFault(0x10000);
            break;
        case 7:
            end(EndReason::Breakpoint, "breakpoint instruction at pc " + where(epc));
            return;
        case 17:
            fault_ = Fault{kUsageFault, epc, "coprocessor instruction"};
            nvic_->recordFault(0x80000);
            break;
        case 18:
            fault_ = Fault{kUsageFault, epc, "branch to ARM state (an address without the Thumb bit)"};
            nvic_->recordFault(0x20000);
            break;
        case 3: case 4:
            fault_ = Fault{kBusFault, epc, "bus error"};
            nvic_->recordFault(0x200);
            break;
        default:
            end(EndReason::Emulator, "the core raised exception " + std::to_string(no) + " at pc " + where(epc));
            return;
        }
    }
    if (wfiHit_) {
        wfiHit_ = false;
        ++icount_;
        setReg(uc_, UC_ARM_REG_PC, at + 2);
        sleeping_ = true;
    }
}

RunEnd Board::run(Host &host)
{
    host_ = &host;
    while (end_.reason == EndReason::None) {
        Cycle t = now();
        processEvents(t);
        if (end_.reason != EndReason::None)
            break;
        if (!host.boundary(*this)) {
            end(EndReason::Host, "");
            break;
        }
        if (end_.reason != EndReason::None)
            break;
        if (fault_) {
            Fault f = *fault_;
            fault_.reset();
            takeFault(f);
            continue;
        }
        bool pm = primask();
        if (int exc = nvic_->toTake(pm)) {
            enterException(exc, pc());
            continue;
        }
        uint32_t at = pc();
        uint32_t ipsr = reg(uc_, UC_ARM_REG_IPSR) & 0x1FF;
        Cycle limit = std::min(nextEvent(), host.limit(*this));
        if (sleeping_) {
            if (nvic_->wakeup()) {
                sleeping_ = false;
                continue;
            }
            if (limit == kNever) {
                end(EndReason::Idle, "asleep in WFI at pc " + where(at) + " with nothing left to wake it");
                break;
            }
            sleepCycles_ += limit > t ? limit - t : 0;
            continue;
        }
        if (selfLoop(at)) {
            if (ipsr) {
                std::string fault = lastFault_.empty() ? "" : " after " + lastFault_;
                end(EndReason::Stuck, "stuck in " + image_.nameAt(at) + " (" + exceptionName(int(ipsr)) +
                                          ", exception " + std::to_string(ipsr) + ") at pc " + hex(at) + fault);
                break;
            }
            // An endless loop in thread mode only passes time.
            if (limit == kNever) {
                end(EndReason::Halted, "halted in an endless loop at pc " + where(at));
                break;
            }
            if (limit > t) {
                icount_ += limit - t;
                skipped_ += limit - t;
            }
            continue;
        }
        if (waitingForever_) {
            waitingForever_ = false;
            if (host.limit(*this) == kNever && nextEvent() == kNever) {
                end(EndReason::Idle, "waiting at pc " + where(at) + " for something that will never happen");
                break;
            }
        }
        if (opt_.skipIdle && skipDelayLoop(limit))
            continue;
        Cycle budget = opt_.sliceInstructions;
        if (limit != kNever)
            budget = std::min<Cycle>(budget, limit > t ? limit - t : 1);
        Cycle hostLimit = host.limit(*this);
        Cycle hardEnd = t + std::min<Cycle>(opt_.sliceInstructions, hostLimit > t ? hostLimit - t : 1);
        if (opt_.skipIdle && (returned_ || lastQuiet_) && probeTries_ < 2 && budget > 2 * kProbe && limit != kNever) {
            ++probeTries_;
            if (probeQuietLoop(limit))
                continue;
        }
        probeTries_ = 0;
        returned_ = false;
        uint64_t w = ramWrites_, m = mmioSeq_, x = entered_.size() + handlers_.size();
        uint64_t before = icount_;
        runSlice(budget, hardEnd);
        lastQuiet_ = icount_ > before && w == ramWrites_ && m == mmioSeq_ && x == entered_.size() + handlers_.size();
    }
    host_ = nullptr;
    return end_;
}

} // namespace board
