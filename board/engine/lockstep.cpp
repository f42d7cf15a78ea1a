/*
 * Runs two engines over the same program one instruction at a time and stops at the first
 * difference between them. The primary works on the board's own memory, bus and exception port,
 * and wrappers log its bus accesses and exception changes. The reference then runs the same step
 * on private copies of flash and RAM, with bus accesses answered from that log and exception
 * queries from a snapshot, so a device sees an access once. The exclusion check and the snapshot
 * come before the primary's step, because both need the state the instruction starts from. Where
 * the two are known to disagree, the primary steps alone and its state is copied over.
 */
#include "lockstep.h"

#include <algorithm>
#include <array>
#include <cstdio>
#include <cstring>
#include <sstream>
#include <vector>

#ifdef VELTRANE_HAVE_CAPSTONE
#include <capstone/capstone.h>
#endif

#include "hex.h"

namespace board::engine {

namespace {

// Indexed by Reg, so the order must follow the enum. The assertion below catches a missing or
// extra name, but not two that are swapped.
const char *const kRegNames[] = {"r0", "r1", "r2", "r3", "r4", "r5", "r6", "r7", "r8", "r9", "r10", "r11",
                                 "r12", "sp", "lr", "pc", "xpsr", "msp", "psp", "primask", "basepri",
                                 "faultmask", "control"};
static_assert(std::size(kRegNames) == size_t(Reg::Count));

const char *stopName(Stop s)
{
    switch (s) {
    case Stop::Limit: return "a step done";
    case Stop::Halt: return "halt";
    case Stop::Sleep: return "sleep";
    case Stop::Breakpoint: return "breakpoint";
    case Stop::Bus: return "bus stop";
    case Stop::Lockup: return "lockup";
    }
    return "?";
}

bool fetch(const Memory &m, uint32_t addr, uint16_t &hw)
{
    // The unsigned subtraction makes an address below the base wrap to a huge offset, so one
    // comparison tests both ends. The - 2 keeps both bytes inside: with 0x10000 bytes of flash the
    // last offset accepted is 0xFFFE.
    if (addr - m.flashBase <= m.flashSize - 2)
        std::memcpy(&hw, m.flash + (addr - m.flashBase), 2);
    else if (addr - m.ramBase <= m.ramSize - 2)
        std::memcpy(&hw, m.ram + (addr - m.ramBase), 2);
    else
        return false;
    return true;
}

// ------------------------------------------------------------ the buses

struct BusAccess
{
    bool write;
    uint32_t addr;
    unsigned size;
    uint32_t value;
    // The result is kept with the access so that a failed access fails the same way when it is
    // replayed.
    BusResult result;

    std::string text() const
    {
        return std::string(write ? "write " : "read ") + hex(value) + (write ? " to " : " from ") + hex(addr) +
               " (" + std::to_string(size) + " bytes)";
    }
};

// The primary's bus: the board's, with every access recorded.
class RecordingBus final : public Bus
{
public:
    explicit RecordingBus(Bus &real) : real_(real) {}
    BusResult read(uint32_t addr, unsigned size, uint32_t &value, const AccessContext &at) override
    {
        // The real access comes first, because the log needs the value read and the result. Failed
        // accesses are logged too.
        BusResult r = real_.read(addr, size, value, at);
        log.push_back({false, addr, size, value, r});
        return r;
    }
    BusResult write(uint32_t addr, unsigned size, uint32_t value, const AccessContext &at) override
    {
        BusResult r = real_.write(addr, size, value, at);
        log.push_back({true, addr, size, value, r});
        return r;
    }
    std::vector<BusAccess> log;

private:
    Bus &real_;
};

// The reference's bus: the primary's accesses, replayed in order.
class ReplayBus final : public Bus
{
public:
    // Keeps a reference to the recorder's log, which is cleared and refilled on each step.
    // restart() must therefore run before the reference steps, or next_ would point into the
    // previous step's accesses.
    explicit ReplayBus(const std::vector<BusAccess> &log) : log_(log) {}
    void restart()
    {
        next_ = 0;
        error.clear();
    }
    BusResult read(uint32_t addr, unsigned size, uint32_t &value, const AccessContext &) override
    {
        // Gives the reference a defined value even when the access matches nothing in the log.
        value = 0;
        // The 0 and Ok are fillers: expect() compares neither the value of a read nor the result.
        const BusAccess *a = expect({false, addr, size, 0, BusResult::Ok});
        if (!a)
            return BusResult::Stop;
        value = a->value;
        return a->result;
    }
    BusResult write(uint32_t addr, unsigned size, uint32_t value, const AccessContext &) override
    {
        const BusAccess *a = expect({true, addr, size, value, BusResult::Ok});
        return a ? a->result : BusResult::Stop;
    }
    // What the primary did and the reference did not.
    std::string leftOver() const
    {
        // Starts at next_, the first access not yet consumed. It means something only when error
        // is empty, since a failed match leaves next_ where it was.
        std::string s;
        for (size_t i = next_; i < log_.size(); ++i)
            s += (s.empty() ? "" : ", ") + log_[i].text();
        return s;
    }
    std::string error;

private:
    const BusAccess *expect(const BusAccess &mine)
    {
        // The first error of a step sticks, and later accesses are refused until restart(). Once
        // the order is lost, further differences would only be consequences of the first.
        if (!error.empty())
            return nullptr;
        if (next_ >= log_.size()) {
            error = "the reference makes a peripheral access the primary did not: " + mine.text();
            return nullptr;
        }
        const BusAccess &a = log_[next_];
        // Values are compared for writes only. For a read, the reference learns the value from the
        // log and has nothing of its own to compare.
        if (a.write != mine.write || a.addr != mine.addr || a.size != mine.size || (a.write && a.value != mine.value)) {
            error = "peripheral access " + std::to_string(next_ + 1) + " differs: primary " + a.text() +
                    ", reference " + mine.text();
            return nullptr;
        }
        ++next_;
        return &a;
    }
    const std::vector<BusAccess> &log_;
    size_t next_ = 0;
};

// ------------------------------------------------------------ the ports

struct PortChange
{
    // The first three kinds use exc, the two fault kinds use bits, and only Fault carries
    // addresses.
    enum Kind { SetPending, Activate, Deactivate, Fault, HardFault } kind;
    int exc = 0;
    uint32_t bits = 0;
    std::optional<uint32_t> bfar, mmfar;

