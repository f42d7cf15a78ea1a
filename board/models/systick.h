// The core's SysTick timer: 24-bit down-counter at the processor clock,
// COUNTFLAG, and exception 15 when TICKINT is set.
#ifndef BOARD_SYSTICK_H
#define BOARD_SYSTICK_H

#include "device.h"

namespace board {

struct SysTickState
{
    uint32_t ctrl, reload;
    bool countFlag;
    Cycle start;        // when the count last (re)loaded
    uint32_t startValue;
    Cycle nextWrap;     // when it next reaches 0
    bool pend;          // a wrap with TICKINT: the board pends exception 15
};

class SysTick : public Device
{
public:
    SysTick() { reset(); }
    const char *name() const override { return "SysTick"; }
    void reset() override;
    Access read(uint32_t offset, uint32_t &value) override;   // offsets from 0xE000E010
    Access peek(uint32_t offset, uint32_t &value) override;
    Access write(uint32_t offset, uint32_t value) override;
    void advance(Cycle now) override;
    Cycle nextEvent() const override { return (s_.ctrl & 1) ? s_.nextWrap : kNever; }
    // Consumes a pending tick request.
    bool takePend()
    {
        bool p = s_.pend;
        s_.pend = false;
        return p;
    }
    const SysTickState &state() const { return s_; }

private:
    uint32_t current(Cycle at) const;
    void schedule(Cycle from, uint32_t value);
    SysTickState s_{};
};

} // namespace board

#endif // BOARD_SYSTICK_H
