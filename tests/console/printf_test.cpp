// Formatted output: what reaches the line, byte for byte, and how it is cut
// into UARTwrite calls.
#include <cstdint>
#include <functional>

#include "console_fixture.h"

namespace {

using namespace console_test;

// Runs UARTprintf on an open console and compares what it sends with the expected bytes. Most
// tests are tables of rows, each holding a call wrapped in a function, and check() clears the log,
// makes the call and compares the bytes sent. The tests that use writes() look instead at how the
// output is divided into UARTwrite calls. Together they fix the rules for width, fill, sign,
// unsupported conversions and argument use.
struct Row
{
    // PRINTS makes this text and the function below it from one argument list, so the message
    // always shows the call that ran.
    const char *call;   // the call as written, for the failure message
    // Stored and not yet run, so that the output appears only after check() has cleared the log.
    std::function<void()> print;
    std::string line;
};

// On the host every argument must be a 32-bit int or unsigned int (or a
// pointer for %s), so literals that would be long are cast.
#define PRINTS(...) #__VA_ARGS__, [] { UARTprintf(__VA_ARGS__); }

class Printf : public Console
{
protected:
    void SetUp() override
    {
        Console::SetUp();
        open();
    }
    void check(const std::vector<Row> &rows)
    {
        for (const Row &r : rows) {
            SCOPED_TRACE(r.call);
            bus.clearLog();
            r.print();
            EXPECT_EQ(sent(), r.line);
        }
    }
};

TEST_F(Printf, WorkedExamples)
{
    // For "%05d" with -42 the fill is 5 - 2 digits - 1 sign = 2, and the zeros go behind the sign:
    // -0042. Strings are filled on the right, and the CR added before an LF does not count: "x\ny"
    // is 3 characters, so "%4s" adds one space. In "%ld %d" the l is refused without taking an
    // argument, the d is plain text, and the later %d gets the 5.
    check({
        {PRINTS("%d", 0), "0"},
        {PRINTS("%d", -1), "-1"},
        {PRINTS("%d", INT32_MIN), "-2147483648"},
        {PRINTS("%u", 4294967295u), "4294967295"},
        {PRINTS("%u", -1), "4294967295"},
        {PRINTS("%5d", -42), "  -42"},
        {PRINTS("%05d", -42), "-0042"},
        {PRINTS("%3d", -7), " -7"},
        {PRINTS("%03d", -7), "-07"},
        {PRINTS("%2d", -7), "-7"},
        {PRINTS("%2d", 7), " 7"},
        {PRINTS("%010d", -5), "-000000005"},
        {PRINTS("%00005d", 42), "00042"},
        {PRINTS("%15d", 5), "              5"},
        {PRINTS("%16d", 5), "5"},
        {PRINTS("%105d", 42), "42"},
        {PRINTS("%16u", 1234567890), "      1234567890"},
        {PRINTS("%x", 255), "ff"},
        {PRINTS("%X", 255), "ff"},
        {PRINTS("%x", 0), "0"},
        {PRINTS("%08x", 0xBEEF), "0000beef"},
        {PRINTS("%06X", 0xABC), "000abc"},
        {PRINTS("%2x", 0xABC), "abc"},
        {PRINTS("%p", 0x1234ABCD), "1234abcd"},
        {PRINTS("%3s", "ab"), "ab "},
        {PRINTS("%05s", "ab"), "ab   "},
        {PRINTS("%1s", "abc"), "abc"},
        {PRINTS("%3s", ""), "   "},
        {PRINTS("%4s", "x\ny"), "x\r\ny "},
        {PRINTS("%c", 65), "A"},
        {PRINTS("%c", 0x141), "A"},
        {PRINTS("%c", 10), "\r\n"},
        {PRINTS("%5c", 65), "A"},
        {PRINTS("%c%d", 9, 512), "\t512"},
        {PRINTS("%%"), "%"},
        {PRINTS("%5%"), "%"},
        {PRINTS("%d%%", 50), "50%"},
        {PRINTS("%%d", 5), "%d"},
        {PRINTS("%ld", 5), "ERRORd"},
        {PRINTS("%ld %d", 5, 6), "ERRORd 5"},
        {PRINTS("%-5d", 3), "ERROR5d"},
        {PRINTS("% d", 1), "ERRORd"},
        {PRINTS("a\nb"), "a\r\nb"},
    });
}

TEST_F(Printf, LargestValuesInEachBase)
{
    // Rows at the edges of the digit count. The top place of 4294967295 is 10^9, and 10^10 no
    // longer fits 32 bits, so a search for the top digit that wrapped would show here. Hexadecimal
    // treats INT32_MIN as unsigned and prints no sign.
    check({
        {PRINTS("%x", 0xFFFFFFFFu), "ffffffff"},
        {PRINTS("%x", 0x10000000u), "10000000"},
        {PRINTS("%u", 1000000000u), "1000000000"},
        {PRINTS("%u", 999999999u), "999999999"},
        {PRINTS("%d", INT32_MAX), "2147483647"},
        {PRINTS("%x", INT32_MIN), "80000000"},
        {PRINTS("%u", 10), "10"},
        {PRINTS("%x", 16), "10"},
        {PRINTS("%x", 15), "f"},
    });
}

TEST_F(Printf, FillOnlyWhenItIsOneToFourteenCharacters)
{
    // "%17d" with -5 gives F = 17 - 1 - 1 = 15, and the fill is dropped altogether, not cut to 14.
    // "%16d" with -5 gives 14 and keeps it.
    check({
        // F = W - digits - sign: 14 is honoured, 15 is not.
        {PRINTS("%15d", 5), std::string(14, ' ') + "5"},
        {PRINTS("%16d", 5), "5"},
        {PRINTS("%015d", 5), std::string(14, '0') + "5"},
        {PRINTS("%016d", 5), "5"},
        {PRINTS("%16d", -5), std::string(14, ' ') + "-5"},
        {PRINTS("%17d", -5), "-5"},
        {PRINTS("%016d", -5), "-" + std::string(14, '0') + "5"},
        // F = 0 and below: the number alone.
        {PRINTS("%1d", 5), "5"},
        {PRINTS("%0d", 5), "5"},
        {PRINTS("%3d", 12345), "12345"},
        {PRINTS("%10u", 4294967295u), "4294967295"},
        // A width that wraps 32 bits is the wrapped value: 4294967301 is 5.
        {PRINTS("%4294967301d", 1), "    1"},
    });
}

TEST_F(Printf, ZeroFillOnlyFromALeadingZero)
{
    // In 2147483648005 the first 0 after the 8 is a digit, because the width is not 0 yet; it
    // makes the width 21474836480, which is 5 * 2^32 and wraps to 0. The second 0 then finds a
    // width of 0 and selects zero fill, and the 5 sets the width. In 214748364805 that second 0 is
    // missing, so the fill is spaces.
    check({
        {PRINTS("%10d", 42), "        42"},
        {PRINTS("%010d", 42), "0000000042"},
        {PRINTS("%00010d", 42), "0000000042"},
        {PRINTS("%100d", 42), "42"},
        {PRINTS("%04x", 0xA), "000a"},
        {PRINTS("%4x", 0xA), "   a"},
        {PRINTS("%05u", 7), "00007"},
        // The rule is "a 0 while the width is still 0": a width that wraps
        // to 0 (2147483648 * 10) makes the next 0 select zero fill.
        {PRINTS("%2147483648005d", 42), "00042"},
        {PRINTS("%214748364805d", 42), "   42"},
        // A string is never zero-filled and never preceded by fill.
        {PRINTS("%04s", "a"), "a   "},
    });
}

TEST_F(Printf, NumberWiderThanTheFieldBufferIsSentInFull)
{
    // The longest field is 14 fill characters, a sign and 10 digits, 25 in all, as in "%025d" with
    // INT32_MIN. Not one of them may be lost.
    check({
        {PRINTS("%17d", 123), std::string(14, ' ') + "123"},
        {PRINTS("%017d", -123), "-" + std::string(13, '0') + "123"},
        {PRINTS("%24d", INT32_MIN), std::string(13, ' ') + "-2147483648"},
        {PRINTS("%025d", INT32_MIN), "-" + std::string(14, '0') + "2147483648"},
        {PRINTS("%24u", 4294967295u), std::string(14, ' ') + "4294967295"},
        {PRINTS("%022x", 0xDEADBEEFu), std::string(14, '0') + "deadbeef"},
    });
}

TEST_F(Printf, UnsupportedConversionTakesNoArgumentAndScanGoesOn)
{
    // A width is dropped along with the letter that follows it: "%12q" prints just ERROR. In
    // "%h%u%lx" the %u takes the 1 since %h took nothing, and the 2 is left unused. In "%.3d" the
    // point is the refused character, so "3d" comes out as text.
    check({
        {PRINTS("%y%d", 7), "ERROR7"},
        {PRINTS("%.3d", 7), "ERROR3d"},
        {PRINTS("%+d|%s", "s"), "ERRORd|s"},
        {PRINTS("%h%u%lx", 1, 2), "ERROR1ERRORx"},
        {PRINTS("%12q%d", 1), "ERROR1"},
        {PRINTS("\xff%\xff%c", 'z'), "\xff" "ERRORz"},
    });
}

TEST_F(Printf, PercentSignAtTheEndStopsAtTheTerminator)
{
    // Bytes after the terminator: a scan that went on would print them.
    const char formats[][8] = {
        {'%', '\0', 'X', 'Y', '%', 'd', '\0'},
        {'a', 'b', '%', '\0', 'Z', '\0'},
        {'%', '1', '2', '\0', 'Z', '\0'},
        {'%', 'd', '%', '\0', 'Z', '\0'},
    };
    // The terminator counts as an unsupported conversion, also after width digits, and the scan
    // must not step over it. In the last format %d prints its 9 first.
    const char *lines[] = {"ERROR", "abERROR", "ERROR", "9ERROR"};
    for (size_t i = 0; i < 4; ++i) {
        SCOPED_TRACE(i);
        bus.clearLog();
        UARTprintf(formats[i], 9, 9);
        EXPECT_EQ(sent(), lines[i]);
    }
}

TEST_F(Printf, CharacterArgumentsAreRawBytes)
{
    // Only LF is expanded: 0xFFFFFF0D is cut to its low byte and goes out as a single CR. Expected
    // texts with a zero byte need an explicit length, or they would end at it.
    check({
        {PRINTS("%c", 0), std::string(1, '\0')},
        {PRINTS("a%cb", 0), std::string("a\0b", 3)},
        {PRINTS("%c", 0xFF), "\xff"},
        {PRINTS("%c", 0xFFFFFF0D), "\r"},
        {PRINTS("%s", "\x80\x01"), "\x80\x01"},
    });
}

TEST_F(Printf, EmptyFormatAndPlainText)
{
    check({
        {PRINTS(""), ""},
        {PRINTS("hello"), "hello"},
        {PRINTS("\n\nADC Test Program"), "\r\n\r\nADC Test Program"},
    });
}

TEST_F(Printf, LiteralRunsAndNumberFieldsAreOneWriteEach)
{
    UARTprintf("Sample frequency (Hz): %d\n", 8000);
    // writes() shows what each call put on the line, so the final "\n" appears as "\r\n".
    EXPECT_EQ(writes(), (std::vector<std::string>{"Sample frequency (Hz): ", "8000", "\r\n"}));

    bus.clearLog();
    // Empty runs come before %05d, %c and %%, each of which has no text in front of it. No empty
    // run follows the last conversion.
    UARTprintf("%05d|%x%c%%", -42, 255, '!');
    EXPECT_EQ(writes(), (std::vector<std::string>{
                            "", "-0042", "|", "ff", "", "!", "", "%"}))
        << "each run before a conversion is one call, empty runs included";

    bus.clearLog();
    // No argument is passed, and none is needed, because the refused l takes none. The text after
    // it starts a new run, "d!".
    UARTprintf("%ld!");
    EXPECT_EQ(writes(), (std::vector<std::string>{"", "ERROR", "d!"}));
}

TEST_F(Printf, StringGoesInOneWriteAndItsFillOneSpacePerWrite)
{
    UARTprintf("[%6s]", "ab\n");
    // The argument has 3 characters, so 6 - 3 = 3 spaces follow, although 4 bytes went out for it.
    EXPECT_EQ(writes(), (std::vector<std::string>{"[", "ab\r\n", " ", " ", " ", "]"}));
}

TEST_F(Printf, WideStringFillHasNoLimit)
{
    UARTprintf("%300s|", "abc");
    // 300 - 3 = 297 spaces; the limit of 14 holds for numbers alone.
    EXPECT_EQ(sent(), "abc" + std::string(297, ' ') + "|");
}

TEST_F(Printf, FieldWiderThanItsBufferTakesTwoWrites)
{
    UARTprintf("%17d", 123);
    // The field is 14 spaces and 3 digits, 17 characters. The first write carries 16 of them and
    // the second the remaining digit.
    EXPECT_EQ(writes(), (std::vector<std::string>{"", std::string(14, ' ') + "12", "3"}));
}

TEST_F(Printf, ArgumentsAreTakenInOrderOneWordEach)
{
    // In the last row both percent signs, "%%" and "%5%", take no argument, so the two %d get 1
    // and 2.
    check({
        {PRINTS("%d %u %x %c %s %p", -3, 4u, 0xAB, 'q', "str", 0x10), "-3 4 ab q str 10"},
        {PRINTS("%s%s", "one", "two"), "onetwo"},
        {PRINTS("%%%d%5%%d", 1, 2), "%1%2"},
    });
}

} // namespace
