// The analog sources as a user writes them: CSV files with headers, blanks,
// byte-order marks and bad rows, and source parameters at and beyond their
// ranges. Each bad input is refused with a message that says where and what.
#include <gtest/gtest.h>

#include <cmath>
#include <fstream>

#include "analog.h"

namespace board {
namespace {

// Writes content to a file in gtest's temporary directory and returns its path. Reusing a name
// overwrites the earlier file, so names must differ wherever two files are needed at once.
std::string csvFile(const std::string &name, const std::string &content)
{
    std::string path = ::testing::TempDir() + "sources-" + name + ".csv";
    // Binary mode keeps "\r\n" and the byte-order mark exactly as the case spells them. The
    // unnamed stream is destroyed at the end of this statement, which flushes and closes the file
    // before a parser opens it.
    std::ofstream(path, std::ios::binary) << content;
    return path;
}

TEST(CsvSource, RowsHeadersAndBadFields)
{
    struct Case
    {
        const char *name;
        std::string content;
        // Otherwise a piece of text the refusal must contain; a leading ":2:" pins the row number
        // as well as the reason.
        const char *error;  // nullptr: accepted
        double at, volts;   // when accepted, the value at a time
    };
    const std::string huge(200000, 'x');
    // The first row passes as a header only if neither cell is a number: "time,voltage" is
    // skipped, while "0,abc" and "abc,1" are refused at row 1. A skipped header still counts as a
    // row, so the second header is reported at row 2. Between rows the value is interpolated: 0.5
    // lies halfway from (0,1) to (1,2), giving 1.5. After the last row its value holds, as in
    // "semicolons" at time 3.
    const Case cases[] = {
        {"header", "time,voltage\n0,1\n1,2\n", nullptr, 0.5, 1.5},
        {"no-header", "0,1\n1,2\n", nullptr, 0.25, 1.25},
        {"semicolons", "t;v\n0;0.5\n", nullptr, 3, 0.5},
        {"bom", "\xEF\xBB\xBFtime,voltage\n0,1\n", nullptr, 0, 1},
        {"bom-no-header", "\xEF\xBB\xBF" "0,1\n2,3\n", nullptr, 1, 2},
        {"trailing-blanks", "0,1  \n1 , 2\t\r\n", nullptr, 1, 2},
        {"denormal", "0,1e-310\n", nullptr, 0, 1e-310},
        {"first-row-letters", "0,abc\n1,2\n", ":1: voltage 'abc' is not a finite number", 0, 0},
        {"first-row-nan", "0,nan\n", ":1: voltage 'nan'", 0, 0},
        {"first-row-huge", "0,1e400\n", ":1: voltage '1e400'", 0, 0},
        {"first-row-time", "abc,1\n", ":1: time 'abc'", 0, 0},
        {"later-row", "0,1\n1,x\n", ":2: voltage 'x'", 0, 0},
        {"second-header", "time,voltage\nt,v\n", ":2: time 't'", 0, 0},
        {"backwards", "0,1\n0,2\n", ":2: times must increase", 0, 0},
        {"one-cell", "0\n", ":1: expected time,voltage", 0, 0},
        {"long-field", "0," + huge + "\n", "the row is longer than 4096 characters", 0, 0},
        {"long-quoted", "0," + std::string(3000, 'y') + "\n", "(3000 characters)", 0, 0},
        {"many-commas", "0,1" + std::string(5000, ',') + "\n", ":1: the row is longer than", 0, 0},
        {"only-header", "time,voltage\n", "holds no time,voltage rows", 0, 0},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        std::string path = csvFile(c.name, c.content);
        if (!c.error) {
            auto s = parseAnalogSource("csv:" + path);
            EXPECT_DOUBLE_EQ(s->volts(c.at), c.volts);
            continue;
        }
        try {
            // Only std::invalid_argument counts as a refusal. Another exception type leaves the
            // test body, so gtest fails the test and the remaining cases do not run.
            parseAnalogSource("csv:" + path);
            ADD_FAILURE() << "accepted";
        } catch (const std::invalid_argument &e) {
            std::string m = e.what();
            EXPECT_NE(m.find(c.error), std::string::npos) << m;
            // The message may include the path, whose length depends on the machine, so the limit
            // grows with it. The 160 characters left for the rest mean that a field of 3000 or
            // 200000 characters cannot be quoted whole.
            EXPECT_LT(m.size(), path.size() + 160) << "the message quotes too much: " << m.size() << " characters";
        }
    }
}

// csv:FILE,repeat: the trace again and again, its period the last row's time.
TEST(CsvSource, RepeatsWithTheLastTimeAsPeriod)
{
    std::string path = csvFile("ramp", "0,0\n0.5,1\n1,0\n");
    auto once = parseAnalogSource("csv:" + path), again = parseAnalogSource("csv:" + path + ",repeat");
    for (double t : {0.25, 0.5, 0.75}) {
        EXPECT_DOUBLE_EQ(again->volts(t), once->volts(t));
        // Seven whole periods of 1 s later the value must be the same: 7.25 falls on 0.25, which
        // gives 0.5. These times are exact in binary, so the shift adds no rounding error.
        EXPECT_DOUBLE_EQ(again->volts(t + 7), once->volts(t)) << t + 7;
    }
    EXPECT_DOUBLE_EQ(once->volts(7.25), 0) << "without repeat the last value holds";
    // A single row at time 0 would make the period zero, so repeat is refused.
    EXPECT_THROW(parseAnalogSource("csv:" + csvFile("flat", "0,1\n") + ",repeat"), std::invalid_argument);
}

TEST(SourceParameters, RangesAreStated)
{
    struct Case { const char *spec, *error; };
    // The limits are tested from both sides: 18446744073709551615, the largest 64-bit unsigned
    // value, is accepted and the next number refused; 1e9 Hz is accepted, 0 Hz is not.
    const Case cases[] = {
        {"const:1e-310", nullptr},
        {"noise:18446744073709551615", nullptr},
        {"sine:1e9,1,1", nullptr},
        {"noise:1e20", "whole number from 0 to 18446744073709551615"},
        {"noise:18446744073709551616", "whole number from 0"},
        {"noise:-1", "whole number from 0"},
        {"noise:1.5", "whole number from 0"},
        {"noise:1,1e300", "from -1000 to 1000 V"},
        {"const:nan", "not a finite number"},
        {"const:inf", "not a finite number"},
        {"const:1e400", "not a finite number"},
        {"const:5000", "from -1000 to 1000 V"},
        {"sine:0", "above 0 and at most 1e9 Hz"},
        {"sine:-5", "above 0"},
        {"sine:1e300", "at most 1e9 Hz"},
        {"sine:nan", "not a finite number"},
        {"square:100,nan", "amplitude 'nan'"},
        {"triangle:100,1,-2000", "offset '-2000' must be from -1000 to 1000 V"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.spec);
        if (!c.error) {
            EXPECT_NO_THROW(parseAnalogSource(c.spec));
            continue;
        }
        try {
            parseAnalogSource(c.spec);
            ADD_FAILURE() << "accepted";
        } catch (const std::invalid_argument &e) {
            EXPECT_NE(std::string(e.what()).find(c.error), std::string::npos) << e.what();
        }
    }
    // Different seeds, different noise (an undefined conversion gave all
    // out-of-range seeds the same samples).
    EXPECT_NE(parseAnalogSource("noise:18446744073709551615")->volts(1e-3),
              parseAnalogSource("noise:9223372036854775808")->volts(1e-3));
}

} // namespace
} // namespace board
