/*
 * Turns register writes, timer triggers and the passing of time into conversions that end in a
 * one-word FIFO. write() and timerTrigger() reach start(), which samples the input and sets the
 * completion cycle; advance() later delivers the result, updates the status bits and may start the
 * next conversion. All of them work on s_ and the inherited clock now_. The block must be advanced
 * to the current cycle before a register write, because write() starts conversions at now_.
 */
#include "adc.h"

#include "hw_adc.h"

namespace board {

namespace {
constexpr uint32_t kSeq3 = 0x8;
constexpr uint32_t kEmProcessor = 0x0, kEmTimer = 0x5, kEmAlways = 0xF;
uint32_t em3(const AdcState &s) { return (s.emux >> 12) & 0xF; }
} // namespace

void Adc::reset()
{
    // The clock, the conversion count, the conversion time and the sampler lie outside s_ and
    // survive a reset.
    s_ = {};
    s_.sspri = 0x3210;
    s_.converting = false;
    s_.convDone = kNever;
}

Access Adc::checkRunnable()
{
    if (s_.actss & 0x7) {
        // The lowest enabled sequencer is the one named: 0x6 reports sequencer 1.
        int seq = (s_.actss & 1) ? 0 : (s_.actss & 2) ? 1 : 2;
        return unsupported("ADC0 sample sequencer " + std::to_string(seq) +
                           " is not modelled; only sequencer 3 converts");
    }
    if (s_.actss & kSeq3) {
        uint32_t em = em3(s_);
        if (em != kEmProcessor && em != kEmTimer && em != kEmAlways)
            return unsupported("ADC0 sequencer 3 trigger source " + std::to_string(em) +
                               " is not modelled (processor, timer and always are)");
        if (s_.sac)
            return unsupported("ADC0 hardware averaging is not modelled");
    }
    return Access::Ok;
}

void Adc::start(Cycle at)
{
    if (!(s_.actss & kSeq3))
        return;
    if (s_.converting) {
        // One trigger is remembered while a conversion runs.
        s_.triggerQueued = true;
        return;
    }
    Input in{int(s_.ssmux[3] & ADC_SSMUX3_MUX0_M), (s_.ssctl[3] & ADC_SSCTL3_D0) != 0,
             (s_.ssctl[3] & ADC_SSCTL3_TS0) != 0};
    // The input is sampled at the start, so the code delivered at convDone reflects the voltage at
    // the trigger.
    s_.result = sampler ? sampler(in, at) : 0;
    s_.converting = true;
    s_.convDone = at + convCycles_;
}

void Adc::timerTrigger(Cycle at)
{
    // The clock is set without handling a conversion due before it; if one were still pending,
    // this trigger would be queued instead of starting at once.
    now_ = at;
    if (em3(s_) == kEmTimer)
        start(at);
}

void Adc::advance(Cycle now)
{
    if (now < now_)
        return;  // time never runs backwards
    // One call may finish several conversions. With 12 cycles each, a start at 100 and a trigger
    // queued at 105, advance(130) finishes one at 112, starts the next there and finishes it at
    // 124.
    while (s_.converting && s_.convDone <= now) {
        Cycle t = s_.convDone;
        now_ = t;
        // Cleared before start() below, which would otherwise only queue the trigger again.
        s_.converting = false;
        s_.convDone = kNever;
        ++conversions_;
        if (s_.fifo3) {
            s_.ostat |= kSeq3;  // the FIFO is full: the result is lost
        } else {
            s_.fifo3 = s_.result;
        }
        // Raised even when the result was lost to a full FIFO.
        if (s_.ssctl[3] & ADC_SSCTL3_IE0)
            s_.ris |= kSeq3;
        if (s_.triggerQueued || em3(s_) == kEmAlways) {
            s_.triggerQueued = false;
            start(t);
        }
    }
    now_ = now;
}

Access Adc::read(uint32_t o, uint32_t &v)
{
    switch (o) {
    case ADC_O_ACTSS: v = s_.actss; break;
    case ADC_O_RIS: v = s_.ris; break;
    case ADC_O_IM: v = s_.im; break;
    case ADC_O_ISC: v = s_.ris & s_.im; break;
    case ADC_O_OSTAT: v = s_.ostat; break;
    case ADC_O_EMUX: v = s_.emux; break;
    case ADC_O_USTAT: v = s_.ustat; break;
    case ADC_O_SSPRI: v = s_.sspri; break;
    case ADC_O_PSSI: v = 0; break;
    case ADC_O_SAC: v = s_.sac; break;
    // Register sets lie 0x20 apart, so 0x060 gives index 1.
    case 0x040: case 0x060: case 0x080: case ADC_O_SSMUX3: v = s_.ssmux[(o - 0x40) / 0x20]; break;
    case 0x044: case 0x064: case 0x084: case ADC_O_SSCTL3: v = s_.ssctl[(o - 0x44) / 0x20]; break;
    case ADC_O_SSFIFO3:
        if (s_.fifo3) {
            v = *s_.fifo3;
            s_.lastRead = *s_.fifo3;
            s_.fifo3.reset();
        } else {
            s_.ustat |= kSeq3;  // underflow: the last value is read again
            v = s_.lastRead;
        }
        break;
    case ADC_O_SSFSTAT3: v = s_.fifo3 ? ADC_SSFSTAT3_FULL : ADC_SSFSTAT3_EMPTY; break;
    case 0x048: case 0x068: case 0x088:
        return unsupported("ADC0 sample sequencer " + std::to_string((o - 0x48) / 0x20) + " is not modelled");
    case 0x04C: case 0x06C: case 0x08C: v = ADC_SSFSTAT3_EMPTY; break;
    default: return Access::Unknown;
    }
    return Access::Ok;
}

// Only the FIFO's read takes a word (or flags an underflow).
bool Adc::readIsQuiet(uint32_t o) const { return o != ADC_O_SSFIFO3; }

// The FIFO shows its word without taking it, and no underflow is flagged.
Access Adc::peek(uint32_t o, uint32_t &v)
{
    // No other case in read() changes s_, so the rest can be passed on to it.
    if (o == ADC_O_SSFIFO3) {
        v = s_.fifo3 ? *s_.fifo3 : s_.lastRead;
        return Access::Ok;
    }
    return read(o, v);
}

Access Adc::write(uint32_t o, uint32_t v)
{
    switch (o) {
    case ADC_O_ACTSS:
        s_.actss = v & 0xF;
        // Disabling drops the queued trigger, but a conversion already running still completes in
        // advance().
        if (!(s_.actss & kSeq3)) {
            s_.triggerQueued = false;
        } else {
            Access a = checkRunnable();
            if (a != Access::Ok)
                return a;
            if (em3(s_) == kEmAlways)
                start(now_);
        }
        // With sequencer 3 off, this still refuses an enabled sequencer 0 to 2.
        return checkRunnable();
    case ADC_O_RIS: break;
    case ADC_O_IM: s_.im = v & 0xF; break;
    // Writing a 1 clears that bit; zeros leave theirs alone.
    case ADC_O_ISC: s_.ris &= ~(v & 0xF); break;
    case ADC_O_OSTAT: s_.ostat &= ~(v & 0xF); break;
    case ADC_O_EMUX:
        s_.emux = v & 0xFFFF;
        // While sequencer 3 is disabled the trigger source is only stored; enabling it through
        // ACTSS runs the check.
        if (s_.actss & kSeq3) {
            Access a = checkRunnable();
            if (a != Access::Ok)
                return a;
            if (em3(s_) == kEmAlways)
                start(now_);
        }
        break;
    case ADC_O_USTAT: s_.ustat &= ~(v & 0xF); break;
    case ADC_O_SSPRI: s_.sspri = v & 0x3333; break;
    case ADC_O_PSSI:
        // A trigger for a disabled sequencer 0 to 2 is ignored.
        if (v & 0x7 & s_.actss)
            return checkRunnable();
        if ((v & kSeq3) && em3(s_) == kEmProcessor)
            start(now_);
        break;
    case ADC_O_SAC: s_.sac = v & 0x7; break;
    case 0x040: case 0x060: case 0x080: case ADC_O_SSMUX3: s_.ssmux[(o - 0x40) / 0x20] = v; break;
    case 0x044: case 0x064: case 0x084: case ADC_O_SSCTL3: s_.ssctl[(o - 0x44) / 0x20] = v; break;
    default: return Access::Unknown;
    }
    return Access::Ok;
}

} // namespace board
