// System-control driver: peripheral presence and clock gating, the processor
// clock rate, clock configuration and the calibrated busy-wait.
#include "sysctl.h"

#include <stddef.h>

#include "hw_sysctl.h"
#include "hw_types.h"

#ifdef VELTRANE_HOST
#include "regbus.h"
#endif

// The tables are constants in flash, private to this module; the asm labels
// keep their symbols' plain C names.
//
// Register of each identifier group, by group index.
static const uint32_t g_pulDCRegs[] asm("g_pulDCRegs") = {SYSCTL_DC1, SYSCTL_DC2, SYSCTL_DC4, SYSCTL_DC1};
// Nothing reads the reset, sleep and deep-sleep tables; they complete the
// set for the identifiers' layout.
[[gnu::used]] static const uint32_t g_pulSRCRRegs[] asm("g_pulSRCRRegs") =
    {SYSCTL_SRCR0, SYSCTL_SRCR1, SYSCTL_SRCR2};
static const uint32_t g_pulRCGCRegs[] asm("g_pulRCGCRegs") = {SYSCTL_RCGC0, SYSCTL_RCGC1, SYSCTL_RCGC2};
[[gnu::used]] static const uint32_t g_pulSCGCRegs[] asm("g_pulSCGCRegs") =
    {SYSCTL_SCGC0, SYSCTL_SCGC1, SYSCTL_SCGC2};
[[gnu::used]] static const uint32_t g_pulDCGCRegs[] asm("g_pulDCGCRegs") =
    {SYSCTL_DCGC0, SYSCTL_DCGC1, SYSCTL_DCGC2};

// Crystal frequency in Hz for each value of the crystal index.
static const uint32_t g_pulXtals[] asm("g_pulXtals") = {
    1000000,  1843200,  2000000,  2457600,  3579545,  3686400,  4000000,  4096000,
    4915200,  5000000,  5120000,  6000000,  6144000,  7372800,  8000000,  8192000,
    10000000, 12000000, 12288000, 13560000, 14318180, 16000000, 16384000,
};

