// The native engine's inside: the processor state, the decoded form of an
// instruction, and the memory path the executors use. Not part of the
// engine's interface (engine.h) or of its tables (encodings.h, cycles.h).
#ifndef BOARD_ENGINE_CORE_H
#define BOARD_ENGINE_CORE_H

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>

#include "cycles.h"
#include "engine.h"
#include "pseudocode.h"

namespace board::engine::native {

struct Core;
struct Decoded;
using Exec = void (*)(Core &, const Decoded &);

// The data-processing forms compiled code runs most, each a kind of its
// own that the run loop carries out in place rather than through a call:
// X(kind, op, second operand, flags, shift).
#define VELTRANE_IN_PLACE_ALU(X)                     \
    X(AddImm, ADD, Imm, kNoFlags, LSL)               \
    X(AddsImm16, ADD, Imm, kFlagsOutsideIt, LSL)     \
    X(SubImm, SUB, Imm, kNoFlags, LSL)               \
    X(SubsImm16, SUB, Imm, kFlagsOutsideIt, LSL)     \
    X(CmpImm, CMP, Imm, kFlags, LSL)                 \
    X(TstImm, TST, Imm, kFlags, LSL)                 \
    X(MovsImm16, MOV, Imm, kFlagsOutsideIt, LSL)     \
    X(AddReg, ADD, Reg, kNoFlags, LSL)               \
    X(AddsReg16, ADD, Reg, kFlagsOutsideIt, LSL)     \
    X(SubsReg16, SUB, Reg, kFlagsOutsideIt, LSL)     \
    X(CmpReg, CMP, Reg, kFlags, LSL)                 \
    X(MovReg, MOV, Reg, kNoFlags, LSL)               \
    X(EorReg, EOR, Reg, kNoFlags, LSL)               \
    X(EorsReg16, EOR, Reg, kFlagsOutsideIt, LSL)     \
    X(AndsReg16, AND, Reg, kFlagsOutsideIt, LSL)     \
    X(OrrsReg16, ORR, Reg, kFlagsOutsideIt, LSL)     \
    X(LslImm, MOV, Shifted, kNoFlags, LSL)           \
    X(LsrImm, MOV, Shifted, kNoFlags, LSR)           \
    X(LslsImm16, MOV, Shifted, kFlagsOutsideIt, LSL) \
    X(LsrsImm16, MOV, Shifted, kFlagsOutsideIt, LSR)

// The loads and stores compiled code runs most (LDR, LDRB, LDRH; STR, STRB,
// STRH): X(kind, bytes, addressing).
#define VELTRANE_IN_PLACE_LOADS(X)    \
    X(LoadWord, 4, Offset)            \
    X(LoadWordLiteral, 4, Literal)    \
    X(LoadWordReg, 4, Register)       \
    X(LoadHalf, 2, Offset)            \
    X(LoadByte, 1, Offset)            \
    X(LoadByteReg, 1, Register)       \
    X(LoadWordPost, 4, PostIndex)     \
    X(LoadBytePost, 1, PostIndex)
#define VELTRANE_IN_PLACE_STORES(X)   \
    X(StoreWord, 4, Offset)           \
    X(StoreWordPre, 4, PreIndex)      \
    X(StoreWordReg, 4, Register)      \
    X(StoreHalf, 2, Offset)           \
    X(StoreByte, 1, Offset)           \
    X(StoreByteReg, 1, Register)      \
    X(StoreBytePost, 1, PostIndex)

// How the run loop takes an instruction, chosen at decode. The kinds
// before It are taken with PC, time and count in host registers.
enum class Kind : uint8_t {
    Plain,  // registers only, never PC: no memory, branch, exception or time
            // of its own, so the loop hands it neither PC nor time
#define VELTRANE_KIND(kind, ...) kind,
    VELTRANE_IN_PLACE_ALU(VELTRANE_KIND)  // plain, and carried out in place
    // Carried out in place when the operands allow (an access to flash or
    // RAM that no one watches, a divisor other than 0), through the full
    // path otherwise.
    VELTRANE_IN_PLACE_LOADS(VELTRANE_KIND)
    VELTRANE_IN_PLACE_STORES(VELTRANE_KIND)
    Udiv, Sdiv,
    // Branches to a slot in the same region, taken in place: B and
    // B<cond> (B as the condition AL), BL, CBZ and CBNZ.
    BCond, Bl, Cbz,
    // PUSH and POP of RAM that no one watches; POP to PC and BX within the
    // region.
    Push, Pop, Bx,
    It,     // IT: carried out by the loop itself
    Full,   // through its executor, the core's PC and time handed over and read back
#undef VELTRANE_KIND
};
constexpr bool isPlain(Kind k) { return k < Kind::LoadWord; }
constexpr bool isInPlaceStore(Kind k) { return k >= Kind::StoreWord && k <= Kind::StoreBytePost; }
constexpr bool isBranch(Kind k) { return k == Kind::BCond || k == Kind::Bl || k == Kind::Cbz; }

// One instruction, decoded once and cached by its address. 32 bytes, so
// that the slot of an address is a shift away.
struct Decoded
{
    Exec fn = nullptr;  // the executor
    uint32_t imm = 0;   // immediate, precomputed address or target, register list
    uint8_t rd = 0, rn = 0, rm = 0, ra = 0;  // ra: accumulator, second transfer register, RdHi
    uint8_t size = 0;    // 2 or 4 bytes
    uint8_t cycles = 0;  // base cost from the cycle table
    uint8_t shiftType = 0, shiftN = 0;  // shifted-register operand; or the imm's carry (0, 1, 2 = unchanged)
    uint8_t cond = 0;    // B<c>'s condition; some executors' option bits
    uint8_t aux = 0;
    Kind kind = Kind::Full;
    uint8_t step = 0;  // to the next slot, in bytes
    int32_t jump = 0;  // the branch kinds: from this slot to the target's, in bytes
    uint32_t cost = 0;  // cycles and the instruction itself, as the inner loop counts them
};
static_assert(sizeof(Decoded) == 32);

// The inner loop keeps time and the instruction count in one register,
// cycles above kCountBits and instructions below, so that an instruction
// costs one subtraction.
inline constexpr unsigned kCountBits = 24;
constexpr uint32_t packedCost(unsigned cycles) { return (uint32_t(cycles) << kCountBits) | 1; }

// What the inner loop reads of a slot, once the rest is decoded.
inline void seal(Decoded &d)
{
    d.step = uint8_t(d.size * (sizeof(Decoded) / 2));
    d.cost = packedCost(d.cycles);
}

// Exception numbers as the architecture numbers them.
enum : int {
    kExcReset = 1, kExcNmi = 2, kExcHardFault = 3, kExcMemManage = 4, kExcBusFault = 5,
    kExcUsageFault = 6, kExcSvCall = 11, kExcPendSv = 14, kExcSysTick = 15,
};

// CFSR bits (UFSR << 16, BFSR << 8, MMFSR).
enum : uint32_t {
    kIaccViol = 1u << 0, kDaccViol = 1u << 1, kMunstkErr = 1u << 3, kMstkErr = 1u << 4, kMmarValid = 1u << 7,
    kIbusErr = 1u << 8, kPreciseErr = 1u << 9, kImpreciseErr = 1u << 10, kUnstkErr = 1u << 11,
    kStkErr = 1u << 12, kBfarValid = 1u << 15,
    kUndefInstr = 1u << 16, kInvState = 1u << 17, kInvPc = 1u << 18, kNoCp = 1u << 19,
    kUnaligned = 1u << 24, kDivByZero = 1u << 25,
};
enum : uint32_t { kHfsrVectTbl = 1u << 1, kHfsrForced = 1u << 30 };
enum : uint32_t { kCcrNonBaseThrdEna = 1u << 0, kCcrUnalignTrp = 1u << 3, kCcrDiv0Trp = 1u << 4, kCcrStkAlign = 1u << 9 };

// Reasons to leave the inner loop at the next instruction boundary.
enum : uint32_t {
    kAttnInterrupts = 1u << 0,  // look at the pending exceptions
    kAttnHalt = 1u << 1,        // requestStop()
    kAttnReturn = 1u << 2,      // an EXC_RETURN value was written to PC
    kAttnThumb = 1u << 3,       // EPSR.T is 0: the next instruction faults
    kAttnEntry = 1u << 4,       // stacking done, the vector is due
    kAttnBusStop = 1u << 5,     // the bus ended the run
};

// Why an instruction was abandoned (thrown from the memory path and the
// executors; rare, so the common path pays nothing for it).
struct Abort
{
    Stop stop;      // Stop::Limit means: a fault, now pending, is to be taken
};

struct Core
{
    // The register file; r[15] holds the instruction's address + 4 (the
    // value an instruction reads as PC) while it executes.
    uint32_t r[16]{};
    uint32_t pc = 0;   // the instruction being executed
    uint32_t npc = 0;  // the next one
    uint32_t nzcv = 0;  // the APSR's N, Z, C, V as bits 3-0: one word to test a condition on
    bool q = false;
    uint8_t it = 0;    // ITSTATE
    bool thumb = true; // EPSR.T
    uint32_t ipsr = 0;
    uint32_t otherSp = 0;  // the banked stack pointer that is not in r[13]
    bool primask = false, faultmask = false;
    uint8_t basepri = 0;
    uint32_t control = 0;  // nPRIV (bit 0), SPSEL (bit 1)
    bool event = false;    // the event register (WFE, SEV)
    bool sleeping = false;
    bool wfe = false;      // asleep in WFE (the event register wakes) rather than WFI
    bool locked = false;
    bool exclusive = false;
    uint32_t exclusiveAddr = 0;
    uint8_t exclusiveSize = 0;  // a store of another size fails (UNPREDICTABLE; as Unicorn does)

