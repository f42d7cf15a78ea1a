// Timer0 model: periods in both widths, one-shot and periodic, the
// prescaler, the trigger output and the interrupt status.
#include <gtest/gtest.h>

#include <vector>

#include "hw_timer.h"
#include "timer.h"

namespace board {
namespace {

// Programs a Timer through its registers, moves it to absolute cycles with advance(), and compares
// the cycles at which its callbacks fire with the period that the registers ask for. SetUp() hooks
// the callbacks to two vectors, so a test can program the timer, advance past several periods at
// once and then look at the whole record. A period is the load plus one, times the prescale plus
// one where the prescaler applies. Tests that need a timer without earlier settings build a local
// one, which these vectors don't see.
class TimerTest : public ::testing::Test
{
protected:
    Timer t{"TIMER0"};
    std::vector<Cycle> triggers, timeouts;
    void SetUp() override
    {
        t.onTrigger = [this](Cycle c) { triggers.push_back(c); };
        t.onTimeout = [this](bool, Cycle c) { timeouts.push_back(c); };
    }
    // A failed ASSERT_EQ leaves only this helper: the calling test is marked as failed but carries
    // on with its next line.
    void wr(uint32_t o, uint32_t v) { ASSERT_EQ(t.write(o, v), Access::Ok) << "offset " << o; }
    uint32_t rd(uint32_t o)
    {
        uint32_t v = 0;
        EXPECT_EQ(t.read(o, v), Access::Ok);
        return v;
    }
    // The capture engine's arming sequence, at cycle `start`.
    void armLikeTheSampler(Cycle start, uint32_t load, uint32_t prescale)
    {
        // The timer must stand at `start` before the enable at the end, as the first period is
        // counted from there.
        t.advance(start);
        // The mode, prescale and load below are set with the timer stopped. Reading CTL back first
        // keeps its other bits, so the trigger enable set next survives the final store of TAEN.
        wr(TIMER_O_CTL, rd(TIMER_O_CTL) & ~TIMER_CTL_TAEN);
        wr(TIMER_O_CTL, rd(TIMER_O_CTL) | TIMER_CTL_TAOTE);
        wr(TIMER_O_CFG, TIMER_CFG_16_BIT);
        wr(TIMER_O_TAMR, TIMER_TAMR_TAMR_PERIOD);
        wr(TIMER_O_TAPR, prescale);
        wr(TIMER_O_TAILR, load);
        wr(TIMER_O_IMR, rd(TIMER_O_IMR) & ~TIMER_IMR_TATOIM);
        wr(TIMER_O_CTL, rd(TIMER_O_CTL) | TIMER_CTL_TAEN);
    }
};

TEST_F(TimerTest, SixteenBitPeriodicTriggersEveryLoadPlusOneCycles)
{
    armLikeTheSampler(1000, 750, 0);
    // Time-outs fall at 1751, 2502, 3253 and 4004. The last is exactly the cycle advanced to, so
    // advance() has to include its end point.
    t.advance(1000 + 751 * 4);
    ASSERT_EQ(triggers.size(), 4u);
    for (size_t i = 0; i < triggers.size(); ++i)
        EXPECT_EQ(triggers[i], 1000 + 751 * (i + 1));
    EXPECT_EQ(rd(TIMER_O_RIS) & TIMER_RIS_TATORIS, TIMER_RIS_TATORIS);
    EXPECT_FALSE(t.irqA()) << "the time-out interrupt is masked";
}

TEST_F(TimerTest, PeriodsByModeAndPrescale)
{
    struct Case { uint32_t cfg, load, prescale; uint64_t period; };
    const Case cases[] = {
        {TIMER_CFG_16_BIT, 750, 0, 751},
        {TIMER_CFG_16_BIT, 750, 3, 751 * 4},
        {TIMER_CFG_16_BIT, 0x12345, 0, 0x2345 + 1},   // 16 bits of the load count
        {TIMER_CFG_32_BIT_TIMER, 0x12345, 9, 0x12345 + 1},  // no prescaler in 32-bit mode
    };
    for (const Case &c : cases) {
        Timer x{"T"};
        std::vector<Cycle> outs;
        x.onTimeout = [&](bool, Cycle at) { outs.push_back(at); };
        x.write(TIMER_O_CFG, c.cfg);
        x.write(TIMER_O_TAMR, TIMER_TAMR_TAMR_PERIOD);
        x.write(TIMER_O_TAPR, c.prescale);
        x.write(TIMER_O_TAILR, c.load);
        x.write(TIMER_O_CTL, TIMER_CTL_TAEN);
        // Counting starts at cycle 0 in each new timer, so exactly three periods fit. With the
        // third row, 0x12345 is cut to 0x2345 and the period is 9030 cycles.
        x.advance(3 * c.period);
        ASSERT_EQ(outs.size(), 3u) << "cfg " << c.cfg << " load " << c.load;
        EXPECT_EQ(outs[2] - outs[1], c.period);
        EXPECT_EQ(outs[0], c.period);
    }
}

TEST_F(TimerTest, OneShotStopsAndClearsItsEnable)
{
    wr(TIMER_O_CFG, TIMER_CFG_32_BIT_TIMER);
    wr(TIMER_O_TAMR, TIMER_TAMR_TAMR_1_SHOT);
    wr(TIMER_O_TAILR, 99);
    wr(TIMER_O_IMR, TIMER_IMR_TATOIM);
    wr(TIMER_O_CTL, TIMER_CTL_TAEN);
    t.advance(10000);
    // A periodic timer would have fired 100 times by cycle 10000; the single entry shows that it
    // stopped after 99 + 1 cycles.
    EXPECT_EQ(timeouts, std::vector<Cycle>{100});
    EXPECT_EQ(rd(TIMER_O_CTL) & TIMER_CTL_TAEN, 0u);
    EXPECT_TRUE(t.irqA());
    EXPECT_EQ(rd(TIMER_O_MIS), TIMER_RIS_TATORIS);
    wr(TIMER_O_ICR, TIMER_ICR_TATOCINT);
    EXPECT_FALSE(t.irqA());
    EXPECT_EQ(t.nextEvent(), kNever);
}

TEST_F(TimerTest, TriggerOutputOnlyWithItsEnable)
{
    wr(TIMER_O_CFG, TIMER_CFG_16_BIT);
    wr(TIMER_O_TAMR, TIMER_TAMR_TAMR_PERIOD);
    wr(TIMER_O_TAILR, 10);
    wr(TIMER_O_CTL, TIMER_CTL_TAEN);
    // Ten periods of 11 cycles. The time-outs happen, but TAOTE was not set, so none of them
    // reaches the trigger output.
    t.advance(110);
    EXPECT_EQ(timeouts.size(), 10u);
    EXPECT_TRUE(triggers.empty());
}

TEST_F(TimerTest, CounterCountsDownFromTheLoad)
{
    armLikeTheSampler(0, 750, 0);
    t.advance(0);
    EXPECT_EQ(rd(TIMER_O_TAR), 750u);
    t.advance(100);
    EXPECT_EQ(rd(TIMER_O_TAR), 650u);
    t.advance(750);
    EXPECT_EQ(rd(TIMER_O_TAR), 0u);
    // Zero lasts a full cycle and the reload comes on the next one, which is why a load of 750
    // gives a period of 751.
    t.advance(751);
    EXPECT_EQ(rd(TIMER_O_TAR), 750u);
}

TEST_F(TimerTest, StoppingCancelsTheNextTimeout)
{
    armLikeTheSampler(0, 750, 0);
    // One time-out has passed, at 751, and the next would fall at 1502.
    t.advance(800);
    wr(TIMER_O_CTL, rd(TIMER_O_CTL) & ~TIMER_CTL_TAEN);
    t.advance(100000);
    EXPECT_EQ(triggers.size(), 1u);
}

TEST_F(TimerTest, UnmodelledModesAreRefusedWithAReason)
{
    wr(TIMER_O_CFG, TIMER_CFG_16_BIT);
    wr(TIMER_O_TAMR, TIMER_TAMR_TAMR_CAP);
    // The capture mode itself is accepted by the store to TAMR; the refusal comes only when the
    // timer is enabled.
    EXPECT_EQ(t.write(TIMER_O_CTL, TIMER_CTL_TAEN), Access::Unsupported);
    EXPECT_NE(t.diagnostic().find("capture"), std::string::npos);
    Timer r{"T"};
    r.write(TIMER_O_CFG, TIMER_CFG_32_BIT_RTC);
    r.write(TIMER_O_TAMR, TIMER_TAMR_TAMR_PERIOD);
    EXPECT_EQ(r.write(TIMER_O_CTL, TIMER_CTL_TAEN), Access::Unsupported);
    uint32_t v;
    EXPECT_EQ(t.read(0x100, v), Access::Unknown);
}

} // namespace
} // namespace board
