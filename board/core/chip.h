// The LM3S811's blocks as the board has them: one instance of a model per
// block, where each sits on the bus (its slot: base, clock gate, presence
// bit), the paths between blocks (timer trigger to the ADC, clock changes,
// software resets), and the interrupt lines into the NVIC.
#ifndef BOARD_CORE_CHIP_H
#define BOARD_CORE_CHIP_H

#include <array>
#include <functional>
#include <memory>
#include <span>
#include <vector>

#include "adc.h"
#include "gpio.h"
#include "nvic.h"
#include "pin_inputs.h"
#include "systick.h"
#include "sysctl.h"
#include "timer.h"
#include "uart.h"

namespace board {

inline constexpr uint32_t kPeriphBase = 0x40000000, kPeriphSize = 0x100000;
inline constexpr uint32_t kScsBase = 0xE000E000;

// Where a block sits and what makes it answer.
struct Slot
{
    Device *dev = nullptr;
    uint32_t base = 0;
    int gateGroup = -1;  // RCGCn that clocks it; -1: always clocked
    uint32_t gateMask = 0;
    int dcGroup = -1;    // capability register that says it is there; -1: always
    uint32_t dcMask = 0;
};

class Chip
{
public:
    Chip(const Identity &id, uint32_t pllLockMicros);
    Chip(const Chip &) = delete;
    Chip &operator=(const Chip &) = delete;

    void reset();

    // The block at a peripheral address, or null (4 KiB slots).
    const Slot *slotAt(uint32_t addr) const
    {
        const Slot &s = slots_[(addr - kPeriphBase) >> 12];
        return s.dev ? &s : nullptr;
    }
    // A core register block on the private bus, with the offset into it.
    Device *privateDevice(uint32_t addr, uint32_t &offset);
    // The blocks that keep time, in the order they are moved.
    const std::vector<Device *> &timed() const { return timed_; }
    // Those of them that have no events of their own (their clock only).
    const std::vector<const Device *> &eventless() const { return eventless_; }
    // What a known but unmodelled block is called, for messages.
    static const char *unmodelledName(uint32_t addr);

    // Carries the blocks' interrupt lines into the NVIC; true when an
    // exception became pending. With `only`, just that block's lines: a
    // line goes on asking while it is high, so the others are as they
    // were carried last.
    bool updateIrqs(const Device *only = nullptr);
    // The same for just these blocks.
    bool updateIrqs(std::span<Device *const> blocks);
    // The interrupt lines a block drives (bit n: interrupt n), as they are now.
    uint64_t lines(const Device *d) const;

    SysCtl &sysctl() { return *sysctl_; }
    const SysCtl &sysctl() const { return *sysctl_; }
    Gpio &gpioA() { return *gpioa_; }
    Gpio &gpioC() { return *gpioc_; }
    // Port 'A' to 'E'; null for a letter the part has no port for.
    Gpio *gpio(char letter);
    Timer &timer(int n) { return *timers_[n]; }
    Uart &uart(int n) { return *uarts_[n]; }
    const Uart &uart(int n) const { return *uarts_[n]; }
    Timer &timer0() { return *timer0_; }
    const Timer &timer0() const { return *timer0_; }
    Adc &adc() { return *adc_; }
    const Adc &adc() const { return *adc_; }
    Nvic &nvic() { return *nvic_; }
    const Nvic &nvic() const { return *nvic_; }
    SysTick &systick() { return *systick_; }
    // What the outside drives onto the pins; the board gives it its script
    // and the conversion from picoseconds to cycles.
    PinInputs &pinInputs() { return *pinInputs_; }

    // Software reset of the blocks a SRCRn write names.
    void softwareReset(int group, uint32_t bits);

    // A block changed by another's event or by the outside (null: any
    // block), for the board to ask it again for its next event and lines.
    std::function<void(const Device *)> onTouched;

private:
    uint64_t uartLines(int n) const;
    uint64_t timerLines(int n) const;
    uint64_t adcLines() const;
    uint64_t gpioLines(int n) const;
    bool raise(uint64_t lines, bool systick);
    void touched(const Device *d)
    {
        if (onTouched)
            onTouched(d);
    }
    void slot(uint32_t base, Device *d, int gateGroup, uint32_t gateMask, int dcGroup, uint32_t dcMask);

    std::unique_ptr<SysCtl> sysctl_;
    std::unique_ptr<Gpio> gpioa_, gpioc_;
    std::unique_ptr<Gpio> gpiob_, gpiod_, gpioe_;
    std::array<Gpio *, 5> ports_{};  // A to E
    std::array<std::unique_ptr<Uart>, 3> uarts_;
    std::unique_ptr<Timer> timer0_;
    std::array<Timer *, 3> timers_{};
    std::unique_ptr<Timer> timer1_, timer2_;
    std::unique_ptr<PinInputs> pinInputs_;
    std::unique_ptr<Adc> adc_;
    std::unique_ptr<Nvic> nvic_;
    std::unique_ptr<SysTick> systick_;
    std::array<Slot, kPeriphSize / 0x1000> slots_{};
    std::vector<Device *> timed_;
    std::vector<const Device *> eventless_;
};

} // namespace board

#endif // BOARD_CORE_CHIP_H