    Cycle cycles = 0;
    Cycle limit = 0;     // the inner loop's, 0 when attention is wanted
    Cycle runLimit = 0;  // the run's
    uint64_t icount = 0;
    uint32_t attn = 0;
    const CycleTable *t = &kCortexM3Cycles;

    // Exception entry under way (stacking done, vector not yet taken).
    int entryExc = 0;
    uint32_t entryReturn = 0;  // the stacked return address
    uint32_t excReturn = 0;    // the EXC_RETURN value written to PC
    Observer *observer = nullptr;
    bool traceAll = false;

    Memory mem{};
    Bus *bus = nullptr;
    ExceptionPort *port = nullptr;
    Decoded *flashCode = nullptr, *ramCode = nullptr;
    // RAM offsets whose store may hit decoded code: [codeLow, codeLow +
    // codeSpan), modulo 2^32 (4 below the lowest decoded slot to 2 above
    // the highest, so a store overlapping either half of an instruction
    // falls inside).
    uint32_t codeLow = 0, codeSpan = 0;
    uint32_t ramCodeLo = 0xFFFFFFFF, ramCodeHi = 0;  // decoded RAM slots, offsets [lo, hi)
    Decoded *outside = nullptr;  // the slot for an instruction fetched through the bus
    uint64_t ramWrites = 0;
    uint32_t watchLow = 0, watchSpan = 0, lowest = 0xFFFFFFFF;  // watchStores(), addresses
    uint32_t accessLow = 0, accessSpan = 0;  // watchAccesses(), addresses
    std::string diagnostic;

