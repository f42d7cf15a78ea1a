// The executors: one small function (or template) per kind of operation,
// named after the manual's instruction and following its pseudocode
// (ARMv7-M ARM, chapter A7). Each runs one decoded instruction on the core;
// the decoder (decode.cpp) picks the executor and fills in the operands.
#ifndef BOARD_ENGINE_EXECUTORS_H
#define BOARD_ENGINE_EXECUTORS_H

#include "core.h"

namespace board::engine::native {

// --- Special registers and exceptions (exceptions.cpp).
int ExecutionPriority(Core &c);
uint32_t readSpecial(Core &c, unsigned sysm);
void writeSpecial(Core &c, unsigned sysm, unsigned mask, uint32_t value);
void CallSupervisor(Core &c);
bool wakeUpPending(Core &c);  // what ends a WFI: an exception that would preempt, PRIMASK aside

// --- Data processing.

enum class Op : uint8_t { AND, EOR, ORR, ORN, BIC, MOV, MVN, ADD, ADC, SUB, SBC, RSB, TST, TEQ, CMP, CMN };
// The second operand: the immediate (its carry in d.shiftN, 2 = unchanged),
// R[m], or R[m] shifted by an immediate (d.shiftType, d.shiftN).
enum class Opnd : uint8_t { Imm, Reg, Shifted };
enum SetFlags : uint8_t { kNoFlags, kFlags, kFlagsOutsideIt };

// What S means outside an IT block, where the run loop knows it is.
constexpr SetFlags outsideIt(SetFlags s) { return s == kNoFlags ? kNoFlags : kFlags; }

template <SetFlags S>
inline bool setsFlags(const Core &c)
{
    return S == kFlags || (S == kFlagsOutsideIt && c.it == 0);
}

constexpr bool isArithmetic(Op op)
{
    return op == Op::ADD || op == Op::ADC || op == Op::SUB || op == Op::SBC || op == Op::RSB || op == Op::CMP ||
           op == Op::CMN;
}
constexpr bool writesResult(Op op) { return op != Op::TST && op != Op::TEQ && op != Op::CMP && op != Op::CMN; }

// The shift type of a shifted operand is a template argument: known at
// decode time, not tested per instruction.
// NotSp: the run loop's own use, for a destination other than SP (decode
// sees to it), which then needs no alignment mask.
template <Op op, Opnd k, SetFlags S, SRType shift = SRType_LSL, bool NotSp = false>
void DataProcessing(Core &c, const Decoded &d)
{
    uint32_t b;
    bool carry = c.carry();
    if constexpr (k == Opnd::Imm) {
        b = d.imm;
        if (d.shiftN != 2)
            carry = d.shiftN;
    } else if constexpr (k == Opnd::Reg) {
        b = c.r[d.rm];
    } else {
        b = Shift_C(c.r[d.rm], shift, d.shiftN, c.carry(), carry);
    }
    uint32_t a = c.r[d.rn];
    uint32_t result = 0;
    AddResult ar{};
    switch (op) {
    case Op::AND: case Op::TST: result = a & b; break;
    case Op::EOR: case Op::TEQ: result = a ^ b; break;
    case Op::ORR: result = a | b; break;
    case Op::ORN: result = a | ~b; break;
    case Op::BIC: result = a & ~b; break;
    case Op::MOV: result = b; break;
    case Op::MVN: result = ~b; break;
    // AddWithCarry with its carry in known: the host's own flags say it.
    case Op::ADD: case Op::CMN: ar = AddNoCarry(a, b); break;
    case Op::ADC: ar = AddWithCarry(a, b, c.carry()); break;
    case Op::SUB: case Op::CMP: ar = Subtract(a, b); break;
    case Op::SBC: ar = AddWithCarry(a, ~b, c.carry()); break;
    case Op::RSB: ar = AddWithCarry(~a, b, true); break;
    }
    if constexpr (isArithmetic(op))
        result = ar.result;
    if constexpr (writesResult(op) && NotSp)
        c.r[d.rd] = result;
    else if constexpr (writesResult(op))
        setR(c, d.rd, result);
    if (setsFlags<S>(c)) {
        if constexpr (isArithmetic(op))
            c.setNZCV(result >> 31, result == 0, ar.carry, ar.overflow);
        else
            c.setNZC(result >> 31, result == 0, carry);
    }
}

// LSL/LSR/ASR/ROR (register): R[n] shifted by the bottom byte of R[m].
template <SRType type, SetFlags S>
void ShiftRegister(Core &c, const Decoded &d)
{
    bool carry;
    uint32_t result = Shift_C(c.r[d.rn], type, c.r[d.rm] & 0xFF, c.carry(), carry);
    setR(c, d.rd, result);
    if (setsFlags<S>(c))
        c.setNZC(result >> 31, result == 0, carry);
}

// ADD (register) T2 and MOV (register) T1 with Rd = PC: ALUWritePC.
inline void AddToPC(Core &c, const Decoded &d) { BranchWritePC(c, c.r[15] + c.r[d.rm]); }
inline void MoveToPC(Core &c, const Decoded &d) { BranchWritePC(c, c.r[d.rm]); }

// MOVW, ADR (the address is computed at decode time).
inline void MoveImmediate(Core &c, const Decoded &d) { setR(c, d.rd, d.imm); }
inline void MOVT(Core &c, const Decoded &d) { c.r[d.rd] = (c.r[d.rd] & 0xFFFF) | d.imm << 16; }

// --- Multiply and divide.

template <SetFlags S>
void MUL(Core &c, const Decoded &d)
{
    uint32_t result = c.r[d.rn] * c.r[d.rm];
    c.r[d.rd] = result;
    if (setsFlags<S>(c))
        c.setNZ(result >> 31, result == 0);
}
inline void MLA(Core &c, const Decoded &d) { c.r[d.rd] = c.r[d.rn] * c.r[d.rm] + c.r[d.ra]; }
inline void MLS(Core &c, const Decoded &d) { c.r[d.rd] = c.r[d.ra] - c.r[d.rn] * c.r[d.rm]; }

// rd = RdLo, ra = RdHi.
template <bool Signed, bool Accumulate>
void MultiplyLong(Core &c, const Decoded &d)
{
    uint64_t result;
    if constexpr (Signed)
        result = uint64_t(int64_t(int32_t(c.r[d.rn])) * int64_t(int32_t(c.r[d.rm])));
    else
        result = uint64_t(c.r[d.rn]) * uint64_t(c.r[d.rm]);
    if constexpr (Accumulate)
        result += uint64_t(c.r[d.ra]) << 32 | c.r[d.rd];
    c.r[d.rd] = uint32_t(result);
    c.r[d.ra] = uint32_t(result >> 32);
}

void divideByZero(Core &c);  // UsageFault DIVBYZERO when CCR.DIV_0_TRP

// m is not 0.
template <bool Signed>
inline uint32_t Quotient(uint32_t n, uint32_t m)
{
    if constexpr (Signed) {
        if (n == 0x80000000u && m == 0xFFFFFFFFu)
            return 0x80000000u;  // RoundTowardsZero(-2^31 / -1) truncated to 32 bits
        return uint32_t(int32_t(n) / int32_t(m));
    }
    return n / m;
}

template <bool Signed>
inline unsigned DivideCost(const CycleTable &t, uint32_t n, uint32_t m)
{
    if constexpr (Signed) {
        n = int32_t(n) < 0 ? 0u - n : n;
        m = int32_t(m) < 0 ? 0u - m : m;
    }
    return divideCycles(t, n, m);
}

template <bool Signed>
void Divide(Core &c, const Decoded &d)
{
    uint32_t n = c.r[d.rn], m = c.r[d.rm];
    uint32_t result = 0;
    if (m == 0)
        divideByZero(c);
    else
        result = Quotient<Signed>(n, m);
    c.r[d.rd] = result;
    c.cycles += DivideCost<Signed>(*c.t, n, m) - d.cycles;
}

// Divide as the run loop carries it out in place, its time kept by the
// loop: false, with nothing done, for a divisor of 0 (which may fault).
template <bool Signed>
inline bool DivideInPlace(Core &c, const Decoded &d, Cycle &cycles)
{
    uint32_t n = c.r[d.rn], m = c.r[d.rm];
    if (m == 0)
        return false;
    c.r[d.rd] = Quotient<Signed>(n, m);
    cycles += DivideCost<Signed>(*c.t, n, m) - d.cycles;
    return true;
}

// --- Bit fields, extends, reversal, saturation.

// SBFX/UBFX: lsb in d.shiftN, width - 1 in d.aux.
template <bool Signed>
void BitFieldExtract(Core &c, const Decoded &d)
{
    uint32_t v = c.r[d.rn] >> d.shiftN;
    unsigned width = d.aux + 1u;
    uint32_t mask = width >= 32 ? 0xFFFFFFFFu : (1u << width) - 1;
    v &= mask;
    c.r[d.rd] = Signed ? SignExtend(v, width) : v;
}
// BFI/BFC: d.imm is the mask of the field, d.shiftN its lsb; BFC reads rn = 15 as 0 (decoded with aux 1).
inline void BFI(Core &c, const Decoded &d)
{
    uint32_t src = d.aux ? 0 : c.r[d.rn] << d.shiftN;
    c.r[d.rd] = (c.r[d.rd] & ~d.imm) | (src & d.imm);
}

// SXTB/SXTH/UXTB/UXTH with the rotation in d.shiftN.
template <unsigned Bits, bool Signed>
void Extend(Core &c, const Decoded &d)
{
    uint32_t v = c.r[d.rm];
    unsigned r = d.shiftN;
    if (r)
        v = v >> r | v << (32 - r);
    v &= (1u << Bits) - 1;
    c.r[d.rd] = Signed ? SignExtend(v, Bits) : v;
}

inline void REV(Core &c, const Decoded &d) { c.r[d.rd] = __builtin_bswap32(c.r[d.rm]); }
inline void REV16(Core &c, const Decoded &d)
{
    uint32_t v = c.r[d.rm];
    c.r[d.rd] = (v & 0xFF00FF00u) >> 8 | (v & 0x00FF00FFu) << 8;
}
inline void REVSH(Core &c, const Decoded &d)
{
    uint32_t v = c.r[d.rm];
    c.r[d.rd] = SignExtend((v & 0xFF) << 8 | (v >> 8 & 0xFF), 16);
}
inline void RBIT(Core &c, const Decoded &d)
{
    uint32_t v = c.r[d.rm], r = 0;
    for (int i = 0; i < 32; ++i)
        r |= ((v >> i) & 1) << (31 - i);
    c.r[d.rd] = r;
}
inline void CLZ(Core &c, const Decoded &d)
{
    uint32_t v = c.r[d.rm];
    c.r[d.rd] = v ? __builtin_clz(v) : 32;
}

// SSAT/USAT: saturate_to in d.aux, the operand's shift in shiftType/shiftN.
template <bool Signed>
void Saturate(Core &c, const Decoded &d)
{
    uint32_t operand = Shift(c.r[d.rn], SRType(d.shiftType), d.shiftN, c.carry());
    bool sat;
    uint32_t result = Signed ? SignedSatQ(int32_t(operand), d.aux, sat) : UnsignedSatQ(int32_t(operand), d.aux, sat);
    c.r[d.rd] = result;
    if (sat)
        c.q = true;
}

// --- Loads and stores.

// Offset: [Rn, #imm]; PreIndex: [Rn, #imm]!; PostIndex: [Rn], #imm;
// Register: [Rn, Rm, LSL #shiftN]; Literal: the address in d.imm. Negative
// offsets are held as their two's complement.
enum class Addr : uint8_t { Offset, PreIndex, PostIndex, Register, Literal };

template <Addr M>
inline uint32_t address(const Core &c, const Decoded &d)
{
    if constexpr (M == Addr::Offset || M == Addr::PreIndex)
        return c.r[d.rn] + d.imm;
    else if constexpr (M == Addr::PostIndex)
        return c.r[d.rn];
    else if constexpr (M == Addr::Register)
        return c.r[d.rn] + (c.r[d.rm] << d.shiftN);
    else
        return d.imm;
}

template <Addr M>
inline void writeBack(Core &c, const Decoded &d)
{
    if constexpr (M == Addr::PreIndex || M == Addr::PostIndex)
        setR(c, d.rn, c.r[d.rn] + d.imm);
}

// rd is Rt.
template <unsigned N, bool Signed, Addr M, bool ToPC>
void Load(Core &c, const Decoded &d)
{
    uint32_t addr = address<M>(c, d);
    uint32_t v = read<N>(c, addr);
    if constexpr (Signed)
        v = SignExtend(v, 8 * N);
    writeBack<M>(c, d);
    if constexpr (ToPC)
        BXWritePC(c, v);  // LoadWritePC
    else
        setR(c, d.rd, v);
}

template <unsigned N, Addr M>
void Store(Core &c, const Decoded &d)
{
    uint32_t addr = address<M>(c, d);
    write<N>(c, addr, c.r[d.rd]);
    writeBack<M>(c, d);
}

// Load and Store as the run loop carries them out in place: false, with
// nothing done, when the access is not to flash or RAM, is unaligned or
// watched, or (a store) may overwrite decoded code; the executor takes
// those.
template <unsigned N, Addr M>
inline bool LoadInPlace(Core &c, const Decoded &d)
{
    uint32_t addr = address<M>(c, d);
    const uint8_t *p;
    if (uint32_t off = addr - c.mem.ramBase; off <= c.mem.ramSize - N)
        p = c.mem.ram + off;
    else if (off = addr - c.mem.flashBase; off <= c.mem.flashSize - N)
        p = c.mem.flash + off;
    else
        return false;
    if ((addr & (N - 1)) || addr - c.accessLow < c.accessSpan)
        return false;
    writeBack<M>(c, d);
    c.r[d.rd] = loadHost<N>(p);  // never SP: decode leaves such a load to its executor
    return true;
}

template <unsigned N, Addr M>
inline bool StoreInPlace(Core &c, const Decoded &d)
{
    uint32_t addr = address<M>(c, d);
    uint32_t off = addr - c.mem.ramBase;
    if (off > c.mem.ramSize - N || (addr & (N - 1)) || addr - c.accessLow < c.accessSpan ||
        off - c.codeLow < c.codeSpan)
        return false;
    storeHost<N>(c.mem.ram + off, c.r[d.rd]);
    ++c.ramWrites;
    if (addr - c.watchLow < c.watchSpan && addr < c.lowest)
        c.lowest = addr;
    writeBack<M>(c, d);
    return true;
}

// LDRD/STRD: rd = Rt, ra = Rt2; the address must be word-aligned.
template <Addr M>
void LoadDual(Core &c, const Decoded &d)
{
    uint32_t addr = address<M>(c, d);
    requireAligned(c, addr, 4);
    uint32_t lo = read<4>(c, addr), hi = read<4>(c, addr + 4);
    writeBack<M>(c, d);
    c.r[d.rd] = lo;
    c.r[d.ra] = hi;
}

template <Addr M>
void StoreDual(Core &c, const Decoded &d)
{
    uint32_t addr = address<M>(c, d);
    requireAligned(c, addr, 4);
    write<4>(c, addr, c.r[d.rd]);
    write<4>(c, addr + 4, c.r[d.ra]);
    writeBack<M>(c, d);
}

// The words of a block transfer (a push, a pop) as host memory, when all of
// them are in RAM (or flash, for a load) and no one watches their accesses:
// the transfer then needs no per-word lookup. Null otherwise.
inline uint8_t *unwatchedBlock(const Core &c, uint32_t addr, uint32_t bytes, bool store)
{
    if (c.accessSpan && addr + bytes > c.accessLow && addr < c.accessLow + c.accessSpan)
        return nullptr;
    if (uint32_t off = addr - c.mem.ramBase; off <= c.mem.ramSize - bytes)
        return c.mem.ram + off;
    if (uint32_t off = addr - c.mem.flashBase; !store && off <= c.mem.flashSize - bytes)
        return c.mem.flash + off;
    return nullptr;
}

// LDM/LDMDB/POP: the list in d.imm, its length in d.aux; d.cond is 1 to
// write the base back.
template <bool DecrementBefore, bool ToPC>
void LoadMultiple(Core &c, const Decoded &d)
{
    uint32_t base = c.r[d.rn];
    uint32_t bytes = 4u * d.aux;
    uint32_t addr = DecrementBefore ? base - bytes : base;
    requireAligned(c, addr, 4);
    uint32_t values[16];
    unsigned k = 0;
    if (const uint8_t *p = unwatchedBlock(c, addr, bytes, false)) {
        for (uint32_t list = d.imm; list; list &= list - 1, ++k)
            values[k] = loadHost<4>(p + 4 * k);
    } else {
        for (uint32_t list = d.imm; list; list &= list - 1, ++k)
            values[k] = read<4>(c, addr + 4 * k);
    }
    if (d.cond)
        setR(c, d.rn, DecrementBefore ? base - bytes : base + bytes);
    k = 0;
    for (uint32_t list = d.imm & 0x7FFF; list; list &= list - 1, ++k)
        setR(c, __builtin_ctz(list), values[k]);
    if constexpr (ToPC)
        BXWritePC(c, values[k]);
}

template <bool DecrementBefore>
void StoreMultiple(Core &c, const Decoded &d)
{
    uint32_t base = c.r[d.rn];
    uint32_t bytes = 4u * d.aux;
    uint32_t addr = DecrementBefore ? base - bytes : base;
    requireAligned(c, addr, 4);
    unsigned k = 0;
    if (uint8_t *p = unwatchedBlock(c, addr, bytes, true)) {
        for (uint32_t list = d.imm; list; list &= list - 1, ++k) {
            storeHost<4>(p + 4 * k, c.r[__builtin_ctz(list)]);
            noteRamStore(c, addr + 4 * k, addr + 4 * k - c.mem.ramBase, 4);
        }
    } else {
        for (uint32_t list = d.imm; list; list &= list - 1, ++k)
            write<4>(c, addr + 4 * k, c.r[__builtin_ctz(list)]);
    }
    if (d.cond)
        setR(c, d.rn, DecrementBefore ? base - bytes : base + bytes);
}

// LDREX/LDREXB/LDREXH and STREX*: the local monitor holds the address.
template <unsigned N>
void LoadExclusive(Core &c, const Decoded &d)
{
    uint32_t addr = c.r[d.rn] + d.imm;
    requireAligned(c, addr, N);
    uint32_t v = read<N>(c, addr);
    c.exclusive = true;
    c.exclusiveAddr = addr;
    c.exclusiveSize = N;
    c.r[d.rd] = v;
}

// rd = Rd (the status), ra = Rt.
template <unsigned N>
void StoreExclusive(Core &c, const Decoded &d)
{
    uint32_t addr = c.r[d.rn] + d.imm;
    requireAligned(c, addr, N);
    if (c.exclusive && c.exclusiveAddr == addr && c.exclusiveSize == N) {
        write<N>(c, addr, c.r[d.ra]);
        c.exclusive = false;
        c.r[d.rd] = 0;
    } else {
        c.exclusive = false;
        c.r[d.rd] = 1;
    }
}

inline void CLREX(Core &c, const Decoded &) { c.exclusive = false; }

// --- Branches. Targets known at decode time are in d.imm.

inline void B(Core &c, const Decoded &d) { BranchWritePC(c, d.imm); }
// Inside an IT block a conditional branch is UNPREDICTABLE: UNDEFINSTR
// here, as the reference engine does.
inline void BCond(Core &c, const Decoded &d)
{
    if (c.it) [[unlikely]]
        raiseFault(c, kExcUsageFault, kUndefInstr);
    if (c.conditionPassed(d.cond))
        BranchWritePC(c, d.imm);
}
inline void BL(Core &c, const Decoded &d)
{
    c.r[14] = c.npc | 1;
    BranchWritePC(c, d.imm);
}
inline void BX(Core &c, const Decoded &d) { BXWritePC(c, c.r[d.rm]); }
inline void BLX(Core &c, const Decoded &d)
{
    uint32_t target = c.r[d.rm];
    c.r[14] = c.npc | 1;
    c.cycles += c.t->refill;  // BLXWritePC: no exception return
    c.npc = target & ~1u;
    if (!(target & 1)) {
        c.thumb = false;
        c.attention(kAttnThumb);
    }
}
// CBZ (d.cond 0) / CBNZ (d.cond 1).
inline void CompareAndBranch(Core &c, const Decoded &d)
{
    if ((c.r[d.rn] != 0) == bool(d.cond))
        BranchWritePC(c, d.imm);
}
template <bool Halfword>
void TableBranch(Core &c, const Decoded &d)
{
    uint32_t offset = Halfword ? read<2>(c, c.r[d.rn] + (c.r[d.rm] << 1)) : read<1>(c, c.r[d.rn] + c.r[d.rm]);
    BranchWritePC(c, c.r[15] + 2 * offset);
}

// --- System.

inline void MRS(Core &c, const Decoded &d) { c.r[d.rd] = readSpecial(c, d.imm); }
inline void MSR(Core &c, const Decoded &d) { writeSpecial(c, d.imm, d.aux, c.r[d.rn]); }
// CPS: d.cond 1 to disable; d.aux bit 1 PRIMASK (I), bit 0 FAULTMASK (F).
void CPS(Core &c, const Decoded &d);
inline void NOP(Core &, const Decoded &) {}
inline void ISB(Core &c, const Decoded &) { c.cycles += c.t->refill; }
inline void SEV(Core &c, const Decoded &) { c.event = true; }
void WFI(Core &c, const Decoded &d);
void WFE(Core &c, const Decoded &d);
inline void IT(Core &c, const Decoded &d) { c.it = uint8_t(d.imm); }
inline void SVC(Core &c, const Decoded &) { CallSupervisor(c); }
[[noreturn]] inline void BKPT(Core &, const Decoded &) { throw Abort{Stop::Breakpoint}; }
[[noreturn]] inline void Undefined(Core &c, const Decoded &) { raiseFault(c, kExcUsageFault, kUndefInstr); }
[[noreturn]] inline void Coprocessor(Core &c, const Decoded &) { raiseFault(c, kExcUsageFault, kNoCp); }

} // namespace board::engine::native

#endif // BOARD_ENGINE_EXECUTORS_H
