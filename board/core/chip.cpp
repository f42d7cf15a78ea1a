#include "chip.h"

#include <iterator>

#include "hw_memmap.h"
#include "hw_sysctl.h"

namespace board {

namespace {

// Interrupt numbers of the blocks on the board.
constexpr int kIrqGpioA = 0, kIrqGpioB = 1, kIrqGpioC = 2, kIrqGpioD = 3, kIrqGpioE = 4;
constexpr int kIrqUart0 = 5, kIrqUart1 = 6, kIrqAdc0 = 14;
constexpr int kIrqTimer0A = 19, kIrqTimer0B = 20, kIrqTimer1A = 21, kIrqTimer1B = 22, kIrqTimer2A = 23,
              kIrqTimer2B = 24;
constexpr int kIrqSysCtl = 28, kIrqUart2 = 33;

struct KnownBlock
{
    uint32_t base;
    const char *name;
};
// Blocks the identity registers may report that no model stands behind:
// an access ends the run naming the block.
const KnownBlock kUnmodelledBlocks[] = {
    {0x40000000, "the watchdog"}, {0x40008000, "SSI0"}, {0x40020000, "I2C0"}, {0x40028000, "the PWM"},
    {0x4002C000, "the quadrature encoder"}, {0x4003C000, "the analog comparator"},
    {0x400FD000, "the flash controller"},
};

} // namespace

Chip::Chip(const Identity &id, uint32_t pllLockMicros)
{
    sysctl_ = std::make_unique<SysCtl>(id);
    sysctl_->setLockMicros(pllLockMicros);
    // Each port with the pins and debug-pin reset values of the 48-pin part.
    gpioa_ = std::make_unique<Gpio>('A');
    gpiob_ = std::make_unique<Gpio>('B');
    gpioc_ = std::make_unique<Gpio>('C');
    gpiod_ = std::make_unique<Gpio>('D');
    gpioe_ = std::make_unique<Gpio>('E');
    uarts_[0] = std::make_unique<Uart>("UART0");
    uarts_[1] = std::make_unique<Uart>("UART1");
    uarts_[2] = std::make_unique<Uart>("UART2");
    timer0_ = std::make_unique<Timer>("TIMER0");
    timer1_ = std::make_unique<Timer>("TIMER1");
    timer2_ = std::make_unique<Timer>("TIMER2");
    timers_ = {timer0_.get(), timer1_.get(), timer2_.get()};
    pinInputs_ = std::make_unique<PinInputs>();
    adc_ = std::make_unique<Adc>();
    nvic_ = std::make_unique<Nvic>();
    systick_ = std::make_unique<SysTick>();
    timed_ = {sysctl_.get(), uarts_[0].get(), uarts_[1].get(), uarts_[2].get(), timer0_.get(), timer1_.get(),
              timer2_.get(), adc_.get(), systick_.get(), gpioa_.get(), gpiob_.get(), gpioc_.get(), gpiod_.get(),
              gpioe_.get(), pinInputs_.get(), nvic_.get()};
    ports_ = {gpioa_.get(), gpiob_.get(), gpioc_.get(), gpiod_.get(), gpioe_.get()};
    eventless_ = {gpioa_.get(), gpiob_.get(), gpioc_.get(), gpiod_.get(), gpioe_.get(), nvic_.get()};

    // Ports: RCGC2 and DC4 bits 0-4; Timers 1 and 2: RCGC1 and DC2 bits 17, 18.
    slot(GPIO_PORTA_BASE, gpioa_.get(), 2, SYSCTL_RCGC2_GPIOA, 2, 0x1);
    slot(0x40005000, gpiob_.get(), 2, 0x2, 2, 0x2);
    slot(GPIO_PORTC_BASE, gpioc_.get(), 2, SYSCTL_RCGC2_GPIOC, 2, 0x4);
    slot(0x40007000, gpiod_.get(), 2, 0x8, 2, 0x8);
    slot(0x40024000, gpioe_.get(), 2, 0x10, 2, 0x10);
    slot(UART0_BASE, uarts_[0].get(), 1, SYSCTL_RCGC1_UART0, 1, SYSCTL_DC2_UART0);
    slot(UART1_BASE, uarts_[1].get(), 1, SYSCTL_RCGC1_UART1, 1, SYSCTL_DC2_UART1);
    slot(UART2_BASE, uarts_[2].get(), 1, SYSCTL_RCGC1_UART2, 1, SYSCTL_DC2_UART2);
    slot(TIMER0_BASE, timer0_.get(), 1, SYSCTL_RCGC1_TIMER0, 1, 0x10000);
    slot(0x40031000, timer1_.get(), 1, 0x20000, 1, 0x20000);
    slot(0x40032000, timer2_.get(), 1, 0x40000, 1, 0x40000);
    slot(ADC0_BASE, adc_.get(), 0, SYSCTL_RCGC0_ADC, 0, 0x10000);
    slot(SYSCTL_BASE, sysctl_.get(), -1, 0, -1, 0);

    // Any timer with its output trigger on may start the ADC's timer-triggered sequences.
    for (Timer *t : timers_)
        t->onTrigger = [this](Cycle at) {
            adc_->advance(at);
            adc_->timerTrigger(at);
            touched(adc_.get());
        };
    pinInputs_->apply = [this](const PinChange &c, Cycle at) {
        Gpio *g = gpio(c.port);
        if (!g)
            return;
        g->advance(at);
        if (c.level < 0)
            g->release(c.pin);
        else
            g->drive(c.pin, c.level != 0);
        touched(g);
    };
    sysctl_->onSoftwareReset = [this](int group, uint32_t bits) { softwareReset(group, bits); };
}

Gpio *Chip::gpio(char letter)
{
    switch (letter) {
    case 'A': return gpioa_.get();
    case 'B': return gpiob_.get();
    case 'C': return gpioc_.get();
    case 'D': return gpiod_.get();
    case 'E': return gpioe_.get();
    default: return nullptr;
    }
}

void Chip::slot(uint32_t base, Device *d, int gateGroup, uint32_t gateMask, int dcGroup, uint32_t dcMask)
{
    slots_[(base - kPeriphBase) >> 12] = Slot{d, base, gateGroup, gateMask, dcGroup, dcMask};
}

void Chip::reset()
{
    for (Device *d : timed_)
        d->reset();
    for (Device *d : timed_)
        d->advance(0);
}

void Chip::softwareReset(int group, uint32_t bits)
{
    for (const Slot &s : slots_)
        if (s.dev && s.gateGroup == group && (s.gateMask & bits))
            s.dev->reset();
    touched(nullptr);
}

const char *Chip::unmodelledName(uint32_t addr)
{
    for (const KnownBlock &k : kUnmodelledBlocks)
        if ((addr & ~0xFFFu) == k.base)
            return k.name;
    return nullptr;
}

Device *Chip::privateDevice(uint32_t addr, uint32_t &offset)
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

namespace {
constexpr int kUartIrq[3] = {kIrqUart0, kIrqUart1, kIrqUart2};
constexpr int kTimerIrq[3][2] = {{kIrqTimer0A, kIrqTimer0B}, {kIrqTimer1A, kIrqTimer1B}, {kIrqTimer2A, kIrqTimer2B}};
constexpr int kGpioIrq[5] = {kIrqGpioA, kIrqGpioB, kIrqGpioC, kIrqGpioD, kIrqGpioE};
uint64_t line(int irq, bool level) { return uint64_t(level) << irq; }
} // namespace

uint64_t Chip::uartLines(int n) const { return line(kUartIrq[n], uarts_[n]->irq()); }
uint64_t Chip::timerLines(int n) const
{
    return line(kTimerIrq[n][0], timers_[n]->irqA()) | line(kTimerIrq[n][1], timers_[n]->irqB());
}
uint64_t Chip::adcLines() const
{
    uint64_t l = 0;
    for (int s = 0; s < 4; ++s)
        l |= line(kIrqAdc0 + s, adc_->irq(s));
    return l;
}
uint64_t Chip::gpioLines(int n) const { return line(kGpioIrq[n], ports_[n]->irq()); }

uint64_t Chip::lines(const Device *d) const
{
    for (int n = 0; n < 3; ++n)
        if (d == uarts_[n].get())
            return uartLines(n);
    for (int n = 0; n < 3; ++n)
        if (d == timers_[n])
            return timerLines(n);
    if (d == adc_.get())
        return adcLines();
    if (d == sysctl_.get())
        return line(kIrqSysCtl, sysctl_->irq());
    for (int n = 0; n < 5; ++n)
        if (d == ports_[n])
            return gpioLines(n);
    return 0;
}

bool Chip::updateIrqs(const Device *only)
{
    uint64_t l = 0;
    if (only) {
        l = lines(only);
    } else {
        for (int n = 0; n < 3; ++n)
            l |= uartLines(n) | timerLines(n);
        for (int n = 0; n < 5; ++n)
            l |= gpioLines(n);
        l |= adcLines() | line(kIrqSysCtl, sysctl_->irq());
    }
    return raise(l, !only || only == systick_.get());
}

bool Chip::updateIrqs(std::span<Device *const> blocks)
{
    uint64_t l = 0;
    bool systick = false;
    for (const Device *d : blocks) {
        l |= lines(d);
        systick |= d == systick_.get();
    }
    return raise(l, systick);
}

bool Chip::raise(uint64_t l, bool systick)
{
    bool raised = nvic_->pendLines(l);
    if (systick && systick_->takePend()) {
        raised |= !nvic_->state().pending[kSysTick];
        nvic_->setPending(kSysTick);
    }
    return raised;
}

} // namespace board
