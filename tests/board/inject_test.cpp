// Faults injected into the whole program on the board: the firmware
// survives each. A stray conversion interrupt between captures leaves RAM
// outside the stack as it was; a reset brings the banner and the prompt
// again and the dialogue goes on; bad --inject values are refused.
#include <gtest/gtest.h>

#include "board_run.h"

namespace {

using namespace boardrun;

class Injected : public ::testing::TestWithParam<const char *>
{
protected:
    void SetUp() override
    {
        image = firmware(GetParam());
        REQUIRE_IMAGE(image);
    }
    std::string image;
};

// One capture, then the prompt waits; at 300 ms an interrupt is pended.
// Interrupt 17 (the sequencer's) runs its handler with the capture over;
// interrupt 5 (UART0's) is not enabled and stays pending. Either way every
// RAM byte outside the stack is as without it, and PC5 made no edge more.
TEST_P(Injected, StrayInterruptBetweenCapturesChangesNothingOutsideTheStack)
{
    auto run = [&](const std::string &tag, std::vector<std::string> extra) {
        std::string ram = temp(std::string(GetParam()) + ".ram-" + tag), stats = temp(std::string(GetParam()) + ".st-" + tag);
        RunResult r = board(with({image, "--adc1", "const:1.5", "--input-after", "sampling.\\r\\n", "--input", "\\r",
                                  "--until-time", "400ms", "--ram-dump", ram, "--stats", stats},
                                 extra));
        EXPECT_EQ(r.status, 0) << r.err;
        EXPECT_EQ(r.out, kBanner + kPrompt + line512() + kPrompt) << tag;
        return std::make_pair(slurp(ram), readJson(stats));
    };
    auto [quiet, qs] = run("quiet", {});
    ASSERT_EQ(quiet.size(), 8192u);
    uint32_t base = qs["stack"]["base"].get<uint32_t>() - 0x20000000, top = qs["stack"]["top"].get<uint32_t>() - 0x20000000;
    for (const char *irq : {"17", "5"}) {
        SCOPED_TRACE(std::string("irq ") + irq);
        auto [hit, hs] = run(irq, {"--inject", std::string("irq:") + irq + "@300ms"});
        ASSERT_EQ(hit.size(), quiet.size());
        for (uint32_t a = 0; a < quiet.size(); ++a)
            if (a < base || a >= top) {
                ASSERT_EQ(uint8_t(hit[a]), uint8_t(quiet[a])) << "RAM at 0x" << std::hex << 0x20000000 + a;
            }
        EXPECT_EQ(hs["pc5_edges"], qs["pc5_edges"]);
        EXPECT_EQ(hs["injected"]["irqs"], 1);
        uint64_t entries = 0;
        for (const auto &i : hs["interrupts"])
            if (i["irq"] == 17)
                entries = i["entries"].get<uint64_t>();
        EXPECT_EQ(entries, std::string(irq) == "17" ? 65u : 64u);
    }
}

// A reset while the line of values is printed: the banner and the prompt
// come again on the same console, and the next Enter captures as before.
TEST_P(Injected, ResetStartsTheImageAgainAndTheDialogueGoesOn)
{
    // When the first value is printed, from a run without the reset.
    std::string stats = temp(std::string(GetParam()) + ".reset.json");
    RunResult first = board({image, "--adc1", "const:1.5", "--on-output", "sampling.\\r\\n", "\\r", "--until-output",
                             "512\\t", "--stats", stats});
    ASSERT_EQ(first.status, 0) << first.err;
    double at = readJson(stats)["simulated_seconds"].get<double>() + 0.005;
    RunResult r = board({image, "--adc1", "const:1.5", "--on-output", "sampling.\\r\\n", "\\r", "--until-output",
                         "sampling.\\r\\n", "--count", "3", "--inject", "reset@" + std::to_string(at), "--stats", stats});
    ASSERT_EQ(r.status, 0) << r.err;
    std::string head = kBanner + kPrompt, tail = kBanner + kPrompt + line512() + kPrompt;
    ASSERT_EQ(r.out.compare(0, head.size(), head), 0) << r.out;
    ASSERT_GE(r.out.size(), head.size() + tail.size()) << r.out;
    ASSERT_EQ(r.out.compare(r.out.size() - tail.size(), tail.size(), tail), 0) << r.out;
    std::string cut = r.out.substr(head.size(), r.out.size() - head.size() - tail.size());
    EXPECT_FALSE(cut.empty()) << "the reset came after the line, not during it";
    EXPECT_EQ(line512().compare(0, cut.size(), cut), 0) << "before the reset: '" << cut << "'";
    nlohmann::json j = readJson(stats);
    EXPECT_EQ(j["injected"]["resets"], 1);
    EXPECT_GT(j["simulated_seconds"].get<double>(), 0.1) << "time goes on through a reset";
}

// Random bytes and bytes with line errors on the receive line: whatever of
// them is a carriage return starts a capture, and every capture is whole.
TEST_P(Injected, JunkAndLineErrorsOnlyStartCaptures)
{
    RunResult r = board({image, "--adc1", "const:1.5", "--inject", "junk:300,5", "--inject", "rx-error:100,9",
                         "--until-time", "3s"});
    ASSERT_EQ(r.status, 0) << r.err;
    std::string head = kBanner + kPrompt, rest = r.out.substr(std::min(r.out.size(), head.size()));
    ASSERT_EQ(r.out.compare(0, head.size(), head), 0) << r.out.substr(0, 200);
    int lines = 0;
    std::string cycle = line512() + kPrompt;
    for (; !rest.empty(); ++lines) {
        size_t n = std::min(rest.size(), cycle.size());
        ASSERT_EQ(rest.compare(0, n, cycle, 0, n), 0) << "after " << lines << " lines";
        rest.erase(0, n);
    }
    EXPECT_GT(lines, 0) << "no junk byte was a carriage return in 3 s";
}

INSTANTIATE_TEST_SUITE_P(BothImages, Injected, ::testing::Values("veltrane.elf", "veltrane-b.elf"),
                         [](const auto &info) { return std::string(info.param).find("-b") != std::string::npos ? "B" : "A"; });

TEST(Inject, BadSpecsAreRefusedNamingTheOption)
{
    std::string img = firmware("veltrane.elf");
    REQUIRE_IMAGE(img);
    struct Case { const char *spec, *says; };
    const Case cases[] = {
        {"irq:64@1ms", "from 0 to 63"}, {"irq:17", "irq:N@TIME"}, {"irq:x@1ms", "interrupt number"},
        {"reset", "reset@TIME"},        {"reset@soon", "not a duration"}, {"junk:0", "above 0"},
        {"junk:abc", "rate"},           {"junk:10,-1", "seed"},   {"rx-error:1e300", "at most"},
        {"flood@1ms", "unknown fault"},
    };
    for (const Case &c : cases) {
        RunResult r = board({img, "--inject", c.spec}, std::chrono::seconds(10));
        EXPECT_EQ(r.status, 2) << c.spec << ": " << r.err;
        EXPECT_NE(r.err.find("--inject"), std::string::npos) << c.spec << ": " << r.err;
        EXPECT_NE(r.err.find(c.says), std::string::npos) << c.spec << ": " << r.err;
    }
}

} // namespace
