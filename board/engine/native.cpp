// The native engine: the run loop where instructions execute and time
// advances, the decoded-instruction cache, and the memory path beyond
// flash and RAM (bit-band, bus). Exceptions are taken in exceptions.cpp,
// instructions decoded in decode.cpp and executed in executors.h.
#include <algorithm>
#include <optional>
#include <vector>

#include "exceptions.h"
#include "encodings.h"
#include "executors.h"

namespace board::engine::native {

namespace {

constexpr uint32_t kSramBitBandAlias = 0x22000000, kSramBitBandBase = 0x20000000;
constexpr uint32_t kPeriphBitBandAlias = 0x42000000, kPeriphBitBandBase = 0x40000000;
constexpr uint32_t kBitBandAliasSize = 0x02000000;

Access fromBus(BusResult r) { return r == BusResult::Ok ? Access::Ok : r == BusResult::Fault ? Access::Fault : Access::Stop; }

AccessContext here(const Core &c) { return {c.pc, c.cycles, c.r[13]}; }

// The next aligned piece of an unaligned transfer: a halfword where one
// fits aligned, else a byte.
unsigned piece(uint32_t addr, unsigned left) { return left >= 2 && !(addr & 1) ? 2 : 1; }

// The bit a word of a bit-band alias region stands for: its byte in SRAM
// or in the peripherals, and the bit within that byte.
struct BitBandBit
{
    bool sram;
    uint32_t byte;
    unsigned bit;
};
std::optional<BitBandBit> bitBandBit(uint32_t addr)
{
    bool sram = addr - kSramBitBandAlias < kBitBandAliasSize;
    if (!sram && addr - kPeriphBitBandAlias >= kBitBandAliasSize)
        return std::nullopt;
    uint32_t off = addr - (sram ? kSramBitBandAlias : kPeriphBitBandAlias);
    return BitBandBit{sram, (sram ? kSramBitBandBase : kPeriphBitBandBase) + (off >> 5), (off >> 2) & 7};
}

} // namespace

void noteWatchedAccess(Core &c, uint32_t addr, unsigned size, bool write, uint32_t value)
{
    if (c.observer)
        c.observer->ramAccess(addr, size, write, value, here(c));
}

Access readSlow(Core &c, uint32_t addr, unsigned size, uint32_t &value)
{
    // Flash and RAM have been tried: an aligned access outside the alias
    // regions is a register's (a poll's), straight to the bus.
    if (!(addr & (size - 1)) && addr - kSramBitBandAlias >= kBitBandAliasSize &&
        addr - kPeriphBitBandAlias >= kBitBandAliasSize) [[likely]]
        return fromBus(c.bus->read(addr, size, value, here(c)));
    if (auto b = bitBandBit(addr)) {
        uint32_t t = b->byte - c.mem.ramBase;
        if (b->sram && t < c.mem.ramSize) {
            value = (c.mem.ram[t] >> b->bit) & 1;
            return Access::Ok;
        }
        if (!b->sram) {
            uint32_t word;
            Access a = fromBus(c.bus->read(b->byte & ~3u, 4, word, here(c)));
            if (a == Access::Ok)
                value = (word >> ((b->byte & 3) * 8 + b->bit)) & 1;
            return a;
        }
    }
    if (size > 1 && (addr & (size - 1) || addr + size - 1 < addr ||
                     (addr - c.mem.ramBase < c.mem.ramSize) || (addr - c.mem.flashBase < c.mem.flashSize))) {
        // Unaligned, or straddling the end of flash or RAM: in aligned
        // pieces, as the M3's bus interface splits an unaligned transfer.
        value = 0;
        for (unsigned k = 0; k < size;) {
            unsigned n = piece(addr + k, size - k);
            uint32_t v;
            Access a = n == 2 ? rawRead<2>(c, addr + k, v) : rawRead<1>(c, addr + k, v);
            if (a != Access::Ok)
                return a;
            value |= v << (8 * k);
            k += n;
        }
        return Access::Ok;
    }
    return fromBus(c.bus->read(addr, size, value, here(c)));
}

Access writeSlow(Core &c, uint32_t addr, unsigned size, uint32_t value)
{
    if (size < 4)
        value &= (1u << (8 * size)) - 1;  // a narrow store carries only its own bits
    if (addr - c.mem.flashBase < c.mem.flashSize)
        return Access::Fault;  // flash is read-only to the CPU
    if (auto b = bitBandBit(addr)) {
        uint32_t t = b->byte - c.mem.ramBase;
        if (b->sram && t < c.mem.ramSize) {
            uint8_t bitMask = uint8_t(1u << b->bit);
            c.mem.ram[t] = (value & 1) ? c.mem.ram[t] | bitMask : c.mem.ram[t] & ~bitMask;
            noteRamStore(c, b->byte, t, 1);
            return Access::Ok;
        }
        if (!b->sram) {
            // A read, then a write of the word: the bus has no bit writes.
            uint32_t word;
            Access a = fromBus(c.bus->read(b->byte & ~3u, 4, word, here(c)));
            if (a != Access::Ok)
                return a;
            uint32_t bitMask = 1u << ((b->byte & 3) * 8 + b->bit);
            word = (value & 1) ? word | bitMask : word & ~bitMask;
            return fromBus(c.bus->write(b->byte & ~3u, 4, word, here(c)));
        }
    }
    if (size > 1 && (addr & (size - 1) || addr + size - 1 < addr || (addr - c.mem.ramBase < c.mem.ramSize) ||
                     (addr + size - 1 - c.mem.flashBase < c.mem.flashSize))) {
        for (unsigned k = 0; k < size;) {
            unsigned n = piece(addr + k, size - k);
            Access a = n == 2 ? rawWrite<2>(c, addr + k, value >> (8 * k)) : rawWrite<1>(c, addr + k, value >> (8 * k));
            if (a != Access::Ok)
                return a;
            k += n;
        }
        return Access::Ok;
    }
    return fromBus(c.bus->write(addr, size, value, here(c)));
}

void noteCodeWrite(Core &c, uint32_t off, unsigned size)
{
    uint32_t from = off >= 2 ? (off - 2) & ~1u : 0, to = std::min(off + size, c.mem.ramSize);
    for (uint32_t o = from; o < to; o += 2)
        if (c.ramCode[o >> 1].fn != &notDecoded) {
            c.ramCode[o >> 1] = Decoded{.fn = &notDecoded, .size = 2, .cycles = 1};
        }
}

namespace {

Decoded undecoded() { return Decoded{.fn = &notDecoded, .size = 2, .cycles = 1}; }

void updateCodeRange(Core &c)
{
    if (c.ramCodeLo >= c.ramCodeHi) {
        c.codeLow = 0, c.codeSpan = 0;
        return;
    }
    c.codeLow = c.ramCodeLo - 4;
    c.codeSpan = c.ramCodeHi - c.ramCodeLo + 6;
}

} // namespace

// Both addresses in flash, or both in RAM.
static bool sameRegion(const Core &c, uint32_t a, uint32_t b)
{
    return (a - c.mem.flashBase < c.mem.flashSize && b - c.mem.flashBase < c.mem.flashSize) ||
           (a - c.mem.ramBase < c.mem.ramSize && b - c.mem.ramBase < c.mem.ramSize);
}

// Decodes the instruction at c.pc into its slot.
static void decodeSlot(Core &c, Decoded &d)
{
    decodeAt(c, c.pc, d);
    // The loop steps to a branch's target by the distance between the slots.
    if (isBranch(d.kind)) {
        if (sameRegion(c, c.pc, d.imm))
            d.jump = int32_t((d.imm & ~1u) - c.pc) * int32_t(sizeof(Decoded) / 2);
        else
            d.kind = Kind::Full;
    }
    if (&d >= c.ramCode && &d < c.ramCode + c.mem.ramSize / 2) {
        uint32_t off = c.pc - c.mem.ramBase;
        c.ramCodeLo = std::min(c.ramCodeLo, off);
        c.ramCodeHi = std::max(c.ramCodeHi, off + d.size);
        updateCodeRange(c);
    }
    c.npc = c.pc + d.size;
}

void notDecoded(Core &c, const Decoded &slot)
{
    Decoded &d = const_cast<Decoded &>(slot);
    decodeSlot(c, d);
    d.fn(c, d);
}

namespace {

// An instruction outside flash and RAM: fetched through the bus each
// time, never cached.
Decoded *fetchOutside(Core &c, uint32_t pc)
{
    if (executeNever(pc))
        raiseFault(c, kExcMemManage, kIaccViol);
    uint32_t hw1, hw2 = 0;
    if (c.bus->read(pc, 2, hw1, here(c)) != BusResult::Ok)
        raiseFault(c, kExcBusFault, kIbusErr);
    Decoded &d = *c.outside;
    bool wide = isThumb32(uint16_t(hw1));
    if (wide && c.bus->read(pc + 2, 2, hw2, here(c)) != BusResult::Ok)
        raiseFault(c, kExcBusFault, kIbusErr);
    decodeWord(c, wide ? hw1 << 16 | hw2 : hw1, wide ? 32 : 16, pc, d);
    if (isBranch(d.kind) || d.kind == Kind::Pop || d.kind == Kind::Bx)
        d.kind = Kind::Full;  // its target's slot is not beside it
    return &d;
}

inline Decoded *slotFor(Core &c, uint32_t pc)
{
    uint32_t off = pc - c.mem.flashBase;
    if (off < c.mem.flashSize)
        return &c.flashCode[off >> 1];
    off = pc - c.mem.ramBase;
    if (off < c.mem.ramSize)
        return &c.ramCode[off >> 1];
    return nullptr;
}

// One instruction at c.pc, IT block and all.
template <bool Trace>
[[gnu::always_inline]] inline void executeOne(Core &c)
{
    uint32_t pc = c.pc;
    Decoded *d = slotFor(c, pc);
    if (!d) [[unlikely]]
        d = fetchOutside(c, pc);
    if constexpr (Trace)
        if (c.observer->instruction(pc, c.cycles)) [[unlikely]]
            throw Abort{Stop::Halt};
    c.r[15] = pc + 4;
    c.npc = pc + d->size;
    if (c.it) [[unlikely]] {
        if (d->fn == &notDecoded)
            decodeSlot(c, *d);
        if (!c.conditionPassed(c.it >> 4)) {
            ITAdvance(c);
            c.pc = c.npc;
            c.cycles += c.t->conditionFailed;
            ++c.icount;
            return;
        }
        d->fn(c, *d);
        ITAdvance(c);
    } else {
        d->fn(c, *d);
    }
    c.pc = c.npc;
    c.cycles += d->cycles;
    ++c.icount;
}

// The slots just past the end of flash, of RAM and of the slot for an
// instruction fetched through the bus (size 0, so the loop never steps past
// them): the next instruction is elsewhere, looked up as a jump there would
// be.
void pastRegion(Core &c, const Decoded &)
{
    Decoded *d = slotFor(c, c.pc);
    if (!d)
        d = fetchOutside(c, c.pc);
    c.npc = c.pc + d->size;
    d->fn(c, *d);
    c.cycles += d->cycles;
}

Decoded regionEnd() { return Decoded{.fn = &pastRegion}; }

// The inner loop's count stays below its bits only while every
// instruction costs a cycle at least.
constexpr bool everyInstructionCosts(const CycleTable &t)
{
    for (unsigned c : {t.alu, t.load, t.store, t.multiple, t.mul, t.mla, t.longMul, t.divMin, t.branch,
                       t.tableBranch, t.barrier, t.system, t.conditionFailed})
        if (c == 0)
            return false;
    return true;
}
static_assert(everyInstructionCosts(kCortexM3Cycles) && everyInstructionCosts(kOneCyclePerInstruction));

// The inner loop. PC, time and the instruction count stay in host
// registers; the core's copies are written before each instruction of
// Kind::Full, for the executors and the bus to read, and read back after
// it. Falling through, the next slot is the one after this one: slots are
// kept by address, one per halfword.
inline Decoded *lookUp(Core &c, uint32_t pc)
{
    Decoded *d = slotFor(c, pc);
    return d ? d : fetchOutside(c, pc);
}

// The slot after the decoded instruction at d: its stride on, one add.
inline Decoded *next(Decoded *d) { return reinterpret_cast<Decoded *>(reinterpret_cast<char *>(d) + d->step); }

// An aligned access below the peripheral alias region, not watched: a
// register block's, which the bus answers as it stands.
inline bool plainBusAccess(const Core &c, uint32_t addr, unsigned size)
{
    return !(addr & (size - 1)) && addr - kPeriphBitBandBase < kPeriphBitBandAlias - kPeriphBitBandBase &&
           addr - c.accessLow >= c.accessSpan;
}

// A load or store the loop could not carry out itself, the core's PC,
// time and count handed over as the full path hands them: a register
// block's (a poll's) straight to the bus, the rest (watched, unaligned)
// through its executor. These never write PC or ITSTATE; the bus may add
// time (a skipped wait) or ask for attention, which lowers the limit.
template <unsigned N, Addr M, bool Store>
[[gnu::noinline]] void accessElsewhere(Core &c, const Decoded &x)
{
    c.r[15] = c.pc + 4;
    c.npc = c.pc + x.size;
    uint32_t addr = address<M>(c, x);
    if (!plainBusAccess(c, addr, N)) {
        x.fn(c, x);
        return;
    }
    uint32_t v;
    BusResult r;
    if constexpr (Store) {
        constexpr uint32_t kBits = N == 4 ? ~0u : (1u << (8 * N)) - 1;  // a narrow store carries only its own
        v = c.r[x.rd] & kBits;
        r = c.bus->write(addr, N, v, here(c));
    } else {
        r = c.bus->read(addr, N, v, here(c));
    }
    if (r != BusResult::Ok) [[unlikely]]
        dataAbort(c, fromBus(r), addr, Store);
    writeBack<M>(c, x);
    if constexpr (!Store)
        setR(c, x.rd, v);
}

// The host memory of a push or pop, when the loop may carry it out itself:
// the block as its executor would take it straight (a push's in RAM, a
// pop's in RAM or flash, no one watching), and for a push no decoded code
// in RAM to overwrite and the stack's watch wholly in or out of it.
inline uint8_t *stackBlock(const Core &c, uint32_t addr, uint32_t bytes, bool push)
{
    if (push && (c.codeSpan || (addr - c.watchLow < c.watchSpan) != (addr + bytes - 4 - c.watchLow < c.watchSpan)))
        return nullptr;
    return unwatchedBlock(c, addr, bytes, push);
}

// Whether a jump to a register's value stays in the loop: a switch out of
// Thumb, a jump to the other region and an exception return (EXC_RETURN
// lies in neither) are the executor's.
inline bool jumpsInPlace(const Core &c, uint32_t here, uint32_t target)
{
    return (target & 1) && sameRegion(c, here, target);
}

// The slot of `target`, from the slot d of the instruction at `here` in the same region.
inline Decoded *slotOf(Decoded *d, uint32_t here, uint32_t target)
{
    return reinterpret_cast<Decoded *>(reinterpret_cast<char *>(d) +
                                       int32_t((target & ~1u) - here) * int32_t(sizeof(Decoded) / 2));
}

// A plain instruction in an IT block. Compilers use IT where a branch
// would be unpredictable, and so would a host branch on the condition be:
// the instruction runs either way and is undone when the condition fails
// (a plain one writes only these).
[[gnu::always_inline]] inline unsigned conditionalPlain(Core &c, const Decoded &plain)
{
    bool passed = c.conditionPassed(c.it >> 4);
    uint32_t rd = c.r[plain.rd], ra = c.r[plain.ra], nzcv = c.nzcv;
    bool q = c.q;
    plain.fn(c, plain);
    // Kept or put back by mask: an if would be a host branch.
    uint32_t keep = 0u - uint32_t(passed);
    c.r[plain.ra] = (c.r[plain.ra] & keep) | (ra & ~keep);
    c.r[plain.rd] = (c.r[plain.rd] & keep) | (rd & ~keep);
    c.nzcv = (c.nzcv & keep) | (nzcv & ~keep);
    c.q = (c.q & passed) | (q & !passed);
    ITAdvance(c);  // after the executor, which reads ITSTATE
    return (plain.cycles & keep) | (c.t->conditionFailed & ~keep);
}

// A run of instructions outside IT blocks, and of IT blocks as far as their
// instructions are plain, from d until a kind of the full path or the
// limit: true then (ITSTATE may be left set, part of a block to go). False
// when the instruction at d is a divide, push, pop or BX that its executor
// is to carry out. The kinds of their own are their executors called by name, for
// the compiler to put in place. `from` is the slot of the instruction at
// `pc`: a slot's address follows from its distance to it, a taken branch
// staying in the region. Not inlined: GCC does not inline a function that
// takes its labels' addresses, and the caller's loop keeps its registers.
[[gnu::noinline]] bool runInPlace(Core &c, Decoded *&slot, const Decoded *from, uint32_t pc, Cycle &time,
                                  uint64_t &count)
{
    // Threaded: each kind's code ends in the jump to the next instruction's,
    // a host branch of its own for the host to predict. The table follows
    // Kind's order, from the same lists.
#define VELTRANE_LABEL(kind, ...) &&kind_##kind,
    static void *const kKinds[] = {
        &&kind_Plain,
        VELTRANE_IN_PLACE_ALU(VELTRANE_LABEL) VELTRANE_IN_PLACE_LOADS(VELTRANE_LABEL)
        VELTRANE_IN_PLACE_STORES(VELTRANE_LABEL)
        &&kind_Udiv, &&kind_Sdiv, &&kind_BCond, &&kind_Bl, &&kind_Cbz, &&kind_Push, &&kind_Pop, &&kind_Bx, &&kind_It, &&kind_Full,
    };
#undef VELTRANE_LABEL
    static_assert(sizeof kKinds / sizeof kKinds[0] == size_t(Kind::Full) + 1, "one entry per kind, in order");
    Decoded *d = slot;
    // Time and count as one number counted down to the limit: `left` is
    // the cycles still to go, shifted up by kCountBits, less the
    // instructions run, so that the limit is reached when it is no longer
    // positive. A run is held to kMaxSpan cycles, which keeps the count
    // below its bits (every instruction costs a cycle at least).
    constexpr Cycle kMaxSpan = Cycle(1) << (kCountBits - 2);
    Cycle base = time;
    uint64_t baseCount = count;
    Cycle span = 0;
    int64_t left = 0;
    const int64_t refill = int64_t(c.t->refill) << kCountBits;
    bool done = true;  // false: the instruction at d is its executor's
    // A fresh count from base up to the core's limit; and the count so far
    // taken into base and baseCount, for the core and the bus.
#define VELTRANE_RESTART()                                                       \
    do {                                                                         \
        span = c.limit > base ? std::min(c.limit - base, kMaxSpan) : 0;          \
        left = int64_t(span << kCountBits);                                      \
    } while (0)
#define VELTRANE_SETTLE()                                                        \
    do {                                                                         \
        uint64_t ran = (span << kCountBits) - uint64_t(left);                    \
        base += ran >> kCountBits;                                               \
        baseCount += ran & ((uint64_t(1) << kCountBits) - 1);                    \
        span = 0, left = 0;                                                      \
    } while (0)
    VELTRANE_RESTART();
#define VELTRANE_NEXT()                    \
    do {                                   \
        if (left <= 0)                     \
            goto out;                      \
        goto *kKinds[uint8_t(d->kind)];    \
    } while (0)
    // The common end: one instruction, its cycles, the slot after it.
#define VELTRANE_DONE(x)      \
    do {                      \
        left -= (x).cost;     \
        d = next(d);          \
        VELTRANE_NEXT();      \
    } while (0)
#define VELTRANE_BRANCH(x, cond)                                                     \
    do {                                                                             \
        left -= (x).cost;                                                            \
        if (cond) {                                                                  \
            left -= refill;                                                          \
            d = reinterpret_cast<Decoded *>(reinterpret_cast<char *>(d) + (x).jump); \
        } else {                                                                     \
            d = next(d);                                                             \
        }                                                                            \
        VELTRANE_NEXT();                                                             \
    } while (0)
    VELTRANE_NEXT();
kind_Plain: {
    const Decoded &x = *d;
    x.fn(c, x);
    VELTRANE_DONE(x);
}
#define VELTRANE_ALU(kind, op, operand, flags, shift)                                      \
    kind_##kind : {                                                                        \
        const Decoded &x = *d;                                                             \
        DataProcessing<Op::op, Opnd::operand, outsideIt(flags), SRType_##shift, true>(c, x); \
        VELTRANE_DONE(x);                                                                  \
    }
#define VELTRANE_ACCESS(kind, bytes, mode, inPlace, store)                            \
    kind_##kind : {                                                                   \
        const Decoded &x = *d;                                                        \
        if (!inPlace<bytes, Addr::mode>(c, x)) {                                      \
            VELTRANE_SETTLE();                                                        \
            c.pc = pc + 2 * uint32_t(d - from);                                       \
            c.cycles = base, c.icount = baseCount;                                    \
            accessElsewhere<bytes, Addr::mode, store>(c, x);                          \
            base = c.cycles, baseCount = c.icount;                                    \
            VELTRANE_RESTART();                                                       \
        }                                                                             \
        VELTRANE_DONE(x);                                                             \
    }
#define VELTRANE_LOAD(kind, bytes, mode) VELTRANE_ACCESS(kind, bytes, mode, LoadInPlace, false)
#define VELTRANE_STORE(kind, bytes, mode) VELTRANE_ACCESS(kind, bytes, mode, StoreInPlace, true)
    VELTRANE_IN_PLACE_ALU(VELTRANE_ALU)
    VELTRANE_IN_PLACE_LOADS(VELTRANE_LOAD)
    VELTRANE_IN_PLACE_STORES(VELTRANE_STORE)
#undef VELTRANE_ALU
#undef VELTRANE_LOAD
#undef VELTRANE_STORE
#undef VELTRANE_ACCESS
#define VELTRANE_DIVIDE(kind, isSigned)                                 \
    kind_##kind : {                                                     \
        const Decoded &x = *d;                                          \
        Cycle extra = 0; /* the divide's own cost less the slot's */    \
        if (!DivideInPlace<isSigned>(c, x, extra))                      \
            goto handOver;                                              \
        left -= int64_t(extra) << kCountBits;                           \
        VELTRANE_DONE(x);                                               \
    }
    VELTRANE_DIVIDE(Udiv, false)
    VELTRANE_DIVIDE(Sdiv, true)
