// GPIO ports B to E beside A and C: the pins each port has on the 48-pin
// package, masked data reads and writes, what inputs read from pulls and
// from outside, the debug pins' reset values, the interrupt logic, and the
// script of outside levels with its command-line form.
#include <gtest/gtest.h>

#include <vector>

#include "chip_options.h"
#include "gpio.h"
#include "hw_gpio.h"
#include "pin_inputs.h"

namespace board {
namespace {

// Each port test builds a fresh Gpio, sets it up with whole-register writes through wr, moves pins
// from outside with drive and release, and checks what rd, level and irq report. Order matters in
// the interrupt tests: pins are enabled and pulled to their idle level before sense and mask are
// set, so the set-up leaves no raw status behind. The option tests use no Gpio: one checks the
// fields and error texts of parsePinChange, the other records what PinInputs passes to its apply
// callback.
constexpr uint32_t kIs = 0x404, kIbe = 0x408, kIev = 0x40C, kIm = 0x410, kRis = 0x414, kMis = 0x418, kIcr = 0x41C;
constexpr uint32_t kOdr = 0x50C, kPur = 0x510, kPdr = 0x514;

uint32_t rd(Gpio &g, uint32_t o)
{
    // The odd start value makes a read that answers Ok without storing anything fail the caller's
    // comparison.
    uint32_t v = 0xDEAD;
    EXPECT_EQ(g.read(o, v), Access::Ok) << g.name() << " offset " << o;
    return v;
}

// A failed ASSERT returns only from wr, so the calling test still runs on.
void wr(Gpio &g, uint32_t o, uint32_t v) { ASSERT_EQ(g.write(o, v), Access::Ok) << g.name() << " offset " << o; }

// The mask travels in the address, shifted past the two byte bits: mask 0x02 adds 0x08, mask 0xFF
// adds 0x3FC.
uint32_t data(uint32_t mask) { return GPIO_O_DATA + (mask << 2); }

TEST(GpioPorts, EachPortHasThePinsOfTheFortyEightPinPackage)
{
    struct Case { char port; uint32_t pins; };
    for (Case c : {Case{'A', 0x3F}, Case{'B', 0xFF}, Case{'C', 0xFF}, Case{'D', 0xFF}, Case{'E', 0x03}}) {
        Gpio g(c.port);
        EXPECT_EQ(g.pins(), c.pins) << c.port;
        // Every bonded pin an output driving 1: the absent ones stay out of it.
        wr(g, GPIO_O_AFSEL, 0);
        wr(g, GPIO_O_DIR, 0xFF);
        wr(g, GPIO_O_DEN, 0xFF);
        wr(g, GPIO_O_DATA_ALL, 0xFF);
        EXPECT_EQ(rd(g, GPIO_O_DIR), c.pins) << c.port;
        EXPECT_EQ(rd(g, GPIO_O_DEN), c.pins) << c.port;
        EXPECT_EQ(rd(g, GPIO_O_DATA_ALL), c.pins) << c.port;
        // For port E the mask 0x03 means pins 0 and 1 are High and pins 2 to 7 must stay Floating.
        for (int pin = 0; pin < 8; ++pin)
            EXPECT_EQ(g.level(pin), (c.pins >> pin) & 1 ? PinLevel::High : PinLevel::Floating) << c.port << pin;
    }
    EXPECT_THROW(Gpio('F'), std::invalid_argument);
}

TEST(GpioPorts, MaskedWritesReachOnlyTheAddressedPinsOnEveryPort)
{
    for (char port : {'B', 'D', 'E'}) {
        Gpio g(port);
        std::vector<std::pair<int, PinLevel>> changes;
        g.onPinChange = [&](int pin, PinLevel l, Cycle) { changes.emplace_back(pin, l); };
        wr(g, GPIO_O_DIR, 0x03);
        wr(g, GPIO_O_DEN, 0x03);
        // Turning the pins into enabled outputs can itself report changes, so these are dropped
        // before the masked write is counted.
        changes.clear();
        wr(g, data(0x02), 0xFF);  // pin 1 only
        EXPECT_EQ(g.level(0), PinLevel::Low) << port;
        EXPECT_EQ(g.level(1), PinLevel::High) << port;
        ASSERT_EQ(changes.size(), 1u) << port;
        EXPECT_EQ(changes[0], std::make_pair(1, PinLevel::High)) << port;
        EXPECT_EQ(rd(g, data(0x03)), 0x02u) << port;
        EXPECT_EQ(rd(g, data(0x01)), 0x00u) << port << ": pin 0 not in the mask's reach reads 0";
        // Both writes keep the other pin: data goes from 0x02 to 0x03, then to 0x01.
        wr(g, data(0x01), 0xFF);
        wr(g, data(0x02), 0x00);
        EXPECT_EQ(rd(g, GPIO_O_DATA_ALL), 0x01u) << port;
    }
}

TEST(GpioPorts, InputsReadTheirPullWhenUndrivenAndTheOutsideWhenDriven)
{
    Gpio b('B');
    wr(b, GPIO_O_DEN, 0x0F);
    wr(b, kPur, 0x01);
    wr(b, kPdr, 0x02);
    EXPECT_EQ(rd(b, data(0x0F)), 0x01u) << "PB0 pulled up, PB1 down, PB2-3 floating read 0";
    EXPECT_EQ(b.level(0), PinLevel::High);
    EXPECT_EQ(b.level(1), PinLevel::Low);
    EXPECT_EQ(b.level(2), PinLevel::Floating);
    b.drive(0, false);
    b.drive(1, true);
    b.drive(2, true);
    EXPECT_EQ(rd(b, data(0x0F)), 0x06u) << "what the outside drives wins over the pulls";
    b.release(0);
    b.release(1);
    // PB2 is still driven high (0x04) and PB0 is back on its pull-up (0x01), which gives 0x05.
    EXPECT_EQ(rd(b, data(0x0F)), 0x05u) << "released: back to the pulls";
    // The write covers the whole register, so PB0 loses its pull-up as PB1 gains one; with PB2
    // still driven the port reads 0x02 + 0x04 = 0x06.
    wr(b, kPur, 0x02);  // a pull-up replaces the pull-down
    EXPECT_EQ(rd(b, kPdr), 0x00u);
    EXPECT_EQ(rd(b, data(0x0F)), 0x06u);
}

TEST(GpioPorts, ReadsWithTheDigitalEnableOffReturnZero)
{
    Gpio d('D');
    wr(d, GPIO_O_DIR, 0x01);
    wr(d, kPur, 0x02);
    d.drive(2, true);
    wr(d, GPIO_O_DATA_ALL, 0x01);
    EXPECT_EQ(rd(d, GPIO_O_DATA_ALL), 0x00u) << "output, pulled-up and driven pins, all with DEN off";
    EXPECT_EQ(d.level(0), PinLevel::Floating) << "an output with DEN off does not drive";
    // Enabling the pins shows that the earlier set-up was kept: output 0x01, pull-up 0x02 and
    // outside level 0x04 add up to 0x07.
    wr(d, GPIO_O_DEN, 0x07);
    EXPECT_EQ(rd(d, GPIO_O_DATA_ALL), 0x07u);
}

TEST(GpioPorts, OpenDrainOutputsDriveOnlyTheirZeros)
{
    Gpio e('E');
    wr(e, GPIO_O_DIR, 0x01);
    wr(e, GPIO_O_DEN, 0x01);
    wr(e, kOdr, 0x01);
    wr(e, GPIO_O_DATA_ALL, 0x00);
    EXPECT_EQ(e.level(0), PinLevel::Low);
    wr(e, GPIO_O_DATA_ALL, 0x01);
    EXPECT_EQ(e.level(0), PinLevel::Floating) << "released";
    wr(e, kPur, 0x01);
    EXPECT_EQ(e.level(0), PinLevel::High);
    // The data register still holds 1, but the read returns the level on the line, where the
    // outside low beats the pull-up.
    e.drive(0, false);
    EXPECT_EQ(rd(e, GPIO_O_DATA_ALL), 0x00u) << "another device holds the line low";
}

TEST(GpioPorts, DebugPinsLeaveResetOnTheirJtagFunction)
{
    Gpio c('C'), b('B'), a('A');
    EXPECT_EQ(rd(c, GPIO_O_AFSEL), 0x0Fu);
    EXPECT_EQ(rd(c, GPIO_O_DEN), 0x0Fu);
    EXPECT_EQ(rd(c, kPur), 0x0Fu);
    EXPECT_EQ(rd(b, GPIO_O_AFSEL), 0x80u) << "PB7 is TRST";
    EXPECT_EQ(rd(b, GPIO_O_DEN), 0x80u);
    EXPECT_EQ(rd(b, kPur), 0x80u);
    EXPECT_EQ(rd(a, GPIO_O_AFSEL), 0x00u);
    EXPECT_EQ(rd(a, GPIO_O_DEN), 0x00u);
    EXPECT_EQ(rd(a, kPur), 0x00u);
    EXPECT_EQ(c.level(0), PinLevel::Peripheral);
    EXPECT_EQ(rd(c, data(0x0F)), 0x0Fu) << "the pulled-up debug inputs read high";
    // A program that takes PC0-PC3 for GPIO and a reset of the port.
    wr(c, GPIO_O_AFSEL, 0);
    wr(c, kPur, 0);
    // With AFSEL and the pull-ups cleared, the pins are still digitally enabled but nothing drives
    // them, so they read 0.
    EXPECT_EQ(rd(c, data(0x0F)), 0x00u);
    c.reset();
    EXPECT_EQ(rd(c, GPIO_O_AFSEL), 0x0Fu);
}

TEST(GpioPorts, EdgeInterruptsFromOutsideChanges)
{
    Gpio b('B');
    // Bit 7 has to be in this value: without it PB7 would drop from 1 to 0, a falling edge that
    // would latch in RIS and spoil the zero check below.
    wr(b, GPIO_O_DEN, 0x8F);  // PB7 (TRST) keeps its digital function
    wr(b, kPur, 0x8F);  // all four read 1 to start with (and PB7 keeps its pull-up)
    wr(b, kIev, 0x02);  // PB1 rising; PB0 falling
    wr(b, kIbe, 0x04);  // PB2 both edges
    wr(b, kIm, 0x07);
    EXPECT_EQ(rd(b, kRis), 0x00u);
    EXPECT_FALSE(b.irq());
    b.drive(0, false);  // falling on PB0
    EXPECT_EQ(rd(b, kRis), 0x01u);
    EXPECT_TRUE(b.irq());
    b.drive(1, false);  // falling on PB1: it waits for a rising one
    EXPECT_EQ(rd(b, kRis), 0x01u);
    b.drive(1, true);
    EXPECT_EQ(rd(b, kRis), 0x03u);
    b.drive(2, false);
    b.drive(3, false);  // PB3 falls too, but is masked
    EXPECT_EQ(rd(b, kRis), 0x0Fu);
    // MIS is RIS and IM together: 0x0F & 0x07 = 0x07.
    EXPECT_EQ(rd(b, kMis), 0x07u);
    wr(b, kIcr, 0x0F);
    EXPECT_EQ(rd(b, kRis), 0x00u);
    EXPECT_FALSE(b.irq());
    b.drive(2, true);  // the other edge of PB2
    EXPECT_EQ(rd(b, kMis), 0x04u);
    b.drive(0, false);  // no change: no edge
    // PB2 holds the only pending bit, so irq falling here also proves that driving PB0 low again
    // latched nothing.
    wr(b, kIcr, 0x04);
    EXPECT_FALSE(b.irq());
}

TEST(GpioPorts, LevelInterruptsHoldWhileTheLevelDoes)
{
    Gpio d('D');
    wr(d, GPIO_O_DEN, 0x30);
    wr(d, kPdr, 0x10);
    wr(d, kPur, 0x20);
    // Until the next write sets IEV, PD4 at its pulled-down 0 matches a low-level sense; RIS
    // reading 0 afterwards shows that level status is not latched.
    wr(d, kIs, 0x30);
    wr(d, kIev, 0x10);  // PD4 high level, PD5 low level
    wr(d, kIm, 0x30);
    EXPECT_EQ(rd(d, kRis), 0x00u);
    d.drive(4, true);
    EXPECT_EQ(rd(d, kMis), 0x10u);
    wr(d, kIcr, 0x10);
    EXPECT_EQ(rd(d, kMis), 0x10u) << "clearing has no effect while the level holds";
    d.drive(4, false);
    EXPECT_EQ(rd(d, kMis), 0x00u);
    d.drive(5, false);
    EXPECT_TRUE(d.irq());
    // No ICR write is needed: the pull-up takes PD5 high, which ends the low-level condition and
    // drops irq.
    d.release(5);
    EXPECT_FALSE(d.irq()) << "back to its pull-up";
}

TEST(GpioPorts, OutputsRaiseTheirOwnEdges)
{
    Gpio e('E');
    wr(e, GPIO_O_DIR, 0x02);
    wr(e, GPIO_O_DEN, 0x02);
    wr(e, kIev, 0x02);
    wr(e, kIm, 0x02);
    // The pin was enabled with data 0, so this write takes it from low to high.
    wr(e, GPIO_O_DATA_ALL, 0x02);
    EXPECT_TRUE(e.irq()) << "software-triggered rising edge on PE1";
}

TEST(GpioPorts, WhatTheOutsideDrivesSurvivesAReset)
{
    Gpio b('B');
    b.drive(3, true);
    b.reset();
    // The reset cleared the digital enable, so it must be set again before the outside level can
    // be read.
    wr(b, GPIO_O_DEN, 0x08);
    EXPECT_EQ(rd(b, data(0x08)), 0x08u);
}

} // namespace
} // namespace board

