// Opening the console, raw output and single-key input, and the closed
// console that comes before any successful open.
#include "console_fixture.h"

namespace {

using namespace console_test;

// Checks the console's open, write and single-key calls by the register traffic they cause on the
// simulated bus. Opening tests the port and the UART's presence, records the base, enables the
// clock, reads the clock rate and then programs the line; a refused open leaves the former base in
// place. Output and input go to the recorded base, so a second open redirects them, and with base
// 0 they touch no register. Tests clear the log after their set-up, because the access lists are
// compared in full.
TEST_F(Console, OpenIsPresenceBaseClockQueryLineSetUpAndEnableInThatOrder)
{
    uint32_t baseAtClockEnable = 0;
    // The access list cannot show when a variable changes, so the base is sampled at the moment
    // the clock register is written.
    bus.onWrite(RCGC1, [&](uint32_t, uint32_t) { baseAtClockEnable = uartstdio_host::base(); });

    UARTStdioInit(0);

    // The divisor is 6000000 * 4 / 115200 = 208.33, rounded to 208 64ths, which is 3 * 64 + 16.
    // UARTEnable repeats what the configuration already switched on, so its writes carry the
    // values just read.
    EXPECT_TRUE(accesses({
        R(DC2, ALL_UARTS),
        R(RCGC1, 0), W(RCGC1, 0x1),
        R(RCC, RCC_6MHZ), R(RCC2, 0),
        // UARTConfigSetExpClk(UART0, 6000000, 115200, 0x60)
        R(UART0 + FR, 0),
        R(UART0 + LCRH, 0), W(UART0 + LCRH, 0),
        R(UART0 + CTL, 0), W(UART0 + CTL, 0),
        R(UART0 + CTL, 0), W(UART0 + CTL, 0),
        W(UART0 + IBRD, 3), W(UART0 + FBRD, 16),
        W(UART0 + LCRH, 0x60),
        W(UART0 + FR, 0),
        R(UART0 + LCRH, 0x60), W(UART0 + LCRH, 0x70),
        R(UART0 + CTL, 0), W(UART0 + CTL, 0x301),
        // UARTEnable(UART0)
        R(UART0 + LCRH, 0x70), W(UART0 + LCRH, 0x70),
        R(UART0 + CTL, 0x301), W(UART0 + CTL, 0x301),
    }));
    EXPECT_EQ(baseAtClockEnable, UART0) << "the base is recorded before the UART is clocked";
    EXPECT_EQ(uartstdio_host::base(), UART0);
}

TEST_F(Console, OpenPassesItsBaudRateAndTheFixedLineWord)
{
    struct Case
    {
        uint32_t port, uart, periphBit, baud, ibrd, fbrd;
    };
    // Whole part and 64ths: 2500 = 39 * 64 + 4, and 417 = 6 * 64 + 33.
    const Case cases[] = {
        {0, UART0, 0x1, 115200, 3, 16},
        {1, UART1, 0x2, 9600, 39, 4},     // 6000000 * 4 / 9600 = 2500 64ths
        {2, UART2, 0x4, 57600, 6, 33},    // 416.67 64ths, rounded up
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(testing::Message() << "port " << c.port << " at " << c.baud);
        uartstdio_host::restart();
        // Enabling adds a bit to what the register holds, so the previous row's bit would break
        // the comparison with a single periphBit.
        bus.set(RCGC1, 0);
        bus.clearLog();

        UARTStdioInitExpClk(c.port, c.baud);

        EXPECT_EQ(uartstdio_host::base(), c.uart);
        EXPECT_EQ(bus.peek(RCGC1), c.periphBit);
        EXPECT_EQ(bus.peek(c.uart + IBRD), c.ibrd);
        EXPECT_EQ(bus.peek(c.uart + FBRD), c.fbrd);
        EXPECT_EQ(bus.peek(c.uart + LCRH), 0x70u) << "0x60 and the FIFOs";
        EXPECT_EQ(bus.peek(c.uart + CTL), 0x301u);
    }
}

TEST_F(Console, AbsentUartOrPortBeyondTheTablesChangesNothing)
{
    struct Case
    {
        const char *what;
        uint32_t dc2, port;
        std::vector<Access> expected;
    };
    // Ports from 3 upward cause no access at all, so the range is tested before a table is
    // indexed. 0xFFFFFFFF would pass as -1 in a signed comparison.
    const std::vector<Case> cases = {
        {"UART1 absent", 0x5, 1, {R(DC2, 0x5)}},
        {"no UART at all", 0x0, 0, {R(DC2, 0x0)}},
        {"port 3", ALL_UARTS, 3, {}},
        {"port 0xFFFFFFFF", ALL_UARTS, 0xFFFFFFFF, {}},
    };
    for (bool wasOpen : {false, true}) {
        for (const Case &c : cases) {
            SCOPED_TRACE(testing::Message() << c.what << (wasOpen ? ", console open on UART0" : ", fresh start"));
            uartstdio_host::restart();
            // All UARTs must be present for the first open to succeed; the row's own DC2 value is
            // set only after that.
            bus.set(DC2, ALL_UARTS);
            if (wasOpen)
                UARTStdioInit(0);
            // Either 0 or UART0, depending on wasOpen. A refused open must keep both.
            uint32_t before = uartstdio_host::base();
            bus.set(DC2, c.dc2);
            bus.clearLog();

            UARTStdioInit(c.port);

            EXPECT_TRUE(accesses(c.expected)) << "nothing but the presence test";
            EXPECT_EQ(uartstdio_host::base(), before);
        }
    }
}

TEST_F(Console, SecondOpenMovesTheConsoleAndLeavesTheFormerUartEnabled)
{
    open(0);
    UARTStdioInit(1);
    ASSERT_EQ(uartstdio_host::base(), UART1);
    EXPECT_EQ(bus.peek(RCGC1), 0x3u) << "both UARTs clocked";
    bus.clearLog();

    keys({'k'}, UART1);
    UARTwrite("x\n", 2);
    UARTprintf("%d", 7);
    unsigned char key = UARTgetc();

    EXPECT_EQ(sent(UART1), "x\r\n7");
    EXPECT_EQ(key, 'k');
    // FR is in the list too: the former UART is not even polled.
    for (uint32_t off : {DR, FR, LCRH, CTL})
        EXPECT_TRUE(bus.accessesTo(UART0 + off).empty()) << "UART0 register 0x" << std::hex << off;
    EXPECT_EQ(bus.peek(UART0 + CTL), 0x301u);
    EXPECT_EQ(bus.peek(UART0 + LCRH), 0x70u);
}

TEST_F(Console, WriteSendsCarriageReturnBeforeEachLineFeedAndCountsOnlyItsInput)
{
    struct Case
    {
        std::string text, line;
    };
    // The count returned is that of the input: "a\nb" returns 3 though 4 bytes go out. A CR
    // already in the text does not suppress the added one, so "\r\n" becomes "\r\r\n". The texts
    // carry their length, which lets a zero byte through.
    const Case cases[] = {
        {"a\nb", "a\r\nb"},
        {"\r\n", "\r\r\n"},
        {"\n\n", "\r\n\r\n"},
        {"", ""},
        {std::string("A\0", 2), std::string("A\0", 2)},
        {"\x80\xff\r", "\x80\xff\r"},
    };
    open();
    for (const Case &c : cases) {
        SCOPED_TRACE(testing::PrintToString(c.text));
        bus.clearLog();
        int n = UARTwrite(c.text.data(), static_cast<uint32_t>(c.text.size()));
        EXPECT_EQ(n, static_cast<int>(c.text.size()));
        EXPECT_EQ(sent(), c.line);
    }
}

TEST_F(Console, WriteSendsOnlyUlLenCharacters)
{
    open();
    const char text[] = "abc\ndef";
    // The four characters are a, b, c and the LF, so five bytes reach the line and the rest of the
    // text is not sent.
    EXPECT_EQ(UARTwrite(text, 4), 4);
    EXPECT_EQ(sent(), "abc\r\n");
}

TEST_F(Console, WriteWaitsWhileTheTransmitFifoIsFull)
{
    open();
    // Two full readings hold back the first byte. The last value, 0, stays for later reads, and
    // the added CR and the LF are each preceded by a poll of their own.
    bus.sequence(UART0 + FR, {0x20, 0x20, 0x00});
    UARTwrite("\n", 1);
    EXPECT_TRUE(accesses({
        E("UARTwrite", 1),
        R(UART0 + FR, 0x20), R(UART0 + FR, 0x20), R(UART0 + FR, 0), W(UART0 + DR, '\r'),
        R(UART0 + FR, 0), W(UART0 + DR, '\n'),
    }));
}

TEST_F(Console, GetcDropsTheErrorFlagsAndEchoesNothing)
{
    struct Case
    {
        uint32_t word;
        unsigned char key;
    };
    // The result is the low byte alone, so 0x800 gives the same 0 as a received zero byte.
    const Case cases[] = {
        {0x041, 0x41}, {0x141, 0x41}, {0x1FF, 0xFF}, {0xF0D, 13}, {0x000, 0}, {0x800, 0},
    };
    open();
    for (const Case &c : cases) {
        SCOPED_TRACE(testing::Message() << "word 0x" << std::hex << c.word);
        bus.clearLog();
        keys({c.word});
        EXPECT_EQ(UARTgetc(), c.key);
        // The list has one status read and one data read; an echo would add a write to DR.
        EXPECT_TRUE(accesses({R(UART0 + FR, 0), R(UART0 + DR, c.word)}));
    }
}

TEST_F(Console, ClosedConsoleDiscardsOutputAndReturnsInputAtOnce)
{
    // Fresh start, and after an open that failed: either way base 0.
    for (uint32_t dc2 : {ALL_UARTS, 0u}) {
        SCOPED_TRACE(testing::Message() << "DC2 0x" << std::hex << dc2);
        uartstdio_host::restart();
        // The first pass stays as restarted, never opened. The second makes an open fail on a
        // missing UART.
        if (dc2 == 0) {
            bus.set(DC2, 0);
            UARTStdioInit(0);
        }
        bus.clearLog();

        // The full length is returned although nothing is sent, so the result does not tell a
        // caller that the console is closed.
        EXPECT_EQ(UARTwrite("abc\n", 4), 4);
        UARTprintf("x%5d%s%c\n", 42, "str", 'c');
        EXPECT_EQ(UARTgetc(), 0);
        char line[4] = {'?', '?', '?', '?'};
        // With no key to wait for, the call ends with an empty line: it stores the terminator,
        // leaves the second byte alone and does not set the CR flag.
        EXPECT_EQ(UARTgets(line, sizeof line), 0);
        EXPECT_EQ(line[0], '\0') << "an empty line";
        EXPECT_EQ(line[1], '?');

        EXPECT_EQ(registerAccesses(), 0u) << "no access at base 0 or anywhere else";
        EXPECT_EQ(uartstdio_host::lastWasCR(), 0);
    }
}

} // namespace
