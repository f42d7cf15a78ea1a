#include "chip.h"

#include <iterator>

#include "hw_memmap.h"
#include "hw_sysctl.h"

namespace board {

namespace {

// Interrupt numbers of the blocks on the board.
constexpr int kIrqGpioA = 0, kIrqGpioC = 2, kIrqUart0 = 5, kIrqUart1 = 6, kIrqAdc0 = 14;
constexpr int kIrqTimer0A = 19, kIrqTimer0B = 20, kIrqSysCtl = 28, kIrqUart2 = 33;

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

} // namespace

Chip::Chip(const Identity &id, uint32_t pllLockMicros)
{
    sysctl_ = std::make_unique<SysCtl>(id);
    sysctl_->setLockMicros(pllLockMicros);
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

    slot(GPIO_PORTA_BASE, gpioa_.get(), 2, SYSCTL_RCGC2_GPIOA, 2, 0x1);
    slot(GPIO_PORTC_BASE, gpioc_.get(), 2, SYSCTL_RCGC2_GPIOC, 2, 0x4);
    slot(UART0_BASE, uarts_[0].get(), 1, SYSCTL_RCGC1_UART0, 1, SYSCTL_DC2_UART0);
    slot(UART1_BASE, uarts_[1].get(), 1, SYSCTL_RCGC1_UART1, 1, SYSCTL_DC2_UART1);
    slot(UART2_BASE, uarts_[2].get(), 1, SYSCTL_RCGC1_UART2, 1, SYSCTL_DC2_UART2);
    slot(TIMER0_BASE, timer0_.get(), 1, SYSCTL_RCGC1_TIMER0, 1, 0x10000);
    slot(ADC0_BASE, adc_.get(), 0, SYSCTL_RCGC0_ADC, 0, 0x10000);
    slot(SYSCTL_BASE, sysctl_.get(), -1, 0, -1, 0);

    timer0_->onTrigger = [this](Cycle at) {
        adc_->advance(at);
        adc_->timerTrigger(at);
    };
    sysctl_->onSoftwareReset = [this](int group, uint32_t bits) { softwareReset(group, bits); };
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

bool Chip::updateIrqs()
{
    bool raised = false;
    auto pend = [&](int exc) {
        raised |= !nvic_->state().pending[exc];
        nvic_->setPending(exc);
    };
    auto line = [&](int irq, bool level) {
        if (level && !nvic_->state().active[16 + irq])
            pend(16 + irq);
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
        pend(kSysTick);
    return raised;
}

} // namespace board
