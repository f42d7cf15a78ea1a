// The dialogue and the session on their own: lines checked field by field,
// the prompt found however the tool joined, resynchronisation after a bad
// line, the nudge after quiet, the time-out and --strict, all with bytes
// and times given by the test.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "capture_session.h"
#include "dialogue.h"

namespace {

using scope::CaptureSession;
using scope::Dialogue;
using scope::Recording;
using scope::RunStatus;
using scope::SessionOptions;

const std::string kPrompt =
    "\r\n\r\nSample frequency (Hz): 8000\r\nNumber of samples: 64\r\nPress ENTER to begin sampling.\r\n";

// Builds n TAB-separated codes, kept in range by the modulo. With the default step, field 65 would
// be 1024 and wraps to 0, so valueLine(65) is wrong in its field count alone.
std::string valueLine(int n, int first = 0, int step = 16)
{
    std::string s;
    for (int i = 0; i < n; ++i)
        s += (i ? "\t" : "") + std::to_string((first + i * step) % 1024);
    return s;
}

// A good 64-field line with one field replaced.
std::string withField(int index, const std::string &text)
{
    std::string s;
    // index counts from 0 while the messages count from 1, so index 16 is reported as field 17.
    for (int i = 0; i < 64; ++i)
        s += (i ? "\t" : "") + (i == index ? text : std::to_string(i));
    return s;
}

struct LineCase
{
    const char *what;
    std::string line;
    // The full expected message, compared exactly.
    const char *problem;  // nullptr: the line passes
};

TEST(CheckLine, EachRuleNamesTheFieldAtFault)
{
    // The twenty-digit number exceeds 64 bits and must still be reported as too large, with its
    // text intact. A trailing TAB opens an empty 65th field, so the count and the field are both
    // named. In the case of two bad fields, replace() turns the leading 0 into b; the first bad
    // field is quoted and the other is counted. The control byte must come out escaped in the
    // message.
    const std::vector<LineCase> cases = {
        {"64 fields", valueLine(64), nullptr},
        {"1023 is the top", withField(9, "1023"), nullptr},
        {"63 fields", valueLine(63), "63 fields, expected 64"},
        {"65 fields", valueLine(65), "65 fields, expected 64"},
        {"1024", withField(1, "1024"), "field 2 value 1024 above 1023"},
        {"a long number", withField(3, "99999999999999999999"), "field 4 value 99999999999999999999 above 1023"},
        {"a letter", withField(16, "x12"), "field 17 'x12' is not a decimal"},
        {"a sign", withField(0, "-1"), "field 1 '-1' is not a decimal"},
        {"a space", withField(5, " 5"), "field 6 ' 5' is not a decimal"},
        {"an empty field", withField(63, ""), "field 64 is empty"},
        {"a trailing TAB", valueLine(64) + "\t", "65 fields, expected 64; field 65 is empty"},
        {"a control byte", withField(2, std::string("1\x01", 2)), "field 3 '1\\x01' is not a decimal"},
        {"two bad fields", withField(2, "a").replace(0, 1, "b"), "field 1 'b' is not a decimal (and 1 more bad fields)"},
        {"cut short and bad", valueLine(10) + "\t5x", "11 fields, expected 64; field 11 '5x' is not a decimal"},
    };
    for (const LineCase &c : cases) {
        std::vector<uint16_t> codes;
        auto p = scope::checkLine(c.line, 64, codes);
        if (c.problem) {
            ASSERT_TRUE(p) << c.what;
            EXPECT_EQ(*p, c.problem) << c.what;
            // A rejected line must leave no partial codes behind, even when its first fields were
            // good.
            EXPECT_TRUE(codes.empty()) << c.what;
        } else {
            EXPECT_FALSE(p) << c.what << ": " << *p;
            EXPECT_EQ(codes.size(), 64u) << c.what;
        }
    }
}

TEST(CheckLine, CodesAreTheFieldsInOrder)
{
    std::vector<uint16_t> codes;
    // The number of fields is a parameter; this line passes because 4 are asked for.
    ASSERT_FALSE(scope::checkLine("7\t1023\t0\t512", 4, codes));
    EXPECT_EQ(codes, (std::vector<uint16_t>{7, 1023, 0, 512}));
}

// Feeds the bytes, collecting everything the dialogue did.
struct Fed
{
    Dialogue d;
    std::string sent;
    std::vector<scope::Capture> captures;
    std::vector<std::string> bad, notes;
    // Each call gets a fresh Output, so take() appends what this call produced and nothing twice.
    void feed(const std::string &bytes)
    {
        Dialogue::Output o;
        d.feed(bytes, o);
        take(o);
    }
    // Stands in for a stretch of silence; the dialogue is told about it and needs no clock.
    void quiet()
    {
        Dialogue::Output o;
        d.quiet(o);
        take(o);
    }
    // Each kind of result goes to its own list, so the order between, say, a sent byte and a
    // capture is not kept. Of a bad line just the problem text is stored.
    void take(Dialogue::Output &o)
    {
        sent += o.send;
        for (auto &c : o.captures)
            captures.push_back(c);
        for (auto &b : o.bad)
            bad.push_back(b.problem);
        for (auto &n : o.notes)
            notes.push_back(n);
    }
};

TEST(Dialogue, FromResetAnswersEachPromptAndTakesEachLine)
{
    Fed f;
    f.feed("\r\n\r\nADC Test Program" + kPrompt);
    EXPECT_EQ(f.sent, "\r");
    EXPECT_TRUE(f.d.waitingForLine());
    // Two lines, each followed by a prompt, make three prompts with the one above, hence three
    // carriage returns.
    f.feed(valueLine(64, 3) + kPrompt + valueLine(64, 5) + kPrompt);
    EXPECT_EQ(f.sent, "\r\r\r");
    ASSERT_EQ(f.captures.size(), 2u);
    EXPECT_EQ(f.captures[0].number, 1);
    EXPECT_EQ(f.captures[1].number, 2);
    // The first line starts at 3 and steps by 16, so its second code is 19.
    EXPECT_EQ(f.captures[0].codes[1], 19);
    EXPECT_EQ(f.captures[1].codes[0], 5);
    EXPECT_EQ(f.captures[0].settings, (scope::Settings{8000, 64}));
    EXPECT_TRUE(f.bad.empty());
    // gtest evaluates the streamed text on failure alone, so notes[0] is not touched when the list
    // is empty.
    EXPECT_TRUE(f.notes.empty()) << f.notes[0];
}

TEST(Dialogue, TheSettingsAreTheOnesAnnounced)
{
    Fed f;
    f.feed("\r\nSample frequency (Hz): 4000\r\nNumber of samples: 8\r\nPress ENTER to begin sampling.\r\n");
    // Eight fields pass because the prompt announced 8 samples, and the line end is enough to
    // complete the capture without another prompt.
    f.feed(valueLine(8) + "\r\n");
    ASSERT_EQ(f.captures.size(), 1u);
    EXPECT_EQ(f.captures[0].settings, (scope::Settings{4000, 8}));
    EXPECT_EQ(f.captures[0].codes.size(), 8u);
}

TEST(Dialogue, ByteByByteIsTheSameAsAllAtOnce)
{
    // Mixes leading junk, good lines and one of 63 fields, so the byte-wise run crosses each kind
    // of state, including splits between CR and LF.
    std::string all = "xx" + kPrompt + valueLine(64) + kPrompt + valueLine(63) + kPrompt + valueLine(64, 9) + kPrompt;
    Fed whole, bytes;
    whole.feed(all);
    for (char c : all)
        bytes.feed(std::string(1, c));
    EXPECT_EQ(whole.sent, bytes.sent);
    EXPECT_EQ(whole.bad, bytes.bad);
    // Equal counts are required before the loop indexes both lists.
    ASSERT_EQ(whole.captures.size(), bytes.captures.size());
    for (size_t i = 0; i < whole.captures.size(); ++i)
        EXPECT_EQ(whole.captures[i].codes, bytes.captures[i].codes);
}

TEST(Dialogue, ABadLineIsReportedAndTheNextPromptTaken)
{
    Fed f;
    // The bad line uses up number 2, so the good line after it is capture 3 and the gap shows
    // where a line was lost.
    f.feed(kPrompt + valueLine(64) + kPrompt + withField(16, "x12") + kPrompt + valueLine(64, 1) + kPrompt);
    ASSERT_EQ(f.bad.size(), 1u);
    EXPECT_EQ(f.bad[0], "capture 2: field 17 'x12' is not a decimal");
    ASSERT_EQ(f.captures.size(), 2u);
    EXPECT_EQ(f.captures[0].number, 1);
    EXPECT_EQ(f.captures[1].number, 3);
}

TEST(Dialogue, JoinedMidLineSkipsToTheNextWholePrompt)
{
    Fed f;
    // The end of a value line, then the rest of a prompt.
    f.feed("12\t500\t77" + kPrompt);
    EXPECT_EQ(f.sent, "\r");
    f.feed(valueLine(64) + kPrompt);
    ASSERT_EQ(f.captures.size(), 1u);
    ASSERT_EQ(f.notes.size(), 1u);
    EXPECT_EQ(f.notes[0], "skipped 10 bytes before the first prompt");
}

TEST(Dialogue, JoinedMidPromptLetsOneLinePassUnread)
{
    Fed f;
    // The tail of a prompt is enough to know that the device waits for Enter, but the sample count
    // went by unseen, so the next line cannot be checked against it. It is let pass, and numbering
    // starts with the line after the first whole prompt.
    f.feed("les: 64\r\nPress ENTER to begin sampling.\r\n");
    EXPECT_EQ(f.sent, "\r") << "asks for a line to get to the next prompt";
    EXPECT_FALSE(f.d.waitingForLine()) << "its settings were not seen";
    f.feed(valueLine(64) + kPrompt);
    EXPECT_TRUE(f.captures.empty()) << "the line after an unseen prompt is not a capture";
    EXPECT_EQ(f.sent, "\r\r");
    f.feed(valueLine(64) + kPrompt);
    ASSERT_EQ(f.captures.size(), 1u);
    EXPECT_EQ(f.captures[0].number, 1);
}

TEST(Dialogue, QuietAtAPromptGetsOneCarriageReturnPerWait)
{
    Fed f;
    f.quiet();
    // The second quiet call sends nothing: one nudge is allowed until something arrives.
    f.quiet();
    EXPECT_EQ(f.sent, "\r");
    // The line brought on by the nudge came without a known prompt, so it is dropped without a
    // note. The prompt behind it gets the second carriage return.
    f.feed(valueLine(64) + kPrompt);  // provoked: discarded, then the prompt answered
    EXPECT_TRUE(f.captures.empty());
    EXPECT_TRUE(f.notes.empty()) << f.notes[0];
    EXPECT_EQ(f.sent, "\r\r");
    f.quiet();
    EXPECT_EQ(f.sent, "\r\r") << "no nudge while a line is awaited";
    f.feed(valueLine(64) + kPrompt);
    EXPECT_EQ(f.captures.size(), 1u);
}

TEST(Dialogue, AsksNoMoreThanTheLimit)
{
    Fed f;
    f.d.limit(2);
    // Three prompts arrive, but the limit is 2, so the third is left unanswered and no line is
    // awaited.
    f.feed(kPrompt + valueLine(64) + kPrompt + valueLine(64) + kPrompt);
    EXPECT_EQ(f.sent, "\r\r");
    EXPECT_EQ(f.d.captures(), 2);
    EXPECT_FALSE(f.d.waitingForLine());
}

TEST(Dialogue, GarbageAfterACaptureIsNotedNotCaptured)
{
    Fed f;
    // The stray text comes after a complete line, so the capture stands and the text becomes a
    // note. The prompt that follows is still recognised.
    f.feed(kPrompt + valueLine(64) + "\r\nhello\r\n" + kPrompt);
    ASSERT_EQ(f.notes.size(), 1u);
    EXPECT_EQ(f.notes[0], "after capture 1: unexpected text 'hello'");
    EXPECT_EQ(f.captures.size(), 1u);
    EXPECT_TRUE(f.d.waitingForLine());
}

TEST(Dialogue, AnEndlessLineIsBadAndTheDialogueGoesOn)
{
    Fed f;
    // 20000 digits pass the 16384-byte bound with 3616 to spare. The line is given up as capture
    // 1, the rest is skipped, and the next prompt leads to capture 2.
    f.feed(kPrompt + std::string(20000, '1') + kPrompt + valueLine(64) + kPrompt);
    ASSERT_EQ(f.bad.size(), 1u);
    EXPECT_EQ(f.bad[0], "capture 1: no line end within 16384 bytes");
    ASSERT_EQ(f.captures.size(), 1u);
    EXPECT_EQ(f.captures[0].number, 2);
}

// ---------------------------------------------------------------- with time

struct Timed
{
    // rec is declared before s because members are built in that order and the session is
    // constructed with it.
    Recording rec;
    CaptureSession s;
    std::vector<std::string> sent;  // each takeSend() that gave something, with its time
    explicit Timed(SessionOptions o) : s(rec, o) { s.start(0); }
    // One step of the simulated clock: deliver the bytes, let the timers run, then collect what is
    // to be sent. Feeding before the tick means bytes arriving at the very moment of a deadline
    // are seen first.
    void at(double t, const std::string &bytes = "")
    {
        s.feed(bytes, t);
        s.tick(t);
        if (std::string b = s.takeSend(); !b.empty())
            sent.push_back(std::to_string(int(t * 1000)) + "ms:" + b);
    }
};

SessionOptions options(int captures, double timeout = 10, bool strict = false)
{
    SessionOptions o;
    o.captures = captures;
    o.timeout = timeout;
    // Fixed here so that the tests can place their times around 0.3 s.
    o.quietTime = 0.3;
    o.strict = strict;
    return o;
}

TEST(Session, ASilentDeviceIsNudgedOnceAfterTheQuietTimeThenTimesOut)
{
    Timed r(options(1, 2));
    // Feeding an empty string does not count as traffic: the nudge still comes at 0.3, measured
    // from the start.
    r.at(0.1);
    EXPECT_TRUE(r.sent.empty());
    r.at(0.3);
    r.at(1.0);
    EXPECT_EQ(r.sent, std::vector<std::string>{"300ms:\r"});
    EXPECT_TRUE(r.s.running());
    // The time-out of 2 s runs from the start; the nudge at 0.3 has not pushed it back.
    r.at(2.0);
    EXPECT_EQ(r.s.status(), RunStatus::Timeout);
    EXPECT_EQ(r.s.message(), "waited 2 s for the first prompt; nothing received");
}

TEST(Session, TheTimeoutCountsFromTheLastPromptOrLineNotTheLastByte)
{
    Timed r(options(2, 1));
    r.at(0.0, kPrompt);
    r.at(0.5, valueLine(64) + kPrompt);
    // Nine pieces at 0.6 to 1.4, with the bound at 1.45 to absorb rounding in the repeated
    // addition. Nine TABs make ten fields, the last one empty. The deadline stays at 1.5, one
    // second after the prompt at 0.5.
    for (double t = 0.6; t < 1.45; t += 0.1)
        r.at(t, "1\t");  // a line that keeps coming but never ends
    EXPECT_TRUE(r.s.running());
    r.at(1.5);
    EXPECT_EQ(r.s.status(), RunStatus::Timeout);
    ASSERT_EQ(r.rec.badLines.size(), 1u);
    EXPECT_EQ(r.rec.badLines[0].problem, "capture 2: line cut off after 10 fields");
    EXPECT_EQ(r.s.message().substr(0, 37), "waited 1 s for the end of that line; ");
    // The tail of the unfinished line is quoted with its TABs written as backslash and t.
    EXPECT_NE(r.s.message().find("1\\t1\\t1\\t'"), std::string::npos) << r.s.message();
    ASSERT_EQ(r.rec.captures.size(), 1u) << "what was captured stays";
}

TEST(Session, DoneAfterTheLastLineWithoutAnotherCarriageReturn)
{
    Timed r(options(2));
    r.at(0.0, kPrompt);
    r.at(0.1, valueLine(64) + kPrompt);
    r.at(0.2, valueLine(64) + kPrompt);
    EXPECT_EQ(r.s.status(), RunStatus::Done);
    // The prompt that comes with the second line gets no answer, since both captures have been
    // taken.
    EXPECT_EQ(r.sent, (std::vector<std::string>{"0ms:\r", "100ms:\r"}));
    ASSERT_EQ(r.rec.captures.size(), 2u);
    // A capture is timed from the carriage return that asked for it, not from the arrival of its
    // line: 0.0 and 0.1, not 0.1 and 0.2.
    EXPECT_DOUBLE_EQ(r.rec.captures[0].time, 0.0);
    EXPECT_DOUBLE_EQ(r.rec.captures[1].time, 0.1);
    EXPECT_EQ(r.rec.settings, (scope::Settings{8000, 64}));
    EXPECT_EQ(r.rec.rateHz, 8000);
}

TEST(Session, BadLinesCountAsTakenAndOnlyStrictEndsOnThem)
{
    for (bool strict : {false, true}) {
        Timed r(options(3, 10, strict));
        r.at(0.0, kPrompt);
        r.at(0.1, valueLine(64) + kPrompt);
        r.at(0.2, valueLine(65) + kPrompt);
        // In the strict run the session has already ended at 0.2, so this line must add nothing;
        // in the other run it is the third and last one asked for.
        r.at(0.3, valueLine(64) + kPrompt);
        ASSERT_EQ(r.rec.badLines.size(), 1u);
        EXPECT_EQ(r.rec.badLines[0].problem, "capture 2: 65 fields, expected 64");
        if (strict) {
            EXPECT_EQ(r.s.status(), RunStatus::BadLine);
            EXPECT_EQ(r.s.message(), "capture 2: 65 fields, expected 64");
            EXPECT_EQ(r.rec.captures.size(), 1u);
        } else {
            EXPECT_EQ(r.s.status(), RunStatus::Done);
            ASSERT_EQ(r.rec.captures.size(), 2u);
            EXPECT_EQ(r.rec.captures[1].number, 3);
        }
    }
}

TEST(Session, AClosedLineKeepsWhatWasCaptured)
{
    Timed r(options(3));
    r.at(0.0, kPrompt);
    // Two fields of the next line arrive before the connection closes. They become a bad line,
    // while the finished capture is kept.
    r.at(0.1, valueLine(64) + kPrompt + "1\t2");
    r.s.closed(0.2, "the far end closed the connection");
    EXPECT_EQ(r.s.status(), RunStatus::Closed);
    EXPECT_EQ(r.s.message(), "the far end closed the connection while waiting for the line of capture 2 (2 fields so far)");
    ASSERT_EQ(r.rec.badLines.size(), 1u);
    EXPECT_EQ(r.rec.badLines[0].problem, "capture 2: line cut off after 2 fields");
    EXPECT_EQ(r.rec.captures.size(), 1u);
}

TEST(Session, LiveKeepsOnlyTheLastCaptureUnlessAskedAndEndsWellOnQuit)
{
    SessionOptions o = options(1);
    o.live = true;
    // captures is 1, yet five lines follow: in live mode the count does not end the run. With
    // keepAll off each capture replaces the one before, and its number goes on counting.
    o.keepAll = false;
    Timed r(o);
    r.at(0.0, kPrompt);
    for (int i = 0; i < 5; ++i)
        r.at(0.1 * (i + 1), valueLine(64, i) + kPrompt);
    EXPECT_TRUE(r.s.running());
    ASSERT_EQ(r.rec.captures.size(), 1u);
    EXPECT_EQ(r.rec.captures[0].number, 5);
    // Leaving live mode is the normal way out, so the status is Done and not an error.
    r.s.interrupted(1.0);
    EXPECT_EQ(r.s.status(), RunStatus::Done);
}

} // namespace

