// gdb's commands against a DebugTarget: one packet's payload in, what to
// answer and do out. No sockets (server.h moves the bytes), so that the
// tests and the fuzzer drive it directly.
#ifndef BOARD_DEBUG_PROTOCOL_H
#define BOARD_DEBUG_PROTOCOL_H

#include <set>
#include <string>
#include <string_view>
#include <tuple>
#include <vector>

#include "target.h"

namespace board::debug {

// The Cortex-M3's comparators: FPB code comparators and DWT watchpoints.
inline constexpr int kHardwareBreakpoints = 6;
inline constexpr int kWatchpoints = 4;
inline constexpr size_t kPacketSize = 0x4000;  // what qSupported offers

struct Action
{
    enum Kind {
        Reply,   // send `reply` (after `output`, as O packets)
        Resume,  // run the target as `resume` says; the stop reply comes when it stops
        Detach,  // send `reply`, then let the target run on without the debugger
        Kill,    // no reply: the run ends
    } kind = Reply;
    std::string reply;
    std::vector<std::string> output;  // console text, sent before the reply
    debug::Resume resume;
};

class Protocol
{
public:
    explicit Protocol(DebugTarget &target) : target_(target) {}

    Action handle(std::string_view payload);
    // The stop reply for `s` (remembered for `?`); empty for a stop that is
    // not the debugger's business.
    std::string stopReply(const Stop &s);
    // The debugger went away: its breakpoints and watchpoints go with it.
    void dropBreakpoints();
    // Set once QStartNoAckMode has been answered.
    bool noAck() const { return noAck_; }
    size_t breakpointCount() const { return breaks_.size(); }

    static const std::string &targetXml();

private:
    Action reply(std::string r) { return Action{Action::Reply, std::move(r), {}, {}}; }
    Action query(std::string_view p);
    Action vPacket(std::string_view p);
    Action breakpoint(std::string_view p, bool insert);
    Action readMemory(std::string_view p);
    Action writeMemory(std::string_view p, bool binary);
    Action monitor(const std::string &cmd);
    Action resumeAt(std::string_view addr, ResumeMode mode);

    DebugTarget &target_;
    bool noAck_ = false;
    bool swbreak_ = false, hwbreak_ = false;  // gdb takes the kind of breakpoint in stop replies
    std::string lastStop_ = "S05";
    // Inserted breakpoints and watchpoints: kind, address, length.
    std::set<std::tuple<int, uint32_t, uint32_t>> breaks_;
};

} // namespace board::debug

#endif // BOARD_DEBUG_PROTOCOL_H