#undef VELTRANE_DIVIDE
kind_BCond: {
    const Decoded &x = *d;
    VELTRANE_BRANCH(x, c.conditionPassed(x.cond));
}
kind_Cbz: {
    const Decoded &x = *d;
    VELTRANE_BRANCH(x, (c.r[x.rn] != 0) == bool(x.cond));
}
kind_Bl: {
    const Decoded &x = *d;
    c.r[14] = (pc + 2 * uint32_t(d - from) + x.size) | 1;
    VELTRANE_BRANCH(x, true);
}
kind_It: {
    const Decoded &x = *d;
    c.it = uint8_t(x.imm);
    left -= x.cost;
    d = next(d);
    // The block's plain instructions; the rest of it is the caller's.
    while (isPlain(d->kind) && left > 0) {
        left -= int64_t(packedCost(conditionalPlain(c, *d)));
        d = next(d);
        if (!c.it)
            break;
    }
    if (c.it)
        goto out;
    VELTRANE_NEXT();
}
kind_Push: {
    const Decoded &x = *d;
    uint32_t bytes = 4u * x.aux, addr = c.r[13] - bytes;
    uint8_t *p = stackBlock(c, addr, bytes, true);
    if (!p)
        goto handOver;
    unsigned k = 0;
    for (uint32_t list = x.imm; list; list &= list - 1, ++k)
        storeHost<4>(p + 4 * k, c.r[__builtin_ctz(list)]);
    c.ramWrites += k;
    if (addr - c.watchLow < c.watchSpan && addr < c.lowest)
        c.lowest = addr;
    c.r[13] = addr;
    VELTRANE_DONE(x);
}
kind_Pop: {
    const Decoded &x = *d;
    uint32_t bytes = 4u * x.aux, addr = c.r[13];
    const uint8_t *p = stackBlock(c, addr, bytes, false);
    if (!p)
        goto handOver;
    bool toPc = x.imm & 0x8000;
    uint32_t target = toPc ? loadHost<4>(p + bytes - 4) : 0;
    uint32_t here = pc + 2 * uint32_t(d - from);
    if (toPc && !jumpsInPlace(c, here, target))
        goto handOver;
    unsigned k = 0;
    for (uint32_t list = x.imm & 0x7FFF; list; list &= list - 1, ++k)
        c.r[__builtin_ctz(list)] = loadHost<4>(p + 4 * k);
    c.r[13] = addr + bytes;
    if (!toPc)
        VELTRANE_DONE(x);
    left -= x.cost + refill;
    d = slotOf(d, here, target);
    VELTRANE_NEXT();
}
kind_Bx: {
    const Decoded &x = *d;
    uint32_t target = c.r[x.rm], here = pc + 2 * uint32_t(d - from);
    if (!jumpsInPlace(c, here, target))
        goto handOver;
    left -= x.cost + refill;
    d = slotOf(d, here, target);
    VELTRANE_NEXT();
}
kind_Full:
    goto out;
