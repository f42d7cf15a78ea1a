// Both firmware images: the vector table as linked, the application module
// they share, and the stack figures of the build.
#include <gtest/gtest.h>

#include <fstream>
#include <regex>
#include <set>
#include <sstream>

#include "elf_image.h"
#include "vector_checks.h"

namespace {

using testsupport::ElfImage;
using testsupport::isLoop;
using testsupport::namesAt;

const std::string kDir = VELTRANE_FIRMWARE_DIR;

// One firmware variant: the base name of its files, the number of words in its vector table, and
// the linker symbol that word 0 must equal.
struct Image
{
    const char *name;
    unsigned words;
    const char *stackTop;
};

class Images : public ::testing::TestWithParam<Image>
{
protected:
    void SetUp() override
    {
        img = std::make_unique<ElfImage>(kDir + "/" + GetParam().name + ".elf");
        // A fatal failure in SetUp keeps the test body from running on an image that did not load.
        ASSERT_EQ(img->error(), "");
    }
    // Vector n is read at byte offset n * 4. The result is dereferenced unchecked, so n must lie
    // within the image.
    uint32_t word(unsigned n) const { return *img->word(n * 4); }
    std::string file(const char *suffix) const
    {
        std::ifstream f(kDir + "/" + GetParam().name + suffix);
        std::stringstream ss;
        ss << f.rdbuf();
        return ss.str();
    }
    std::unique_ptr<ElfImage> img;
};

TEST_P(Images, WordZeroIsTheStackTopAndReservedWordsAreZero)
{
    auto top = img->symbol(GetParam().stackTop);
    ASSERT_TRUE(top);
    EXPECT_EQ(word(0), top->value);
    for (unsigned n : testsupport::kReservedWords)
        EXPECT_EQ(word(n), 0u) << "word " << n;
}

TEST_P(Images, SlotThirtyThreeHoldsTheApplicationsHandler)
{
    auto handler = img->symbol("ADC3_Handler");
    ASSERT_TRUE(handler);
    EXPECT_EQ(handler->bind, STB_GLOBAL) << "the strong definition must win";
    // Bit 0 of a vector marks Thumb code. ORing it in gives the same result whether or not the
    // symbol value already carries it.
    EXPECT_EQ(word(33), handler->value | 1);
    EXPECT_FALSE(isLoop(*img, word(33)));
    // A Thumb branch to itself takes 2 bytes, so a real handler has to be larger.
    EXPECT_GT(handler->size, 2u);
}

TEST_P(Images, DefaultHandlersFollowTheirVariantsRules)
{
    const unsigned words = GetParam().words;
    std::set<uint32_t> distinct;
    std::set<uint32_t> peripheral;
    // Words 0 and 1 are the stack top and the reset vector, so the default handlers start at word
    // 2.
    for (unsigned n = 2; n < words; ++n) {
        if (testsupport::kReservedWords.count(n) || n == 33)
            continue;
        uint32_t e = word(n);
        EXPECT_TRUE(isLoop(*img, e)) << "word " << n << " (" << namesAt(*img, e) << ")";
        // On Cortex-M the words below 16 belong to the system exceptions and the rest to
        // peripheral interrupts.
        if (n >= 16)
            peripheral.insert(e);
        distinct.insert(e);
    }
    // Variant A: 60 words less the first two, five reserved ones and slot 33 leave 52 separate
    // loops. Variant B: words 2 to 15 less the five reserved give nine, and the shared loop makes
    // ten.
    if (words == 60) {
        EXPECT_EQ(distinct.size(), 60u - 2 - 5 - 1) << "every handler of variant A has its own loop";
    } else {
        EXPECT_EQ(peripheral.size(), 1u) << "variant B parks unhandled peripherals in one loop";
        EXPECT_EQ(distinct.size(), 9u + 1) << "nine system loops plus the shared one";
    }
}

TEST_P(Images, LinkTheApplicationModuleWhole)
{
    std::string map = file(".map");
    EXPECT_NE(map.find("veltrane-app.o"), std::string::npos);
    // The same module in both images: the application's functions have the
    // same sizes wherever they are placed.
    ElfImage other(kDir + "/" + (std::string(GetParam().name) == "veltrane" ? "veltrane-b" : "veltrane") + ".elf");
    ASSERT_EQ(other.error(), "");
    for (const char *fn : {"main", "ADC_InitTimer0ATriggerSeq3", "ADC3_Handler"}) {
        auto a = img->symbol(fn), b = other.symbol(fn);
        ASSERT_TRUE(a && b) << fn;
        EXPECT_EQ(a->size, b->size) << fn;
    }
}

TEST_P(Images, WorstCaseStackFitsItsBudget)
{
    std::string report = file(".stack.txt");
    std::smatch m;
    // The matches point into report, so it has to be a named string that outlives them. Group 1 is
    // the bytes used, group 2 the budget.
    ASSERT_TRUE(std::regex_search(report, m, std::regex(R"(worst case (\d+) bytes of (\d+))"))) << report;
    EXPECT_LE(std::stoul(m[1]), std::stoul(m[2])) << report;
    EXPECT_NE(report.find("main"), std::string::npos);
    EXPECT_NE(report.find("UARTCharPut"), std::string::npos) << "the deepest chain ends in the UART driver:\n" << report;
}

// gtest names may not contain a hyphen, so the suffix is A or B instead of the file name.
INSTANTIATE_TEST_SUITE_P(Firmware, Images,
                         ::testing::Values(Image{"veltrane", 60, "__STACK_TOP"}, Image{"veltrane-b", 64, "__initial_sp"}),
                         [](const auto &info) { return std::string(info.param.words == 60 ? "A" : "B"); });

} // namespace
