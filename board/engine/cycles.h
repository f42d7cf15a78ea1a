// What each instruction costs, in Cortex-M3 cycles, from ARM's published
// instruction timings (Cortex-M3 Technical Reference Manual, r2p0, table
// 18-1 "Cortex-M3 instruction set summary" and section 5.5 on exception
// latency). The one place the engine's time comes from: the decoder puts
// an instruction's base cost into its decoded form, and the few executors
// whose cost depends on the outcome (a taken branch, a divide, a load into
// PC) add the entries named here.
//
// Where the manual gives a range, the choice made:
// - P, the pipeline refill after a taken branch, is 1 to 3 cycles: 2 here,
//   the figure for a 32-bit-aligned target fetched in one bus cycle plus
//   the decode that follows it.
// - Loads and stores of one register take 2 cycles each. The chip can
//   pipeline neighbouring loads and stores (a run of N costs N+1); that
//   saving is not modelled: every single load or store costs 2.
// - LDM/STM/PUSH/POP of N registers take 1+N; LDRD/STRD count as N = 2.
// - Long multiplies (UMULL, SMULL, UMLAL, SMLAL) take 3 to 5 cycles with
//   early termination on the operands' values: the worst case, 5, here.
// - SDIV/UDIV take 2 to 12 cycles, finishing early by the operands'
//   leading zeros: 2 when the quotient is 0 or the divisor is 0, else
//   2 + ceil(q / 3) with q the number of quotient bits the hardware has to
//   produce (clz(divisor) - clz(dividend) + 1), at most 12.
// - DMB and DSB take 1 (nothing is buffered); ISB refills the pipeline
//   (1 + P).
// - IT takes 1 cycle (the chip can fold it into the preceding 16-bit
//   instruction; not modelled).
// - An instruction in an IT block whose condition fails takes 1 cycle.
// - Exception entry 12 cycles (stacking and vector fetch in parallel, zero
//   wait-state memory), exception return 10, tail-chaining 6; late arrival
//   adds nothing to the entry already under way. The instruction that
//   returns (BX LR, POP {..., PC}, LDR PC) costs its own base cycles; the
//   return's 10 stand for its refill.
#ifndef BOARD_ENGINE_CYCLES_H
#define BOARD_ENGINE_CYCLES_H

#include <cstdint>

namespace board::engine {

struct CycleTable
{
    // Base costs, put into the decoded form.
    uint8_t alu;           // data processing, moves, shifts, extends, bit fields, CLZ, RBIT, REV
    uint8_t load;          // LDR/LDRB/LDRH/LDRSB/LDRSH/LDREX, any addressing mode
    uint8_t store;         // STR/STRB/STRH/STREX
    uint8_t multiple;      // LDM/STM/PUSH/POP, LDRD/STRD: this plus perRegister per register
    uint8_t perRegister;
    uint8_t mul;           // MUL, MULS
    uint8_t mla;           // MLA, MLS
    uint8_t longMul;       // UMULL, SMULL, UMLAL, SMLAL
    uint8_t divMin;        // SDIV/UDIV: quotient 0 or divisor 0
    uint8_t divMax;        // SDIV/UDIV: at most
    uint8_t divBitsPerCycle;  // quotient bits produced per cycle beyond divMin
    uint8_t branch;        // B, BL, BX, BLX, CBZ, CBNZ, not counting the refill
    uint8_t tableBranch;   // TBB, TBH, not counting the refill
    uint8_t barrier;       // DMB, DSB
    uint8_t system;        // MRS, MSR, CPS, NOP, hints, SVC, IT, CLREX
    uint8_t conditionFailed;  // any instruction skipped in an IT block
    // Added by the executor.
    uint8_t refill;        // P: a taken branch or any write to PC
    // The exception model's.
    uint8_t exceptionEntry;
    uint8_t exceptionReturn;
    uint8_t tailChain;
};

// The chip's costs (Timing::Cycles).
inline constexpr CycleTable kCortexM3Cycles{
    .alu = 1, .load = 2, .store = 2, .multiple = 1, .perRegister = 1, .mul = 1, .mla = 2, .longMul = 5,
    .divMin = 2, .divMax = 12, .divBitsPerCycle = 3,
    .branch = 1, .tableBranch = 2, .barrier = 1, .system = 1, .conditionFailed = 1,
    .refill = 2,
    .exceptionEntry = 12, .exceptionReturn = 10, .tailChain = 6,
};

// One cycle per instruction, nothing for exception entry and return
// (Timing::Instructions, the board's model before this engine).
inline constexpr CycleTable kOneCyclePerInstruction{
    .alu = 1, .load = 1, .store = 1, .multiple = 1, .perRegister = 0, .mul = 1, .mla = 1, .longMul = 1,
    .divMin = 1, .divMax = 1, .divBitsPerCycle = 32,
    .branch = 1, .tableBranch = 1, .barrier = 1, .system = 1, .conditionFailed = 1,
    .refill = 0,
    .exceptionEntry = 0, .exceptionReturn = 0, .tailChain = 0,
};

// LDM/STM/PUSH/POP of n registers, not counting a refill for PC.
constexpr unsigned multipleCycles(const CycleTable &t, unsigned n)
{
    return t.multiple + t.perRegister * n;
}

// SDIV/UDIV on magnitudes: the early termination described above.
constexpr unsigned divideCycles(const CycleTable &t, uint32_t dividend, uint32_t divisor)
{
    if (t.divMin == t.divMax)
        return t.divMin;
    if (divisor == 0 || dividend < divisor)
        return t.divMin;
    unsigned q = unsigned(__builtin_clz(divisor) - __builtin_clz(dividend)) + 1;
    unsigned c = t.divMin + (q + t.divBitsPerCycle - 1) / t.divBitsPerCycle;
    return c > t.divMax ? t.divMax : c;
}

} // namespace board::engine

#endif // BOARD_ENGINE_CYCLES_H
