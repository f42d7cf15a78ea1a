// Real-time pacing of a session: simulated time may run ahead of the wall
// clock by at most kPaceAheadPs. That lead is also how late the program
// sees a byte that arrives while it waits, so it is kept to a millisecond,
// well below what a person at a terminal or a capture tool would notice.
#ifndef BOARD_CLI_PACING_H
#define BOARD_CLI_PACING_H

#include <algorithm>
#include <cstdint>

namespace board {

inline constexpr uint64_t kPsPerMs = 1000000000ull;
inline constexpr uint64_t kPaceAheadPs = 1 * kPsPerMs;

// How long to wait at a run boundary, in whole milliseconds: until the
// wall has caught up with simulated time (at least 1 ms when ahead at all,
// at most 20 so that input is still looked at); 0 when not ahead.
inline int paceWaitMs(uint64_t simPs, uint64_t wallPs)
{
    if (simPs <= wallPs)
        return 0;
    uint64_t ms = (simPs - wallPs + kPsPerMs - 1) / kPsPerMs;
    return int(std::clamp<uint64_t>(ms, 1, 20));
}

} // namespace board

#endif // BOARD_CLI_PACING_H
