// System control: identity, capabilities, the clock tree with its PLL, and
// the run-mode clock gating that decides which blocks answer at all.
#ifndef BOARD_SYSCTL_H
#define BOARD_SYSCTL_H

#include <functional>

#include "device.h"

namespace board {

struct Identity
{
    // An LM3S811, revision C2: Sandstorm class.
    uint32_t did0 = 0x10000202;
    uint32_t did1 = 0x1011402E;
    uint32_t dc0 = 0x001F001F;   // 8 KB SRAM, 64 KB flash
    uint32_t dc1 = 0x0011323F;   // ADC, PWM, 500 ksps, PLL, watchdog, debug ports
    uint32_t dc2 = 0x01071013;   // comparator 0, timers 0-2, I2C0, SSI0, UART1, UART0
    uint32_t dc3 = 0xBF0F01FF;
    uint32_t dc4 = 0x0000001F;   // GPIO ports A to E
    uint32_t dcext = 0x00000000;
    uint32_t xtalHz = 6000000;   // what is actually soldered on: only informs PLLCFG
};

struct SysCtlState
{
    uint32_t rcc, rcc2, pllcfg;
    uint32_t ris, imc;
    uint32_t rcgc[3], scgc[3], dcgc[3], srcr[3];
    uint32_t pborctl, ldopctl, resc;
    bool pllPowered;
    Cycle lockAt;  // kNever: no lock pending
};

class SysCtl : public Device
{
public:
    explicit SysCtl(const Identity &id = {});
    const char *name() const override { return "SYSCTL"; }
    void reset() override;
    Access read(uint32_t offset, uint32_t &value) override;
    Access peek(uint32_t offset, uint32_t &value) override { return read(offset, value); }  // reads change nothing
    Access write(uint32_t offset, uint32_t value) override;
    void advance(Cycle now) override;
    Cycle nextEvent() const override { return s_.lockAt; }

    // The processor clock that the clock registers select, worked out as the
    // driver's clock query does; 0 when the source has no frequency.
    uint32_t systemClockHz() const;
    // Run-mode gating: group 0 (RCGC0), 1 (RCGC1), 2 (RCGC2).
    bool clocked(int group, uint32_t mask) const { return (s_.rcgc[group] & mask) != 0; }
    // Device capability register for a group (0: DC1, 1: DC2, 2: DC4).
    bool present(int group, uint32_t mask) const
    {
        return ((group == 0 ? id_.dc1 : group == 1 ? id_.dc2 : id_.dc4) & mask) != 0;
    }
    // ADC conversion rate chosen in RCGC0, samples per second.
    uint32_t adcSamplesPerSecond() const;
    bool irq() const { return (s_.ris & s_.imc) != 0; }

    const Identity &identity() const { return id_; }
    const SysCtlState &state() const { return s_; }
    // PLL lock time, in microseconds of the clock in use when it powers up.
    void setLockMicros(uint32_t us) { lockMicros_ = us; }

    // The board's hooks: the clock changed; peripherals held in reset.
    std::function<void()> onClockChange;
    std::function<void(int group, uint32_t bits)> onSoftwareReset;

private:
    bool pllPoweredNow() const;
    void clockWritten(uint32_t oldHz);
    Identity id_;
    SysCtlState s_{};
    uint32_t lockMicros_ = 500;
};

// The PLL configuration that the hardware derives from the crystal index
// for its 200 MHz output, in the formula of the device class.
uint32_t pllConfigFor(uint32_t xtalHz, bool sandstorm);
bool classIsSandstorm(uint32_t did0);

} // namespace board

#endif // BOARD_SYSCTL_H