namespace {

template <typename T, size_t N>
constexpr size_t Entries(const T (&)[N])
{
    return N;
}

static_assert(Entries(g_pulDCRegs) == 4);
static_assert(Entries(g_pulSRCRRegs) == 3 && Entries(g_pulRCGCRegs) == 3);
static_assert(Entries(g_pulSCGCRegs) == 3 && Entries(g_pulDCGCRegs) == 3);
static_assert(Entries(g_pulXtals) == 23);

// Fixed oscillator rates, Hz.
constexpr uint32_t OSC_INT_SANDSTORM = 15000000;
constexpr uint32_t OSC_INT_12MHZ = 12000000;  // Fury A2 and DustDevil A0
constexpr uint32_t OSC_INT = 16000000;
constexpr uint32_t OSC_30KHZ = 30000;
constexpr uint32_t OSC_4194KHZ = 4194304;
constexpr uint32_t OSC_32KHZ = 32768;

// Settle delays of SysCtlClockSet, in passes of SysCtlDelay.
constexpr uint32_t DELAY_OSC_SETTLE = 524288;
constexpr uint32_t DELAY_OSC_SETTLE_SLOW = 4096;  // running from a slow source
constexpr uint32_t DELAY_SWITCH = 16;
constexpr uint32_t PLL_LOCK_POLLS = 32768;

// Word bit 3 extends the two-bit source to RCC2's three-bit one.
constexpr uint32_t CFG_OSCSRC_EXT = 0x00000008;

// Fields of the configuration word that steps copy into the registers.
constexpr uint32_t CFG_RCC_SOURCE =
    SYSCTL_RCC_PWRDN | SYSCTL_RCC_OEN | SYSCTL_RCC_XTAL_M | SYSCTL_RCC_OSCSRC_M;
constexpr uint32_t CFG_RCC2_SOURCE = SYSCTL_RCC2_USERCC2 | SYSCTL_RCC2_PWRDN2 | SYSCTL_RCC_OSCSRC_M;
constexpr uint32_t CFG_RCC_DIVIDER =
    SYSCTL_RCC_SYSDIV_M | SYSCTL_RCC_USESYSDIV | SYSCTL_RCC_IOSCDIS | SYSCTL_RCC_MOSCDIS;
constexpr uint32_t OSC_DISABLES = SYSCTL_RCC_IOSCDIS | SYSCTL_RCC_MOSCDIS;

static_assert(CFG_RCC_SOURCE == 0x000037F0 && CFG_RCC2_SOURCE == 0x80002030);
static_assert(CFG_RCC_DIVIDER == 0x07C00003);

// The internal oscillator's rate differs between device generations.
uint32_t InternalOscillator()
{
    if (CLASS_IS_SANDSTORM)
        return OSC_INT_SANDSTORM;
    if ((CLASS_IS_FURY && REVISION_IS_A2) || (CLASS_IS_DUSTDEVIL && REVISION_IS_A0))
        return OSC_INT_12MHZ;
    return OSC_INT;
}

// Oscillator rate for a source field, 0 when it has none.
uint32_t SourceClock(uint32_t ulSource, uint32_t ulRCC)
{
    switch (ulSource) {
    case SYSCTL_RCC2_OSCSRC2_MAIN: {
        uint32_t ulXtal = (ulRCC & SYSCTL_RCC_XTAL_M) >> SYSCTL_RCC_XTAL_S;
        return ulXtal < Entries(g_pulXtals) ? g_pulXtals[ulXtal] : 0;
    }
    case SYSCTL_RCC2_OSCSRC2_INT:
        return InternalOscillator();
    case SYSCTL_RCC2_OSCSRC2_INT4:
        return InternalOscillator() / 4;
    case SYSCTL_RCC2_OSCSRC2_30:
        return OSC_30KHZ;
    case SYSCTL_RCC2_OSCSRC2_419:
        return OSC_4194KHZ;
    case SYSCTL_RCC2_OSCSRC2_32:
        return OSC_32KHZ;
    default:
        return 0;
    }
}

// PLL output for a reference clock, after its output dividers.
uint32_t PLLClock(uint32_t ulClk)
{
    uint32_t ulPLL = HWREG(SYSCTL_PLLCFG);
    uint32_t ulF = (ulPLL & SYSCTL_PLLCFG_F_M) >> SYSCTL_PLLCFG_F_S;
    uint32_t ulR = (ulPLL & SYSCTL_PLLCFG_R_M) >> SYSCTL_PLLCFG_R_S;

    if (CLASS_IS_SANDSTORM)
        ulClk = (ulClk * (ulF + 2)) / (ulR + 2);
    else
        ulClk = (ulClk * ulF) / ((ulR + 1) * 2);

    if (ulPLL & SYSCTL_PLLCFG_OD_2)
        ulClk /= 2;
    if (ulPLL & SYSCTL_PLLCFG_OD_4)
        ulClk /= 4;
    return ulClk;
}

// The source that the processor runs from now is one of the slow ones.
bool RunningFromSlowSource(uint32_t ulRCC, uint32_t ulRCC2)
{
    if (ulRCC2 & SYSCTL_RCC2_USERCC2) {
        uint32_t ulSource = ulRCC2 & SYSCTL_RCC2_OSCSRC2_M;
        return ulSource == SYSCTL_RCC2_OSCSRC2_30 || ulSource == SYSCTL_RCC2_OSCSRC2_32;
    }
    return (ulRCC & SYSCTL_RCC_OSCSRC_M) == SYSCTL_RCC_OSCSRC_30;
}

// Steps of SysCtlClockSet, on the working copies of RCC and RCC2. Each
// register write stores the current copy.

// Run from the oscillator directly, undivided, while things change.
void RunUndividedWithoutPLL(uint32_t &ulRCC, uint32_t &ulRCC2)
{
    ulRCC |= SYSCTL_RCC_BYPASS;
    ulRCC &= ~SYSCTL_RCC_USESYSDIV;
    ulRCC2 |= SYSCTL_RCC2_BYPASS2;
    HWREG(SYSCTL_RCC) = ulRCC;
    HWREG(SYSCTL_RCC2) = ulRCC2;
}

// Start the oscillators that the word wants and that are off now, and give
// them time to settle, timed by the clock still in use.
void StartOscillators(uint32_t ulConfig, uint32_t &ulRCC, uint32_t ulRCC2)
{
    if (((ulRCC & SYSCTL_RCC_IOSCDIS) && !(ulConfig & SYSCTL_RCC_IOSCDIS)) ||
        ((ulRCC & SYSCTL_RCC_MOSCDIS) && !(ulConfig & SYSCTL_RCC_MOSCDIS))) {
        ulRCC &= ulConfig | ~OSC_DISABLES;
        HWREG(SYSCTL_RCC) = ulRCC;
        SysCtlDelay(RunningFromSlowSource(ulRCC, ulRCC2) ? DELAY_OSC_SETTLE_SLOW : DELAY_OSC_SETTLE);
    }
}

// New source, crystal and PLL power, still bypassed.
void LoadSource(uint32_t ulConfig, uint32_t &ulRCC, uint32_t &ulRCC2)
{
    ulRCC = (ulRCC & ~CFG_RCC_SOURCE) | (ulConfig & CFG_RCC_SOURCE);
    ulRCC2 = (ulRCC2 & ~(CFG_RCC2_SOURCE | SYSCTL_RCC2_OSCSRC2_M)) | (ulConfig & CFG_RCC2_SOURCE);
    if (ulConfig & CFG_OSCSRC_EXT)
        ulRCC2 |= SYSCTL_RCC2_OSCSRC2_EXT;
    HWREG(SYSCTL_MISC) = SYSCTL_INT_PLL_LOCK;
    // Under the override RCC2 must hold its source before RCC changes.
    if (ulConfig & SYSCTL_RCC2_USERCC2) {
        HWREG(SYSCTL_RCC2) = ulRCC2;
        HWREG(SYSCTL_RCC) = ulRCC;
    } else {
        HWREG(SYSCTL_RCC) = ulRCC;
        HWREG(SYSCTL_RCC2) = ulRCC2;
    }
    SysCtlDelay(DELAY_SWITCH);
}

// Dividers, in the copies only: they take effect with the final writes.
void SetDividers(uint32_t ulConfig, uint32_t &ulRCC, uint32_t &ulRCC2)
{
    ulRCC = (ulRCC & ~CFG_RCC_DIVIDER) | (ulConfig & CFG_RCC_DIVIDER);
    ulRCC2 = (ulRCC2 & ~SYSCTL_RCC2_SYSDIV2_M) | (ulConfig & SYSCTL_RCC2_SYSDIV2_M);
    if (ulConfig & SYSCTL_RCC2_DIV400) {
        ulRCC |= SYSCTL_RCC_USESYSDIV;
        ulRCC2 = (ulRCC2 & ~SYSCTL_RCC2_SYSDIV2LSB) |
                 (ulConfig & (SYSCTL_RCC2_DIV400 | SYSCTL_RCC2_SYSDIV2LSB));
    } else {
        ulRCC2 &= ~SYSCTL_RCC2_DIV400;
    }
}

// Wait a bounded time for the lock; the PLL is used whether or not it
// showed.
void UsePLLAfterLock(uint32_t &ulRCC, uint32_t &ulRCC2)
{
    for (uint32_t ulDelay = PLL_LOCK_POLLS; ulDelay > 0; ulDelay--) {
        if (HWREG(SYSCTL_RIS) & SYSCTL_INT_PLL_LOCK)
            break;
    }
    ulRCC &= ~SYSCTL_RCC_BYPASS;
    ulRCC2 &= ~SYSCTL_RCC2_BYPASS2;
}

} // namespace

