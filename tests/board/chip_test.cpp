// The blocks beyond the firmware's own on the board with the core: an
// image of our own drives ports B, D and E, takes Timer 1 and 2 interrupts
// at their periods, sees an edge from a pin driven by the script of
// outside levels, and reads UART1's loop-back through its receive time-out.
#include <gtest/gtest.h>

#include "board.h"

namespace board {
namespace {

const std::string kImages = VELTRANE_BOARD_IMAGES;

// Runs to a cycle count.
struct Until : Host
{
    Cycle end;
    explicit Until(Cycle c) : end(c) {}
    bool boundary(Board &b) override { return b.now() < end; }
    Cycle limit(Board &) override { return end; }
};

uint32_t word(const Board &b, const char *sym)
{
    auto a = b.image().symbol(sym);
    EXPECT_TRUE(a) << sym;
    return a ? b.readWord(*a) : 0xDEADBEEF;
}

constexpr uint64_t kMs = 1000000000ull;

TEST(ChipBlocks, PortsTimersAndLoopBackOnTheBoard)
{
    BoardOptions o;
    // PE0 high from reset; PB3 pulled low at 5 ms, let go at 6 ms (its
    // pull-up brings it back), driven low again at 7 ms.
    o.gpio = {{'E', 0, 1, 0}, {'B', 3, 0, 5 * kMs}, {'B', 3, -1, 6 * kMs}, {'B', 3, 0, 7 * kMs}};
    Board b(loadImage(kImages + "/chip.elf", memoryMap()), o);
    // The image keeps the reset clock; it runs 10.5 ms.
    Cycle end = b.cycleAtPs(10 * kMs + kMs / 2);
    std::vector<std::pair<int, uint8_t>> out;
    b.onUartByte = [&](int n, uint8_t byte, uint64_t) { out.emplace_back(n, byte); };
    std::vector<std::tuple<char, int, PinLevel, uint64_t>> pins;
    b.onPin = [&](char port, int pin, PinLevel l, uint64_t ps) { pins.emplace_back(port, pin, l, ps); };
    Until h(end);
    RunEnd e = b.run(h);
    EXPECT_EQ(e.reason, EndReason::Host) << e.message;

    EXPECT_EQ(word(b, "pb_read"), 0x09u) << "PB0 and PB3 high: masked writes, the pull-up";
    EXPECT_EQ(word(b, "pb3_start"), 0x08u);
    EXPECT_EQ(word(b, "pd4_no_den"), 0u) << "digital function off reads 0";
    EXPECT_EQ(word(b, "pe0_start"), 0x01u) << "driven from reset";
    EXPECT_EQ(word(b, "pe_read"), 0x03u) << "PE1 written, PE0 driven, nothing above";

    EXPECT_EQ(word(b, "gpiob_count"), 2u) << "the falling edges at 5 and 7 ms";
    EXPECT_EQ(word(b, "gpiob_ris"), 0x08u);
    // The timers start within the first few hundred cycles: whole periods of
    // 6000, 3000 and 2 x 5000 cycles up to the end.
    auto periods = [&](Cycle p) {
        EXPECT_EQ((end - 500) / p, end / p) << "the end lies too close to a time-out";
        return uint32_t(end / p);
    };
    EXPECT_EQ(word(b, "t1_count"), periods(6000));
    EXPECT_EQ(word(b, "t2a_count"), periods(3000));
    EXPECT_EQ(word(b, "t2b_count"), periods(10000));
    EXPECT_GE(word(b, "t1_count"), 10u);
    EXPECT_EQ(b.handlerStats().at(16 + 21).entries, periods(6000)) << "Timer1A is interrupt 21";
    EXPECT_EQ(b.handlerStats().at(16 + 23).entries, periods(3000)) << "Timer2A is interrupt 23";
    EXPECT_EQ(b.handlerStats().at(16 + 24).entries, periods(10000)) << "Timer2B is interrupt 24";

    EXPECT_EQ(word(b, "rt_count"), 1u) << "one receive time-out after the three bytes";
    EXPECT_EQ(word(b, "uart_mis"), 0x40u);
    EXPECT_EQ(word(b, "rx_len"), 3u);
    auto rx = *b.image().symbol("rx_bytes");
    EXPECT_EQ(b.readWord(rx) & 0xFFFFFF, uint32_t('a' | 'b' << 8 | 'c' << 16));
    EXPECT_TRUE(out.empty()) << "in loop-back nothing leaves UART1's TX pin";

    // The outside's changes of PB3, as the waveform sees them.
    std::vector<std::pair<PinLevel, uint64_t>> pb3;
    for (auto &[port, pin, l, ps] : pins)
        if (port == 'B' && pin == 3)
            pb3.emplace_back(l, ps);
    ASSERT_EQ(pb3.size(), 4u);
    EXPECT_EQ(pb3[0].first, PinLevel::High) << "the pull-up switched on";
    EXPECT_EQ(pb3[1], std::make_pair(PinLevel::Low, 5 * kMs));
    EXPECT_EQ(pb3[2], std::make_pair(PinLevel::High, 6 * kMs));
    EXPECT_EQ(pb3[3], std::make_pair(PinLevel::Low, 7 * kMs));
}

} // namespace
} // namespace board
