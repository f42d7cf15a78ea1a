// The idle detector's reading of code: which loops are only a poll, so that
// their second pass with the same value read may be skipped at once.
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "idle.h"

namespace board {
namespace {

bool purePoll(std::vector<uint16_t> code, uint32_t at = 0x100)
{
    std::vector<uint8_t> flash(0x200, 0xFF);
    std::memcpy(flash.data() + at, code.data(), code.size() * 2);
    return IdleDetector::isPurePoll(flash.data(), uint32_t(flash.size()), at);
}

TEST(IdleDetectorTest, OnlyAPollOfOneRegisterIsAPurePoll)
{
    struct Case
    {
        const char *code;
        std::vector<uint16_t> hw;
        bool pure;
    };
    const Case cases[] = {
        // The UART's waits as the driver library has them.
        {"ldr r3, [r0, #24]; lsls r3, r3, #26; bmi", {0x6983, 0x069B, 0xD4FC}, true},
        {"ldr r3, [r0, #24]; lsls r3, r3, #27; bmi", {0x6983, 0x06DB, 0xD4FC}, true},
        {"ldrb r2, [r1, #3]; lsrs r2, r2, #1; bcc", {0x78CA, 0x0852, 0xD3FC}, true},
        {"ldrh r2, [r1, #2]; cmp r2, #0; beq", {0x884A, 0x2A00, 0xD0FC}, true},
        {"ldr r3, [r0]; tst r3, r4; beq", {0x6803, 0x4223, 0xD0FC}, true},
        {"ldr r3, [r0]; lsls r2, r3, #31; beq (a scratch register)", {0x6803, 0x07DA, 0xD0FC}, true},
        // Each breaks the argument somewhere.
        {"ldr r3, [r3]: the base is the value read", {0x681B, 0x069B, 0xD4FC}, false},
        {"lsls r0, r3, #26: the base is overwritten", {0x6983, 0x0698, 0xD4FC}, false},
        {"lsls r3, r2, #26: tests a register the load did not write", {0x6983, 0x0693, 0xD4FC}, false},
        {"cmp r2, #0 after a load into r3", {0x6983, 0x2A00, 0xD0FC}, false},
        {"adds r3, #1: not a test", {0x6983, 0x3301, 0xD4FC}, false},
        {"the branch goes elsewhere", {0x6983, 0x069B, 0xD4FB}, false},
        {"a branch that is always taken (b)", {0x6983, 0x069B, 0xE7FC}, false},
        {"ldr r3, [r0, r1]: register offset", {0x5843, 0x069B, 0xD4FC}, false},
        {"str r3, [r0]: a store", {0x6003, 0x069B, 0xD4FC}, false},
    };
    for (const Case &c : cases)
        EXPECT_EQ(purePoll(c.hw), c.pure) << c.code;
}

TEST(IdleDetectorTest, APollIsReadOnlyWithinFlash)
{
    const std::vector<uint16_t> poll = {0x6983, 0x069B, 0xD4FC};
    EXPECT_TRUE(purePoll(poll, 0x200 - 6));
    std::vector<uint8_t> flash(0x200, 0);
    EXPECT_FALSE(IdleDetector::isPurePoll(flash.data(), uint32_t(flash.size()), 0x200 - 4)) << "runs off the end";
    EXPECT_FALSE(IdleDetector::isPurePoll(flash.data(), uint32_t(flash.size()), 0x20000000)) << "not in flash";
    EXPECT_FALSE(IdleDetector::isPurePoll(flash.data(), uint32_t(flash.size()), 0x101)) << "odd";
}

} // namespace
} // namespace board
