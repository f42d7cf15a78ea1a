// The core's blocks and small models: NVIC priorities and masking, SysTick,
// GPIO with its address mask, analog sources, the time base and the
// command-line texts.
#include <gtest/gtest.h>

#include <cstdio>
#include <fstream>
#include <functional>
#include <span>
#include <vector>

#include "analog.h"
#include "gpio.h"
#include "hw_gpio.h"
#include "nvic.h"
#include "scheduler.h"
#include "systick.h"
#include "text.h"

namespace board {
namespace {

// Drives the board's models one at a time, without a CPU or a firmware image, and checks them
// against hand-worked numbers. Register blocks are poked by offset through write() and read(),
// then asked what they would raise or when they next act. Times are absolute cycle counts, so a
// later advance() or runTo() names a later moment and not a further distance. The scheduler tests
// use a scripted block that logs its firings, and record each report the scheduler makes, so both
// the order of events and the grouping of steps can be compared.
TEST(NvicTest, EnabledPendingInterruptIsTakenUnlessPrimaskIsSet)
{
    Nvic n;
    n.write(0x200, 1u << 17);  // pend interrupt 17
    EXPECT_EQ(n.toTake(false), 0) << "not enabled";
    n.write(0x100, 1u << 17);
    EXPECT_EQ(n.toTake(true), 0) << "PRIMASK holds it off";
    // toTake() answers with an exception number, 0 for none. External interrupts start at 16, so
    // interrupt 17 is exception 33.
    EXPECT_EQ(n.toTake(false), 16 + 17);
    EXPECT_TRUE(n.wakeup()) << "but it wakes a WFI";
    uint32_t v;
    n.read(0x200, v);
    EXPECT_EQ(v, 1u << 17);
    // 0x280 clears pending bits where a one is written; the enable bit from 0x100 stays set, so
    // only the lost pend explains the 0.
    n.write(0x280, 1u << 17);
    EXPECT_EQ(n.toTake(false), 0);
}

TEST(NvicTest, PriorityOrdersAndNestsAsTheCoreDoes)
{
    Nvic n;
    n.write(0x100, (1u << 17) | (1u << 19));
    // Priorities take one byte per interrupt from 0x400, so interrupt 17 is at 0x411. The level
    // sits in the top three bits: 0x40 >> 5 is 2, and the lower level is the more urgent.
    n.writeNarrow(0x411, 0x40, 1);  // interrupt 17 at level 2
    n.writeNarrow(0x413, 0x20, 1);  // interrupt 19 at level 1
    uint32_t pri4;
    n.read(0x410, pri4);
    // The word at 0x410 covers interrupts 16 to 19, lowest byte first: 17 gives 0x00004000 and 19
    // gives 0x20000000.
    EXPECT_EQ(pri4, 0x20004000u);
    n.write(0x200, (1u << 17) | (1u << 19));
    EXPECT_EQ(n.toTake(false), 16 + 19) << "higher priority first";
    n.activate(16 + 19);
    EXPECT_EQ(n.toTake(false), 0) << "a lower priority does not preempt";
    // Interrupt 19 must leave the active state before 17 is entered; otherwise level 1 would still
    // be running and the pend below could not show preemption.
    n.deactivate(16 + 19);
    n.activate(16 + 17);
    n.write(0x200, 1u << 19);
    EXPECT_EQ(n.toTake(false), 16 + 19) << "a higher priority preempts";
}

TEST(NvicTest, OnlyThreePriorityBitsAreImplemented)
{
    Nvic n;
    // Each byte keeps its upper three bits, 0xFF becoming 0xE0, so levels are 0x20 apart.
    n.write(0x410, 0xFFFFFFFF);
    uint32_t v;
    n.read(0x410, v);
    EXPECT_EQ(v, 0xE0E0E0E0u);
}

TEST(NvicTest, DisabledConfigurableFaultEscalatesToHardFault)
{
    Nvic n;
    EXPECT_EQ(n.escalate(kBusFault, false), kHardFault);
    // Bit 17 of 0xD24 enables the bus fault. Until it is set, the fault is delivered as a hard
    // fault.
    n.write(0xD24, 1u << 17);
    EXPECT_EQ(n.escalate(kBusFault, false), kBusFault);
    EXPECT_EQ(n.escalate(kBusFault, true), kHardFault) << "PRIMASK blocks configurable faults";
    uint32_t v;
    EXPECT_EQ(n.read(0xD00, v), Access::Ok);
    EXPECT_EQ(v >> 4 & 0xFFF, 0xC23u) << "a Cortex-M3";
    EXPECT_EQ(n.read(0xE00, v), Access::Unknown);
}

TEST(SysTickTest, WrapsEveryReloadPlusOneAndSetsCountFlag)
{
    SysTick s;
    s.write(0x4, 99);
    // A write to the current value clears it whatever the data, so counting starts from 0 and the
    // first tick is a reload.
    s.write(0x8, 0);
    s.write(0x0, 7);
    EXPECT_EQ(s.nextEvent(), 100u) << "loads 99 on the next cycle, reaches 0 99 cycles later";
    // Cycle 1 loads 99 and cycle 100 reaches 0. From there the period is 100 cycles, which puts
    // the next wraps at 200 and 300.
    s.advance(1);
    EXPECT_FALSE(s.takePend()) << "the reload after a clear is not a wrap";
    uint32_t v;
    s.read(0x8, v);
    EXPECT_EQ(v, 99u);
    s.advance(100);
    EXPECT_TRUE(s.takePend());
    s.read(0x0, v);
    EXPECT_TRUE(v & 0x10000);
    s.read(0x0, v);
    EXPECT_FALSE(v & 0x10000) << "COUNTFLAG clears on read";
    s.advance(200);
    EXPECT_TRUE(s.takePend());
    EXPECT_EQ(s.nextEvent(), 300u);
}

TEST(GpioTest, DataAddressMaskSelectsThePinsReachedAndPinChangesAreReported)
{
    Gpio c('C', 0x0F, 0x0F, 0x0F);
    std::vector<std::pair<int, PinLevel>> changes;
    c.onPinChange = [&](int pin, PinLevel l, Cycle) { changes.emplace_back(pin, l); };
    c.write(GPIO_O_DIR, 0x20);
    c.write(GPIO_O_DEN, 0x2F);
    // Direction and digital enable together give one report: PC5 becomes a driven output at its
    // data value of 0.
    ASSERT_EQ(changes.size(), 1u);
    EXPECT_EQ(changes[0], std::make_pair(5, PinLevel::Low));
    // Address bits 2 to 9 are the pin mask, so offset 0x20 << 2 lets only bit 5 of the 0xFF
    // through.
    c.write(GPIO_O_DATA + (0x20 << 2), 0xFF);  // only PC5 reached
    EXPECT_EQ(c.level(5), PinLevel::High);
    uint32_t v;
    c.read(GPIO_O_DATA_ALL, v);
    EXPECT_EQ(v, 0x2Fu) << "PC5, and the pulled-up debug pins PC0-PC3";
    c.write(GPIO_O_DATA + (0x10 << 2), 0x00);  // PC4 only: PC5 untouched
    EXPECT_EQ(c.level(5), PinLevel::High);
    c.read(GPIO_O_DATA + (0x10 << 2), v);
    EXPECT_EQ(v, 0u) << "masked read";
    c.write(GPIO_O_DATA_ALL, 0x00);
    EXPECT_EQ(changes.back(), std::make_pair(5, PinLevel::Low));
    // The three are Low on enabling, High, then Low again; the write aimed at PC4 added none.
    EXPECT_EQ(changes.size(), 3u);
    c.read(GPIO_O_AFSEL, v);
    EXPECT_EQ(v, 0x0Fu) << "the debug pins";
    EXPECT_EQ(c.read(0x600, v), Access::Unknown);
}

TEST(AnalogTest, SourcesGiveTheirVoltageOverTime)
{
    struct Case { const char *spec; double t, volts; };
    // The waves take frequency, amplitude and centre, and start at t = 0. At 440 Hz a quarter
    // period is 1/1760 s, so the sine peaks at 1.5 + 1.4 = 2.9. With only a frequency given, 1.4
    // and 1.5 are the defaults, and three quarters through gives 0.1. The triangle leaves its
    // centre upwards; the square is high in its first half.
    const Case cases[] = {
        {"1.5", 0.3, 1.5},
        {"const:0.75", 1.0, 0.75},
        {"sine:440,1.4,1.5", 0.0, 1.5},
        {"sine:440,1.4,1.5", 1.0 / 1760, 2.9},
        {"sine:440", 3.0 / 1760, 0.1},
        {"square:1000,1,1.5", 0.0001, 2.5},
        {"square:1000,1,1.5", 0.0006, 0.5},
        {"triangle:1000,1,1.5", 0.00025, 2.5},
        {"triangle:1000,1,1.5", 0.000125, 2.0},
        {"triangle:1000,1,1.5", 0.00075, 0.5},
    };
    for (const Case &c : cases)
        EXPECT_NEAR(parseAnalogSource(c.spec)->volts(c.t), c.volts, 1e-9) << c.spec << " at " << c.t;
}

TEST(AnalogTest, NoiseIsSeededAndBounded)
{
    auto a = parseAnalogSource("noise:7,0.5,1.5"), b = parseAnalogSource("noise:7,0.5,1.5"),
         c = parseAnalogSource("noise:8,0.5,1.5");
    int differ = 0;
    for (int i = 0; i < 200; ++i) {
        double t = i * 125e-6;
        // Noise has to depend on the time and not on the number of calls: a is asked four times in
        // each pass and b once, yet they must stay equal.
        EXPECT_EQ(a->volts(t), b->volts(t));
        EXPECT_GE(a->volts(t), 1.0);
        EXPECT_LE(a->volts(t), 2.0);
        differ += a->volts(t) != c->volts(t);
    }
    // Leaves room for a few chance matches between two seeds in 200 samples.
    EXPECT_GT(differ, 190);
}

TEST(AnalogTest, CsvTraceInterpolatesAndBadFilesAreRefused)
{
    std::string path = ::testing::TempDir() + "board-trace.csv";
    // The temporary stream closes at the end of this statement, so the text is on disk before the
    // parser opens it. The heading row is to be skipped.
    std::ofstream(path) << "time,voltage\n0,0\n0.001,2\n0.002,1\n";
    auto s = parseAnalogSource("csv:" + path);
    EXPECT_NEAR(s->volts(0.0005), 1.0, 1e-12);
    EXPECT_NEAR(s->volts(0.0015), 1.5, 1e-12);
    // Past the last row the last voltage holds.
    EXPECT_NEAR(s->volts(5), 1.0, 1e-12);
    std::ofstream(path) << "0,1\n0.001,x\n";
    EXPECT_THROW(parseAnalogSource("csv:" + path), std::invalid_argument);
    EXPECT_THROW(parseAnalogSource("csv:/nonexistent/trace.csv"), std::invalid_argument);
    // In turn: no frequency, a negative one, an unknown kind, a value that is no number, a seed
    // that is not whole, and one argument too many.
    for (const char *bad : {"sine:", "sine:-5", "wobble:3", "const:abc", "noise:1.5", "sine:1,2,3,4"})
        EXPECT_THROW(parseAnalogSource(bad), std::invalid_argument) << bad;
    std::remove(path.c_str());
}

TEST(AnalogTest, TenBitCodesOverZeroToThreeVolts)
{
    struct Case { double v; uint16_t code; };
    // A code is a 1024th of 3 V: 2.995 V is 1022.3 steps and gives 1022. 3.0 V would be 1024, so
    // it is held at 1023, as negative input is held at 0.
    const Case cases[] = {{-1, 0}, {0, 0}, {1.5, 512}, {0.75, 256}, {2.995, 1022}, {2.999, 1023}, {3.0, 1023}, {3.3, 1023}};
    for (const Case &c : cases)
        EXPECT_EQ(adcCode(c.v), c.code) << c.v << " V";
}

// Picoseconds at a count of eighths of a cycle, the plain way: whole
// picoseconds, rounded down, from the clock change at baseCycle.
unsigned __int128 exactPs(uint64_t basePs, uint64_t baseCycle, uint32_t hz, uint64_t eighths)
{
    // The subtraction is done in 64 bits, so eighths must not lie before the base. The 128-bit
    // result keeps the product below from overflowing.
    unsigned __int128 d = eighths - baseCycle * 8;
    // At 6 MHz, 8 eighths are 8 * 10^12 / 48000000 = 166666.67, returned as 166666.
    return basePs + d * 1000000000000ull / (uint64_t(hz) * 8);
}
// Times the board holds: picoseconds that fit in 64 bits (213 days).
bool holds(unsigned __int128 ps) { return ps >> 64 == 0; }

TEST(TimeBaseTest, PicosecondsAtAnyEighthMatchTheExactQuotient)
{
    // The clocks the board can run at, odd ones too, and counts from the
    // first eighths to far beyond the point where d * 10^12 leaves 64 bits.
    const uint32_t rates[] = {6000000, 50000000, 12000000, 3000000, 1, 7, 999983, 20000000};
    const uint64_t counts[] = {0, 1, 7, 8, 9, 47999999, 48000001, 1ull << 24, 184467440737ull,
                               // where 6 MHz's 62500 / 3 leaves 64 bits
                               295147905179352ull, 295147905179353ull, 1ull << 50, 1ull << 60, (1ull << 63) - 1};
    for (uint32_t hz : rates) {
        TimeBase tb;
        tb.reset(hz);
        for (uint64_t e : counts) {
            // Slow clocks run out of range early: at 1 Hz, 2^24 eighths still fit but the
            // 184467440737 after them do not, and such pairs are skipped.
            if (holds(exactPs(0, 0, hz, e))) {
                EXPECT_EQ(tb.psAtEighths(e), uint64_t(exactPs(0, 0, hz, e))) << hz << " Hz, " << e << " eighths";
            }
        }
        // After a change of clock the count runs from the change.
        const uint64_t at = 1000003;
        // The time at the change is itself rounded down, and the lost fraction is not carried on:
        // 1000003 cycles at 6 MHz are 166667166666.67 ps, kept as 166667166666.
        uint64_t basePs = uint64_t(exactPs(0, 0, hz, at * 8));
        if (!holds(exactPs(0, 0, hz, at * 8)))
            continue;
        tb.changed(at, 6000000);
        for (uint64_t e : counts) {
            unsigned __int128 want = exactPs(basePs, at, 6000000, at * 8 + e);
            if (holds(want)) {
                EXPECT_EQ(tb.psAtEighths(at * 8 + e), uint64_t(want)) << hz << " Hz then 6 MHz, " << e << " eighths on";
            }
        }
    }
}

TEST(TimeBaseTest, CycleAtPicosecondsIsTheFirstCycleNotBeforeIt)
{
    for (uint32_t hz : {6000000u, 50000000u, 7u}) {
        TimeBase tb;
        tb.reset(hz);
        for (Cycle c : {Cycle(0), Cycle(1), Cycle(5999999), Cycle(1) << 40}) {
            // Tests c + 1 because the second check below reaches the next cycle. This drops 2^40
            // cycles at 7 Hz.
            if (!holds(exactPs(0, 0, hz, (c + 1) * 8)))
                continue;
            uint64_t ps = tb.psAt(c);
            EXPECT_EQ(tb.cycleAtPs(ps), c) << hz << " Hz, cycle " << c;
            // At 6 MHz cycle 1 is at 166666 ps, so 166667 already belongs to cycle 2.
            EXPECT_EQ(tb.cycleAtPs(ps + 1), c + 1) << hz << " Hz, just after cycle " << c;
        }
    }
}

// A block with one event at a time, each `period` after the last; `onFire`
// lets its event reach another block, as a timer's trigger reaches the ADC.
struct Ticker : Device
{
    // A period of 0 makes a block that fires once.
    explicit Ticker(Cycle first, Cycle period = 0) : next(first), period(period) {}
    const char *name() const override { return "ticker"; }
    void reset() override {}
    Access read(uint32_t, uint32_t &v) override { return v = 0, Access::Ok; }
    Access write(uint32_t, uint32_t) override { return Access::Ok; }
    Cycle nextEvent() const override { return next; }
    void advance(Cycle t) override
    {
        while (next <= t) {
            Cycle at = next;
            fired.push_back(at);
            // Set before the callback runs, so whatever onFire asks or changes already sees this
            // block's following event.
            next = period ? at + period : kNever;
            if (onFire)
                onFire(at);
        }
        // Moves the block's own clock to t even when nothing was due.
        catchUp(t);
    }
    Cycle next, period;
    std::vector<Cycle> fired;
    std::function<void(Cycle)> onFire;
};

// One report from the scheduler: either every line is to be looked at, or those of the listed
// blocks.
struct Told
{
    bool all = false;
    std::vector<const Device *> blocks;
};

std::vector<Told> runTo(Scheduler &s, Cycle t)
{
    std::vector<Told> told;
    s.runTo(t, [&](bool all, std::span<Device *const> blocks) {
        told.push_back({all, std::vector<const Device *>(blocks.begin(), blocks.end())});
    });
    return told;
}

TEST(SchedulerTest, AnEventThatMovesAnotherBlocksEventIsSeenInTheSameStep)
{
    // b's event is brought forward by a's, to the same cycle and to a later
    // one; b comes after a in the order, as the ADC after the timers. b's
    // new time may be asked for at once, before the step reaches b.
    for (auto [delay, asked] : {std::pair{Cycle(0), false}, {Cycle(5), false}, {Cycle(0), true}}) {
        SCOPED_TRACE(asked);
        Ticker a(100, 100), b(kNever);
        std::vector<Device *> timed{&a, &b};
        Scheduler s(timed, {});
        a.onFire = [&](Cycle at) {
            b.next = at + delay;
            // Assigning next is not enough; the scheduler has to be told that b's event moved.
            s.invalidate(&b);
            if (asked) {
                EXPECT_EQ(s.nextEvent(&b), at + delay);
            }
        };
        // Uses up the first report, which covers every line, so that told below holds event steps
        // only.
        runTo(s, 0);
        std::vector<Told> told = runTo(s, 250);
        EXPECT_EQ(a.fired, (std::vector<Cycle>{100, 200})) << "delay " << delay;
        if (delay == 0) {
            // One step each time: b's event is not left for a step of its own.
            ASSERT_EQ(told.size(), 2u);
            EXPECT_EQ(told[0].blocks, (std::vector<const Device *>{&a, &b}));
        }
        EXPECT_EQ(b.fired, (std::vector<Cycle>{100 + delay, 200 + delay})) << "delay " << delay;
        // b fell back to kNever after firing, which leaves a's third event.
        EXPECT_EQ(s.nextEvent(), 300u) << "delay " << delay;
        EXPECT_EQ(b.now(), 200 + delay) << "a block's clock stays where it was last reached";
        s.catchUp(250);
        EXPECT_EQ(b.now(), 250u) << "every block's clock at the end, when asked";
        EXPECT_EQ(a.now(), 250u);
    }
}

TEST(SchedulerTest, TheLinesOfTouchedBlocksAreToldOnce)
{
    Ticker a(50), b(kNever), c(kNever);
    std::vector<Device *> timed{&a, &b, &c};
    Scheduler s(timed, {});
    std::vector<Told> told = runTo(s, 0);
    ASSERT_EQ(told.size(), 1u);
    EXPECT_TRUE(told[0].all) << "at first every line is looked at";
    EXPECT_TRUE(runTo(s, 10).empty()) << "nothing touched, nothing due";

    // Touched from outside (a register access, a byte from the host):
    // nothing due, but its lines are looked at, and its next event asked.
    c.next = 20;
    s.invalidate(&c);
    // Stops short of c's event at 20, so this report comes from the touch alone.
    told = runTo(s, 15);
    ASSERT_EQ(told.size(), 1u);
    EXPECT_FALSE(told[0].all);
    EXPECT_EQ(told[0].blocks, (std::vector<const Device *>{&c}));
    EXPECT_TRUE(c.fired.empty());

    // Each event tells its own block, alone.
    told = runTo(s, 60);
    ASSERT_EQ(told.size(), 2u);
    EXPECT_EQ(told[0].blocks, (std::vector<const Device *>{&c}));
    EXPECT_EQ(told[1].blocks, (std::vector<const Device *>{&a}));
    EXPECT_EQ(c.fired, (std::vector<Cycle>{20}));
    EXPECT_EQ(a.fired, (std::vector<Cycle>{50}));

    // Without a block named, everything counts as touched.
    s.invalidate();
    told = runTo(s, 70);
    ASSERT_EQ(told.size(), 1u);
    EXPECT_TRUE(told[0].all);
}

TEST(SchedulerTest, ABlockWithoutEventsTouchedMeansEveryLine)
{
    Ticker a(kNever), quiet(kNever);
    std::vector<Device *> timed{&a, &quiet};
    Scheduler s(timed, {&quiet});
    runTo(s, 0);
    s.invalidate(&quiet);
    std::vector<Told> told = runTo(s, 10);
    ASSERT_EQ(told.size(), 1u);
    EXPECT_TRUE(told[0].all) << "a block the scheduler does not ask has no place of its own";
}

TEST(TextTest, EscapesAndDurations)
{
    EXPECT_EQ(unescape("a\\r\\n\\t\\x1b\\e\\\\"), std::string("a\r\n\t\x1b\x1b\\"));
    // Built by length, since a plain "\0" literal would compare as an empty string.
    EXPECT_EQ(unescape("\\0"), std::string(1, '\0'));
    for (const char *bad : {"\\", "\\q", "\\x4", "\\xZZ"})
        EXPECT_THROW(unescape(bad), std::invalid_argument) << bad;
    EXPECT_EQ(escape("\r\n\t\x01z"), "\\r\\n\\t\\x01z");
    // Durations are in picoseconds, and a bare number is in seconds.
    EXPECT_EQ(parseDuration("125us"), 125000000u);
    EXPECT_EQ(parseDuration("2"), 2000000000000u);
    EXPECT_EQ(parseDuration("1.5ms"), 1500000000u);
    // The last one is well formed but too large for 64 bits of picoseconds.
    for (const char *bad : {"", "ms", "5 parsecs", "-1s", "1e30s"})
        EXPECT_THROW(parseDuration(bad), std::invalid_argument) << bad;
}

} // namespace
} // namespace board
