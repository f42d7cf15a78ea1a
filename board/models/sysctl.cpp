/*
 * Works out the system clock from the clock registers and serves those registers along with
 * identity, software reset and clock gating. Nothing caches the clock rate: systemClockHz()
 * derives it from rcc, rcc2 and pllcfg on each call. A write to rcc or rcc2 therefore takes the
 * old rate, stores the value and calls clockWritten(), which compares the rates, starts or cancels
 * the PLL lock timer and reports a change. advance() later turns an expired timer into the lock
 * interrupt status.
 */
#include "sysctl.h"

#include <algorithm>
#include <cmath>
#include <iterator>

#include "hw_sysctl.h"

namespace board {

namespace {

// Indexed by the crystal field of RCC, so the order matters: index 11 is 6 MHz.
constexpr uint32_t kXtals[] = {
    1000000, 1843200, 2000000, 2457600, 3579545, 3686400, 4000000, 4096000,
    4915200, 5000000, 5120000, 6000000, 6144000, 7372800, 8000000, 8192000,
    10000000, 12000000, 12288000, 13560000, 14318180, 16000000, 16384000,
};

constexpr uint32_t off(uint32_t reg) { return reg - SYSCTL_DID0; }

bool fury(uint32_t d) { return (d & 0x70FF0000) == 0x10010000; }
bool dustDevil(uint32_t d) { return (d & 0x70FF0000) == 0x10030000; }
bool revA0(uint32_t d) { return (d & 0xFFFF) == 0x0000; }
bool revA2(uint32_t d) { return (d & 0xFFFF) == 0x0002; }

uint32_t internalOscHz(uint32_t did0)
{
    if (classIsSandstorm(did0))
        return 15000000;
    if ((fury(did0) && revA2(did0)) || (dustDevil(did0) && revA0(did0)))
        return 12000000;
    return 16000000;
}

} // namespace

bool classIsSandstorm(uint32_t d)
{
    // Bits 28 to 30 hold the version of the identity format. Version 0 has no class to look at and
    // counts as Sandstorm, as does version 1 with class 0.
    return (d & 0x70000000) == 0 || (d & 0x70FF0000) == 0x10000000;
}

uint32_t pllConfigFor(uint32_t xtalHz, bool sandstorm)
{
    // Pick R and F so that the PLL output comes nearest 200 MHz.
    uint32_t best = 0;
    double bestErr = 1e300;
    for (uint32_t r = 0; r < 32; ++r) {
        // Sandstorm parts count both fields from two, while the others count R from one, double it
        // and use F as it stands. systemClockHz() must use the same two formulas.
        double ref = sandstorm ? double(xtalHz) / (r + 2) : double(xtalHz) / ((r + 1) * 2);
        double f = std::round(200e6 / ref) - (sandstorm ? 2 : 0);
        // F has to fit its nine-bit field.
        if (f < 1 || f > 511)
            continue;
        double out = ref * (f + (sandstorm ? 2 : 0));
        double err = std::fabs(out - 200e6);
        // The strict comparison keeps the smallest R among equally good pairs. A 6 MHz crystal on
        // a non-Sandstorm part gives 201 MHz at R 0, 199.5 at R 1 and exactly 200 at R 2 with F
        // 200, so the result is 0x1902.
        if (err < bestErr) {
            bestErr = err;
            best = (uint32_t(f) << 5) | r;
        }
    }
    return best;
}

SysCtl::SysCtl(const Identity &id) : id_(id) { reset(); }

void SysCtl::reset()
{
    s_ = {};
    // With these values the PLL is powered down and bypassed, the divider is off and the internal
    // oscillator is the source, so a Sandstorm part starts at 15 MHz.
    s_.rcc = 0x078E3AD1;
    s_.rcc2 = 0x07802810;
    // Computed from the fitted crystal and kept until the next reset; writes to RCC do not change
    // it.
    s_.pllcfg = pllConfigFor(id_.xtalHz, classIsSandstorm(id_.did0));
    s_.rcgc[0] = s_.scgc[0] = s_.dcgc[0] = 0x00000040;
    s_.pborctl = 0x00007FFD;
    s_.resc = 0x00000003;  // power-on and external reset
    s_.pllPowered = pllPoweredNow();
    s_.lockAt = kNever;
}

bool SysCtl::pllPoweredNow() const
{
    // Once USERCC2 is set, RCC2 decides PLL power and the RCC bit no longer counts.
    // systemClockHz() switches its source, bypass and divider fields in the same way.
    if (s_.rcc2 & SYSCTL_RCC2_USERCC2)
        return !(s_.rcc2 & SYSCTL_RCC2_PWRDN2);
    return !(s_.rcc & SYSCTL_RCC_PWRDN);
}

uint32_t SysCtl::systemClockHz() const
{
    uint32_t rcc = s_.rcc, rcc2 = s_.rcc2, did0 = id_.did0;
    bool override2 = rcc2 & SYSCTL_RCC2_USERCC2;
    uint32_t src = override2 ? (rcc2 & 0x70) : (rcc & 0x30);
    uint32_t clk;
    switch (src) {
    case 0x00: {
        uint32_t x = (rcc >> 6) & 0x1F;
        // The crystal index names the crystal the program believes in; with
        // an index beyond the table, the one actually fitted runs the chip.
        clk = x < std::size(kXtals) ? kXtals[x] : id_.xtalHz;
        break;
    }
    case 0x10: clk = internalOscHz(did0); break;
    case 0x20: clk = internalOscHz(did0) / 4; break;
    case 0x30: clk = 30000; break;
    case 0x60: clk = 4194304; break;
    case 0x70: clk = 32768; break;
    // A source code with no clock behind it gives 0, so callers must be ready for a zero rate.
    default: return 0;
    }
    bool pll = override2 ? !(rcc2 & SYSCTL_RCC2_BYPASS2) : !(rcc & SYSCTL_RCC_BYPASS);
    if (pll) {
        uint32_t f = (s_.pllcfg >> 5) & 0x1FF, r = s_.pllcfg & 0x1F;
        // The product is taken in 64 bits because a crystal rate times F can exceed 32.
        uint64_t c = classIsSandstorm(did0) ? uint64_t(clk) * (f + 2) / (r + 2)
                                            : uint64_t(clk) * f / ((r + 1) * 2);
        clk = uint32_t(c);
        if (s_.pllcfg & SYSCTL_PLLCFG_OD_2)
            clk /= 2;
        if (s_.pllcfg & SYSCTL_PLLCFG_OD_4)
            clk /= 4;
        // The PLL output always goes through the divider. Only the local copy of rcc changes, so
        // software still reads back what it wrote.
        rcc |= SYSCTL_RCC_USESYSDIV;
    }
    if (!(rcc & SYSCTL_RCC_USESYSDIV))
        return clk;
    if (!override2)
        return clk / (((rcc >> 23) & 0xF) + 1);
    // Here the divisor counts from 400 MHz and gains a low bit, which allows half steps: a 200 MHz
    // PLL output with field 4 gives 400 / 5 = 80 MHz, a division by 2.5.
    if ((rcc2 & SYSCTL_RCC2_DIV400) && !(rcc2 & SYSCTL_RCC2_BYPASS2))
        return uint32_t(uint64_t(clk) * 2 / (((rcc2 >> 22) & 0x7F) + 1));
    return clk / (((rcc2 >> 23) & 0x3F) + 1);
}

uint32_t SysCtl::adcSamplesPerSecond() const
{
    switch ((s_.rcgc[0] & SYSCTL_RCGC0_ADCSPD_M) >> 8) {
    // Field values 2 and 3 both give the top rate.
    case 0: return 125000;
    case 1: return 250000;
    default: return 500000;
    }
}

void SysCtl::advance(Cycle now)
{
    if (now < now_)
        return;  // time never runs backwards
    // Setting lockAt back to kNever makes each power-up raise the status once; otherwise it would
    // return on the next advance() after software cleared it.
    if (s_.lockAt <= now) {
        s_.ris |= SYSCTL_INT_PLL_LOCK;
        s_.lockAt = kNever;
    }
    now_ = now;
}

void SysCtl::clockWritten(uint32_t oldHz)
{
    bool powered = pllPoweredNow();
    // Only the step from off to on starts the timer, so rewriting the register during a lock does
    // not prolong it. The wait is in cycles of the new clock, or of the old one if the new rate is
    // 0: a 500 microsecond lock at 15 MHz would take 7500 cycles. It lasts at least one cycle.
    if (powered && !s_.pllPowered) {
        uint32_t hz = systemClockHz() ? systemClockHz() : oldHz;
        s_.lockAt = now_ + std::max<Cycle>(1, Cycle(hz) * lockMicros_ / 1000000);
    } else if (!powered) {
        s_.lockAt = kNever;
    }
    s_.pllPowered = powered;
    if (systemClockHz() != oldHz && onClockChange)
        onClockChange();
}

Access SysCtl::read(uint32_t o, uint32_t &v)
{
    switch (o) {
    case off(SYSCTL_DID0): v = id_.did0; break;
    case 0x004: v = id_.did1; break;
    case 0x008: v = id_.dc0; break;
    case off(SYSCTL_DC1): v = id_.dc1; break;
    case off(SYSCTL_DC2): v = id_.dc2; break;
    case 0x018: v = id_.dc3; break;
    case off(SYSCTL_DC4): v = id_.dc4; break;
    case off(SYSCTL_DCEXT): v = id_.dcext; break;
    case 0x030: v = s_.pborctl; break;
    case 0x034: v = s_.ldopctl; break;
    case off(SYSCTL_SRCR0): case off(SYSCTL_SRCR1): case off(SYSCTL_SRCR2):
        v = s_.srcr[(o - 0x040) / 4]; break;
    case off(SYSCTL_RIS): v = s_.ris; break;
    case 0x054: v = s_.imc; break;
    case off(SYSCTL_MISC): v = s_.ris & s_.imc; break;
    case 0x05C: v = s_.resc; break;
    case off(SYSCTL_RCC): v = s_.rcc; break;
    case off(SYSCTL_PLLCFG): v = s_.pllcfg; break;
    case off(SYSCTL_RCC2): v = s_.rcc2; break;
    case off(SYSCTL_RCGC0): case off(SYSCTL_RCGC1): case off(SYSCTL_RCGC2):
        v = s_.rcgc[(o - 0x100) / 4]; break;
    case off(SYSCTL_SCGC0): case off(SYSCTL_SCGC1): case off(SYSCTL_SCGC2):
        v = s_.scgc[(o - 0x110) / 4]; break;
    case off(SYSCTL_DCGC0): case off(SYSCTL_DCGC1): case off(SYSCTL_DCGC2):
        v = s_.dcgc[(o - 0x120) / 4]; break;
    default: return Access::Unknown;
    }
    return Access::Ok;
}

Access SysCtl::write(uint32_t o, uint32_t v)
{
    switch (o) {
    case off(SYSCTL_DID0): case 0x004: case 0x008: case off(SYSCTL_DC1): case off(SYSCTL_DC2):
    case 0x018: case off(SYSCTL_DC4): case off(SYSCTL_DCEXT): case off(SYSCTL_RIS):
    case off(SYSCTL_PLLCFG):
        break;  // read-only: the store is dropped, as on the chip
    case 0x030: s_.pborctl = v; break;
    case 0x034: s_.ldopctl = v; break;
    case off(SYSCTL_SRCR0): case off(SYSCTL_SRCR1): case off(SYSCTL_SRCR2): {
        int g = int(o - 0x040) / 4;
        // The callback gets the bits now held in reset together with those just let go. Going from
        // 3 to 1 reports 3, with bit 1 as the released one; writing 0 over 0 reports nothing.
        uint32_t released = s_.srcr[g] & ~v;
        s_.srcr[g] = v;
        if (onSoftwareReset && (v | released))
            onSoftwareReset(g, v | released);
        break;
    }
    case 0x054: s_.imc = v & SYSCTL_INT_PLL_LOCK; break;
    // Writing 1 clears the raw status, so the masked view read at this offset clears with it.
    case off(SYSCTL_MISC): s_.ris &= ~(v & SYSCTL_INT_PLL_LOCK); break;
    case 0x05C: s_.resc = v; break;
    case off(SYSCTL_RCC): {
        // The old rate must be taken before the store, or clockWritten() would compare the new
        // rate with itself and never report a change.
        uint32_t old = systemClockHz();
        s_.rcc = v;
        clockWritten(old);
        break;
    }
    case off(SYSCTL_RCC2): {
        uint32_t old = systemClockHz();
        s_.rcc2 = v;
        clockWritten(old);
        break;
    }
    case off(SYSCTL_RCGC0): case off(SYSCTL_RCGC1): case off(SYSCTL_RCGC2):
        // Gating values are only stored here; the ADC speed field in the first word takes effect
        // when adcSamplesPerSecond() is next called.
        s_.rcgc[(o - 0x100) / 4] = v; break;
    case off(SYSCTL_SCGC0): case off(SYSCTL_SCGC1): case off(SYSCTL_SCGC2):
        s_.scgc[(o - 0x110) / 4] = v; break;
    case off(SYSCTL_DCGC0): case off(SYSCTL_DCGC1): case off(SYSCTL_DCGC2):
        s_.dcgc[(o - 0x120) / 4] = v; break;
    default: return Access::Unknown;
    }
    return Access::Ok;
}

} // namespace board
