// The decoder: the Thumb encodings of the ARMv7-M architecture that the
// Cortex-M3 implements, one row each, as the manual's chapter A5 lays them
// out (A5.2 16-bit, A5.3 32-bit). A row is the encoding's bit pattern, its
// name, what kind of instruction it is, and a decode function that takes
// the fields out, checks the manual's UNPREDICTABLE cases, picks the
// executor and its base cost. The rows are walked once per instruction
// address; the result is cached (native.cpp).
//
// Patterns: one character per bit, most significant first, spaces ignored.
// '0' and '1' are fixed bits, the manual's should-be-zero and should-be-one
// bits among them (an instruction with them otherwise is refused, so no
// UNPREDICTABLE form runs); 'd' 'n' 'm' 't' 'a' are register fields (Rd,
// Rn, Rm, Rt, and Ra/Rt2/RdHi), 'D' and 'N' the high bit of a split Rd or
// Rn (16-bit ADD/MOV/CMP with high registers); any other letter is an
// immediate or option field ('y' a shift type).
#include <array>
#include <bit>
#include <vector>

#include "encodings.h"
#include "executors.h"

namespace board::engine::native {

namespace {

// Extracts bits hi down to lo, shifted to bit 0. The mask is built from 2u rather than 1u so that
// a full 32-bit field also works: for hi - lo = 31 the shift gives 0 and subtracting 1 gives all
// ones, with no shift by 32. For bits(i, 10, 6) the mask is (2 << 4) - 1 = 31.
constexpr uint32_t bits(uint32_t i, unsigned hi, unsigned lo) { return (i >> lo) & ((2u << (hi - lo)) - 1); }
// Tests a single bit. The bool result is promoted to int when shifted, which is how the immediates
// below are pieced together from scattered bits.
constexpr bool bit(uint32_t i, unsigned n) { return (i >> n) & 1; }

using DecodeFn = bool (*)(Decoded &d, uint32_t i, uint32_t pc, const CycleTable &t);

// One encoding. Table turns the pattern into a mask and a value once, at start; decode is then
// called for each instruction that the pattern selects, and may still refuse it.
struct Row
{
    // Its length without spaces gives the instruction's width, so a missing or extra character
    // moves the fixed bits to its left to wrong positions. The text is for matching only: the
    // decode function takes its fields out by bit number, and the two have to be kept in step by
    // hand.
    const char *pattern;
    // Points at a string literal, so the copy of the pointer kept in EncodingInfo stays valid.
    const char *name;
    // kEnc bits. They are more than labels: decodeInsn uses them to decide whether the instruction
    // can be Kind::Plain, so a row that loads, stores, branches or can raise an exception has to
    // say so here.
    uint16_t flags;
    // Returns false to refuse the instruction. Fields may already be filled in by then, so the
    // caller must not use the decoded form after a refusal.
    DecodeFn decode;
};

// Turns the run-time S bit into a template argument by choosing between two instances. The test is
// thus made once, at decode, and not each time the instruction is executed.
template <Op op, Opnd k, SRType shift = SRType_LSL>
Exec dp(bool s)
{
    return s ? &DataProcessing<op, k, kFlags, shift> : &DataProcessing<op, k, kNoFlags, shift>;
}

// Does for the shift type what dp does for the S bit: each type has its own executor instance, so
// the executor need not switch on d.shiftType.
template <Op op>
Exec dpShiftedBy(SRType type, bool s)
{
    switch (type) {
    case SRType_LSL: return dp<op, Opnd::Shifted, SRType_LSL>(s);
    case SRType_LSR: return dp<op, Opnd::Shifted, SRType_LSR>(s);
    case SRType_ASR: return dp<op, Opnd::Shifted, SRType_ASR>(s);
    case SRType_ROR: return dp<op, Opnd::Shifted, SRType_ROR>(s);
    // The type that remains is RRX. It has no code of its own in the instruction: DecodeImmShift
    // gives it for the ROR type bits with an amount of 0.
    default: return dp<op, Opnd::Shifted, SRType_RRX>(s);
    }
}

// A 32-bit shifted-register operand: (type, imm3:imm2) from bits 5:4, 14:12, 7:6.
template <Op op>
Exec shiftedOperand(Decoded &d, uint32_t i, bool s)
{
    // The amount is split in two fields: imm3 = 1 and imm2 = 2 give 1 << 2 | 2 = 6. DecodeImmShift
    // also settles the special zeros, where LSR and ASR with 0 mean a shift by 32, and ROR with 0
    // means RRX.
    SRType type;
    unsigned n;
    DecodeImmShift(bits(i, 5, 4), bits(i, 14, 12) << 2 | bits(i, 7, 6), type, n);
    // Filled in before the executor is chosen, so the shifted instances find the amount in shiftN.
    // In the unshifted case below it is 0.
    d.shiftType = type;
    d.shiftN = uint8_t(n);
    // LSL by 0 is how an unshifted register is encoded. It gets the Reg executor, the same one the
    // 16-bit forms use, so that inPlace can recognise both widths by one function address.
    if (type == SRType_LSL && n == 0)
        return dp<op, Opnd::Reg>(s);
    return dpShiftedBy<op>(type, s);
}

// SP or PC, which the manual rules out for most register fields of the 32-bit encodings. Where SP
// is allowed in one role, such as Rn of ADD or Rt of a word store, the helpers test 13 and 15
// separately.
bool badReg(unsigned r) { return r == 13 || r == 15; }

// --- 16-bit decode helpers.

template <Op op, SetFlags S>
bool dp16Reg(Decoded &d, uint32_t i, uint32_t, const CycleTable &)  // Rdn, Rm in bits 2:0, 5:3
{
    // The low field is both first operand and destination. For TST, CMP and CMN rd is filled in
    // too, though these write no result. The cost is not set here, as decodeInsn has put t.alu in
    // beforehand.
    d.rd = d.rn = uint8_t(bits(i, 2, 0));
    d.rm = uint8_t(bits(i, 5, 3));
    // S is kFlags for the compares, whose purpose is the flags, and kFlagsOutsideIt for the rest:
    // a 16-bit data-processing instruction leaves the flags alone inside an IT block.
    d.fn = &DataProcessing<op, Opnd::Reg, S>;
    return true;
}

template <SRType type>
bool shiftImm16(Decoded &d, uint32_t i, uint32_t, const CycleTable &)
{
    d.rd = uint8_t(bits(i, 2, 0));
    d.rm = uint8_t(bits(i, 5, 3));
    // An amount of 0 means 32 for LSR and ASR, since a shift by 0 is already provided by LSL. So
    // 0x0808 is LSRS r0, r1, #32: imm5 is 0 and shiftN becomes 32. For LSL the 0 stays, and the
    // result is a plain move that sets flags.
    unsigned imm5 = bits(i, 10, 6);
    d.shiftType = type;
    d.shiftN = uint8_t(type != SRType_LSL && imm5 == 0 ? 32 : imm5);
    // A shift by an immediate is executed as MOV with a shifted operand, so the carry out of the
    // shifter reaches the flags by the same path as in the 32-bit forms.
    d.fn = &DataProcessing<Op::MOV, Opnd::Shifted, kFlagsOutsideIt, type>;
    return true;
}

// Shift by the amount in a register: the value shifted is Rdn and the amount comes from Rm. The
// amount is known only at run time, hence a separate executor and no shiftN.
template <SRType type>
bool shiftReg16(Decoded &d, uint32_t i, uint32_t, const CycleTable &)
{
    d.rd = d.rn = uint8_t(bits(i, 2, 0));
    d.rm = uint8_t(bits(i, 5, 3));
    d.fn = &ShiftRegister<type, kFlagsOutsideIt>;
    return true;
}

// The three-register form. Example: 0x1888 has Rm = 2, Rn = 1, Rd = 0 and is ADDS r0, r1, r2.
template <Op op>
bool addSub3(Decoded &d, uint32_t i, uint32_t, const CycleTable &)  // ADD/SUB (register) T1
{
    d.rd = uint8_t(bits(i, 2, 0));
    d.rn = uint8_t(bits(i, 5, 3));
    d.rm = uint8_t(bits(i, 8, 6));
    d.fn = &DataProcessing<op, Opnd::Reg, kFlagsOutsideIt>;
    return true;
}

template <Op op>
bool addSubImm3(Decoded &d, uint32_t i, uint32_t, const CycleTable &)
{
    d.rd = uint8_t(bits(i, 2, 0));
    d.rn = uint8_t(bits(i, 5, 3));
    d.imm = bits(i, 8, 6);
    // For an Opnd::Imm operand shiftN is not a shift amount but the slot in which dpModImm passes
    // on the carry from ThumbExpandImm_C. The forms whose immediate is not expanded put 2 here, a
    // value that is neither of the two carry bits; a new form of that sort has to do the same.
    d.shiftN = 2;
    d.fn = &DataProcessing<op, Opnd::Imm, kFlagsOutsideIt>;
    return true;
}

template <Op op, SetFlags S>
bool imm8(Decoded &d, uint32_t i, uint32_t, const CycleTable &)  // MOV/CMP/ADD/SUB (immediate) with Rdn in 10:8
{
    // rn is set for MOV as well, which does not read it. Since it is at most 7 here, it cannot
    // upset the test for PC operands in decodeInsn.
    d.rd = d.rn = uint8_t(bits(i, 10, 8));
    d.imm = bits(i, 7, 0);
    // The carry slot again, as in addSubImm3: an 8-bit immediate is used as it stands, so no
    // shifter carry comes with it.
    d.shiftN = 2;
    d.fn = &DataProcessing<op, Opnd::Imm, S>;
    return true;
}

// N is the access size in bytes. The register moved goes into d.rd for loads and stores alike, so
// for a store rd is a source; decodeInsn has to allow for that when it asks whether SP is written.
template <unsigned N, bool Signed, bool IsLoad>
bool ldstReg16(Decoded &d, uint32_t i, uint32_t, const CycleTable &t)
{
    d.rd = uint8_t(bits(i, 2, 0));
    d.rn = uint8_t(bits(i, 5, 3));
    d.rm = uint8_t(bits(i, 8, 6));
    // The 16-bit register offset is not scaled. The 32-bit form in ldstReg32 uses the same
    // executors with a shift of 0 to 3, so the field has to hold 0 here.
    d.shiftN = 0;
    if constexpr (IsLoad) {
        d.fn = &Load<N, Signed, Addr::Register, false>;
        d.cycles = t.load;
    } else {
        d.fn = &Store<N, Addr::Register>;
        d.cycles = t.store;
    }
    return true;
}

template <unsigned N, bool IsLoad>
bool ldstImm16(Decoded &d, uint32_t i, uint32_t, const CycleTable &t)
{
    d.rd = uint8_t(bits(i, 2, 0));
    d.rn = uint8_t(bits(i, 5, 3));
    // The offset is encoded in units of the access size. With imm5 = 3 a word access is at offset
    // 12, a halfword at 6 and a byte at 3; 0x68C8 is LDR r0, [r1, #12].
    d.imm = bits(i, 10, 6) * N;
    if constexpr (IsLoad) {
        d.fn = &Load<N, false, Addr::Offset, false>;
        d.cycles = t.load;
    } else {
        d.fn = &Store<N, Addr::Offset>;
        d.cycles = t.store;
    }
    return true;
}

template <bool IsLoad>
bool ldstSp16(Decoded &d, uint32_t i, uint32_t, const CycleTable &t)
{
    d.rd = uint8_t(bits(i, 10, 8));
    // The base is implied by the encoding. As it is an ordinary rn from here on, the executors are
    // those of the Rn forms.
    d.rn = 13;
    // Scaled by the word size, so the reach is 0 to 1020 bytes above SP.
    d.imm = bits(i, 7, 0) * 4;
    if constexpr (IsLoad) {
        d.fn = &Load<4, false, Addr::Offset, false>;
        d.cycles = t.load;
    } else {
        d.fn = &Store<4, Addr::Offset>;
        d.cycles = t.store;
    }
    return true;
}

template <unsigned Bits, bool Signed>
bool extend16(Decoded &d, uint32_t i, uint32_t, const CycleTable &)
{
    d.rd = uint8_t(bits(i, 2, 0));
    d.rm = uint8_t(bits(i, 5, 3));
    // No rotation before the extension; the 32-bit forms in extend32 can ask for one.
    d.shiftN = 0;
    d.fn = &Extend<Bits, Signed>;
    return true;
}

// For the byte reversals, which differ only in the executor: the function itself is the template
// argument.
template <Exec fn>
bool rev16(Decoded &d, uint32_t i, uint32_t, const CycleTable &)
{
    d.rd = uint8_t(bits(i, 2, 0));
    d.rm = uint8_t(bits(i, 5, 3));
    d.fn = fn;
    return true;
}

// Common end of the 16-bit and 32-bit multiple transfers, PUSH and POP among them. It checks
// nothing: an empty list, a base that is also in the list and the like have to be refused by the
// caller, because the rules differ between encodings.
bool multiple(Decoded &d, uint32_t list, bool load, bool db, bool wback, unsigned n, const CycleTable &t)
{
    d.rn = uint8_t(n);
    // Bit k stands for Rk. PUSH moves its extra bit to bit 14 (LR) and POP to bit 15 (PC) before
    // calling, so 0xB510, PUSH {r4, lr}, arrives as 0x4010.
    d.imm = list;
    d.aux = uint8_t(std::popcount(list));
    // No condition here: for a multiple transfer cond holds whether the base is written back.
    // decodeInsn reads it in that sense when it picks Kind::Push and Kind::Pop.
    d.cond = wback;
    // Two registers cost 1 + 2 = 3 with the chip's table and 1 with the one-cycle table. Sixteen
    // would give 17, so the result fits the byte.
    d.cycles = uint8_t(multipleCycles(t, d.aux));
    if (load) {
        // Whether PC is in the list is settled at decode and becomes a template argument, so a
        // load without PC needs no test for a branch when it runs.
        bool pc = list & 0x8000;  // the refill is added when PC is written
        d.fn = db ? (pc ? &LoadMultiple<true, true> : &LoadMultiple<true, false>)
                  : (pc ? &LoadMultiple<false, true> : &LoadMultiple<false, false>);
    } else {
        d.fn = db ? &StoreMultiple<true> : &StoreMultiple<false>;
    }
    return true;
}

// The cost is passed as a pointer to a CycleTable member, not as a number, because the table in
// use is known only at run time: the same row gives the chip's cost or the one-cycle cost
// depending on t.
template <Exec fn, uint8_t CycleTable::*cost>
bool simple(Decoded &d, uint32_t, uint32_t, const CycleTable &t)
{
    d.fn = fn;
    d.cycles = t.*cost;
    return true;
}

// --- 32-bit decode helpers.

template <Op op>
bool dpShifted(Decoded &d, uint32_t i, uint32_t, const CycleTable &)
{
    // Shared by the rows of the shifted-register group. The rows that fix a field at 1111, such as
    // TST ahead of AND and MOV ahead of ORR, come first in kRows, so op already tells which fields
    // mean something.
    unsigned n = bits(i, 19, 16), rd = bits(i, 11, 8), m = bits(i, 3, 0);
    bool s = bit(i, 20);
    d.rn = uint8_t(n), d.rd = uint8_t(rd), d.rm = uint8_t(m);
    // Leaving 15 in rn would make decodeInsn take the move for an instruction that reads PC, and
    // it would lose Kind::Plain.
    if constexpr (op == Op::MOV || op == Op::MVN)
        d.rn = 0;  // n is 1111: not read
    // SP and PC are not valid as the second operand in any operation of this group.
    if (badReg(m))
        return false;
    // With S set, 1111 as Rd denotes the compare forms, which have rows of their own earlier. An
    // Rd of 15 that still arrives here is therefore an invalid form and is refused.
    if constexpr (writesResult(op)) {
        if (rd == 15)
            return false;
        // SP can be a result only of ADD and SUB that also start from SP, that is, when adjusting
        // the stack pointer.
        if (rd == 13 && !((op == Op::ADD || op == Op::SUB) && n == 13))
            return false;
    } else {
        (void)rd;
    }
    // SP as first operand is accepted for ADD and SUB and for the two compares built on them, CMP
    // and CMN. PC is accepted for none.
    if constexpr (op != Op::MOV && op != Op::MVN)
        if (n == 15 || (n == 13 && op != Op::ADD && op != Op::SUB && op != Op::CMP && op != Op::CMN))
            return false;
    // shiftedOperand does more than look up the executor: it also writes shiftType and shiftN into
    // d.
    d.fn = shiftedOperand<op>(d, i, s || !writesResult(op));
    return true;
}

// Joins the scattered fields i:imm3:imm8 into one 12-bit number: bit 26 set, imm3 = 2 and imm8 =
// 0x34 give 0x800 + 0x200 + 0x34 = 0xA34. dpModImm expands the result further, while ADR and the
// 12-bit ADD and SUB rows use it as a plain number.
uint32_t imm12(uint32_t i) { return bit(i, 26) << 11 | bits(i, 14, 12) << 8 | bits(i, 7, 0); }

template <Op op>
bool dpModImm(Decoded &d, uint32_t i, uint32_t, const CycleTable &)
{
    unsigned n = bits(i, 19, 16), rd = bits(i, 11, 8);
    // The compare forms exist to set flags, so they get the flag-setting executor whatever bit 20
    // says.
    bool s = bit(i, 20) || !writesResult(op);
    int carry;
    // The 12 bits are a code, not a value: either a byte repeated in a pattern or a byte with its
    // top bit set, rotated. 0x1FF, for example, expands to 0x00FF00FF. Expanding it here saves
    // doing so on each execution.
    d.imm = ThumbExpandImm_C(imm12(i), carry);
    // A rotated immediate supplies a carry for the logical operations, and shiftN is where the Imm
    // executors get it. It is not a shift amount here.
    d.shiftN = uint8_t(carry);
    d.rn = uint8_t(n), d.rd = uint8_t(rd);
    if constexpr (op == Op::MOV || op == Op::MVN)
        d.rn = 0;
    // The same register rules as in dpShifted, less the one for Rm, which this form does not have.
    if constexpr (writesResult(op)) {
        if (rd == 15)
            return false;
        if (rd == 13 && !((op == Op::ADD || op == Op::SUB) && n == 13))
            return false;
    }
    if constexpr (op != Op::MOV && op != Op::MVN)
        if (n == 15 || (n == 13 && op != Op::ADD && op != Op::SUB && op != Op::CMP && op != Op::CMN))
            return false;
    d.fn = dp<op, Opnd::Imm>(s);
    return true;
}

// Load/store single, 32-bit. N bytes, Signed, IsLoad; form: 12-bit
// offset (T2/T3 "imm12"), 8-bit with P/U/W ("imm8"), register, literal.
template <unsigned N, bool Signed, bool IsLoad>
bool ldstImm12(Decoded &d, uint32_t i, uint32_t, const CycleTable &t)
{
    unsigned n = bits(i, 19, 16), rt = bits(i, 15, 12);
    d.rn = uint8_t(n), d.rd = uint8_t(rt);
    // An unsigned offset of 0 to 4095 bytes, not scaled by the access size, unlike in the 16-bit
    // forms.
    d.imm = bits(i, 11, 0);
    if constexpr (IsLoad) {
        d.cycles = t.load;
        // With Rt = 15 only a word load is a real load, and it is a branch. It needs the executor
        // instance that writes PC, which is why this case comes before the general one.
        if (rt == 15) {
            if constexpr (N == 4) {
                d.fn = &Load<4, false, Addr::Offset, true>;
                return true;
            }
            d.fn = &NOP;  // PLD, PLI, and the unallocated hints
            return true;
        }
        // SP may be loaded with a word but not with a byte or halfword. The store branch below
        // applies the same rule to its source.
        if (rt == 13 && N != 4)
            return false;
        d.fn = &Load<N, Signed, Addr::Offset, false>;
    } else {
        d.cycles = t.store;
        if (rt == 15 || (rt == 13 && N != 4))
            return false;
        d.fn = &Store<N, Addr::Offset>;
    }
    // Matters for stores, where PC as base is invalid. Loads with Rn = 15 have been taken by the
    // literal rows, which stand earlier in kRows.
    return n != 15;
}

template <unsigned N, bool Signed, bool IsLoad>
bool ldstImm8(Decoded &d, uint32_t i, uint32_t, const CycleTable &t)
{
    unsigned n = bits(i, 19, 16), rt = bits(i, 15, 12);
    // P chooses between indexing before and after the access, U between adding and subtracting, W
    // asks for the base to be written back.
    bool p = bit(i, 10), u = bit(i, 9), w = bit(i, 8);
    d.rn = uint8_t(n), d.rd = uint8_t(rt);
    // A subtracted offset is stored as its two's complement, so the executor can simply add. STR
    // r0, [sp, #-4]! has U = 0 and imm8 = 4, which gives 0xFFFFFFFC; adding that wraps round to SP
    // - 4.
    d.imm = u ? bits(i, 7, 0) : 0u - bits(i, 7, 0);
    // P = 0 with W = 0 would neither apply the offset nor write it back and is not a valid
    // encoding. Refusing it here lets the choice of mode below take P = 0 to mean post-indexed.
    if (n == 15 || (!p && !w))
        return false;
    // With write-back the base and the transferred register must differ, or both the new address
    // and the data would claim the same register.
    if (w && n == rt)
        return false;
    // P = 0 is post-indexed, P = 1 with W = 1 is pre-indexed, and P = 1 with W = 0 is a plain
    // offset. LDR pc, [sp], #4, the one-register POP of PC, has P = 0, U = 1, W = 1 and comes out
    // as PostIndex.
    Addr mode = !p ? Addr::PostIndex : w ? Addr::PreIndex : Addr::Offset;
    bool toPC = false;
    if constexpr (IsLoad) {
        d.cycles = t.load;
        if (rt == 15) {
            // Of the byte and halfword loads with Rt = 15 only the plain negative-offset form is
            // accepted, as a hint without effect. The rest of that space is refused.
            if (N != 4) {  // PLD/PLI (imm8, minus) and hints
                if (p && !u && !w) {
                    d.fn = &NOP;
                    return true;
                }
                return false;
            }
            toPC = true;
        } else if (rt == 13 && N != 4) {
            return false;
        }
    } else {
        d.cycles = t.store;
        if (rt == 15 || (rt == 13 && N != 4))
            return false;
    }
    if constexpr (IsLoad) {
        // The load into PC has separate instances, chosen here for each addressing mode, because
        // writing PC is a branch with a refill to account for.
        if (toPC) {
            if constexpr (N == 4)
                d.fn = mode == Addr::Offset ? &Load<4, false, Addr::Offset, true>
                       : mode == Addr::PreIndex ? &Load<4, false, Addr::PreIndex, true>
                                                : &Load<4, false, Addr::PostIndex, true>;
        } else {
            d.fn = mode == Addr::Offset ? &Load<N, Signed, Addr::Offset, false>
                   : mode == Addr::PreIndex ? &Load<N, Signed, Addr::PreIndex, false>
                                            : &Load<N, Signed, Addr::PostIndex, false>;
        }
    } else {
        d.fn = mode == Addr::Offset ? &Store<N, Addr::Offset>
               : mode == Addr::PreIndex ? &Store<N, Addr::PreIndex>
                                        : &Store<N, Addr::PostIndex>;
    }
    return true;
}

template <unsigned N, bool Signed, bool IsLoad>
bool ldstReg32(Decoded &d, uint32_t i, uint32_t, const CycleTable &t)
{
    unsigned n = bits(i, 19, 16), rt = bits(i, 15, 12), m = bits(i, 3, 0);
    d.rn = uint8_t(n), d.rd = uint8_t(rt), d.rm = uint8_t(m);
    // The index register can be shifted left by 0 to 3, which scales it by 1, 2, 4 or 8.
    d.shiftN = uint8_t(bits(i, 5, 4));
    // As in ldstImm12, the test of the base is there for stores: a load with Rn = 15 has already
    // matched a literal row.
    if (n == 15 || badReg(m))
        return false;
    if constexpr (IsLoad) {
        d.cycles = t.load;
        if (rt == 15) {
            if constexpr (N == 4) {
                d.fn = &Load<4, false, Addr::Register, true>;
                return true;
            }
            // A byte or halfword load with Rt = 15 is a hint. It does nothing, but keeps the cost
            // of a load set above.
            d.fn = &NOP;
            return true;
        }
        if (rt == 13 && N != 4)
            return false;
        d.fn = &Load<N, Signed, Addr::Register, false>;
    } else {
        d.cycles = t.store;
        if (rt == 15 || (rt == 13 && N != 4))
            return false;
        d.fn = &Store<N, Addr::Register>;
    }
    return true;
}

// The address is fixed by the instruction's own place, so it is worked out here once and stored in
// imm as an absolute address. That makes the decoded form good for this pc only.
template <unsigned N, bool Signed>
bool ldrLiteral32(Decoded &d, uint32_t i, uint32_t pc, const CycleTable &t)
{
    unsigned rt = bits(i, 15, 12);
    // PC reads as the instruction's address plus 4, rounded down to a word. At pc = 0x102 that is
    // 0x106 rounded to 0x104, so the same halfwords give different offsets from the instruction
    // depending on its alignment.
    uint32_t base = Align(pc + 4, 4);
    d.imm = bit(i, 23) ? base + bits(i, 11, 0) : base - bits(i, 11, 0);
    d.rd = uint8_t(rt);
    d.cycles = t.load;
    if (rt == 15) {
        if constexpr (N == 4)
            d.fn = &Load<4, false, Addr::Literal, true>;
        else
            d.fn = &NOP;  // PLD/PLI (literal)
        return true;
    }
    if (rt == 13 && N != 4)
        return false;
    d.fn = &Load<N, Signed, Addr::Literal, false>;
    return true;
}

// Rt goes into rd and Rt2 into ra, for loads and stores alike. The rows for the exclusive accesses
// and table branches overlap this pattern and have to stay ahead of it in kRows.
bool ldstDual(Decoded &d, uint32_t i, uint32_t pc, const CycleTable &t, bool load)
{
    unsigned n = bits(i, 19, 16), rt = bits(i, 15, 12), rt2 = bits(i, 11, 8);
    bool p = bit(i, 24), u = bit(i, 23), w = bit(i, 21);
    d.rn = uint8_t(n), d.rd = uint8_t(rt), d.ra = uint8_t(rt2);
    // The offset counts words: imm8 = 2 is 8 bytes, or 0xFFFFFFF8 when U is 0.
    uint32_t off = bits(i, 7, 0) * 4;
    d.imm = u ? off : 0u - off;
    d.cycles = uint8_t(multipleCycles(t, 2));
    if (!p && !w)
        return false;
    // Write-back must not compete with either of the two transferred registers.
    if (w && (n == rt || n == rt2))
        return false;
    // A load of one register twice would leave open which word it ends up with, so it is refused.
    // A store may name the same register twice.
    if (badReg(rt) || badReg(rt2) || (load && rt == rt2))
        return false;
    // PC as base is for loads only and cannot be written back. The signed offset already in imm is
    // then turned into an absolute address, as in ldrLiteral32.
    if (n == 15) {
        if (!load || w)
            return false;
        d.imm = Align(pc + 4, 4) + d.imm;
        d.fn = &LoadDual<Addr::Literal>;
        return true;
    }
    Addr mode = !p ? Addr::PostIndex : w ? Addr::PreIndex : Addr::Offset;
    if (load)
        d.fn = mode == Addr::Offset ? &LoadDual<Addr::Offset>
               : mode == Addr::PreIndex ? &LoadDual<Addr::PreIndex>
                                        : &LoadDual<Addr::PostIndex>;
    else
        d.fn = mode == Addr::Offset ? &StoreDual<Addr::Offset>
               : mode == Addr::PreIndex ? &StoreDual<Addr::PreIndex>
                                        : &StoreDual<Addr::PostIndex>;
    return true;
}

// Applies the checks of the 32-bit encodings, which are stricter than those of the 16-bit ones,
// and hands the rest to multiple.
bool multiple32(Decoded &d, uint32_t i, const CycleTable &t, bool load, bool db)
{
    unsigned n = bits(i, 19, 16);
    bool w = bit(i, 21);
    uint32_t list = bits(i, 15, 0);
    // Lists of fewer than two registers are invalid here, and SP (bit 13) may not be in the list.
    // The 16-bit PUSH and POP do accept a single register and test only for an empty list.
    if (n == 15 || std::popcount(list) < 2 || (list & 0x2000))
        return false;
    if (load) {
        // LR and PC cannot be loaded together. A store needs no such test, because its pattern
        // fixes the PC bit at 0.
        if ((list & 0xC000) == 0xC000)
            return false;
    }
    // A base that is written back may not be in the list. The 16-bit LDM solves the same conflict
    // differently: its row drops the write-back when Rn is in the list.
    if (w && (list >> n & 1))
        return false;
    return multiple(d, list, load, db, w, n, t);
}

template <Exec fn>
bool regRdRm32(Decoded &d, uint32_t i, uint32_t, const CycleTable &)  // CLZ, RBIT, REV*: Rm twice
{
    unsigned m = bits(i, 3, 0), m2 = bits(i, 19, 16), rd = bits(i, 11, 8);
    // The encoding holds Rm in two places, and an instruction where they disagree is invalid. The
    // pattern cannot express that two fields are equal, so it is tested here.
    if (m != m2 || badReg(m) || badReg(rd))
        return false;
    d.rd = uint8_t(rd), d.rm = uint8_t(m);
    d.fn = fn;
    return true;
}

template <unsigned Bits, bool Signed>
bool extend32(Decoded &d, uint32_t i, uint32_t, const CycleTable &)
{
    unsigned m = bits(i, 3, 0), rd = bits(i, 11, 8);
    if (badReg(m) || badReg(rd))
        return false;
    d.rd = uint8_t(rd), d.rm = uint8_t(m);
    // Rotation by whole bytes before extending: the field 0 to 3 gives 0, 8, 16 or 24, so UXTB
    // with 2 picks out bits 23:16.
    d.shiftN = uint8_t(bits(i, 5, 4) * 8);
    d.fn = &Extend<Bits, Signed>;
    return true;
}

template <SRType type>
bool shiftReg32(Decoded &d, uint32_t i, uint32_t, const CycleTable &)
{
    unsigned n = bits(i, 19, 16), rd = bits(i, 11, 8), m = bits(i, 3, 0);
    if (badReg(n) || badReg(rd) || badReg(m))
        return false;
    d.rd = uint8_t(rd), d.rn = uint8_t(n), d.rm = uint8_t(m);
    // Unlike the 16-bit shifts, these say in bit 20 whether to set flags, so being in an IT block
    // makes no difference.
    d.fn = bit(i, 20) ? &ShiftRegister<type, kFlags> : &ShiftRegister<type, kNoFlags>;
    return true;
}

// HasRa tells MLA and MLS from the plain MUL. The MUL row, with 1111 in the Ra field, must come
// before MLA, whose pattern covers it too.
template <Exec fn, uint8_t CycleTable::*cost, bool HasRa>
bool mul32(Decoded &d, uint32_t i, uint32_t, const CycleTable &t)
{
    unsigned n = bits(i, 19, 16), ra = bits(i, 15, 12), rd = bits(i, 11, 8), m = bits(i, 3, 0);
    if (badReg(n) || badReg(rd) || badReg(m) || (HasRa && badReg(ra)))
        return false;
    // Without an accumulator the field is 1111: not R15 read, and the
    // multiply is plain.
    d.rd = uint8_t(rd), d.rn = uint8_t(n), d.rm = uint8_t(m), d.ra = uint8_t(HasRa ? ra : rd);
    d.fn = fn;
    d.cycles = t.*cost;
    return true;
}

template <bool Signed, bool Accumulate>
bool mulLong32(Decoded &d, uint32_t i, uint32_t, const CycleTable &t)
{
    unsigned n = bits(i, 19, 16), lo = bits(i, 15, 12), hi = bits(i, 11, 8), m = bits(i, 3, 0);
    // The two halves of the 64-bit result need different registers. Without this test the second
    // half written would destroy the first.
    if (badReg(n) || badReg(lo) || badReg(hi) || badReg(m) || lo == hi)
        return false;
    // The low word's register goes into rd, the high word's into ra. When accumulating, the same
    // pair also holds the value added to.
    d.rd = uint8_t(lo), d.ra = uint8_t(hi), d.rn = uint8_t(n), d.rm = uint8_t(m);
    d.fn = &MultiplyLong<Signed, Accumulate>;
    d.cycles = t.longMul;
    return true;
}

template <bool Signed>
bool div32(Decoded &d, uint32_t i, uint32_t, const CycleTable &t)
{
    unsigned n = bits(i, 19, 16), rd = bits(i, 11, 8), m = bits(i, 3, 0);
    if (badReg(n) || badReg(rd) || badReg(m))
        return false;
    d.rd = uint8_t(rd), d.rn = uint8_t(n), d.rm = uint8_t(m);
    d.fn = &Divide<Signed>;
    // Only the least cost can be known at decode; the rest depends on the operands. For 1000 / 10,
    // divideCycles counts q = 28 - 22 + 1 = 7 quotient bits and gives 2 + 3 = 5 with the chip's
    // table, of which 2 are entered here.
    d.cycles = t.divMin;
    return true;
}

// Target of a conditional branch. J2 and J1 go in as they stand, J2 above J1, to make a 21-bit
// signed offset, about 1 MB either way. The halfword offset is shifted left by 1, so the target is
// even.
uint32_t branchT3(uint32_t i, uint32_t pc)
{
    uint32_t s = bit(i, 26), j1 = bit(i, 13), j2 = bit(i, 11);
    uint32_t imm = s << 20 | j2 << 19 | j1 << 18 | bits(i, 21, 16) << 12 | bits(i, 10, 0) << 1;
    return pc + 4 + SignExtend(imm, 21);
}

// Target of B and BL without a condition: a 25-bit signed offset, about 16 MB either way. As an
// example, the halfwords F7FF FFFE give S = I1 = I2 = 1 and an offset of -4, so the branch goes to
// its own address.
uint32_t branchT4(uint32_t i, uint32_t pc)
{
    uint32_t s = bit(i, 26), j1 = bit(i, 13), j2 = bit(i, 11);
    uint32_t i1 = !(j1 ^ s), i2 = !(j2 ^ s);
    uint32_t imm = s << 24 | i1 << 23 | i2 << 22 | bits(i, 25, 16) << 12 | bits(i, 10, 0) << 1;
    return pc + 4 + SignExtend(imm, 25);
}

// --- The rows.

constexpr uint16_t kB = kEncBranch, kL = kEncLoad, kS = kEncStore, kSys = kEncSystem, kF = kEncSetsFlags;

// Makes a row from a body written in place. The body comes last and as __VA_ARGS__, so it may
// contain commas; the + turns the lambda, which captures nothing, into the function pointer that
// Row holds. The casts to void quiet warnings about parameters a body does not use.
#define ROW(pattern, name, flags, ...) {pattern, name, uint16_t(flags), +[](Decoded &d, uint32_t i, uint32_t pc, const CycleTable &t) -> bool { (void)d, (void)i, (void)pc, (void)t; __VA_ARGS__ }}
// A row whose decode function already exists. The function is written in parentheses in the rows,
// since the commas between its template arguments would otherwise split it into several macro
// arguments.
#define FN(pattern, name, flags, fn) {pattern, name, uint16_t(flags), fn}

// Order is part of the meaning, as the first match wins. A special case has to precede the pattern
// that covers it: the hints before IT, UDF and SVC before B T1, TST before AND, ADR before ADD,
// BFC before BFI, the literal loads before the Rn forms, and the coprocessor row last. The 16-bit
// rows must all come before the 32-bit ones, because Table divides the list at the first 32-bit
// row. A refusal does not send the search on to later rows.
const Row kRows[] = {
    // A5.2.1 Shift (immediate), add, subtract, move, and compare
    FN("00000 00000 mmm ddd", "MOV (register) T2", kF, (&shiftImm16<SRType_LSL>)),
    FN("00000 iiiii mmm ddd", "LSL (immediate) T1", kF, (&shiftImm16<SRType_LSL>)),
    FN("00001 iiiii mmm ddd", "LSR (immediate) T1", kF, (&shiftImm16<SRType_LSR>)),
    FN("00010 iiiii mmm ddd", "ASR (immediate) T1", kF, (&shiftImm16<SRType_ASR>)),
    FN("0001100 mmm nnn ddd", "ADD (register) T1", kF, (&addSub3<Op::ADD>)),
    FN("0001101 mmm nnn ddd", "SUB (register) T1", kF, (&addSub3<Op::SUB>)),
    FN("0001110 iii nnn ddd", "ADD (immediate) T1", kF, (&addSubImm3<Op::ADD>)),
    FN("0001111 iii nnn ddd", "SUB (immediate) T1", kF, (&addSubImm3<Op::SUB>)),
    FN("00100 ddd iiiiiiii", "MOV (immediate) T1", kF, (&imm8<Op::MOV, kFlagsOutsideIt>)),
    FN("00101 nnn iiiiiiii", "CMP (immediate) T1", kF, (&imm8<Op::CMP, kFlags>)),
    FN("00110 ddd iiiiiiii", "ADD (immediate) T2", kF, (&imm8<Op::ADD, kFlagsOutsideIt>)),
    FN("00111 ddd iiiiiiii", "SUB (immediate) T2", kF, (&imm8<Op::SUB, kFlagsOutsideIt>)),
    // A5.2.2 Data processing
    FN("010000 0000 mmm ddd", "AND (register) T1", kF, (&dp16Reg<Op::AND, kFlagsOutsideIt>)),
    FN("010000 0001 mmm ddd", "EOR (register) T1", kF, (&dp16Reg<Op::EOR, kFlagsOutsideIt>)),
    FN("010000 0010 mmm ddd", "LSL (register) T1", kF, (&shiftReg16<SRType_LSL>)),
    FN("010000 0011 mmm ddd", "LSR (register) T1", kF, (&shiftReg16<SRType_LSR>)),
    FN("010000 0100 mmm ddd", "ASR (register) T1", kF, (&shiftReg16<SRType_ASR>)),
    FN("010000 0101 mmm ddd", "ADC (register) T1", kF, (&dp16Reg<Op::ADC, kFlagsOutsideIt>)),
    FN("010000 0110 mmm ddd", "SBC (register) T1", kF, (&dp16Reg<Op::SBC, kFlagsOutsideIt>)),
    FN("010000 0111 mmm ddd", "ROR (register) T1", kF, (&shiftReg16<SRType_ROR>)),
    FN("010000 1000 mmm nnn", "TST (register) T1", kF, (&dp16Reg<Op::TST, kFlags>)),
    ROW("010000 1001 nnn ddd", "RSB (immediate) T1", kF,
        d.rd = uint8_t(bits(i, 2, 0)); d.rn = uint8_t(bits(i, 5, 3)); d.imm = 0; d.shiftN = 2;
        d.fn = &DataProcessing<Op::RSB, Opnd::Imm, kFlagsOutsideIt>; return true;),
    FN("010000 1010 mmm nnn", "CMP (register) T1", kF, (&dp16Reg<Op::CMP, kFlags>)),
    FN("010000 1011 mmm nnn", "CMN (register) T1", kF, (&dp16Reg<Op::CMN, kFlags>)),
    FN("010000 1100 mmm ddd", "ORR (register) T1", kF, (&dp16Reg<Op::ORR, kFlagsOutsideIt>)),
    ROW("010000 1101 nnn ddd", "MUL T1", kF,
        d.rd = d.rm = uint8_t(bits(i, 2, 0)); d.rn = uint8_t(bits(i, 5, 3)); d.cycles = t.mul;
        d.fn = &MUL<kFlagsOutsideIt>; return true;),
    FN("010000 1110 mmm ddd", "BIC (register) T1", kF, (&dp16Reg<Op::BIC, kFlagsOutsideIt>)),
    ROW("010000 1111 mmm ddd", "MVN (register) T1", kF,
        d.rd = uint8_t(bits(i, 2, 0)); d.rm = uint8_t(bits(i, 5, 3));
        d.fn = &DataProcessing<Op::MVN, Opnd::Reg, kFlagsOutsideIt>; return true;),
    // A5.2.3 Special data instructions and branch and exchange
    ROW("01000100 D mmmm ddd", "ADD (register) T2", kB,
        unsigned rd = bit(i, 7) << 3 | bits(i, 2, 0), m = bits(i, 6, 3);
        if (rd == 15 && m == 15) return false;
        d.rd = d.rn = uint8_t(rd); d.rm = uint8_t(m);
        if (rd == 15) { d.fn = &AddToPC; d.cycles = t.branch; return true; }
        d.fn = &DataProcessing<Op::ADD, Opnd::Reg, kNoFlags>; return true;),
    ROW("01000101 N mmmm nnn", "CMP (register) T2", kF,
        unsigned n = bit(i, 7) << 3 | bits(i, 2, 0), m = bits(i, 6, 3);
        if ((n < 8 && m < 8) || n == 15 || m == 15) return false;
        d.rn = uint8_t(n); d.rm = uint8_t(m); d.fn = &DataProcessing<Op::CMP, Opnd::Reg, kFlags>; return true;),
    ROW("01000110 D mmmm ddd", "MOV (register) T1", kB,
        unsigned rd = bit(i, 7) << 3 | bits(i, 2, 0), m = bits(i, 6, 3);
        d.rd = uint8_t(rd); d.rm = uint8_t(m);
        if (rd == 15) { d.fn = &MoveToPC; d.cycles = t.branch; return true; }
        d.fn = &DataProcessing<Op::MOV, Opnd::Reg, kNoFlags>; return true;),
    ROW("010001110 mmmm 000", "BX T1", kB,
        d.rm = uint8_t(bits(i, 6, 3)); d.fn = &BX; d.cycles = t.branch; return true;),
    ROW("010001111 mmmm 000", "BLX (register) T1", kB,
        d.rm = uint8_t(bits(i, 6, 3)); d.fn = &BLX; d.cycles = t.branch; return d.rm != 15;),
    ROW("01001 ttt iiiiiiii", "LDR (literal) T1", kL,
        d.rd = uint8_t(bits(i, 10, 8)); d.imm = Align(pc + 4, 4) + bits(i, 7, 0) * 4;
        d.fn = &Load<4, false, Addr::Literal, false>; d.cycles = t.load; return true;),
    // A5.2.4 Load/store single data item
    FN("0101 000 mmm nnn ttt", "STR (register) T1", kS, (&ldstReg16<4, false, false>)),
    FN("0101 001 mmm nnn ttt", "STRH (register) T1", kS, (&ldstReg16<2, false, false>)),
    FN("0101 010 mmm nnn ttt", "STRB (register) T1", kS, (&ldstReg16<1, false, false>)),
    FN("0101 011 mmm nnn ttt", "LDRSB (register) T1", kL, (&ldstReg16<1, true, true>)),
    FN("0101 100 mmm nnn ttt", "LDR (register) T1", kL, (&ldstReg16<4, false, true>)),
    FN("0101 101 mmm nnn ttt", "LDRH (register) T1", kL, (&ldstReg16<2, false, true>)),
    FN("0101 110 mmm nnn ttt", "LDRB (register) T1", kL, (&ldstReg16<1, false, true>)),
    FN("0101 111 mmm nnn ttt", "LDRSH (register) T1", kL, (&ldstReg16<2, true, true>)),
    FN("01100 iiiii nnn ttt", "STR (immediate) T1", kS, (&ldstImm16<4, false>)),
    FN("01101 iiiii nnn ttt", "LDR (immediate) T1", kL, (&ldstImm16<4, true>)),
    FN("01110 iiiii nnn ttt", "STRB (immediate) T1", kS, (&ldstImm16<1, false>)),
    FN("01111 iiiii nnn ttt", "LDRB (immediate) T1", kL, (&ldstImm16<1, true>)),
    FN("10000 iiiii nnn ttt", "STRH (immediate) T1", kS, (&ldstImm16<2, false>)),
    FN("10001 iiiii nnn ttt", "LDRH (immediate) T1", kL, (&ldstImm16<2, true>)),
    FN("10010 ttt iiiiiiii", "STR (immediate) T2", kS, (&ldstSp16<false>)),
    FN("10011 ttt iiiiiiii", "LDR (immediate) T2", kL, (&ldstSp16<true>)),
    // A5.2.5 Generate PC-relative address, SP-relative address
    ROW("10100 ddd iiiiiiii", "ADR T1", 0,
        d.rd = uint8_t(bits(i, 10, 8)); d.imm = Align(pc + 4, 4) + bits(i, 7, 0) * 4; d.fn = &MoveImmediate; return true;),
    ROW("10101 ddd iiiiiiii", "ADD (SP plus immediate) T1", 0,
        d.rd = uint8_t(bits(i, 10, 8)); d.rn = 13; d.imm = bits(i, 7, 0) * 4; d.shiftN = 2;
        d.fn = &DataProcessing<Op::ADD, Opnd::Imm, kNoFlags>; return true;),
    // A5.2.5 Miscellaneous 16-bit instructions
    ROW("101100000 iiiiiii", "ADD (SP plus immediate) T2", 0,
        d.rd = d.rn = 13; d.imm = bits(i, 6, 0) * 4; d.shiftN = 2;
        d.fn = &DataProcessing<Op::ADD, Opnd::Imm, kNoFlags>; return true;),
    ROW("101100001 iiiiiii", "SUB (SP minus immediate) T1", 0,
        d.rd = d.rn = 13; d.imm = bits(i, 6, 0) * 4; d.shiftN = 2;
        d.fn = &DataProcessing<Op::SUB, Opnd::Imm, kNoFlags>; return true;),
    ROW("1011 k 0 i 1 iiiii nnn", "CBZ, CBNZ T1", kB,
        d.rn = uint8_t(bits(i, 2, 0)); d.cond = uint8_t(bit(i, 11));
        d.imm = pc + 4 + (bit(i, 9) << 6 | bits(i, 7, 3) << 1); d.fn = &CompareAndBranch; d.cycles = t.branch; return true;),
    FN("1011001000 mmm ddd", "SXTH T1", 0, (&extend16<16, true>)),
    FN("1011001001 mmm ddd", "SXTB T1", 0, (&extend16<8, true>)),
    FN("1011001010 mmm ddd", "UXTH T1", 0, (&extend16<16, false>)),
    FN("1011001011 mmm ddd", "UXTB T1", 0, (&extend16<8, false>)),
    ROW("1011010 L rrrrrrrr", "PUSH T1", kS | kEncRegList,
        uint32_t list = bits(i, 7, 0) | bit(i, 8) << 14; if (!list) return false;
        return multiple(d, list, false, true, true, 13, t);),
    ROW("10110110011 k 00 if", "CPS T1", kSys,
        d.cond = uint8_t(bit(i, 4)); d.aux = uint8_t(bits(i, 1, 0)); d.fn = &CPS; d.cycles = t.system;
        return d.aux != 0;),
    FN("1011101000 mmm ddd", "REV T1", 0, (&rev16<&REV>)),
    FN("1011101001 mmm ddd", "REV16 T1", 0, (&rev16<&REV16>)),
    FN("1011101011 mmm ddd", "REVSH T1", 0, (&rev16<&REVSH>)),
    ROW("1011110 P rrrrrrrr", "POP T1", kL | kB | kEncRegList,
        uint32_t list = bits(i, 7, 0) | bit(i, 8) << 15; if (!list) return false;
        return multiple(d, list, true, false, true, 13, t);),
    FN("10111110 iiiiiiii", "BKPT T1", kEncException, (&simple<&BKPT, &CycleTable::system>)),
    FN("10111111 0000 0000", "NOP T1", kSys, (&simple<&NOP, &CycleTable::system>)),
    FN("10111111 0001 0000", "YIELD T1", kSys, (&simple<&NOP, &CycleTable::system>)),
    FN("10111111 0010 0000", "WFE T1", kSys, (&simple<&WFE, &CycleTable::system>)),
    FN("10111111 0011 0000", "WFI T1", kSys, (&simple<&WFI, &CycleTable::system>)),
    FN("10111111 0100 0000", "SEV T1", kSys, (&simple<&SEV, &CycleTable::system>)),
    FN("10111111 oooo 0000", "NOP-compatible hint T1", kSys, (&simple<&NOP, &CycleTable::system>)),
    ROW("10111111 cccc kkkk", "IT T1", kEncIt,
        unsigned first = bits(i, 7, 4), mask = bits(i, 3, 0);
        if (first == 15 || (first == 14 && std::popcount(mask) != 1)) return false;
        d.imm = bits(i, 7, 0); d.fn = &IT; d.cycles = t.system; return true;),
    // A5.2 Store/load multiple, conditional branch, SVC, unconditional branch
    ROW("11000 nnn rrrrrrrr", "STM T1", kS | kEncRegList,
        uint32_t list = bits(i, 7, 0); if (!list) return false;
        return multiple(d, list, false, false, true, bits(i, 10, 8), t);),
    ROW("11001 nnn rrrrrrrr", "LDM T1", kL | kEncRegList,
        uint32_t list = bits(i, 7, 0); unsigned n = bits(i, 10, 8); if (!list) return false;
        return multiple(d, list, true, false, !(list >> n & 1), n, t);),
    FN("11011110 iiiiiiii", "UDF T1", kEncException, (&simple<&Undefined, &CycleTable::system>)),
    FN("11011111 iiiiiiii", "SVC T1", kEncException, (&simple<&SVC, &CycleTable::system>)),
    ROW("1101 cccc iiiiiiii", "B T1", kB,
        d.cond = uint8_t(bits(i, 11, 8)); d.imm = pc + 4 + SignExtend(bits(i, 7, 0) << 1, 9);
        d.fn = &BCond; d.cycles = t.branch; return true;),
    ROW("11100 iiiiiiiiiii", "B T2", kB,
        d.imm = pc + 4 + SignExtend(bits(i, 10, 0) << 1, 12); d.fn = &B; d.cycles = t.branch; return true;),

    // A5.3.5 Load Multiple and Store Multiple
    ROW("1110100010w0nnnn 0k0rrrrrrrrrrrrr", "STM T2", kS | kEncRegList, return multiple32(d, i, t, false, false);),
    ROW("1110100010w1nnnn pk0rrrrrrrrrrrrr", "LDM T2", kL | kB | kEncRegList, return multiple32(d, i, t, true, false);),
    ROW("1110100100w0nnnn 0k0rrrrrrrrrrrrr", "STMDB T1", kS | kEncRegList, return multiple32(d, i, t, false, true);),
    ROW("1110100100w1nnnn pk0rrrrrrrrrrrrr", "LDMDB T1", kL | kB | kEncRegList, return multiple32(d, i, t, true, true);),
    // A5.3.6 Load/store dual or exclusive, table branch
    ROW("111010000100nnnn ttttddddiiiiiiii", "STREX T1", kS | kL,
        unsigned n = bits(i, 19, 16), rt = bits(i, 15, 12), rd = bits(i, 11, 8);
        if (badReg(rd) || badReg(rt) || n == 15 || rd == n || rd == rt) return false;
        d.rd = uint8_t(rd); d.ra = uint8_t(rt); d.rn = uint8_t(n); d.imm = bits(i, 7, 0) * 4;
        d.fn = &StoreExclusive<4>; d.cycles = t.store; return true;),
    ROW("111010000101nnnn tttt1111iiiiiiii", "LDREX T1", kL,
        unsigned n = bits(i, 19, 16), rt = bits(i, 15, 12);
        if (badReg(rt) || n == 15) return false;
        d.rd = uint8_t(rt); d.rn = uint8_t(n); d.imm = bits(i, 7, 0) * 4;
        d.fn = &LoadExclusive<4>; d.cycles = t.load; return true;),
    ROW("111010001100nnnn tttt11110100dddd", "STREXB T1", kS | kL,
        unsigned n = bits(i, 19, 16), rt = bits(i, 15, 12), rd = bits(i, 3, 0);
        if (badReg(rd) || badReg(rt) || n == 15 || rd == n || rd == rt) return false;
        d.rd = uint8_t(rd); d.ra = uint8_t(rt); d.rn = uint8_t(n); d.imm = 0;
        d.fn = &StoreExclusive<1>; d.cycles = t.store; return true;),
    ROW("111010001100nnnn tttt11110101dddd", "STREXH T1", kS | kL,
        unsigned n = bits(i, 19, 16), rt = bits(i, 15, 12), rd = bits(i, 3, 0);
        if (badReg(rd) || badReg(rt) || n == 15 || rd == n || rd == rt) return false;
        d.rd = uint8_t(rd); d.ra = uint8_t(rt); d.rn = uint8_t(n); d.imm = 0;
        d.fn = &StoreExclusive<2>; d.cycles = t.store; return true;),
    ROW("111010001101nnnn 111100000000mmmm", "TBB T1", kB | kL,
        unsigned n = bits(i, 19, 16), m = bits(i, 3, 0);
        if (n == 13 || badReg(m)) return false;
        d.rn = uint8_t(n); d.rm = uint8_t(m); d.fn = &TableBranch<false>; d.cycles = t.tableBranch; return true;),
    ROW("111010001101nnnn 111100000001mmmm", "TBH T1", kB | kL,
        unsigned n = bits(i, 19, 16), m = bits(i, 3, 0);
        if (n == 13 || badReg(m)) return false;
        d.rn = uint8_t(n); d.rm = uint8_t(m); d.fn = &TableBranch<true>; d.cycles = t.tableBranch; return true;),
    ROW("111010001101nnnn tttt111101001111", "LDREXB T1", kL,
        unsigned n = bits(i, 19, 16), rt = bits(i, 15, 12);
        if (badReg(rt) || n == 15) return false;
        d.rd = uint8_t(rt); d.rn = uint8_t(n); d.imm = 0; d.fn = &LoadExclusive<1>; d.cycles = t.load; return true;),
    ROW("111010001101nnnn tttt111101011111", "LDREXH T1", kL,
        unsigned n = bits(i, 19, 16), rt = bits(i, 15, 12);
        if (badReg(rt) || n == 15) return false;
        d.rd = uint8_t(rt); d.rn = uint8_t(n); d.imm = 0; d.fn = &LoadExclusive<2>; d.cycles = t.load; return true;),
    ROW("1110100pu1w0nnnn ttttaaaaiiiiiiii", "STRD (immediate) T1", kS, return ldstDual(d, i, pc, t, false);),
    ROW("1110100pu1w1nnnn ttttaaaaiiiiiiii", "LDRD (immediate, literal) T1", kL, return ldstDual(d, i, pc, t, true);),
    // A5.3.11 Data processing (shifted register)
    FN("111010100001nnnn 0iii1111iiyymmmm", "TST (register) T2", kF, (&dpShifted<Op::TST>)),
    FN("11101010000snnnn 0iiiddddiiyymmmm", "AND (register) T2", kF, (&dpShifted<Op::AND>)),
    FN("11101010001snnnn 0iiiddddiiyymmmm", "BIC (register) T2", kF, (&dpShifted<Op::BIC>)),
    FN("11101010010s1111 0iiiddddiiyymmmm", "MOV (register) T3, LSL/LSR/ASR/ROR/RRX (immediate) T2", kF,
       (&dpShifted<Op::MOV>)),
    FN("11101010010snnnn 0iiiddddiiyymmmm", "ORR (register) T2", kF, (&dpShifted<Op::ORR>)),
    FN("11101010011s1111 0iiiddddiiyymmmm", "MVN (register) T2", kF, (&dpShifted<Op::MVN>)),
    FN("11101010011snnnn 0iiiddddiiyymmmm", "ORN (register) T1", kF, (&dpShifted<Op::ORN>)),
    FN("111010101001nnnn 0iii1111iiyymmmm", "TEQ (register) T1", kF, (&dpShifted<Op::TEQ>)),
    FN("11101010100snnnn 0iiiddddiiyymmmm", "EOR (register) T2", kF, (&dpShifted<Op::EOR>)),
    FN("111010110001nnnn 0iii1111iiyymmmm", "CMN (register) T2", kF, (&dpShifted<Op::CMN>)),
    FN("11101011000snnnn 0iiiddddiiyymmmm", "ADD (register) T3", kF, (&dpShifted<Op::ADD>)),
    FN("11101011010snnnn 0iiiddddiiyymmmm", "ADC (register) T2", kF, (&dpShifted<Op::ADC>)),
    FN("11101011011snnnn 0iiiddddiiyymmmm", "SBC (register) T2", kF, (&dpShifted<Op::SBC>)),
    FN("111010111011nnnn 0iii1111iiyymmmm", "CMP (register) T3", kF, (&dpShifted<Op::CMP>)),
    FN("11101011101snnnn 0iiiddddiiyymmmm", "SUB (register) T2", kF, (&dpShifted<Op::SUB>)),
    FN("11101011110snnnn 0iiiddddiiyymmmm", "RSB (register) T1", kF, (&dpShifted<Op::RSB>)),
    // A5.3.1 Data processing (modified immediate)
    FN("11110i000001nnnn 0iii1111iiiiiiii", "TST (immediate) T1", kF, (&dpModImm<Op::TST>)),
    FN("11110i00000snnnn 0iiiddddiiiiiiii", "AND (immediate) T1", kF, (&dpModImm<Op::AND>)),
    FN("11110i00001snnnn 0iiiddddiiiiiiii", "BIC (immediate) T1", kF, (&dpModImm<Op::BIC>)),
    FN("11110i00010s1111 0iiiddddiiiiiiii", "MOV (immediate) T2", kF, (&dpModImm<Op::MOV>)),
    FN("11110i00010snnnn 0iiiddddiiiiiiii", "ORR (immediate) T1", kF, (&dpModImm<Op::ORR>)),
    FN("11110i00011s1111 0iiiddddiiiiiiii", "MVN (immediate) T1", kF, (&dpModImm<Op::MVN>)),
    FN("11110i00011snnnn 0iiiddddiiiiiiii", "ORN (immediate) T1", kF, (&dpModImm<Op::ORN>)),
    FN("11110i001001nnnn 0iii1111iiiiiiii", "TEQ (immediate) T1", kF, (&dpModImm<Op::TEQ>)),
    FN("11110i00100snnnn 0iiiddddiiiiiiii", "EOR (immediate) T1", kF, (&dpModImm<Op::EOR>)),
    FN("11110i010001nnnn 0iii1111iiiiiiii", "CMN (immediate) T1", kF, (&dpModImm<Op::CMN>)),
    FN("11110i01000snnnn 0iiiddddiiiiiiii", "ADD (immediate) T3", kF, (&dpModImm<Op::ADD>)),
    FN("11110i01010snnnn 0iiiddddiiiiiiii", "ADC (immediate) T1", kF, (&dpModImm<Op::ADC>)),
    FN("11110i01011snnnn 0iiiddddiiiiiiii", "SBC (immediate) T1", kF, (&dpModImm<Op::SBC>)),
    FN("11110i011011nnnn 0iii1111iiiiiiii", "CMP (immediate) T2", kF, (&dpModImm<Op::CMP>)),
    FN("11110i01101snnnn 0iiiddddiiiiiiii", "SUB (immediate) T3", kF, (&dpModImm<Op::SUB>)),
    FN("11110i01110snnnn 0iiiddddiiiiiiii", "RSB (immediate) T2", kF, (&dpModImm<Op::RSB>)),
    // A5.3.3 Data processing (plain binary immediate)
    ROW("11110i1000001111 0iiiddddiiiiiiii", "ADR T3", 0,
        unsigned rd = bits(i, 11, 8); if (badReg(rd)) return false;
        d.rd = uint8_t(rd); d.imm = Align(pc + 4, 4) + imm12(i); d.fn = &MoveImmediate; return true;),
    ROW("11110i100000nnnn 0iiiddddiiiiiiii", "ADD (immediate) T4", 0,
        unsigned n = bits(i, 19, 16), rd = bits(i, 11, 8);
        if (rd == 15 || (rd == 13 && n != 13)) return false;
        d.rd = uint8_t(rd); d.rn = uint8_t(n); d.imm = imm12(i); d.shiftN = 2;
        d.fn = &DataProcessing<Op::ADD, Opnd::Imm, kNoFlags>; return true;),
    ROW("11110i100100iiii 0iiiddddiiiiiiii", "MOV (immediate) T3", 0,
        unsigned rd = bits(i, 11, 8); if (badReg(rd)) return false;
        d.rd = uint8_t(rd); d.imm = bits(i, 19, 16) << 12 | imm12(i); d.fn = &MoveImmediate; return true;),
    ROW("11110i1010101111 0iiiddddiiiiiiii", "ADR T2", 0,
        unsigned rd = bits(i, 11, 8); if (badReg(rd)) return false;
        d.rd = uint8_t(rd); d.imm = Align(pc + 4, 4) - imm12(i); d.fn = &MoveImmediate; return true;),
    ROW("11110i101010nnnn 0iiiddddiiiiiiii", "SUB (immediate) T4", 0,
        unsigned n = bits(i, 19, 16), rd = bits(i, 11, 8);
        if (rd == 15 || (rd == 13 && n != 13)) return false;
        d.rd = uint8_t(rd); d.rn = uint8_t(n); d.imm = imm12(i); d.shiftN = 2;
        d.fn = &DataProcessing<Op::SUB, Opnd::Imm, kNoFlags>; return true;),
    ROW("11110i101100iiii 0iiiddddiiiiiiii", "MOVT T1", 0,
        unsigned rd = bits(i, 11, 8); if (badReg(rd)) return false;
        d.rd = uint8_t(rd); d.imm = bits(i, 19, 16) << 12 | imm12(i); d.fn = &MOVT; return true;),
    ROW("1111001100h0nnnn 0iiiddddii0kkkkk", "SSAT T1", 0,
        unsigned n = bits(i, 19, 16), rd = bits(i, 11, 8), imm5 = bits(i, 14, 12) << 2 | bits(i, 7, 6);
        if (bit(i, 21) && imm5 == 0) return false;  // SSAT16: DSP
        if (badReg(n) || badReg(rd)) return false;
        SRType type; unsigned amount; DecodeImmShift(bits(i, 21, 20), imm5, type, amount);
        d.rd = uint8_t(rd); d.rn = uint8_t(n); d.shiftType = type; d.shiftN = uint8_t(amount);
        d.aux = uint8_t(bits(i, 4, 0) + 1); d.fn = &Saturate<true>; return true;),
    ROW("111100110100nnnn 0iiiddddii0wwwww", "SBFX T1", 0,
        unsigned n = bits(i, 19, 16), rd = bits(i, 11, 8), lsb = bits(i, 14, 12) << 2 | bits(i, 7, 6), w = bits(i, 4, 0);
        if (badReg(n) || badReg(rd) || lsb + w > 31) return false;
        d.rd = uint8_t(rd); d.rn = uint8_t(n); d.shiftN = uint8_t(lsb); d.aux = uint8_t(w);
        d.fn = &BitFieldExtract<true>; return true;),
    ROW("1111001101101111 0iiiddddii0kkkkk", "BFC T1", 0,
        unsigned rd = bits(i, 11, 8), lsb = bits(i, 14, 12) << 2 | bits(i, 7, 6), msb = bits(i, 4, 0);
        if (badReg(rd) || msb < lsb) return false;
        d.rd = uint8_t(rd); d.shiftN = uint8_t(lsb); d.aux = 1;
        d.imm = (msb == 31 ? 0xFFFFFFFFu : (2u << msb) - 1) & ~((1u << lsb) - 1); d.fn = &BFI; return true;),
    ROW("111100110110nnnn 0iiiddddii0kkkkk", "BFI T1", 0,
        unsigned n = bits(i, 19, 16), rd = bits(i, 11, 8), lsb = bits(i, 14, 12) << 2 | bits(i, 7, 6), msb = bits(i, 4, 0);
        if (badReg(rd) || n == 13 || msb < lsb) return false;
        d.rd = uint8_t(rd); d.rn = uint8_t(n); d.shiftN = uint8_t(lsb); d.aux = 0;
        d.imm = (msb == 31 ? 0xFFFFFFFFu : (2u << msb) - 1) & ~((1u << lsb) - 1); d.fn = &BFI; return true;),
    ROW("1111001110h0nnnn 0iiiddddii0kkkkk", "USAT T1", 0,
        unsigned n = bits(i, 19, 16), rd = bits(i, 11, 8), imm5 = bits(i, 14, 12) << 2 | bits(i, 7, 6);
        if (bit(i, 21) && imm5 == 0) return false;  // USAT16: DSP
        if (badReg(n) || badReg(rd)) return false;
        SRType type; unsigned amount; DecodeImmShift(bits(i, 21, 20), imm5, type, amount);
        d.rd = uint8_t(rd); d.rn = uint8_t(n); d.shiftType = type; d.shiftN = uint8_t(amount);
        d.aux = uint8_t(bits(i, 4, 0)); d.fn = &Saturate<false>; return true;),
    ROW("111100111100nnnn 0iiiddddii0wwwww", "UBFX T1", 0,
        unsigned n = bits(i, 19, 16), rd = bits(i, 11, 8), lsb = bits(i, 14, 12) << 2 | bits(i, 7, 6), w = bits(i, 4, 0);
        if (badReg(n) || badReg(rd) || lsb + w > 31) return false;
        d.rd = uint8_t(rd); d.rn = uint8_t(n); d.shiftN = uint8_t(lsb); d.aux = uint8_t(w);
        d.fn = &BitFieldExtract<false>; return true;),
    // A5.3.4 Branches and miscellaneous control
    ROW("111100111000nnnn 1000kk00ssssssss", "MSR T1", kSys,
        unsigned n = bits(i, 19, 16), mask = bits(i, 11, 10), sysm = bits(i, 7, 0);
        if (badReg(n) || mask != 2) return false;  // mask bit 0 writes GE bits: no DSP extension on the M3
        if (!(sysm <= 3 || sysm == 5 || sysm == 6 || sysm == 7 || sysm == 8 || sysm == 9 || (sysm >= 16 && sysm <= 20))) return false;
        d.rn = uint8_t(n); d.imm = sysm; d.aux = uint8_t(mask); d.fn = &MSR; d.cycles = t.system; return true;),
    ROW("11110011101011111000000000000000", "NOP T2", kSys, d.fn = &NOP; d.cycles = t.system; return true;),
    ROW("11110011101011111000000000000001", "YIELD T2", kSys, d.fn = &NOP; d.cycles = t.system; return true;),
    ROW("11110011101011111000000000000010", "WFE T2", kSys, d.fn = &WFE; d.cycles = t.system; return true;),
    ROW("11110011101011111000000000000011", "WFI T2", kSys, d.fn = &WFI; d.cycles = t.system; return true;),
    ROW("11110011101011111000000000000100", "SEV T2", kSys, d.fn = &SEV; d.cycles = t.system; return true;),
    ROW("1111001110101111 10000000 1111oooo", "DBG T1", kSys, d.fn = &NOP; d.cycles = t.system; return true;),
    ROW("1111001110101111 10000000 oooooooo", "NOP-compatible hint T2", kSys, d.fn = &NOP; d.cycles = t.system; return true;),
    ROW("1111001110111111 10001111 0010 1111", "CLREX T1", kSys, d.fn = &CLREX; d.cycles = t.system; return true;),
    ROW("1111001110111111 10001111 0100 oooo", "DSB T1", kSys, d.fn = &NOP; d.cycles = t.barrier; return true;),
    ROW("1111001110111111 10001111 0101 oooo", "DMB T1", kSys, d.fn = &NOP; d.cycles = t.barrier; return true;),
    ROW("1111001110111111 10001111 0110 oooo", "ISB T1", kSys, d.fn = &ISB; d.cycles = t.barrier; return true;),
    ROW("1111001111101111 1000ddddssssssss", "MRS T1", kSys,
        unsigned rd = bits(i, 11, 8), sysm = bits(i, 7, 0);
        if (badReg(rd)) return false;
        if (!(sysm <= 3 || sysm == 5 || sysm == 6 || sysm == 7 || sysm == 8 || sysm == 9 || (sysm >= 16 && sysm <= 20))) return false;
        d.rd = uint8_t(rd); d.imm = sysm; d.fn = &MRS; d.cycles = t.system; return true;),
    ROW("111101111111iiii 1010iiiiiiiiiiii", "UDF T2", kEncException, d.fn = &Undefined; return true;),
    ROW("11110scccciiiiii 10j0jiiiiiiiiiii", "B T3", kB,
        unsigned cond = bits(i, 25, 22); if (cond >= 14) return false;
        d.cond = uint8_t(cond); d.imm = branchT3(i, pc); d.fn = &BCond; d.cycles = t.branch; return true;),
    ROW("11110siiiiiiiiii 10j1jiiiiiiiiiii", "B T4", kB,
        d.imm = branchT4(i, pc); d.fn = &B; d.cycles = t.branch; return true;),
    ROW("11110siiiiiiiiii 11j1jiiiiiiiiiii", "BL T1", kB,
        d.imm = branchT4(i, pc); d.fn = &BL; d.cycles = t.branch; return true;),
    // A5.3.10 Load/store single data item (the literal forms first: Rn = PC)
    FN("11111000u0011111 tttt iiiiiiiiiiii", "LDRB (literal) T1, PLD (literal) T1", kL, (&ldrLiteral32<1, false>)),
    FN("11111001u0011111 tttt iiiiiiiiiiii", "LDRSB (literal) T1, PLI (literal) T3", kL, (&ldrLiteral32<1, true>)),
    FN("11111000u0111111 tttt iiiiiiiiiiii", "LDRH (literal) T1", kL, (&ldrLiteral32<2, false>)),
    FN("11111001u0111111 tttt iiiiiiiiiiii", "LDRSH (literal) T1", kL, (&ldrLiteral32<2, true>)),
    FN("11111000u1011111 tttt iiiiiiiiiiii", "LDR (literal) T2", kL | kB, (&ldrLiteral32<4, false>)),
    FN("111110001000nnnn tttt iiiiiiiiiiii", "STRB (immediate) T2", kS, (&ldstImm12<1, false, false>)),
    FN("111110000000nnnn tttt 1iiiiiiiiiii", "STRB (immediate) T3, STRBT T1", kS, (&ldstImm8<1, false, false>)),
    FN("111110000000nnnn tttt 000000iimmmm", "STRB (register) T2", kS, (&ldstReg32<1, false, false>)),
    FN("111110001010nnnn tttt iiiiiiiiiiii", "STRH (immediate) T2", kS, (&ldstImm12<2, false, false>)),
    FN("111110000010nnnn tttt 1iiiiiiiiiii", "STRH (immediate) T3, STRHT T1", kS, (&ldstImm8<2, false, false>)),
    FN("111110000010nnnn tttt 000000iimmmm", "STRH (register) T2", kS, (&ldstReg32<2, false, false>)),
    FN("111110001100nnnn tttt iiiiiiiiiiii", "STR (immediate) T3", kS, (&ldstImm12<4, false, false>)),
    FN("111110000100nnnn tttt 1iiiiiiiiiii", "STR (immediate) T4, STRT T1, PUSH T3", kS, (&ldstImm8<4, false, false>)),
    FN("111110000100nnnn tttt 000000iimmmm", "STR (register) T2", kS, (&ldstReg32<4, false, false>)),
    FN("111110001001nnnn tttt iiiiiiiiiiii", "LDRB (immediate) T2, PLD (immediate) T1", kL, (&ldstImm12<1, false, true>)),
    FN("111110000001nnnn tttt 1iiiiiiiiiii", "LDRB (immediate) T3, LDRBT T1, PLD T2", kL, (&ldstImm8<1, false, true>)),
    FN("111110000001nnnn tttt 000000iimmmm", "LDRB (register) T2, PLD (register) T1", kL, (&ldstReg32<1, false, true>)),
    FN("111110011001nnnn tttt iiiiiiiiiiii", "LDRSB (immediate) T1, PLI (immediate) T1", kL, (&ldstImm12<1, true, true>)),
    FN("111110010001nnnn tttt 1iiiiiiiiiii", "LDRSB (immediate) T2, LDRSBT T1, PLI T2", kL, (&ldstImm8<1, true, true>)),
    FN("111110010001nnnn tttt 000000iimmmm", "LDRSB (register) T2, PLI (register) T1", kL, (&ldstReg32<1, true, true>)),
    FN("111110001011nnnn tttt iiiiiiiiiiii", "LDRH (immediate) T2", kL, (&ldstImm12<2, false, true>)),
    FN("111110000011nnnn tttt 1iiiiiiiiiii", "LDRH (immediate) T3, LDRHT T1", kL, (&ldstImm8<2, false, true>)),
    FN("111110000011nnnn tttt 000000iimmmm", "LDRH (register) T2", kL, (&ldstReg32<2, false, true>)),
    FN("111110011011nnnn tttt iiiiiiiiiiii", "LDRSH (immediate) T1", kL, (&ldstImm12<2, true, true>)),
    FN("111110010011nnnn tttt 1iiiiiiiiiii", "LDRSH (immediate) T2, LDRSHT T1", kL, (&ldstImm8<2, true, true>)),
    FN("111110010011nnnn tttt 000000iimmmm", "LDRSH (register) T2", kL, (&ldstReg32<2, true, true>)),
    FN("111110001101nnnn tttt iiiiiiiiiiii", "LDR (immediate) T3", kL | kB, (&ldstImm12<4, false, true>)),
    FN("111110000101nnnn tttt 1iiiiiiiiiii", "LDR (immediate) T4, LDRT T1, POP T3", kL | kB, (&ldstImm8<4, false, true>)),
    FN("111110000101nnnn tttt 000000iimmmm", "LDR (register) T2", kL | kB, (&ldstReg32<4, false, true>)),
    // A5.3.12 Data processing (register)
    FN("11111010000snnnn 1111dddd0000mmmm", "LSL (register) T2", kF, (&shiftReg32<SRType_LSL>)),
    FN("11111010001snnnn 1111dddd0000mmmm", "LSR (register) T2", kF, (&shiftReg32<SRType_LSR>)),
    FN("11111010010snnnn 1111dddd0000mmmm", "ASR (register) T2", kF, (&shiftReg32<SRType_ASR>)),
    FN("11111010011snnnn 1111dddd0000mmmm", "ROR (register) T2", kF, (&shiftReg32<SRType_ROR>)),
    FN("1111101000001111 1111dddd10iimmmm", "SXTH T2", 0, (&extend32<16, true>)),
    FN("1111101000011111 1111dddd10iimmmm", "UXTH T2", 0, (&extend32<16, false>)),
    FN("1111101001001111 1111dddd10iimmmm", "SXTB T2", 0, (&extend32<8, true>)),
    FN("1111101001011111 1111dddd10iimmmm", "UXTB T2", 0, (&extend32<8, false>)),
    FN("111110101001mmmm 1111dddd1000mmmm", "REV T2", 0, (&regRdRm32<&REV>)),
    FN("111110101001mmmm 1111dddd1001mmmm", "REV16 T2", 0, (&regRdRm32<&REV16>)),
    FN("111110101001mmmm 1111dddd1010mmmm", "RBIT T1", 0, (&regRdRm32<&RBIT>)),
    FN("111110101001mmmm 1111dddd1011mmmm", "REVSH T2", 0, (&regRdRm32<&REVSH>)),
    FN("111110101011mmmm 1111dddd1000mmmm", "CLZ T1", 0, (&regRdRm32<&CLZ>)),
    // A5.3.16 Multiply, multiply accumulate
    FN("111110110000nnnn 1111dddd0000mmmm", "MUL T2", 0, (&mul32<&MUL<kNoFlags>, &CycleTable::mul, false>)),
    FN("111110110000nnnn aaaadddd0000mmmm", "MLA T1", 0, (&mul32<&MLA, &CycleTable::mla, true>)),
    FN("111110110000nnnn aaaadddd0001mmmm", "MLS T1", 0, (&mul32<&MLS, &CycleTable::mla, true>)),
    // A5.3.17 Long multiply, long multiply accumulate, divide
    FN("111110111000nnnn ddddaaaa0000mmmm", "SMULL T1", 0, (&mulLong32<true, false>)),
    FN("111110111001nnnn 1111dddd1111mmmm", "SDIV T1", 0, (&div32<true>)),
    FN("111110111010nnnn ddddaaaa0000mmmm", "UMULL T1", 0, (&mulLong32<false, false>)),
    FN("111110111011nnnn 1111dddd1111mmmm", "UDIV T1", 0, (&div32<false>)),
    FN("111110111100nnnn ddddaaaa0000mmmm", "SMLAL T1", 0, (&mulLong32<true, true>)),
    FN("111110111110nnnn ddddaaaa0000mmmm", "UMLAL T1", 0, (&mulLong32<false, true>)),
    // A5.3.18 Coprocessor instructions: none on the M3
    ROW("111x11xxxxxxxxxx xxxxxxxxxxxxxxxx", "Coprocessor (CDP, MCR, MRC, LDC, STC, MCRR, MRRC)", kEncCoprocessor,
        if (!isCoprocessorInstruction(i)) return false;
        d.fn = &Coprocessor; return true;),
};

#undef ROW
#undef FN

// The rows in the form used for matching. Built once by table() and only read after that.
struct Table
{
    // Runs parallel to decode: an index returned by match is good for both, so the two must grow
    // together.
    std::vector<EncodingInfo> info;
    // Kept apart from info because info is also handed out by encodings(), whose users have no
    // need of the functions.
    std::vector<DecodeFn> decode;
    // Index of the first 32-bit row. The 0 also means not found yet, which works because row 0 is
    // a 16-bit one.
    size_t first32 = 0;

