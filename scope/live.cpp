#include "live.h"

#include <poll.h>
#include <unistd.h>

#include "terminal_plot.h"

namespace scope {

namespace {

void put(const std::string &s)
{
    size_t off = 0;
    while (off < s.size()) {
        ssize_t n = write(STDOUT_FILENO, s.data() + off, s.size() - off);
        if (n <= 0)
            return;
        off += size_t(n);
    }
}

} // namespace

LiveScreen::LiveScreen()
{
    if (isatty(STDIN_FILENO) && tcgetattr(STDIN_FILENO, &saved_) == 0) {
        termios t = saved_;
        t.c_lflag &= tcflag_t(~(ICANON | ECHO));  // keys one at a time, unseen; Ctrl-C still signals
        t.c_cc[VMIN] = 0;
        t.c_cc[VTIME] = 0;
        restore_ = tcsetattr(STDIN_FILENO, TCSANOW, &t) == 0;
    }
    put("\033[?1049h\033[?25l\033[2J");
}

LiveScreen::~LiveScreen()
{
    put("\033[?25h\033[?1049l");
    if (restore_)
        tcsetattr(STDIN_FILENO, TCSANOW, &saved_);
}

void LiveScreen::draw(const std::vector<std::string> &lines)
{
    int cols, rows;
    terminalSize(STDOUT_FILENO, cols, rows);
    std::string s = cols != lastCols_ || rows != lastRows_ ? "\033[2J\033[H" : "\033[H";
    lastCols_ = cols;
    lastRows_ = rows;
    for (size_t i = 0; i < lines.size() && int(i) < rows; ++i) {
        s += lines[i] + "\033[K";
        if (int(i) + 1 < rows && i + 1 < lines.size())
            s += "\r\n";
    }
    s += "\033[J";
    put(s);
}

bool LiveScreen::quitTyped()
{
    pollfd p{STDIN_FILENO, POLLIN, 0};
    while (poll(&p, 1, 0) > 0 && (p.revents & POLLIN)) {
        char c;
        if (read(STDIN_FILENO, &c, 1) != 1)
            return false;
        if (c == 'q' || c == 'Q')
            return true;
    }
    return false;
}

} // namespace scope
