// Instruction semantics, one table row per case: the instruction (its
// assembly and its halfwords, as arm-none-eabi-as encodes it), registers
// and flags before, registers and flags after. The code runs at kCode and
// ends on a BKPT.
//
// Flags are written NZCVQ: an upper-case letter is set, lower-case clear,
// '-' not set up (clear) before / not checked after.
#include <gtest/gtest.h>

#include <cstdio>

#include "encodings.h"
#include "machine.h"

using namespace enginetest;

namespace {

// One table row. The tables fill it by position in nested braces, so the order of the fields is
// part of the format: a new field in the middle would shift the values of the existing rows. The
// last three have defaults, which lets the arithmetic rows stop after flagsOut, while the memory
// and branch rows spell them out. runCase() consumes the row: it loads the "before" half into a
// new Machine, runs, and compares the "after" half.
struct Case
{
    // Shown by the trace when a check fails. Several rows share one text and differ only in their
    // operands, so the values printed with the failure are needed to tell which row it was.
    const char *text;
    // Halfwords in execution order; a 32-bit Thumb instruction takes two entries, leading halfword
    // first. The closing BKPT is not listed, since runCase() appends it.
    std::vector<uint16_t> code;
    // Pairs of register number and value, 13 being SP and 14 LR. A register left out is not set by
    // runCase(), yet some rows rely on it: "pop {r0, pc}" expects r1 to be 0 at the end without
    // having set it, so a new Machine must start with zeroed registers.
    std::vector<std::pair<int, uint32_t>> in;
    // Must have at least five characters, because flagsOf() reads positions 0 to 4 without looking
    // for the terminator. The same holds for flagsOut, which runCase() indexes in the same way.
    const char *flagsIn;
    // Only the registers listed here are compared; a change to another one goes unnoticed. Rows on
    // skipped instructions therefore list the untouched register too, such as r0 staying 0 after
    // "b 1f" jumps over "movs r0, #1".
    std::vector<std::pair<int, uint32_t>> out;
    const char *flagsOut;
    // Pairs of address and word. The address may be in RAM or in flash, the latter for PC-relative
    // loads. Values are little-endian words: 0x80000000 at 0x20000100 puts the byte 0x80 at
    // 0x20000103, which is what "ldrb r0, [r1, #3]" picks up.
    std::vector<std::pair<uint32_t, uint32_t>> mem{};     // words before
    // Rows with narrow stores give the whole word, so that the neighbouring bytes are checked as
    // well: "strb r0, [r1, #1]" with 0x1FF over 0x11111111 must leave 0x1111FF11.
    std::vector<std::pair<uint32_t, uint32_t>> memOut{};  // words after
    // Zero selects the default, so address 0 itself can't be given as a stopping place.
    uint32_t end = 0;  // where it stops, when not on the BKPT after the code
};

// Turns the five flag letters into their xPSR bits, N at bit 31 down to Q at bit 27. "NzCvQ" gives
// 0x80000000 | 0x20000000 | 0x08000000 = 0xA8000000, the value the "mrs r0, apsr" row expects to
// read.
uint32_t flagsOf(const char *f)
{
    uint32_t v = 0;
    // Position alone decides the bit; which capital letter stands there is not checked. Both '-'
    // and lower-case letters lie outside 'A' to 'Z' and leave the bit clear.
    for (int k = 0; k < 5; ++k)
        if (f[k] >= 'A' && f[k] <= 'Z')
            v |= 1u << (31 - k);
    return v;
}

// The checks compare these strings instead of the numbers, so that a failure prints both sides as
// eight hex digits rather than in decimal. The fixed width keeps equal strings and equal values
// the same thing.
std::string hex(uint32_t v)
{
    // "0x", eight digits and the terminator take 11 characters, so 16 are enough for any 32-bit
    // value.
    char b[16];
    std::snprintf(b, sizeof b, "0x%08X", v);
    return b;
}

// Runs one row from setup to comparison. It is a void function because ASSERT_EQ returns from the
// function it stands in: a row that stops for the wrong reason ends here, and the caller's loop
// still goes on to the next row.
void runCase(const Case &c)
{
    SCOPED_TRACE(c.text);
    // A new machine for each row, so that memory, flags, the exclusive monitor or BASEPRI left by
    // one row can't affect the next. The row with a lone "strex" depends on this: it expects
    // status 1 because no "ldrex" came before it.
    Machine m;
    // A copy, because the row is const and the BKPT has to be added behind its instructions.
    std::vector<uint16_t> code = c.code;
    // 0xBE00 is "bkpt #0". It gives straight-line code a definite end and is also where the branch
    // rows come together again.
    code.push_back(0xBE00);
    m.code(kCode, code);
    // After the code, since some of these words are literals placed behind it in flash. For "ldr
    // r0, [pc, #8]" at 0x200 the PC reads as 0x204, so the literal belongs at 0x20C, clear of the
    // instruction and the BKPT at 0x202. A word whose address overlapped the code would overwrite
    // it.
    for (auto [a, v] : c.mem)
        m.word(a, v);
    // Has to come after both the code and the literals are written and before the run, so that the
    // engine hears of the flash contents as it will execute them. Only flash is announced; the
    // words a row puts in RAM are not.
    m.engine->memoryChanged(0, kFlashSize);
    for (auto [r, v] : c.in)
        m.set(r, v);
    // The shift binds tighter than the OR, so this adds bit 24, the Thumb bit, to the flags. A
    // Cortex-M executes only Thumb code and faults when that bit is clear. The rest of the
    // register, the exception number included, is written as 0, in line with the "mrs r0, ipsr"
    // row.
    m.set(int(Reg::XPSR), flagsOf(c.flagsIn) | 1u << 24);
    // With any other stop reason the registers would say little about the instruction, so nothing
    // further is compared.
    ASSERT_EQ(m.run(), Stop::Breakpoint);
    for (auto [r, v] : c.out)
        EXPECT_EQ(hex(m.r(r)), hex(v)) << "R" << r;
    // Read once after the run, so the flags seen are those left when the BKPT was reached. In a
    // row of several instructions they are the result of the last one that set them.
    uint32_t psr = m.r(int(Reg::XPSR));
    for (int k = 0; k < 5; ++k) {
        char f = c.flagsOut[k];
        // Without this skip a '-' would fall through to the test below, count as "not upper-case"
        // and demand a clear flag.
        if (f == '-')
            continue;
        // What is left is a letter: upper-case wants the flag set, lower-case wants it clear. This
        // is how a row shows that an instruction leaves a flag alone, for example "--C--" on both
        // sides of "adc.w", which has no S suffix.
        bool want = f >= 'A' && f <= 'Z';
        // Bit 31 - k mirrors flagsOf(), and indexing the literal with k names the flag in the
        // failure message.
        EXPECT_EQ(bool(psr >> (31 - k) & 1), want) << "flag " << "NZCVQ"[k];
    }
    // Bit-band rows store to the alias but name the RAM word here. Alias 0x2200200C has offset
    // 0x200C: 0x200C / 32 gives byte 0x100 and the remainder 0xC / 4 gives bit 3, so writing 1
    // turns 0x10 at 0x20000100 into 0x18.
    for (auto [a, v] : c.memOut)
        EXPECT_EQ(hex(m.word(a)), hex(v)) << "word at " << hex(a);
    // The vector already includes the BKPT, so size() - 1 counts the halfwords before it. Two
    // halfwords of code give 0x200 + 2 * 2 = 0x204, the address of the BKPT itself: the PC must
    // stay on it and not move past. The check also catches a 32-bit instruction that was stepped
    // over as a 16-bit one.
    EXPECT_EQ(m.r(int(Reg::PC)), c.end ? c.end : kCode + 2 * (code.size() - 1)) << "where it stops";
}

// Data processing, mostly at the edges where carry, overflow or saturation change. After a
// subtraction C means "no borrow": 5 - 5 sets it, 4 - 5 clears it. With carry in, "adc.w" gives 1
// + (1 << 4) + 1 = 0x12; with C clear, "sbcs" takes one more, 5 - 2 - 1 = 2. A rotated immediate
// passes its top bit to C, so "movs.w r0, #0xFF000000" sets C, while "movs r0, #0" keeps it. "ssat
// #8" clamps 300 to 127 and sets Q; 5 fits and leaves Q clear.
const Case kAlu[] = {
    {"adds r0, r1, r2", {0x1888}, {{1, 0x1}, {2, 0x2}}, "-----", {{0, 0x3}}, "nzcv-"},
    {"adds r0, r1, r2", {0x1888}, {{1, 0xFFFFFFFF}, {2, 0x1}}, "-----", {{0, 0x0}}, "nZCv-"},
    {"adds r0, r1, r2", {0x1888}, {{1, 0x7FFFFFFF}, {2, 0x1}}, "-----", {{0, 0x80000000}}, "NzcV-"},
    {"subs r0, r1, r2", {0x1A88}, {{1, 0x5}, {2, 0x5}}, "-----", {{0, 0x0}}, "nZCv-"},
    {"subs r0, r1, r2", {0x1A88}, {{1, 0x4}, {2, 0x5}}, "-----", {{0, 0xFFFFFFFF}}, "Nzcv-"},
    {"subs r0, r1, #1", {0x1E48}, {{1, 0x80000000}}, "-----", {{0, 0x7FFFFFFF}}, "nzCV-"},
    {"adcs r0, r1", {0x4148}, {{0, 0x1}, {1, 0x2}}, "--C--", {{0, 0x4}}, "nzcv-"},
    {"adcs r0, r1", {0x4148}, {{0, 0xFFFFFFFF}, {1, 0x0}}, "--C--", {{0, 0x0}}, "nZCv-"},
    {"sbcs r0, r1", {0x4188}, {{0, 0x5}, {1, 0x2}}, "--c--", {{0, 0x2}}, "nzCv-"},
    {"sbcs r0, r1", {0x4188}, {{0, 0x5}, {1, 0x5}}, "--c--", {{0, 0xFFFFFFFF}}, "Nzcv-"},
    {"adc.w r0, r1, r2, lsl #4", {0xEB41, 0x1002}, {{1, 0x1}, {2, 0x1}}, "--C--", {{0, 0x12}}, "--C--"},
    {"sbc.w r0, r1, #255", {0xF161, 0x00FF}, {{1, 0x1000}}, "--c--", {{0, 0xF00}}, "--c--"},
    {"rsbs r0, r1, #0", {0x4248}, {{1, 0x1}}, "-----", {{0, 0xFFFFFFFF}}, "Nzcv-"},
    {"rsb.w r0, r1, #100", {0xF1C1, 0x0064}, {{1, 0x1}}, "-----", {{0, 0x63}}, "-----"},
    {"rsbs.w r0, r1, r2, asr #1", {0xEBD1, 0x0062}, {{1, 0x1}, {2, 0x8}}, "-----", {{0, 0x3}}, "nzCv-"},
    {"cmp r1, r2", {0x4291}, {{1, 0x3}, {2, 0x7}}, "-----", {}, "Nzcv-"},
    {"cmn r1, r2", {0x42D1}, {{1, 0xFFFFFFFF}, {2, 0x1}}, "-----", {}, "nZCv-"},
    {"cmp.w r1, #0x80000000", {0xF1B1, 0x4F00}, {{1, 0x7FFFFFFF}}, "-----", {}, "NzcV-"},
    {"cmp r8, r9", {0x45C8}, {{8, 0x9}, {9, 0x9}}, "-----", {}, "nZCv-"},
    {"tst r1, r2", {0x4211}, {{1, 0xF0}, {2, 0xF}}, "-----", {}, "nZ---"},
    {"teq.w r1, #0x80000000", {0xF091, 0x4F00}, {{1, 0x80000000}}, "-----", {}, "nZ---"},
    {"ands r0, r1", {0x4008}, {{0, 0xFF00FF00}, {1, 0xF0F0F0F0}}, "-----", {{0, 0xF000F000}}, "Nz---"},
    {"eors r0, r1", {0x4048}, {{0, 0xFF}, {1, 0xFF}}, "-----", {{0, 0x0}}, "nZ---"},
    {"orrs r0, r1", {0x4308}, {{0, 0x1}, {1, 0x100}}, "-----", {{0, 0x101}}, "nz---"},
    {"bics r0, r1", {0x4388}, {{0, 0xFF}, {1, 0xF}}, "-----", {{0, 0xF0}}, "nz---"},
    {"mvns r0, r1", {0x43C8}, {{1, 0x0}}, "-----", {{0, 0xFFFFFFFF}}, "Nz---"},
    {"orn r0, r1, r2", {0xEA61, 0x0002}, {{1, 0x10}, {2, 0xFFFFFF00}}, "-----", {{0, 0xFF}}, "-----"},
    {"orn r0, r1, #0xFF", {0xF061, 0x00FF}, {{1, 0x100}}, "-----", {{0, 0xFFFFFF00}}, "-----"},
    {"ands.w r0, r1, #0x80000000", {0xF011, 0x4000}, {{1, 0x80000001}}, "--c--", {{0, 0x80000000}}, "NzC--"},
    {"movs.w r0, #0xFF000000", {0xF05F, 0x407F}, {}, "--c--", {{0, 0xFF000000}}, "NzC--"},
    {"movs r0, #0", {0x2000}, {{0, 0x5}}, "--C--", {{0, 0x0}}, "nZC--"},
    {"mov.w r0, #0x00AB00AB", {0xF04F, 0x10AB}, {}, "-----", {{0, 0xAB00AB}}, "-----"},
    {"mov.w r0, #0xAB00AB00", {0xF04F, 0x20AB}, {}, "-----", {{0, 0xAB00AB00}}, "-----"},
    {"mov.w r0, #0xABABABAB", {0xF04F, 0x30AB}, {}, "-----", {{0, 0xABABABAB}}, "-----"},
    {"mvn.w r0, #0x3FC", {0xF46F, 0x707F}, {}, "-----", {{0, 0xFFFFFC03}}, "-----"},
    {"movw r0, #0xBEEF", {0xF64B, 0x60EF}, {{0, 0xFFFFFFFF}}, "-----", {{0, 0xBEEF}}, "-----"},
    {"movt r0, #0xDEAD", {0xF6CD, 0x60AD}, {{0, 0xBEEF}}, "-----", {{0, 0xDEADBEEF}}, "-----"},
    {"add r8, r9", {0x44C8}, {{8, 0x1}, {9, 0x2}}, "-----", {{8, 0x3}}, "-----"},
    {"add.w r0, r1, r2, lsl #3", {0xEB01, 0x00C2}, {{1, 0x1}, {2, 0x2}}, "-----", {{0, 0x11}}, "-----"},
    {"addw r0, r1, #0xFFF", {0xF601, 0x70FF}, {{1, 0x1}}, "-----", {{0, 0x1000}}, "-----"},
    {"subw r0, r1, #0xFFF", {0xF6A1, 0x70FF}, {{1, 0x1000}}, "-----", {{0, 0x1}}, "-----"},
    {"add r0, sp, #16", {0xA804}, {{13, 0x20001000}}, "-----", {{0, 0x20001010}}, "-----"},
    {"add sp, #16", {0xB004}, {{13, 0x20001000}}, "-----", {{13, 0x20001010}}, "-----"},
    {"sub sp, #16", {0xB084}, {{13, 0x20001000}}, "-----", {{13, 0x20000FF0}}, "-----"},
    {"sub.w sp, sp, #256", {0xF5AD, 0x7D80}, {{13, 0x20001000}}, "-----", {{13, 0x20000F00}}, "-----"},
    {"mov r0, pc", {0x4678}, {}, "-----", {{0, 0x204}}, "-----"},
    {"adr r0, . + 8", {0xA001}, {}, "-----", {{0, 0x208}}, "-----"},
    {"adr.w r0, . - 0x100", {0xF2AF, 0x1004}, {}, "-----", {{0, 0x100}}, "-----"},
    {"lsls r0, r1, #1", {0x0048}, {{1, 0x80000001}}, "--c--", {{0, 0x2}}, "nzC--"},
    {"lsls r0, r1, #0", {0x0008}, {{1, 0x80000000}}, "--C--", {{0, 0x80000000}}, "NzC--"},
    {"lsrs r0, r1, #32", {0x0808}, {{1, 0x80000000}}, "--c--", {{0, 0x0}}, "nZC--"},
    {"lsrs r0, r1, #1", {0x0848}, {{1, 0x3}}, "--c--", {{0, 0x1}}, "nzC--"},
    {"asrs r0, r1, #32", {0x1008}, {{1, 0x80000000}}, "--c--", {{0, 0xFFFFFFFF}}, "NzC--"},
    {"asrs r0, r1, #4", {0x1108}, {{1, 0x80000010}}, "--C--", {{0, 0xF8000001}}, "Nzc--"},
    {"lsls r0, r1", {0x4088}, {{0, 0x1}, {1, 0x20}}, "--c--", {{0, 0x0}}, "nZC--"},
    {"lsls r0, r1", {0x4088}, {{0, 0x3}, {1, 0x21}}, "--C--", {{0, 0x0}}, "nZc--"},
    {"lsls r0, r1", {0x4088}, {{0, 0x3}, {1, 0x100}}, "--C--", {{0, 0x3}}, "nzC--"},
    {"lsrs r0, r1", {0x40C8}, {{0, 0x80000000}, {1, 0x20}}, "--c--", {{0, 0x0}}, "nZC--"},
    {"asrs r0, r1", {0x4108}, {{0, 0x80000000}, {1, 0xC8}}, "--c--", {{0, 0xFFFFFFFF}}, "NzC--"},
    {"rors r0, r1", {0x41C8}, {{0, 0x80000001}, {1, 0x1}}, "--c--", {{0, 0xC0000000}}, "NzC--"},
    {"rors r0, r1", {0x41C8}, {{0, 0x80000001}, {1, 0x20}}, "--c--", {{0, 0x80000001}}, "NzC--"},
    {"rors.w r0, r1, #4", {0xEA5F, 0x1031}, {{1, 0xF}}, "--c--", {{0, 0xF0000000}}, "NzC--"},
    {"rrxs r0, r1", {0xEA5F, 0x0031}, {{1, 0x3}}, "--C--", {{0, 0x80000001}}, "NzC--"},
    {"rrx r0, r1", {0xEA4F, 0x0031}, {{1, 0x2}}, "--c--", {{0, 0x1}}, "--c--"},
    {"lsl.w r0, r1, r2", {0xFA01, 0xF002}, {{1, 0x1}, {2, 0x1F}}, "-----", {{0, 0x80000000}}, "-----"},
    {"asr.w r0, r1, r2", {0xFA41, 0xF002}, {{1, 0x80000000}, {2, 0x1F}}, "-----", {{0, 0xFFFFFFFF}}, "-----"},
    {"lsrs.w r0, r1, #31", {0xEA5F, 0x70D1}, {{1, 0xC0000000}}, "--c--", {{0, 0x1}}, "nzC--"},
    {"muls r0, r1, r0", {0x4348}, {{0, 0x7}, {1, 0x6}}, "-----", {{0, 0x2A}}, "nz---"},
    {"mul r0, r1, r2", {0xFB01, 0xF002}, {{1, 0x10000}, {2, 0x10000}}, "-----", {{0, 0x0}}, "-----"},
    {"mla r0, r1, r2, r3", {0xFB01, 0x3002}, {{1, 0x3}, {2, 0x4}, {3, 0x5}}, "-----", {{0, 0x11}}, "-----"},
    {"mls r0, r1, r2, r3", {0xFB01, 0x3012}, {{1, 0x3}, {2, 0x4}, {3, 0x5}}, "-----", {{0, 0xFFFFFFF9}}, "-----"},
    {"umull r0, r1, r2, r3", {0xFBA2, 0x0103}, {{2, 0xFFFFFFFF}, {3, 0xFFFFFFFF}}, "-----", {{0, 0x1}, {1, 0xFFFFFFFE}}, "-----"},
    {"smull r0, r1, r2, r3", {0xFB82, 0x0103}, {{2, 0xFFFFFFFF}, {3, 0x2}}, "-----", {{0, 0xFFFFFFFE}, {1, 0xFFFFFFFF}}, "-----"},
    {"umlal r0, r1, r2, r3", {0xFBE2, 0x0103}, {{0, 0xFFFFFFFF}, {1, 0x0}, {2, 0x1}, {3, 0x1}}, "-----", {{0, 0x0}, {1, 0x1}}, "-----"},
    {"smlal r0, r1, r2, r3", {0xFBC2, 0x0103}, {{0, 0x0}, {1, 0x0}, {2, 0xFFFFFFFF}, {3, 0x1}}, "-----", {{0, 0xFFFFFFFF}, {1, 0xFFFFFFFF}}, "-----"},
    {"udiv r0, r1, r2", {0xFBB1, 0xF0F2}, {{1, 0x64}, {2, 0x7}}, "-----", {{0, 0xE}}, "-----"},
    {"udiv r0, r1, r2", {0xFBB1, 0xF0F2}, {{1, 0x64}, {2, 0x0}}, "-----", {{0, 0x0}}, "-----"},
    {"sdiv r0, r1, r2", {0xFB91, 0xF0F2}, {{1, 0xFFFFFF9C}, {2, 0x7}}, "-----", {{0, 0xFFFFFFF2}}, "-----"},
    {"sdiv r0, r1, r2", {0xFB91, 0xF0F2}, {{1, 0x80000000}, {2, 0xFFFFFFFF}}, "-----", {{0, 0x80000000}}, "-----"},
    {"ubfx r0, r1, #4, #8", {0xF3C1, 0x1007}, {{1, 0x12345678}}, "-----", {{0, 0x67}}, "-----"},
    {"sbfx r0, r1, #4, #8", {0xF341, 0x1007}, {{1, 0xF80}}, "-----", {{0, 0xFFFFFFF8}}, "-----"},
    {"ubfx r0, r1, #0, #32", {0xF3C1, 0x001F}, {{1, 0x12345678}}, "-----", {{0, 0x12345678}}, "-----"},
    {"bfi r0, r1, #8, #4", {0xF361, 0x200B}, {{0, 0xFFFFFFFF}, {1, 0x5}}, "-----", {{0, 0xFFFFF5FF}}, "-----"},
    {"bfc r0, #4, #24", {0xF36F, 0x101B}, {{0, 0xFFFFFFFF}}, "-----", {{0, 0xF000000F}}, "-----"},
    {"clz r0, r1", {0xFAB1, 0xF081}, {{1, 0x10000}}, "-----", {{0, 0xF}}, "-----"},
    {"clz r0, r1", {0xFAB1, 0xF081}, {{1, 0x0}}, "-----", {{0, 0x20}}, "-----"},
    {"rbit r0, r1", {0xFA91, 0xF0A1}, {{1, 0x1}}, "-----", {{0, 0x80000000}}, "-----"},
    {"rev r0, r1", {0xBA08}, {{1, 0x12345678}}, "-----", {{0, 0x78563412}}, "-----"},
    {"rev16 r0, r1", {0xBA48}, {{1, 0x12345678}}, "-----", {{0, 0x34127856}}, "-----"},
    {"revsh r0, r1", {0xBAC8}, {{1, 0x12345680}}, "-----", {{0, 0xFFFF8056}}, "-----"},
    {"rev.w r8, r9", {0xFA99, 0xF889}, {{9, 0x12345678}}, "-----", {{8, 0x78563412}}, "-----"},
    {"sxtb r0, r1", {0xB248}, {{1, 0x80}}, "-----", {{0, 0xFFFFFF80}}, "-----"},
    {"sxth r0, r1", {0xB208}, {{1, 0x8000}}, "-----", {{0, 0xFFFF8000}}, "-----"},
    {"uxtb r0, r1", {0xB2C8}, {{1, 0x1234}}, "-----", {{0, 0x34}}, "-----"},
    {"uxth.w r0, r1, ror #8", {0xFA1F, 0xF091}, {{1, 0x123456}}, "-----", {{0, 0x1234}}, "-----"},
    {"sxtb.w r0, r1, ror #16", {0xFA4F, 0xF0A1}, {{1, 0x800000}}, "-----", {{0, 0xFFFFFF80}}, "-----"},
    {"ssat r0, #8, r1", {0xF301, 0x0007}, {{1, 0x12C}}, "----q", {{0, 0x7F}}, "----Q"},
    {"ssat r0, #8, r1", {0xF301, 0x0007}, {{1, 0xFFFFFED4}}, "----q", {{0, 0xFFFFFF80}}, "----Q"},
    {"ssat r0, #8, r1", {0xF301, 0x0007}, {{1, 0x5}}, "----q", {{0, 0x5}}, "----q"},
    {"usat r0, #8, r1", {0xF381, 0x0008}, {{1, 0x12C}}, "----q", {{0, 0xFF}}, "----Q"},
    {"usat r0, #8, r1", {0xF381, 0x0008}, {{1, 0xFFFFFFFD}}, "----q", {{0, 0x0}}, "----Q"},
    {"ssat r0, #16, r1, lsl #4", {0xF301, 0x100F}, {{1, 0x1000}}, "----q", {{0, 0x7FFF}}, "----Q"},
    {"usat r0, #31, r1, asr #1", {0xF3A1, 0x005F}, {{1, 0x80000000}}, "----q", {{0, 0x0}}, "----Q"},
};

// Loads and stores of every size and addressing mode, exclusive access,
// bit-band, branches, IT blocks, special registers. RAM from 0x20000100.
const Case kMemoryBranchesSystem[] = {
    {"ldr r0, [r1, #4]", {0x6848}, {{1, 0x20000100}}, "-----", {{0, 0x11223344}}, "-----", {{0x20000104, 0x11223344}}, {}, 0x0},
    {"ldr.w r0, [r1, #-4]", {0xF851, 0x0C04}, {{1, 0x20000100}}, "-----", {{0, 0x55667788}, {1, 0x20000100}}, "-----", {{0x200000FC, 0x55667788}}, {}, 0x0},
    {"ldr.w r0, [r1, #4]!", {0xF851, 0x0F04}, {{1, 0x20000100}}, "-----", {{0, 0xA}, {1, 0x20000104}}, "-----", {{0x20000104, 0xA}}, {}, 0x0},
    {"ldr.w r0, [r1], #-8", {0xF851, 0x0908}, {{1, 0x20000100}}, "-----", {{0, 0xB}, {1, 0x200000F8}}, "-----", {{0x20000100, 0xB}}, {}, 0x0},
    {"ldr r0, [r1, r2]", {0x5888}, {{1, 0x20000100}, {2, 0x8}}, "-----", {{0, 0xC}}, "-----", {{0x20000108, 0xC}}, {}, 0x0},
    {"ldr.w r0, [r1, r2, lsl #2]", {0xF851, 0x0022}, {{1, 0x20000100}, {2, 0x3}}, "-----", {{0, 0xD}}, "-----", {{0x2000010C, 0xD}}, {}, 0x0},
    {"ldr.w r0, [r1, #0xFFF]", {0xF8D1, 0x0FFF}, {{1, 0x20000100}}, "-----", {{0, 0x44}}, "-----", {{0x200010FC, 0x44332211}}, {}, 0x0},
    {"ldr r0, [r1, #1]", {0xF8D1, 0x0001}, {{1, 0x20000100}}, "-----", {{0, 0x44112233}}, "-----", {{0x20000100, 0x11223344}, {0x20000104, 0x55667744}}, {}, 0x0},
    {"ldrh r0, [r1, #1]", {0xF8B1, 0x0001}, {{1, 0x20000100}}, "-----", {{0, 0x2233}}, "-----", {{0x20000100, 0x11223344}}, {}, 0x0},
    {"ldrb r0, [r1, #3]", {0x78C8}, {{1, 0x20000100}}, "-----", {{0, 0x80}}, "-----", {{0x20000100, 0x80000000}}, {}, 0x0},
    {"ldrsb r0, [r1, r2]", {0x5688}, {{1, 0x20000100}, {2, 0x3}}, "-----", {{0, 0xFFFFFF80}}, "-----", {{0x20000100, 0x80000000}}, {}, 0x0},
    {"ldrsb.w r0, [r1, #-1]", {0xF911, 0x0C01}, {{1, 0x20000104}}, "-----", {{0, 0xFFFFFF80}}, "-----", {{0x20000100, 0x80000000}}, {}, 0x0},
    {"ldrh r0, [r1, #2]", {0x8848}, {{1, 0x20000100}}, "-----", {{0, 0x8001}}, "-----", {{0x20000100, 0x80010000}}, {}, 0x0},
    {"ldrsh r0, [r1, r2]", {0x5E88}, {{1, 0x20000100}, {2, 0x2}}, "-----", {{0, 0xFFFF8001}}, "-----", {{0x20000100, 0x80010000}}, {}, 0x0},
    {"ldrsh.w r0, [r1, #2]!", {0xF931, 0x0F02}, {{1, 0x20000100}}, "-----", {{0, 0x7FFF}, {1, 0x20000102}}, "-----", {{0x20000100, 0x7FFF0000}}, {}, 0x0},
    {"ldrb.w r0, [r1], #1", {0xF811, 0x0B01}, {{1, 0x20000100}}, "-----", {{0, 0x44}, {1, 0x20000101}}, "-----", {{0x20000100, 0x11223344}}, {}, 0x0},
    {"ldr r0, [sp, #8]", {0x9802}, {{13, 0x20000100}}, "-----", {{0, 0xE}}, "-----", {{0x20000108, 0xE}}, {}, 0x0},
    {"ldr r0, [pc, #8]", {0x4802}, {}, "-----", {{0, 0xCAFEF00D}}, "-----", {{0x20C, 0xCAFEF00D}}, {}, 0x0},
    {"ldr.w r0, [pc, #-0x100]", {0xF85F, 0x0100}, {}, "-----", {{0, 0xFEEDBEEF}}, "-----", {{0x104, 0xFEEDBEEF}}, {}, 0x0},
    {"ldrsh.w r0, [pc, #8]", {0xF9BF, 0x0008}, {}, "-----", {{0, 0xFFFF8000}}, "-----", {{0x20C, 0x8000}}, {}, 0x0},
    {"ldrd r2, r3, [r1, #8]", {0xE9D1, 0x2302}, {{1, 0x20000100}}, "-----", {{2, 0x1}, {3, 0x2}}, "-----", {{0x20000108, 0x1}, {0x2000010C, 0x2}}, {}, 0x0},
    {"ldrd r2, r3, [r1], #-8", {0xE871, 0x2302}, {{1, 0x20000100}}, "-----", {{2, 0x3}, {3, 0x4}, {1, 0x200000F8}}, "-----", {{0x20000100, 0x3}, {0x20000104, 0x4}}, {}, 0x0},
    {"ldrd r2, r3, [pc, #8]", {0xE9DF, 0x2302}, {}, "-----", {{2, 0x5}, {3, 0x6}}, "-----", {{0x20C, 0x5}, {0x210, 0x6}}, {}, 0x0},
    {"str r0, [r1, #4]", {0x6048}, {{0, 0x12345678}, {1, 0x20000100}}, "-----", {}, "-----", {}, {{0x20000104, 0x12345678}}, 0x0},
    {"str.w r0, [r1, #-4]!", {0xF841, 0x0D04}, {{0, 0x7}, {1, 0x20000100}}, "-----", {{1, 0x200000FC}}, "-----", {}, {{0x200000FC, 0x7}}, 0x0},
    {"str.w r0, [r1], #4", {0xF841, 0x0B04}, {{0, 0x8}, {1, 0x20000100}}, "-----", {{1, 0x20000104}}, "-----", {}, {{0x20000100, 0x8}}, 0x0},
    {"str r0, [r1, r2]", {0x5088}, {{0, 0x9}, {1, 0x20000100}, {2, 0xC}}, "-----", {}, "-----", {}, {{0x2000010C, 0x9}}, 0x0},
    {"str r0, [r1, #2]", {0xF8C1, 0x0002}, {{0, 0xAABBCCDD}, {1, 0x20000100}}, "-----", {}, "-----", {{0x20000100, 0x0}, {0x20000104, 0x0}}, {{0x20000100, 0xCCDD0000}, {0x20000104, 0xAABB}}, 0x0},
    {"strb r0, [r1, #1]", {0x7048}, {{0, 0x1FF}, {1, 0x20000100}}, "-----", {}, "-----", {{0x20000100, 0x11111111}}, {{0x20000100, 0x1111FF11}}, 0x0},
    {"strh.w r0, [r1, #2]", {0xF8A1, 0x0002}, {{0, 0x12345678}, {1, 0x20000100}}, "-----", {}, "-----", {{0x20000100, 0x0}}, {{0x20000100, 0x56780000}}, 0x0},
    {"strb.w r0, [r1, r2, lsl #1]", {0xF801, 0x0012}, {{0, 0xAB}, {1, 0x20000100}, {2, 0x1}}, "-----", {}, "-----", {{0x20000100, 0x0}}, {{0x20000100, 0xAB0000}}, 0x0},
    {"str r0, [sp, #4]", {0x9001}, {{0, 0xF}, {13, 0x20000100}}, "-----", {}, "-----", {}, {{0x20000104, 0xF}}, 0x0},
    {"strd r2, r3, [r1, #-8]!", {0xE961, 0x2302}, {{1, 0x20000100}, {2, 0xA}, {3, 0xB}}, "-----", {{1, 0x200000F8}}, "-----", {}, {{0x200000F8, 0xA}, {0x200000FC, 0xB}}, 0x0},
    {"ldm r1!, {r2, r3, r4}", {0xC91C}, {{1, 0x20000100}}, "-----", {{1, 0x2000010C}, {2, 0x1}, {3, 0x2}, {4, 0x3}}, "-----", {{0x20000100, 0x1}, {0x20000104, 0x2}, {0x20000108, 0x3}}, {}, 0x0},
    {"ldm r1, {r1, r2}", {0xC906}, {{1, 0x20000100}}, "-----", {{1, 0x5}, {2, 0x6}}, "-----", {{0x20000100, 0x5}, {0x20000104, 0x6}}, {}, 0x0},
    {"ldmdb r1!, {r2, r3}", {0xE931, 0x000C}, {{1, 0x20000100}}, "-----", {{1, 0x200000F8}, {2, 0x7}, {3, 0x8}}, "-----", {{0x200000F8, 0x7}, {0x200000FC, 0x8}}, {}, 0x0},
    {"ldmia.w r1, {r2, r8, lr}", {0xE891, 0x4104}, {{1, 0x20000100}}, "-----", {{1, 0x20000100}, {2, 0x1}, {8, 0x2}, {14, 0x3}}, "-----", {{0x20000100, 0x1}, {0x20000104, 0x2}, {0x20000108, 0x3}}, {}, 0x0},
    {"stm r1!, {r2, r3}", {0xC10C}, {{1, 0x20000100}, {2, 0x1}, {3, 0x2}}, "-----", {{1, 0x20000108}}, "-----", {}, {{0x20000100, 0x1}, {0x20000104, 0x2}}, 0x0},
    {"stmdb r1, {r2, r3}", {0xE901, 0x000C}, {{1, 0x20000100}, {2, 0x3}, {3, 0x4}}, "-----", {{1, 0x20000100}}, "-----", {}, {{0x200000F8, 0x3}, {0x200000FC, 0x4}}, 0x0},
    {"push {r0, r1, lr}", {0xB503}, {{13, 0x20000100}, {0, 0x1}, {1, 0x2}, {14, 0x3}}, "-----", {{13, 0x200000F4}}, "-----", {}, {{0x200000F4, 0x1}, {0x200000F8, 0x2}, {0x200000FC, 0x3}}, 0x0},
    {"pop {r0, r1}", {0xBC03}, {{13, 0x20000100}}, "-----", {{13, 0x20000108}, {0, 0x4}, {1, 0x5}}, "-----", {{0x20000100, 0x4}, {0x20000104, 0x5}}, {}, 0x0},
    {"push.w {r4, r8, r9}", {0xE92D, 0x0310}, {{13, 0x20000100}, {4, 0x1}, {8, 0x2}, {9, 0x3}}, "-----", {{13, 0x200000F4}}, "-----", {}, {{0x200000F4, 0x1}, {0x200000F8, 0x2}, {0x200000FC, 0x3}}, 0x0},
    {"pop.w {r4, r8}", {0xE8BD, 0x0110}, {{13, 0x20000100}}, "-----", {{13, 0x20000108}, {4, 0x6}, {8, 0x7}}, "-----", {{0x20000100, 0x6}, {0x20000104, 0x7}}, {}, 0x0},
    {"ldm r1!, {r2, r3} from flash", {0xC90C}, {{1, 0x0}}, "-----", {{1, 0x8}, {2, kStackTop}, {3, kCode | 1}}, "-----", {}, {}, 0x0},
    {"push {r0, r1} to the bottom of RAM", {0xB403}, {{13, kRamBase + 8}, {0, 0x11}, {1, 0x22}}, "-----", {{13, kRamBase}}, "-----", {}, {{kRamBase, 0x11}, {kRamBase + 4, 0x22}}, 0x0},
    {"str.w r0, [sp, #-4]!", {0xF84D, 0x0D04}, {{13, 0x20000100}, {0, 0x9}}, "-----", {{13, 0x200000FC}}, "-----", {}, {{0x200000FC, 0x9}}, 0x0},
    {"ldr.w r0, [sp], #4", {0xF85D, 0x0B04}, {{13, 0x20000100}}, "-----", {{13, 0x20000104}, {0, 0xA}}, "-----", {{0x20000100, 0xA}}, {}, 0x0},
    {"pop {r0, pc}; movs r1, #1; movs r2, #2", {0xBD01, 0x2101, 0x2202}, {{13, 0x20000100}}, "-----", {{0, 0x1}, {1, 0x0}, {2, 0x2}, {13, 0x20000108}}, "-----", {{0x20000100, 0x1}, {0x20000104, 0x205}}, {}, 0x0},
    {"ldr pc, [r1]; movs r1, #1; movs r2, #2", {0xF8D1, 0xF000, 0x2101, 0x2202}, {{1, 0x20000100}}, "-----", {{1, 0x20000100}, {2, 0x2}}, "-----", {{0x20000100, 0x207}}, {}, 0x0},
    {"ldrex r0, [r1]; strex r2, r3, [r1]", {0xE851, 0x0F00, 0xE841, 0x3200}, {{1, 0x20000100}, {3, 0x77}}, "-----", {{0, 0x66}, {2, 0x0}}, "-----", {{0x20000100, 0x66}}, {{0x20000100, 0x77}}, 0x0},
    {"strex r2, r3, [r1]", {0xE841, 0x3200}, {{1, 0x20000100}, {3, 0x77}}, "-----", {{2, 0x1}}, "-----", {{0x20000100, 0x66}}, {{0x20000100, 0x66}}, 0x0},
    {"ldrex r0, [r1]; clrex; strex r2, r3, [r1]", {0xE851, 0x0F00, 0xF3BF, 0x8F2F, 0xE841, 0x3200}, {{1, 0x20000100}, {3, 0x77}}, "-----", {{2, 0x1}}, "-----", {{0x20000100, 0x66}}, {{0x20000100, 0x66}}, 0x0},
    {"ldrex r0, [r1]; strex r2, r3, [r1]; strex r2, r4, [r1]", {0xE851, 0x0F00, 0xE841, 0x3200, 0xE841, 0x4200}, {{1, 0x20000100}, {3, 0x77}, {4, 0x88}}, "-----", {{2, 0x1}}, "-----", {{0x20000100, 0x66}}, {{0x20000100, 0x77}}, 0x0},
    {"ldrex r0, [r1, #4]; strex r2, r3, [r1]", {0xE851, 0x0F01, 0xE841, 0x3200}, {{1, 0x20000100}, {3, 0x77}}, "-----", {{2, 0x1}}, "-----", {{0x20000100, 0x66}}, {{0x20000100, 0x66}}, 0x0},
    {"ldrexb r0, [r1]; strexb r2, r3, [r1]", {0xE8D1, 0x0F4F, 0xE8C1, 0x3F42}, {{1, 0x20000100}, {3, 0x1FF}}, "-----", {{0, 0x66}, {2, 0x0}}, "-----", {{0x20000100, 0x5566}}, {{0x20000100, 0x55FF}}, 0x0},
    {"ldrexh r0, [r1]; strexh r2, r3, [r1]", {0xE8D1, 0x0F5F, 0xE8C1, 0x3F52}, {{1, 0x20000100}, {3, 0x1234}}, "-----", {{0, 0x5566}, {2, 0x0}}, "-----", {{0x20000100, 0x77775566}}, {{0x20000100, 0x77771234}}, 0x0},
    {"ldrexb r0, [r1]; strexh r2, r3, [r1]", {0xE8D1, 0x0F4F, 0xE8C1, 0x3F52}, {{1, 0x20000100}, {3, 0x1234}}, "-----", {{2, 0x1}}, "-----", {{0x20000100, 0x77775566}}, {{0x20000100, 0x77775566}}, 0x0},
    {"str r0, [r1]", {0x6008}, {{0, 0x1}, {1, 0x2200200C}}, "-----", {}, "-----", {{0x20000100, 0x10}}, {{0x20000100, 0x18}}, 0x0},
    {"str r0, [r1]", {0x6008}, {{0, 0x0}, {1, 0x22002050}}, "-----", {}, "-----", {{0x20000100, 0xFFFFFFFF}}, {{0x20000100, 0xFFEFFFFF}}, 0x0},
    {"ldr r0, [r1]; ldr r2, [r3]", {0x6808, 0x681A}, {{1, 0x2200203C}, {3, 0x22002038}}, "-----", {{0, 0x1}, {2, 0x0}}, "-----", {{0x20000100, 0x8000}}, {}, 0x0},
    {"b 1f; movs r0, #1; 1: movs r2, #2", {0xE000, 0x2001, 0x2202}, {{0, 0x0}}, "-----", {{0, 0x0}, {2, 0x2}}, "-----", {}, {}, 0x0},
    {"b.w 1f; movs r0, #1; 1: movs r2, #2", {0xF000, 0xB801, 0x2001, 0x2202}, {{0, 0x0}}, "-----", {{0, 0x0}, {2, 0x2}}, "-----", {}, {}, 0x0},
    {"bl 1f; movs r0, #1; 1: movs r2, #2", {0xF000, 0xF801, 0x2001, 0x2202}, {{0, 0x0}}, "-----", {{0, 0x0}, {2, 0x2}, {14, 0x205}}, "-----", {}, {}, 0x0},
    {"mov r3, pc; adds r3, #5; bx r3; movs r0, #1; movs r2, #2", {0x467B, 0x3305, 0x4718, 0x2001, 0x2202}, {{0, 0x0}}, "-----", {{0, 0x0}, {2, 0x2}}, "-----", {}, {}, 0x0},
    {"mov r3, pc; adds r3, #5; blx r3; movs r0, #1; movs r2, #2", {0x467B, 0x3305, 0x4798, 0x2001, 0x2202}, {{0, 0x0}}, "-----", {{0, 0x0}, {2, 0x2}, {14, 0x207}}, "-----", {}, {}, 0x0},
    {"cbz r0, 1f; movs r1, #1; 1: movs r2, #2", {0xB100, 0x2101, 0x2202}, {{0, 0x0}}, "-----", {{1, 0x0}, {2, 0x2}}, "-----", {}, {}, 0x0},
    {"cbz r0, 1f; movs r1, #1; 1: movs r2, #2", {0xB100, 0x2101, 0x2202}, {{0, 0x5}}, "-----", {{1, 0x1}, {2, 0x2}}, "-----", {}, {}, 0x0},
    {"cbnz r0, 1f; movs r1, #1; 1: movs r2, #2", {0xB900, 0x2101, 0x2202}, {{0, 0x5}}, "-----", {{1, 0x0}, {2, 0x2}}, "-----", {}, {}, 0x0},
    {"tbb [r1, r0]; adds r2, #1; adds r2, #2; adds r2, #4", {0xE8D1, 0xF000, 0x3201, 0x3202, 0x3204}, {{0, 0x1}, {1, 0x20000100}, {2, 0x0}}, "-----", {{2, 0x6}}, "-----", {{0x20000100, 0x100}}, {}, 0x0},
    {"tbh [r1, r0, lsl #1]; adds r2, #1; adds r2, #2; adds r2, #4", {0xE8D1, 0xF010, 0x3201, 0x3202, 0x3204}, {{0, 0x1}, {1, 0x20000100}, {2, 0x0}}, "-----", {{2, 0x4}}, "-----", {{0x20000100, 0x20000}}, {}, 0x0},
    {"beq 1f; movs r0, #1; 1: movs r2, #2", {0xD000, 0x2001, 0x2202}, {{0, 0x0}}, "-Z---", {{0, 0x0}, {2, 0x2}}, "-----", {}, {}, 0x0},
    {"beq 1f; movs r0, #1; 1: movs r2, #2", {0xD000, 0x2001, 0x2202}, {{0, 0x0}}, "-z---", {{0, 0x1}, {2, 0x2}}, "-----", {}, {}, 0x0},
    {"bgt.w 1f; movs r0, #1; 1: movs r2, #2", {0xF300, 0x8001, 0x2001, 0x2202}, {{0, 0x0}}, "nzcv-", {{0, 0x0}, {2, 0x2}}, "-----", {}, {}, 0x0},
    {"bgt.w 1f; movs r0, #1; 1: movs r2, #2", {0xF300, 0x8001, 0x2001, 0x2202}, {{0, 0x0}}, "Nzcv-", {{0, 0x1}, {2, 0x2}}, "-----", {}, {}, 0x0},
    {"add pc, r3; movs r0, #1; movs r1, #1; movs r2, #2", {0x449F, 0x2001, 0x2101, 0x2202}, {{0, 0x0}, {3, 0x2}}, "-----", {{0, 0x0}, {1, 0x0}, {2, 0x2}}, "-----", {}, {}, 0x0},
    {"cmp r0, #1; ite eq; moveq r1, #1; movne r1, #2", {0x2801, 0xBF0C, 0x2101, 0x2102}, {{0, 0x1}}, "-----", {{1, 0x1}}, "-----", {}, {}, 0x0},
    {"cmp r0, #1; ite eq; moveq r1, #1; movne r1, #2", {0x2801, 0xBF0C, 0x2101, 0x2102}, {{0, 0x0}}, "-----", {{1, 0x2}}, "-----", {}, {}, 0x0},
    {"cmp r0, r0; it eq; addeq r1, #1", {0x4280, 0xBF08, 0x3101}, {{1, 0xFFFFFFFF}}, "-----", {{1, 0x0}}, "nZCv-", {}, {}, 0x0},
    {"cmp r0, r0; itt ne; ldrne r0, [r1]; movne r2, #5", {0x4280, 0xBF1C, 0x6808, 0x2205}, {{1, 0xFFFFFFF0}, {2, 0x0}}, "-----", {{2, 0x0}}, "nZCv-", {}, {}, 0x0},
    {"cmp r0, #5; itete gt; movgt r1, #1; movle r2, #2; movgt r3, #3; movle r4, #4", {0x2805, 0xBFCB, 0x2101, 0x2202, 0x2303, 0x2404}, {{0, 0x6}}, "-----", {{1, 0x1}, {2, 0x0}, {3, 0x3}, {4, 0x0}}, "-----", {}, {}, 0x0},
    {"cmp r0, #5; itete gt; movgt r1, #1; movle r2, #2; movgt r3, #3; movle r4, #4", {0x2805, 0xBFCB, 0x2101, 0x2202, 0x2303, 0x2404}, {{0, 0x5}}, "-----", {{1, 0x0}, {2, 0x2}, {3, 0x0}, {4, 0x4}}, "-----", {}, {}, 0x0},
    {"cmp r0, #5; itt eq; addseq r1, r1, r1; addeq r2, #1", {0x2805, 0xBF04, 0xEB11, 0x0101, 0x3201}, {{0, 0x5}, {1, 0x80000000}, {2, 0x0}}, "-----", {{1, 0x0}, {2, 0x1}}, "nZCV-", {}, {}, 0x0},
    {"cmp r0, #0; it eq; beq 1f; movs r1, #1; 1: movs r2, #2", {0x2800, 0xBF08, 0xE000, 0x2101, 0x2202}, {{0, 0x0}, {1, 0x0}}, "-----", {{1, 0x0}, {2, 0x2}}, "-----", {}, {}, 0x0},
    {"cmp r0, #0; itt cc; movcc r1, #1; movcc r2, #2; movs r3, #3", {0x2800, 0xBF3C, 0x2101, 0x2202, 0x2303}, {{0, 0x0}}, "-----", {{1, 0x0}, {2, 0x0}, {3, 0x3}}, "-----", {}, {}, 0x0},
    {"mrs r0, apsr", {0xF3EF, 0x8000}, {}, "NzCvQ", {{0, 0xA8000000}}, "-----", {}, {}, 0x0},
    {"msr apsr_nzcvq, r0; mrs r1, apsr", {0xF380, 0x8800, 0xF3EF, 0x8100}, {{0, 0xF8000000}}, "-----", {{1, 0xF8000000}}, "NZCVQ", {}, {}, 0x0},
    {"mrs r0, ipsr", {0xF3EF, 0x8005}, {}, "-----", {{0, 0x0}}, "-----", {}, {}, 0x0},
    {"msr basepri, r0; mrs r1, basepri", {0xF380, 0x8811, 0xF3EF, 0x8111}, {{0, 0xFF}}, "-----", {{1, 0xE0}}, "-----", {}, {}, 0x0},
    {"msr basepri, r0; msr basepri_max, r2; mrs r1, basepri", {0xF380, 0x8811, 0xF382, 0x8812, 0xF3EF, 0x8111}, {{0, 0x80}, {2, 0xA0}}, "-----", {{1, 0x80}}, "-----", {}, {}, 0x0},
    {"msr basepri, r0; msr basepri_max, r2; mrs r1, basepri", {0xF380, 0x8811, 0xF382, 0x8812, 0xF3EF, 0x8111}, {{0, 0x80}, {2, 0x40}}, "-----", {{1, 0x40}}, "-----", {}, {}, 0x0},
    {"msr basepri_max, r2; mrs r1, basepri", {0xF382, 0x8812, 0xF3EF, 0x8111}, {{2, 0x40}}, "-----", {{1, 0x40}}, "-----", {}, {}, 0x0},
    {"cpsid i; mrs r0, primask; cpsie i; mrs r1, primask", {0xB672, 0xF3EF, 0x8010, 0xB662, 0xF3EF, 0x8110}, {}, "-----", {{0, 0x1}, {1, 0x0}}, "-----", {}, {}, 0x0},
    {"cpsid f; mrs r0, faultmask; cpsie f; mrs r1, faultmask", {0xB671, 0xF3EF, 0x8013, 0xB661, 0xF3EF, 0x8113}, {}, "-----", {{0, 0x1}, {1, 0x0}}, "-----", {}, {}, 0x0},
    {"msr psp, r0; mrs r1, psp; mrs r2, msp", {0xF380, 0x8809, 0xF3EF, 0x8109, 0xF3EF, 0x8208}, {{0, 0x20001003}, {13, 0x20001800}}, "-----", {{1, 0x20001000}, {2, 0x20001800}}, "-----", {}, {}, 0x0},
    {"msr psp, r0; movs r1, #2; msr control, r1; isb; mrs r2, control; mov r3, sp", {0xF380, 0x8809, 0x2102, 0xF381, 0x8814, 0xF3BF, 0x8F6F, 0xF3EF, 0x8214, 0x466B}, {{0, 0x20001000}, {13, 0x20001800}}, "-----", {{2, 0x2}, {3, 0x20001000}}, "-----", {}, {}, 0x0},
    {"sev; wfe; movs r0, #1", {0xBF40, 0xBF20, 0x2001}, {}, "-----", {{0, 0x1}}, "-----", {}, {}, 0x0},
    {"nop; yield; dmb; dsb; isb; nop.w", {0xBF00, 0xBF10, 0xF3BF, 0x8F5F, 0xF3BF, 0x8F4F, 0xF3BF, 0x8F6F, 0xF3AF, 0x8000}, {}, "-----", {}, "-----", {}, {}, 0x0},
};

} // namespace

