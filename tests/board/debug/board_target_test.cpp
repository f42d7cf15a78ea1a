// The board as the debugger sees it, halted at reset: registers from the
// engine, memory as stored, register blocks peeked whatever their clocks.
#include <gtest/gtest.h>

#include "board_target.h"
#include "hw_memmap.h"
#include "hw_uart.h"

namespace board::debug {
namespace {

const std::string kImages = VELTRANE_BOARD_IMAGES;

class BoardTargetTest : public ::testing::Test
{
protected:
    Board b{loadImage(kImages + "/capture.elf", memoryMap()), {}};
    BoardTarget t{b};

    uint32_t word(uint32_t addr)
    {
        uint8_t w[4] = {};
        EXPECT_EQ(t.readMemory(addr, w, 4), 4u) << std::hex << addr;
        return uint32_t(w[0]) | uint32_t(w[1]) << 8 | uint32_t(w[2]) << 16 | uint32_t(w[3]) << 24;
    }
};

TEST_F(BoardTargetTest, RegistersAtResetComeFromTheVectorTable)
{
    EXPECT_EQ(t.readRegister(Reg::SP), b.readWord(0) & ~3u);
    EXPECT_EQ(t.readRegister(Reg::MSP), b.readWord(0) & ~3u);
    EXPECT_EQ(t.readRegister(Reg::PC), b.readWord(4) & ~1u);
    EXPECT_TRUE(t.writeRegister(Reg::R5, 0x1234));
    EXPECT_EQ(b.cpu().reg(Reg::R5), 0x1234u);
}

TEST_F(BoardTargetTest, FlashAndRamReadAsStoredAtAnyAlignment)
{
    uint32_t w = b.readWord(4);
    EXPECT_EQ(word(4), w);
    uint8_t three[3];
    ASSERT_EQ(t.readMemory(5, three, 3), 3u);
    EXPECT_EQ(three[0], uint8_t(w >> 8));
    EXPECT_EQ(three[2], uint8_t(w >> 24));
    // Where RAM ends, so does the read.
    uint8_t tail[8];
    EXPECT_EQ(t.readMemory(kRamBase + kRamSize - 2, tail, 8), 2u);
    EXPECT_EQ(t.readMemory(0x30000000, tail, 4), 0u);
}

TEST_F(BoardTargetTest, RegisterBlocksPeekWithTheirClocksOff)
{
    // At reset UART0's clock is off: the CPU would take a bus fault.
    EXPECT_EQ(word(UART0_BASE + UART_O_FR), UART_FR_TXFE | UART_FR_RXFE);
    uint32_t cpuid = 0;
    ASSERT_EQ(b.chip().nvic().peek(0xD00, cpuid), Access::Ok);
    EXPECT_EQ(word(0xE000ED00), cpuid);
    EXPECT_EQ(word(UART0_BASE + 0x008), 0u);  // a gap between registers
    uint8_t x[4];
    EXPECT_EQ(t.readMemory(0x40000000, x, 4), 0u);  // the watchdog: no model
}

TEST_F(BoardTargetTest, RegisterWritesReachTheBlock)
{
    const uint8_t ibrd[4] = {3, 0, 0, 0};
    ASSERT_TRUE(t.writeMemory(UART0_BASE + UART_O_IBRD, ibrd, 4));
    EXPECT_EQ(b.uart(0).state().ibrd, 3u);
    EXPECT_FALSE(t.writeMemory(0x40000000, ibrd, 4));
}

TEST_F(BoardTargetTest, MonitorTimeStartsAtZero)
{
    EXPECT_EQ(t.time().rfind("cycles 0,", 0), 0u) << t.time();
}

} // namespace
} // namespace board::debug