    // BFARVALID and MMARVALID come with the address whether the engine
    // names them or the port sets them.
    uint32_t effect() const { return bits | (bfar ? 0x8000u : 0) | (mmfar ? 0x80u : 0); }
    // Compares the effect and not the raw bits: bits 0x200 with a BFAR and bits 0x8200 with the
    // same BFAR both give 0x8200, so they are equal.
    bool operator==(const PortChange &o) const
    {
        return kind == o.kind && exc == o.exc && effect() == o.effect() && bfar == o.bfar && mmfar == o.mmfar;
    }
    std::string text() const
    {
        switch (kind) {
        case SetPending: return "pend " + std::to_string(exc);
        case Activate: return "activate " + std::to_string(exc);
        case Deactivate: return "deactivate " + std::to_string(exc);
        case Fault:
            return "CFSR |= " + hex(bits) + (bfar ? " BFAR " + hex(*bfar) : "") + (mmfar ? " MMFAR " + hex(*mmfar) : "");
        case HardFault: return "HFSR |= " + hex(bits);
        }
        return "?";
    }
};

std::string changesText(const std::vector<PortChange> &c)
{
    std::string s;
    for (const PortChange &p : c)
        s += (s.empty() ? "" : ", ") + p.text();
    return s.empty() ? "none" : s;
}

// The primary's port: the board's, with every change recorded.
class RecordingPort final : public ExceptionPort
{
public:
    explicit RecordingPort(ExceptionPort &real) : real_(real) {}
    // Queries pass through unrecorded. The engines may ask different questions in a different
    // order; only the changes they make have to agree.
    int highestPending(int &g) override { return real_.highestPending(g); }
    int activePriority() override { return real_.activePriority(); }
    int groupPriority(int e) override { return real_.groupPriority(e); }
    bool isActive(int e) override { return real_.isActive(e); }
    void setPending(int e) override
    {
        // Changes are logged in call order, and the comparison at the end of the step respects
        // that order: the same changes made in another order count as a difference.
        changes.push_back({PortChange::SetPending, e, 0, {}, {}});
        real_.setPending(e);
    }
    void activate(int e) override
    {
        changes.push_back({PortChange::Activate, e, 0, {}, {}});
        real_.activate(e);
    }
    void deactivate(int e) override
    {
        changes.push_back({PortChange::Deactivate, e, 0, {}, {}});
        real_.deactivate(e);
    }
    bool faultEnabled(int e) override { return real_.faultEnabled(e); }
    uint32_t vtor() override { return real_.vtor(); }
    uint32_t ccr() override { return real_.ccr(); }
    uint32_t aircr() override { return real_.aircr(); }
    uint32_t scr() override { return real_.scr(); }
    void recordFault(uint32_t bits, std::optional<uint32_t> bfar, std::optional<uint32_t> mmfar) override
    {
        changes.push_back({PortChange::Fault, 0, bits, bfar, mmfar});
        real_.recordFault(bits, bfar, mmfar);
    }
    void recordHardFault(uint32_t bits) override
    {
        changes.push_back({PortChange::HardFault, 0, bits, {}, {}});
        real_.recordHardFault(bits);
    }
    std::vector<PortChange> changes;

private:
    ExceptionPort &real_;
};

// The reference's port: the NVIC as it was before the step, changed only
// here (the changes are compared with the primary's).
class ShadowPort final : public ExceptionPort
{
public:
    static constexpr int kExceptions = 16 + 64;  // the LM3S811's NVIC

