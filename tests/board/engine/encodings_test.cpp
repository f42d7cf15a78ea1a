// The encoding table as others see it (encodings.h): rows that are well
// formed, that are reachable, and that name what the assembler emits.
#include <gtest/gtest.h>

#include <string>

#include "encodings.h"

using namespace board::engine;

// Checks each row alone, then its place in the table: rows may overlap, so their order decides
// which one an instruction gets.
TEST(EngineEncodings, RowsAreWellFormed)
{
    auto rows = encodings();
    ASSERT_FALSE(rows.empty());
    bool seen32 = false;
    for (size_t k = 0; k < rows.size(); ++k) {
        const EncodingInfo &e = rows[k];
        SCOPED_TRACE(e.name);
        ASSERT_TRUE(e.width == 16 || e.width == 32);
        // A value bit outside the mask could never equal a masked instruction, and the row would
        // match nothing.
        EXPECT_EQ(e.value & ~e.mask, 0u);
        if (e.width == 16) {
            EXPECT_FALSE(seen32) << "16-bit rows come first";
            EXPECT_LT(e.mask, 0x10000u);
            EXPECT_FALSE(isThumb32(uint16_t(e.value))) << "a 16-bit row cannot start a 32-bit instruction";
        } else {
            seen32 = true;
            // A 32-bit encoding keeps its first halfword in the upper 16 bits, and that halfword
            // alone must tell the decoder that a second one follows.
            EXPECT_TRUE(isThumb32(uint16_t(e.value >> 16)));
        }
        for (unsigned r = 0; r < e.regCount; ++r) {
            EXPECT_TRUE(e.regs[r].width == 3 || e.regs[r].width == 4)
                << "register field " << e.regs[r].role << " is " << int(e.regs[r].width) << " bits wide";
            // Width 3 at lsb 6, for example, gives 7 << 6 = 0x1C0; none of these bits may be fixed
            // by the mask, or some registers could not be encoded.
            uint32_t field = ((1u << e.regs[r].width) - 1) << e.regs[r].lsb;
            EXPECT_EQ(field & e.mask, 0u) << "register field " << e.regs[r].role << " overlaps fixed bits";
        }
        // The row's own value reaches it or a more specific row before it.
        const EncodingInfo *m = matchEncoding(e.value, e.width);
        // The match points into the same table, so the difference below is its index. Row 5 may
        // lose its value to row 2, but a match at row 7 would mean that row 5 does not match its
        // own value.
        ASSERT_NE(m, nullptr);
        EXPECT_LE(m - rows.data(), ptrdiff_t(k));
    }
}

// Pairs such as 0x0008 and 0x0088 test the order of overlapping rows: they differ only in the
// shift amount, 0 against 2, and a shift of 0 is named MOV, not LSL.
TEST(EngineEncodings, NamesWhatTheAssemblerEmits)
{
    struct Row
    {
        const char *text;
        // First halfword on top: 0xF8DF0008 is 0xF8DF followed by 0x0008 in memory.
        uint32_t insn;
        unsigned width;
        // The row's whole name; where one row serves several encodings, it lists them all.
        const char *name;
    } rows[] = {
        {"adds r0, r1, r2", 0x1888, 16, "ADD (register) T1"},
        {"movs r0, r1", 0x0008, 16, "MOV (register) T2"},
        {"lsls r0, r1, #2", 0x0088, 16, "LSL (immediate) T1"},
        {"add r8, r9", 0x44C8, 16, "ADD (register) T2"},
        {"push {r4, lr}", 0xB510, 16, "PUSH T1"},
        {"it eq", 0xBF08, 16, "IT T1"},
        {"wfi", 0xBF30, 16, "WFI T1"},
        {"svc #5", 0xDF05, 16, "SVC T1"},
        {"udf #0", 0xDE00, 16, "UDF T1"},
        {"beq .", 0xD0FE, 16, "B T1"},
        {"ldr.w r0, [r1, #4]!", 0xF8510F04, 32, "LDR (immediate) T4, LDRT T1, POP T3"},
        {"ldr.w r0, [pc, #8]", 0xF8DF0008, 32, "LDR (literal) T2"},
        {"ldrd r2, r3, [r1]", 0xE9D12300, 32, "LDRD (immediate, literal) T1"},
        {"ldmia.w r0, {r1-r8}", 0xE89001FE, 32, "LDM T2"},
        {"udiv r0, r1, r2", 0xFBB1F0F2, 32, "UDIV T1"},
        {"bl .", 0xF7FFFFFE, 32, "BL T1"},
        {"msr basepri, r0", 0xF3808811, 32, "MSR T1"},
        {"mrs r0, primask", 0xF3EF8010, 32, "MRS T1"},
        {"tst.w r1, #0x80000000", 0xF0114F00, 32, "TST (immediate) T1"},
        {"rrx r0, r1", 0xEA4F0031, 32, "MOV (register) T3, LSL/LSR/ASR/ROR/RRX (immediate) T2"},
        {"cdp p1, 0, c0, c0, c0, 0", 0xEE000100, 32, "Coprocessor (CDP, MCR, MRC, LDC, STC, MCRR, MRRC)"},
    };
    for (const Row &row : rows) {
        SCOPED_TRACE(row.text);
        const EncodingInfo *e = matchEncoding(row.insn, row.width);
        ASSERT_NE(e, nullptr);
        EXPECT_EQ(std::string(e->name), row.name);
    }
}

// Having a row is not enough to be decodable: UDF and CDP are matched by name in the test above,
// yet are refused here. Other cases turn on operands: 0xF8500F04 is refused because base and
// target are both r0, while the test above names 0xF8510F04, with base r1.
TEST(EngineEncodings, DecodableRefusesWhatTheManualCallsUnpredictable)
{
    struct Row
    {
        const char *what;
        uint32_t insn;
        unsigned width;
        // The two true rows keep a function that refuses everything from passing.
        bool ok;
    } rows[] = {
        {"adds r0, r1, r2", 0x1888, 16, true},
        {"push {} (empty list)", 0xB400, 16, false},
        {"pop.w {r0} (one register)", 0xE8BD0001, 32, false},
        {"ldm.w r0!, {r0, r1} (base in list, writeback)", 0xE8B00003, 32, false},
        {"mul r0, pc, r1", 0xFB0FF001, 32, false},
        {"udiv r0, r1, r2", 0xFBB1F0F2, 32, true},
        {"ldr.w r0, [r0, #4]! (writeback to the loaded register)", 0xF8500F04, 32, false},
        {"it with firstcond 1111", 0xBFF8, 16, false},
        {"blx pc", 0x47F8, 16, false},
        {"ssat16 (DSP, not on the M3)", 0xF3200000, 32, false},
        {"udf #0", 0xDE00, 16, false},
        {"cdp", 0xEE000100, 32, false},
        {"blx (immediate): no ARM state", 0xF000E800, 32, false},
        {"clrex, its (1) option bits clear", 0xF3BF8F20, 32, false},
        {"mrs r0, apsr, its (0) bit 13 set", 0xF3EFA000, 32, false},
        {"msr apsr with mask 00", 0xF3808000, 32, false},
        {"bx r0, its (0) bits set", 0x4701, 16, false},
        {"sdiv r0, r1, r2, its (1) bits 15:12 clear", 0xFB9100F2, 32, false},
        {"and.w r0, r1, r2, its (0) bit 15 set", 0xEA018002, 32, false},
    };
    for (const Row &row : rows) {
        SCOPED_TRACE(row.what);
        EXPECT_EQ(decodable(row.insn, row.width), row.ok);
    }
}
