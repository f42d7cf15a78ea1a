// The UART model against how a PrimeCell UART behaves: FIFO depths and
// flags, frame timing from the divisors, reception at the line rate.
#include <gtest/gtest.h>

#include <vector>

#include "hw_uart.h"
#include "uart.h"

namespace board {
namespace {

// Sets up a Uart through its registers, feeds it bytes from both sides and checks flags, data and
// frame times at chosen cycles. Stores to UART_O_DR queue bytes to transmit, and onTransmit
// records each finished frame in `sent`; u.send() plays the far end of the line, whose bytes
// arrive one frame time apart once the receiver is on. Nothing moves until at() advances the
// model, and it takes an absolute cycle, not a step. Most tests call configure() first, since
// frames need a divisor and an enabled UART.
struct Sent
{
    uint8_t byte;
    // A bit lasts 16 x (IBRD + FBRD/64) cycles, a multiple of a quarter cycle, and half of that in
    // high-speed mode. Eighths therefore hold every frame time as a whole number.
    uint64_t start, end;  // eighths of a cycle
};

class UartTest : public ::testing::Test
{
protected:
    Uart u{"UART0"};
    std::vector<Sent> sent;

    void SetUp() override
    {
        u.onTransmit = [this](uint8_t b, uint64_t s, uint64_t e) { sent.push_back({b, s, e}); };
    }
    uint32_t rd(uint32_t off)
    {
        uint32_t v = 0;
        EXPECT_EQ(u.read(off, v), Access::Ok) << "offset " << off;
        return v;
    }
    void wr(uint32_t off, uint32_t v) { ASSERT_EQ(u.write(off, v), Access::Ok) << "offset " << off; }
    // The console's set-up: 6 MHz, 115200 baud, 8N1.
    void configure(uint32_t lcrh = 0x70, uint32_t ibrd = 3, uint32_t fbrd = 16)
    {
        wr(UART_O_IBRD, ibrd);
        wr(UART_O_FBRD, fbrd);
        // On a PrimeCell UART the divisors take effect with a write to LCRH, so this store follows
        // theirs.
        wr(UART_O_LCRH, lcrh);
        wr(UART_O_CTL, UART_CTL_UARTEN | UART_CTL_TXE | UART_CTL_RXE);
    }
    void at(Cycle c) { u.advance(c); }
};

TEST_F(UartTest, ResetFlagsShowEmptyFifosAndIdleLine)
{
    EXPECT_EQ(rd(UART_O_FR), UART_FR_TXFE | UART_FR_RXFE);
    EXPECT_EQ(rd(UART_O_CTL), UART_CTL_TXE | UART_CTL_RXE);  // UART itself off
}

TEST_F(UartTest, FramesLeaveAtTheDivisorsRate)
{
    configure();
    // 6 MHz / (16 x (3 + 16/64)) = 115385 baud: a bit is 52 cycles, a frame 520.
    EXPECT_NEAR(u.baud(6000000), 115384.6, 0.1);
    for (char c : std::string("abc"))
        wr(UART_O_DR, uint8_t(c));
    at(10000);
    ASSERT_EQ(sent.size(), 3u);
    for (size_t i = 0; i < 3; ++i) {
        EXPECT_EQ(sent[i].byte, "abc"[i]);
        // The times are in eighths, so with 520 cycles a frame the starts are 0, 4160 and 8320.
        EXPECT_EQ(sent[i].start, 8 * 520 * i) << "frames follow without a gap";
        EXPECT_EQ(sent[i].end - sent[i].start, 8u * 520);
    }
}

TEST_F(UartTest, FrameLengthFollowsLineControl)
{
    struct Case { uint32_t lcrh; int bits; };
    const Case cases[] = {
        {0x60, 10}, {0x40, 9}, {0x20, 8}, {0x00, 7},   // 8, 7, 6, 5 data bits
        {0x68, 11}, {0x62, 11}, {0x6A, 12},            // two stop bits, parity, both
    };
    // A frame is one start bit, the data bits, an optional parity bit and one or two stop bits:
    // 0x6A gives 1 + 8 + 1 + 2 = 12. The length comes from LCRH alone, so these UARTs are never
    // enabled.
    for (const Case &c : cases) {
        Uart v{"U"};
        v.write(UART_O_IBRD, 3);
        v.write(UART_O_FBRD, 16);
        v.write(UART_O_LCRH, c.lcrh);
        EXPECT_EQ(v.frameBits(), c.bits) << "LCRH " << std::hex << c.lcrh;
    }
}

TEST_F(UartTest, HighSpeedHalvesTheBitTime)
{
    configure();
    uint64_t normal = u.bitEighths();
    wr(UART_O_CTL, UART_CTL_UARTEN | UART_CTL_TXE | UART_CTL_RXE | UART_CTL_HSE);
    // Eight clocks a bit in place of sixteen: 52 cycles become 26, or 416 eighths become 208.
    EXPECT_EQ(u.bitEighths() * 2, normal);
    EXPECT_NEAR(u.baud(6000000), 230769.2, 0.1);
}

TEST_F(UartTest, TransmitFifoHoldsSixteenThenReportsFull)
{
    configure();
    // With the transmitter running, a byte could move on to the shifter and make room for a
    // seventeenth.
    wr(UART_O_CTL, 0);  // hold the transmitter so nothing drains
    for (int i = 0; i < 15; ++i)
        wr(UART_O_DR, 'x');
    EXPECT_FALSE(rd(UART_O_FR) & UART_FR_TXFF);
    wr(UART_O_DR, 'x');
    uint32_t fr = rd(UART_O_FR);
    EXPECT_TRUE(fr & UART_FR_TXFF);
    EXPECT_TRUE(fr & UART_FR_BUSY);
    EXPECT_FALSE(fr & UART_FR_TXFE);
    wr(UART_O_DR, 'y');  // dropped, as on the chip
    EXPECT_EQ(u.state().tx.size(), 16u);
}

TEST_F(UartTest, WithFifosOffTheHoldingRegisterIsOneDeep)
{
    configure(0x60);
    wr(UART_O_CTL, 0);
    wr(UART_O_DR, 'a');
    EXPECT_TRUE(rd(UART_O_FR) & UART_FR_TXFF);
    u.send('1');
    u.send('2');
    // TXE stays off, so 'a' is not sent. Both received bytes were queued before this store, and
    // the first frame is timed from here, cycle 0, ending at 520.
    wr(UART_O_CTL, UART_CTL_UARTEN | UART_CTL_RXE);
    at(520);
    uint32_t fr = rd(UART_O_FR);
    EXPECT_TRUE(fr & UART_FR_RXFF);
    EXPECT_FALSE(fr & UART_FR_RXFE);
    at(1040);  // the second frame finds the receiver full
    // The byte already held survives and the later '2' is lost. The mask drops the error bits that
    // the data register carries above the byte.
    EXPECT_EQ(rd(UART_O_DR) & 0xFF, '1');
    EXPECT_EQ(rd(UART_O_RSR) & 0x8, 0x8u) << "overrun flagged";
}

TEST_F(UartTest, BusyStaysUntilTheStopBitHasGone)
{
    configure();
    wr(UART_O_DR, 'a');
    at(519);
    EXPECT_TRUE(rd(UART_O_FR) & UART_FR_BUSY);
    EXPECT_TRUE(rd(UART_O_FR) & UART_FR_TXFE) << "the FIFO is empty while the shifter works";
    at(520);
    EXPECT_EQ(rd(UART_O_FR) & (UART_FR_BUSY | UART_FR_TXFE), UART_FR_TXFE);
    EXPECT_EQ(u.nextEvent(), kNever);
}

TEST_F(UartTest, ReceptionTakesAFrameTimeEachAndWaitsForTheReceiver)
{
    configure();
    wr(UART_O_CTL, UART_CTL_UARTEN | UART_CTL_TXE);  // receiver off
    u.send('\r');
    u.send('\n');
    at(5000);
    EXPECT_TRUE(rd(UART_O_FR) & UART_FR_RXFE) << "nothing arrives while the receiver is off";
    // The waiting bytes start now and not when they were sent: the first is in at 5000 + 520 and
    // the second at 6040.
    wr(UART_O_CTL, UART_CTL_UARTEN | UART_CTL_TXE | UART_CTL_RXE);
    EXPECT_EQ(u.nextEvent(), 5000u + 520);
    at(5519);
    EXPECT_TRUE(rd(UART_O_FR) & UART_FR_RXFE);
    at(5520);
    EXPECT_EQ(rd(UART_O_DR), uint32_t('\r'));
    at(6039);
    EXPECT_TRUE(rd(UART_O_FR) & UART_FR_RXFE);
    at(6040);
    EXPECT_EQ(rd(UART_O_DR), uint32_t('\n'));
}

TEST_F(UartTest, ReceiveFifoIsSixteenDeepThenOverruns)
{
    configure();
    for (int i = 0; i < 18; ++i)
        u.send(uint8_t('a' + i));
    // All 18 frames have arrived by now. The first sixteen, 'a' to 'p', stay in the FIFO and the
    // last two are lost.
    at(18 * 520);
    EXPECT_TRUE(rd(UART_O_FR) & UART_FR_RXFF);
    EXPECT_EQ(u.state().rx.size(), 16u);
    for (int i = 0; i < 16; ++i)
        EXPECT_EQ(rd(UART_O_DR) & 0xFF, uint32_t('a' + i));
    EXPECT_TRUE(rd(UART_O_FR) & UART_FR_RXFE);
    EXPECT_EQ(rd(UART_O_RSR), 0x8u);
    // The overrun flag outlives the emptied FIFO. The value stored is 0, so it is the write itself
    // that clears the flag, not a bit set in it.
    wr(UART_O_RSR, 0);
    EXPECT_EQ(rd(UART_O_RSR), 0u);
}

TEST_F(UartTest, InjectedErrorsRideInDataBitsElevenToEight)
{
    configure();
    u.send('A', UART_DR_FE);
    u.send('B', UART_DR_PE | UART_DR_BE);
    u.send('C');
    at(3 * 520);
    EXPECT_EQ(rd(UART_O_DR), 0x141u);
    // RSR shows the errors of the byte last read from DR, moved down by eight bits: 0x141 leaves
    // 0x1. It has to be read before the next byte is taken.
    EXPECT_EQ(rd(UART_O_RSR), 0x1u);
    EXPECT_EQ(rd(UART_O_DR), 0x642u);
    EXPECT_EQ(rd(UART_O_DR), uint32_t('C'));
    EXPECT_NE(rd(UART_O_RIS) & 0x080, 0u) << "framing error raised its status";
}

TEST_F(UartTest, FlagRegisterIgnoresStoresAndUnknownOffsetsAreReported)
{
    wr(UART_O_FR, 0);
    EXPECT_EQ(rd(UART_O_FR), UART_FR_TXFE | UART_FR_RXFE);
    uint32_t v;
    EXPECT_EQ(u.read(0x100, v), Access::Unknown);
    EXPECT_EQ(u.write(0x048, 1), Access::Unknown);
}

TEST_F(UartTest, WithoutADivisorNothingMoves)
{
    wr(UART_O_LCRH, 0x70);
    wr(UART_O_CTL, 0x301);
    wr(UART_O_DR, 'a');
    at(1000000);
    EXPECT_TRUE(sent.empty());
    // Without a divisor there is no bit time, so the byte waits however far the clock runs, and a
    // waiting byte counts as busy.
    EXPECT_TRUE(rd(UART_O_FR) & UART_FR_BUSY);
}

} // namespace
} // namespace board