    // Must run before the primary steps, because the primary's step changes the real port.
    // Afterwards the shadow would start from a state in which the exception had already been taken
    // or returned from.
    void snapshot(ExceptionPort &real)
    {
        // Only the single highest pending exception is kept, not the whole pending set.
        pending_ = real.highestPending(pendingGroup_);
        for (int e = 1; e < kExceptions; ++e) {
            active_[e] = real.isActive(e);
            group_[e] = real.groupPriority(e);
        }
        // Exceptions 4, 5 and 6 are MemManage, BusFault and UsageFault, the faults that can be
        // enabled separately.
        for (int e = 4; e <= 6; ++e)
            enabled_[e] = real.faultEnabled(e);
        vtor_ = real.vtor(), ccr_ = real.ccr(), aircr_ = real.aircr(), scr_ = real.scr();
        pended_.fill(false);
        changes.clear();
    }
    // The snapshot's highest, or one pended during the step (a fault on
    // exception return is taken at once by tail-chaining).
    int highestPending(int &g) override
    {
        // A lower group value wins, and on a tie the lower exception number. If the snapshot holds
        // exception 20 at group 64 and the step pends exception 6 at group 32, the result is 6
        // with g = 32. With nothing pending it returns 0 and sets g to 256.
        int best = pending_;
        g = pendingGroup_;
        for (int e = 1; e < kExceptions; ++e)
            if (pended_[e] && (!best || group_[e] < g || (group_[e] == g && e < best)))
                best = e, g = group_[e];
        if (!best)
            g = 256;
        return best;
    }
    int activePriority() override
    {
        // 256 lies below any 8-bit priority, so with nothing active the execution priority holds
        // nothing off.
        int p = 256;
        for (int e = 1; e < kExceptions; ++e)
            if (active_[e])
                p = std::min(p, group_[e]);
        return p;
    }
    int groupPriority(int e) override { return in(e) ? group_[e] : 256; }
    bool isActive(int e) override { return in(e) && active_[e]; }
    void setPending(int e) override
    {
        changes.push_back({PortChange::SetPending, e, 0, {}, {}});
        if (in(e))
            pended_[e] = true;
    }
    void activate(int e) override
    {
        changes.push_back({PortChange::Activate, e, 0, {}, {}});
        // Taking an exception ends its pending state. Without this, highestPending() would offer
        // the same exception again within the step.
        if (in(e))
            active_[e] = true, pended_[e] = false;
        // Also drops the snapshot's exception once it is taken. What was pending behind it was not
        // kept, so for the rest of the step only exceptions pended in that step can be reported.
        if (e == pending_)
            pending_ = 0, pendingGroup_ = 256;
    }
    void deactivate(int e) override
    {
        changes.push_back({PortChange::Deactivate, e, 0, {}, {}});
        if (in(e))
            active_[e] = false;
    }
    // Exceptions outside 4 to 6 have no enable in the snapshot and count as enabled.
    bool faultEnabled(int e) override { return e >= 4 && e <= 6 ? enabled_[e] : true; }
    uint32_t vtor() override { return vtor_; }
    uint32_t ccr() override { return ccr_; }
    uint32_t aircr() override { return aircr_; }
    uint32_t scr() override { return scr_; }
    void recordFault(uint32_t bits, std::optional<uint32_t> bfar, std::optional<uint32_t> mmfar) override
    {
        // Only noted for the comparison. The board's fault registers were already updated through
        // the primary's port, and a second update from here would reach them twice.
        changes.push_back({PortChange::Fault, 0, bits, bfar, mmfar});
    }
    void recordHardFault(uint32_t bits) override { changes.push_back({PortChange::HardFault, 0, bits, {}, {}}); }
    std::vector<PortChange> changes;

private:
    // Exception 0 means none, so it is out of range, and the arrays are never indexed with it by a
    // caller's number.
    static bool in(int e) { return e > 0 && e < kExceptions; }
    int pending_ = 0, pendingGroup_ = 256;
    std::array<bool, kExceptions> active_{}, pended_{};
    std::array<int, kExceptions> group_{};
    std::array<bool, 7> enabled_{};
    uint32_t vtor_ = 0, ccr_ = 0, aircr_ = 0, scr_ = 0;
};

// ------------------------------------------------------------ exclusions

// What an exclusion sees: the instruction about to run and the primary's
// state before it.
struct StepContext
{
    // The second halfword is 0 for a 16-bit instruction, so tests on it must check wide first.
    uint16_t hw1, hw2;
    bool wide;
    const Engine &cpu;
    uint32_t ccr;
    const Memory &mem;
    // For n = 15 this is the address of the instruction itself, without the + 4 that the
    // instruction would see. Use base() where PC can be a base register.
    uint32_t r(unsigned n) const { return cpu.reg(Reg(n)); }
    // A base register's value as an address (PC reads as Align(PC, 4) + 4).
    uint32_t base(unsigned n) const { return n == 15 ? ((r(15) + 4) & ~3u) : r(n); }
};

bool ldrdStrdUnaligned(const StepContext &c)
{
    // LDRD/STRD (immediate, literal): 1110 100P U1W L Rn (A5.3.6), not the exclusive/table-branch forms.
    if (!c.wide || (c.hw1 & 0xFE40) != 0xE840)
        return false;
    // P chooses indexing before the transfer, U adds rather than subtracts the offset, and W
    // writes the base back.
    bool p = c.hw1 >> 8 & 1, u = c.hw1 >> 7 & 1, w = c.hw1 >> 5 & 1;
    if (!p && !w)
        return false;  // LDREX/STREX, TBB/TBH
    // The offset is in words. For hw1 0xE9D1 with an imm8 of 1 and r1 = 0x20000002, P and U are
    // set, the address is 0x20000006 and its low bits are 2, so the instruction is excluded.
    uint32_t imm = (c.hw2 & 0xFF) * 4u, rn = c.base(c.hw1 & 0xF);
    // Without P the offset is applied after the transfer, so the access is at the base itself.
    uint32_t addr = p ? (u ? rn + imm : rn - imm) : rn;
    return addr & 3;
}

bool multipleUnaligned(const StepContext &c)
{
    if (!c.wide)
        return (c.hw1 & 0xF000) == 0xC000 && (c.r((c.hw1 >> 8) & 7) & 3);  // LDM/STM T1
    // Bits 8 and 7 are 01 for increment-after and 10 for decrement-before. The values 00 and 11
    // belong to other instructions. Both directions move by whole words, so testing the base alone
    // is enough.
    bool ldmStm = (c.hw1 & 0xFE40) == 0xE800 && ((c.hw1 >> 7) & 3) != 0 && ((c.hw1 >> 7) & 3) != 3;
    if (ldmStm)
        return c.r(c.hw1 & 0xF) & 3;
    // LDREX/STREX (word), LDREXB/H, STREXB/H: Unicorn raises a data abort, the chip UNALIGNED.
    if ((c.hw1 & 0xFFE0) == 0xE840)
        return (c.r(c.hw1 & 0xF) + (c.hw2 & 0xFF) * 4u) & 3;
    // The value 5 in bits 7 to 4 selects the halfword forms, which need only bit 0 clear. Byte
    // exclusives cannot be misaligned and fall through to false.
    if ((c.hw1 & 0xFFE0) == 0xE8C0 && ((c.hw2 >> 4) & 0xF) == 5)  // halfword exclusives
        return c.r(c.hw1 & 0xF) & 1;
    return false;
}

bool interworkingToEven(const StepContext &c)
{
    if (c.wide || (c.hw1 & 0xFF07) != 0x4700)  // BX, BLX (register)
        return false;
    // The mask above leaves bit 7 free, so BX and BLX both match. For 0x4718, bits 6 to 3 give r3:
    // a target of 0x100 is excluded, 0x101 is not.
    uint32_t target = c.r((c.hw1 >> 3) & 0xF);
    // A nonzero exception number in XPSR means Handler mode, where a target with top nibble F is
    // an exception return and not a branch. In Thread mode the same value is an ordinary address.
    bool excReturn = (c.cpu.reg(Reg::XPSR) & 0x1FF) && (target >> 28) == 0xF;
    return !(target & 1) && !excReturn;
}

bool basepriLowBits(const StepContext &c)
{
    if (!c.wide || (c.hw1 & 0xFFF0) != 0xF380 || (c.hw2 & 0xFF00) != 0x8800)
        return false;
    // SYSm 17 is BASEPRI and 18 is BASEPRI_MAX. With three bits implemented the low five must be 0
    // for the engines to agree: writing 0x20 is compared, writing 0x25 is excluded.
    unsigned sysm = c.hw2 & 0xFF;
    return (sysm == 17 || sysm == 18) && (c.r(c.hw1 & 0xF) & 0x1F);
}

bool divideByZeroTrap(const StepContext &c)
{
    bool div = c.wide && ((c.hw1 & 0xFFF0) == 0xFB90 || (c.hw1 & 0xFFF0) == 0xFBB0) && (c.hw2 & 0xF0F0) == 0xF0F0;
    // CCR bit 4 is DIV_0_TRP and the low four bits of hw2 name the divisor. With the trap off, a
    // zero divisor gives 0 on the chip too, so that case is still compared.
    return div && (c.ccr & (1u << 4)) && c.r(c.hw2 & 0xF) == 0;
}

bool unalignTrap(const StepContext &c)
{
    if (!(c.ccr & (1u << 3)))
        return false;
    // Tests the instruction group and not the address. While the trap is enabled, aligned
    // transfers in these groups are therefore run on the primary alone as well.
    unsigned top = c.hw1 >> 12;
    bool narrowMemory = (c.hw1 >> 11) == 0x9 || (top >= 0x5 && top <= 0x9) || top == 0xC;
    bool wideMemory = c.wide && ((c.hw1 & 0xFE00) == 0xE800 || (c.hw1 & 0xFE00) == 0xF800);
    return c.wide ? wideMemory : narrowMemory;
}

// The address and size of a single load or store (not LDRD, LDM or the
// exclusives); false for other instructions.
bool singleTransfer(const StepContext &c, uint32_t &addr, unsigned &size)
{
    if (!c.wide) {
        unsigned top = c.hw1 >> 11;
        uint32_t rn = c.r((c.hw1 >> 3) & 7), imm5 = (c.hw1 >> 6) & 0x1F;
        if ((c.hw1 >> 12) == 0x5) {  // register offset: STR STRH STRB LDRSB LDR LDRH LDRB LDRSH
            // Indexed by bits 11 to 9, in the order listed above.
            static const unsigned kSizes[8] = {4, 2, 1, 1, 4, 2, 1, 2};
            size = kSizes[(c.hw1 >> 9) & 7];
            addr = rn + c.r((c.hw1 >> 6) & 7);
            return true;
        }
        if (top == 0xC || top == 0xD)  // STR, LDR (immediate) T1
            size = 4;
        else if (top == 0xE || top == 0xF)
            size = 1;
        else if (top == 0x10 || top == 0x11)
            size = 2;
        else
            return false;  // the literal and SP-relative forms are always aligned
        // The 5-bit offset counts units of the transfer size. 0x6848 is LDR r0, [r1, #4]: the
        // offset field is 1 and the size 4, so the address is r1 + 4.
        addr = rn + imm5 * size;
        return true;
    }
    // Size field 3 is no byte, halfword or word transfer. The values 0, 1 and 2 become 1, 2 and 4
    // bytes below.
    if ((c.hw1 & 0xFE00) != 0xF800 || ((c.hw1 >> 5) & 3) == 3)
        return false;
    size = 1u << ((c.hw1 >> 5) & 3);
    unsigned n = c.hw1 & 0xF;
    bool up = c.hw1 >> 7 & 1;
    // Literal forms carry a 12-bit offset in both directions, so PC has to be handled before the
    // tests that read hw2 as another format.
    if (n == 15) {
        addr = up ? c.base(15) + (c.hw2 & 0xFFF) : c.base(15) - (c.hw2 & 0xFFF);
    } else if (up) {
        addr = c.r(n) + (c.hw2 & 0xFFF);
    } else if (c.hw2 & 0x800) {  // imm8 with P, U, W
        bool p = c.hw2 >> 10 & 1, u = c.hw2 >> 9 & 1;
        // Without P the offset only updates the base afterwards, so the transfer uses the base
        // unchanged.
        addr = !p ? c.r(n) : u ? c.r(n) + (c.hw2 & 0xFF) : c.r(n) - (c.hw2 & 0xFF);
    } else if ((c.hw2 & 0xFC0) == 0) {
        // Register offset shifted left by 0 to 3: with 3 in the index register and a shift of 2,
        // the address is the base plus 12.
        addr = c.r(n) + (c.r(c.hw2 & 0xF) << ((c.hw2 >> 4) & 3));
    } else {
        return false;
    }
    return true;
}

bool within(uint32_t addr, unsigned size, uint32_t base, uint32_t span)
{
    // Compares the bytes left in the region rather than addr + size, which could wrap past the top
    // of the address space. At offset 0x1FFE of a 0x2000-byte region only 2 bytes are left, so a
    // 4-byte access is not within it.
    return addr - base < span && span - (addr - base) >= size;
}

// The M3 splits an unaligned transfer into aligned ones before the bus;
// Unicorn hands it over whole. Outside flash and RAM the pieces reach a
// device or a bus error, where the chip's result is UNPREDICTABLE anyway.
bool unalignedOnTheBus(const StepContext &c)
{
    uint32_t addr;
    unsigned size;
    // singleTransfer() has to come first, because it sets addr and size only when it returns true.
    // Sizes are powers of two, so size - 1 masks the misaligned bits.
    if (!singleTransfer(c, addr, size) || size == 1 || !(addr & (size - 1)))
        return false;
    return !within(addr, size, c.mem.flashBase, c.mem.flashSize) && !within(addr, size, c.mem.ramBase, c.mem.ramSize);
}

// The test leaves bit 8 of the second halfword free, which lets coprocessors 1010 and 1011 both
// match, and bit 12 of the first, which covers both encoding groups.
bool floatingPoint(const StepContext &c)
{
    // VLDR/VSTR/VLDM/VSTM/VPUSH/VPOP, VMOV and the other VFP forms (coprocessors 10 and 11).
    return c.wide && (c.hw1 & 0xEC00) == 0xEC00 && ((c.hw2 >> 9) & 7) == 5;
}

struct Exclusion
{
    // Also the key under which resynced() counts the case, so two exclusions with the same name
    // would share one count.
    const char *name;
    const char *reason;
    bool (*applies)(const StepContext &);
};

// Where Unicorn differs from the chip. Its exception model's defects
// (BASEPRI and FAULTMASK not holding off interrupts, exceptions from the
// process stack, stacking outside RAM) are gone because both engines take
// exceptions by the native engine's model (exceptions.cpp). Each case met
// is run on the primary alone and the reference set to the primary's state.
const Exclusion kLockstepExclusions[] = {
    {"unaligned LDRD/STRD", "Unicorn does not raise UsageFault UNALIGNED for a doubleword not word-aligned",
     ldrdStrdUnaligned},
    {"unaligned LDM/STM/exclusive", "Unicorn runs LDM/STM on an unaligned base and reports a misaligned exclusive as a data abort",
     multipleUnaligned},
    {"BX/BLX to an even address", "Unicorn refuses the target instead of running the branch and faulting INVSTATE after it",
     interworkingToEven},
    {"BASEPRI low bits", "Unicorn keeps all 8 bits of BASEPRI; the chip implements the top 3", basepriLowBits},
    {"DIV_0_TRP", "Unicorn's divide by zero returns 0: it cannot see CCR.DIV_0_TRP in the board's NVIC", divideByZeroTrap},
    {"UNALIGN_TRP", "Unicorn cannot see CCR.UNALIGN_TRP in the board's NVIC", unalignTrap},
    {"VFP instruction", "Unicorn runs floating-point loads and stores on the M3, which has no FPU (NOCP)", floatingPoint},
    {"unaligned transfer beyond flash and RAM",
     "Unicorn makes one unaligned access where the M3 makes aligned pieces; on a device or no memory the result is UNPREDICTABLE",
     unalignedOnTheBus},
};

// ------------------------------------------------------------ the engine

class LockstepEngine final : public Lockstep
{
public:
    LockstepEngine(Memory mem, Bus &bus, ExceptionPort &port, const EngineMaker &primary, const EngineMaker &reference)
        : mem_(mem), port_(port), recBus_(bus), replay_(recBus_.log), recPort_(port)
    {
        // The reference needs memory of its own, or its stores would land on top of the primary's
        // and no RAM difference could show.
        flash_.assign(mem.flash, mem.flash + mem.flashSize);
        ram_.assign(mem.ram, mem.ram + mem.ramSize);
        refMem_ = mem;
        // Same bases and sizes as the board, but pointing at the private copies. The two vectors
        // must not be resized after this, since the reference would be left with stale pointers.
        refMem_.flash = flash_.data();
        refMem_.ram = ram_.data();
        primary_ = primary(mem_, recBus_, recPort_);
        reference_ = reference(refMem_, replay_, shadow_);
    }