    Table()
    {
        for (const Row &row : kRows) {
            EncodingInfo e{};
            // The pattern without its spaces, so that an index into it converts directly to a bit
            // number.
            std::string p;
            for (const char *s = row.pattern; *s; ++s)
                if (*s != ' ')
                    p += *s;
            e.width = uint8_t(p.size());
            e.name = row.name;
            e.flags = row.flags;
            int n = int(p.size());
            for (int k = 0; k < n; ++k) {
                // The first character is the most significant bit: index 0 is bit 15 in a 16-bit
                // pattern and bit 31 in a 32-bit one.
                int bitPos = n - 1 - k;
                char ch = p[k];
                if (ch == '0' || ch == '1') {
                    // Only fixed bits enter the mask; letters leave both words at 0 there. PUSH,
                    // 1011010 L rrrrrrrr, gives mask 0xFE00 and value 0xB400, and 0xB510 masked is
                    // 0xB400, a match.
                    e.mask |= 1u << bitPos;
                    e.value |= uint32_t(ch == '1') << bitPos;
                }
            }
            // Register fields: runs of one of the role letters.
            for (int k = 0; k < n;) {
                char ch = p[k];
                // A field is a run of the same letter, so two fields of one role with nothing
                // between them would be taken for one. The same letter in separate places, as with
                // the doubled Rm of CLZ, gives two fields.
                if (ch == 'd' || ch == 'n' || ch == 'm' || ch == 't' || ch == 'a') {
                    int start = k;
                    while (k < n && p[k] == ch)
                        ++k;
                    RegField f{};
                    f.width = uint8_t(k - start);
                    // k is now one past the run, so n - k is the bit number of its last character.
                    // In 0001100 mmm nnn ddd the run of m ends at k = 10 and has its lowest bit at
                    // 16 - 10 = 6.
                    f.lsb = uint8_t(n - k);
                    f.role = ch;
                    // Only Rd and Rn can be split. In 01000100 D mmmm ddd the field d has width 3
                    // at bit 0, and its fourth bit is at bit 7. Without a capital letter in the
                    // pattern highBit keeps its initial value.
                    char high = ch == 'd' ? 'D' : ch == 'n' ? 'N' : 0;
                    if (high)
                        for (int h = 0; h < n; ++h)
                            if (p[h] == high)
                                f.highBit = uint8_t(n - 1 - h);
                    // Four is enough for the present rows: MLA, with Rn, Ra, Rd and Rm, uses them
                    // all. A fifth field would be dropped without notice.
                    if (e.regCount < 4)
                        e.regs[e.regCount++] = f;
                } else {
                    ++k;
                }
            }
            // Later 32-bit rows leave the index alone, so a 16-bit row placed after this point
            // would be searched among the 32-bit ones.
            if (e.width == 32 && !first32)
                first32 = info.size();
            info.push_back(e);
            decode.push_back(row.decode);
        }
    }

