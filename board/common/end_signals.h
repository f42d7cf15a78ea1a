// The signals that end an interactive session (Ctrl-C, kill, a closed
// terminal) go to the session's handler, so that it can leave the terminal
// and its outputs whole; a write to a closed pipe or socket is an error the
// writer sees, not the end of the process.
#ifndef BOARD_COMMON_END_SIGNALS_H
#define BOARD_COMMON_END_SIGNALS_H

#include <csignal>

namespace board {

inline void catchEndSignals(void (*handler)(int))
{
    struct sigaction sa{};
    sa.sa_handler = handler;
    sigaction(SIGINT, &sa, nullptr);
    sigaction(SIGTERM, &sa, nullptr);
    sigaction(SIGHUP, &sa, nullptr);
    signal(SIGPIPE, SIG_IGN);
}

} // namespace board

#endif // BOARD_COMMON_END_SIGNALS_H
