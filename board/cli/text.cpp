/*
 * Turns command-line text into bytes or picoseconds, and bytes back into printable text. Both
 * parsers throw std::invalid_argument quoting the whole argument, so a bad value never yields a
 * partial result. The functions share no state and can be called in any order.
 */
#include "text.h"

#include <cmath>
#include <stdexcept>

namespace board {

std::string unescape(const std::string &t)
{
    std::string out;
    for (size_t i = 0; i < t.size(); ++i) {
        if (t[i] != '\\') {
            out += t[i];
            continue;
        }
        // Steps onto the character after the backslash; the check must come before the switch
        // reads it.
        if (++i == t.size())
            throw std::invalid_argument("'" + t + "' ends in a lone backslash");
        switch (t[i]) {
        case 'r': out += '\r'; break;
        case 'n': out += '\n'; break;
        case 't': out += '\t'; break;
        case 'e': out += '\x1b'; break;
        case 'b': out += '\b'; break;
        case '0': out += '\0'; break;
        case '\\': out += '\\'; break;
        case 'x': {
            auto hex = [](char c) {
                if (c >= '0' && c <= '9') return c - '0';
                if (c >= 'a' && c <= 'f') return c - 'a' + 10;
                if (c >= 'A' && c <= 'F') return c - 'A' + 10;
                return -1;
            };
            // A digit past the end counts as -1, like a non-hex one. Exactly two are taken, so
            // \x41B gives A followed by B.
            int hi = i + 1 < t.size() ? hex(t[i + 1]) : -1;
            int lo = i + 2 < t.size() ? hex(t[i + 2]) : -1;
            if (hi < 0 || lo < 0)
                throw std::invalid_argument("'" + t + "': \\x needs two hex digits");
            out += char(hi * 16 + lo);
            i += 2;
            break;
        }
        default:
            throw std::invalid_argument(std::string("'") + t + "': unknown escape \\" + t[i]);
        }
    }
    return out;
}

std::string escape(const std::string &b)
{
    static const char hex[] = "0123456789abcdef";
    std::string out;
    // Unsigned, so that bytes from 0x80 up do not turn negative and index outside the hex table.
    for (unsigned char c : b) {
        switch (c) {
        case '\r': out += "\\r"; break;
        case '\n': out += "\\n"; break;
        case '\t': out += "\\t"; break;
        case '\\': out += "\\\\"; break;
        default:
            // NUL and ESC come out as \x00 and \x1b, which unescape also reads.
            if (c < 0x20 || c >= 0x7F) {
                out += "\\x";
                out += hex[c >> 4];
                out += hex[c & 15];
            } else {
                out += char(c);
            }
        }
    }
    return out;
}

uint64_t parseDuration(const std::string &t)
{
    // Long double holds every whole number of picoseconds up to the limit
    // exactly; a double and llround (which stops at 2^63) did not.
    constexpr long double kLimitPs = 5000.0L * 3600 * 1e12L;
    size_t used = 0;
    long double v;
    try {
        v = std::stold(t, &used);
    } catch (const std::exception &) {
        throw std::invalid_argument("'" + t + "' is not a duration (e.g. 250us, 10ms, 2s)");
    }
    // Whatever stold left over is the unit: 1.5ms leaves ms, while a space before the unit makes
    // it unknown.
    std::string unit = t.substr(used);
    long double scale;
    if (unit.empty() || unit == "s")
        scale = 1e12L;
    else if (unit == "ms")
        scale = 1e9L;
    else if (unit == "us")
        scale = 1e6L;
    else if (unit == "ns")
        scale = 1e3L;
    else
        throw std::invalid_argument("'" + t + "': unknown unit '" + unit + "' (s, ms, us, ns)");
    long double ps = v * scale;
    // stold accepts inf and nan, and nan would pass both comparisons, hence isfinite.
    if (!std::isfinite(v) || v < 0 || ps > kLimitPs)
        throw std::invalid_argument("'" + t + "' is not a duration from 0 to 5000 hours (18000000 s)");
    // The cast truncates, so the added half rounds to nearest: 0.0016ns is 1.6 ps and gives 2. The
    // limit, 1.8e19, still fits in 64 unsigned bits.
    return uint64_t(ps + 0.5L);
}

} // namespace board
