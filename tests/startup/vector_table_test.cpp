// The linked vector tables of both start-up variants, read from the probe
// images and the start-up objects.
#include <gelf.h>
#include <gtest/gtest.h>

#include <set>
#include <string>

#include "elf_image.h"
#include "vector_checks.h"

namespace {

using testsupport::ElfImage;
using testsupport::ElfSymbol;

const std::string kDir = VELTRANE_FIRMWARE_DIR;
const auto &kReserved = testsupport::kReservedWords;
// Words 2 to 15 without the reserved ones. Reset, word 1, is left out because its handler is not a
// default loop.
const unsigned kSystemWords[] = {2, 3, 4, 5, 6, 11, 12, 14, 15};

using testsupport::isLoop;
using testsupport::namesAt;

// What differs between the two images. The word count includes word 0, the initial stack pointer,
// so 60 words give a 240-byte table and 64 words give 256 bytes.
struct Variant
{
    const char *image;
    const char *table;
    const char *section;
    unsigned words;
    const char *stackTop;
    const char *stackBottom;
    uint32_t stackSize;
};

const Variant kA = {"startup-probe-a.elf", "g_pfnVectors", ".intvecs", 60, "__STACK_TOP", "__stack", 256};
const Variant kB = {"startup-probe-b.elf", "__Vectors", "RESET", 64, "__initial_sp", "StackMem", 1024};

class VectorTable : public ::testing::TestWithParam<Variant>
{
protected:
    void SetUp() override
    {
        img = std::make_unique<ElfImage>(kDir + "/" + GetParam().image);
        // A fatal failure in SetUp keeps the test body from running, so word() is not used on an
        // image that failed to load.
        ASSERT_EQ(img->error(), "");
    }
    // Takes a table index, not an address: the table starts at address 0, so word 22 is read at
    // byte 88. The result is dereferenced unchecked, so n must lie inside the table.
    uint32_t word(unsigned n) const { return *img->word(n * 4); }
    std::unique_ptr<ElfImage> img;
};

TEST_P(VectorTable, SitsAtZeroWithTheStackTopInWordZero)
{
    const Variant &v = GetParam();
    auto table = img->symbol(v.table);
    ASSERT_TRUE(table);
    EXPECT_EQ(table->value, 0u);
    EXPECT_EQ(table->size, v.words * 4);
    EXPECT_EQ(table->section, v.section);

    auto top = img->symbol(v.stackTop), bottom = img->symbol(v.stackBottom);
    ASSERT_TRUE(top && bottom);
    EXPECT_EQ(word(0), top->value);
    // The top symbol marks the address just past the stack, so the difference is the full size in
    // bytes.
    EXPECT_EQ(top->value - bottom->value, v.stackSize);
    EXPECT_GE(bottom->value, 0x20000000u);
    // Equality is allowed because a Cortex-M push lowers the stack pointer before it stores. A
    // stack ending exactly at 0x20002000, 8 KiB above 0x20000000, still writes below that limit.
    EXPECT_LE(top->value, 0x20002000u);
}

TEST_P(VectorTable, ReservedWordsAreZeroAndEntriesAreThumb)
{
    for (unsigned n = 1; n < GetParam().words; ++n) {
        SCOPED_TRACE(testing::Message() << "word " << n);
        if (kReserved.count(n))
            EXPECT_EQ(word(n), 0u);
        else
            EXPECT_EQ(word(n) & 1, 1u) << "entry without the Thumb bit";
    }
    auto reset = img->symbol("Reset_Handler");
    ASSERT_TRUE(reset);
    // Bit 0 is cleared on both sides so that only the code address is compared; the loop above has
    // already checked the Thumb bit of the table entry.
    EXPECT_EQ(word(1) & ~1u, reset->value & ~1u);
}

TEST_P(VectorTable, StrongDefinitionsTakeExactlyTheirSlots)
{
    // The probe defines SysTick_Handler (word 15) and UART1_Handler (word 22).
    for (auto [n, name] : {std::pair{15u, "SysTick_Handler"}, std::pair{22u, "UART1_Handler"}}) {
        auto s = img->symbol(name);
        ASSERT_TRUE(s);
        // Global binding shows that the probe's definition won over the weak default of the same
        // name.
        EXPECT_EQ(s->bind, STB_GLOBAL) << name;
        // Setting bit 0 makes the comparison hold whether or not the symbol value already carries
        // the Thumb bit.
        EXPECT_EQ(word(n), s->value | 1) << name;
        EXPECT_FALSE(isLoop(*img, s->value)) << name << " is still a default loop";
    }
}

TEST_P(VectorTable, DefaultHandlersAreOneInstructionLoops)
{
    // Starts at 2 because word 1 is the reset entry, which runs real code. Words 15 and 22 are
    // skipped since the probe replaces those handlers.
    for (unsigned n = 2; n < GetParam().words; ++n) {
        if (kReserved.count(n) || n == 15 || n == 22)
            continue;
        SCOPED_TRACE(testing::Message() << "word " << n << " (" << namesAt(*img, word(n)) << ")");
        EXPECT_TRUE(isLoop(*img, word(n)));
    }
}

// The suffix comes from the first letter of the table symbol: g_pfnVectors gives A and __Vectors
// gives B. A new variant needs a name rule that keeps the suffixes distinct.
INSTANTIATE_TEST_SUITE_P(BothVariants, VectorTable, ::testing::Values(kA, kB),
                         [](const auto &info) { return std::string(info.param.table[0] == 'g' ? "A" : "B"); });

TEST(VariantA, EveryHandlerHasAnAddressOfItsOwn)
{
    ElfImage img(kDir + "/" + kA.image);
    ASSERT_EQ(img.error(), "");
    std::set<uint32_t> seen;
    for (unsigned n = 1; n < 60; ++n) {
        if (kReserved.count(n))
            continue;
        uint32_t entry = *img.word(n * 4);
        // insert() reports false when the address is already in the set, so the message names the
        // second word that uses it. Reset is included, as the loop starts at word 1.
        EXPECT_TRUE(seen.insert(entry).second) << "word " << n << " shares " << namesAt(img, entry);
    }
}

TEST(VariantA, HandlerLinkage)
{
    ElfImage img(kDir + "/startup/CMakeFiles/startup_a.dir/startup_a.cpp.obj");
    ASSERT_EQ(img.error(), "");
    // Returns -1 for a symbol that is absent, undefined or not a function. No binding has that
    // value, so such a symbol fails the comparison instead of passing by accident.
    auto bindOf = [&](const char *name) {
        auto s = img.symbol(name);
        return s && s->defined && s->type == STT_FUNC ? int(s->bind) : -1;
    };
    // Local symbols are invisible to other objects, so a definition of the same name elsewhere
    // does not replace these handlers. The weak ones below can be replaced at link time.
    for (const char *local : {"Reset_Handler", "NMI_Handler", "HardFault_Handler", "MemManage_Handler",
                              "BusFault_Handler", "UsageFault_Handler", "SVC_Handler", "DebugMon_Handler"})
        EXPECT_EQ(bindOf(local), STB_LOCAL) << local;
    for (const char *weak : {"PendSV_Handler", "SysTick_Handler", "GPIOPortA_Handler", "ADC3_Handler",
                             "Hibernate_Handler", "IntDefaultHandler", "USB0_Handler", "PWM3_Handler",
                             "uDMA_Handler", "uDMA_Error"})
        EXPECT_EQ(bindOf(weak), STB_WEAK) << weak;
    auto table = img.symbol("g_pfnVectors");
    ASSERT_TRUE(table);
    EXPECT_EQ(table->bind, STB_GLOBAL);
}

TEST(VariantB, UnhandledPeripheralsShareOneLoopAndSystemHandlersDoNot)
{
    ElfImage img(kDir + "/" + kB.image);
    ASSERT_EQ(img.error(), "");
    // Word 16 is the first peripheral entry and serves as the reference for the rest. Word 22 is
    // left out below because it holds the probe's own UART1_Handler.
    uint32_t shared = *img.word(16 * 4);
    for (unsigned n = 16; n < 64; ++n) {
        if (n == 22)
            continue;
        EXPECT_EQ(*img.word(n * 4), shared) << "word " << n;
    }
    // Seeding the set with the shared address makes one insert catch two faults: a system handler
    // that uses the peripheral loop, and two system handlers at one address.
    std::set<uint32_t> seen = {shared};
    for (unsigned n : kSystemWords) {
        if (n == 15)
            continue;
        uint32_t entry = *img.word(n * 4);
        EXPECT_TRUE(seen.insert(entry).second) << "word " << n << " shares " << namesAt(img, entry);
    }
}

TEST(VariantB, HandlerLinkage)
{
    // The object is read rather than the linked image because in the image the probe's
    // UART1_Handler has already taken the place of the weak alias.
    ElfImage img(kDir + "/startup/CMakeFiles/startup_b.dir/startup_b.cpp.obj");
    ASSERT_EQ(img.error(), "");
    auto shared = img.symbol("GPIOPortA_Handler");
    ASSERT_TRUE(shared);
    for (const char *name : {"GPIOPortA_Handler", "UART1_Handler", "ADC3_Handler", "Hibernate_Handler",
                             "USB0_Handler", "PWM3_Handler", "uDMA_Handler", "uDMA_Error"}) {
        auto s = img.symbol(name);
        ASSERT_TRUE(s) << name;
        EXPECT_EQ(s->bind, STB_WEAK) << name;
        // In the object each function has its own section: an alias shares one.
        EXPECT_EQ(s->section, shared->section) << name << " is not an alias of the shared loop";
        EXPECT_EQ(s->value, shared->value) << name;
    }
    for (const char *name : {"NMI_Handler", "HardFault_Handler", "SVC_Handler", "PendSV_Handler", "SysTick_Handler"}) {
        auto s = img.symbol(name);
        ASSERT_TRUE(s) << name;
        EXPECT_EQ(s->bind, STB_WEAK) << name;
        // A section of its own shows that the handler has separate code, even where offsets within
        // the two sections are equal.
        EXPECT_NE(s->section, shared->section) << name;
    }
    auto reset = img.symbol("Reset_Handler");
    ASSERT_TRUE(reset);
    EXPECT_EQ(reset->bind, STB_GLOBAL);
}

} // namespace