// Exclusive rows pin down when "strex" may succeed: it returns 0 only after a load-exclusive of
// the same address and size. A "clrex", an earlier "strex", another address, or a halfword store
// after a byte load each give 1 and leave memory alone. Table branches count in halfwords from the
// PC: "tbb" reads entry 1, takes one halfword, skips "adds r2, #1" and ends with 2 + 4 = 6. A
// skipped instruction in an IT block must have no effect at all, so "ldrne" may hold the address
// 0xFFFFFFF0.
TEST(EngineSemantics, LoadsStoresBranchesItSystem)
{
    // System rows expect what the register keeps, not what was written. BASEPRI holds three
    // priority bits here, so 0xFF reads back as 0xE0. BASEPRI_MAX accepts only a more urgent,
    // lower value: over 0x80, 0xA0 is ignored and 0x40 is taken, and over 0, which means no
    // masking, 0x40 is taken too. PSP drops its two low bits, turning 0x20001003 into 0x20001000.
    for (const Case &c : kMemoryBranchesSystem)
        runCase(c);
}

// Shifts by register use only the low byte of the count. "lsls" of 3 by 0x100 is thus a shift by 0
// that keeps both value and C; by 0x20 the result is 0 and C is the old bit 0; by 0x21 C is clear
// as well. "rors" by 0x20 leaves the value but copies bit 31 to C. In immediate right shifts an
// encoded amount of 0 means 32, hence 0x0808 for "lsrs r0, r1, #32".
TEST(EngineSemantics, AluShiftsMultipliesBitFields)
{
    // Division never traps in these rows: dividing by 0 gives 0, and 0x80000000 / -1 wraps back to
    // 0x80000000. Signed division rounds towards zero, -100 / 7 = -14 (0xFFFFFFF2).
    for (const Case &c : kAlu)
        runCase(c);
}

