// The idle detector's reading of code: which loops are only a poll, so that
// their second pass with the same value read may be skipped at once, and
// which of them wait on the value alone, so that once seen waiting they
// wait from their first read; and a loop skipped once, which is skipped
// again while nothing it sees changes.
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "engine/machine.h"
#include "idle.h"

namespace board {
namespace {

unsigned pollLength(std::vector<uint16_t> code, uint32_t at = 0x100, bool *valueOnly = nullptr)
{
    std::vector<uint8_t> flash(0x200, 0xFF);
    std::memcpy(flash.data() + at, code.data(), code.size() * 2);
    return IdleDetector::purePollLength(flash.data(), uint32_t(flash.size()), at, valueOnly);
}

TEST(IdleDetectorTest, OnlyAPollOfWhatItReadsIsAPurePoll)
{
    struct Case
    {
        const char *code;
        std::vector<uint16_t> hw;
        unsigned length;  // 0: not a pure poll
        bool valueOnly;   // whether the branch follows from the value read alone
    };
    const Case cases[] = {
        // The UART's waits as the driver library has them, and the
        // foreground's wait for the sample count.
        {"ldr r3, [r0, #24]; lsls r3, r3, #26; bmi", {0x6983, 0x069B, 0xD4FC}, 3, true},
        {"ldr r3, [r0, #24]; lsls r3, r3, #27; bmi", {0x6983, 0x06DB, 0xD4FC}, 3, true},
        {"ldrh r3, [r5]; uxth r3, r3; cmp r3, #63; bls", {0x882B, 0xB29B, 0x2B3F, 0xD9FB}, 4, true},
        {"ldrb r2, [r1, #3]; lsrs r2, r2, #1; bcc", {0x78CA, 0x0852, 0xD3FC}, 3, true},
        {"ldrh r2, [r1, #2]; cmp r2, #0; beq", {0x884A, 0x2A00, 0xD0FC}, 3, true},
        {"ldr r3, [r0]; lsls r2, r3, #31; beq (a scratch register)", {0x6803, 0x07DA, 0xD0FC}, 3, true},
        {"ldr r3, [r0]; uxtb r2, r3; sxtb r2, r2; cmp r2, #0; blt", {0x6803, 0xB2DA, 0xB252, 0x2A00, 0xDBFA}, 5, true},
        // Pure polls whose branch also reads what the pass did not write.
        {"ldr r3, [r0]; tst r3, r4; beq: r4 from before", {0x6803, 0x4223, 0xD0FC}, 3, false},
        {"ldr r3, [r0]; cmp r3, r4; bne: r4 from before", {0x6803, 0x42A3, 0xD1FC}, 3, false},
        {"ldr r3, [r0]; tst r3, r3; bcs: C from before", {0x6803, 0x421B, 0xD2FC}, 3, false},
        {"ldr r3, [r0]; movs r3, r3; bcc: MOVS keeps C", {0x6803, 0x001B, 0xD3FC}, 3, false},
        {"ldr r3, [r0]; uxtb r3, r3; bvs: no test sets V", {0x6803, 0xB2DB, 0xD6FC}, 3, false},
        // Each breaks the argument somewhere.
        {"ldr r3, [r3]: the base is the value read", {0x681B, 0x069B, 0xD4FC}, 0, false},
        {"lsls r0, r3, #26: the base is overwritten", {0x6983, 0x0698, 0xD4FC}, 0, false},
        {"cmp r2, #0 before r2 is written in the pass", {0x6803, 0x2A00, 0x07DA, 0xD0FB}, 0, false},
        {"adds r3, #1: not a test", {0x6983, 0x3301, 0xD4FC}, 0, false},
        {"negs r3, r3: not a test", {0x6983, 0x425B, 0xD4FC}, 0, false},
        {"the branch goes elsewhere", {0x6983, 0x069B, 0xD4FB}, 0, false},
        {"a branch that is always taken (b)", {0x6983, 0x069B, 0xE7FC}, 0, false},
        {"no test at all", {0x6983, 0xD4FD}, 0, false},
        {"four tests, one too many", {0x6803, 0xB2DA, 0xB2DA, 0xB2DA, 0x2A00, 0xDBF9}, 0, false},
        {"ldr r3, [r0, r1]: register offset", {0x5843, 0x069B, 0xD4FC}, 0, false},
        {"str r3, [r0]: a store", {0x6003, 0x069B, 0xD4FC}, 0, false},
    };
    for (const Case &c : cases) {
        bool valueOnly = !c.valueOnly;
        EXPECT_EQ(pollLength(c.hw, 0x100, &valueOnly), c.length) << c.code;
        EXPECT_EQ(valueOnly, c.valueOnly) << c.code;
    }
}

TEST(IdleDetectorTest, APollIsReadOnlyWithinFlash)
{
    const std::vector<uint16_t> poll = {0x6983, 0x069B, 0xD4FC};
    EXPECT_EQ(pollLength(poll, 0x200 - 6), 3u) << "at the very end";
    std::vector<uint8_t> flash(0x200, 0);
    std::memcpy(flash.data() + 0x200 - 4, poll.data(), 4);
    EXPECT_EQ(IdleDetector::purePollLength(flash.data(), uint32_t(flash.size()), 0x200 - 4), 0u) << "cut off by the end";
    EXPECT_EQ(IdleDetector::purePollLength(flash.data(), uint32_t(flash.size()), 0x20000000), 0u) << "not in flash";
    EXPECT_EQ(IdleDetector::purePollLength(flash.data(), uint32_t(flash.size()), 0x101), 0u) << "odd";
}

TEST(IdleDetectorTest, AKnownLoopIsReadAgainWhenItsCodeChanges)
{
    std::vector<uint8_t> flash(0x200, 0xFF);
    const std::vector<uint16_t> poll = {0x6983, 0x069B, 0xD4FC}, store = {0x6003, 0x069B, 0xD4FC};
    IdleDetector d;
    auto put = [&](const std::vector<uint16_t> &code) { std::memcpy(flash.data() + 0x100, code.data(), 6); };
    put(poll);
    EXPECT_EQ(d.pollLengthAt(flash.data(), uint32_t(flash.size()), 0x100), 3u);
    put(store);  // as a debugger's flash loader would
    EXPECT_EQ(d.pollLengthAt(flash.data(), uint32_t(flash.size()), 0x100), 0u);
    put(poll);
    EXPECT_EQ(d.pollLengthAt(flash.data(), uint32_t(flash.size()), 0x100), 3u);
    // More loops than are kept: each is still known.
    for (uint32_t at = 0x10; at < 0x100; at += 0x10) {
        std::memcpy(flash.data() + at, poll.data(), 6);
        EXPECT_EQ(d.pollLengthAt(flash.data(), uint32_t(flash.size()), at), 3u) << at;
    }
    EXPECT_EQ(d.pollLengthAt(flash.data(), uint32_t(flash.size()), 0x100), 3u);
}

// A poll seen waiting on a value of a steady register waits again from
// its first read of that value: not for another value, another register,
// a value that may change, a branch that reads more than the value, or a
// first pass inside an IT block.
TEST(IdleDetectorTest, APollSeenWaitingWaitsFromItsFirstRead)
{
    using enginetest::Machine;
    constexpr uint32_t kAt = 0x100, kFr = 0x4000C018, kFull = 0x20;
    const std::vector<uint16_t> valueOnly = {0x6983, 0x069B, 0xD4FC};  // ldr r3, [r0, #24]; lsls r3, r3, #26; bmi
    const std::vector<uint16_t> readsR4 = {0x6803, 0x4223, 0xD0FC};    // ldr r3, [r0]; tst r3, r4; beq
    struct Case
    {
        const char *what;
        const std::vector<uint16_t> &code;
        uint32_t addr, value;
        bool steady, inIt, waits;
    };
    const Case cases[] = {
        {"the same value, steady", valueOnly, kFr, kFull, true, false, true},
        {"another value", valueOnly, kFr, 0, true, false, false},
        {"another register", valueOnly, kFr + 4, kFull, true, false, false},
        {"a value that may change", valueOnly, kFr, kFull, false, false, false},
        {"a branch that reads r4", readsR4, kFr, kFull, true, false, false},
        {"the first pass in an IT block", valueOnly, kFr, kFull, true, true, false},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        Machine m;
        m.code(kAt, c.code);
        IdleDetector d;
        IdleDetector::Period p;
        const uint32_t flashSize = uint32_t(m.flash.size());
        uint64_t seq = 0;
        auto read = [&](uint32_t addr, uint32_t value, bool steady) {
            return d.noteRead(*m.engine, addr, value, ++seq, {kAt, m.engine->now(), 0}, m.flash.data(), flashSize,
                              p, steady);
        };
        // Two reads one pass apart: the wait is proved, and its pass seen.
        EXPECT_FALSE(read(kFr, kFull, true));
        m.engine->skip(7, 3);
        ASSERT_TRUE(read(kFr, kFull, true));
        EXPECT_EQ(p.cycles, 7u);
        EXPECT_EQ(p.instructions, 3u);
        // The code around did other things; the loop is entered afresh.
        m.engine->skip(1000, 200);
        seq += 10;
        if (c.inIt)
            m.engine->setReg(board::engine::Reg::XPSR, 0x01000000 | 0x800);  // ITSTATE 0x08: one instruction to go
        p = {};
        EXPECT_EQ(read(c.addr, c.value, c.steady), c.waits);
        if (c.waits) {
            EXPECT_EQ(p.cycles, 7u);
        }
    }
}

// A loop skipped once stays on its round while nothing it could see
// changes: skipped again after an event that left it waiting, it ends
// where running it through would; after an access, a store or an
// exception it is probed afresh.
TEST(IdleDetectorTest, ALoopSkippedOnceIsSkippedAgainWhereRunningItLands)
{
    using enginetest::Machine;
    using enginetest::kCode;
    constexpr uint32_t kFlag = 0x20000100;
    // ldrh r3, [r5]; cmp r3, #63; bls: the foreground's wait for the sample count
    const std::vector<uint16_t> wait = {0x882B, 0x2B3F, 0xD9FC};
    constexpr Cycle kEvent = 5000, kNext = 5005, kFar = 9001;
    auto start = [&](Machine &m) {
        m.code(kCode, wait);
        m.set(5, kFlag);
        m.run(13);  // into the loop, off its load
    };
    IdleDetector::Token quiet{1, 2, 3};
    auto token = [&] { return quiet; };
    auto nothing = [] {};
    auto same = [] { return true; };
    for (Cycle next : {kNext, kFar}) {
        SCOPED_TRACE(next);
        Machine skipped, through;
        start(skipped);
        start(through);
        IdleDetector d;
        const uint32_t flashSize = uint32_t(skipped.flash.size());
        ASSERT_EQ(d.probeQuietLoop(*skipped.engine, skipped.flash.data(), flashSize, kEvent, token, nothing, same),
                  IdleDetector::Loop::Skipped);
        skipped.engine->run(kEvent);
        ASSERT_TRUE(d.onRound(quiet));
        // A few cycles to the next event are less than a pass: nothing to skip.
        EXPECT_EQ(d.skipAgain(*skipped.engine, next), next == kFar);
        skipped.engine->run(next);
        through.engine->run(next);
        EXPECT_EQ(skipped.engine->now(), through.engine->now());
        EXPECT_EQ(skipped.engine->instructions(), through.engine->instructions());
        for (int r = 0; r <= 15; ++r)
            EXPECT_EQ(skipped.r(r), through.r(r)) << "r" << r;
        EXPECT_EQ(skipped.engine->reg(board::engine::Reg::XPSR), through.engine->reg(board::engine::Reg::XPSR));
    }
    // Anything the loop could see changed: no longer on the round.
    Machine m;
    start(m);
    IdleDetector d;
    ASSERT_EQ(d.probeQuietLoop(*m.engine, m.flash.data(), uint32_t(m.flash.size()), kEvent, token, nothing, same),
              IdleDetector::Loop::Skipped);
    for (size_t k = 0; k < quiet.size(); ++k) {
        IdleDetector::Token changed = quiet;
        ++changed[k];
        EXPECT_FALSE(d.onRound(changed)) << k;
    }
    d.forgetRound();
    EXPECT_FALSE(d.onRound(quiet));
}

} // namespace
} // namespace board
