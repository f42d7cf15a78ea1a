/*
 * Turns the payload of one gdb packet into an Action that says what to answer and what the caller
 * must do next. handle picks a handler by the first letter; register, memory and breakpoint
 * requests are carried out on the target at once, while resuming, detaching and killing are only
 * returned for the caller to perform. After a resume the caller passes the Stop to stopReply,
 * which words it for gdb and keeps the text for a later `?`. The set of inserted breakpoints is
 * shared between the packets that change it, the stop reply that names the kind hit and
 * dropBreakpoints.
 */
#include "protocol.h"

#include <algorithm>
#include <cstdio>

#include "rsp.h"

namespace board::debug {

namespace {

constexpr int kSigInt = 2, kSigTrap = 5, kSigSegv = 11;
constexpr int kBusFault = 5;
// Longest range one watchpoint may cover, in bytes; a longer one is refused with E01 before the
// target sees it.
constexpr uint32_t kMaxWatchLength = 0x10000;

bool startsWith(std::string_view s, std::string_view p) { return s.substr(0, p.size()) == p; }

// Two digits whatever the value, since only the low byte is kept: -1 gives "ff" and 256 gives
// "00". The buffer holds both digits and the terminator.
std::string hex2(int v)
{
    char b[3];
    std::snprintf(b, sizeof b, "%02x", v & 0xff);
    return b;
}

// No leading zeros, as gdb writes addresses: 0x4000 gives "4000". Eight digits and the terminator
// fill the buffer at most.
std::string hex32(uint32_t v)
{
    char b[9];
    std::snprintf(b, sizeof b, "%x", v);
    return b;
}

// "ADDR,LEN" with both fields hex.
bool parseAddrLen(std::string_view s, uint32_t &addr, uint32_t &len)
{
    size_t comma = s.find(',');
    if (comma == std::string_view::npos)
        return false;
    // For "8000100,4" this gives 0x8000100 and 4. An empty field, a ninth digit or a second comma
    // makes parseHex32 fail, and the outputs are then left unwritten.
    auto a = parseHex32(s.substr(0, comma));
    auto l = parseHex32(s.substr(comma + 1));
    if (!a || !l)
        return false;
    addr = *a;
    len = *l;
    return true;
}

// The kinds that match on an instruction's address; the callers treat the remaining ones as
// watchpoints over a range of data.
bool isBreakpoint(BreakKind k) { return k == BreakKind::Software || k == BreakKind::Hardware; }

} // namespace

// The register description gdb fetches through qXfer. Each regnum is the number that p and P carry
// and the position in g and G, and handle casts it straight to Reg, so the numbering here and the
// order of Reg must change together.
const std::string &Protocol::targetXml()
{
    // Built on the first call and kept, so the reference stays valid and a document fetched in
    // several pieces is the same text each time.
    static const std::string xml = [] {
        std::string x =
            "<?xml version=\"1.0\"?>\n"
            "<!DOCTYPE target SYSTEM \"gdb-target.dtd\">\n"
            "<target version=\"1.0\">\n"
            "  <architecture>arm</architecture>\n"
            "  <feature name=\"org.gnu.gdb.arm.m-profile\">\n";
        for (int r = 0; r <= 12; ++r)
            x += "    <reg name=\"r" + std::to_string(r) + "\" bitsize=\"32\" regnum=\"" + std::to_string(r) +
                 "\" type=\"uint32\" group=\"general\"/>\n";
        x += "    <reg name=\"sp\" bitsize=\"32\" regnum=\"13\" type=\"data_ptr\" group=\"general\"/>\n"
             "    <reg name=\"lr\" bitsize=\"32\" regnum=\"14\" type=\"uint32\" group=\"general\"/>\n"
             "    <reg name=\"pc\" bitsize=\"32\" regnum=\"15\" type=\"code_ptr\" group=\"general\"/>\n"
             "    <reg name=\"xpsr\" bitsize=\"32\" regnum=\"16\" type=\"uint32\" group=\"general\"/>\n"
             "  </feature>\n"
             "  <feature name=\"org.gnu.gdb.arm.m-system\">\n"
             "    <reg name=\"msp\" bitsize=\"32\" regnum=\"17\" type=\"data_ptr\" group=\"general\"/>\n"
             "    <reg name=\"psp\" bitsize=\"32\" regnum=\"18\" type=\"data_ptr\" group=\"general\"/>\n"
             "    <reg name=\"primask\" bitsize=\"32\" regnum=\"19\" type=\"uint32\" group=\"general\"/>\n"
             "    <reg name=\"basepri\" bitsize=\"32\" regnum=\"20\" type=\"uint32\" group=\"general\"/>\n"
             "    <reg name=\"faultmask\" bitsize=\"32\" regnum=\"21\" type=\"uint32\" group=\"general\"/>\n"
             "    <reg name=\"control\" bitsize=\"32\" regnum=\"22\" type=\"uint32\" group=\"general\"/>\n"
             "  </feature>\n"
             "</target>\n";
        return x;
    }();
    return xml;
}

// Every stop but Exited is remembered for `?`. The server also calls this for that effect alone,
// dropping the text, when a debugger has just attached.
std::string Protocol::stopReply(const Stop &s)
{
    std::string r;
    switch (s.kind) {
    case StopKind::Attached: r = "S05"; break;
    case StopKind::Interrupted: r = "T" + hex2(kSigInt) + "thread:1;"; break;
    case StopKind::Stepped: case StopKind::Bkpt: case StopKind::Trap: r = "T" + hex2(kSigTrap) + "thread:1;"; break;
    case StopKind::Breakpoint: {
        // Say which kind of breakpoint, where gdb asked to be told.
        uint32_t pc = target_.readRegister(Reg::PC);
        // Both kinds may sit at the same address, so the whole set is searched by kind and address
        // before one is chosen.
        bool sw = false, hw = false;
        for (const auto &[k, a, l] : breaks_) {
            sw |= k == int(BreakKind::Software) && a == pc;
            hw |= k == int(BreakKind::Hardware) && a == pc;
        }
        r = "T" + hex2(kSigTrap);
        // Software wins when both match. A kind gdb did not announce in qSupported is left out,
        // and the reply is then a plain SIGTRAP.
        if (sw && swbreak_) r += "swbreak:;";
        else if (hw && hwbreak_) r += "hwbreak:;";
        r += "thread:1;";
        break;
    }
    case StopKind::Watchpoint: {
        const char *k = s.watch == BreakKind::Read ? "rwatch" : s.watch == BreakKind::Access ? "awatch" : "watch";
        // A write watchpoint hit at 0x20000010 reads "T05watch:20000010;thread:1;". The address is
        // the one in the Stop, not the start of the watched range.
        r = "T" + hex2(kSigTrap) + k + ":" + hex32(s.address) + ";thread:1;";
        break;
    }
    case StopKind::Fault:
        // A bus error shows in gdb as SIGSEGV, whether it came as the BusFault exception or is
        // only flagged in busError; other faults show as SIGTRAP.
        r = "T" + hex2(s.exception == kBusFault || s.busError ? kSigSegv : kSigTrap) + "thread:1;";
        break;
    case StopKind::Exited:
        // Returns before lastStop_ is set: the run is over, so there is no halted state for `?` to
        // report.
        return "W" + hex2(s.exitCode);
    }
    lastStop_ = r;
    return r;
}

void Protocol::dropBreakpoints()
{
    // The stored triples are the very ones given to insertBreakpoint, with length 0 for
    // breakpoints, so the target can match them exactly.
    for (const auto &[k, a, l] : breaks_)
        target_.removeBreakpoint(BreakKind(k), a, l);
    breaks_.clear();
}

// An empty reply is the protocol's "not supported", which lets gdb fall back to another packet;
// E01 means the packet is known but malformed or refused.
Action Protocol::handle(std::string_view p)
{
    if (p.empty())
        return reply("");
    switch (p[0]) {
    case '?': return reply(lastStop_);
    case 'g': {
        if (p.size() != 1)
            return reply("E01");
        std::string r;
        // All registers in the order of Reg, eight digits each and low byte first, with no
        // separators; gdb finds each by its position.
        for (int i = 0; i < kRegCount; ++i)
            r += regHex(target_.readRegister(Reg(i)));
        return reply(r);
    }
    case 'G': {
        std::string_view h = p.substr(1);
        // Fewer registers than the target has are accepted and fill from r0 upwards; a broken
        // group of eight digits or more than kRegCount registers is refused.
        if (h.empty() || h.size() % 8 || h.size() > size_t(8 * kRegCount))
            return reply("E01");
        // Everything is decoded before the first write, so a bad digit in a late register leaves
        // all of them as they were.
        std::vector<uint32_t> v;
        for (size_t i = 0; i < h.size(); i += 8) {
            auto x = parseRegHex(h.substr(i, 8));
            if (!x)
                return reply("E01");
            v.push_back(*x);
        }
        bool ok = true;
        // A refused register does not end the loop: the later ones are still written, and the
        // reply is E01 for the whole packet.
        for (size_t i = 0; i < v.size(); ++i)
            ok &= target_.writeRegister(Reg(i), v[i]);
        return reply(ok ? "OK" : "E01");
    }
    case 'p': {
        auto n = parseHex32(p.substr(1));
        // The bound must hold before the cast, as the number comes from the wire and need not name
        // a Reg.
        if (!n || *n >= uint32_t(kRegCount))
            return reply("E01");
        return reply(regHex(target_.readRegister(Reg(*n))));
    }
    case 'P': {
        size_t eq = p.find('=');
        if (eq == std::string_view::npos)
            return reply("E01");
        // The number is plain hex but the value is in target byte order: "Pf=00010008" sets
        // register 15, the PC, to 0x08000100.
        auto n = parseHex32(p.substr(1, eq - 1));
        auto v = parseRegHex(p.substr(eq + 1));
        if (!n || !v || *n >= uint32_t(kRegCount))
            return reply("E01");
        return reply(target_.writeRegister(Reg(*n), *v) ? "OK" : "E01");
    }
    case 'm': return readMemory(p.substr(1));
    case 'M': return writeMemory(p.substr(1), false);
    case 'X': return writeMemory(p.substr(1), true);
    case 'Z': return breakpoint(p.substr(1), true);
    case 'z': return breakpoint(p.substr(1), false);
    case 'c': return resumeAt(p.substr(1), ResumeMode::Continue);
    case 's': return resumeAt(p.substr(1), ResumeMode::Step);
    case 'C': case 'S': {
        // The signal means nothing to a bare-metal target; an address may follow.
        size_t semi = p.find(';');
        // In "C05;8000100" semi is 3, so the two digits "05" are checked and then dropped, and
        // resumeAt gets "8000100". Without a semicolon the rest of the packet is the signal and
        // the run goes on from the current PC.
        if (!parseHex32(p.substr(1, semi == std::string_view::npos ? std::string_view::npos : semi - 1)))
            return reply("E01");
        return resumeAt(semi == std::string_view::npos ? std::string_view{} : p.substr(semi + 1),
                        p[0] == 'C' ? ResumeMode::Continue : ResumeMode::Step);
    }
    // The reply travels in the Action because the server must send it before it closes the
    // connection.
    case 'D': return Action{Action::Detach, "OK", {}, {}};
    case 'k': return Action{Action::Kill, "", {}, {}};
    case 'H': return reply("OK");  // one thread: every thread id selects it
    case 'T': return reply(p == "T1" || p == "T-1" || p == "T0" ? "OK" : "E01");
    case 'q': return query(p);
    case 'Q':
        if (p == "QStartNoAckMode") {
            // Only remembered here; the server asks noAck() anew for each packet and stops
            // acknowledging from the next one on.
            noAck_ = true;
            return reply("OK");
        }
        return reply("");
    case 'v': return vPacket(p);
    default: return reply("");
    }
}

// Answers the general queries. The exact names are compared whole, those with arguments by their
// prefix.
Action Protocol::query(std::string_view p)
{
    if (startsWith(p, "qSupported")) {
        // Both flags are set anew by each qSupported, so a feature missing from the latest one is
        // off again. They decide whether stopReply names the kind of breakpoint.
        swbreak_ = p.find("swbreak+") != std::string_view::npos;
        hwbreak_ = p.find("hwbreak+") != std::string_view::npos;
        return reply("PacketSize=" + hex32(uint32_t(kPacketSize)) +
                     ";qXfer:features:read+;QStartNoAckMode+;swbreak+;hwbreak+;vContSupported+");
    }
    // "1" says the target existed before gdb came, so gdb detaches by default when it quits
    // instead of killing it.
    if (p == "qAttached" || startsWith(p, "qAttached:"))
        return reply("1");
    if (p == "qC")
        return reply("QC1");
    // The thread list comes in two steps: "m1" gives the single thread, and the "l" that answers
    // qsThreadInfo ends the list.
    if (p == "qfThreadInfo")
        return reply("m1");
    if (p == "qsThreadInfo")
        return reply("l");
    // OK tells gdb that no symbol lookups are wanted.
    if (startsWith(p, "qSymbol:"))
        return reply("OK");
    if (startsWith(p, "qXfer:features:read:")) {
        // 20 is the length of the prefix; what is left is "target.xml:OFFSET,LENGTH".
        std::string_view rest = p.substr(20);
        size_t colon = rest.find(':');
        if (colon == std::string_view::npos)
            return reply("E00");
        if (rest.substr(0, colon) != "target.xml")
            return reply("E00");
        uint32_t off, len;
        if (!parseAddrLen(rest.substr(colon + 1), off, len))
            return reply("E00");
        const std::string &x = targetXml();
        // An offset at or past the end means gdb has it all. The check also keeps the subtraction
        // below from wrapping round.
        if (off >= x.size())
            return reply("l");
        // The smallest of what was asked for, what is left and what fits in a packet, less 8 bytes
        // of room for the marker letter and the framing.
        size_t n = std::min<size_t>({len, x.size() - off, kPacketSize - 8});
        // "m" means more follows, "l" that this is the last piece. For a text of 2000 bytes,
        // offset 0 and length 1000 give "m" and offset 1000 then gives "l".
        return reply(std::string(off + n < x.size() ? "m" : "l") + x.substr(off, n));
    }
    if (startsWith(p, "qRcmd,")) {
        // The command typed after `monitor` arrives as hex, so that it can hold any character.
        auto cmd = fromHex(p.substr(6));
        if (!cmd)
            return reply("E01");
        return monitor(*cmd);
    }
    return reply("");
}

Action Protocol::vPacket(std::string_view p)
{
    if (p == "vCont?")
        return reply("vCont;c;C;s;S;t;r");
    if (startsWith(p, "vCont;")) {
        // One thread: the first action is the one for it.
        std::string_view a = p.substr(6);
        // Cuts off the later actions, then the thread id: "r8000100,8000110:1;c" becomes
        // "r8000100,8000110". Without a separator find gives npos and substr keeps the whole text.
        a = a.substr(0, a.find(';'));
        a = a.substr(0, a.find(':'));
        // Guards the a[0] below, for "vCont;" alone or an action that is only a thread id.
        if (a.empty())
            return reply("E01");
        Action r{Action::Resume, "", {}, {}};
        switch (a[0]) {
        case 'c': case 'C':
            // The capital letter must carry a signal number, which is checked and then ignored;
            // the small one must stand alone.
            if (a[0] == 'C' && !parseHex32(a.substr(1))) return reply("E01");
            if (a[0] == 'c' && a.size() != 1) return reply("E01");
            r.resume.mode = ResumeMode::Continue;
            return r;
        case 's': case 'S':
            if (a[0] == 'S' && !parseHex32(a.substr(1))) return reply("E01");
            if (a[0] == 's' && a.size() != 1) return reply("E01");
            r.resume.mode = ResumeMode::Step;
            return r;
        case 't':
            return reply("OK");  // all-stop: the target is already stopped
        case 'r': {
            uint32_t s, e;
            size_t comma = a.find(',');
            if (comma == std::string_view::npos)
                return reply("E01");
            auto ps = parseHex32(a.substr(1, comma - 1));
            auto pe = parseHex32(a.substr(comma + 1));
            if (!ps || !pe)
                return reply("E01");
            s = *ps;
            e = *pe;
            // Both addresses go to the target as they came; their order is not checked here.
            r.resume = {ResumeMode::Range, s, e};
            return r;
        }
        default: return reply("E01");
        }
    }
    if (startsWith(p, "vKill"))
        return Action{Action::Kill, "", {}, {}};
    return reply("");  // vMustReplyEmpty, vFile, vRun, vAttach, vFlash...: not offered
}

// Shared by c, s, C and S. With an address the PC is moved first, so that the resume starts there;
// an empty one keeps the current PC. A bad address is refused before anything changes.
Action Protocol::resumeAt(std::string_view addr, ResumeMode mode)
{
    if (!addr.empty()) {
        auto a = parseHex32(addr);
        if (!a)
            return reply("E01");
        target_.writeRegister(Reg::PC, *a);
    }
    Action r{Action::Resume, "", {}, {}};
    r.resume.mode = mode;
    return r;
}

Action Protocol::readMemory(std::string_view p)
{
    uint32_t addr, len;
    if (!parseAddrLen(p, addr, len))
        return reply("E01");
    if (len == 0)
        return reply("");
    // What fits in one reply; gdb asks again for the rest.
    len = std::min<uint32_t>(len, uint32_t(kPacketSize / 2 - 16));
    // Summed in 64 bits, as a 32-bit sum would wrap. A read that crosses the top of the address
    // space is shortened: 0xfffffff0 with length 0x20 reads 0x10 bytes.
    if (uint64_t(addr) + len > 0x100000000ull)
        len = uint32_t(0x100000000ull - addr);
    std::vector<uint8_t> buf(len);
    // A read that stops part way answers with the bytes it got, so gdb sees how far memory
    // reaches; E01 is left for an address where nothing could be read.
    size_t got = target_.readMemory(addr, buf.data(), len);
    if (got == 0)
        return reply("E01");
    return reply(toHex(buf.data(), std::min<size_t>(got, len)));
}

// M brings its data as hex, X as raw bytes with escapes. Both are decoded first and then share the
// checks and the write.
Action Protocol::writeMemory(std::string_view p, bool binary)
{
    // The first colon ends the header. Raw data may hold more of them, and these belong to the
    // data.
    size_t colon = p.find(':');
    uint32_t addr, len;
    if (colon == std::string_view::npos || !parseAddrLen(p.substr(0, colon), addr, len))
        return reply("E01");
    std::string data;
    if (binary) {
        // The escapes go before the length is compared, because len counts the bytes to be written
        // and not those on the wire.
        data = unescapeBinary(p.substr(colon + 1));
    } else {
        auto d = fromHex(p.substr(colon + 1));
        if (!d)
            return reply("E01");
        data = std::move(*d);
    }
    if (data.size() != len)
        return reply("E01");
    if (len == 0)
        return reply("OK");  // gdb's probe for X
    // Unlike a read, a write past the top of the address space is refused whole, not shortened.
    // One that ends exactly at the top is accepted.
    if (uint64_t(addr) + len > 0x100000000ull)
        return reply("E01");
    bool ok = target_.writeMemory(addr, reinterpret_cast<const uint8_t *>(data.data()), len);
    return reply(ok ? "OK" : "E01");
}

// Handles Z and z alike, so that both build the same key and a removal finds what was inserted.
Action Protocol::breakpoint(std::string_view p, bool insert)
{
    // TYPE,ADDR,KIND[;cond...]
    p = p.substr(0, p.find(';'));
    if (p.size() < 2 || p[1] != ',' || p[0] < '0' || p[0] > '4')
        return reply("");  // a type we do not know: empty, as the protocol asks
    // The packet's digit is the enum's value: the test above leaves 0 to 4, and the order of
    // BreakKind must follow the protocol's numbering.
    BreakKind kind = BreakKind(p[0] - '0');
    uint32_t addr, len;
    if (!parseAddrLen(p.substr(2), addr, len))
        return reply("E01");
    // Watchpoints need a real range: not empty, within the limit and not past the top of the
    // address space.
    if (!isBreakpoint(kind) && (len == 0 || len > kMaxWatchLength || uint64_t(addr) + len > 0x100000000ull))
        return reply("E01");
    if (isBreakpoint(kind))
        len = 0;  // the length of the breakpoint instruction: one place all the same
    // "0,8000100,2" and "0,8000100,3" both give the software kind, 0x8000100 and 0, so they count
    // as one breakpoint.
    auto key = std::make_tuple(int(kind), addr, len);
    if (!insert) {
        // The target is called only for an entry that was there; removing an unknown one is still
        // answered OK, so a repeated z does no harm.
        if (breaks_.erase(key))
            target_.removeBreakpoint(kind, addr, len);
        return reply("OK");
    }
    if (breaks_.count(key))
        return reply("OK");  // idempotent, as the protocol asks
    int hw = 0, watch = 0;
    for (const auto &[k, a, l] : breaks_) {
        hw += k == int(BreakKind::Hardware);
        // Counts the kinds from Write upwards as watchpoints, which relies on their values
        // following both breakpoint kinds. Software breakpoints are counted by neither total and
        // have no limit here.
        watch += k >= int(BreakKind::Write);
    }
    // As a probe: a comparator per hardware breakpoint and per watchpoint.
    if ((kind == BreakKind::Hardware && hw >= kHardwareBreakpoints) ||
        (!isBreakpoint(kind) && watch >= kWatchpoints))
        return reply("E0e");
    // Recorded only once the target has accepted it, so the set never lists something the target
    // refused.
    if (!target_.insertBreakpoint(kind, addr, len))
        return reply("E01");
    breaks_.insert(key);
    return reply("OK");
}

// Every command ends in OK, even an unknown one: the text for the user goes into output, which is
// sent as console packets before the reply.
Action Protocol::monitor(const std::string &line)
{
    std::string cmd = line;
    while (!cmd.empty() && (cmd.back() == ' ' || cmd.back() == '\n' || cmd.back() == '\r'))
        cmd.pop_back();
    size_t b = cmd.find_first_not_of(' ');
    // A line of blanks only ends up empty here, and shows the help like `help` itself.
    cmd = b == std::string::npos ? "" : cmd.substr(b);
    Action a = reply("OK");
    // Ends each text with a newline, so that gdb's prompt starts on a line of its own. An empty
    // text is passed on as it is.
    auto say = [&](std::string t) {
        if (!t.empty() && t.back() != '\n')
            t += '\n';
        a.output.push_back(std::move(t));
    };
    if (cmd == "reset" || cmd == "reset halt" || cmd == "reset init") {
        target_.reset();
        // The old stop reason no longer holds after a reset, so `?` goes back to the plain S05.
        // Inserted breakpoints stay.
        lastStop_ = "S05";
        say("reset: halted at the reset vector");
    } else if (cmd == "stats") {
        say(target_.stats());
    } else if (cmd == "time") {
        say(target_.time());
    } else if (cmd == "help" || cmd.empty()) {
        say("monitor reset   reset the chip and halt at the reset vector\n"
            "monitor stats   the figures of --stats\n"
            "monitor time    cycles and simulated time since reset");
    } else {
        say("unknown monitor command '" + cmd + "' (monitor help lists them)");
    }
    return a;
}

} // namespace board::debug