    const char *name() const override { return "lockstep"; }
    uint64_t compared() const override { return compared_; }
    const std::map<std::string, uint64_t> &resynced() const override { return resynced_; }
    const std::string &mismatch() const override { return mismatch_; }
    Engine &primary() override { return *primary_; }
    Engine &reference() override { return *reference_; }

    void reset() override
    {
        // The primary resets first and memory is copied next, so the reference resets from the
        // same bytes.
        primary_->reset();
        copyMemory();
        reference_->reset();
        // The only place a mismatch is cleared. The counts of compared and resynced steps carry on
        // across a reset.
        mismatch_.clear();
        std::string regs = compareRegisters();
        if (!regs.empty())
            mismatch_ = "lockstep: " + std::string(primary_->name()) + " and " + reference_->name() +
                        " differ after reset: " + regs;
    }

    Stop run(Cycle limit) override
    {
        runLimit_ = limit;
        // A step can return Halt itself and leave this flag set. Clearing it here keeps an old
        // request from ending the new run before its first step.
        stop_ = false;
        // Reads the limit again on each pass, because limitRun() may lower it from within a step.
        while (primary_->now() < runLimit_) {
            if (stop_) {
                stop_ = false;
                return Stop::Halt;
            }
            Stop s = step();
            // Limit is what a step returns when it simply finished, so anything else ends the run.
            if (s != Stop::Limit)
                return s;
        }
        return Stop::Limit;
    }