handOver:
    done = false;
out:
    VELTRANE_SETTLE();
#undef VELTRANE_NEXT
#undef VELTRANE_DONE
#undef VELTRANE_BRANCH
#undef VELTRANE_SETTLE
#undef VELTRANE_RESTART
    slot = d;
    time = base;
    count = baseCount;
    return done;
}

// Not inlined into run(), where the loop would be short of host registers.
template <bool Trace>
[[gnu::noinline]] void executeUntilLimit(Core &c)
{
    uint32_t pc = c.pc;
    Cycle cycles = c.cycles;
    uint64_t icount = c.icount;
    Decoded *d = nullptr;
    while (cycles < c.limit) {
        if (!d) {
            c.pc = pc, c.cycles = cycles, c.icount = icount;  // the fetch may fault
            d = lookUp(c, pc);
        }
        if (!Trace && d->kind < Kind::Full && !c.it) {
            Decoded *from = d;
            bool handOver = !runInPlace(c, d, from, pc, cycles, icount);
            pc += 2 * uint32_t(d - from);  // one slot per halfword
            if (!handOver)
                continue;
            // d is a divide, push, pop or BX for the full path, which the
            // branches below pass by.
        }
        if (!Trace && isPlain(d->kind)) {
            // In an IT block, the rest of one the loop above left.
            ++icount;
            pc += d->size;
            cycles += conditionalPlain(c, *d);
            d = next(d);
            continue;
        }
        c.pc = pc;
        c.cycles = cycles;
        c.icount = icount;
        if constexpr (Trace)
            if (c.observer->instruction(pc, cycles)) [[unlikely]]
                throw Abort{Stop::Halt};
        c.r[15] = pc + 4;
        c.npc = pc + d->size;
        Cycle cost;
        if (c.it) [[unlikely]] {
            if (!d->size)
                d = lookUp(c, pc), c.npc = pc + d->size;
            if (d->fn == &notDecoded)
                decodeSlot(c, *d);  // its size is needed now
            if (c.conditionPassed(c.it >> 4)) {
                d->fn(c, *d);
                cost = d->cycles;
            } else {
                cost = c.t->conditionFailed;
            }
            ITAdvance(c);
        } else {
            d->fn(c, *d);
            cost = d->cycles;
        }
        uint32_t npc = c.npc;
        cycles = c.cycles + cost;  // the executor (a taken branch) or the bus (a skip) may have added
        icount = c.icount + 1;
        if (npc == pc + d->size)  // read again: decoding a slot sets its size
            d += d->size >> 1;
        else
            d = nullptr;
        pc = npc;
    }
    c.pc = pc;
    c.cycles = cycles;
    c.icount = icount;
}