namespace {

// With --enter-jitter each Enter waits a seeded random time within the
// bound: the same seed waits the same, another seed otherwise, and the
// capture's time is when the Enter went out.
std::vector<double> enterDelays(uint64_t seed)
{
    SessionOptions o = options(5);
    o.enterJitter = 0.01;
    o.seed = seed;
    Recording rec;
    CaptureSession s(rec, o);
    s.start(0);
    std::vector<double> delays;
    double t = 0;
    s.feed(kPrompt, t);
    for (int c = 0; c < 5; ++c) {
        double prompt = t;
        EXPECT_EQ(s.takeSend(), "") << "held at first";
        // The Enter is the nearest deadline here, as the quiet time of 0.3 s and the time-out of
        // 10 s lie well beyond the 0.01 s bound.
        double due = s.nextDeadline();
        EXPECT_GE(due, prompt);
        EXPECT_LE(due, prompt + 0.01);
        // Ticking at exactly the deadline must release the held Enter.
        s.tick(due);
        EXPECT_EQ(s.takeSend(), "\r");
        delays.push_back(due - prompt);
        t = due + 0.04;
        // The line arrives 0.04 s after the Enter, and the prompt behind it starts the next wait
        // at the new t.
        s.feed(valueLine(64) + kPrompt, t);
        // The ASSERT macros need a function returning void, so the failure is added by hand and
        // the loop left before back() is used on a list that may be empty.
        if (rec.captures.size() != size_t(c + 1)) {
            ADD_FAILURE() << "capture " << c + 1 << " not taken";
            break;
        }
        EXPECT_DOUBLE_EQ(rec.captures.back().time, due) << "timed from the Enter";
    }
    return delays;
}

TEST(Session, EnterJitterWaitsASeededTimeWithinTheBound)
{
    std::vector<double> a = enterDelays(7), b = enterDelays(7), c = enterDelays(8);
    // Compared before sorting, because the same seed has to give the same waits in the same order.
    EXPECT_EQ(a, b);
    EXPECT_NE(a, c);
    std::sort(a.begin(), a.end());
    // The longest wait must be more than twice the shortest, which a constant delay would fail.
    EXPECT_LT(a.front() * 2, a.back()) << "the waits differ from one Enter to the next";
}

} // namespace
