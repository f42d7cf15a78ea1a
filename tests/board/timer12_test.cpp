// Timers 1 and 2 are further instances of the timer model: each keeps its
// own count and raises its own A and B interrupt lines at its period.
#include <gtest/gtest.h>

#include <vector>

#include "hw_timer.h"
#include "timer.h"

namespace board {
namespace {

void wr(Timer &t, uint32_t o, uint32_t v) { ASSERT_EQ(t.write(o, v), Access::Ok) << t.name() << " offset " << o; }

uint32_t rd(Timer &t, uint32_t o)
{
    uint32_t v = 0;
    EXPECT_EQ(t.read(o, v), Access::Ok);
    return v;
}

// Runs `t` to `end`, one cycle step at a time around its events, and notes
// when its A and B lines rise; the handler clears them as a driver would.
void runAndAck(Timer &t, Cycle end, std::vector<Cycle> &a, std::vector<Cycle> &b)
{
    while (t.nextEvent() <= end) {
        Cycle e = t.nextEvent();
        t.advance(e);
        if (t.irqA()) {
            a.push_back(e);
            wr(t, TIMER_O_ICR, TIMER_ICR_TATOCINT);
        }
        if (t.irqB()) {
            b.push_back(e);
            wr(t, TIMER_O_ICR, 0x100u /* TBTOCINT */);
        }
    }
    t.advance(end);
}

TEST(TimerInstances, TimerOneInterruptsAtItsPeriodInThirtyTwoBitMode)
{
    Timer t1{"TIMER1"};
    EXPECT_STREQ(t1.name(), "TIMER1");
    wr(t1, TIMER_O_CFG, TIMER_CFG_32_BIT_TIMER);
    wr(t1, TIMER_O_TAMR, TIMER_TAMR_TAMR_PERIOD);
    wr(t1, TIMER_O_TAILR, 59999);  // 10 ms at 6 MHz
    wr(t1, TIMER_O_IMR, TIMER_IMR_TATOIM);
    wr(t1, TIMER_O_CTL, TIMER_CTL_TAEN);
    std::vector<Cycle> a, b;
    runAndAck(t1, 5 * 60000 + 10, a, b);
    ASSERT_EQ(a.size(), 5u);
    for (size_t i = 0; i < a.size(); ++i)
        EXPECT_EQ(a[i], 60000 * (i + 1));
    EXPECT_TRUE(b.empty());
}

TEST(TimerInstances, TimerTwoHalvesInterruptEachAtItsOwnPeriod)
{
    Timer t2{"TIMER2"};
    wr(t2, TIMER_O_CFG, TIMER_CFG_16_BIT);
    wr(t2, TIMER_O_TAMR, TIMER_TAMR_TAMR_PERIOD);
    wr(t2, TIMER_O_TBMR, TIMER_TAMR_TAMR_PERIOD);
    wr(t2, TIMER_O_TAILR, 999);
    wr(t2, TIMER_O_TBILR, 2499);
    wr(t2, TIMER_O_TBPR, 1);  // B ticks every second cycle: 5000 cycles a period
    wr(t2, TIMER_O_IMR, TIMER_IMR_TATOIM | 0x100u /* TBTOIM */);
    wr(t2, TIMER_O_CTL, TIMER_CTL_TAEN | TIMER_CTL_TBEN);
    std::vector<Cycle> a, b;
    runAndAck(t2, 10000, a, b);
    ASSERT_EQ(a.size(), 10u);
    EXPECT_EQ(a[0], 1000u);
    EXPECT_EQ(a[9], 10000u);
    ASSERT_EQ(b.size(), 2u);
    EXPECT_EQ(b[0], 5000u);
    EXPECT_EQ(b[1], 10000u);
}

TEST(TimerInstances, InstancesKeepTheirOwnCountsAndMasks)
{
    Timer t1{"TIMER1"}, t2{"TIMER2"};
    for (Timer *t : {&t1, &t2}) {
        wr(*t, TIMER_O_CFG, TIMER_CFG_32_BIT_TIMER);
        wr(*t, TIMER_O_TAMR, TIMER_TAMR_TAMR_1_SHOT);
    }
    wr(t1, TIMER_O_TAILR, 100);
    wr(t2, TIMER_O_TAILR, 300);
    wr(t2, TIMER_O_IMR, TIMER_IMR_TATOIM);
    wr(t1, TIMER_O_CTL, TIMER_CTL_TAEN);
    wr(t2, TIMER_O_CTL, TIMER_CTL_TAEN);
    t1.advance(50);
    t2.advance(50);
    EXPECT_EQ(rd(t1, TIMER_O_TAR), 50u);
    EXPECT_EQ(rd(t2, TIMER_O_TAR), 250u);
    t1.advance(101);
    t2.advance(101);
    EXPECT_EQ(rd(t1, TIMER_O_RIS) & TIMER_RIS_TATORIS, TIMER_RIS_TATORIS);
    EXPECT_FALSE(t1.irqA()) << "masked in TIMER1";
    EXPECT_EQ(rd(t2, TIMER_O_RIS), 0u);
    t2.advance(301);
    EXPECT_TRUE(t2.irqA());
    EXPECT_EQ(t1.nextEvent(), kNever) << "one-shot: stopped";
    EXPECT_EQ(t2.nextEvent(), kNever);
}

} // namespace
} // namespace board