class NativeEngine final : public Engine
{
public:
    NativeEngine(Memory mem, Bus &bus, ExceptionPort &port)
        : flashCode_(mem.flashSize / 2 + 2, regionEnd()), ramCode_(mem.ramSize / 2 + 2, regionEnd()),
          outside_{Decoded{}, regionEnd(), regionEnd()}
    {
        invalidateAll();
        c_.mem = mem;
        c_.bus = &bus;
        c_.port = &port;
        c_.flashCode = flashCode_.data();
        c_.ramCode = ramCode_.data();
        c_.outside = &outside_[0];
    }

    const char *name() const override { return "native"; }

    void reset() override
    {
        Cycle cycles = c_.cycles;
        uint64_t icount = c_.icount;
        uint64_t writes = c_.ramWrites;
        const CycleTable *t = c_.t;
        Observer *observer = c_.observer;
        bool traceAll = c_.traceAll;
        uint32_t watchLow = c_.watchLow, watchSpan = c_.watchSpan, lowest = c_.lowest;
        uint32_t accessLow = c_.accessLow, accessSpan = c_.accessSpan;
        uint32_t lo = c_.ramCodeLo, hi = c_.ramCodeHi, codeLow = c_.codeLow, codeSpan = c_.codeSpan;
        Memory mem = c_.mem;
        Bus *bus = c_.bus;
        ExceptionPort *port = c_.port;
        c_ = Core{};
        c_.cycles = cycles, c_.icount = icount, c_.ramWrites = writes, c_.t = t;
        c_.observer = observer, c_.traceAll = traceAll;
        c_.watchLow = watchLow, c_.watchSpan = watchSpan, c_.lowest = lowest;
        c_.accessLow = accessLow, c_.accessSpan = accessSpan;
        c_.ramCodeLo = lo, c_.ramCodeHi = hi, c_.codeLow = codeLow, c_.codeSpan = codeSpan;
        c_.mem = mem, c_.bus = bus, c_.port = port;
        c_.flashCode = flashCode_.data(), c_.ramCode = ramCode_.data(), c_.outside = &outside_[0];
        uint32_t sp = 0, entry = 0;
        rawRead<4>(c_, 0, sp);
        rawRead<4>(c_, 4, entry);
        c_.r[13] = sp & ~3u;
        c_.r[14] = 0xFFFFFFFF;
        c_.pc = entry & ~1u;
        c_.thumb = entry & 1;
        if (!c_.thumb)
            c_.attention(kAttnThumb);
    }

