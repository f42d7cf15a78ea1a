/*
 * Runs the UART driver functions against a register bus that records each access, then compares
 * the recorded reads and writes with the sequence a test expects. A test first puts values in the
 * registers or scripts a series of flag reads, then calls one driver function, then inspects the
 * log. Order counts as much as value here, because a driver that reaches the right final state
 * through other steps still fails.
 */
#include "bus_fixture.h"
#include "driver_cases.h"

#include "hw_memmap.h"
#include "uart.h"

namespace {

using namespace cases;

constexpr uint32_t BASE = UART0_BASE;
constexpr uint32_t DR = BASE + 0x000, FR = BASE + 0x018, LCRH = BASE + 0x02C, CTL = BASE + 0x030;

class Uart : public BusTest
{
protected:
    // A UART at rest: idle, FIFOs off, disabled.
    void idle(uint32_t lcrh = 0, uint32_t ctl = 0)
    {
        // The log is cleared after the registers are set up, so the expected lists can begin with
        // the driver's own first access.
        bus.set(FR, 0);
        bus.set(LCRH, lcrh);
        bus.set(CTL, ctl);
        bus.clearLog();
    }
};

TEST_F(Uart, ConfigurationIsTheNineWritesInOrder)
{
    for (const Divisor &d : kDivisors) {
        SCOPED_TRACE(testing::Message() << d.clk << " Hz, " << d.baud << " baud");
        idle();
        UARTConfigSetExpClk(BASE, d.clk, d.baud, 0x60);
        EXPECT_TRUE(accesses(UartConfigSteps(BASE, d)));
    }
}

TEST_F(Uart, HighSpeedBitIsClearedWhenNotNeeded)
{
    idle(0x70, 0x321);
    UARTConfigSetExpClk(BASE, 16000000, 9600, 0x60);
    // Three read-modify-write pairs: 0x321 without 0x301 leaves 0x020, clearing the high-speed bit
    // 0x020 leaves 0, and the enable step ORs 0x301 back in.
    EXPECT_TRUE(SameAccesses({R(CTL, 0x321), W(CTL, 0x020), R(CTL, 0x020), W(CTL, 0x000),
                              R(CTL, 0x000), W(CTL, 0x301)},
                             bus.accessesTo(CTL)));
}

TEST_F(Uart, ConfigurationKeepsForeignControlBits)
{
    idle(0x70, 0x381);
    UARTConfigSetExpClk(BASE, 16000000, 9600, 0x60);
    std::vector<Access> ctl = bus.accessesTo(CTL);
    ASSERT_EQ(ctl.size(), 6u);
    // Index 0 is the read, so index 1 is the first write: 0x381 without 0x301 is 0x080, the bit
    // the driver must carry through to the end.
    EXPECT_EQ(ctl[1], W(CTL, 0x080)) << "after the disable step";
    EXPECT_EQ(bus.peek(CTL), 0x381u);
}

TEST_F(Uart, ConfigurationWaitsForTheLineBeforeWritingAnything)
{
    idle();
    // The second value has the busy bit 0x08 among others and the last has the others without it,
    // so a driver that tests the whole register for zero would not stop here.
    bus.sequence(FR, {0x08, 0xF8, 0x08, 0xF0});   // busy three times, then other flags only
    UARTConfigSetExpClk(BASE, 6000000, 115200, 0x60);
    const std::vector<Access> &log = bus.log();
    // This must be an assertion that stops the test, since begin() + 5 below would run past a
    // shorter log.
    ASSERT_GE(log.size(), 5u);
    EXPECT_TRUE(SameAccesses({R(FR, 0x08), R(FR, 0xF8), R(FR, 0x08), R(FR, 0xF0), R(LCRH, 0)},
                             {log.begin(), log.begin() + 5}));
    EXPECT_EQ(bus.count(Access::Read, FR), 4u);
}

TEST_F(Uart, FifosEndUpOnWhateverTheWordHolds)
{
    struct Case
    {
        uint32_t config, lcrh;
    };
    // Each result is the word with 0x10 ORed in: 0x6E becomes 0x7E, 0x72 has the bit already, and
    // the upper half of the last word passes unmasked.
    for (const Case &c :
         {Case{0x60, 0x70}, Case{0x72, 0x72}, Case{0x6E, 0x7E}, Case{0xABCD0060, 0xABCD0070}}) {
        SCOPED_TRACE(testing::Message() << "word 0x" << std::hex << c.config);
        idle(0xFF);
        UARTConfigSetExpClk(BASE, 6000000, 115200, c.config);
        EXPECT_TRUE(SameAccesses({R(LCRH, 0xFF), W(LCRH, 0xEF), W(LCRH, c.config), R(LCRH, c.config),
                                  W(LCRH, c.lcrh)},
                                 bus.accessesTo(LCRH)));
    }
}

TEST_F(Uart, EnableAndDisableTouchOnlyTheirOwnBits)
{
    struct Case
    {
        uint32_t lcrh, ctl;              // before
        uint32_t lcrhOn, ctlOn;          // after UARTEnable
        uint32_t lcrhOff, ctlOff;        // after UARTDisable
    };
    // Enabling ORs in 0x10 and 0x301, disabling clears the same bits. In the third case CTL 0xA0
    // becomes 0x3A1 when enabled and stays 0xA0 when disabled.
    for (const Case &c : {
             Case{0x00000000, 0x00000000, 0x00000010, 0x00000301, 0x00000000, 0x00000000},
             Case{0xFFFFFFFF, 0xFFFFFFFF, 0xFFFFFFFF, 0xFFFFFFFF, 0xFFFFFFEF, 0xFFFFFCFE},
             Case{0x00000060, 0x000000A0, 0x00000070, 0x000003A1, 0x00000060, 0x000000A0},
         }) {
        SCOPED_TRACE(testing::Message() << std::hex << "LCRH 0x" << c.lcrh << ", CTL 0x" << c.ctl);
        idle(c.lcrh, c.ctl);
        UARTEnable(BASE);
        EXPECT_TRUE(accesses({R(LCRH, c.lcrh), W(LCRH, c.lcrhOn), R(CTL, c.ctl), W(CTL, c.ctlOn)}));

        // UARTEnable has changed both registers, so they are put back before the disable half.
        idle(c.lcrh, c.ctl);
        UARTDisable(BASE);
        EXPECT_TRUE(
            accesses({R(FR, 0), R(LCRH, c.lcrh), W(LCRH, c.lcrhOff), R(CTL, c.ctl), W(CTL, c.ctlOff)}));
    }
}

TEST_F(Uart, DisableWaitsWhileBusy)
{
    idle(0x70, 0x301);
    bus.sequence(FR, {0x08, 0x08, 0x00});
    UARTDisable(BASE);
    EXPECT_TRUE(accesses({R(FR, 0x08), R(FR, 0x08), R(FR, 0x00), R(LCRH, 0x70), W(LCRH, 0x60),
                          R(CTL, 0x301), W(CTL, 0x000)}));
}

TEST_F(Uart, CharGetWaitsForDataAndReturnsTheWholeWord)
{
    for (uint32_t base : {UART0_BASE, UART1_BASE, UART2_BASE}) {
        SCOPED_TRACE(testing::Message() << "base 0x" << std::hex << base);
        bus.clearLog();
        // Bit 0x10 alone decides: 0x90 still means empty, and 0xE8 ends the wait although other
        // flags are set.
        bus.sequence(base + 0x018, {0x10, 0x90, 0x10, 0xE8});   // empty three times; then full, busy...
        bus.set(base + 0x000, 0x141);                          // 'A' with a framing error
        EXPECT_EQ(UARTCharGet(base), 0x141);
        EXPECT_TRUE(accesses({R(base + 0x018, 0x10), R(base + 0x018, 0x90), R(base + 0x018, 0x10),
                              R(base + 0x018, 0xE8), R(base + 0x000, 0x141)}));
    }
}

TEST_F(Uart, CharGetPassesEveryErrorFlag)
{
    for (uint32_t word : {0x000u, 0x0FFu, 0x2C8u, 0x4FFu, 0x841u, 0xF00u}) {
        bus.set(DR, word);
        // The words fit in twelve bits, so the cast keeps them positive and an error flag cannot
        // turn the result negative.
        EXPECT_EQ(UARTCharGet(BASE), static_cast<int32_t>(word));
    }
}

TEST_F(Uart, CharPutWaitsWhileTheTransmitFifoIsFull)
{
    for (uint32_t base : {UART0_BASE, UART1_BASE, UART2_BASE}) {
        SCOPED_TRACE(testing::Message() << "base 0x" << std::hex << base);
        bus.clearLog();
        bus.sequence(base + 0x018, {0x20, 0x28, 0x20, 0xD8});   // full three times; then empty, busy...
        UARTCharPut(base, 0x41);
        EXPECT_TRUE(accesses({R(base + 0x018, 0x20), R(base + 0x018, 0x28), R(base + 0x018, 0x20),
                              R(base + 0x018, 0xD8), W(base + 0x000, 0x41)}));
    }
}

TEST_F(Uart, CharPutZeroExtendsTheCharacter)
{
    // 0x80 and 0xFF are the telling cases: sign extension would write 0xFFFFFF80 for 0x80.
    for (uint8_t c : {0x00, 0x7F, 0x80, 0xFF}) {
        bus.clearLog();
        UARTCharPut(BASE, c);
        EXPECT_TRUE(accesses({R(FR, 0), W(DR, c)}));
    }
}

} // namespace
