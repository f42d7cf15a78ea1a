// The framing of gdb's remote serial protocol, as its manual describes it
// ("Remote Protocol", "Overview"): packets `$payload#cs` with a two-digit
// hex checksum (the sum of the payload's bytes modulo 256), `+` and `-`
// acknowledgements, the interrupt byte 0x03 between packets, and the
// escape `}` (the next byte XOR 0x20) in binary data. No sockets, no state
// beyond the packet in progress: the piece the fuzzer runs.
#ifndef BOARD_DEBUG_RSP_H
#define BOARD_DEBUG_RSP_H

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace board::debug {

struct RspEvent
{
    enum Kind {
        Packet,       // a whole packet with a good checksum; payload as sent (escapes kept)
        BadChecksum,  // a whole packet whose checksum is wrong (or not hex): NAK it
        Oversized,    // a whole packet longer than the limit, checksum good; payload empty
        Interrupt,    // 0x03 outside a packet: halt the target
        Ack,          // '+'
        Nak,          // '-': send the last packet again
    } kind;
    std::string payload;
};

class RspReader
{
public:
    explicit RspReader(size_t maxPayload) : max_(maxPayload) {}
    // Takes bytes as they come off the line, in any split; appends what they
    // complete. A `$` inside a packet drops the packet cut off so far and
    // starts a new one; bytes outside packets other than the above are noise.
    void feed(const uint8_t *data, size_t n, std::vector<RspEvent> &out);
    void feed(std::string_view s, std::vector<RspEvent> &out)
    {
        feed(reinterpret_cast<const uint8_t *>(s.data()), s.size(), out);
    }
    bool inPacket() const { return state_ != State::Idle; }
    size_t maxPayload() const { return max_; }
    // Packets dropped because a new `$` came before their `#`.
    uint64_t cutOff() const { return cutOff_; }

private:
    enum class State { Idle, Body, Sum1, Sum2 };
    size_t max_;
    State state_ = State::Idle;
    std::string body_;
    uint8_t sum_ = 0;
    bool over_ = false;
    char sumHi_ = 0;
    uint64_t cutOff_ = 0;
};

// `$payload#cs` with `$`, `#`, `}` and `*` escaped, so that any bytes,
// binary ones included, arrive as they are. Never run-length encoded.
std::string framePacket(std::string_view payload);
// Undoes `}` escapes (binary data of X packets); a lone `}` at the end is dropped.
std::string unescapeBinary(std::string_view s);

// Hex helpers for the packets' fields.
std::string toHex(std::string_view bytes);
std::string toHex(const uint8_t *bytes, size_t n);
// Whole-string decoding; nullopt on an odd length or a non-hex digit.
std::optional<std::string> fromHex(std::string_view hex);
// A hex number of at most 8 digits (no sign, no prefix); nullopt otherwise.
std::optional<uint32_t> parseHex32(std::string_view s);
// A 32-bit register value as gdb sends it: 8 hex digits, target order (little-endian).
std::string regHex(uint32_t v);
std::optional<uint32_t> parseRegHex(std::string_view s);

} // namespace board::debug

#endif // BOARD_DEBUG_RSP_H
