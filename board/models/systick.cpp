#include "systick.h"

namespace board {

void SysTick::reset()
{
    s_ = {};
    s_.nextWrap = kNever;
}

// The counter holds `startValue` at `start` and counts down one per cycle;
// the cycle it reaches 0 is a wrap, and the next cycle it holds the reload.
// A count of 0 loads the reload on the next cycle without a wrap.
void SysTick::schedule(Cycle from, uint32_t value)
{
    if (value == 0) {
        s_.start = from + 1;
        s_.startValue = s_.reload;
    } else {
        s_.start = from;
        s_.startValue = value;
    }
    bool counting = (s_.ctrl & 1) && s_.startValue != 0;
    s_.nextWrap = counting ? s_.start + s_.startValue : kNever;
}

uint32_t SysTick::current(Cycle at) const
{
    if (!(s_.ctrl & 1))
        return s_.startValue;
    if (at < s_.start)
        return 0;
    uint64_t gone = at - s_.start;
    return gone <= s_.startValue ? uint32_t(s_.startValue - gone) : 0;
}

void SysTick::advance(Cycle now)
{
    if (now < now_)
        return;  // time never runs backwards
    while ((s_.ctrl & 1) && s_.nextWrap <= now) {
        Cycle t = s_.nextWrap;
        s_.countFlag = true;
        if (s_.ctrl & 2)
            s_.pend = true;
        s_.start = t + 1;
        s_.startValue = s_.reload;
        s_.nextWrap = s_.reload ? t + 1 + s_.reload : kNever;
    }
    now_ = now;
}

Access SysTick::read(uint32_t o, uint32_t &v)
{
    switch (o) {
    case 0x0:
        v = (s_.ctrl & 7) | (s_.countFlag ? 0x10000 : 0);
        s_.countFlag = false;
        break;
    case 0x4: v = s_.reload; break;
    case 0x8: v = current(now_) & 0xFFFFFF; break;
    case 0xC: v = 0x80000000 | 0;  break;  // no reference clock, no calibration value
    default: return Access::Unknown;
    }
    return Access::Ok;
}

// COUNTFLAG shows without being cleared.
Access SysTick::peek(uint32_t o, uint32_t &v)
{
    if (o == 0x0) {
        v = (s_.ctrl & 7) | (s_.countFlag ? 0x10000 : 0);
        return Access::Ok;
    }
    return read(o, v);
}

Access SysTick::write(uint32_t o, uint32_t v)
{
    switch (o) {
    case 0x0: {
        uint32_t value = current(now_);
        bool was = s_.ctrl & 1;
        s_.ctrl = v & 7;
        if ((v & 1) && !(v & 4))
            return unsupported("SysTick on the external reference clock is not modelled");
        if ((s_.ctrl & 1) && !was)
            schedule(now_, value);
        else if (!(s_.ctrl & 1))
            s_.startValue = value, s_.nextWrap = kNever;
        break;
    }
    case 0x4: s_.reload = v & 0xFFFFFF; break;
    case 0x8:
        // Any write clears the count and COUNTFLAG; the count reloads next.
        s_.countFlag = false;
        if (s_.ctrl & 1) {
            schedule(now_, 0);
        } else {
            s_.start = now_;
            s_.startValue = 0;
        }
        break;
    case 0xC: break;
    default: return Access::Unknown;
    }
    return Access::Ok;
}

} // namespace board