// Stores that reach the bus: a byte or halfword carries only its own bits
// (zero-extended), whatever else the register holds.
class BusStores : public ::testing::TestWithParam<Machine::Maker>
{
};

// Repeats the stores on each engine in kEngines, which arrives through GetParam(). The bus log is
// inspected instead of memory, because the size and the exact value handed over are the point
// here.
TEST_P(BusStores, NarrowStoresCarryOnlyTheirBits)
{
    struct Row
    {
        const char *text;
        std::vector<uint16_t> code;
        // Bytes the access must report to the bus.
        unsigned size;
        // Full value the bus must see, with the upper bits zero.
        uint32_t value;
    } rows[] = {
        {"strb r0, [r1]", {0x7008}, 1, 0xDD},
        {"strh r0, [r1]", {0x8008}, 2, 0xCCDD},
        {"str r0, [r1]", {0x6008}, 4, 0xAABBCCDD},
        {"strb.w r0, [r1]", {0xF881, 0x0000}, 1, 0xDD},
        {"strh.w r0, [r1]", {0xF8A1, 0x0000}, 2, 0xCCDD},
    };
    // The assertions stand directly in the test body, so unlike in runCase() a failed one ends the
    // whole test for this engine and the remaining rows are not run.
    for (const Row &row : rows) {
        SCOPED_TRACE(row.text);
        // A new machine for each row also starts with an empty bus log, which the count of exactly
        // one access below relies on.
        Machine m(Timing::Cycles, GetParam());
        std::vector<uint16_t> code = row.code;
        code.push_back(0xBE00);
        m.code(kCode, code);
        // Four different bytes, so a wrong byte, a wrong width or leftover upper bits each give a
        // different number: the byte store must show 0xDD and the halfword store 0xCCDD.
        m.set(0, 0xAABBCCDD);
        // An address in the peripheral region, outside flash and RAM, so that the store has to go
        // through the bus.
        m.set(1, 0x40004000);
        ASSERT_EQ(m.run(), Stop::Breakpoint);
        // Guards the index 0 below, and also rejects a store split into several accesses.
        ASSERT_EQ(m.bus.log.size(), 1u);
        EXPECT_EQ(m.bus.log[0].size, row.size);
        EXPECT_EQ(hex(m.bus.log[0].value), hex(row.value));
    }
}