    Stop step() override
    {
        // After a mismatch the two states no longer agree, so further steps are refused until
        // reset().
        if (!mismatch_.empty())
            return Stop::Lockup;
        uint32_t pc = primary_->reg(Reg::PC);
        // Decided before the primary runs: the tests read base registers, divisors and branch
        // targets that the instruction itself may overwrite.
        const Exclusion *ex = excluded(pc);
        shadow_.snapshot(port_);
        tapCalls_ = {0, 0};
        stopsAt_.clear();
        recBus_.log.clear();
        recPort_.changes.clear();
        replay_.restart();
        // Together with the PC this tells a halt before the instruction from one after it. In the
        // second case the reference still has to make its step.
        uint64_t before = primary_->instructions();
        Stop sp = primary_->step();
        if (sp == Stop::Halt && primary_->instructions() == before && primary_->reg(Reg::PC) == pc)
            return sp;  // the observer halted before the instruction: the reference waits too
        if (ex) {
            // The reference does not execute an excluded instruction. It receives the outcome, so
            // the next step again starts from equal states.
            ++resynced_[ex->name];
            resync();
            return sp;
        }
        // Must follow the primary's step, since the bus replay and the list of requested stops are
        // filled by it.
        Stop sr = reference_->step();
        ++compared_;
        std::string d = compare(sp, sr);
        if (!d.empty()) {
            // The step number counts compared and resynced steps together: 90 compared, this one
            // included, and 10 resynced make it step 100.
            mismatch_ = "lockstep: " + std::string(primary_->name()) + " and " + reference_->name() +
                        " differ at step " + std::to_string(compared_ + resyncCount()) + ", the instruction at " +
                        describeInstruction(mem_, pc) + ": " + d;
            return Stop::Lockup;
        }
        return sp;
    }

