// Line input: what lands in the caller's buffer, what the terminal sees, and
// the CR LF pairing that carries over from one call to the next.
#include <cstdint>

#include "console_fixture.h"

namespace {

using namespace console_test;

// Drives UARTgets with scripted receive words and checks the three results of a line: the bytes
// stored, the bytes the terminal gets, and the CR flag left for the next call. The fixture opens
// the console before each test, and line() does the common work of queueing keys, running one call
// and checking that every key was read and nothing past the buffer changed. The CR flag outlives a
// call and even a reopening, so a test that depends on it has to set it up first, and the table
// restarts the module for each row.
constexpr uint32_t BS = 8, LF = 10, CR = 13, ESC = 27, DEL = 127;
constexpr char GUARD = '\x5A';
constexpr size_t GUARD_LEN = 8;

class Gets : public Console
{
protected:
    void SetUp() override
    {
        Console::SetUp();
        open();
    }

    // Leaves bLastWasCR at 1 the way a terminal does: a line ended by CR.
    void afterCarriageReturn()
    {
        // A lone CR gives an empty line. Its echo is cleared from the log at the end, so callers
        // see only their own traffic.
        keys({CR});
        char buf[2];
        ASSERT_EQ(UARTgets(buf, sizeof buf), 0);
        ASSERT_EQ(uartstdio_host::lastWasCR(), 1);
        bus.clearLog();
    }

    // Runs one UARTgets over `words` with a buffer of `len` bytes followed
    // by guard bytes that must stay as they are.
    int line(const std::vector<uint32_t> &words, uint32_t len)
    {
        keys(words);
        // Every byte starts as GUARD. With len 4 the vector has 12 bytes, and indexes 4 to 11 must
        // still be 0x5A afterwards.
        buf_.assign(len + GUARD_LEN, GUARD);
        // If the call throws, n stays -1, which no expected count equals.
        int n = -1;
        EXPECT_NO_THROW(n = UARTgets(buf_.data(), len));
        // A word list must therefore end with the very key that ends the line; keys after it would
        // stay queued and fail here.
        EXPECT_EQ(keysLeft(), 0u) << "the line ended early";
        for (size_t i = len; i < buf_.size(); ++i)
            EXPECT_EQ(buf_[i], GUARD) << "written past the buffer at " << i;
        return n;
    }
    // Stops at the first zero byte, so a line that contains one has to be compared through buf_
    // directly.
    std::string stored() const { return std::string(buf_.data()); }

