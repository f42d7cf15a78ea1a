// The UART's receive time-out and loop-back mode, as a PrimeCell UART has
// them: RTRIS 32 bit periods after the last frame in while the FIFO holds
// data, cleared by emptying the FIFO or by RTIC; in loop-back each frame
// sent comes back into the receiver and nothing leaves the TX pin.
#include <gtest/gtest.h>

#include <vector>

#include "hw_uart.h"
#include "uart.h"

namespace board {
namespace {

constexpr uint32_t kRt = 0x040;   // RTIM, RTRIS, RTMIS, RTIC
constexpr uint32_t kRx = 0x010;
constexpr uint32_t kLbe = 0x080;
// 6 MHz, 115200 baud, 8N1: a bit is 52 cycles, a frame 520.
constexpr Cycle kBit = 52, kFrame = 520;

class UartRxTest : public ::testing::Test
{
protected:
    Uart u{"UART0"};
    std::vector<uint8_t> sent;
    int framesStarted = 0;

    void SetUp() override
    {
        u.onTransmit = [this](uint8_t b, uint64_t, uint64_t) { sent.push_back(b); };
        u.onFrameStart = [this](uint8_t, uint64_t) { ++framesStarted; };
        wr(UART_O_IBRD, 3);
        wr(UART_O_FBRD, 16);
        wr(UART_O_LCRH, 0x70);  // 8N1, FIFOs on: the receive interrupt at 8 of 16
        wr(UART_O_CTL, UART_CTL_UARTEN | UART_CTL_TXE | UART_CTL_RXE);
    }
    uint32_t rd(uint32_t off)
    {
        uint32_t v = 0;
        EXPECT_EQ(u.read(off, v), Access::Ok) << "offset " << off;
        return v;
    }
    void wr(uint32_t off, uint32_t v) { ASSERT_EQ(u.write(off, v), Access::Ok) << "offset " << off; }
};

TEST_F(UartRxTest, TimeOutRisesThirtyTwoBitPeriodsAfterTheLastFrameWhileDataWaits)
{
    wr(UART_O_IM, kRt);
    u.send('a');
    u.send('b');
    u.advance(2 * kFrame);
    EXPECT_EQ(rd(UART_O_RIS) & (kRt | kRx), 0u) << "two bytes: under the FIFO level, no time-out yet";
    EXPECT_EQ(u.nextEvent(), 2 * kFrame + 32 * kBit);
    u.advance(2 * kFrame + 32 * kBit - 1);
    EXPECT_FALSE(u.irq());
    u.advance(2 * kFrame + 32 * kBit);
    EXPECT_EQ(rd(UART_O_RIS) & kRt, kRt);
    EXPECT_EQ(rd(UART_O_MIS), kRt);
    EXPECT_TRUE(u.irq());
    EXPECT_EQ(u.nextEvent(), kNever) << "once per quiet spell";
    // Reading one byte leaves data: the time-out stays; the last one clears it.
    EXPECT_EQ(rd(UART_O_DR), uint32_t('a'));
    EXPECT_TRUE(u.irq());
    EXPECT_EQ(rd(UART_O_DR), uint32_t('b'));
    EXPECT_FALSE(u.irq());
    EXPECT_EQ(rd(UART_O_RIS) & kRt, 0u);
}

TEST_F(UartRxTest, EachNewFrameRestartsTheTimeOutAndRticClearsIt)
{
    u.send('a');
    u.advance(kFrame + 20 * kBit);
    u.send('b');  // 20 bit periods of quiet, then another byte
    u.advance(2 * kFrame + 20 * kBit + 31 * kBit);
    EXPECT_EQ(rd(UART_O_RIS) & kRt, 0u) << "counted again from the second frame";
    u.advance(2 * kFrame + 20 * kBit + 32 * kBit);
    EXPECT_EQ(rd(UART_O_RIS) & kRt, kRt) << "raw status even while masked";
    EXPECT_FALSE(u.irq());
    wr(UART_O_ICR, kRt);
    EXPECT_EQ(rd(UART_O_RIS) & kRt, 0u);
    EXPECT_EQ(u.state().rx.size(), 2u) << "the data stays";
    u.advance(10 * kFrame);
    EXPECT_EQ(rd(UART_O_RIS) & kRt, 0u) << "not again without a new frame";
}

TEST_F(UartRxTest, NoTimeOutWhenTheFifoWasEmptiedInTime)
{
    u.send('a');
    u.advance(kFrame + 5);
    EXPECT_EQ(rd(UART_O_DR), uint32_t('a'));
    u.advance(kFrame + 40 * kBit);
    EXPECT_EQ(rd(UART_O_RIS) & kRt, 0u);
}

TEST_F(UartRxTest, LoopBackReceivesWhatIsSentAndKeepsTheTxPinQuiet)
{
    wr(UART_O_CTL, UART_CTL_UARTEN | UART_CTL_TXE | UART_CTL_RXE | kLbe);
    EXPECT_EQ(rd(UART_O_CTL) & kLbe, kLbe);
    u.send('x');  // the far end: held on the line while the receiver listens to TX
    wr(UART_O_DR, 'h');
    wr(UART_O_DR, 'i');
    u.advance(kFrame - 1);
    EXPECT_TRUE(rd(UART_O_FR) & UART_FR_RXFE);
    u.advance(2 * kFrame);
    EXPECT_TRUE(sent.empty()) << "nothing leaves the TX pin";
    EXPECT_EQ(framesStarted, 0) << "the TX line stays high";
    EXPECT_EQ(rd(UART_O_DR), uint32_t('h'));
    EXPECT_EQ(rd(UART_O_DR), uint32_t('i'));
    EXPECT_TRUE(rd(UART_O_FR) & UART_FR_RXFE);
    EXPECT_EQ(u.state().framesOut, 0u);
    // Loop-back off: the far end's byte comes in, and frames go out again.
    wr(UART_O_CTL, UART_CTL_UARTEN | UART_CTL_TXE | UART_CTL_RXE);
    wr(UART_O_DR, 'o');
    u.advance(3 * kFrame);
    EXPECT_EQ(rd(UART_O_DR), uint32_t('x'));
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_EQ(sent[0], 'o');
}

TEST_F(UartRxTest, LoopBackFillsTheFifoAndOverrunsLikeTheLine)
{
    wr(UART_O_CTL, UART_CTL_UARTEN | UART_CTL_TXE | UART_CTL_RXE | kLbe);
    for (int i = 0; i < 16; ++i)
        wr(UART_O_DR, uint8_t('a' + i));
    u.advance(16 * kFrame);
    EXPECT_TRUE(rd(UART_O_FR) & UART_FR_RXFF);
    EXPECT_EQ(rd(UART_O_RIS) & kRx, kRx);
    wr(UART_O_DR, 'z');
    u.advance(17 * kFrame);
    EXPECT_EQ(rd(UART_O_RSR) & 0x8, 0x8u) << "overrun";
    u.advance(17 * kFrame + 32 * kBit);
    EXPECT_EQ(rd(UART_O_RIS) & kRt, kRt);
}

} // namespace
} // namespace board
