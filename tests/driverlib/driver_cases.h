// Worked cases shared by the host tests and the runs of the chip's code.
#ifndef TESTS_DRIVERLIB_DRIVER_CASES_H
#define TESTS_DRIVERLIB_DRIVER_CASES_H

#include <cstdint>
#include <vector>

#include "regbus.h"

namespace cases {

// Device identities.
constexpr uint32_t SANDSTORM = 0x00000000, SANDSTORM_V1 = 0x10000000, FURY_A0 = 0x10010000,
                   FURY_A2 = 0x10010002, DUSTDEVIL_A0 = 0x10030000, DUSTDEVIL_A2 = 0x10030002,
                   TEMPEST = 0x10040000;

// Every figure in 32-bit arithmetic, each division truncating.
struct Divisor
{
    uint32_t clk, baud;
    bool highSpeed;
    uint32_t ibrd, fbrd;
};

inline const Divisor kDivisors[] = {
    {6000000, 115200, false, 3, 16},      // the console: 115385 baud
    {50000000, 115200, false, 27, 8},
    {16000000, 9600, false, 104, 11},
    {1843200, 115200, false, 1, 0},       // exactly 16 times the rate
    {1843199, 115200, true, 2, 0},        // one hertz less
    {1000000, 115200, true, 1, 5},
    {6000000, 0, false, 0, 0},            // zero baud: quotient 0, no fault
    {10, 1, true, 0, 0},                  // baud 1 halved to 0
    {600000000, 115200, false, 34, 16},   // clock * 8 wraps to 505032704
    {6000000, 0x10000000, false, 0, 0},   // baud * 16 wraps to 0: not high speed
};

// Clock registers and the rate they give.
struct Clock
{
    const char *what;
    uint32_t did0, rcc, rcc2, pllcfg;
    bool pll;   // SYSCTL_PLLCFG is read
    uint32_t hz;
};

inline const Clock kClocks[] = {
    // Main oscillator, bypassed.
    {"main's configuration, Sandstorm", SANDSTORM, 0x078E3AC0, 0, 0, false, 6000000},
    {"main's configuration, Fury", FURY_A2, 0x078E3AC0, 0, 0, false, 6000000},
    {"main's configuration, DustDevil", DUSTDEVIL_A0, 0x078E3AC0, 0, 0, false, 6000000},
    {"main's configuration, unnamed class", TEMPEST, 0x078E3AC0, 0, 0, false, 6000000},
    {"crystal 0", FURY_A0, 0x00000800, 0, 0, false, 1000000},
    {"crystal 22", FURY_A0, 0x00000D80, 0, 0, false, 16384000},
    {"4-bit divider 4", FURY_A0, 0x01C00AC0, 0, 0, false, 1500000},
    {"4-bit divider 16", FURY_A0, 0x07C00AC0, 0, 0, false, 375000},
    {"RCC2 ignored without the override", FURY_A0, 0x078E3AC0, 0x40000070, 0, false, 6000000},
    {"RCC2 ignored without the override, divider", FURY_A0, 0x01C00AC0, 0x7FFFFFFF, 0, false, 1500000},
    // Crystal index without a table entry: 0, before any PLL read.
    {"crystal 23", FURY_A0, 0x000005C0, 0, 0x0641, false, 0},
    {"crystal 31, bypassed", FURY_A0, 0x00000FC0, 0, 0, false, 0},
    {"crystal 31 under the override", FURY_A0, 0x000007C0, 0x80000000, 0x0641, false, 0},

    // Internal oscillator by device, bypassed, divider off.
    {"internal, Sandstorm", SANDSTORM, 0x00000810, 0, 0, false, 15000000},
    {"internal, Sandstorm of version 1", SANDSTORM_V1, 0x00000810, 0, 0, false, 15000000},
    {"internal, version 0 of class 1", 0x00010000, 0x00000810, 0, 0, false, 15000000},
    {"internal, Fury A0", FURY_A0, 0x00000810, 0, 0, false, 16000000},
    {"internal, Fury A2", FURY_A2, 0x00000810, 0, 0, false, 12000000},
    {"internal, DustDevil A0", DUSTDEVIL_A0, 0x00000810, 0, 0, false, 12000000},
    {"internal, DustDevil A2", DUSTDEVIL_A2, 0x00000810, 0, 0, false, 16000000},
    {"internal, unnamed class", TEMPEST, 0x00000810, 0, 0, false, 16000000},
    {"internal / 4, Sandstorm", SANDSTORM, 0x00000820, 0, 0, false, 3750000},
    {"internal / 4, Fury A2", FURY_A2, 0x00000820, 0, 0, false, 3000000},
    {"internal / 4, Fury A0", FURY_A0, 0x00000820, 0, 0, false, 4000000},
    {"internal / 4, DustDevil A0", DUSTDEVIL_A0, 0x00000820, 0, 0, false, 3000000},
    {"30 kHz", FURY_A0, 0x00000830, 0, 0, false, 30000},

    // Sources under the override.
    {"override 0x60", FURY_A0, 0x00000AC0, 0x80000860, 0, false, 4194304},
    {"override 0x70", FURY_A0, 0x00000AC0, 0x80000870, 0, false, 32768},
    {"override 0x40", FURY_A0, 0x00000AC0, 0x80000040, 0x0641, false, 0},
    {"override 0x50", FURY_A0, 0x00000AC0, 0x80000050, 0x0641, false, 0},
    {"override 0x40, bypassed", FURY_A0, 0x00000AC0, 0x80000840, 0, false, 0},
    {"override: RCC2's source, not RCC's", FURY_A0, 0x00000AC0, 0x80000810, 0, false, 16000000},
    {"override: the crystal from RCC", FURY_A0, 0x00000D40, 0x80000800, 0, false, 16000000},
    {"override: RCC2's bypass set, RCC's clear", FURY_A0, 0x00000540, 0x80000800, 0x0641, false, 16000000},

    // PLL.
    {"PLL, Fury, F 50 R 1, divider 4", FURY_A0, 0x01800540, 0, 0x0641, true, 50000000},
    {"PLL, Fury, F 0", FURY_A0, 0x01800540, 0, 0x0001, true, 0},
    {"PLL, Sandstorm, both output dividers", SANDSTORM, 0x000002C0, 0, 0xC100, true, 3750000},
    {"PLL, Sandstorm, divide by 2", SANDSTORM, 0x000002C0, 0, 0x4100, true, 15000000},
    {"PLL, Sandstorm, divide by 4", SANDSTORM, 0x000002C0, 0, 0x8100, true, 7500000},
    {"PLL, Sandstorm, 30 kHz source", SANDSTORM, 0x00000030, 0, 0, true, 30000},
    {"PLL, Fury, F 511: the product wraps at 32 bits", FURY_A0, 0x00000540, 0, 0x3FE0, true, 1940516352},
    {"PLL, Sandstorm, F 511: the product wraps", SANDSTORM, 0x00000540, 0, 0x3FE0, true, 1956516352},
    {"PLL, Fury, R 31, divider 2", FURY_A0, 0x00800540, 0, 0x001F | (256 << 5), true, 32000000},
    {"PLL, override: RCC2's bypass clear, RCC's set", FURY_A0, 0x00000D40, 0x80000000, 0x0641, true,
     200000000},
    {"PLL, DustDevil, 7-bit divider 10", DUSTDEVIL_A0, 0x00000540, 0xC2400000, 0x0320, true, 40000000},
    {"PLL, DustDevil, 7-bit divider 128", DUSTDEVIL_A0, 0x00000540, 0xDFC00000, 0x0320, true, 3125000},
    {"PLL, override without the 7-bit option: 6-bit divider", DUSTDEVIL_A0, 0x00000540, 0x82000000, 0x0320,
     true, 40000000},

    // Bypassed under the override.
    {"6-bit divider 5 despite the 7-bit option", DUSTDEVIL_A0, 0x00400540, 0xC2400800, 0, false, 3200000},
    {"6-bit divider 5 with the low bit clear", DUSTDEVIL_A0, 0x00400540, 0xC2000800, 0, false,
     3200000},
    {"no divider without RCC's bit 22", DUSTDEVIL_A0, 0x00000540, 0xC2400800, 0, false, 16000000},
    {"6-bit divider 64", DUSTDEVIL_A0, 0x00400540, 0x9F800800, 0, false, 250000},
};

// UARTConfigSetExpClk(base, clk, baud, 0x60) on an idle UART, FIFOs off.
inline std::vector<hostbus::Access> UartConfigSteps(uint32_t base, const Divisor &d)
{
    using hostbus::R, hostbus::W;
    const uint32_t FR = base + 0x018, IBRD = base + 0x024, FBRD = base + 0x028, LCRH = base + 0x02C,
                   CTL = base + 0x030;
    const uint32_t hse = d.highSpeed ? 0x20 : 0;
    return {
        R(FR, 0),
        R(LCRH, 0), W(LCRH, 0),
        R(CTL, 0), W(CTL, 0),
        R(CTL, 0), W(CTL, hse),
        W(IBRD, d.ibrd),
        W(FBRD, d.fbrd),
        W(LCRH, 0x60),
        W(FR, 0),
        R(LCRH, 0x60), W(LCRH, 0x70),
        R(CTL, hse), W(CTL, hse | 0x301),
    };
}

constexpr uint32_t DID0 = 0x400FE000, RIS = 0x400FE050, MISC = 0x400FE058, RCC = 0x400FE060,
                   PLLCFG = 0x400FE064, RCC2 = 0x400FE070;

// A clock case's registers on the bus, with the log cleared after them.
inline void loadClock(hostbus::Bus &bus, const Clock &c)
{
    bus.set(DID0, c.did0);
    bus.set(RCC, c.rcc);
    bus.set(RCC2, c.rcc2);
    bus.set(PLLCFG, c.pllcfg);
    bus.clearLog();
}

inline hostbus::Access Delay(uint32_t n)
{
    return hostbus::E("SysCtlDelay", n);
}

// 6 MHz crystal, PLL bypassed and off, no divider: the word of main.
constexpr uint32_t MAIN_WORD = 0x07803AC0;

// MAIN_WORD from SYSCTL_RCC 0x078E3AD1 and SYSCTL_RCC2 0x07802810: the
// internal oscillator runs, the main one is off.
inline std::vector<hostbus::Access> MainWordSteps(uint32_t did0)
{
    using hostbus::R, hostbus::W;
    return {
        R(DID0, did0),
        R(RCC, 0x078E3AD1), R(RCC2, 0x07802810),
        W(RCC, 0x078E3AD1), W(RCC2, 0x07802810),
        W(RCC, 0x078E3AD0), Delay(524288),
        W(MISC, 0x40),
        W(RCC, 0x078E3AC0), W(RCC2, 0x07802800), Delay(16),
        W(RCC, 0x078E3AC0), W(RCC2, 0x07802800), Delay(16),
    };
}

// Word 0 from all-ones registers on a Fury part, the lock seen at the third
// read of SYSCTL_RIS (0, 0, 0x40).
inline std::vector<hostbus::Access> AllOnesWordZeroSteps()
{
    using hostbus::R, hostbus::W;
    return {
        R(DID0, FURY_A0), R(RCC, 0xFFFFFFFF), R(RCC2, 0xFFFFFFFF),
        W(RCC, 0xFFBFFFFF), W(RCC2, 0xFFFFFFFF),
        W(RCC, 0xFFBFFFFC), Delay(4096),   // the override's 32768 Hz is slow
        W(MISC, 0x40), W(RCC, 0xFFBFC80C), W(RCC2, 0x7FFFDF8F), Delay(16),
        R(RIS, 0), R(RIS, 0), R(RIS, 0x40),
        W(RCC, 0xF83FC00C), W(RCC2, 0x207FD78F), Delay(16),
    };
}

} // namespace cases

#endif // TESTS_DRIVERLIB_DRIVER_CASES_H