    void limitRun(Cycle limit) override
    {
        // Can only lower the limit of the current run. The reference needs no limit, as it is
        // stepped once for each step of the primary that is compared.
        runLimit_ = std::min(runLimit_, limit);
        primary_->limitRun(limit);
    }
    void requestStop() override
    {
        stop_ = true;
        // A counter beside the flag, so that tapped() can see a request made during one callback
        // even if the flag was already set.
        ++stopRequests_;
        primary_->requestStop();
    }
    void interruptsChanged() override
    {
        primary_->interruptsChanged();
        reference_->interruptsChanged();
    }
    bool sleeping() const override { return primary_->sleeping(); }
    void skip(Cycle cycles, uint64_t instructions) override
    {
        // Both engines have to skip the same amount to keep their clocks and instruction counts
        // together.
        primary_->skip(cycles, instructions);
        reference_->skip(cycles, instructions);
    }
    Cycle now() const override { return primary_->now(); }
    uint64_t instructions() const override { return primary_->instructions(); }
    void setTiming(Timing t) override
    {
        primary_->setTiming(t);
        reference_->setTiming(t);
    }
    uint32_t reg(Reg r) const override { return primary_->reg(r); }
    void setReg(Reg r, uint32_t v) override
    {
        // Written to both engines. A register set in the primary alone would be reported as a
        // mismatch after the next compared step.
        primary_->setReg(r, v);
        reference_->setReg(r, v);
    }
    void memoryChanged(uint32_t addr, uint32_t size) override
    {
        // The copy comes before the notice, so the reference finds the new bytes when it is told
        // of them.
        copyRange(addr, size);
        primary_->memoryChanged(addr, size);
        reference_->memoryChanged(addr, size);
    }
    uint64_t ramWrites() const override { return primary_->ramWrites(); }
    void watchStores(uint32_t low, uint32_t high) override { primary_->watchStores(low, high); }
    uint32_t lowestStore() const override { return primary_->lowestStore(); }
    void watchAccesses(uint32_t low, uint32_t high) override { primary_->watchAccesses(low, high); }
    void setObserver(Observer *o, bool everyInstruction) override
    {
        observer_ = o;
        // The engines get the taps and not the observer itself. The reference's tap serves only to
        // line up stops at exceptions, so it does not ask for every instruction.
        primary_->setObserver(o ? &primaryTap_ : nullptr, everyInstruction);
        reference_->setObserver(o ? &referenceTap_ : nullptr, false);
    }
    const std::string &diagnostic() const override { return mismatch_.empty() ? primary_->diagnostic() : mismatch_; }

private:
    // The observer watches the primary only. A stop it asks for while an
    // exception is entered or returned from is asked of the reference at
    // the same point of its step, so that both stop where the primary did
    // (an instruction boundary with work still due, such as a fault).
    class Tap final : public Observer
    {
    public:
        Tap(LockstepEngine &ls, bool primary) : ls_(ls), primary_(primary) {}
        void exceptionEntered(int exc, uint32_t returnPc, Cycle at) override
        {
            ls_.tapped(primary_, [&](Observer &o) { o.exceptionEntered(exc, returnPc, at); });
        }
        void exceptionReturned(int exc, Cycle at) override
        {
            ls_.tapped(primary_, [&](Observer &o) { o.exceptionReturned(exc, at); });
        }
        bool instruction(uint32_t pc, Cycle at) override
        {
            // The reference's tap answers false without asking, so the observer sees each
            // instruction once.
            return primary_ && ls_.observer_ && ls_.observer_->instruction(pc, at);
        }
        void ramAccess(uint32_t addr, unsigned size, bool write, uint32_t value, const AccessContext &at) override
        {
            if (primary_ && ls_.observer_)
                ls_.observer_->ramAccess(addr, size, write, value, at);
        }