    void attention(uint32_t why)
    {
        attn |= why;
        limit = 0;
    }
    bool privileged() const { return ipsr != 0 || !(control & 1); }
    bool handlerMode() const { return ipsr != 0; }
    uint32_t apsr() const
    {
        return nzcv << 28 | uint32_t(q) << 27;
    }
    uint32_t xpsr() const
    {
        return apsr() | uint32_t(it & 3) << 25 | uint32_t(it >> 2) << 10 | uint32_t(thumb) << 24 | ipsr;
    }
    void setApsr(uint32_t v_)
    {
        nzcv = v_ >> 28;
        q = v_ >> 27 & 1;
    }
    bool carry() const { return nzcv >> 1 & 1; }
    // A flag-setting instruction writes the word whole (keeping the flags
    // it leaves alone): the next condition test then reads back what was
    // just stored, which the host forwards without waiting.
    void setNZCV(bool n, bool z, bool c, bool v) { nzcv = uint32_t(n) << 3 | uint32_t(z) << 2 | uint32_t(c) << 1 | v; }
    void setNZC(bool n, bool z, bool c) { nzcv = uint32_t(n) << 3 | uint32_t(z) << 2 | uint32_t(c) << 1 | (nzcv & 1); }
    void setNZ(bool n, bool z) { nzcv = uint32_t(n) << 3 | uint32_t(z) << 2 | (nzcv & 3); }
    bool conditionPassed(unsigned cond) const { return ConditionPassedFast(cond, nzcv); }
    // The stack pointers whichever is current.
    bool pspSelected() const { return !handlerMode() && (control & 2); }
    uint32_t msp() const { return pspSelected() ? otherSp : r[13]; }
    uint32_t psp() const { return pspSelected() ? r[13] : otherSp; }
    void setMsp(uint32_t v_) { (pspSelected() ? otherSp : r[13]) = v_ & ~3u; }
    void setPsp(uint32_t v_) { (pspSelected() ? r[13] : otherSp) = v_ & ~3u; }
    // Changes mode or SPSEL keeping MSP and PSP where they belong.
    void setModeAndSpsel(uint32_t ipsr_, uint32_t control_)
    {
        bool before = pspSelected();
        ipsr = ipsr_, control = control_;
        if (before != pspSelected())
            std::swap(r[13], otherSp);
    }
};

// Writes a general register other than PC (R13 keeps bits 1:0 zero, as
// the M3 does).
inline void setR(Core &c, unsigned n, uint32_t v)
{
    c.r[n] = n == 13 ? v & ~3u : v;
}

// --- The memory path. Flash and RAM are host memory; the rest is the bus.

enum class Access : uint8_t { Ok, Fault, Stop };

Access readSlow(Core &c, uint32_t addr, unsigned size, uint32_t &value);
Access writeSlow(Core &c, uint32_t addr, unsigned size, uint32_t value);
void noteCodeWrite(Core &c, uint32_t off, unsigned size);

template <unsigned N>
inline uint32_t loadHost(const uint8_t *p)
{
    if constexpr (N == 1) {
        return *p;
    } else if constexpr (N == 2) {
        uint16_t v;
        std::memcpy(&v, p, 2);
        return v;
    } else {
        uint32_t v;
        std::memcpy(&v, p, 4);
        return v;
    }
}

template <unsigned N>
inline void storeHost(uint8_t *p, uint32_t v)
{
    if constexpr (N == 1) {
        *p = uint8_t(v);
    } else if constexpr (N == 2) {
        uint16_t h = uint16_t(v);
        std::memcpy(p, &h, 2);
    } else {
        std::memcpy(p, &v, 4);
    }
}

// Reads without faulting: the access's outcome is returned.
template <unsigned N>
inline Access rawRead(Core &c, uint32_t addr, uint32_t &value)
{
    uint32_t off = addr - c.mem.ramBase;
    if (off <= c.mem.ramSize - N) {
        value = loadHost<N>(c.mem.ram + off);
        return Access::Ok;
    }
    off = addr - c.mem.flashBase;
    if (off <= c.mem.flashSize - N) {
        value = loadHost<N>(c.mem.flash + off);
        return Access::Ok;
    }
    return readSlow(c, addr, N, value);
}

inline void noteRamStore(Core &c, uint32_t addr, uint32_t off, unsigned n)
{
    ++c.ramWrites;
    if (off - c.codeLow < c.codeSpan) [[unlikely]]
        noteCodeWrite(c, off, n);
    if (addr - c.watchLow < c.watchSpan && addr < c.lowest)
        c.lowest = addr;
}

template <unsigned N>
inline Access rawWrite(Core &c, uint32_t addr, uint32_t value)
{
    uint32_t off = addr - c.mem.ramBase;
    if (off <= c.mem.ramSize - N) {
        storeHost<N>(c.mem.ram + off, value);
        noteRamStore(c, addr, off, N);
        return Access::Ok;
    }
    return writeSlow(c, addr, N, value);
}

// The executors' accesses: a fault is raised (precise BusFault with BFAR),
// a stop ends the run; either abandons the instruction.
[[noreturn]] void dataAbort(Core &c, Access a, uint32_t addr, bool write);
void unalignedAccess(Core &c, uint32_t addr);  // faults when CCR.UNALIGN_TRP
[[noreturn]] void raiseFault(Core &c, int exc, uint32_t cfsrBits);
void noteWatchedAccess(Core &c, uint32_t addr, unsigned size, bool write, uint32_t value);

template <unsigned N>
inline uint32_t read(Core &c, uint32_t addr)
{
    if constexpr (N > 1)
        if (addr & (N - 1)) [[unlikely]]
            unalignedAccess(c, addr);
    uint32_t v;
    Access a = rawRead<N>(c, addr, v);
    if (a != Access::Ok) [[unlikely]]
        dataAbort(c, a, addr, false);
    if (addr - c.accessLow < c.accessSpan) [[unlikely]]
        noteWatchedAccess(c, addr, N, false, v);
    return v;
}

template <unsigned N>
inline void write(Core &c, uint32_t addr, uint32_t value)
{
    if constexpr (N > 1)
        if (addr & (N - 1)) [[unlikely]]
            unalignedAccess(c, addr);
    Access a = rawWrite<N>(c, addr, value);
    if (a != Access::Ok) [[unlikely]]
        dataAbort(c, a, addr, true);
    if (addr - c.accessLow < c.accessSpan) [[unlikely]]
        noteWatchedAccess(c, addr, N, true, value);
}

// Word accesses that must be aligned (LDM, STM, LDRD, STRD, LDREX, STREX,
// the exception frame): UsageFault UNALIGNED otherwise.
inline void requireAligned(Core &c, uint32_t addr, unsigned n)
{
    if (addr & (n - 1)) [[unlikely]]
        raiseFault(c, kExcUsageFault, kUnaligned);
}

// --- Writes to PC (A2.3.1).

// BranchWritePC / ALUWritePC: the target's bit 0 is ignored.
inline void BranchWritePC(Core &c, uint32_t address)
{
    c.npc = address & ~1u;
    c.cycles += c.t->refill;
}

void exceptionReturnWritten(Core &c, uint32_t address);

// BXWritePC / BLXWritePC / LoadWritePC: bit 0 becomes EPSR.T; in handler
// mode an EXC_RETURN value starts the exception return.
inline void BXWritePC(Core &c, uint32_t address)
{
    if (c.handlerMode() && (address >> 28) == 0xF) [[unlikely]] {
        exceptionReturnWritten(c, address);  // the return's cost covers the refill
        return;
    }
    c.cycles += c.t->refill;
    c.npc = address & ~1u;
    if (!(address & 1)) [[unlikely]] {
        c.thumb = false;
        c.attention(kAttnThumb);
    }
}

inline void ITAdvance(Core &c)
{
    c.it = (c.it & 7) == 0 ? 0 : uint8_t((c.it & 0xE0) | ((c.it << 1) & 0x1F));
}

// The decoder (decode.cpp): fills the slot for the instruction at pc.
void decodeAt(Core &c, uint32_t pc, Decoded &d);
// Decodes an instruction given as a word (hw1 << 16 | hw2 when 32-bit).
void decodeWord(Core &c, uint32_t insn, unsigned width, uint32_t pc, Decoded &d);
// The executor of a slot not decoded yet: decodes it, then runs it.
void notDecoded(Core &c, const Decoded &d);

} // namespace board::engine::native

#endif // BOARD_ENGINE_CORE_H
