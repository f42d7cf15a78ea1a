// The test images and both firmware images through the lockstep engine:
// every instruction they run compared between the two engines, with the
// chip's peripheral models answering on the bus.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>

#include "board.h"
#include "lockstep_bench.h"
#include "unicorn.h"

using namespace lockstep_test;

namespace {

const std::string kImages = VELTRANE_BOARD_IMAGES;
const std::string kFirmware = VELTRANE_FIRMWARE_DIR;

// The engine under test: the native one; Unicorn against itself with
// VELTRANE_LOCKSTEP_PRIMARY=unicorn (which checks the harness alone: the
// replayed bus, the shadow port, the resynchronisation).
EngineMaker primaryMaker()
{
    const char *p = std::getenv("VELTRANE_LOCKSTEP_PRIMARY");
    if (p && std::string(p) == "unicorn")
        return makeUnicornEngine;
    return makeNativeEngine;
}

board::Image image(const std::string &path)
{
    if (!std::filesystem::exists(path) && std::getenv("VELTRANE_ALLOW_MISSING_IMAGES"))
        return {};
    return board::loadImage(path, board::memoryMap());
}

uint32_t symbol(const board::Image &img, const char *name)
{
    auto s = img.symbol(name);
    EXPECT_TRUE(s) << name;
    return s.value_or(kRamBase);
}

std::string report(const Bench &b)
{
    std::string s = b.engine->mismatch();
    if (s.empty())
        s = b.engine->diagnostic();
    for (auto &[name, n] : b.engine->resynced())
        s += "\n  resynchronised: " + name + " x" + std::to_string(n);
    return s + "\n  bus: " + b.bus.problem;
}

// Runs until the PC sits on `done` (a `b .`) or the steps run out.
uint64_t runToDone(Bench &b, uint32_t done, uint64_t steps)
{
    uint64_t n = 0;
    for (; n < steps && b.engine->reg(Reg::PC) != done && b.engine->mismatch().empty(); ++n)
        if (b.run(1) != Stop::Limit)
            break;
    return n;
}

} // namespace

TEST(LockstepImages, InterruptMaskingAndReturn)
{
    Bench b(primaryMaker(), makeUnicornEngine);
    board::Image img = image(kImages + "/irq.elf");
    b.load(img);
    runToDone(b, symbol(img, "done"), 10000);
    ASSERT_TRUE(b.engine->mismatch().empty()) << report(b);
    EXPECT_EQ(b.engine->reg(Reg::PC), symbol(img, "done")) << report(b);
    EXPECT_EQ(b.ramWord(symbol(img, "seen_masked")), 0u);
    EXPECT_EQ(b.ramWord(symbol(img, "seen_after")), 1u);
    EXPECT_EQ(b.ramWord(symbol(img, "regs_ok")), 1u);
    EXPECT_GT(b.engine->compared(), 30u);
}

TEST(LockstepImages, TimerAndAdcInterrupts)
{
    Bench b(primaryMaker(), makeUnicornEngine);
    board::Image img = image(kImages + "/capture.elf");
    b.load(img);
    runToDone(b, symbol(img, "done"), 2000000);
    ASSERT_TRUE(b.engine->mismatch().empty()) << report(b);
    EXPECT_EQ(b.engine->reg(Reg::PC), symbol(img, "done")) << report(b);
    EXPECT_EQ(b.ramWord(symbol(img, "nsamples")), 8u);
    EXPECT_EQ(b.ramWord(symbol(img, "ticks")), 8u);
}

TEST(LockstepImages, CodeInRam)
{
    Bench b(primaryMaker(), makeUnicornEngine);
    board::Image img = image(kImages + "/ramcode.elf");
    b.load(img);
    runToDone(b, symbol(img, "done"), 10000);
    ASSERT_TRUE(b.engine->mismatch().empty()) << report(b);
    EXPECT_EQ(b.engine->reg(Reg::PC), symbol(img, "done")) << report(b);
    EXPECT_EQ(b.ramWord(symbol(img, "result")), 28u);
}

// Each fault case of faults.S: the fault is taken the same way by both
// engines (or the bus stops both on the same instruction).
TEST(LockstepImages, Faults)
{
    board::Image img = image(kImages + "/faults.elf");
    uint32_t which = symbol(img, "which");
    for (uint32_t c = 1; c <= 5; ++c) {
        Bench b(primaryMaker(), makeUnicornEngine);
        b.load(img);
        std::memcpy(&b.flash[which], &c, 4);
        b.engine->memoryChanged(which, 4);
        b.chip.reset();
        b.engine->reset();
        uint64_t n = 0;
        Stop s = b.run(2000, &n);
        EXPECT_TRUE(b.engine->mismatch().empty()) << "case " << c << ": " << report(b);
        EXPECT_GT(b.engine->compared(), 5u) << "case " << c << " stopped with " << int(s) << ": " << report(b);
    }
}

// The firmware from reset to its prompt: clock set-up, the PLL's lock,
// the UART, the banner, and the wait for the first command.
class LockstepFirmware : public ::testing::TestWithParam<const char *>
{
};

// Runs until UART0's output holds `text` (from `from` on) or the steps run out.
bool runUntilOutput(Bench &b, const std::string &text, size_t from, uint64_t steps)
{
    for (uint64_t done = 0; done < steps; done += 5000) {
        if (b.uart0.find(text, from) != std::string::npos)
            return true;
        uint64_t n = 0;
        if (b.run(5000, &n) != Stop::Limit || !b.engine->mismatch().empty())
            return b.uart0.find(text, from) != std::string::npos;
    }
    return b.uart0.find(text, from) != std::string::npos;
}

TEST_P(LockstepFirmware, StartsAndAnswersTwoCaptures)
{
    Bench b(primaryMaker(), makeUnicornEngine);
    board::Image img = image(kFirmware + "/" + GetParam());
    b.load(img);
    const std::string prompt = "to begin sampling.\r\n";
    ASSERT_TRUE(runUntilOutput(b, prompt, 0, 3000000))
        << "no prompt; UART0: " << b.uart0 << "; pc in " << img.nameAt(b.engine->reg(Reg::PC)) << "; " << report(b);
    for (int capture = 0; capture < 2; ++capture) {
        size_t from = b.uart0.size();
        b.chip.uart(0).send('\r');
        ASSERT_TRUE(runUntilOutput(b, prompt, from, 6000000))
            << "capture " << capture << " did not come back to the prompt; UART0 after Enter: " << b.uart0.substr(from)
            << "; pc in " << img.nameAt(b.engine->reg(Reg::PC)) << "; " << report(b);
    }
    EXPECT_TRUE(b.engine->mismatch().empty()) << report(b);
    std::printf("%s: %llu steps compared, %zu bytes out\n", GetParam(),
                static_cast<unsigned long long>(b.engine->compared()), b.uart0.size());
}

INSTANTIATE_TEST_SUITE_P(Images, LockstepFirmware, ::testing::Values("veltrane.elf", "veltrane-b.elf"),
                         [](const auto &i) { return std::string(i.param).find("-b") != std::string::npos ? "B" : "A"; });