namespace board {
namespace {

TEST(GpioOption, ItemsNameAPinALevelAndATime)
{
    struct Case { const char *item; char port; int pin, level; uint64_t ps; };
    // Times are in picoseconds, so 5ms is 5000000000, and an item without a time means 0. Level -1
    // stands for z, the pin let go.
    const Case cases[] = {
        {"PB3=1", 'B', 3, 1, 0},
        {"B.3=0@5ms", 'B', 3, 0, 5000000000ull},
        {"pe1=z@1.5us", 'E', 1, -1, 1500000},
        {"PA5=Z", 'A', 5, -1, 0},
        {"D.7=1@2s", 'D', 7, 1, 2000000000000ull},
    };
    for (const Case &c : cases) {
        PinChange p = parsePinChange(c.item);
        EXPECT_EQ(p.port, c.port) << c.item;
        EXPECT_EQ(p.pin, c.pin) << c.item;
        EXPECT_EQ(p.level, c.level) << c.item;
        EXPECT_EQ(p.ps, c.ps) << c.item;
    }
    struct Bad { const char *item, *says; };
    const Bad bad[] = {
        {"PA6=1", "port A has pins 0 to 5"},
        {"PE2=0", "port E has pins 0 to 1"},
        {"PF0=1", "ports A to E"},
        {"PB8=1", "not a pin"},
        {"PB3", "expected PIN=LEVEL"},
        {"PB3=high", "the level is 0, 1 or z"},
        {"PB3=1@soon", "not a duration"},
    };
    for (const Bad &b : bad) {
        // A missing throw is reported by ADD_FAILURE; an exception of another type escapes the
        // catch and fails the whole test.
        try {
            parsePinChange(b.item);
            ADD_FAILURE() << b.item << " was taken";
        } catch (const std::invalid_argument &e) {
            EXPECT_NE(std::string(e.what()).find(b.says), std::string::npos) << b.item << ": " << e.what();
            EXPECT_NE(std::string(e.what()).find("--gpio"), std::string::npos) << e.what();
        }
    }
}

TEST(GpioOption, PinScriptHandsChangesOverAtTheirCycles)
{
    // 1 cycle a microsecond; changes given out of order keep their order at equal times.
    PinInputs s({{'B', 3, 0, 5000000}, {'E', 0, 1, 0}, {'B', 3, 1, 2000000}, {'B', 3, -1, 5000000}});
    std::vector<std::pair<PinChange, Cycle>> seen;
    // Rounds up so that no change comes early: 2000000 ps gives cycle 2, 2000001 ps would give 3.
    s.cycleAt = [](uint64_t ps) { return Cycle((ps + 999999) / 1000000); };
    s.apply = [&](const PinChange &c, Cycle at) { seen.emplace_back(c, at); };
    // Both callbacks must be in place by now, because the reset already hands its releases to
    // apply.
    s.reset();
    s.advance(0);
    // The reset lets go of every pin the script names, then makes the changes at 0.
    ASSERT_EQ(seen.size(), 5u);
    // There is one release per script entry, not per distinct pin: three for PB3 and one for PE0.
    for (int i = 0; i < 4; ++i)
        EXPECT_EQ(seen[i].first.level, -1);
    EXPECT_EQ(seen[4].first.port, 'E');
    EXPECT_EQ(s.nextEvent(), 2u);
    s.advance(4);
    ASSERT_EQ(seen.size(), 6u);
    // Advancing to 4 passes the change due at 2, and apply gets the due cycle, not the cycle
    // reached.
    EXPECT_EQ(seen[5].second, 2u);
    EXPECT_EQ(s.nextEvent(), 5u);
    s.advance(100);
    ASSERT_EQ(seen.size(), 8u);
    // Both changes fall on cycle 5 and come in list order, 0 before the release, although the 2 us
    // entry stood between them.
    EXPECT_EQ(seen[6].first.level, 0);
    EXPECT_EQ(seen[7].first.level, -1);
    EXPECT_EQ(seen[7].second, 5u);
    EXPECT_EQ(s.nextEvent(), kNever);
}

} // namespace
} // namespace board
