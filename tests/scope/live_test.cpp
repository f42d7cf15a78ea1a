// --live on a real terminal: tmux runs the tool in a pane of known size;
// the screen read back holds a braille trace across most of the plot with
// the axis labels beside it; q ends it with status 0 and the terminal's
// modes as they were.
#include <gtest/gtest.h>

#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <thread>

#include "scope_run.h"

namespace {

using namespace scopetest;

// Returns only what the command wrote to standard output; its exit status is dropped. A command
// that could not be started gives an empty string too, which the tests read as "tmux is not
// there".
std::string sh(const std::string &cmd)
{
    std::string out;
    FILE *p = popen(cmd.c_str(), "r");
    if (!p)
        return out;
    char b[4096];
    for (size_t n; (n = fread(b, 1, sizeof b, p)) > 0;)
        out.append(b, n);
    pclose(p);
    return out;
}

bool exists(const std::string &path) { return access(path.c_str(), F_OK) == 0; }

// Counts every byte that is not a UTF-8 continuation byte, so a braille cell of three bytes is one
// column. This takes each character to be one column wide.
size_t columns(const std::string &utf8)
{
    size_t n = 0;
    for (unsigned char c : utf8)
        n += (c & 0xC0) != 0x80;
    return n;
}

// The longest run of braille cells with dots on one screen line, and whether
// the line starts with a volt label.
struct Screen
{
    std::vector<std::string> lines;
    // Takes all lines together, so a steep trace that changes rows still counts once in every
    // column it crosses.
    int brailleColumns() const
    {
        // Columns where some line has a braille cell with dots.
        std::vector<bool> any;
        for (const std::string &l : lines) {
            size_t col = 0;
            for (size_t i = 0; i < l.size();) {
                unsigned char c = l[i];
                int len = c < 0x80 ? 1 : c < 0xE0 ? 2 : c < 0xF0 ? 3 : 4;
                // The braille block U+2800 to U+28FF is E2 A0 80 to E2 A3 BF in UTF-8, so the
                // first two bytes are enough to recognise it.
                if (len == 3 && c == 0xE2 && (unsigned char)l[i + 1] >= 0xA0 && (unsigned char)l[i + 1] <= 0xA3) {
                    unsigned v = ((c & 0x0F) << 12) | ((l[i + 1] & 0x3F) << 6) | (l[i + 2] & 0x3F);
                    // U+2800 is the blank cell and does not count as trace. The bytes E2 A0 81
                    // give 0x2801, a cell with one dot, which does.
                    if (v > 0x2800) {
                        if (any.size() <= col)
                            any.resize(col + 1);
                        any[col] = true;
                    }
                }
                i += size_t(len);
                ++col;
            }
        }
        return int(std::count(any.begin(), any.end(), true));
    }
    // Looks within single screen lines, so text that wraps onto the next line is not found.
    bool has(const std::string &s) const
    {
        for (const std::string &l : lines)
            if (l.find(s) != std::string::npos)
                return true;
        return false;
    }
};

// Tries every 50 ms, up to ms / 50 times, so 10000 gives 200 tries plus the time cond itself
// takes. cond is called once more after it has held, so it must bear repeating, and whatever it
// stores comes from that last call.
bool waitFor(const std::function<bool()> &cond, int ms)
{
    for (int i = 0; i < ms / 50 && !cond(); ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    return cond();
}

// The tool with --live in a tmux pane of a server of its own, between two
// `stty -a` of that pane's terminal; its exit status lands in a file.
class LivePane
{
public:
    LivePane(const std::string &options, int cols, int rows)
        : tmux_("tmux -L scope-" + std::to_string(getpid()) + " "), before(temp("stty_before")),
          after(temp("stty_after")), rc(temp("rc"))
    {
        // A file left by an earlier run would make ended() true at once, so all three are removed
        // first.
        for (const std::string &f : {before, after, rc})
            std::remove(f.c_str());
        // The script writes the status to a temporary name and renames it only after the second
        // `stty -a` is done. Once rc exists, both it and `after` are therefore complete. The final
        // sleep keeps the pane open after the tool has ended.
        const std::string script = temp("live.sh");
        std::ofstream s(script);
        // The shell outlives a Ctrl-C that is meant for the tool.
        s << "trap : INT\nstty -a > " << before << "\n"
          << kScope << " --board " << firmware("veltrane.elf") << " " << options << " --live\n"
          << "echo $? > " << rc << ".tmp; stty -a > " << after << "; mv " << rc << ".tmp " << rc << "\n"
          << "sleep 30\n";
        // Closed here so that the whole script is on disk before tmux starts it.
        s.close();
        // The empty configuration keeps the user's tmux settings out, and -d starts the session
        // without a terminal of its own, at the size given here.
        sh(tmux_ + "-f /dev/null new-session -d -x " + std::to_string(cols) + " -y " + std::to_string(rows) +
           " -s live 'sh " + script + "'");
    }
    // Also ends the script's sleep. The error output is dropped because the server may already be
    // gone.
    ~LivePane() { sh(tmux_ + "kill-server 2>/dev/null"); }
    Screen screen() const
    {
        Screen sc;
        std::string pane = sh(tmux_ + "capture-pane -p -t live");
        for (size_t at = 0; at < pane.size();) {
            size_t n = pane.find('\n', at);
            // The last line may lack a line end; npos as the length then takes the rest of the
            // text.
            sc.lines.push_back(pane.substr(at, n == std::string::npos ? n : n - at));
            at = n == std::string::npos ? pane.size() : n + 1;
        }
        return sc;
    }
    // k is a tmux key name such as C-c. It passes through the shell unquoted.
    void keys(const std::string &k) const { sh(tmux_ + "send-keys -t live " + k); }
    bool ended() const { return waitFor([&] { return exists(rc); }, 10000); }

private:
    std::string tmux_;

public:
    const std::string before, after, rc;
};

TEST(Live, UnderTmuxTheTraceSpansThePlotAndQLeavesTheTerminalAsItWas)
{
    if (sh("command -v tmux").empty())
        GTEST_SKIP() << "tmux is not installed (scripts/install-deps.sh installs it)";
    LivePane pane("--adc1 sine:440,1.2,1.5", 120, 40);
    Screen screen;
    // Waits for the key help and for dots together, since a screen caught halfway through drawing
    // may hold only one of them.
    bool drawn = waitFor(
        [&] {
            screen = pane.screen();
            return screen.has("q quits") && screen.brailleColumns() > 0;
        },
        20000);
    EXPECT_TRUE(drawn) << "no plot on the screen";
    // The volt labels take 8 columns, leaving 112 for the plot; nine tenths of that, rounded down,
    // is 100.
    const int plotColumns = 120 - 8;
    EXPECT_GE(screen.brailleColumns(), plotColumns * 9 / 10) << "the trace does not span the plot";
    for (const char *label : {"3.0 V", "1.5 V", "0.0 V", "0 ms", "ms", "capture "})
        EXPECT_TRUE(screen.has(label)) << label;
    ASSERT_FALSE(screen.lines.empty());
    EXPECT_EQ(screen.lines[0].substr(0, 5), "3.0 V") << "the top label on the top row";
    for (const std::string &l : screen.lines)
        EXPECT_LE(columns(l), 120u) << l;

    pane.keys("q");
    EXPECT_TRUE(pane.ended()) << "still running after q";
    EXPECT_EQ(readFile(pane.rc), "0\n");
    // Two empty files would compare equal, so the comparison below proves something only if the
    // first one has content.
    EXPECT_FALSE(readFile(pane.before).empty());
    EXPECT_EQ(readFile(pane.after), readFile(pane.before)) << "the terminal's modes changed";
}

TEST(Live, WithNoPlotOnlyTheSummaryAndStatusLinesAreDrawn)
{
    if (sh("command -v tmux").empty())
        GTEST_SKIP() << "tmux is not installed (scripts/install-deps.sh installs it)";
    LivePane pane("--no-plot", 100, 30);
    Screen screen;
    EXPECT_TRUE(waitFor(
        [&] {
            screen = pane.screen();
            return screen.has("q quits") && screen.has("capture ");
        },
        20000))
        << "no summary on the screen";
    // With the key help and the summary already on the screen, a plot would have had its chance to
    // appear.
    EXPECT_EQ(screen.brailleColumns(), 0) << "a plot with --no-plot";
    EXPECT_FALSE(screen.has("3.0 V")) << "an axis with --no-plot";
    pane.keys("q");
    EXPECT_TRUE(pane.ended()) << "still running after q";
    EXPECT_EQ(readFile(pane.rc), "0\n");
}

TEST(Live, CtrlCAlsoLeavesTheTerminalAsItWas)
{
    if (sh("command -v tmux").empty())
        GTEST_SKIP() << "tmux is not installed (scripts/install-deps.sh installs it)";
    LivePane pane("", 100, 30);
    EXPECT_TRUE(waitFor([&] { return pane.screen().has("q quits"); }, 20000)) << "no plot on the screen";
    // tmux types the key into the pane, so it takes the same way as a real Ctrl-C. The script's
    // trap keeps the shell alive to write the status and the modes afterwards.
    pane.keys("C-c");
    EXPECT_TRUE(pane.ended()) << "still running after Ctrl-C";
    EXPECT_EQ(readFile(pane.rc), "0\n");
    EXPECT_EQ(readFile(pane.after), readFile(pane.before)) << "the terminal's modes changed";
}

} // namespace
