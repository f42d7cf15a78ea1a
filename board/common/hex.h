// Addresses and register values in messages, one way across the board.
#ifndef BOARD_COMMON_HEX_H
#define BOARD_COMMON_HEX_H

#include <cstdint>
#include <cstdio>
#include <string>

namespace board {

// "0x1f2": lower case, no leading zeros, as gdb and the map files show them.
inline std::string hex(uint64_t v)
{
    char b[24];
    std::snprintf(b, sizeof b, "0x%llx", static_cast<unsigned long long>(v));
    return b;
}

} // namespace board

#endif // BOARD_COMMON_HEX_H
