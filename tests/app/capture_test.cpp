/*
 * Runs the arming function and ADC3_Handler against a simulated register bus and checks which
 * registers they touch, in what order and with what values. Each test presets registers through
 * bus, calls the code, then compares the access log, the final register values and the capture
 * buffer. The sample index is a global that outlives a test and that arming leaves alone, so it
 * has to be zeroed before a capture starts.
 */
#include "bus_fixture.h"
#include "capture_access.h"

namespace {

constexpr uint32_t RCGC0 = 0x400FE100, RCGC1 = 0x400FE104;
constexpr uint32_t T0CFG = 0x40030000, T0TAMR = 0x40030004, T0CTL = 0x4003000C, T0IMR = 0x40030018,
                   T0TAILR = 0x40030028, T0TAPR = 0x40030038;
constexpr uint32_t ACTSS = 0x40038000, IM = 0x40038008, ISC = 0x4003800C, EMUX = 0x40038014,
                   SSPRI = 0x40038020, SSMUX3 = 0x400380A0, SSCTL3 = 0x400380A4, SSFIFO3 = 0x400380A8;
constexpr uint32_t EN0 = 0xE000E100, PRI4 = 0xE000E410;
// Offset 0x3FC opens all eight pins of the port's address-masked data register, so a write here
// replaces the whole port and the handler must read it first to keep the other pins.
constexpr uint32_t PORTC_DATA = 0x400063FC;

class Capture : public BusTest
{
protected:
    void SetUp() override { capture::setIndex(0); }

