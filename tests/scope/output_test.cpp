// The outputs on their own: CSV rows and their numbers, the CSV read back,
// the JSON's keys, the braille plot's geometry and labels, the progress line.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <sstream>

#include "outputs.h"
#include "plot.h"
#include "progress.h"
#include "terminal_plot.h"

namespace {

using scope::Capture;
using scope::Recording;

// Numbers the captures from 1 and sets rateHz from `rate`. The settings of each capture always say
// 8000 Hz, whatever the rate, and r.settings is left unset for the tests that need it.
Recording recording(std::vector<std::vector<uint16_t>> captures, double rate = 8000)
{
    Recording r;
    r.source = "test";
    r.rateHz = rate;
    int n = 1;
    for (auto &c : captures) {
        Capture k;
        k.number = n++;
        k.settings = {8000, int(c.size())};
        k.codes = c;
        r.captures.push_back(k);
    }
    return r;
}

// A line end at the close of the text adds no empty line, so the size is the number of rows.
std::vector<std::string> lines(const std::string &s)
{
    std::vector<std::string> out;
    std::stringstream in(s);
    for (std::string l; std::getline(in, l);)
        out.push_back(l);
    return out;
}

TEST(Csv, OneRowPerSampleWithTimeCodeAndVolts)
{
    Recording r = recording({{0, 512, 1023}, {7}});
    r.captures[1].number = 4;  // numbers are the capture's, gaps and all
    auto l = lines(scope::csvText(r));
    // The header, three rows and one row. The captures differ in length here, which csvText writes
    // as it is although readCsv refuses such a file.
    ASSERT_EQ(l.size(), 5u);
    EXPECT_EQ(l[0], "capture,index,time_s,code,volts");
    EXPECT_EQ(l[1], "1,0,0,0,0");
    // Index 1 at 8000 Hz is 1 / 8000 = 0.000125 s, and code 512 is 512 * 3 / 1024 = 1.5 V. The
    // full scale is 1024, so the top code 1023 stays just below 3 V.
    EXPECT_EQ(l[2], "1,1,0.000125,512,1.5");
    EXPECT_EQ(l[3], "1,2,0.00025,1023,2.9970703125");
    EXPECT_EQ(l[4], "4,0,0,7,0.0205078125");
}

TEST(Csv, NumbersReadBackExactly)
{
    // Compared without a tolerance: the text must hold enough digits to give back the very same
    // double, also for values with no short decimal form.
    for (double v : {1.0 / 7989.35, 63.0 / (6e6 / 751), 0.0029296875, 2.9970703125, 1e-9})
        EXPECT_EQ(std::stod(scope::number(v)), v) << scope::number(v);
    EXPECT_EQ(scope::number(1e-9).find('e'), std::string::npos) << "no exponent form in a CSV";
}

TEST(Csv, ReadsBackTheCapturesAndTheRate)
{
    // The rate is about 7989.35 Hz, so the sample times are not round decimals as they are at 8000
    // Hz.
    Recording r = recording({{1, 2, 3, 4}, {500, 600, 700, 800}}, 6e6 / 751);
    r.captures[1].number = 3;
    std::string path = ::testing::TempDir() + "scope_unit_roundtrip.csv";
    scope::writeFile(path, scope::csvText(r));
    Recording back = scope::readCsv(path);
    ASSERT_EQ(back.captures.size(), 2u);
    EXPECT_EQ(back.captures[0].codes, r.captures[0].codes);
    EXPECT_EQ(back.captures[1].codes, r.captures[1].codes);
    EXPECT_EQ(back.captures[1].number, 3);
    // The CSV has no column for the rate; it is worked out again from the times, hence a tolerance
    // here and none for the codes.
    EXPECT_NEAR(back.rateHz, 6e6 / 751, 1e-6);
    EXPECT_EQ(back.source, path);
}

TEST(Csv, AFileOfAnotherKindIsRefusedWithItsName)
{
    std::string path = ::testing::TempDir() + "scope_unit_other.csv";
    scope::writeFile(path, "a,b,c\n1,2,3\n");
    try {
        scope::readCsv(path);
        FAIL() << "accepted";
    } catch (const std::runtime_error &e) {
        EXPECT_NE(std::string(e.what()).find(path), std::string::npos) << e.what();
    }
    // The volts fit the code, as 1024 * 3 / 1024 is 3, and the index and time are right for a
    // first row. The code's range is thus the only thing to refuse.
    scope::writeFile(path, "capture,index,time_s,code,volts\n1,0,0,1024,3\n");
    EXPECT_THROW(scope::readCsv(path), std::runtime_error) << "a code above 1023";
}

// Rows as csvText writes them: `n` samples per capture at 8000 Hz, codes 100 + index.
std::string csvRows(std::vector<int> captures, size_t n)
{
    Recording r;
    r.rateHz = 8000;
    for (int number : captures) {
        Capture c;
        c.number = number;
        for (size_t i = 0; i < n; ++i)
            c.codes.push_back(uint16_t(100 + i));
        r.captures.push_back(c);
    }
    std::string text = scope::csvText(r);
    // Cuts off the header line, so that the tests can put rows from several calls together behind
    // a single kHeader.
    return text.substr(text.find('\n') + 1);
}

const std::string kHeader = "capture,index,time_s,code,volts\n";

TEST(Csv, CrLfLineEndsAndAByteOrderMarkReadAsThePlainFile)
{
    std::string plain = kHeader + csvRows({1, 2}, 4), crlf;
    for (char c : plain)
        crlf += c == '\n' ? std::string("\r\n") : std::string(1, c);
    std::string path = ::testing::TempDir() + "scope_unit_variants.csv";
    scope::writeFile(path, plain);
    // The plain file as readCsv takes it is the measure for the variants, so this test does not
    // depend on how the values are worked out.
    Recording want = scope::readCsv(path);
    // EF BB BF is the byte order mark in UTF-8. It stands right before the first header name,
    // where it would spoil a plain comparison with the header.
    for (const std::string &text : {crlf, "\xEF\xBB\xBF" + plain, "\xEF\xBB\xBF" + crlf}) {
        scope::writeFile(path, text);
        Recording back = scope::readCsv(path);
        ASSERT_EQ(back.captures.size(), 2u);
        for (size_t k = 0; k < 2; ++k) {
            EXPECT_EQ(back.captures[k].number, want.captures[k].number);
            EXPECT_EQ(back.captures[k].codes, want.captures[k].codes);
        }
        EXPECT_EQ(back.rateHz, want.rateHz);
    }
}

TEST(Csv, AFileThatIsNotOneRunOfWholeCapturesIsRefusedAtItsLine)
{
    const std::string two = csvRows({1, 2}, 4);  // rows on lines 2 to 9
    struct Case
    {
        const char *what;
        std::string text;
        std::string says;  // after "PATH:"
    };
    const std::vector<Case> cases = {
        {"only the header", kHeader, " no captures"},
        {"cut in the last capture", kHeader + csvRows({1, 2, 3}, 4).substr(0, csvRows({1, 2, 3}, 4).rfind("3,2,")),
         "11: capture 3 has 2 samples, capture 1 has 4"},
        {"a short capture before others", kHeader + csvRows({1}, 3) + csvRows({2}, 4),
         "8: capture 2 has more samples than capture 1's 3"},
        {"a row repeated",
         kHeader + "1,0,0,100,0.29296875\n1,1,0.000125,101,0.2958984375\n1,1,0.000125,101,0.2958984375\n",
         "4: capture 1 index 1 where 2 was due"},
        {"indices out of order", kHeader + "1,1,0.000125,101,0.2958984375\n1,0,0,100,0.29296875\n",
         "2: capture 1 index 1 where 0 was due"},
        {"two runs joined without the second header", kHeader + two + two, "10: capture 1 after capture 2"},
        {"two runs joined with it", kHeader + two + kHeader + two, "10: a second header line"},
        {"a capture split in two", kHeader + csvRows({1}, 2) + csvRows({2}, 2) + "1,2,0.00025,102,0.298828125\n",
         "6: capture 1 after capture 2"},
        {"a sixth field", kHeader + "1,0,0,100,0.29296875,x\n", "2: not a capture row"},
        {"an index that is not a number", kHeader + "1,a,0,100,0.29296875\n", "2: not a capture row"},
        {"volts of another scale", kHeader + "1,0,0,100,0.322265625\n", "2: volts 0.322265625 is not code 100"},
        {"times of two rates",
         kHeader + "1,0,0,100,0.29296875\n1,1,0.000125,101,0.2958984375\n1,2,0.0005,102,0.298828125\n",
         "3: time_s 0.000125 at index 1 does not follow the rate of the first capture's times (4000 Hz)"},
    };
    std::string path = ::testing::TempDir() + "scope_unit_broken.csv";
    for (const Case &c : cases) {
        scope::writeFile(path, c.text);
        try {
            scope::readCsv(path);
            ADD_FAILURE() << c.what << ": accepted";
        } catch (const std::runtime_error &e) {
            // The message must begin with the path and the line, but it may say more after the
            // expected text.
            EXPECT_EQ(std::string(e.what()).rfind(path + ":" + c.says, 0), 0u) << c.what << ": " << e.what();
            EXPECT_EQ(std::string(e.what()).find('\n'), std::string::npos) << c.what << ": one line";
        }
    }
}

TEST(Csv, VoltsRoundedToHundredthsAreTakenAndTheCodesKept)
{
    std::string path = ::testing::TempDir() + "scope_unit_rounded.csv";
    // Code 500 is 1.46484375 V and 1023 is 2.9970703125 V, so both volt values are off by rounding
    // only. The codes must come from their own column: working back from 3.00 V would give 1024.
    scope::writeFile(path, kHeader + "1,0,0,500,1.46\n1,1,0.000125,1023,3.00\n");
    Recording back = scope::readCsv(path);
    ASSERT_EQ(back.captures.size(), 1u);
    EXPECT_EQ(back.captures[0].codes, (std::vector<uint16_t>{500, 1023}));
}

TEST(Json, HoldsSourceSettingsTimesAndBadLines)
{
    Recording r = recording({{10, 20}});
    r.settings = scope::Settings{8000, 2};
    r.clock = "host";
    r.captures[0].time = 0.25;
    // Capture 2 is not among the captures. A bad line is listed under its own number beside the
    // good ones.
    r.badLines.push_back({2, "capture 2: 3 fields, expected 2"});
    auto j = nlohmann::json::parse(scope::jsonText(scope::recordingJson(r)));
    EXPECT_EQ(j["source"], "test");
    EXPECT_EQ(j["clock"], "host");
    EXPECT_EQ(j["settings"]["sample_frequency_hz"], 8000);
    EXPECT_EQ(j["settings"]["samples"], 2);
    EXPECT_EQ(j["captures"][0]["time_s"], 0.25);
    EXPECT_EQ(j["captures"][0]["codes"][1], 20);
    // Sample times count from the start of their capture, so the capture's own time of 0.25 is not
    // added to them.
    EXPECT_EQ(j["captures"][0]["times_s"][1], 1.0 / 8000);
    // Compared exactly, so the number must survive being written to text and parsed again.
    EXPECT_EQ(j["captures"][0]["volts"][1], 20 * 3.0 / 1024);
    EXPECT_EQ(j["bad_lines"][0]["capture"], 2);
}

// The braille plot: which dot rows of the plot area hold dots, per column of cells.
struct Dots
{
    std::vector<std::vector<int>> rowsByColumn;  // dot rows set in each dot column
    // Both are in dots: a braille cell is two dots wide and four high.
    int width = 0, height = 0;
};

// Turns UTF-8 into code points, taking the length from the first byte. It expects well-formed text
// and does no checking.
std::vector<char32_t> decode(const std::string &s)
{
    std::vector<char32_t> out;
    for (size_t i = 0; i < s.size();) {
        unsigned char c = s[i];
        int n = c < 0x80 ? 1 : c < 0xE0 ? 2 : c < 0xF0 ? 3 : 4;
        // The mask keeps the payload bits of the first byte: for three bytes 0xFF >> 4 is 0x0F,
        // for two bytes 0xFF >> 3 is 0x1F.
        char32_t v = n == 1 ? c : c & (0xFF >> (n + 1));
        for (int k = 1; k < n; ++k)
            v = (v << 6) | (s[i + k] & 0x3F);
        out.push_back(v);
        i += n;
    }
    return out;
}

// Reads the drawn cells back into dot positions, with row 0 at the top. plotRows must leave out
// the axis, label and legend lines.
Dots dots(const std::vector<std::string> &plot, int plotRows)
{
    Dots d;
    // Unicode numbers the upper three dots of the left column first, then those of the right, and
    // adds the bottom row last. Bits 6 and 7 are therefore both in row 3, left and right.
    static const int bitRow[8] = {0, 1, 2, 0, 1, 2, 3, 3};
    static const int bitCol[8] = {0, 0, 0, 1, 1, 1, 0, 1};
    for (int r = 0; r < plotRows; ++r) {
        auto cells = decode(plot[size_t(r)]);
        std::vector<char32_t> braille;
        // Labels are dropped, so columns count from the first braille cell. Blank cells have to be
        // kept: without them every cell to their right would move left.
        for (char32_t c : cells)
            if (c >= 0x2800 && c <= 0x28FF)
                braille.push_back(c);
        d.width = int(braille.size()) * 2;
        d.rowsByColumn.resize(size_t(d.width));
        for (size_t c = 0; c < braille.size(); ++c)
            for (int b = 0; b < 8; ++b)
                if ((braille[c] - 0x2800) & (1u << b))
                    d.rowsByColumn[c * 2 + size_t(bitCol[b])].push_back(r * 4 + bitRow[b]);
    }
    d.height = plotRows * 4;
    return d;
}

TEST(BraillePlot, AConstantIsOneRowAcrossTheWholeWidthAtItsHeight)
{
    for (int code : {0, 256, 512, 1023}) {
        Recording r = recording({std::vector<uint16_t>(64, uint16_t(code))});
        auto plot = scope::braillePlot({scope::seriesOf(r, "c", true)}, 100, 30, false);
        ASSERT_EQ(plot.size(), 30u);
        // 27 rows of cells remain, which makes 108 rows of dots.
        int plotRows = 30 - 3;  // axis, labels, one legend line
        Dots d = dots(plot, plotRows);
        // 92 cells beside the 8 columns of labels, so 184 dots across for only 64 samples.
        EXPECT_EQ(d.width, 2 * (100 - 8));
        // 3 V is row 0 and 0 V the last row. Code 512 gives 0.5 * 107 = 53.5, which lround takes
        // to 54; code 0 gives 107 and code 1023 gives 0.
        int expect = int(std::lround((3.0 - code * 3.0 / 1024) / 3.0 * (d.height - 1)));
        for (int x = 0; x < d.width; ++x) {
            // Exactly one dot: none would be a gap between samples, and two would mean that the
            // line is thicker or not level.
            ASSERT_EQ(d.rowsByColumn[size_t(x)].size(), 1u) << "code " << code << " column " << x;
            EXPECT_EQ(d.rowsByColumn[size_t(x)][0], expect) << "code " << code << " column " << x;
        }
        for (const std::string &l : plot)
            EXPECT_EQ(decode(l).size() <= 100u, true) << l;
    }
}

TEST(BraillePlot, ASineFillsItsBandAndTheLinesJoinTheSamples)
{
    std::vector<uint16_t> codes;
    // Two periods of 32 samples. The peaks fall right on samples, 912 at i = 8 and 112 at i = 24,
    // so the plot must reach exactly those codes.
    for (int i = 0; i < 64; ++i)
        codes.push_back(uint16_t(std::lround(512 + 400 * std::sin(2 * M_PI * i / 32.0))));
    Recording r = recording({codes});
    auto plot = scope::braillePlot({scope::seriesOf(r, "sine", true)}, 80, 24, false);
    Dots d = dots(plot, 24 - 3);
    // Rows grow downwards, so each bound starts at the far end and is pulled in by the first dot.
    int top = d.height, bottom = 0;
    for (int x = 0; x < d.width; ++x) {
        // The plot has 144 dot columns for 64 samples, so many columns lie between two samples and
        // get dots only from the joining lines.
        ASSERT_FALSE(d.rowsByColumn[size_t(x)].empty()) << "a gap at column " << x;
        for (int y : d.rowsByColumn[size_t(x)]) {
            top = std::min(top, y);
            bottom = std::max(bottom, y);
        }
    }
    auto rowOf = [&](int code) { return int(std::lround((3.0 - code * 3.0 / 1024) / 3.0 * (d.height - 1))); };
    // With 84 dot rows, code 912 lies at 0.109375 * 83 = 9.08, so row 9, and code 112 at 73.92, so
    // row 74.
    EXPECT_EQ(top, rowOf(912));
    EXPECT_EQ(bottom, rowOf(112));
}

TEST(BraillePlot, AxesAreLabelledInVoltsAndMilliseconds)
{
    Recording r = recording({std::vector<uint16_t>(64, 100)});
    auto plot = scope::braillePlot({scope::seriesOf(r, "board x", true)}, 100, 30, false);
    std::string all;
    for (const std::string &l : plot)
        all += l + "\n";
    for (const char *label : {"3.0 V", "1.5 V", "0.0 V", "0 ms", "1 ms", "7 ms", "board x"})
        EXPECT_NE(all.find(label), std::string::npos) << label << " missing from\n" << all;
    // The last of 64 samples is at 63 / 8000 s, so the axis stops short of a full 8 ms.
    EXPECT_EQ(all.find("8 ms"), std::string::npos) << "no tick past the last sample (7.875 ms)";
    EXPECT_EQ(plot[0].substr(0, 5), "3.0 V");
}

TEST(BraillePlot, ColourIsOnlyThereWhenAsked)
{
    Recording r = recording({std::vector<uint16_t>(64, 100)});
    auto plain = scope::braillePlot({scope::seriesOf(r, "x", true)}, 60, 20, false);
    auto coloured = scope::braillePlot({scope::seriesOf(r, "x", true)}, 60, 20, true);
    std::string p, c;
    for (auto &l : plain)
        p += l;
    for (auto &l : coloured)
        c += l;
    EXPECT_EQ(p.find('\033'), std::string::npos);
    // The escape sequence for a blue foreground.
    EXPECT_NE(c.find("\033[34m"), std::string::npos);
}

TEST(Summary, MinMaxMeanPeakToPeakInCodesAndVolts)
{
    Capture c;
    c.number = 3;
    c.codes = {100, 612, 356};
    // The mean is 1068 / 3 = 356, or 1.043 V. The peak-to-peak value is 612 - 100 = 512 codes,
    // which makes 1.5 V.
    EXPECT_EQ(scope::summaryLine(c), "capture 3: min 100 (0.293 V)  max 612 (1.793 V)  mean 356.0 (1.043 V)  "
                                     "p-p 512 (1.500 V)");
}

TEST(Progress, DoneTotalRateAndTimeLeft)
{
    // 75 of 100 are left at 5 per second, which gives the 15 s looked for below. The last argument
    // is the width that the text may not exceed.
    std::string s = scope::progressText(25, 100, 5.0, 60);
    EXPECT_NE(s.find("25/100"), std::string::npos) << s;
    EXPECT_NE(s.find("5.0/s"), std::string::npos) << s;
    EXPECT_NE(s.find("0:15 left"), std::string::npos) << s;
    EXPECT_LE(s.size(), 60u);
    size_t hashes = size_t(std::count(s.begin(), s.end(), '#')), dashes = size_t(std::count(s.begin(), s.end(), '-'));
    // Only the proportion is checked, so the bar may have any length that divides by four. The
    // dashes are counted over the whole text, so a dash outside the bar would upset the sum.
    EXPECT_EQ(hashes * 4, hashes + dashes) << "a quarter done is a quarter of the bar: " << s;
}

TEST(TimeTicks, StepsAreOneTwoOrFiveTimesAPowerOfTen)
{
    // The second argument is the most steps that may fit in the span. 7.875 ms holds 7.875 steps
    // of 1 ms, within 8. For a limit of 3, steps of 2 ms would give 3.9, so 5 ms is taken.
    EXPECT_DOUBLE_EQ(scope::tickStep(7.875e-3, 8), 1e-3);
    EXPECT_DOUBLE_EQ(scope::tickStep(7.875e-3, 3), 5e-3);
    EXPECT_DOUBLE_EQ(scope::tickStep(7.875e-3, 20), 0.5e-3);
    // Ten steps of 0.02 fill 0.2 exactly, so a count equal to the limit is still allowed.
    EXPECT_DOUBLE_EQ(scope::tickStep(0.2, 10), 0.02);
    EXPECT_EQ(scope::timeLabel(2e-3, 1e-3), "2 ms");
    // The second argument is the tick step. With steps of half a millisecond the label keeps one
    // decimal, and with steps of 50 us the unit changes to microseconds.
    EXPECT_EQ(scope::timeLabel(1.5e-3, 0.5e-3), "1.5 ms");
    EXPECT_EQ(scope::timeLabel(50e-6, 50e-6), "50 us");
}

} // namespace