    Stop run(Cycle limit) override
    {
        c_.runLimit = limit;
        c_.attention(kAttnInterrupts);
        for (;;) {
            if (c_.attn) {
                if (auto s = service(c_))
                    return *s;
                if (c_.attn)
                    continue;
            }
            if (c_.cycles >= c_.runLimit) {
                Cycle more = c_.observer ? c_.observer->limitReached(c_.cycles) : 0;
                if (more <= c_.cycles)
                    return Stop::Limit;
                c_.runLimit = more;
                continue;  // what the observer did may want attention
            }
            c_.limit = c_.runLimit;
            try {
                if (c_.traceAll) [[unlikely]]
                    executeUntilLimit<true>(c_);
                else
                    executeUntilLimit<false>(c_);
            } catch (const Abort &a) {
                if (a.stop != Stop::Limit)
                    return a.stop;
            }
        }
    }

    Stop step() override
    {
        c_.runLimit = ~Cycle(0);
        c_.attention(kAttnInterrupts);
        uint32_t pc = c_.pc;
        if (auto s = service(c_))
            return *s;
        if (c_.entryExc || c_.pc != pc)
            return Stop::Limit;  // the entry was the step
        Cycle before = c_.cycles;
        uint64_t icount = c_.icount;
        try {
            if (c_.traceAll)
                executeOne<true>(c_);
            else
                executeOne<false>(c_);
        } catch (const Abort &a) {
            if (a.stop != Stop::Limit)
                return a.stop;
        }
        (void)before, (void)icount;
        // Complete what the instruction started: an exception return, a
        // fault's entry.
        if (c_.attn & (kAttnReturn | kAttnHalt | kAttnBusStop)) {
            if (auto s = service(c_); s && *s != Stop::Sleep)
                return *s;
        }
        if (c_.locked)
            return Stop::Lockup;
        return c_.sleeping ? Stop::Sleep : Stop::Limit;
    }

