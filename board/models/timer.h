// A general-purpose timer: one 32-bit timer or two 16-bit halves with
// 8-bit prescalers, one-shot or periodic, counting down at the system
// clock. A time-out raises the half's status bit and, with its output
// trigger on, pulses the trigger line (to the ADC, through the board).
#ifndef BOARD_TIMER_H
#define BOARD_TIMER_H

#include <functional>

#include "device.h"

namespace board {

struct TimerHalf
{
    uint32_t mode;       // TnMR
    uint32_t load;       // TnILR
    uint32_t match;      // TnMATCHR
    uint32_t prescale;   // TnPR
    uint32_t pmatch;     // TnPMR
    bool running;
    Cycle start;         // when the current count began at `load`
    uint32_t startValue; // the count at `start`
    uint64_t reloadLoad; // the load in force since `start`
    Cycle nextTimeout;
};

struct TimerState
{
    uint32_t cfg, ctl, imr, ris;
    TimerHalf a, b;
};

class Timer : public Device
{
public:
    explicit Timer(const char *name) : name_(name) { reset(); }
    const char *name() const override { return name_; }
    void reset() override;
    Access read(uint32_t offset, uint32_t &value) override;
    Access peek(uint32_t offset, uint32_t &value) override { return read(offset, value); }  // reads change nothing
    bool readIsQuiet(uint32_t) const override { return true; }
    Access write(uint32_t offset, uint32_t value) override;
    void advance(Cycle now) override;
    Cycle nextEvent() const override;

    bool irqA() const { return (s_.ris & s_.imr & 0x00F) != 0; }
    bool irqB() const { return (s_.ris & s_.imr & 0xF00) != 0; }
    const TimerState &state() const { return s_; }
    // Cycles from one time-out to the next for a half in its current set-up.
    uint64_t period(bool b) const;

    // A time-out with the output trigger enabled, at that cycle.
    std::function<void(Cycle at)> onTrigger;
    // Any time-out, for statistics.
    std::function<void(bool halfB, Cycle at)> onTimeout;

private:
    bool split() const { return s_.cfg >= 4; }
    uint32_t count(const TimerHalf &h, bool b, Cycle at) const;
    Access enable(bool b, bool on);
    void timeout(bool b, Cycle at);
    const char *name_;
    TimerState s_{};
};

} // namespace board

#endif // BOARD_TIMER_H
