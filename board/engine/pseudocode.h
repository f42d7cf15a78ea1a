// The architecture manual's pseudocode functions that the executors use,
// named as the ARMv7-M Architecture Reference Manual names them (section
// A2.2 "Pseudocode details of operations on ARM core registers", A5.3.2,
// A6.3 "Conditional execution"), each small enough to hold against the
// manual line by line.
#ifndef BOARD_ENGINE_PSEUDOCODE_H
#define BOARD_ENGINE_PSEUDOCODE_H

#include <cstdint>

namespace board::engine::native {

enum SRType : uint8_t { SRType_LSL, SRType_LSR, SRType_ASR, SRType_ROR, SRType_RRX };

struct AddResult
{
    uint32_t result;
    bool carry, overflow;
};

// A2.2.1: x + y + carry_in, with the carry out and the signed overflow.
inline AddResult AddWithCarry(uint32_t x, uint32_t y, bool carryIn)
{
    uint64_t unsignedSum = uint64_t(x) + uint64_t(y) + carryIn;
    uint32_t result = uint32_t(unsignedSum);
    bool carry = (unsignedSum >> 32) != 0;
    bool overflow = ((~(x ^ y) & (x ^ result)) >> 31) != 0;
    return {result, carry, overflow};
}

// AddWithCarry(x, y, 0) and AddWithCarry(x, NOT(y), 1), as the host
// computes them.
inline AddResult AddNoCarry(uint32_t x, uint32_t y)
{
    uint32_t result;
    int32_t ignored;
    bool carry = __builtin_add_overflow(x, y, &result);
    bool overflow = __builtin_add_overflow(int32_t(x), int32_t(y), &ignored);
    return {result, carry, overflow};
}
inline AddResult Subtract(uint32_t x, uint32_t y)
{
    int32_t ignored;
    bool overflow = __builtin_sub_overflow(int32_t(x), int32_t(y), &ignored);
    return {x - y, x >= y, overflow};
}

// A2.2.2: Shift_C for amounts that may exceed 31 (register-controlled shifts
// pass the bottom byte of the register; amount 0 leaves value and carry).
inline uint32_t Shift_C(uint32_t value, SRType type, unsigned amount, bool carryIn, bool &carryOut)
{
    carryOut = carryIn;
    if (type == SRType_RRX) {  // amount is 1
        carryOut = value & 1;
        return (uint32_t(carryIn) << 31) | (value >> 1);
    }
    if (amount == 0)
        return value;
    switch (type) {
    case SRType_LSL:
        if (amount >= 32) {
            carryOut = amount == 32 ? (value & 1) : false;
            return 0;
        }
        carryOut = (value >> (32 - amount)) & 1;
        return value << amount;
    case SRType_LSR:
        if (amount >= 32) {
            carryOut = amount == 32 ? (value >> 31) : false;
            return 0;
        }
        carryOut = (value >> (amount - 1)) & 1;
        return value >> amount;
    case SRType_ASR:
        if (amount >= 32) {
            carryOut = value >> 31;
            return uint32_t(int32_t(value) >> 31);
        }
        carryOut = (value >> (amount - 1)) & 1;
        return uint32_t(int32_t(value) >> amount);
    case SRType_ROR: {
        unsigned r = amount & 31;
        uint32_t result = r ? (value >> r) | (value << (32 - r)) : value;
        carryOut = result >> 31;
        return result;
    }
    default:
        return value;
    }
}

inline uint32_t Shift(uint32_t value, SRType type, unsigned amount, bool carryIn)
{
    bool unused;
    return Shift_C(value, type, amount, carryIn, unused);
}

// A5.3.2 / A7.4.2: DecodeImmShift, the (type, imm5) of a shifted register
// operand as a shift type and amount.
inline void DecodeImmShift(unsigned type, unsigned imm5, SRType &t, unsigned &n)
{
    switch (type) {
    case 0: t = SRType_LSL, n = imm5; break;
    case 1: t = SRType_LSR, n = imm5 ? imm5 : 32; break;
    case 2: t = SRType_ASR, n = imm5 ? imm5 : 32; break;
    default:
        if (imm5 == 0)
            t = SRType_RRX, n = 1;
        else
            t = SRType_ROR, n = imm5;
    }
}

// A5.3.2: ThumbExpandImm_C. carry is 2 when the carry flag is left alone.
inline uint32_t ThumbExpandImm_C(uint32_t imm12, int &carry)
{
    carry = 2;
    if ((imm12 >> 10) == 0) {
        uint32_t b = imm12 & 0xFF;
        switch ((imm12 >> 8) & 3) {
        case 0: return b;
        case 1: return b << 16 | b;
        case 2: return b << 24 | b << 8;
        default: return b << 24 | b << 16 | b << 8 | b;
        }
    }
    uint32_t unrotated = 0x80 | (imm12 & 0x7F);
    unsigned rot = (imm12 >> 7) & 31;
    uint32_t v = (unrotated >> rot) | (unrotated << (32 - rot));
    carry = v >> 31;
    return v;
}

// A6.3.1: the condition test on the APSR flags.
constexpr bool ConditionPassed(unsigned cond, bool n, bool z, bool c, bool v)
{
    bool result;
    switch (cond >> 1) {
    case 0: result = z; break;
    case 1: result = c; break;
    case 2: result = n; break;
    case 3: result = v; break;
    case 4: result = c && !z; break;
    case 5: result = n == v; break;
    case 6: result = n == v && !z; break;
    default: return true;  // AL (and 0b1111, which decodes as AL here)
    }
    return (cond & 1) ? !result : result;
}

// ConditionPassed for every condition and every value of N, Z, C, V: bit
// (N:Z:C:V) of entry cond, so that the executors test a condition without
// a branch on it.
struct ConditionTable
{
    uint16_t passes[16]{};
    constexpr ConditionTable()
    {
        for (unsigned cond = 0; cond < 16; ++cond)
            for (unsigned f = 0; f < 16; ++f)
                if (ConditionPassed(cond, f & 8, f & 4, f & 2, f & 1))
                    passes[cond] |= uint16_t(1u << f);
    }
};
inline constexpr ConditionTable kConditions{};

// nzcv: the flags as bits 3-0.
inline bool ConditionPassedFast(unsigned cond, unsigned nzcv) { return (kConditions.passes[cond] >> nzcv) & 1; }

// A2.2.3: saturation to a signed or unsigned width.
inline uint32_t SignedSatQ(int64_t i, unsigned n, bool &sat)
{
    int64_t hi = (int64_t(1) << (n - 1)) - 1, lo = -(int64_t(1) << (n - 1));
    sat = i > hi || i < lo;
    return uint32_t(i > hi ? hi : i < lo ? lo : i);
}

inline uint32_t UnsignedSatQ(int64_t i, unsigned n, bool &sat)
{
    int64_t hi = (int64_t(1) << n) - 1;
    sat = i > hi || i < 0;
    return uint32_t(i > hi ? hi : i < 0 ? 0 : i);
}

inline uint32_t SignExtend(uint32_t value, unsigned bits)
{
    unsigned s = 32 - bits;
    return uint32_t(int32_t(value << s) >> s);
}

inline uint32_t Align(uint32_t x, uint32_t y) { return x & ~(y - 1); }

} // namespace board::engine::native

#endif // BOARD_ENGINE_PSEUDOCODE_H