    void limitRun(Cycle limit) override
    {
        c_.runLimit = std::min(c_.runLimit, limit);
        c_.limit = std::min(c_.limit, limit);
    }
    void requestStop() override { c_.attention(kAttnHalt); }
    void interruptsChanged() override { c_.attention(kAttnInterrupts); }
    bool sleeping() const override { return c_.sleeping; }
    void skip(Cycle cycles, uint64_t instructions) override
    {
        c_.cycles += cycles;
        c_.icount += instructions;
    }

    Cycle now() const override { return c_.cycles; }
    uint64_t instructions() const override { return c_.icount; }
    void setTiming(Timing t) override
    {
        const CycleTable *table = t == Timing::Cycles ? &kCortexM3Cycles : &kOneCyclePerInstruction;
        if (table == c_.t)
            return;
        c_.t = table;
        invalidateAll();
    }

    LoopState loopState() const override
    {
        LoopState s;
        std::memcpy(s.data(), c_.r, 15 * sizeof(uint32_t));
        s[15] = c_.xpsr();
        s[16] = c_.primask;
        s[17] = c_.basepri;
        return s;
    }

    uint32_t reg(Reg r) const override
    {
        int i = int(r);
        if (i < 15)
            return c_.r[i];  // R0-R12, SP (the one in use) and LR: the board asks for SP on every bus access
        switch (r) {
        case Reg::PC: return c_.pc;
        case Reg::XPSR: return c_.xpsr();
        case Reg::MSP: return c_.msp();
        case Reg::PSP: return c_.psp();
        case Reg::PRIMASK: return c_.primask;
        case Reg::BASEPRI: return c_.basepri;
        case Reg::FAULTMASK: return c_.faultmask;
        case Reg::CONTROL: return c_.control;
        default: return 0;
        }
    }