    std::vector<char> buf_;
};

TEST_F(Gets, EditingAndLineEnds)
{
    struct Case
    {
        const char *what;
        bool afterCR;   // bLastWasCR 1 from an earlier line
        std::vector<uint32_t> keys;
        uint32_t len;
        std::string line;
        std::string terminal;
        uint8_t lastWasCR;
    };
    // The line end is CR LF passed through UARTwrite, which puts a CR before the LF, hence
    // "\r\r\n". With len 4 there is room for three characters, so d, e and f are read but neither
    // stored nor echoed. Only the low 8 bits of a word count: 0x108 is a backspace, 0x162 is 'b'
    // and 0xF0D is CR.
    const std::vector<Case> cases = {
        {"CR ends the line", false, {'a', 'b', CR}, 8, "ab", "ab\r\r\n", 1},
        {"LF ends the line", false, {'a', 'b', LF}, 8, "ab", "ab\r\r\n", 0},
        {"ESC ends the line and keeps it", false, {'a', 'b', ESC}, 8, "ab", "ab\r\r\n", 0},
        {"LF of a CR LF pair swallowed", true, {LF, 'x', CR}, 8, "x", "x\r\r\n", 1},
        {"swallowed after other keys too", true, {'x', LF, 'y', CR}, 8, "xy", "xy\r\r\n", 1},
        {"only the first LF is swallowed", true, {LF, 'x', LF}, 8, "x", "x\r\r\n", 0},
        {"ESC alone, pairing kept", true, {ESC}, 8, "", "\r\r\n", 1},
        {"CR while pairing is pending", true, {'q', CR}, 8, "q", "q\r\r\n", 1},
        {"backspace at count 0 writes nothing", false, {BS, 'a', BS, BS, 'b', CR}, 8, "b",
         "a\b \bb\r\r\n", 1},
        {"full buffer drops silently", false, {'a', 'b', 'c', 'd', 'e', 'f', CR}, 4, "abc", "abc\r\r\n", 1},
        {"backspace makes room again", false, {'a', 'b', 'c', BS, 'z', CR}, 4, "abz", "abc\b \bz\r\r\n", 1},
        {"size 1 holds only the terminator", false, {'a', 'b', CR}, 1, "", "\r\r\n", 1},
        {"DEL is an ordinary character", false, {DEL, 'a', CR}, 8, "\x7f" "a", "\x7f" "a\r\r\n", 1},
        {"error flags dropped: 0x108 erases", false, {'a', 0x108, 0x162, 0xF0D}, 8, "b", "a\b \bb\r\r\n", 1},
        {"high bytes are characters", false, {0xE9, 0x80, CR}, 8, "\xe9\x80", "\xe9\x80\r\r\n", 1},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        // Without a restart, the CR that ended one row would make the next row swallow its LF.
        uartstdio_host::restart();
        open();
        if (c.afterCR)
            afterCarriageReturn();
        bus.clearLog();

        int n = line(c.keys, c.len);

        EXPECT_EQ(n, static_cast<int>(c.line.size()));
        EXPECT_EQ(stored(), c.line);
        EXPECT_EQ(sent(), c.terminal);
        EXPECT_EQ(uartstdio_host::lastWasCR(), c.lastWasCR);
    }
}

TEST_F(Gets, ByteZeroIsStoredAndCounted)
{
    int n = line({'a', 0, 'b', CR}, 8);
    EXPECT_EQ(n, 3);
    EXPECT_EQ(std::string(buf_.data(), 4), std::string("a\0b\0", 4));
    EXPECT_EQ(sent(), std::string("a\0b\r\r\n", 6));
}

TEST_F(Gets, EchoFollowsEachStoreAndTheLineEndFollowsTheTerminator)
{
    keys({'a', CR});
    char buf[4] = {'?', '?', '?', '?'};
    std::vector<std::string> seen;
    // Samples the buffer at each data write. The echo of 'a' already finds it stored with '?'
    // behind it; the three line-end bytes already find the terminator.
    bus.onWrite(UART0 + DR, [&](uint32_t, uint32_t v) {
        seen.push_back(std::string(1, static_cast<char>(v)) + " with buffer " + std::string(buf, 2));
    });
    UARTgets(buf, sizeof buf);
    EXPECT_EQ(seen, (std::vector<std::string>{
                        std::string("a with buffer a?"),
                        std::string("\r with buffer a") + '\0',
                        std::string("\r with buffer a") + '\0',
                        std::string("\n with buffer a") + '\0',
                    }));
}

TEST_F(Gets, LineEndIsOneWriteOfCrLfAndBackspaceOneWriteOfThree)
{
    line({'a', BS, CR}, 8);
    // The echo of 'a' is missing from the list because it is not sent through UARTwrite.
    EXPECT_EQ(writes(), (std::vector<std::string>{"\b \b", "\r\r\n"}));
}

TEST_F(Gets, CrLfTerminalGivesOneLinePerEnter)
{
    // Each CR ends a line and leaves its LF queued. The second call drops the first LF and reads
    // "two"; the third drops the second LF and then meets the last CR.
    keys({'o', 'n', 'e', CR, LF, 't', 'w', 'o', CR, LF, CR});
    char buf[8];
    EXPECT_EQ(UARTgets(buf, sizeof buf), 3);
    EXPECT_STREQ(buf, "one");
    EXPECT_EQ(UARTgets(buf, sizeof buf), 3);
    EXPECT_STREQ(buf, "two");
    EXPECT_EQ(UARTgets(buf, sizeof buf), 0) << "the LF was swallowed, the CR is an empty line";
    EXPECT_EQ(sent(), "one\r\r\ntwo\r\r\n\r\r\n");
}

TEST_F(Gets, ReopeningTheConsoleKeepsThePendingPair)
{
    afterCarriageReturn();
    UARTStdioInit(1);
    ASSERT_EQ(uartstdio_host::base(), UART1);
    EXPECT_EQ(uartstdio_host::lastWasCR(), 1);

    // The flag belongs to the console and not to a UART, so the CR read on UART0 swallows the
    // first LF on UART1 and only the second LF ends the line.
    keys({LF, 'z', LF}, UART1);
    char buf[4];
    EXPECT_EQ(UARTgets(buf, sizeof buf), 1);
    EXPECT_STREQ(buf, "z");
    EXPECT_EQ(sent(UART1), "z\r\r\n");
}

TEST_F(Gets, SizeZeroReadsNothingAndWritesNothing)
{
    keys({'a', CR});
    char buf[1] = {GUARD};
    EXPECT_EQ(UARTgets(buf, 0), 0);
    EXPECT_EQ(buf[0], GUARD);
    // Both keys are still queued and no register was touched, so a size of 0 returns before any
    // input is read.
    EXPECT_EQ(keysLeft(), 2u);
    EXPECT_EQ(registerAccesses(), 0u);
    EXPECT_EQ(uartstdio_host::lastWasCR(), 0);
}

TEST_F(Gets, LongLineFillsExactlyItsRoom)
{
    // Of the 300 characters 199 fit beside the terminator. The other 101 must still be read, or
    // the CR would never be reached.
    std::vector<uint32_t> words(300, 'k');
    words.push_back(CR);
    int n = line(words, 200);
    EXPECT_EQ(n, 199);
    EXPECT_EQ(stored(), std::string(199, 'k'));
    EXPECT_EQ(sent(), std::string(199, 'k') + "\r\r\n");
}

} // namespace