    private:
        LockstepEngine &ls_;
        bool primary_;
    };

    template <typename Forward>
    void tapped(bool primary, Forward forward)
    {
        // Callbacks are paired by their position within the step. If the primary's second callback
        // (k = 1) asks for a stop, stopsAt_ holds 1 and the reference is asked to stop in its own
        // second callback.
        int k = tapCalls_[primary]++;
        if (primary) {
            // Comparing the count before and after shows whether this very callback called
            // requestStop().
            uint64_t before = stopRequests_;
            if (observer_)
                forward(*observer_);
            if (stopRequests_ != before)
                stopsAt_.push_back(k);
        } else if (std::find(stopsAt_.begin(), stopsAt_.end(), k) != stopsAt_.end()) {
            // Goes to the reference directly. Calling the lockstep's own requestStop() would stop
            // the primary again and count as a new request.
            reference_->requestStop();
        }
    }

    uint64_t resyncCount() const
    {
        uint64_t n = 0;
        for (auto &[k, v] : resynced_)
            n += v;
        return n;
    }

    const Exclusion *excluded(uint32_t pc) const
    {
        StepContext c{0, 0, false, *primary_, port_.ccr(), mem_};
        // With no instruction to read at the PC there is nothing to exclude, and both engines are
        // left to deal with the address and be compared.
        if (!fetch(mem_, pc, c.hw1))
            return nullptr;
        // A first halfword whose top five bits are 0x1D, 0x1E or 0x1F begins a 32-bit Thumb
        // instruction.
        c.wide = (c.hw1 >> 11) >= 0x1D;
        if (c.wide && !fetch(mem_, pc + 2, c.hw2))
            return nullptr;
        // The first match wins, so an instruction that fits several exclusions is counted under
        // the earliest in the table.
        for (const Exclusion &e : kLockstepExclusions)
            if (e.applies(c))
                return &e;
        return nullptr;
    }

    void copyRange(uint32_t addr, uint32_t size)
    {
        // Goes byte by byte so that a range may cross a region's edge. Addresses outside flash and
        // RAM are skipped.
        for (uint32_t i = 0; i < size; ++i) {
            uint32_t a = addr + i;
            if (a - mem_.flashBase < mem_.flashSize)
                flash_[a - mem_.flashBase] = mem_.flash[a - mem_.flashBase];
            else if (a - mem_.ramBase < mem_.ramSize)
                ram_[a - mem_.ramBase] = mem_.ram[a - mem_.ramBase];
        }
    }

    void copyMemory()
    {
        std::memcpy(flash_.data(), mem_.flash, mem_.flashSize);
        std::memcpy(ram_.data(), mem_.ram, mem_.ramSize);
        // The bytes changed underneath the reference without a store of its own, so it has to be
        // told of both regions.
        reference_->memoryChanged(mem_.flashBase, mem_.flashSize);
        reference_->memoryChanged(mem_.ramBase, mem_.ramSize);
    }

    // The reference takes the primary's state: mode first, then the stack
    // pointers, then the rest.
    void resync()
    {
        // Compares first, so that an excluded instruction that wrote no memory does not make the
        // reference treat all of RAM as changed.
        if (std::memcmp(ram_.data(), mem_.ram, mem_.ramSize) != 0) {
            std::memcpy(ram_.data(), mem_.ram, mem_.ramSize);
            reference_->memoryChanged(mem_.ramBase, mem_.ramSize);
        }
        // The exception number in XPSR and the stack selection in CONTROL decide which of MSP and
        // PSP is the current SP, so they must be in place before the stack pointers.
        for (Reg r : {Reg::XPSR, Reg::CONTROL, Reg::MSP, Reg::PSP})
            reference_->setReg(r, primary_->reg(r));
        // SP is left out because it is only a view of MSP or PSP, and both are already set.
        for (int r = 0; r <= int(Reg::PC); ++r)
            if (Reg(r) != Reg::SP)
                reference_->setReg(Reg(r), primary_->reg(Reg(r)));
        for (Reg r : {Reg::PRIMASK, Reg::BASEPRI, Reg::FAULTMASK})
            reference_->setReg(r, primary_->reg(r));
    }

    std::string compareRegisters() const
    {
        std::string s;
        // Covers SP as well as MSP and PSP, so one difference in the current stack pointer is
        // listed under two names.
        for (int r = 0; r < int(Reg::Count); ++r) {
            uint32_t a = primary_->reg(Reg(r)), b = reference_->reg(Reg(r));
            if (a != b)
                s += std::string(s.empty() ? "" : ", ") + kRegNames[r] + " " + hex(a, 8) + " (" + primary_->name() +
                     ") vs " + hex(b, 8) + " (" + reference_->name() + ")";
        }
        return s;
    }

    std::string compareRam() const
    {
        // Runs on each compared step, so the usual case of equal RAM is settled by one memcmp
        // before any text is built.
        if (std::memcmp(ram_.data(), mem_.ram, mem_.ramSize) == 0)
            return {};
        std::string s;
        int shown = 0;
        // Shows at most four runs of up to 8 bytes each. Ten differing bytes in a row appear as a
        // run of 8 and a run of 2, which uses up two of the four.
        for (uint32_t i = 0; i < mem_.ramSize && shown < 4;) {
            if (ram_[i] == mem_.ram[i]) {
                ++i;
                continue;
            }
            uint32_t j = i;
            while (j < mem_.ramSize && j < i + 8 && ram_[j] != mem_.ram[j])
                ++j;
            std::ostringstream o;
            o << "RAM " << hex(mem_.ramBase + i) << ":";
            for (uint32_t k = i; k < j; ++k)
                o << ' ' << hex(mem_.ram[k], 2).substr(2);
            o << " (" << primary_->name() << ") vs";
            for (uint32_t k = i; k < j; ++k)
                o << ' ' << hex(ram_[k], 2).substr(2);
            o << " (" << reference_->name() << ")";
            s += (s.empty() ? "" : ", ") + o.str();
            ++shown;
            // The loop header has no increment, so this is what moves on past the run just shown.
            i = j;
        }
        return s;
    }

