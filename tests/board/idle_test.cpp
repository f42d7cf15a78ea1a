// The idle detector's reading of code: which loops are only a poll, so that
// their second pass with the same value read may be skipped at once.
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "idle.h"

namespace board {
namespace {

unsigned pollLength(std::vector<uint16_t> code, uint32_t at = 0x100)
{
    std::vector<uint8_t> flash(0x200, 0xFF);
    std::memcpy(flash.data() + at, code.data(), code.size() * 2);
    return IdleDetector::purePollLength(flash.data(), uint32_t(flash.size()), at);
}

TEST(IdleDetectorTest, OnlyAPollOfWhatItReadsIsAPurePoll)
{
    struct Case
    {
        const char *code;
        std::vector<uint16_t> hw;
        unsigned length;  // 0: not a pure poll
    };
    const Case cases[] = {
        // The UART's waits as the driver library has them, and the
        // foreground's wait for the sample count.
        {"ldr r3, [r0, #24]; lsls r3, r3, #26; bmi", {0x6983, 0x069B, 0xD4FC}, 3},
        {"ldr r3, [r0, #24]; lsls r3, r3, #27; bmi", {0x6983, 0x06DB, 0xD4FC}, 3},
        {"ldrh r3, [r5]; uxth r3, r3; cmp r3, #63; bls", {0x882B, 0xB29B, 0x2B3F, 0xD9FB}, 4},
        {"ldrb r2, [r1, #3]; lsrs r2, r2, #1; bcc", {0x78CA, 0x0852, 0xD3FC}, 3},
        {"ldrh r2, [r1, #2]; cmp r2, #0; beq", {0x884A, 0x2A00, 0xD0FC}, 3},
        {"ldr r3, [r0]; tst r3, r4; beq", {0x6803, 0x4223, 0xD0FC}, 3},
        {"ldr r3, [r0]; cmp r3, r4; bne", {0x6803, 0x42A3, 0xD1FC}, 3},
        {"ldr r3, [r0]; lsls r2, r3, #31; beq (a scratch register)", {0x6803, 0x07DA, 0xD0FC}, 3},
        {"ldr r3, [r0]; uxtb r2, r3; sxtb r2, r2; cmp r2, #0; blt", {0x6803, 0xB2DA, 0xB252, 0x2A00, 0xDBFA}, 5},
        // Each breaks the argument somewhere.
        {"ldr r3, [r3]: the base is the value read", {0x681B, 0x069B, 0xD4FC}, 0},
        {"lsls r0, r3, #26: the base is overwritten", {0x6983, 0x0698, 0xD4FC}, 0},
        {"cmp r2, #0 before r2 is written in the pass", {0x6803, 0x2A00, 0x07DA, 0xD0FB}, 0},
        {"adds r3, #1: not a test", {0x6983, 0x3301, 0xD4FC}, 0},
        {"negs r3, r3: not a test", {0x6983, 0x425B, 0xD4FC}, 0},
        {"the branch goes elsewhere", {0x6983, 0x069B, 0xD4FB}, 0},
        {"a branch that is always taken (b)", {0x6983, 0x069B, 0xE7FC}, 0},
        {"no test at all", {0x6983, 0xD4FD}, 0},
        {"four tests, one too many", {0x6803, 0xB2DA, 0xB2DA, 0xB2DA, 0x2A00, 0xDBF9}, 0},
        {"ldr r3, [r0, r1]: register offset", {0x5843, 0x069B, 0xD4FC}, 0},
        {"str r3, [r0]: a store", {0x6003, 0x069B, 0xD4FC}, 0},
    };
    for (const Case &c : cases)
        EXPECT_EQ(pollLength(c.hw), c.length) << c.code;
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
    IdleDetector d(true);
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

} // namespace
} // namespace board
