// The native engine's instruction encodings as data: one row per encoding
// of the ARMv7-M Thumb instruction set that the Cortex-M3 implements, as
// the decoder walks them (first match wins, rows in table order). Public so
// that tools outside the engine (the lockstep checker's random instruction
// generator, disassembly in messages) see the same rows the decoder uses.
//
// A row matches an instruction when (insn & mask) == value. A 32-bit
// instruction is written with its first halfword in bits 31:16
// (hw1 << 16 | hw2), as the architecture manual draws it. Bits outside the
// mask are the row's fields: registers (listed in regs[]), immediates,
// condition codes, register lists. A generator may set them freely and
// then, if it wants only instructions the decoder accepts as predictable,
// ask decodable(): the decoder refuses the UNPREDICTABLE and UNDEFINED
// combinations the manual lists (PC or SP where not allowed, an empty
// register list, ...), which then raise UsageFault UNDEFINSTR on the core.
//
// Stable: rows are only added or split, names keep their meaning. Names are
// the manual's mnemonic and encoding, e.g. "ADD (register) T2".
#ifndef BOARD_ENGINE_ENCODINGS_H
#define BOARD_ENGINE_ENCODINGS_H

#include <cstdint>
#include <span>

namespace board::engine {

// A register field: bits [lsb, lsb+width) of the instruction (in the
// combined 32-bit form for 32-bit rows). width is 3 (R0-R7) or 4. A 16-bit
// "high register" field split as DN:Rdn (ADD/MOV/CMP T2) is listed with
// lsb of its low three bits and `highBit` the bit position of D/N
// (0 when not split).
struct RegField
{
    uint8_t lsb, width, highBit;
    char role;  // 'd' destination, 'n' first operand/base, 'm' second operand, 't' transfer, 'a' accumulate/second transfer/high half
};

enum EncodingFlag : uint16_t {
    kEncBranch = 1 << 0,      // may change PC other than by falling through
    kEncLoad = 1 << 1,        // reads memory
    kEncStore = 1 << 2,       // writes memory
    kEncSystem = 1 << 3,      // special registers, CPS, hints, barriers
    kEncException = 1 << 4,   // SVC, BKPT, UDF: always raises or stops
    kEncIt = 1 << 5,          // IT
    kEncCoprocessor = 1 << 6, // no coprocessor on the M3: UsageFault NOCP
    kEncSetsFlags = 1 << 7,   // may set flags (S bit or always, e.g. CMP)
    kEncRegList = 1 << 8,     // has a register list in bits 7:0 (16-bit) or 15:0 (32-bit)
    kEncUnprivileged = 1 << 9, // LDRT/STRT family
};

struct EncodingInfo
{
    uint32_t mask, value;
    uint8_t width;  // 16 or 32
    const char *name;
    uint16_t flags;
    uint8_t regCount;
    RegField regs[4];
};

// Every row, 16-bit rows first, in the order the decoder tries them.
std::span<const EncodingInfo> encodings();
// The row an instruction decodes by, or nullptr for none (UNDEFINED).
// width 16: insn is the halfword; width 32: hw1 << 16 | hw2.
const EncodingInfo *matchEncoding(uint32_t insn, unsigned width);
// Whether the decoder accepts this instruction as a predictable one
// (it matches a row and that row's field checks pass).
bool decodable(uint32_t insn, unsigned width);
// Whether a first halfword starts a 32-bit instruction.
constexpr bool isThumb32(uint16_t hw1) { return (hw1 >> 11) >= 0x1D; }
// Whether a 32-bit instruction of the coprocessor space (111x 11xx) is a
// coprocessor instruction (CDP, MCR, MRC, LDC, STC, MCRR, MRRC), which the
// M3, having none, refuses with NOCP; the rest of the space is UNDEFINED:
// op1 00000x and 11xxxx, and the "2" forms naming CP10 or CP11.
constexpr bool isCoprocessorInstruction(uint32_t insn)
{
    unsigned op1 = (insn >> 20) & 0x3F, coproc = (insn >> 8) & 0xF;
    if ((insn & 0xEC000000u) != 0xEC000000u || (op1 >> 1) == 0 || (op1 >> 4) == 3)
        return false;
    return !((insn >> 28 & 1) && (coproc >> 1) == 5);
}

} // namespace board::engine

#endif // BOARD_ENGINE_ENCODINGS_H