    void setReg(Reg r, uint32_t v) override
    {
        int i = int(r);
        if (i < 13 || r == Reg::LR) {
            c_.r[i] = v;
            return;
        }
        switch (r) {
        case Reg::SP: c_.r[13] = v & ~3u; break;
        case Reg::PC: c_.pc = v & ~1u; break;
        case Reg::XPSR:
            c_.setApsr(v);
            c_.it = uint8_t(((v >> 25) & 3) | ((v >> 10) & 0x3F) << 2);
            c_.thumb = v & (1u << 24);
            c_.setModeAndSpsel(v & 0x1FF, c_.control);
            if (!c_.thumb)
                c_.attention(kAttnThumb);
            break;
        case Reg::MSP: c_.setMsp(v); break;
        case Reg::PSP: c_.setPsp(v); break;
        case Reg::PRIMASK: c_.primask = v & 1; break;
        case Reg::BASEPRI: c_.basepri = uint8_t(v & 0xE0); break;
        case Reg::FAULTMASK: c_.faultmask = v & 1; break;
        case Reg::CONTROL: c_.setModeAndSpsel(c_.ipsr, v & 3); break;
        default: break;
        }
        c_.attention(kAttnInterrupts);
    }

    void memoryChanged(uint32_t addr, uint32_t size) override
    {
        for (uint32_t k = 0; k < size + 2; k += 2) {
            uint32_t a = (addr & ~1u) - 2 + k;
            if (Decoded *d = slotFor(c_, a))
                *d = undecoded();
        }
    }

