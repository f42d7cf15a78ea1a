// --live on a real terminal: tmux runs the tool in a pane of known size;
// the screen read back holds a braille trace across most of the plot with
// the axis labels beside it; q ends it with status 0 and the terminal's
// modes as they were.
#include <gtest/gtest.h>

#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <fstream>
#include <thread>

#include "scope_run.h"

namespace {

using namespace scopetest;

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
    int brailleColumns() const
    {
        // Columns where some line has a braille cell with dots.
        std::vector<bool> any;
        for (const std::string &l : lines) {
            size_t col = 0;
            for (size_t i = 0; i < l.size();) {
                unsigned char c = l[i];
                int len = c < 0x80 ? 1 : c < 0xE0 ? 2 : c < 0xF0 ? 3 : 4;
                if (len == 3 && c == 0xE2 && (unsigned char)l[i + 1] >= 0xA0 && (unsigned char)l[i + 1] <= 0xA3) {
                    unsigned v = ((c & 0x0F) << 12) | ((l[i + 1] & 0x3F) << 6) | (l[i + 2] & 0x3F);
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
    bool has(const std::string &s) const
    {
        for (const std::string &l : lines)
            if (l.find(s) != std::string::npos)
                return true;
        return false;
    }
};

TEST(Live, UnderTmuxTheTraceSpansThePlotAndQLeavesTheTerminalAsItWas)
{
    if (sh("command -v tmux").empty())
        GTEST_SKIP() << "tmux is not installed (scripts/install-deps.sh installs it)";
    const std::string sock = "scope-live-" + std::to_string(getpid());
    const std::string tmux = "tmux -L " + sock + " ";
    const std::string before = temp("scope_stty_before"), after = temp("scope_stty_after"), rc = temp("scope_live_rc");
    for (const std::string &f : {before, after, rc})
        std::remove(f.c_str());
    const std::string script = temp("scope_live.sh");
    {
        std::ofstream s(script);
        s << "stty -a > " << before << "\n"
          << kScope << " --board " << firmware("veltrane.elf") << " --adc1 sine:440,1.2,1.5 --live\n"
          << "echo $? > " << rc << ".tmp; stty -a > " << after << "; mv " << rc << ".tmp " << rc << "\n"
          << "sleep 30\n";
    }
    sh(tmux + "-f /dev/null new-session -d -x 120 -y 40 -s live 'sh " + script + "'");
    auto waitFor = [](auto cond, int ms) {
        for (int i = 0; i < ms / 50 && !cond(); ++i)
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
        return cond();
    };
    Screen screen;
    bool drawn = waitFor(
        [&] {
            std::string pane = sh(tmux + "capture-pane -p -t live");
            screen.lines.clear();
            size_t at = 0;
            while (at < pane.size()) {
                size_t n = pane.find('\n', at);
                screen.lines.push_back(pane.substr(at, n == std::string::npos ? n : n - at));
                at = n == std::string::npos ? pane.size() : n + 1;
            }
            return screen.has("q quits") && screen.brailleColumns() > 0;
        },
        20000);
    EXPECT_TRUE(drawn) << "no plot on the screen";
    const int plotColumns = 120 - 8;
    EXPECT_GE(screen.brailleColumns(), plotColumns * 9 / 10) << "the trace does not span the plot";
    for (const char *label : {"3.0 V", "1.5 V", "0.0 V", "0 ms", "ms", "capture "})
        EXPECT_TRUE(screen.has(label)) << label;
    EXPECT_EQ(screen.lines[0].substr(0, 5), "3.0 V") << "the top label on the top row";
    for (const std::string &l : screen.lines)
        EXPECT_LE(columns(l), 120u) << l;

    sh(tmux + "send-keys -t live q");
    EXPECT_TRUE(waitFor([&] { return exists(rc); }, 10000)) << "still running after q";
    EXPECT_EQ(readFile(rc), "0\n");
    EXPECT_FALSE(readFile(before).empty());
    EXPECT_EQ(readFile(after), readFile(before)) << "the terminal's modes changed";
    sh(tmux + "kill-server 2>/dev/null");
}

TEST(Live, CtrlCAlsoLeavesTheTerminalAsItWas)
{
    if (sh("command -v tmux").empty())
        GTEST_SKIP() << "tmux is not installed (scripts/install-deps.sh installs it)";
    const std::string sock = "scope-live-c-" + std::to_string(getpid());
    const std::string tmux = "tmux -L " + sock + " ";
    const std::string before = temp("scope_sttyc_before"), after = temp("scope_sttyc_after"), rc = temp("scope_livec_rc");
    for (const std::string &f : {before, after, rc})
        std::remove(f.c_str());
    const std::string script = temp("scope_livec.sh");
    {
        std::ofstream s(script);
        // The shell outlives the Ctrl-C that is meant for the tool.
        s << "trap : INT\nstty -a > " << before << "\n"
          << kScope << " --board " << firmware("veltrane.elf") << " --live\n"
          << "echo $? > " << rc << ".tmp; stty -a > " << after << "; mv " << rc << ".tmp " << rc << "\n"
          << "sleep 30\n";
    }
    sh(tmux + "-f /dev/null new-session -d -x 100 -y 30 -s live 'sh " + script + "'");
    for (int i = 0; i < 200 && sh(tmux + "capture-pane -p -t live").find("q quits") == std::string::npos; ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    sh(tmux + "send-keys -t live C-c");
    for (int i = 0; i < 200 && !exists(rc); ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    EXPECT_EQ(readFile(rc), "0\n");
    EXPECT_EQ(readFile(after), readFile(before));
    sh(tmux + "kill-server 2>/dev/null");
}

} // namespace
