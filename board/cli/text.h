// Command-line values: byte strings with C-like escapes, and durations.
#ifndef BOARD_TEXT_H
#define BOARD_TEXT_H

#include <cstdint>
#include <string>

namespace board {

// "\r", "\n", "\t", "\e", "\\", "\xHH", "\0" and every other byte as itself.
// Throws std::invalid_argument on a broken escape.
std::string unescape(const std::string &text);
// Printable form of bytes, the inverse of unescape for messages.
std::string escape(const std::string &bytes);
// "125us", "10ms", "1.5s", "300ns" or plain seconds, into picoseconds.
uint64_t parseDuration(const std::string &text);

} // namespace board

#endif // BOARD_TEXT_H
