/*
 * Runs down-counters without touching them on ordinary cycles: each half keeps the cycle its count
 * began, the value it began at and the cycle of its next time-out. The control register write goes
 * through enable(), which sets these from now_, and count() works the value out when a register is
 * read. advance() plays back the due time-outs in order of time and moves now_ on, so it has to
 * run up to the present before a register is accessed. split() decides whether half B takes part;
 * modes that are not modelled are refused at the control write, not when they are set up.
 */
#include "timer.h"

#include <algorithm>

#include "hw_timer.h"

namespace board {

namespace {
constexpr uint32_t kTaEn = TIMER_CTL_TAEN, kTbEn = TIMER_CTL_TBEN;
constexpr uint32_t kTaOte = TIMER_CTL_TAOTE, kTbOte = TIMER_CTL_TBOTE;
} // namespace

void Timer::reset()
{
    s_ = {};
    s_.a.load = s_.b.load = 0xFFFFFFFF;
    s_.a.match = s_.b.match = 0xFFFFFFFF;
    // The zeroed state would put the next time-out at cycle 0; kNever marks both halves as having
    // none.
    s_.a.nextTimeout = s_.b.nextTimeout = kNever;
}

// The load is widened to 64 bits before 1 is added, so a load of 0xFFFFFFFF gives 2^32 cycles
// instead of wrapping to 0.
uint64_t Timer::period(bool b) const
{
    const TimerHalf &h = b ? s_.b : s_.a;
    // The count runs from the load value down to 0 and reloads on the
    // next tick: load + 1 ticks per period. Halves tick once per prescale + 1.
    if (!split())
        return uint64_t(h.load) + 1;
    // With load 999 and prescale 3 a half takes 1000 x 4 = 4000 cycles.
    return (uint64_t(h.load & 0xFFFF) + 1) * ((h.prescale & 0xFF) + 1);
}

uint32_t Timer::count(const TimerHalf &h, bool b, Cycle at) const
{
    if (!h.running)
        return split() ? (h.load & 0xFFFF) : h.load;
    uint64_t tick = split() ? (h.prescale & 0xFF) + 1 : 1;
    // Part ticks are dropped: with load 9 and prescale 1, 7 cycles after the start make 3 ticks,
    // so the count is 9 - 3 = 6.
    uint64_t ticks = (at - h.start) / tick;
    uint64_t per = period(b) / tick;
    // During onTimeout a full period has passed but the reload is still to come; the modulo turns
    // that into the start value instead of going below 0.
    return uint32_t(h.startValue - (ticks % per));
}

Cycle Timer::nextEvent() const
{
    Cycle n = kNever;
    if (s_.a.running)
        n = s_.a.nextTimeout;
    if (split() && s_.b.running)
        n = std::min(n, s_.b.nextTimeout);
    return n;
}

void Timer::timeout(bool b, Cycle at)
{
    TimerHalf &h = b ? s_.b : s_.a;
    s_.ris |= b ? 0x100 : 0x001;
    if (onTimeout)
        onTimeout(b, at);
    if ((h.mode & 3) == TIMER_TAMR_TAMR_1_SHOT) {
        h.running = false;
        s_.ctl &= ~(b ? kTbEn : kTaEn);
        h.nextTimeout = kNever;
    } else {
        // Counting from the time-out cycle itself keeps periods exact, however late advance() is
        // called.
        h.start = at;
        h.startValue = split() ? (h.load & 0xFFFF) : h.load;
        h.nextTimeout = at + period(b);
    }
    // A one-shot clears its enable bit but not its trigger bit, so its single time-out still
    // reaches the trigger line.
    if ((s_.ctl & (b ? kTbOte : kTaOte)) && onTrigger)
        onTrigger(at);
}

void Timer::advance(Cycle now)
{
    if (now < now_)
        return;  // time never runs backwards
    // One call may cover several periods: with a period of 100 from cycle 0, advance(350) times
    // out at 100, 200 and 300 and leaves the next at 400.
    for (;;) {
        Cycle ta = s_.a.running ? s_.a.nextTimeout : kNever;
        Cycle tb = (split() && s_.b.running) ? s_.b.nextTimeout : kNever;
        Cycle t = std::min(ta, tb);
        if (t > now)
            break;
        now_ = t;
        // When both halves are due on the same cycle A goes first, and B follows on the next pass.
        timeout(tb < ta, t);
    }
    now_ = now;
}

Access Timer::enable(bool b, bool on)
{
    TimerHalf &h = b ? s_.b : s_.a;
    // Writing the control register with an enable bit already set must not restart a count in
    // progress.
    if (on == h.running)
        return Access::Ok;
    if (on) {
        if (b && !split())
            return Access::Ok;  // timer B has no part in the 32-bit modes
        if (s_.cfg == TIMER_CFG_32_BIT_RTC)
            return unsupported(std::string(name_) + ": the real-time-clock mode is not modelled");
        if (s_.cfg == 2 || s_.cfg == 3)
            return unsupported(std::string(name_) + ": configuration " + std::to_string(s_.cfg) + " is reserved");
        uint32_t m = h.mode & 3;
        if (m == TIMER_TAMR_TAMR_CAP || (h.mode & 0xC))
            return unsupported(std::string(name_) + ": the capture and PWM modes are not modelled");
        if (m == 0)
            return unsupported(std::string(name_) + ": timer enabled with no mode selected");
        h.running = true;
        h.start = now_;
        h.startValue = split() ? (h.load & 0xFFFF) : h.load;
        h.nextTimeout = now_ + period(b);
    } else {
        h.running = false;
        h.nextTimeout = kNever;
    }
    return Access::Ok;
}

Access Timer::read(uint32_t o, uint32_t &v)
{
    switch (o) {
    case TIMER_O_CFG: v = s_.cfg; break;
    case TIMER_O_TAMR: v = s_.a.mode; break;
    case TIMER_O_TBMR: v = s_.b.mode; break;
    case TIMER_O_CTL: v = s_.ctl; break;
    case TIMER_O_IMR: v = s_.imr; break;
    case TIMER_O_RIS: v = s_.ris; break;
    case TIMER_O_MIS: v = s_.ris & s_.imr; break;
    case TIMER_O_ICR: v = 0; break;
    case TIMER_O_TAILR: v = split() ? (s_.a.load & 0xFFFF) : s_.a.load; break;
    case TIMER_O_TBILR: v = s_.b.load & 0xFFFF; break;
    case TIMER_O_TAMATCHR: v = split() ? (s_.a.match & 0xFFFF) : s_.a.match; break;
    case TIMER_O_TBMATCHR: v = s_.b.match & 0xFFFF; break;
    case TIMER_O_TAPR: v = s_.a.prescale; break;
    case TIMER_O_TBPR: v = s_.b.prescale; break;
    case 0x040: v = s_.a.pmatch; break;
    case 0x044: v = s_.b.pmatch; break;
    case TIMER_O_TAR: v = count(s_.a, false, now_); break;
    case TIMER_O_TBR: v = count(s_.b, true, now_); break;
    default: return Access::Unknown;
    }
    return Access::Ok;
}

Access Timer::write(uint32_t o, uint32_t v)
{
    switch (o) {
    case TIMER_O_CFG: s_.cfg = v & 7; break;
    case TIMER_O_TAMR: s_.a.mode = v & 0xF; break;
    case TIMER_O_TBMR: s_.b.mode = v & 0xF; break;
    case TIMER_O_CTL: {
        uint32_t old = s_.ctl;
        s_.ctl = v & 0x7F7F;
        if ((v & 0x10) && !(old & 0x10))
            return unsupported(std::string(name_) + ": the real-time clock is not modelled");
        // Both halves are handled in one write, A first; if A is refused, B is left as it was.
        Access a = enable(false, v & kTaEn);
        if (a != Access::Ok)
            return a;
        return enable(true, v & kTbEn);
    }
    case TIMER_O_IMR: s_.imr = v & 0x70F; break;
    case TIMER_O_RIS: case TIMER_O_MIS: break;
    // Writing a 1 clears that status bit; zeros leave theirs alone.
    case TIMER_O_ICR: s_.ris &= ~v; break;
    // A new load takes effect at the next reload, or at the next enable.
    case TIMER_O_TAILR:
        // All 32 bits are kept even when split; the readers of the load mask it to 16 bits.
        s_.a.load = v;
        break;
    case TIMER_O_TBILR: s_.b.load = v & 0xFFFF; break;
    case TIMER_O_TAMATCHR: s_.a.match = v; break;
    case TIMER_O_TBMATCHR: s_.b.match = v & 0xFFFF; break;
    case TIMER_O_TAPR: s_.a.prescale = v & 0xFF; break;
    case TIMER_O_TBPR: s_.b.prescale = v & 0xFF; break;
    case 0x040: s_.a.pmatch = v & 0xFF; break;
    case 0x044: s_.b.pmatch = v & 0xFF; break;
    case TIMER_O_TAR: case TIMER_O_TBR: break;  // read-only
    default: return Access::Unknown;
    }
    return Access::Ok;
}

} // namespace board