    // One completed conversion: the FIFO holds `word`, then the interrupt.
    void convert(uint32_t word)
    {
        // The word must be in place before the call, because the handler reads the FIFO register
        // while it runs.
        bus.set(SSFIFO3, word);
        ADC3_Handler();
    }
};

// Compares the complete access log, so an added, missing or reordered access fails the test even
// if the registers end up the same.
TEST_F(Capture, ArmingIsTheWholeScriptUnderMask)
{
    // Bits that arming does not own are set, to show they survive.
    bus.set(RCGC0, 0x00000140);     // another ADC speed and an unrelated bit
    bus.set(RCGC1, 0x00000001);     // UART0 already clocked
    bus.set(T0CTL, 0x00000101);     // Timer A running, Timer B enabled
    bus.set(T0IMR, 0x00000011);
    bus.set(ACTSS, 0x00000009);
    bus.set(EMUX, 0x0000A123);
    bus.set(SSMUX3, 0xFFFFFFFE);
    bus.set(IM, 0x00000001);
    bus.set(PRI4, 0xA1B2C3D4);
    bus.set(EN0, 0x00000020);

    ADC_InitTimer0ATriggerSeq3(1, 0, 750);

    // Fields are cleared before they are set, so old bits cannot mix with new ones: the speed bits
    // in RCGC0 go 0x140, 0x040, 0x240 beneath the new clock bit 0x10000. The timer and the
    // sequencer are each switched off before they are configured and on again afterwards. Bits
    // owned by others come through, such as Timer B's 0x100 in T0CTL and three of the four bytes
    // in PRI4, where only 0xC3 becomes 0x40.
    EXPECT_TRUE(accesses({
        E("DisableInterrupts"),
        R(RCGC0, 0x00000140), W(RCGC0, 0x00010140),
        R(RCGC0, 0x00010140), W(RCGC0, 0x00010040),
        R(RCGC0, 0x00010040), W(RCGC0, 0x00010240),
        R(RCGC1, 0x00000001), W(RCGC1, 0x00010001),
        R(RCGC1, 0x00010001),
        R(T0CTL, 0x00000101), W(T0CTL, 0x00000100),
        R(T0CTL, 0x00000100), W(T0CTL, 0x00000120),
        W(T0CFG, 0x00000004),
        W(T0TAMR, 0x00000002),
        W(T0TAPR, 0),
        W(T0TAILR, 750),
        R(T0IMR, 0x00000011), W(T0IMR, 0x00000010),
        R(T0CTL, 0x00000120), W(T0CTL, 0x00000121),
        W(SSPRI, 0x00003210),
        R(ACTSS, 0x00000009), W(ACTSS, 0x00000001),
        R(EMUX, 0x0000A123), W(EMUX, 0x00000123),
        R(EMUX, 0x00000123), W(EMUX, 0x00005123),
        R(SSMUX3, 0xFFFFFFFE), W(SSMUX3, 0xFFFFFFFC),
        R(SSMUX3, 0xFFFFFFFC), W(SSMUX3, 0xFFFFFFFD),
        W(SSCTL3, 0x00000006),
        R(IM, 0x00000001), W(IM, 0x00000009),
        R(ACTSS, 0x00000001), W(ACTSS, 0x00000009),
        R(PRI4, 0xA1B2C3D4), W(PRI4, 0xA1B240D4),
        R(EN0, 0x00000020), W(EN0, 0x00020020),
        E("EnableInterrupts"),
    }));
    EXPECT_EQ(bus.primask, 0u);
    EXPECT_EQ(capture::index(), 0) << "arming leaves index to the caller";
}

TEST_F(Capture, ChannelAboveThreeTouchesNothing)
{
    // Both mask states are tried because an empty log also rules out the DisableInterrupts event:
    // the channel must be rejected before masking starts, leaving PRIMASK as the caller had it.
    for (uint32_t mask : {0u, 1u}) {
        for (uint8_t channel : {4, 5, 128, 255}) {
            SCOPED_TRACE(testing::Message() << "channel " << int(channel) << ", PRIMASK " << mask);
            bus.primask = mask;
            bus.clearLog();
            ADC_InitTimer0ATriggerSeq3(channel, 0, 750);
            // The message calls front() only when the expectation fails, which is when the log has
            // an entry.
            EXPECT_TRUE(bus.log().empty()) << hostbus::describe(bus.log().front());
            EXPECT_EQ(bus.primask, mask);
        }
    }
}

TEST_F(Capture, ChannelFillsOnlyTheTwoBitInputField)
{
    struct Case
    {
        uint8_t channel;
        uint32_t before, after;
    };
    // The last case tells replacing from merging: channel 2 over an old 1 must give 2, while a
    // plain OR would give 3. The first two show that the upper 30 bits are kept whether they are
    // ones or mixed.
    for (const Case &c : {Case{3, 0xFFFFFFFF, 0xFFFFFFFF}, Case{3, 0xA5A5A5A4, 0xA5A5A5A7},
                          Case{0, 0x00000003, 0x00000000}, Case{2, 0x80000001, 0x80000002}}) {
        SCOPED_TRACE(testing::Message() << "channel " << int(c.channel));
        bus.set(SSMUX3, c.before);
        ADC_InitTimer0ATriggerSeq3(c.channel, 0, 750);
        EXPECT_EQ(bus.peek(SSMUX3), c.after);
    }
}

// Arming finishes by enabling interrupts, not by restoring the earlier mask, so a caller that had
// them masked gets them back unmasked.
TEST_F(Capture, ArmingEndsUnmaskedEvenWhenCalledMasked)
{
    bus.primask = 1;
    ADC_InitTimer0ATriggerSeq3(1, 0, 750);
    EXPECT_EQ(bus.primask, 0u);
}

TEST_F(Capture, PrescaleAndPeriodReachTheTimerUnchanged)
{
    struct Case
    {
        uint8_t prescale;
        uint16_t period;
    };
    for (const Case &c : {Case{0, 750}, Case{0xFF, 0xFFFF}, Case{1, 0}, Case{0x80, 0x8000}}) {
        // Clearing the log each round leaves one arming in it, so the single expected write also
        // proves that each register is written just once.
        bus.clearLog();
        ADC_InitTimer0ATriggerSeq3(1, c.prescale, c.period);
        EXPECT_TRUE(SameAccesses({W(T0TAPR, c.prescale)}, bus.accessesTo(T0TAPR)));
        EXPECT_TRUE(SameAccesses({W(T0TAILR, c.period)}, bus.accessesTo(T0TAILR)));
    }
}

TEST_F(Capture, OneSampleIsAcknowledgeToggleStoreCount)
{
    // PC7 and PC6 start high to show that the toggle flips bit 5 alone: 0xC0 becomes 0xE0.
    bus.set(PORTC_DATA, 0x000000C0);
    capture::setIndex(5);
    convert(0xFFFFF2AB);
    EXPECT_TRUE(accesses({W(ISC, 0x8), R(PORTC_DATA, 0xC0), W(PORTC_DATA, 0xE0), R(SSFIFO3, 0xFFFFF2AB)}));
    EXPECT_EQ(capture::sample(5), 0x2ABu) << "only bits 9:0 of the FIFO word are kept";
    EXPECT_EQ(capture::index(), 6);
}

TEST_F(Capture, SixtyFourthSampleStopsSequencerThenTimer)
{
    bus.set(ACTSS, 0x9);
    bus.set(T0CTL, 0x121);
    // Index 63 is the last free slot, so this one sample both fills the buffer and triggers the
    // stop. Only bit 3 of ACTSS and bit 0 of T0CTL may drop; sequencer 0 and the remaining timer
    // bits stay on.
    capture::setIndex(63);
    convert(0x3FF);
    EXPECT_TRUE(accesses({W(ISC, 0x8), R(PORTC_DATA, 0), W(PORTC_DATA, 0x20), R(SSFIFO3, 0x3FF),
                          R(ACTSS, 0x9), W(ACTSS, 0x1), R(T0CTL, 0x121), W(T0CTL, 0x120)}));
    EXPECT_EQ(capture::sample(63), 0x3FFu);
    EXPECT_EQ(capture::index(), 64);
}

// A conversion interrupt after the 64th (a stray pend, a debugger's write,
// a trigger that fired once more) is acknowledged and nothing else: no
// store past the buffer, no count, no PC5 edge, no FIFO read.
TEST_F(Capture, InterruptAfterTheSixtyFourthIsOnlyAcknowledged)
{
    // 0x155 and the converted 0x2AA are complements within ten bits, so a stray store to any slot
    // would change every bit of it.
    capture::fillBuffer(0x155);
    // 64 is what a full capture leaves behind; 65 shows that the handler's limit also holds beyond
    // exact equality.
    for (uint16_t at : {uint16_t(64), uint16_t(65)}) {
        SCOPED_TRACE(testing::Message() << "index " << at);
        capture::setIndex(at);
        bus.clearLog();
        convert(0x2AA);
        EXPECT_TRUE(accesses({W(ISC, 0x8)}));
        EXPECT_EQ(capture::index(), at);
        for (unsigned k = 0; k < capture::kSamples; ++k)
            ASSERT_EQ(capture::sample(k), 0x155u) << "sample " << k;
    }
}

TEST_F(Capture, FullCaptureThenAFreshOne)
{
    bus.set(PORTC_DATA, 0);
    // The second round starts from the stopped state the first one left, which shows that zeroing
    // the index and arming again is enough to restart.
    for (int round = 0; round < 2; ++round) {
        SCOPED_TRACE(testing::Message() << "capture " << round + 1);
        capture::setIndex(0);
        ADC_InitTimer0ATriggerSeq3(1, 0, 750);
        ASSERT_EQ(bus.peek(ACTSS) & 0x8, 0x8u);
        ASSERT_EQ(bus.peek(T0CTL) & 0x1, 0x1u);
        // Drops the accesses made by arming, so the toggle and FIFO counts below cover the 64
        // conversions of this round only.
        bus.clearLog();

        // The values stay distinct within ten bits: the largest is 63 * 16 + 7 = 1015. A slot left
        // over from the first round would be off by 7 in the second.
        for (unsigned k = 0; k < capture::kSamples; ++k) {
            // High bits set to show they are dropped; each round its own values.
            convert(0xABCD0000u | ((k * 16 + round * 7) & 0x3FF) | (round ? 0x400 : 0xFC00));
            // The last sample is left out because the handler switches both enables off while
            // storing it; that is checked after the loop.
            if (k < capture::kSamples - 1) {
                EXPECT_EQ(bus.peek(ACTSS) & 0x8, 0x8u) << "stopped early, after sample " << k + 1;
                EXPECT_EQ(bus.peek(T0CTL) & 0x1, 0x1u) << "stopped early, after sample " << k + 1;
            }
        }
        EXPECT_EQ(capture::index(), 64);
        for (unsigned k = 0; k < capture::kSamples; ++k)
            ASSERT_EQ(capture::sample(k), (k * 16 + round * 7) & 0x3FF) << "sample " << k;

        std::vector<Access> pc5 = bus.accessesTo(PORTC_DATA);
        unsigned toggles = 0;
        // Starting from 0 is right in both rounds: the port was cleared before the first, and 64
        // toggles, an even number, bring PC5 back low for the second.
        uint32_t level = 0;
        for (const Access &a : pc5) {
            if (a.kind == Access::Write) {
                EXPECT_EQ(a.value & 0x20, level ^ 0x20);
                level = a.value & 0x20;
                ++toggles;
            }
        }
        EXPECT_EQ(toggles, 64u);
        EXPECT_EQ(bus.peek(PORTC_DATA) & 0x20, 0u) << "PC5 back where it was when armed";
        EXPECT_EQ(bus.peek(ACTSS) & 0x8, 0u);
        EXPECT_EQ(bus.peek(T0CTL) & 0x1, 0u);
        EXPECT_EQ(bus.count(Access::Read, SSFIFO3), 64u) << "no 65th sample taken";
    }
}

} // namespace
