// The gdb stub without sockets: framing, then each command against a fake
// target, errors included.
#include <gtest/gtest.h>

#include "fake_target.h"
#include "protocol.h"
#include "rsp.h"

namespace {

using namespace board::debug;

// Checks the gdb stub in layers: RspReader turning bytes into events, the hex field helpers, then
// Protocol's commands against a fake target. The framing tests push bytes through feed() and
// inspect the events. The command tests mostly use ask(), which hands an unframed payload to
// Protocol::handle() and expects a Reply action; resume, detach, kill and monitor tests call
// handle() directly because they need more of the Action than its reply. Each test gets a new
// target and Protocol, but within a test registers, breakpoints and the last stop carry over, so
// the order of the lines matters.
std::vector<RspEvent> feed(RspReader &r, std::string_view bytes)
{
    std::vector<RspEvent> ev;
    r.feed(bytes, ev);
    return ev;
}

std::string frame(std::string_view p) { return framePacket(p); }

TEST(RspFraming, WholePacketInAnySplit)
{
    std::string f = frame("qSupported:multiprocess+");
    // Both ends are included, so either half may be empty. A new reader per cut shows that a
    // packet split at the '$', in the body or between the checksum digits is carried over to the
    // next feed().
    for (size_t cut = 0; cut <= f.size(); ++cut) {
        RspReader r(100);
        auto a = feed(r, f.substr(0, cut));
        auto b = feed(r, f.substr(cut));
        a.insert(a.end(), b.begin(), b.end());
        ASSERT_EQ(a.size(), 1u) << cut;
        EXPECT_EQ(a[0].kind, RspEvent::Packet);
        EXPECT_EQ(a[0].payload, "qSupported:multiprocess+");
    }
}

TEST(RspFraming, ChecksumIsTheByteSumModulo256)
{
    // 'O' is 0x4f and 'K' is 0x4b, together 0x9a. An empty body sums to zero and is still a whole
    // packet.
    EXPECT_EQ(frame("OK"), "$OK#9a");
    EXPECT_EQ(frame(""), "$#00");
    EXPECT_EQ(frame("g"), "$g#67");
}

TEST(RspFraming, WrongOrNonHexChecksumIsBad)
{
    RspReader r(100);
    // 'g' is 0x67, so 68 is valid hex with the wrong sum, while zz is no hex at all. Either way
    // the reader takes exactly two checksum characters, or the good packet behind them would be
    // lost.
    auto e = feed(r, "$g#68$g#zz$g#67");
    ASSERT_EQ(e.size(), 3u);
    EXPECT_EQ(e[0].kind, RspEvent::BadChecksum);
    EXPECT_EQ(e[1].kind, RspEvent::BadChecksum);
    EXPECT_EQ(e[2].kind, RspEvent::Packet);
}

TEST(RspFraming, AcksInterruptAndNoise)
{
    RspReader r(100);
    // Outside a packet only '+', '-' and 0x03 produce events. The letters are skipped without one.
    auto e = feed(r, "+-\x03xyz");
    ASSERT_EQ(e.size(), 3u);
    EXPECT_EQ(e[0].kind, RspEvent::Ack);
    EXPECT_EQ(e[1].kind, RspEvent::Nak);
    EXPECT_EQ(e[2].kind, RspEvent::Interrupt);
}

TEST(RspFraming, InterruptByteInsideAPacketIsData)
{
    RspReader r(100);
    // The X command carries raw bytes, so 0x03 may turn up as memory contents. It must not become
    // an Interrupt event or end the packet.
    std::string p = "X20000000,1:\x03";
    auto e = feed(r, frame(p));
    ASSERT_EQ(e.size(), 1u);
    EXPECT_EQ(e[0].payload, p);
}

TEST(RspFraming, APacketCutOffByTheNextIsDropped)
{
    RspReader r(100);
    // The first packet has no '#', so the second '$' starts over. The loss shows only in cutOff(),
    // not as an event.
    auto e = feed(r, "$m0,4" + frame("m10,4"));
    ASSERT_EQ(e.size(), 1u);
    EXPECT_EQ(e[0].payload, "m10,4");
    EXPECT_EQ(r.cutOff(), 1u);
}

TEST(RspFraming, OversizedPacketIsReportedWithoutItsPayload)
{
    // The limit is 16 bytes and the body has 1000. The reader must still follow the long packet to
    // its checksum, or the "g" behind it would not be recognised.
    RspReader r(16);
    auto e = feed(r, frame(std::string(1000, 'a')) + frame("g"));
    ASSERT_EQ(e.size(), 2u);
    EXPECT_EQ(e[0].kind, RspEvent::Oversized);
    EXPECT_TRUE(e[0].payload.empty());
    EXPECT_EQ(e[1].payload, "g");
}

TEST(RspFraming, EveryByteSurvivesEscaping)
{
    std::string all;
    for (int i = 0; i < 256; ++i)
        all += char(i);
    // The bare-byte check below strips four framing characters, the '$' in front and '#' with two
    // digits behind. '}' is not in that check, as it is the escape character itself.
    std::string f = frame(all);
    // Nothing that means something to the framing is left bare inside.
    for (char c : f.substr(1, f.size() - 4))
        EXPECT_TRUE(c != '$' && c != '#' && c != '*');
    RspReader r(1024);
    // The reader delivers the payload still escaped, which is why unescapeBinary() is needed
    // before comparing.
    auto e = feed(r, f);
    ASSERT_EQ(e.size(), 1u);
    EXPECT_EQ(unescapeBinary(e[0].payload), all);
}

TEST(RspHex, Fields)
{
    // A field is one to eight hex digits and nothing else: an empty field, a ninth digit, a sign
    // or an "0x" prefix gives no value rather than a partial one.
    EXPECT_EQ(parseHex32("20000000"), 0x20000000u);
    EXPECT_EQ(parseHex32("FFffFFff"), 0xffffffffu);
    EXPECT_FALSE(parseHex32(""));
    EXPECT_FALSE(parseHex32("123456789"));
    EXPECT_FALSE(parseHex32("-1"));
    EXPECT_FALSE(parseHex32("0x10"));
    // Register values travel lowest byte first, so 0x12345678 is sent as 78 56 34 12. The way back
    // needs all eight digits.
    EXPECT_EQ(regHex(0x12345678), "78563412");
    EXPECT_EQ(parseRegHex("78563412"), 0x12345678u);
    EXPECT_FALSE(parseRegHex("7856341"));
    EXPECT_FALSE(fromHex("abc"));
    EXPECT_FALSE(fromHex("zz"));
    EXPECT_EQ(fromHex("4f4b"), "OK");
}

class ProtocolTest : public ::testing::Test
{
protected:
    // Declared before the Protocol that is built on it: members are constructed in this order and
    // destroyed in reverse, so the target outlives its user.
    fake::Target t;
    Protocol p{t};
    std::string ask(std::string_view packet)
    {
        // EXPECT rather than ASSERT, because gtest's fatal assertions cannot be used in a function
        // that returns a value. A wrong kind is reported with the packet and the test goes on.
        Action a = p.handle(packet);
        EXPECT_EQ(a.kind, Action::Reply) << packet;
        return a.reply;
    }
};

TEST_F(ProtocolTest, SupportedFeatures)
{
    std::string r = ask("qSupported:multiprocess+;swbreak+;hwbreak+;qRelocInsn+;vContSupported+");
    EXPECT_NE(r.find("PacketSize=4000"), std::string::npos) << r;
    EXPECT_NE(r.find("qXfer:features:read+"), std::string::npos);
    EXPECT_NE(r.find("QStartNoAckMode+"), std::string::npos);
}

TEST_F(ProtocolTest, TargetDescriptionInPieces)
{
    std::string xml;
    // Offset and length are hex, so each round asks for 0x40 = 64 bytes. The leading 'm' means
    // more follows and 'l' means last; that letter is not data, hence the size less one. An error
    // reply such as E00 fails the assertion on the first letter, which also ends the loop.
    for (uint32_t off = 0;;) {
        std::string r = ask("qXfer:features:read:target.xml:" + [&] {
            char b[16];
            snprintf(b, sizeof b, "%x", off);
            return std::string(b);
        }() + ",40");
        ASSERT_FALSE(r.empty());
        ASSERT_TRUE(r[0] == 'm' || r[0] == 'l');
        xml += r.substr(1);
        off += uint32_t(r.size() - 1);
        if (r[0] == 'l')
            break;
    }
    EXPECT_EQ(xml, Protocol::targetXml());
    for (const char *s : {"org.gnu.gdb.arm.m-profile", "org.gnu.gdb.arm.m-system", "\"xpsr\"", "\"msp\"", "\"psp\"",
                          "\"primask\"", "\"basepri\"", "\"faultmask\"", "\"control\"", "\"r12\""})
        EXPECT_NE(xml.find(s), std::string::npos) << s;
    EXPECT_EQ(ask("qXfer:features:read:other.xml:0,40"), "E00");
    EXPECT_EQ(ask("qXfer:features:read:target.xml:zz"), "E00");
    // An offset past the end is not an error but an empty last piece.
    EXPECT_EQ(ask("qXfer:features:read:target.xml:ffff,40"), "l");
}

TEST_F(ProtocolTest, Registers)
{
    t.regs[int(Reg::R0)] = 0x11223344;
    t.regs[int(Reg::CONTROL)] = 2;
    std::string g = ask("g");
    // Each register takes eight hex digits, so register n starts at 8 * n; pc, number 15, is at
    // 120.
    ASSERT_EQ(g.size(), size_t(8 * kRegCount));
    EXPECT_EQ(g.substr(0, 8), "44332211");
    EXPECT_EQ(g.substr(8 * 15, 8), "40000000");  // pc
    EXPECT_EQ(g.substr(8 * 22, 8), "02000000");  // control
    // Register numbers in p and P are hex: f is 15, 13 is 19, and 17 is 23, one past control at
    // 22.
    EXPECT_EQ(ask("pf"), "40000000");
    EXPECT_EQ(ask("P13=01000000"), "OK");        // primask
    EXPECT_EQ(t.regs[int(Reg::PRIMASK)], 1u);
    EXPECT_EQ(ask("p17"), "E01");                // beyond control
    EXPECT_EQ(ask("p"), "E01");
    EXPECT_EQ(ask("P1=123"), "E01");
    EXPECT_EQ(ask("Pzz=00000000"), "E01");
    // Every register gets its own number as value, so one written to the wrong place would show:
    // LR must read 14.
    std::string G = "G";
    for (int i = 0; i < kRegCount; ++i)
        G += regHex(uint32_t(i));
    EXPECT_EQ(ask(G), "OK");
    EXPECT_EQ(t.regs[int(Reg::LR)], 14u);
    // The length must fit the register set exactly; a short G and one with a register too many are
    // both refused.
    EXPECT_EQ(ask("G123"), "E01");
    EXPECT_EQ(ask("G" + std::string(8 * (kRegCount + 1), '0')), "E01");
}

TEST_F(ProtocolTest, MemoryReadIsAPeek)
{
    t.ram[4] = 0xab;
    EXPECT_EQ(ask("m20000004,2"), "ab00");
    EXPECT_EQ(ask("m40000000,1"), "11");
    EXPECT_EQ(ask("m40000000,1"), "11");  // nothing popped
    EXPECT_EQ(t.fifo.size(), 3u);
    // Where readable memory ends, the reply is shorter; where none is, an error.
    EXPECT_EQ(ask("m20001ffe,4"), "0000");
    EXPECT_EQ(ask("m30000000,4"), "E01");
    EXPECT_EQ(ask("m20000000"), "E01");
    EXPECT_EQ(ask("mzz,4"), "E01");
    EXPECT_EQ(ask("m20000000,"), "E01");
    EXPECT_EQ(ask("m123456789,4"), "E01");
    EXPECT_EQ(ask("mffffffff,ffffffff"), "E01");
    // No more than a packet's worth at once.
    EXPECT_LE(ask("m0,ffffffff").size(), kPacketSize);
}

TEST_F(ProtocolTest, MemoryWrites)
{
    // The length counts bytes and the hex must match it: 2 needs four digits, so "bee" fails, and
    // so does "beef" for a length of 3.
    EXPECT_EQ(ask("M20000000,2:beef"), "OK");
    EXPECT_EQ(t.ram[0], 0xbe);
    EXPECT_EQ(ask("M20000000,2:bee"), "E01");
    EXPECT_EQ(ask("M20000000,3:beef"), "E01");
    EXPECT_EQ(ask("M20000000,2"), "E01");
    EXPECT_EQ(ask("M30000000,1:00"), "E01");
    EXPECT_EQ(ask("X20000000,0:"), "OK");  // gdb's probe for X
    // Binary, with escapes: } # $ * each as } and the byte XOR 0x20.
    std::string bin = "X20000010,5:a}\x5d}\x03}\x04}\x0a";
    // The 5 counts bytes after unescaping; nine are sent. '}' is 0x7d, and 0x7d XOR 0x20 is 0x5d;
    // likewise 0x23, 0x24 and 0x2a become 0x03, 0x04 and 0x0a.
    EXPECT_EQ(ask(bin), "OK");
    EXPECT_EQ(std::string(t.ram.begin() + 0x10, t.ram.begin() + 0x15), "a}#$*");
    EXPECT_EQ(ask("X20000010,4:abc"), "E01");
    EXPECT_EQ(ask("X0,2:\x01\x02"), "OK");  // flash: programmed
    EXPECT_EQ(t.flash[1], 2);
    EXPECT_EQ(ask("Xffffffff,2:ab"), "E01");
}

TEST_F(ProtocolTest, ComparatorsAreLimitedAsOnTheM3)
{
    // The addresses are printed in decimal but read as hex, so "100" is 0x100. That does no harm,
    // since they only have to differ from each other and from 0x200.
    for (int i = 0; i < kHardwareBreakpoints; ++i)
        EXPECT_EQ(ask("Z1," + std::to_string(100 + 2 * i) + ",2"), "OK");
    EXPECT_EQ(ask("Z1,200,2"), "E0e");
    // Setting it twice must not take a second comparator, otherwise the single removal below would
    // not make room for 0x200.
    EXPECT_EQ(ask("Z1,100,2"), "OK");  // already there: idempotent
    EXPECT_EQ(ask("z1,100,2"), "OK");
    EXPECT_EQ(ask("Z1,200,2"), "OK");  // a comparator came free
    for (int i = 0; i < 100; ++i)      // software breakpoints cost no comparator
        EXPECT_EQ(ask("Z0," + std::to_string(1000 + 2 * i) + ",2"), "OK");
    // Write and access watchpoints draw on one pool of four, separate from the breakpoint
    // comparators, which are all in use here. The fifth is refused whatever its type.
    EXPECT_EQ(ask("Z2,20000000,4"), "OK");
    EXPECT_EQ(ask("Z4,20000004,4"), "OK");
    EXPECT_EQ(ask("Z2,20000008,4"), "OK");
    EXPECT_EQ(ask("Z4,2000000c,4"), "OK");
    EXPECT_EQ(ask("Z2,20000010,4"), "E0e");
    EXPECT_EQ(ask("Z3,20000010,4"), "E0e");
    EXPECT_EQ(ask("z2,20000000,4"), "OK");
    // The same packet got E0e while the pool was full. With a slot free it reaches the target,
    // whose refusal comes back as E01.
    EXPECT_EQ(ask("Z3,20000010,4"), "E01");  // the fake refuses reads
    EXPECT_EQ(ask("z3,20000010,4"), "OK");   // removing what is not there is no error
    EXPECT_EQ(ask("Z2,20000000,0"), "E01");
    EXPECT_EQ(ask("Z2,ffffffff,4"), "E01");
    EXPECT_EQ(ask("Z5,100,2"), "");          // unknown type: empty
    EXPECT_EQ(ask("Z"), "");
    EXPECT_EQ(ask("Z0,zz,2"), "E01");
    EXPECT_EQ(ask("Z0,100,2;X1,0"), "OK");   // conditions are ignored
    p.dropBreakpoints();
    EXPECT_TRUE(t.breaks.empty());
    EXPECT_EQ(p.breakpointCount(), 0u);
}

TEST_F(ProtocolTest, ResumeForms)
{
    EXPECT_EQ(ask("vCont?"), "vCont;c;C;s;S;t;r");
    // The leftmost action that fits the thread wins, so the step for thread 1 takes precedence
    // over the default "c".
    Action a = p.handle("vCont;s:1;c");
    EXPECT_EQ(a.kind, Action::Resume);
    EXPECT_EQ(a.resume.mode, ResumeMode::Step);
    a = p.handle("vCont;r100,10a:1;c");
    EXPECT_EQ(a.kind, Action::Resume);
    EXPECT_EQ(a.resume.mode, ResumeMode::Range);
    EXPECT_EQ(a.resume.start, 0x100u);
    EXPECT_EQ(a.resume.end, 0x10au);
    EXPECT_EQ(p.handle("vCont;C05").resume.mode, ResumeMode::Continue);
    EXPECT_EQ(p.handle("vCont;c").kind, Action::Resume);
    EXPECT_EQ(ask("vCont;x"), "E01");
    EXPECT_EQ(ask("vCont;"), "E01");
    EXPECT_EQ(ask("vCont;r100"), "E01");
    EXPECT_EQ(ask("vCont;t"), "OK");
    // The address is hex and handle() itself writes it to pc, before anything runs.
    a = p.handle("c200");
    EXPECT_EQ(a.kind, Action::Resume);
    EXPECT_EQ(t.regs[int(Reg::PC)], 0x200u);
    EXPECT_EQ(p.handle("s").resume.mode, ResumeMode::Step);
    EXPECT_EQ(p.handle("S05;300").resume.mode, ResumeMode::Step);
    EXPECT_EQ(t.regs[int(Reg::PC)], 0x300u);
    EXPECT_EQ(ask("cxyz"), "E01");
    EXPECT_EQ(ask("Cxy"), "E01");
}

TEST_F(ProtocolTest, StopReplies)
{
    EXPECT_EQ(ask("?"), "S05");
    // One Stop is altered from step to step, so fields set earlier, such as the address, stay in
    // place.
    Stop s;
    s.kind = StopKind::Interrupted;
    EXPECT_EQ(p.stopReply(s), "T02thread:1;");
    // stopReply() also remembers its answer, and "?" repeats it from then on.
    EXPECT_EQ(ask("?"), "T02thread:1;");
    s.kind = StopKind::Watchpoint;
    s.watch = BreakKind::Write;
    s.address = 0x20000010;
    EXPECT_EQ(p.stopReply(s), "T05watch:20000010;thread:1;");
    s.watch = BreakKind::Read;
    EXPECT_EQ(p.stopReply(s), "T05rwatch:20000010;thread:1;");
    s.watch = BreakKind::Access;
    EXPECT_EQ(p.stopReply(s), "T05awatch:20000010;thread:1;");
    s.kind = StopKind::Fault;
    s.exception = 5;
    EXPECT_EQ(p.stopReply(s), "T0bthread:1;");  // BusFault: SIGSEGV
    s.exception = 3;
    EXPECT_EQ(p.stopReply(s), "T05thread:1;");  // HardFault: SIGTRAP
    s.busError = true;
    EXPECT_EQ(p.stopReply(s), "T0bthread:1;");  // ... unless a bus error was escalated to it
    s.kind = StopKind::Exited;
    s.exitCode = 3;
    EXPECT_EQ(p.stopReply(s), "W03");
    // The swbreak and hwbreak reasons are meant for a debugger that announced them, so the
    // announcement comes first.
    ask("qSupported:swbreak+;hwbreak+");
    ask("Z0,40,2");
    s.kind = StopKind::Breakpoint;
    EXPECT_EQ(p.stopReply(s), "T05swbreak:;thread:1;");
    ask("z0,40,2");
    ask("Z1,40,2");
    // The Stop is the same as for the swbreak reply. What differs is the kind of breakpoint set at
    // 0x40, where the fake's pc stands.
    EXPECT_EQ(p.stopReply(s), "T05hwbreak:;thread:1;");
}

TEST_F(ProtocolTest, ThreadsAndOdds)
{
    EXPECT_EQ(ask("qC"), "QC1");
    EXPECT_EQ(ask("qfThreadInfo"), "m1");
    EXPECT_EQ(ask("qsThreadInfo"), "l");
    EXPECT_EQ(ask("qAttached"), "1");
    EXPECT_EQ(ask("Hg0"), "OK");
    EXPECT_EQ(ask("Hc-1"), "OK");
    EXPECT_EQ(ask("T1"), "OK");
    EXPECT_EQ(ask("T2"), "E01");
    EXPECT_EQ(ask("qSymbol::"), "OK");
    // An empty reply is how gdb learns that a packet is unsupported; an error code would say that
    // it is known but failed.
    for (const char *u : {"vMustReplyEmpty", "qTStatus", "!", "R00", "vRun;", "qOffsets", "vFile:setfs:0",
                          "QNonStop:1", "bc", "\x01\x02", "qXfer:memory-map:read::0,100", "vFlashDone", "A0"})
        EXPECT_EQ(ask(u), "") << u;
    EXPECT_EQ(p.handle("D").kind, Action::Detach);
    EXPECT_EQ(p.handle("D;1").kind, Action::Detach);
    EXPECT_EQ(p.handle("k").kind, Action::Kill);
    EXPECT_EQ(p.handle("vKill;1").kind, Action::Kill);
    EXPECT_FALSE(p.noAck());
    EXPECT_EQ(ask("QStartNoAckMode"), "OK");
    EXPECT_TRUE(p.noAck());
}

TEST_F(ProtocolTest, MonitorCommands)
{
    // Uses handle() because the text for gdb's console comes in output, apart from the reply.
    auto mon = [&](std::string cmd) { return p.handle("qRcmd," + toHex(cmd)); };
    t.regs[int(Reg::PC)] = 0x1234;
    Action a = mon("reset");
    EXPECT_EQ(a.reply, "OK");
    EXPECT_EQ(t.resets, 2);
    EXPECT_EQ(t.regs[int(Reg::PC)], 0x40u);
    ASSERT_EQ(a.output.size(), 1u);
    EXPECT_NE(a.output[0].find("reset vector"), std::string::npos);
    a = mon("stats");
    ASSERT_EQ(a.output.size(), 1u);
    EXPECT_EQ(a.output[0], "instructions 0\n");
    a = mon("time\n");
    EXPECT_EQ(a.output[0], "cycles 0\n");
    // An unknown command still answers OK and explains itself in the output. E01 is kept for text
    // that is not valid hex.
    a = mon("frobnicate");
    EXPECT_EQ(a.reply, "OK");
    EXPECT_NE(a.output[0].find("unknown monitor command"), std::string::npos);
    EXPECT_EQ(p.handle("qRcmd,zz").reply, "E01");
    EXPECT_EQ(p.handle("qRcmd,abc").reply, "E01");
}

} // namespace