    std::string compare(Stop sp, Stop sr) const
    {
        // Gathers all kinds of difference instead of stopping at the first, since a wrong register
        // and a wrong store often explain each other. An empty result means the step agreed.
        std::vector<std::string> d;
        if (sp != sr)
            d.push_back(std::string("outcome ") + stopName(sp) + " (" + primary_->name() + ") vs " + stopName(sr) +
                        " (" + reference_->name() + ")" +
                        (sr == Stop::Lockup ? " [" + reference_->diagnostic() + "]" : "") +
                        (sp == Stop::Lockup ? " [" + primary_->diagnostic() + "]" : ""));
        if (std::string r = compareRegisters(); !r.empty())
            d.push_back(r);
        if (primary_->sleeping() != reference_->sleeping())
            d.push_back(std::string("sleeping ") + (primary_->sleeping() ? "yes" : "no") + " (" + primary_->name() +
                        ") vs " + (reference_->sleeping() ? "yes" : "no"));
        if (std::string m = compareRam(); !m.empty())
            d.push_back(m);
        // Leftover accesses are reported only when the replay had no error. After one the rest of
        // the log is unconsumed anyway and would only repeat the same fault.
        if (!replay_.error.empty())
            d.push_back(replay_.error);
        else if (std::string left = replay_.leftOver(); !left.empty())
            d.push_back("peripheral accesses the reference did not make: " + left);
        // The comparison covers the number of changes and their order as well as their contents.
        if (!(recPort_.changes == shadow_.changes))
            d.push_back("exception state changes " + changesText(recPort_.changes) + " (" + primary_->name() +
                        ") vs " + changesText(shadow_.changes) + " (" + reference_->name() + ")");
        std::string s;
        for (const std::string &x : d)
            s += (s.empty() ? "" : "; ") + x;
        return s;
    }

    Memory mem_, refMem_{};
    ExceptionPort &port_;
    std::vector<uint8_t> flash_, ram_;
    // The replay bus refers to this recorder's log, so the two have to live equally long.
    RecordingBus recBus_;
    ReplayBus replay_;
    RecordingPort recPort_;
    ShadowPort shadow_;
    // Declared after the memory copies, buses and ports, and therefore destroyed before them, so
    // the engines do not outlive what they were given.
    std::unique_ptr<Engine> primary_, reference_;
    uint64_t compared_ = 0;
    std::map<std::string, uint64_t> resynced_;
    std::string mismatch_;
    Cycle runLimit_ = 0;
    bool stop_ = false;
    Observer *observer_ = nullptr;
    // The taps refer back to this object and the engines are given their addresses, so the object
    // has to stay where it was built.
    Tap primaryTap_{*this, true}, referenceTap_{*this, false};
    std::array<int, 2> tapCalls_{};  // this step's callbacks: reference, primary
    std::vector<int> stopsAt_;       // the primary's callbacks that asked for a stop
    uint64_t stopRequests_ = 0;
};

} // namespace

std::string describeInstruction(const Memory &mem, uint32_t addr)
{
    uint16_t hw[2] = {};
    if (!fetch(mem, addr, hw[0]))
        return hex(addr, 8) + " (outside flash and RAM)";
    bool wide = (hw[0] >> 11) >= 0x1D;
    // If the second halfword lies outside flash and RAM, the first is shown alone as a 16-bit
    // value.
    if (wide && !fetch(mem, addr + 2, hw[1]))
        wide = false;
    char enc[16];
    if (wide)
        std::snprintf(enc, sizeof enc, "%04x %04x", hw[0], hw[1]);
    else
        std::snprintf(enc, sizeof enc, "%04x", hw[0]);
    std::string s = hex(addr, 8) + " (" + enc;
#ifdef VELTRANE_HAVE_CAPSTONE
    csh h;
    // When Capstone cannot be opened, the text still has the address and the encoding. With it,
    // 4718 reads as "4718: bx r3".
    if (cs_open(CS_ARCH_ARM, cs_mode(CS_MODE_THUMB | CS_MODE_MCLASS), &h) == CS_ERR_OK) {
        uint8_t bytes[4];
        // Copies the halfwords as they lie in memory, which is the byte order Capstone reads. For
        // a 16-bit instruction only the first two bytes are passed on as code.
        std::memcpy(bytes, hw, 4);
        cs_insn *insn = nullptr;
        if (cs_disasm(h, bytes, wide ? 4 : 2, addr, 1, &insn) == 1)
            s += std::string(": ") + insn[0].mnemonic + (insn[0].op_str[0] ? " " : "") + insn[0].op_str;
        else
            s += ": not an instruction to Capstone";
        // insn stays null when nothing was decoded, and then there is nothing to free.
        if (insn)
            cs_free(insn, 1);
        cs_close(&h);
    }
#endif
    return s + ")";
}

std::unique_ptr<Lockstep> makeLockstepEngine(Memory mem, Bus &bus, ExceptionPort &port, const EngineMaker &primary,
                                             const EngineMaker &reference)
{
    // The engine keeps references to the bus and the port, and the pointers inside mem, so the
    // caller must keep all of them alive as long as the engine.
    return std::make_unique<LockstepEngine>(mem, bus, port, primary, reference);
}

} // namespace board::engine