extern "C" {

tBoolean SysCtlPeripheralPresent(uint32_t ulPeripheral)
{
    if (ulPeripheral == SYSCTL_PERIPH_DCEXT)
        return (HWREG(SYSCTL_DCEXT) & SYSCTL_DCEXT_PRESENT_M) ? 1 : 0;

    uint32_t ulIndex = SYSCTL_PERIPH_INDEX(ulPeripheral);
    if (ulIndex >= Entries(g_pulDCRegs))
        return 0;
    return (HWREG(g_pulDCRegs[ulIndex]) & SYSCTL_PERIPH_MASK(ulPeripheral)) ? 1 : 0;
}

void SysCtlPeripheralEnable(uint32_t ulPeripheral)
{
    uint32_t ulIndex = SYSCTL_PERIPH_INDEX(ulPeripheral);
    if (ulIndex >= Entries(g_pulRCGCRegs))
        return;
    HWREG(g_pulRCGCRegs[ulIndex]) |= SYSCTL_PERIPH_MASK(ulPeripheral);
}

uint32_t SysCtlClockGet(void)
{
    uint32_t ulRCC = HWREG(SYSCTL_RCC);
    uint32_t ulRCC2 = HWREG(SYSCTL_RCC2);
    bool bOverride = (ulRCC2 & SYSCTL_RCC2_USERCC2) != 0;

    // The crystal index always comes from RCC, the source from RCC2 under
    // the override.
    uint32_t ulSource = bOverride ? (ulRCC2 & SYSCTL_RCC2_OSCSRC2_M) : (ulRCC & SYSCTL_RCC_OSCSRC_M);
    uint32_t ulClk = SourceClock(ulSource, ulRCC);
    if (ulClk == 0)
        return 0;

    bool bBypass = bOverride ? (ulRCC2 & SYSCTL_RCC2_BYPASS2) != 0 : (ulRCC & SYSCTL_RCC_BYPASS) != 0;
    if (!bBypass) {
        ulClk = PLLClock(ulClk);
        // The PLL always runs through the system divider.
        ulRCC |= SYSCTL_RCC_USESYSDIV;
    }

    if (!(ulRCC & SYSCTL_RCC_USESYSDIV))
        return ulClk;
    if (!bOverride)
        return ulClk / (((ulRCC & SYSCTL_RCC_SYSDIV_M) >> SYSCTL_RCC_SYSDIV_S) + 1);
    if ((ulRCC2 & SYSCTL_RCC2_DIV400) && !(ulRCC2 & SYSCTL_RCC2_BYPASS2))
        return (ulClk * 2) / (((ulRCC2 & SYSCTL_RCC2_SYSDIV400_M) >> SYSCTL_RCC2_SYSDIV400_S) + 1);
    return ulClk / (((ulRCC2 & SYSCTL_RCC2_SYSDIV2_M) >> SYSCTL_RCC2_SYSDIV2_S) + 1);
}

void SysCtlClockSet(uint32_t ulConfig)
{
    // Sandstorm-class parts have no RCC2.
    if (CLASS_IS_SANDSTORM && (ulConfig & SYSCTL_RCC2_USERCC2))
        return;

    uint32_t ulRCC = HWREG(SYSCTL_RCC);
    uint32_t ulRCC2 = HWREG(SYSCTL_RCC2);
    RunUndividedWithoutPLL(ulRCC, ulRCC2);
    StartOscillators(ulConfig, ulRCC, ulRCC2);
    LoadSource(ulConfig, ulRCC, ulRCC2);
    SetDividers(ulConfig, ulRCC, ulRCC2);
    if (!(ulConfig & SYSCTL_RCC_BYPASS))
        UsePLLAfterLock(ulRCC, ulRCC2);

    HWREG(SYSCTL_RCC) = ulRCC;
    HWREG(SYSCTL_RCC2) = ulRCC2;
    SysCtlDelay(DELAY_SWITCH);
}

#ifdef VELTRANE_HOST

// The host does not spin: the call goes into the bus log, in sequence.
void SysCtlDelay(uint32_t ulCount)
{
    hostbus::Bus::current().event("SysCtlDelay", ulCount);
}

#else

// n passes of subtract-and-branch, no memory access. The loop is assembly
// so that no optimisation can drop or shorten it; noipa keeps it a call.
// A count of 0 returns at once instead of wrapping through 2^32 passes.
[[gnu::noipa]] void SysCtlDelay(uint32_t ulCount)
{
    if (ulCount == 0)
        return;
    __asm volatile("1:  subs %0, %0, #1\n"
                   "    bne 1b\n"
                   : "+r"(ulCount)
                   :
                   : "cc");
}

#endif

} // extern "C"
