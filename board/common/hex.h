// Addresses and register values in messages, one way across the board.
#ifndef BOARD_COMMON_HEX_H
#define BOARD_COMMON_HEX_H

#include <cstdint>
#include <cstdio>
#include <string>

namespace board {

// "0x1f2": lower case, as gdb and the map files show them; `digits` pads
// with zeros where columns should line up.
inline std::string hex(uint64_t v, int digits = 0)
{
    char b[24];
    std::snprintf(b, sizeof b, "0x%0*llx", digits, static_cast<unsigned long long>(v));
    return b;
}

} // namespace board

#endif // BOARD_COMMON_HEX_H
