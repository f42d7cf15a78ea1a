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

struct Case
{
    const char *text;
    std::vector<uint16_t> code;
    std::vector<std::pair<int, uint32_t>> in;
    const char *flagsIn;
    std::vector<std::pair<int, uint32_t>> out;
    const char *flagsOut;
};

uint32_t flagsOf(const char *f)
{
    uint32_t v = 0;
    for (int k = 0; k < 5; ++k)
        if (f[k] >= 'A' && f[k] <= 'Z')
            v |= 1u << (31 - k);
    return v;
}

std::string hex(uint32_t v)
{
    char b[16];
    std::snprintf(b, sizeof b, "0x%08X", v);
    return b;
}

void runCase(const Case &c)
{
    SCOPED_TRACE(c.text);
    Machine m;
    std::vector<uint16_t> code = c.code;
    code.push_back(0xBE00);
    m.code(kCode, code);
    for (auto [r, v] : c.in)
        m.set(r, v);
    m.set(int(Reg::XPSR), flagsOf(c.flagsIn) | 1u << 24);
    ASSERT_EQ(m.run(), Stop::Breakpoint);
    for (auto [r, v] : c.out)
        EXPECT_EQ(hex(m.r(r)), hex(v)) << "R" << r;
    uint32_t psr = m.r(int(Reg::XPSR));
    for (int k = 0; k < 5; ++k) {
        char f = c.flagsOut[k];
        if (f == '-')
            continue;
        bool want = f >= 'A' && f <= 'Z';
        EXPECT_EQ(bool(psr >> (31 - k) & 1), want) << "flag " << "NZCVQ"[k];
    }
    EXPECT_EQ(m.r(int(Reg::PC)), kCode + 2 * (code.size() - 1)) << "stops on the BKPT after the code";
}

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

} // namespace

TEST(EngineSemantics, AluShiftsMultipliesBitFields)
{
    for (const Case &c : kAlu)
        runCase(c);
}
