// System control: reset values, the clock that the registers select, the
// PLL's lock after power-up, gating and identity.
#include <gtest/gtest.h>

#include "hw_sysctl.h"
#include "sysctl.h"

namespace board {
namespace {

// Drives a SysCtl model through register reads and writes, then checks what the registers give
// back and what the model derives from them: the clock in hertz, which blocks are present or
// clocked, and the ADC rate. The model takes offsets, so off() turns a register address into its
// distance from SYSCTL_DID0, and rd() adds the check that the read was accepted. Time is an
// absolute cycle count handed to advance(). Each test builds its own SysCtl, so no register state
// carries over.
constexpr uint32_t off(uint32_t reg) { return reg - SYSCTL_DID0; }

// EXPECT_EQ rather than ASSERT_EQ, because a fatal assertion can stand only in a function that
// returns void. After a refused read the test goes on, with 0 if the model left v alone.
uint32_t rd(SysCtl &s, uint32_t reg)
{
    uint32_t v = 0;
    EXPECT_EQ(s.read(off(reg), v), Access::Ok) << std::hex << reg;
    return v;
}

TEST(SysCtlTest, ResetValuesAndIdentityOfAnLm3s811)
{
    SysCtl s;
    EXPECT_EQ(rd(s, SYSCTL_RCC), 0x078E3AD1u);
    EXPECT_EQ(rd(s, SYSCTL_RCC2), 0x07802810u);
    EXPECT_TRUE(classIsSandstorm(rd(s, SYSCTL_DID0)));
    uint32_t dc2 = rd(s, SYSCTL_DC2);
    EXPECT_TRUE(dc2 & SYSCTL_DC2_UART0);
    EXPECT_TRUE(dc2 & SYSCTL_DC2_UART1);
    EXPECT_FALSE(dc2 & SYSCTL_DC2_UART2);
    EXPECT_EQ(rd(s, SYSCTL_RCGC1), 0u);
    // The reset clock is the internal oscillator, undivided.
    EXPECT_EQ(s.systemClockHz(), 15000000u);
}

TEST(SysCtlTest, IdentityComesFromOptions)
{
    Identity id;
    id.did0 = 0x10010000;
    id.dc2 = 0x7;
    SysCtl s(id);
    EXPECT_EQ(rd(s, SYSCTL_DID0), 0x10010000u);
    EXPECT_EQ(rd(s, SYSCTL_DC2), 0x7u);
    EXPECT_TRUE(s.present(1, SYSCTL_DC2_UART2));
}

TEST(SysCtlTest, ClockFollowsTheRegisters)
{
    struct Case { uint32_t did0, rcc, rcc2, hz; };
    const Case cases[] = {
        {0x10000202, 0x078E3AC0, 0x07802800, 6000000},   // the program's choice: 6 MHz crystal direct
        {0x10000202, 0x01C00AC0, 0x07802800, 1500000},   // divider field 3
        {0x10000202, 0x078E3AD1, 0x07802810, 15000000},  // reset: internal oscillator
        {0x10000202, 0x000E3AE0, 0x00000000, 3750000},   // internal / 4
        {0x10000202, 0x01C002C0, 0x00000000, 50000000},  // PLL 200 MHz / 4
        {0x10000202, 0x078E3AC0, 0x80000870, 32768},     // override: 32.768 kHz
        {0x10000202, 0x078E3AC0, 0x80000840, 0},         // override: no frequency
    };
    // A divider field of 3 divides by 3 + 1: 6 MHz becomes 1500000 in the second row, and the
    // PLL's 200 MHz becomes 50 MHz in the fifth. A new SysCtl for each row keeps one row's
    // settings out of the next.
    for (const Case &c : cases) {
        Identity id;
        id.did0 = c.did0;
        SysCtl s(id);
        s.write(off(SYSCTL_RCC2), c.rcc2);
        s.write(off(SYSCTL_RCC), c.rcc);
        EXPECT_EQ(s.systemClockHz(), c.hz) << std::hex << "RCC " << c.rcc << " RCC2 " << c.rcc2;
    }
}

TEST(SysCtlTest, PllConfigurationGivesTwoHundredMegahertz)
{
    SysCtl s;
    uint32_t pll = rd(s, SYSCTL_PLLCFG);
    uint32_t f = (pll >> 5) & 0x1FF, r = pll & 0x1F;
    EXPECT_EQ(6000000ull * (f + 2) / (r + 2), 200000000ull);
    s.write(off(SYSCTL_PLLCFG), 0);
    EXPECT_EQ(rd(s, SYSCTL_PLLCFG), pll) << "read-only";
}

TEST(SysCtlTest, PllLocksAShortTimeAfterPowerUpAndMiscClearsTheStatus)
{
    SysCtl s;
    s.setLockMicros(500);
    s.advance(1000);
    s.write(off(SYSCTL_MISC), SYSCTL_INT_PLL_LOCK);
    EXPECT_EQ(rd(s, SYSCTL_RIS) & SYSCTL_INT_PLL_LOCK, 0u);
    // This store, at cycle 1000, also moves the clock from the 15 MHz internal oscillator to the 6
    // MHz crystal. The 500 microseconds are therefore 3000 cycles and the lock is due at 4000; at
    // the reset clock it would be 8500.
    s.write(off(SYSCTL_RCC), 0x078E1AC0);  // power up the PLL (bypass still on)
    Cycle due = s.nextEvent();
    ASSERT_NE(due, kNever);
    EXPECT_EQ(due, 1000u + 6000000 / 2000) << "half a millisecond at 6 MHz";
    s.advance(due - 1);
    EXPECT_EQ(rd(s, SYSCTL_RIS) & SYSCTL_INT_PLL_LOCK, 0u);
    s.advance(due);
    EXPECT_EQ(rd(s, SYSCTL_RIS) & SYSCTL_INT_PLL_LOCK, SYSCTL_INT_PLL_LOCK);
    s.write(off(SYSCTL_MISC), SYSCTL_INT_PLL_LOCK);
    EXPECT_EQ(rd(s, SYSCTL_RIS) & SYSCTL_INT_PLL_LOCK, 0u);
}

TEST(SysCtlTest, GatingBitsAndConversionRate)
{
    SysCtl s;
    EXPECT_FALSE(s.clocked(1, SYSCTL_RCGC1_UART0));
    s.write(off(SYSCTL_RCGC1), SYSCTL_RCGC1_UART0 | SYSCTL_RCGC1_TIMER0);
    EXPECT_TRUE(s.clocked(1, SYSCTL_RCGC1_UART0));
    EXPECT_TRUE(s.clocked(1, SYSCTL_RCGC1_TIMER0));
    s.write(off(SYSCTL_RCGC0), SYSCTL_RCGC0_ADC | SYSCTL_RCGC0_ADCSPD500K);
    EXPECT_EQ(s.adcSamplesPerSecond(), 500000u);
    s.write(off(SYSCTL_RCGC0), SYSCTL_RCGC0_ADC | SYSCTL_RCGC0_ADCSPD125K);
    EXPECT_EQ(s.adcSamplesPerSecond(), 125000u);
    uint32_t v;
    EXPECT_EQ(s.read(0x300, v), Access::Unknown);
}

} // namespace
} // namespace board