    uint64_t ramWrites() const override { return c_.ramWrites; }
    void watchStores(uint32_t low, uint32_t high) override
    {
        c_.watchLow = low;
        c_.watchSpan = high > low ? high - low : 0;
        c_.lowest = 0xFFFFFFFF;
    }
    uint32_t lowestStore() const override { return c_.lowest; }
    void watchAccesses(uint32_t low, uint32_t high) override
    {
        c_.accessLow = low;
        c_.accessSpan = high > low ? high - low : 0;
    }

    void setObserver(Observer *o, bool everyInstruction) override
    {
        c_.observer = o;
        c_.traceAll = o && everyInstruction;
    }
    const std::string &diagnostic() const override { return c_.diagnostic; }

private:
    void invalidateAll()
    {
        std::fill(flashCode_.begin(), flashCode_.end() - 2, undecoded());
        std::fill(ramCode_.begin(), ramCode_.end() - 2, undecoded());
        c_.ramCodeLo = 0xFFFFFFFF, c_.ramCodeHi = 0;
        updateCodeRange(c_);
    }

    Core c_;
    std::vector<Decoded> flashCode_, ramCode_;
    Decoded outside_[3];  // the slot for an instruction fetched through the bus, and two past it
};

} // namespace

} // namespace board::engine::native

namespace board::engine {

std::unique_ptr<Engine> makeNativeEngine(Memory mem, Bus &bus, ExceptionPort &port)
{
    return std::make_unique<native::NativeEngine>(mem, bus, port);
}

} // namespace board::engine