    // Finds the row by a linear search in the order of kRows; -1 when none fits. A match says only
    // that the fixed bits agree, and the row's decode function can still refuse the instruction.
    int match(uint32_t insn, unsigned width) const
    {
        // The search is confined to rows of the right width. A 16-bit instruction has zeros in its
        // upper half and must not be compared with 32-bit patterns.
        size_t begin = width == 16 ? 0 : first32, end = width == 16 ? first32 : info.size();
        for (size_t k = begin; k < end; ++k)
            if ((insn & info[k].mask) == info[k].value)
                return int(k);
        return -1;
    }
};

// The table is built on first use and exists once per program, so references and pointers into it
// stay good while the program runs. The language makes the initialisation of such a local static
// happen once, even with several threads.
const Table &table()
{
    static const Table t;
    return t;
}

// The kind of its own of an executor that the run loop carries out in
// place; Kind::Full for the others.
Kind inPlace(Exec fn)
{
// Each of these macros produces one comparison and return for an entry of the in-place lists, so
// the entries are written down in one place. The comparison is by function address: the template
// arguments must be exactly those the decode helpers use, or the instruction stays with the
// general kind.
#define VELTRANE_ALU(kind, op, operand, flags, shift) \
    if (fn == &DataProcessing<Op::op, Opnd::operand, flags, SRType_##shift>) \
        return Kind::kind;
// Only unsigned loads that do not write PC are looked for: the two false arguments are fixed here.
#define VELTRANE_LOAD(kind, bytes, mode) \
    if (fn == &Load<bytes, false, Addr::mode, false>) \
        return Kind::kind;
// Stores have neither a signed form nor one for PC, so size and addressing mode are enough.
#define VELTRANE_STORE(kind, bytes, mode) \
    if (fn == &Store<bytes, Addr::mode>) \
        return Kind::kind;
    // The lists are expanded here with the macros above, which are then undefined, as nothing else
    // needs them.
    VELTRANE_IN_PLACE_ALU(VELTRANE_ALU)
    VELTRANE_IN_PLACE_LOADS(VELTRANE_LOAD)
    VELTRANE_IN_PLACE_STORES(VELTRANE_STORE)
#undef VELTRANE_ALU
#undef VELTRANE_LOAD
#undef VELTRANE_STORE
    if (fn == &Divide<false>)
        return Kind::Udiv;
    // Divides get kinds of their own although decodeInsn keeps them out of Kind::Plain, since
    // their cost is not fixed at decode.
    if (fn == &Divide<true>)
        return Kind::Sdiv;
    // Not an error: the instruction keeps the kind that decodeInsn has already given it.
    return Kind::Full;
}

// Decodes into d; false when no row matches or the row refuses.
bool decodeInsn(Decoded &d, uint32_t insn, unsigned width, uint32_t pc, const CycleTable &t)
{
    // The table supplies the row; what follows sets the defaults, lets the row fill in its fields,
    // and then derives the kind from the executor and the flags.
    const Table &tab = table();
    int k = tab.match(insn, width);
    // Starts from an empty form, since the helpers set only the fields they use and d may hold an
    // earlier instruction.
    d = Decoded{};
    d.size = uint8_t(width / 8);
    // The default cost. Helpers for data processing rely on it and set none; those with another
    // cost overwrite it.
    d.cycles = t.alu;
    if (k < 0)
        return false;
    // A row that succeeds without setting an executor is treated like a refusal, so a true result
    // means that d.fn can be called.
    if (!tab.decode[size_t(k)](d, insn, pc, t) || !d.fn)
        return false;
    // Plain: a register operation that reads no PC. A result written to
    // R15 is never read back, as the next instruction that is not plain sets it.
    constexpr uint16_t kNotPlain = kEncLoad | kEncStore | kEncSystem | kEncException | kEncIt | kEncCoprocessor;
    // The flags belong to the row, not to this instruction, so they can be broader than the case
    // at hand; the next step corrects that for branches.
    uint16_t flags = tab.info[size_t(k)].flags;
    // The rows ADD (register) T2 and MOV (register) T1 carry kEncBranch because Rd may be PC. If
    // it is, they use AddToPC or MoveToPC, so finding the ordinary executor here proves that this
    // one does not branch.
    bool notBranch = !(flags & kEncBranch) || d.fn == &DataProcessing<Op::ADD, Opnd::Reg, kNoFlags> ||
                     d.fn == &DataProcessing<Op::MOV, Opnd::Reg, kNoFlags>;  // ADD/MOV (register) to other than PC
    // Divides are excluded by executor, as their rows have no flag that would do it. The register
    // tests work because helpers clear or replace fields that are 1111 without being read, as
    // dpShifted does with rn for MOV.
    bool plain = notBranch && !(flags & kNotPlain) && d.fn != &Divide<true> && d.fn != &Divide<false> && d.rn != 15 &&
                 d.rm != 15 && d.ra != 15;
    // A first choice, which the steps below may replace by a more specific kind.
    d.kind = plain ? Kind::Plain : d.fn == &IT ? Kind::It : Kind::Full;
    if (d.fn == &B)
        d.cond = 14;  // AL: B<cond> the loop takes in place
    // Kinds for control flow and the stack, recognised by executor. Push and Pop also ask for SP
    // as base and for cond, which in a multiple transfer means write-back; thus STMDB sp! counts
    // as a push, while STMDB sp without write-back stays Full. BX PC stays Full too, as it reads
    // R15.
    if (d.fn == &BCond || d.fn == &B)
        d.kind = Kind::BCond;
    else if (d.fn == &BL)
        d.kind = Kind::Bl;
    else if (d.fn == &CompareAndBranch)
        d.kind = Kind::Cbz;
    else if (d.fn == &StoreMultiple<true> && d.rn == 13 && d.cond)
        d.kind = Kind::Push;
    else if ((d.fn == &LoadMultiple<false, true> || d.fn == &LoadMultiple<false, false>) && d.rn == 13 && d.cond &&
             !(d.imm & (1u << 13)))
        d.kind = Kind::Pop;
    else if (d.fn == &BX && d.rm != 15)
        d.kind = Kind::Bx;
    // In place, PC is in a host register: R15 is not to be read, nor stored.
    // Nor is SP written there, which would need its alignment mask.
    Kind own = inPlace(d.fn);
    // In a store rd is the register read, so SP is no obstacle there. ADD sp, #8 does write it and
    // therefore stays Kind::Plain instead of getting a kind of its own.
    bool writesSp = d.rd == 13 && !isInPlaceStore(own);
    // A plain operation has passed the tests for PC operands already. For loads, stores and
    // divides they are made here, with rd included: it is the destination of a load or the source
    // of a store, and neither may be R15.
    if (own != Kind::Full && !writesSp && (plain || (!isPlain(own) && d.rn != 15 && d.rm != 15 && d.rd != 15)))
        d.kind = own;
    return true;
}

} // namespace

// Fetches one or two halfwords at pc and decodes them. It reports no failure: whatever cannot be
// fetched or decoded becomes an entry that executes Undefined, so the caller gets a usable form in
// each case.
void decodeAt(Core &c, uint32_t pc, Decoded &d)
{
    uint32_t hw1;
    // An instruction fetch outside flash and RAM does not reach here (the
    // run loop faults first); a 32-bit instruction's second half may.
    if (rawRead<2>(c, pc, hw1) != Access::Ok) {
        // No halfword was read, so the width is unknown and the entry is given the smallest size.
        // Like the other paths here and in decodeWord, this one calls seal after the last field is
        // set; a new path has to do so too.
        d = Decoded{};
        d.fn = &Undefined;
        d.size = 2;
        seal(d);
        return;
    }
    // The first halfword alone tells the width: top five bits 11101, 11110 or 11111 begin a 32-bit
    // instruction, while 11100 is the 16-bit B.
    bool wide = isThumb32(uint16_t(hw1));
    uint32_t insn = hw1;
    if (wide) {
        uint32_t hw2;
        // One unsigned comparison checks both ends of a region: an address below the base wraps to
        // a huge offset and fails it. With a flash of 0x10000 bytes, a second half just past the
        // end gives the offset 0x10000, which is not below the size.
        uint32_t off = pc + 2 - c.mem.flashBase, roff = pc + 2 - c.mem.ramBase;
        // The range test comes first so that rawRead is not called for an address outside both
        // memories. Flash and RAM are tested separately, because the second half may lie past the
        // end of one of them.
        if ((off < c.mem.flashSize || roff < c.mem.ramSize) && rawRead<2>(c, pc + 2, hw2) == Access::Ok) {
            // The first halfword goes on top, which is the order in which the 32-bit patterns are
            // written.
            insn = hw1 << 16 | hw2;
        } else {
            d = Decoded{};
            d.fn = &Undefined;  // the second halfword cannot be fetched: treated as undefined
            // The width is known here even though the second half is not, so the entry covers all
            // four bytes.
            d.size = 4;
            seal(d);
            return;
        }
    }
    decodeWord(c, insn, wide ? 32 : 16, pc, d);
}

// Decodes an instruction word that is already at hand. pc is still needed, because branch targets
// and literal addresses are stored in absolute form.
void decodeWord(Core &c, uint32_t insn, unsigned width, uint32_t pc, Decoded &d)
{
    // Work is done on a local copy, so d receives only a finished and sealed entry.
    Decoded out;
    if (!decodeInsn(out, insn, width, pc, *c.t)) {
        // A refusing helper may have left registers, an immediate or even an executor behind:
        // ldstImm12 sets d.fn before its last test. The form is therefore cleared rather than
        // patched.
        out = Decoded{};
        out.fn = &Undefined;
        // The size survives the reset, since the width was given: 2 or 4 bytes.
        out.size = uint8_t(width / 8);
        out.cycles = c.t->alu;
    }
    seal(out);
    d = out;
}

} // namespace board::engine::native

namespace board::engine {

// A view of the table's own vector, not a copy. It stays valid because the table is static and not
// modified after construction. The entries are in matching order, so an earlier entry takes
// precedence where two overlap.
std::span<const EncodingInfo> encodings()
{
    return native::table().info;
}

// Looks only at the fixed bits, so a result does not mean that the instruction can run: 0xB400, a
// PUSH with an empty list, matches the PUSH row here and is still refused by decodable. Returns
// null when no row fits; the pointer otherwise leads into the static table.
const EncodingInfo *matchEncoding(uint32_t insn, unsigned width)
{
    int k = native::table().match(insn, width);
    return k < 0 ? nullptr : &native::table().info[size_t(k)];
}

// Runs the complete decode and throws the result away. UDF and the coprocessor row decode
// successfully, but to executors that stand for instructions the engine does not carry out, so
// they are excluded by name.
bool decodable(uint32_t insn, unsigned width)
{
    // The address and the cycle table passed below do not affect the answer: in the decode
    // functions pc enters only into immediates and the table only into costs, and no refusal
    // depends on either.
    native::Decoded d;
    return native::decodeInsn(d, insn, width, 0x1000, kCortexM3Cycles) && d.fn != &native::Undefined &&
           d.fn != &native::Coprocessor;
}

} // namespace board::engine
