// The firmware as a flash tool takes it, through veltrane-board: the raw
// .bin and the Intel .hex hold the same dialogue as the ELF, byte for byte
// and instruction for instruction; without symbols the reports fall back to
// addresses and leave out the stack's budget.
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "board_run.h"

namespace {

using namespace boardrun;

TEST(FlashImages, BinAndHexRunTheElfsDialogue)
{
    for (const char *stem : {"veltrane", "veltrane-b"}) {
        std::vector<RunResult> runs;
        std::vector<nlohmann::json> stats;
        for (const char *ext : {".elf", ".bin", ".hex"}) {
            std::string image = firmware(std::string(stem) + ext);
            REQUIRE_IMAGE(image);
            std::string path = temp(std::string("chip-flash-") + stem + ext + ".json");
            runs.push_back(board({image, "--adc1", "const:1.5", "--on-output", "sampling.\\r\\n", "\\r",
                                  "--until-output", "sampling.\\r\\n", "--count", "3", "--stats", path}));
            ASSERT_TRUE(runs.back().exited) << image;
            EXPECT_EQ(runs.back().status, 0) << image << ": " << runs.back().err;
            stats.push_back(readJson(path));
        }
        EXPECT_GT(runs[0].out.size(), 3 * kPrompt.size()) << stem;
        for (size_t i = 1; i < runs.size(); ++i) {
            EXPECT_EQ(runs[i].out, runs[0].out) << stem << " image " << i;
            EXPECT_EQ(stats[i]["instructions"], stats[0]["instructions"]) << stem << " image " << i;
            EXPECT_EQ(stats[i]["pc5_edges"], stats[0]["pc5_edges"]) << stem << " image " << i;
            // No symbols: the PC is named by its address and the stack has no budget.
            EXPECT_EQ(stats[i]["pc_symbol"].get<std::string>().rfind("0x", 0), 0u) << stats[i]["pc_symbol"];
            EXPECT_FALSE(stats[i]["stack"].contains("budget_bytes"));
            EXPECT_TRUE(stats[i]["stack"].contains("lowest_sp"));
        }
        EXPECT_TRUE(stats[0]["stack"].contains("budget_bytes")) << "the ELF's symbols give it";
    }
}

TEST(FlashImages, WithoutSymbolsMessagesNameTheAddressAlone)
{
    // Vector table (SP, reset at 0x9), then: ldr r2, =0x40008008; ldr r1, [r2]; b .
    const unsigned char code[] = {0x00, 0x01, 0x00, 0x20, 0x09, 0x00, 0x00, 0x00, 0x01, 0x4a, 0x11, 0x68,
                                  0xfe, 0xe7, 0x00, 0x00, 0x08, 0x80, 0x00, 0x40};
    std::string bin = temp("chip-flash-ssi.bin");
    std::ofstream(bin, std::ios::binary).write(reinterpret_cast<const char *>(code), sizeof code);
    RunResult r = board({bin, "--uart0", "none"});
    ASSERT_TRUE(r.exited);
    EXPECT_EQ(r.status, 4) << r.err;
    EXPECT_NE(r.err.find("unmodelled read of 0x40008008 at pc 0xa: SSI0 is not modelled"), std::string::npos)
        << r.err;
}

// The blocks the identity registers report that no model stands behind:
// the first access ends the run with exit 4, naming the block.
TEST(FlashImages, UnmodelledBlocksAreRefusedByName)
{
    struct Case { uint32_t addr; const char *name; };
    const Case cases[] = {
        {0x40000000, "the watchdog is not modelled"}, {0x40008008, "SSI0 is not modelled"},
        {0x40020004, "I2C0 is not modelled"},         {0x40028000, "the PWM is not modelled"},
        {0x4003C010, "the analog comparator is not modelled"},
    };
    for (const Case &c : cases) {
        // Vector table (SP, reset at 0x9), then: ldr r2, =addr; ldr r1, [r2]; b .
        unsigned char code[] = {0x00, 0x01, 0x00, 0x20, 0x09, 0x00, 0x00, 0x00, 0x01, 0x4a, 0x11, 0x68,
                                0xfe, 0xe7, 0x00, 0x00, 0, 0, 0, 0};
        for (int i = 0; i < 4; ++i)
            code[16 + i] = uint8_t(c.addr >> (8 * i));
        std::string bin = temp("chip-refused.bin");
        std::ofstream(bin, std::ios::binary).write(reinterpret_cast<const char *>(code), sizeof code);
        RunResult r = board({bin, "--uart0", "none"});
        ASSERT_TRUE(r.exited) << c.name;
        EXPECT_EQ(r.status, 4) << c.name << ": " << r.err;
        EXPECT_NE(r.err.find(c.name), std::string::npos) << r.err;
    }
}

TEST(FlashImages, ABadHexFileIsABadImage)
{
    std::string bad = temp("chip-flash-bad.hex");
    std::ofstream(bad) << ":0400000001020304F3\n:00000001FF\n";
    RunResult r = board({bad, "--until-time", "1ms"});
    ASSERT_TRUE(r.exited);
    EXPECT_EQ(r.status, 2);
    EXPECT_NE(r.err.find("chip-flash-bad.hex:1: checksum"), std::string::npos) << r.err;
}

} // namespace
