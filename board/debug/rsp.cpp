/*
 * Splits gdb's byte stream into events and does the encodings its packets use. RspReader::feed is
 * a state machine that walks from `$` through the body to the two checksum digits and keeps its
 * place between calls, so a packet may arrive in any pieces. It leaves escapes in the payload;
 * whoever expects binary data calls unescapeBinary. framePacket builds the other direction, and
 * the hex helpers serve the fields inside the packets.
 */
#include "rsp.h"

namespace board::debug {

namespace {

// Takes both cases; -1 marks a character that is no hex digit, which each caller must test before
// using the value.
int hexDigit(uint8_t c)
{
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

const char kDigits[] = "0123456789abcdef";

} // namespace

// One call may complete several events or none; they are appended to out in the order of the line.
void RspReader::feed(const uint8_t *data, size_t n, std::vector<RspEvent> &out)
{
    for (size_t i = 0; i < n; ++i) {
        uint8_t c = data[i];
        switch (state_) {
        case State::Idle:
            if (c == '$') {
                state_ = State::Body;
                body_.clear();
                sum_ = 0;
                over_ = false;
            } else if (c == 0x03) {
                // Only between packets is 0x03 an interrupt; inside a body it is data like any
                // other byte.
                out.push_back({RspEvent::Interrupt, {}});
            } else if (c == '+') {
                out.push_back({RspEvent::Ack, {}});
            } else if (c == '-') {
                out.push_back({RspEvent::Nak, {}});
            }
            break;
        case State::Body:
            if (c == '#') {
                state_ = State::Sum1;
            } else if (c == '$') {
                // The packet so far was cut off; this one replaces it.
                ++cutOff_;
                body_.clear();
                sum_ = 0;
                over_ = false;
            } else {
                // Summed over the bytes as sent, escapes included, and also past the limit, so
                // that the checksum of an oversized packet can still be judged.
                sum_ = uint8_t(sum_ + c);
                if (body_.size() < max_)
                    body_ += char(c);
                else
                    over_ = true;
            }
            break;
        case State::Sum1:
            sumHi_ = char(c);
            state_ = State::Sum2;
            break;
        case State::Sum2: {
            // Back to Idle whatever the outcome, so that a bad packet does not cost the one after
            // it.
            state_ = State::Idle;
            int hi = hexDigit(uint8_t(sumHi_)), lo = hexDigit(c);
            // The checksum comes first: a damaged packet is reported as such even if it was too
            // long as well, and its sender can repeat it.
            if (hi < 0 || lo < 0 || uint8_t(hi * 16 + lo) != sum_)
                out.push_back({RspEvent::BadChecksum, {}});
            else if (over_)
                out.push_back({RspEvent::Oversized, {}});
            else
                out.push_back({RspEvent::Packet, std::move(body_)});
            // A moved-from string has no certain content, so it is emptied explicitly.
            body_.clear();
            break;
        }
        }
    }
}

// The checksum covers the escaped bytes, as the receiver sums before it unescapes. "OK" is 0x4f +
// 0x4b = 0x9a and becomes "$OK#9a".
std::string framePacket(std::string_view payload)
{
    std::string f;
    f.reserve(payload.size() + 8);
    f += '$';
    uint8_t sum = 0;
    auto put = [&](char c) {
        f += c;
        sum = uint8_t(sum + uint8_t(c));
    };
    for (char c : payload) {
        if (c == '$' || c == '#' || c == '}' || c == '*') {
            put('}');
            // A `}` (0x7d) goes out as `}` and 0x5d; unescapeBinary flips the same bit back.
            put(char(c ^ 0x20));
        } else {
            put(c);
        }
    }
    f += '#';
    f += kDigits[sum >> 4];
    f += kDigits[sum & 15];
    return f;
}

std::string unescapeBinary(std::string_view s)
{
    std::string out;
    out.reserve(s.size());
    for (size_t i = 0; i < s.size(); ++i) {
        if (s[i] == '}') {
            if (++i < s.size())
                out += char(s[i] ^ 0x20);
        } else {
            out += s[i];
        }
    }
    return out;
}

std::string toHex(const uint8_t *bytes, size_t n)
{
    std::string h;
    h.reserve(2 * n);
    for (size_t i = 0; i < n; ++i) {
        h += kDigits[bytes[i] >> 4];
        h += kDigits[bytes[i] & 15];
    }
    return h;
}

std::string toHex(std::string_view bytes)
{
    return toHex(reinterpret_cast<const uint8_t *>(bytes.data()), bytes.size());
}

std::optional<std::string> fromHex(std::string_view hex)
{
    if (hex.size() % 2)
        return std::nullopt;
    std::string out;
    out.reserve(hex.size() / 2);
    for (size_t i = 0; i < hex.size(); i += 2) {
        int hi = hexDigit(uint8_t(hex[i])), lo = hexDigit(uint8_t(hex[i + 1]));
        if (hi < 0 || lo < 0)
            return std::nullopt;
        out += char(hi * 16 + lo);
    }
    return out;
}

std::optional<uint32_t> parseHex32(std::string_view s)
{
    // At most eight digits, so the shift below cannot push any out of the 32 bits.
    if (s.empty() || s.size() > 8)
        return std::nullopt;
    uint32_t v = 0;
    for (char c : s) {
        int d = hexDigit(uint8_t(c));
        if (d < 0)
            return std::nullopt;
        v = v << 4 | uint32_t(d);
    }
    return v;
}

std::string regHex(uint32_t v)
{
    // Low byte first whatever the host's own byte order: 0x08000100 gives "00010008".
    uint8_t b[4] = {uint8_t(v), uint8_t(v >> 8), uint8_t(v >> 16), uint8_t(v >> 24)};
    return toHex(b, 4);
}

std::optional<uint32_t> parseRegHex(std::string_view s)
{
    if (s.size() != 8)
        return std::nullopt;
    auto b = fromHex(s);
    if (!b)
        return std::nullopt;
    const auto *u = reinterpret_cast<const uint8_t *>(b->data());
    // Each byte is widened to unsigned before its shift, since shifting an int by 24 could run
    // into the sign bit.
    return uint32_t(u[0]) | uint32_t(u[1]) << 8 | uint32_t(u[2]) << 16 | uint32_t(u[3]) << 24;
}

} // namespace board::debug