// Makes one instance of the test for each maker in kEngines, with EngineName supplying the suffix
// of the test name.
INSTANTIATE_TEST_SUITE_P(Engines, BusStores, ::testing::ValuesIn(kEngines), EngineName());

// A block transfer that runs off the end of RAM: the words inside are RAM's,
// the rest the bus's, in order, and the load reads back what the store left.
TEST(EngineSemantics, BlockTransferPastTheEndOfRamGoesToTheBusForTheRest)
{
    Machine m;
    // The store and the load use separate base registers, so each one crosses the end of RAM by
    // itself and has its own write-back to check.
    m.code(kCode, {0xC10C /* stm r1!, {r2, r3} */, 0xCC60 /* ldm r4!, {r5, r6} */, 0xBE00});
    // Address of the last whole word in RAM. Starting here, the first register of each transfer
    // falls inside and the second one at kRamBase + kRamSize, just outside.
    const uint32_t last = kRamBase + kRamSize - 4;
    m.set(1, last);
    m.set(4, last);
    m.set(2, 0x11111111);
    m.set(3, 0x22222222);
    ASSERT_EQ(m.run(), Stop::Breakpoint);
    // The first half must land in RAM and the second on the bus. Lower-numbered registers go to
    // lower addresses, so r2 is the RAM word and r3 the bus word.
    EXPECT_EQ(hex(m.word(last)), hex(0x11111111));
    EXPECT_EQ(hex(m.bus.words[kRamBase + kRamSize]), hex(0x22222222));
    // r5 comes back from RAM and r6 from the bus, which shows that the load divides the block at
    // the same place as the store.
    EXPECT_EQ(hex(m.r(5)), hex(0x11111111));
    EXPECT_EQ(hex(m.r(6)), hex(0x22222222));
    // The write-back covers both words, 2 * 4 bytes, no matter where each of them went.
    EXPECT_EQ(hex(m.r(1)), hex(last + 8));
    EXPECT_EQ(hex(m.r(4)), hex(last + 8));
    // One write from the store and one read from the load. A third entry would mean that the RAM
    // word had been sent to the bus too. The check also has to precede the indexing below.
    ASSERT_EQ(m.bus.log.size(), 2u) << "only the word past RAM is the bus's";
    EXPECT_TRUE(m.bus.log[0].write);
    EXPECT_FALSE(m.bus.log[1].write);
    // The read must ask for the first address past RAM and not start again at the base of the
    // block.
    EXPECT_EQ(hex(m.bus.log[1].addr), hex(kRamBase + kRamSize));
}

