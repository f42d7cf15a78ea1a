// The drivers as compiled for the chip: the code of the busy-wait and the
// placement of the tables, read from the cross build's object.
#include <gtest/gtest.h>

#include <elf.h>

#include <cstdint>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

#include "elf_image.h"
#include "process.h"

namespace {

// Inspects the cross-compiled object without running it. Disassemble() turns objdump's text into a
// list of instructions, which the first two tests examine for the shape of the delay loop and for
// real calls to it; Target() and Touches() answer questions about single instructions. The last
// test reads the ELF symbols and section bytes directly and compares each table word for word.
const std::string kSysctlObj = VELTRANE_DRIVERLIB_OBJ_DIR "/sysctl.cpp.obj";

// One decoded line of the listing. The object is not linked yet, so the destination of a call is
// found in relocs and not in operands.
struct Insn
{
    uint32_t addr;
    std::string mnemonic;
    std::string operands;
    std::vector<std::string> relocs;   // relocations applied to this instruction
};

// One function of the object, as arm-none-eabi-objdump disassembles it.
std::vector<Insn> Disassemble(const std::string &function, std::string &error)
{
    testsupport::RunOptions opt;
    // -r prints each relocation below the instruction it applies to, and leaving out the raw bytes
    // puts the mnemonic right after the address, where the pattern expects it.
    opt.argv = {"arm-none-eabi-objdump", "-dr", "--no-show-raw-insn", "--disassemble=" + function,
                kSysctlObj};
    testsupport::RunResult r = testsupport::run(opt);
    if (!r.exited || r.status != 0) {
        error = "objdump failed: " + r.err;
        return {};
    }
    // "0: cbz r0, 6 <SysCtlDelay+0x6>" gives 0, cbz and the rest as operands; a comment from @ on
    // is cut off. Literal words listed as ".word" do not match, because a mnemonic has to start
    // with a letter.
    static const std::regex insn(R"(^\s*([0-9a-f]+):\s+([a-z][a-z0-9.]*)\s*([^@]*?)\s*(@.*)?$)");
    static const std::regex reloc(R"(^\s*[0-9a-f]+:\s+(R_ARM_\w+)\s+(\S+))");
    std::vector<Insn> out;
    bool inside = false;
    std::istringstream lines(r.out);
    for (std::string line; std::getline(lines, line);) {
        // Lines count only from the function's own heading on. Nothing ends the range again, so
        // the limit at the other end comes from the --disassemble option.
        if (line.find("<" + function + ">:") != std::string::npos) {
            inside = true;
            continue;
        }
        if (!inside)
            continue;
        std::smatch m;
        // A relocation line belongs to the instruction added last, so there has to be one before
        // back() is used.
        if (std::regex_search(line, m, reloc) && !out.empty())
            out.back().relocs.push_back(m[1].str() + " " + m[2].str());
        else if (std::regex_search(line, m, insn))
            out.push_back({static_cast<uint32_t>(std::stoul(m[1], nullptr, 16)), m[2], m[3], {}});
    }
    // An empty result always comes with an error text, so callers need to test only the string.
    if (out.empty())
        error = "no code for " + function + " in " + kSysctlObj + ":\n" + r.out;
    return out;
}

// Branch target of "bne.n 2 <SysCtlDelay+0x2>" or "cbz r0, 6 <...>".
uint32_t Target(const Insn &i)
{
    // Dropping the part from '<' on leaves "r0, 6 " or "2 ", whose last word is the hexadecimal
    // address. Meant for branches to an address: with no word left, or one that is not a number,
    // stoul throws.
    std::string before = i.operands.substr(0, i.operands.find('<'));
    std::istringstream words(before);
    std::string word, last;
    while (words >> word)
        last = word;
    return static_cast<uint32_t>(std::stoul(last, nullptr, 16));
}

bool Touches(const Insn &i)
{
    const std::string &m = i.mnemonic;
    // Compares beginnings, so ldr, ldrb, ldm, str and strd all match.
    for (const char *prefix : {"ld", "st", "push", "pop"})
        if (m.rfind(prefix, 0) == 0)
            return true;
    return false;
}

TEST(ChipObject, DelayLoopIsSubtractAndBranchOnTheCount)
{
    std::string error;
    std::vector<Insn> code = Disassemble("SysCtlDelay", error);
    ASSERT_TRUE(error.empty()) << error;
    std::ostringstream listing;
    for (const Insn &i : code)
        listing << std::hex << i.addr << ": " << i.mnemonic << " " << i.operands << "\n";
    SCOPED_TRACE(listing.str());

    // cbz r0, <ret>; 1: subs r0, #1; bne 1b; <ret>: bx lr
    ASSERT_EQ(code.size(), 4u);
    EXPECT_EQ(code[0].mnemonic, "cbz");
    EXPECT_EQ(code[0].operands.substr(0, 3), "r0,") << "a count of 0 returns at once";
    // For a count of 0 the test jumps straight to the return. Without it the first subtraction
    // would wrap to 0xFFFFFFFF and the loop would run through the whole 32-bit range.
    EXPECT_EQ(Target(code[0]), code[3].addr);
    EXPECT_EQ(code[1].mnemonic, "subs");
    // Accepts both spellings, "r0, #1" and "r0, r0, #1".
    EXPECT_TRUE(std::regex_match(code[1].operands, std::regex(R"(r0,\s*(r0,\s*)?#1)"))) << code[1].operands;
    EXPECT_TRUE(code[2].mnemonic == "bne" || code[2].mnemonic == "bne.n" || code[2].mnemonic == "bne.w");
    // One pass is thus two instructions, and the test for 0 is not repeated.
    EXPECT_EQ(Target(code[2]), code[1].addr) << "the branch goes back to the subtraction alone";
    EXPECT_EQ(code[3].mnemonic, "bx");
    EXPECT_EQ(code[3].operands, "lr");
    for (const Insn &i : code)
        EXPECT_FALSE(Touches(i)) << "memory access at " << std::hex << i.addr;
}

TEST(ChipObject, ClockSetCallsTheDelayRatherThanExpandingIt)
{
    std::string error;
    std::vector<Insn> code = Disassemble("SysCtlClockSet", error);
    ASSERT_TRUE(error.empty()) << error;
    size_t calls = 0;
    for (size_t n = 0; n < code.size(); n++) {
        // THM_CALL marks a bl; THM_JUMP24 marks a plain branch, which is how a call in the last
        // position may be made. Both count as calls.
        for (const std::string &r : code[n].relocs)
            calls += r == "R_ARM_THM_CALL SysCtlDelay" || r == "R_ARM_THM_JUMP24 SysCtlDelay";
        // Looks for the loop's own shape, a subs followed by a bne back to it. Target() runs only
        // once the mnemonic is known to be a branch.
        bool tightLoop = n > 0 && code[n - 1].mnemonic == "subs" && code[n].mnemonic.rfind("bne", 0) == 0 &&
                         Target(code[n]) == code[n - 1].addr;
        EXPECT_FALSE(tightLoop) << "a delay loop expanded in place at " << std::hex << code[n - 1].addr;
    }
    EXPECT_GE(calls, 3u) << "the settle delay and the two switch delays";

    testsupport::ElfImage elf(kSysctlObj);
    ASSERT_TRUE(elf.error().empty()) << elf.error();
    std::optional<testsupport::ElfSymbol> delay = elf.symbol("SysCtlDelay");
    ASSERT_TRUE(delay);
    EXPECT_EQ(delay->bind, STB_GLOBAL);
    EXPECT_EQ(delay->type, STT_FUNC);
}

TEST(ChipObject, TablesAreConstantsInFlash)
{
    struct Table
    {
        const char *name;
        std::vector<uint32_t> words;
    };
    // Order matters, since the words are compared by position. Entries 0 and 3 of g_pulDCRegs are
    // the same address.
    const Table tables[] = {
        {"g_pulDCRegs", {0x400FE010, 0x400FE014, 0x400FE01C, 0x400FE010}},
        {"g_pulSRCRRegs", {0x400FE040, 0x400FE044, 0x400FE048}},
        {"g_pulRCGCRegs", {0x400FE100, 0x400FE104, 0x400FE108}},
        {"g_pulSCGCRegs", {0x400FE110, 0x400FE114, 0x400FE118}},
        {"g_pulDCGCRegs", {0x400FE120, 0x400FE124, 0x400FE128}},
        {"g_pulXtals", {1000000,  1843200,  2000000,  2457600,  3579545,  3686400,  4000000,  4096000,
                        4915200,  5000000,  5120000,  6000000,  6144000,  7372800,  8000000,  8192000,
                        10000000, 12000000, 12288000, 13560000, 14318180, 16000000, 16384000}},
    };
    testsupport::ElfImage elf(kSysctlObj);
    ASSERT_TRUE(elf.error().empty()) << elf.error();
    for (const Table &t : tables) {
        SCOPED_TRACE(t.name);
        std::optional<testsupport::ElfSymbol> sym = elf.symbol(t.name);
        ASSERT_TRUE(sym && sym->defined);
        EXPECT_EQ(sym->type, STT_OBJECT);
        EXPECT_EQ(sym->bind, STB_LOCAL) << "private to the module";
        // Only the beginning is compared, so a table in a section of its own, named .rodata with a
        // suffix, passes too.
        EXPECT_EQ(sym->section.rfind(".rodata", 0), 0u) << sym->section;
        // The size is checked apart from the words, because the loop below would not notice an
        // extra entry. The 23 entries of g_pulXtals make 92 bytes.
        ASSERT_EQ(sym->size, 4 * t.words.size());
        std::optional<testsupport::ElfSection> sec = elf.section(sym->section);
        ASSERT_TRUE(sec);
        // Keeps the byte reads below within the section. In an object file the symbol's value is
        // its offset there.
        ASSERT_GE(sec->bytes.size(), sym->value + sym->size);
        for (size_t n = 0; n < t.words.size(); n++) {
            const uint8_t *b = sec->bytes.data() + sym->value + 4 * n;
            // Puts the little-endian word together byte by byte, independent of the host's own
            // order. The top byte is widened to unsigned first, so that shifting it by 24 cannot
            // reach the sign bit of an int.
            uint32_t word = b[0] | b[1] << 8 | b[2] << 16 | uint32_t(b[3]) << 24;
            EXPECT_EQ(word, t.words[n]) << "entry " << n;
        }
    }
}

} // namespace