// Checks address, size, value and order of each access that one unaligned word store turns into.
TEST(EngineSemantics, UnalignedStoreToTheBusGoesInAlignedPieces)
{
    // As the M3's bus interface splits it: a byte, a halfword, a byte.
    Machine m;
    m.code(kCode, {0x6008 /* str r0, [r1] */, 0xBE00});
    m.set(0, 0xAABBCCDD);
    // One byte past a word boundary, so neither a word nor a halfword access fits at the start.
    m.set(1, 0x40004001);
    ASSERT_EQ(m.run(), Stop::Breakpoint);
    struct Piece
    {
        uint32_t addr;
        unsigned size;
        // Each piece holds its bytes in the low bits, not in the position they had in the
        // register. Little-endian, 0xAABBCCDD puts 0xDD at 0x40004001, 0xCC and 0xBB at 0x40004002
        // as the halfword 0xBBCC, and 0xAA at 0x40004004.
        uint32_t value;
    } want[] = {{0x40004001, 1, 0xDD}, {0x40004002, 2, 0xBBCC}, {0x40004004, 1, 0xAA}};
    // An assertion rather than an expectation, because the loop indexes the log by the expected
    // count and would read past its end if there were fewer accesses.
    ASSERT_EQ(m.bus.log.size(), std::size(want));
    for (size_t k = 0; k < std::size(want); ++k) {
        // The log is compared entry by entry, so the pieces must also come in rising address
        // order.
        EXPECT_EQ(hex(m.bus.log[k].addr), hex(want[k].addr)) << "piece " << k;
        EXPECT_EQ(m.bus.log[k].size, want[k].size) << "piece " << k;
        EXPECT_EQ(hex(m.bus.log[k].value), hex(want[k].value)) << "piece " << k;
    }
}
