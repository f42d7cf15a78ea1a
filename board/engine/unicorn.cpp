#include "unicorn.h"

#include <unicorn/unicorn.h>

#include <algorithm>
#include <cstring>
#include <vector>
#include <sstream>
#include <stdexcept>

#include "encodings.h"
#include "exceptions.h"
#include "executors.h"
#include "hex.h"

namespace board::engine {

namespace {

namespace exc = native;  // the exception model's numbers and status bits

// A page of our own holding CLREX: run for one instruction on exception
// entry and return, which clear the local exclusive monitor on the chip
// (Unicorn's is out of reach of its API); and MRS/MSR CONTROL, run after
// CONTROL or IPSR was written through the API, which leaves the privilege
// that Unicorn translates with as it was (an MSR makes it look again).
// Nothing of the LM3S811 is here.
constexpr uint32_t kScratchBase = 0x1FFFF000, kScratchSize = 0x1000;
constexpr uint32_t kScratchClrex = kScratchBase, kScratchPrivilege = kScratchBase + 8;

void check(uc_err e, const char *what)
{
    if (e != UC_ERR_OK)
        throw std::runtime_error(std::string("unicorn: ") + what + ": " + uc_strerror(e));
}

int ucReg(Reg r)
{
    switch (r) {
    case Reg::SP: return UC_ARM_REG_SP;
    case Reg::LR: return UC_ARM_REG_LR;
    case Reg::PC: return UC_ARM_REG_PC;
    case Reg::XPSR: return UC_ARM_REG_XPSR;
    case Reg::MSP: return UC_ARM_REG_MSP;
    case Reg::PSP: return UC_ARM_REG_PSP;
    case Reg::PRIMASK: return UC_ARM_REG_PRIMASK;
    case Reg::BASEPRI: return UC_ARM_REG_BASEPRI;
    case Reg::FAULTMASK: return UC_ARM_REG_FAULTMASK;
    case Reg::CONTROL: return UC_ARM_REG_CONTROL;
    default: return UC_ARM_REG_R0 + int(r);
    }
}

// Registers that Unicorn reads and writes with MRS/MSR semantics, which
// refuse them in unprivileged thread mode.
bool special(Reg r) { return r >= Reg::MSP && r != Reg::CONTROL; }

bool conditionPassed(unsigned cond, uint32_t xpsr)
{
    bool n = xpsr >> 31 & 1, z = xpsr >> 30 & 1, c = xpsr >> 29 & 1, v = xpsr >> 28 & 1;
    bool r;
    switch (cond >> 1) {
    case 0: r = z; break;
    case 1: r = c; break;
    case 2: r = n; break;
    case 3: r = v; break;
    case 4: r = c && !z; break;
    case 5: r = n == v; break;
    case 6: r = n == v && !z; break;
    default: r = true; break;
    }
    return (cond & 1) && cond != 15 ? !r : r;
}

// Whether an instruction reads or writes memory, so that a fault may stop
// it part-way (LDM with some registers loaded): only then is Unicorn's
// state saved before it runs, a copy that costs more than most instructions.
bool mayAccessMemory(uint16_t hw1, bool wide)
{
    if (wide)
        return (hw1 & 0xFE00) == 0xE800 || (hw1 & 0xFE00) == 0xF800 || (hw1 & 0xEE00) == 0xEC00;
    unsigned top = hw1 >> 11;
    return top == 0x09 || (top >= 0x0A && top <= 0x13) || top == 0x18 || top == 0x19 || (hw1 & 0xF600) == 0xB400;
}

uint8_t itState(uint32_t xpsr) { return uint8_t(((xpsr >> 25) & 3) | ((xpsr >> 8) & 0xFC)); }
uint32_t withItState(uint32_t xpsr, uint8_t it)
{
    return (xpsr & ~0x0600FC00u) | (uint32_t(it & 3) << 25) | (uint32_t(it >> 2) << 10);
}
uint8_t itAdvance(uint8_t it) { return (it & 7) == 0 ? 0 : uint8_t((it & 0xE0) | ((it << 1) & 0x1F)); }

class UnicornEngine final : public Engine
{
public:
    UnicornEngine(Memory mem, Bus &bus, ExceptionPort &port) : mem_(mem), bus_(bus), port_(port)
    {
        model_.mem = mem;
        model_.bus = &bus;
        model_.port = &port;
        model_.t = &kCortexM3Cycles;
        check(uc_open(UC_ARCH_ARM, uc_mode(UC_MODE_THUMB | UC_MODE_MCLASS), &uc_), "open");
        check(uc_ctl_set_cpu_model(uc_, UC_CPU_ARM_CORTEX_M3), "select Cortex-M3");
        check(uc_mem_map_ptr(uc_, mem.flashBase, mem.flashSize, UC_PROT_READ | UC_PROT_EXEC, mem.flash), "map flash");
        check(uc_mem_map_ptr(uc_, mem.ramBase, mem.ramSize, UC_PROT_ALL, mem.ram), "map RAM");
        check(uc_mem_map(uc_, kScratchBase, kScratchSize, UC_PROT_READ | UC_PROT_EXEC), "map scratch");
        // Everything else goes to the bus, which answers or faults.
        std::vector<std::pair<uint64_t, uint64_t>> taken = {
            {mem.flashBase, mem.flashBase + uint64_t(mem.flashSize)},
            {mem.ramBase, mem.ramBase + uint64_t(mem.ramSize)},
            {kScratchBase, kScratchBase + uint64_t(kScratchSize)}};
        std::sort(taken.begin(), taken.end());
        uint64_t from = 0;
        for (auto &[low, high] : taken) {
            if (low > from)
                mapBus(from, low - from);
            from = std::max(from, high);
        }
        mapBus(from, (uint64_t(1) << 32) - from);
        const uint8_t clrex[] = {0xBF, 0xF3, 0x2F, 0x8F, 0xFE, 0xE7};  // clrex; b .
        check(uc_mem_write(uc_, kScratchClrex, clrex, sizeof clrex), "write scratch");
        const uint8_t privilege[] = {0xEF, 0xF3, 0x14, 0x8C, 0x8C, 0xF3, 0x14, 0x88, 0xFE, 0xE7};  // mrs r12, control; msr control, r12; b .
        check(uc_mem_write(uc_, kScratchPrivilege, privilege, sizeof privilege), "write scratch");
        uc_hook h;
        check(uc_hook_add(uc_, &h, UC_HOOK_INTR, reinterpret_cast<void *>(intrThunk), this, 1, 0), "interrupt hook");
        check(uc_hook_add(uc_, &h, UC_HOOK_MEM_UNMAPPED | UC_HOOK_MEM_PROT, reinterpret_cast<void *>(badThunk), this,
                          1, 0),
              "fault hook");
        check(uc_hook_add(uc_, &h, UC_HOOK_MEM_WRITE, reinterpret_cast<void *>(ramWriteThunk), this, mem.ramBase,
                          mem.ramBase + mem.ramSize - 1),
              "RAM hook");
        check(uc_context_alloc(uc_, &before_), "context");
    }
    ~UnicornEngine() override
    {
        uc_context_free(before_);
        uc_close(uc_);
    }

    const char *name() const override { return "unicorn"; }

    void reset() override
    {
        uint32_t sp = word(mem_.flashBase), entry = word(mem_.flashBase + 4);
        ucWrite(UC_ARM_REG_XPSR, 0x01000001);  // handler mode for a moment: privileged, whatever CONTROL says
        ucWrite(UC_ARM_REG_CONTROL, 0);
        ucWrite(UC_ARM_REG_XPSR, 0x01000000);
        for (int r = 0; r <= 12; ++r)
            ucWrite(UC_ARM_REG_R0 + r, 0);
        ucWrite(UC_ARM_REG_PSP, 0);
        ucWrite(UC_ARM_REG_MSP, sp & ~3u);
        ucWrite(UC_ARM_REG_LR, 0xFFFFFFFF);
        ucWrite(UC_ARM_REG_PRIMASK, 0);
        ucWrite(UC_ARM_REG_BASEPRI, 0);
        ucWrite(UC_ARM_REG_FAULTMASK, 0);
        ucWrite(UC_ARM_REG_PC, entry | 1);
        if (!(entry & 1))
            ucWrite(UC_ARM_REG_XPSR, 0);  // EPSR.T clear: the first instruction faults
        clearExclusive();
        stop_ = false;
        privilegeStale_ = true;
        const CycleTable *t = model_.t;
        model_ = native::Core{};
        model_.mem = mem_, model_.bus = &bus_, model_.port = &port_, model_.t = t;
    }

    Stop run(Cycle limit) override
    {
        runLimit_ = limit;
        stop_ = false;
        while (cycles_ < runLimit_) {
            if (stop_) {
                stop_ = false;
                model_.attn &= ~exc::kAttnHalt;
                return Stop::Halt;
            }
            Stop s = stepWithin(runLimit_);
            if (s != Stop::Limit)
                return s;
        }
        return Stop::Limit;
    }

    Stop step() override { return stepWithin(~Cycle(0)); }

    // One step; an exception entry whose stacking reaches `limit` waits
    // there for its vector, as on the native engine (late arrival).
    Stop stepWithin(Cycle limit)
    {
        if (model_.locked)
            return Stop::Lockup;
        uint32_t xpsr = ucRead(UC_ARM_REG_XPSR);
        int group;
        if (model_.sleeping || model_.attn || !(xpsr & 0x01000000) || port_.highestPending(group)) {
            // An entry is the whole step.
            bool entered = false;
            if (std::optional<Stop> s = boundary(limit, entered))
                return *s;
            if (entered)
                return Stop::Limit;
        }
        Stop s = execute();
        if (s == Stop::Limit && (model_.attn & exc::kAttnHalt)) {
            // Asked for during the instruction (by the bus or an observer).
            model_.attn &= ~exc::kAttnHalt;
            stop_ = false;
            return Stop::Halt;
        }
        return s;
    }

    // The work at an instruction boundary (entries, a sleep, a fault the
    // state itself raises), by the native engine's exception model.
    std::optional<Stop> boundary(Cycle limit, bool &entered)
    {
        uint32_t pc = get(Reg::PC), ipsr = ucRead(UC_ARM_REG_XPSR) & 0x1FF;
        enterModel();
        model_.runLimit = limit;
        model_.attention(model_.thumb ? exc::kAttnInterrupts : exc::kAttnInterrupts | exc::kAttnThumb);
        std::optional<Stop> s = exc::service(model_);
        if (s == Stop::Halt)
            stop_ = false;
        entered = model_.ipsr != ipsr || model_.pc != pc;
        leaveModel();
        if (entered)
            clearExclusive();
        return s;
    }

    void limitRun(Cycle limit) override { runLimit_ = std::min(runLimit_, limit); }
    // Seen by the exception model too: a stop asked for by an observer of
    // an exception entry ends the step there, as on the native engine.
    void requestStop() override
    {
        stop_ = true;
        model_.attention(exc::kAttnHalt);
    }
    void interruptsChanged() override {}  // looked at before every instruction
    bool sleeping() const override { return model_.sleeping; }
    void skip(Cycle cycles, uint64_t instructions) override
    {
        cycles_ += cycles;
        icount_ += instructions;
    }
    Cycle now() const override { return cycles_; }
    uint64_t instructions() const override { return icount_; }
    // Instructions take a cycle each either way; the exception model's
    // entries and returns cost what the table says.
    void setTiming(Timing t) override
    {
        model_.t = t == Timing::Cycles ? &kCortexM3Cycles : &kOneCyclePerInstruction;
    }

    uint32_t reg(Reg r) const override { return const_cast<UnicornEngine *>(this)->get(r); }
    void setReg(Reg r, uint32_t v) override { set(r, v); }
    void memoryChanged(uint32_t addr, uint32_t size) override
    {
        if (size)
            uc_ctl_remove_cache(uc_, addr, uint64_t(addr) + size);
    }
    uint64_t ramWrites() const override { return ramWrites_; }
    void watchStores(uint32_t low, uint32_t high) override
    {
        watchLow_ = low, watchHigh_ = high;
        lowest_ = 0xFFFFFFFF;
    }
    uint32_t lowestStore() const override { return lowest_; }
    void watchAccesses(uint32_t low, uint32_t high) override
    {
        accessLow_ = low, accessHigh_ = high;
        if (high > low && !readHooked_) {
            // Only once asked: every RAM load pays for the hook.
            uc_hook h;
            check(uc_hook_add(uc_, &h, UC_HOOK_MEM_READ, reinterpret_cast<void *>(ramReadThunk), this, mem_.ramBase,
                              mem_.ramBase + mem_.ramSize - 1),
                  "RAM read hook");
            readHooked_ = true;
        }
    }
    void setObserver(Observer *o, bool everyInstruction) override
    {
        observer_ = o;
        everyInstruction_ = everyInstruction;
    }
    const std::string &diagnostic() const override { return model_.diagnostic; }

private:
    // --- The registers through Unicorn.
    uint32_t ucRead(int r) const
    {
        uint32_t v = 0;
        uc_reg_read(uc_, r, &v);
        return v;
    }
    void ucWrite(int r, uint32_t v) { uc_reg_write(uc_, r, &v); }
    bool unprivilegedThread() const { return (ucRead(UC_ARM_REG_CONTROL) & 1) && !(ucRead(UC_ARM_REG_IPSR) & 0x1FF); }

    uint32_t get(Reg r)
    {
        if (special(r) && unprivilegedThread()) {
            // Reached from handler mode for a moment: IPSR 1 selects MSP
            // in SP and back again when restored, leaving both as they were.
            uint32_t x = ucRead(UC_ARM_REG_XPSR);
            ucWrite(UC_ARM_REG_XPSR, (x & ~0x1FFu) | 1);
            uint32_t v = ucRead(ucReg(r));
            ucWrite(UC_ARM_REG_XPSR, x);
            return v;
        }
        return ucRead(ucReg(r));
    }
    void set(Reg r, uint32_t v)
    {
        if (r == Reg::CONTROL || r == Reg::XPSR)
            privilegeStale_ = true;
        if (r == Reg::PC) {
            // Bit 0 keeps Unicorn in Thumb state, and sets its EPSR.T: put
            // back a clear one, which faults the next instruction.
            uint32_t x = ucRead(UC_ARM_REG_XPSR);
            ucWrite(UC_ARM_REG_PC, v | 1);
            if (!(x & 0x01000000))
                ucWrite(UC_ARM_REG_XPSR, x);
            return;
        }
        if (special(r) && unprivilegedThread()) {
            uint32_t x = ucRead(UC_ARM_REG_XPSR);
            ucWrite(UC_ARM_REG_XPSR, (x & ~0x1FFu) | 1);
            ucWrite(ucReg(r), v);
            ucWrite(UC_ARM_REG_XPSR, x);
            return;
        }
        if (r == Reg::CONTROL && unprivilegedThread()) {
            // MSR CONTROL is ignored unprivileged: write it from handler
            // mode, then see that SP follows SPSEL.
            uint32_t x = ucRead(UC_ARM_REG_XPSR);
            uint32_t msp = get(Reg::MSP), psp = get(Reg::PSP);
            ucWrite(UC_ARM_REG_XPSR, (x & ~0x1FFu) | 1);
            ucWrite(UC_ARM_REG_CONTROL, v);
            ucWrite(UC_ARM_REG_MSP, msp);
            ucWrite(UC_ARM_REG_PSP, psp);
            ucWrite(UC_ARM_REG_XPSR, x);
            return;
        }
        ucWrite(ucReg(r), v);
    }

    uint32_t word(uint32_t addr) const
    {
        uint32_t v = 0;
        if (addr - mem_.flashBase <= mem_.flashSize - 4)
            std::memcpy(&v, mem_.flash + (addr - mem_.flashBase), 4);
        else if (addr - mem_.ramBase <= mem_.ramSize - 4)
            std::memcpy(&v, mem_.ram + (addr - mem_.ramBase), 4);
        return v;
    }
    bool fetch(uint32_t addr, uint16_t &hw) const
    {
        if (addr - mem_.flashBase <= mem_.flashSize - 2)
            std::memcpy(&hw, mem_.flash + (addr - mem_.flashBase), 2);
        else if (addr - mem_.ramBase <= mem_.ramSize - 2)
            std::memcpy(&hw, mem_.ram + (addr - mem_.ramBase), 2);
        else
            return false;
        return true;
    }

    void refreshPrivilege()
    {
        uint32_t pc = ucRead(UC_ARM_REG_PC), r12 = ucRead(UC_ARM_REG_R12), xpsr = ucRead(UC_ARM_REG_XPSR);
        ucWrite(UC_ARM_REG_XPSR, xpsr & ~0x0600FC00u);
        uc_emu_start(uc_, kScratchPrivilege | 1, 0, 0, 2);
        ucWrite(UC_ARM_REG_R12, r12);
        ucWrite(UC_ARM_REG_PC, pc | 1);
        ucWrite(UC_ARM_REG_XPSR, xpsr);
        privilegeStale_ = false;
    }

    void clearExclusive()
    {
        uint32_t pc = ucRead(UC_ARM_REG_PC), xpsr = ucRead(UC_ARM_REG_XPSR);
        ucWrite(UC_ARM_REG_XPSR, xpsr & ~0x0600FC00u);  // no IT block around the CLREX
        uc_emu_start(uc_, kScratchClrex | 1, 0, 0, 1);
        ucWrite(UC_ARM_REG_PC, pc | 1);
        ucWrite(UC_ARM_REG_XPSR, xpsr);
    }

    // --- One step.
    // --- The exception model: the native engine's, on a core that holds
    // Unicorn's registers while it works. Its own state (sleep, event,
    // lockup, an entry under way) stays there between steps.
    void enterModel()
    {
        native::Core &c = model_;
        for (int r = 0; r <= 12; ++r)
            c.r[r] = ucRead(UC_ARM_REG_R0 + r);
        c.r[14] = ucRead(UC_ARM_REG_LR);
        uint32_t xpsr = ucRead(UC_ARM_REG_XPSR);
        c.setApsr(xpsr);
        c.it = itState(xpsr);
        c.thumb = xpsr >> 24 & 1;
        c.ipsr = xpsr & 0x1FF;
        c.control = get(Reg::CONTROL) & 3;
        uint32_t msp = get(Reg::MSP), psp = get(Reg::PSP);
        c.r[13] = c.pspSelected() ? psp : msp;
        c.otherSp = c.pspSelected() ? msp : psp;
        c.pc = get(Reg::PC) & ~1u;
        c.primask = get(Reg::PRIMASK) & 1;
        c.basepri = uint8_t(get(Reg::BASEPRI) & 0xE0);  // the bits the chip implements
        c.faultmask = get(Reg::FAULTMASK) & 1;
        c.cycles = cycles_;
        c.icount = icount_;
        c.observer = observer_;
        c.watchLow = watchLow_;
        c.watchSpan = watchHigh_ > watchLow_ ? watchHigh_ - watchLow_ : 0;
        c.lowest = lowest_;
        modelWrites_ = c.ramWrites;
    }
    // Mode first, then the stack pointers, then the rest (BASEPRI and
    // PRIMASK are never the model's to change).
    void leaveModel()
    {
        const native::Core &c = model_;
        set(Reg::XPSR, c.xpsr());
        set(Reg::CONTROL, c.control);
        set(Reg::MSP, c.msp());
        set(Reg::PSP, c.psp());
        for (int r = 0; r <= 12; ++r)
            ucWrite(UC_ARM_REG_R0 + r, c.r[r]);
        ucWrite(UC_ARM_REG_LR, c.r[14]);
        set(Reg::PC, c.pc);
        set(Reg::FAULTMASK, c.faultmask);
        cycles_ = c.cycles;
        icount_ = c.icount;
        ramWrites_ += c.ramWrites - modelWrites_;
        lowest_ = c.lowest;
    }

    Stop lockup(const std::string &why)
    {
        model_.locked = true;
        model_.diagnostic = why;
        return Stop::Lockup;
    }

    // The instruction is abandoned (its registers as before it) and the
    // fault pends: the next step takes it, as the native engine does.
    Stop fault(int e, uint32_t cfsr, uint32_t, std::optional<uint32_t> bfar = {}, bool write = false)
    {
        if (bfar)
            cfsr |= exc::kBfarValid;
        enterModel();
        return exc::pendFault(model_, e, cfsr, bfar, write) ? Stop::Limit : Stop::Lockup;
    }

    void counted()
    {
        ++icount_;
        ++cycles_;
    }

    Stop execute()
    {
        uint32_t pc = get(Reg::PC);
        uint32_t xpsr = ucRead(UC_ARM_REG_XPSR);
        if (observer_ && everyInstruction_ && observer_->instruction(pc, cycles_))
            return Stop::Halt;
        uint16_t hw1 = 0, hw2 = 0;
        if (exc::executeNever(pc)) {
            counted();
            return fault(exc::kExcMemManage, exc::kIaccViol, pc);
        }
        if (!fetch(pc, hw1)) {
            counted();
            return fault(exc::kExcBusFault, exc::kIbusErr, pc);
        }
        bool wide = (hw1 >> 11) >= 0x1D;
        if (wide && !fetch(pc + 2, hw2)) {
            counted();
            return fault(exc::kExcBusFault, exc::kIbusErr, pc);
        }
        unsigned size = wide ? 4 : 2;
        uint8_t it = itState(xpsr);
        // IT: the block's state, kept in XPSR and handed to Unicorn one
        // instruction at a time.
        if (!wide && (hw1 & 0xFF00) == 0xBF00 && (hw1 & 0xF) && !it) {
            counted();
            ucWrite(UC_ARM_REG_XPSR, withItState(xpsr, uint8_t(hw1 & 0xFF)));
            set(Reg::PC, pc + 2);
            return Stop::Limit;
        }
        if (it && !conditionPassed(it >> 4, xpsr)) {
            counted();
            ucWrite(UC_ARM_REG_XPSR, withItState(xpsr, itAdvance(it)));
            set(Reg::PC, pc + size);
            return Stop::Limit;
        }
        // Hints that Unicorn runs as NOPs.
        uint32_t insn = wide ? (uint32_t(hw1) << 16 | hw2) : hw1;
        bool wfi = insn == 0xBF30 || insn == 0xF3AF8003, wfe = insn == 0xBF20 || insn == 0xF3AF8002;
        bool sev = insn == 0xBF40 || insn == 0xF3AF8004;
        if (wfi || wfe || sev) {
            counted();
            ucWrite(UC_ARM_REG_XPSR, withItState(xpsr, itAdvance(it)));
            set(Reg::PC, pc + size);
            if (sev) {
                model_.event = true;
                return Stop::Limit;
            }
            enterModel();
            const native::Decoded none{};
            if (wfi)
                exc::WFI(model_, none);
            else
                exc::WFE(model_, none);
            return model_.sleeping ? Stop::Sleep : Stop::Limit;
        }
        if (!wide && (hw1 & 0xFF00) == 0xBE00)
            return Stop::Breakpoint;  // PC on it, as a debugger expects

        // Unicorn runs the instruction: an IT block's passed instruction as
        // the last of a block of its own, so that nothing after it runs.
        if (it)
            ucWrite(UC_ARM_REG_XPSR, withItState(xpsr, uint8_t((it & 0xF0) | 0x08)));
        if (privilegeStale_)
            refreshPrivilege();
        bool saved = mayAccessMemory(hw1, wide);
        if (saved)
            uc_context_save(uc_, before_);
        busStop_ = false;
        busFault_.reset();
        intr_ = -1;
        returned_ = false;
        bad_.reset();
        curPc_ = pc;
        uc_err err = uc_emu_start(uc_, pc | 1, 0, 0, 1);
        counted();
        auto restore = [&] {
            if (saved)
                uc_context_restore(uc_, before_);
            ucWrite(UC_ARM_REG_XPSR, xpsr);
            set(Reg::PC, pc);
        };
        if (model_.locked)
            return Stop::Lockup;
        if (busStop_) {
            restore();
            --icount_, --cycles_;
            return Stop::Bus;
        }
        if (busFault_) {
            restore();
            return fault(exc::kExcBusFault, exc::kPreciseErr, pc, *busFault_, busFaultWrite_);
        }
        if (returned_) {
            // Unicorn takes EPSR.T from PC's bit 0 once the hook is done:
            // the model's is the architecture's (a vector without it faults).
            if (!model_.locked) {
                set(Reg::XPSR, model_.xpsr());
                set(Reg::PC, model_.pc);
            }
            clearExclusive();
            // What the return leaves due is done in the same step, as the
            // native engine does.
            bool entered = false;
            if (std::optional<Stop> s = boundary(~Cycle(0), entered); s && *s != Stop::Sleep)
                return *s;
            if (model_.locked)
                return Stop::Lockup;
            return model_.sleeping ? Stop::Sleep : Stop::Limit;  // SLEEPONEXIT
        }
        uint32_t npc = ucRead(UC_ARM_REG_PC);
        if (err != UC_ERR_OK && err != UC_ERR_EXCEPTION) {
            if ((err == UC_ERR_INSN_INVALID || err == UC_ERR_FETCH_UNMAPPED || err == UC_ERR_FETCH_PROT) &&
                npc != pc) {
                // The instruction ran and the next one is refused: a branch
                // to an even address (EPSR.T clear) or to no memory, faulted
                // on the next step.
                fixIt(it, xpsr);
                return Stop::Limit;
            }
            restore();
            switch (err) {
            case UC_ERR_WRITE_PROT: case UC_ERR_READ_UNMAPPED: case UC_ERR_WRITE_UNMAPPED: case UC_ERR_READ_PROT:
                return fault(exc::kExcBusFault, exc::kPreciseErr, pc, bad_,
                             err == UC_ERR_WRITE_PROT || err == UC_ERR_WRITE_UNMAPPED);
            case UC_ERR_FETCH_UNMAPPED: case UC_ERR_FETCH_PROT:
                return fault(exc::kExcBusFault, exc::kIbusErr, pc);
            case UC_ERR_INSN_INVALID:
                return fault(exc::kExcUsageFault, exc::kUndefInstr, pc);
            case UC_ERR_READ_UNALIGNED: case UC_ERR_WRITE_UNALIGNED: case UC_ERR_FETCH_UNALIGNED:
                return fault(exc::kExcUsageFault, exc::kUnaligned, pc);
            default:
                return lockup(std::string("unicorn: ") + uc_strerror(err) + " at pc " + hex(pc));
            }
        }
        if (intr_ >= 0) {
            switch (intr_) {
            case 2: {  // SVC: the frame returns to the next instruction
                fixIt(it, xpsr);
                set(Reg::PC, pc + size);
                enterModel();
                try {
                    exc::CallSupervisor(model_);
                } catch (const exc::Abort &) {
                    restore();  // not taken: the SVC has not completed, as on the native engine
                    return Stop::Lockup;
                }
                return Stop::Limit;
            }
            case 1: restore(); return fault(exc::kExcUsageFault, exc::kUndefInstr, pc);
            case 17:  // Unicorn's NOCP covers the whole coprocessor space
                restore();
                return fault(exc::kExcUsageFault, isCoprocessorInstruction(insn) ? exc::kNoCp : exc::kUndefInstr, pc);
            case 18: restore(); return fault(exc::kExcUsageFault, exc::kInvState, pc);
            case 4:
                restore();
                // Unicorn's data abort is a misaligned exclusive access.
                if ((hw1 & 0xFF40) == 0xE840 || (hw1 & 0xFFE0) == 0xE8C0)
                    return fault(exc::kExcUsageFault, exc::kUnaligned, pc);
                return fault(exc::kExcBusFault, exc::kPreciseErr, pc);
            case 3:
                if (npc != pc) {
                    // The instruction ran; the next fetch was refused: that
                    // instruction faults on the next step, as on the chip.
                    fixIt(it, xpsr);
                    return Stop::Limit;
                }
                restore();
                return fault(exc::kExcBusFault, exc::kIbusErr, pc);
            case 7: restore(); --icount_, --cycles_; return Stop::Breakpoint;
            default:
                restore();
                return lockup("unicorn raised exception " + std::to_string(intr_) + " at pc " + hex(pc));
            }
        }
        fixIt(it, xpsr);
        return Stop::Limit;
    }

    // After an IT block's instruction ran as a block of its own: the real
    // block's state, advanced.
    void fixIt(uint8_t it, uint32_t)
    {
        if (!it)
            return;
        uint32_t x = ucRead(UC_ARM_REG_XPSR);
        ucWrite(UC_ARM_REG_XPSR, withItState(x, itAdvance(it)));
    }

    void noteStore(uint32_t addr)
    {
        if (addr >= watchLow_ && addr < watchHigh_ && addr < lowest_)
            lowest_ = addr;
    }

    // --- Unicorn's callbacks.
    // Beyond flash and RAM, the native engine's memory path (bit-band
    // aliases included, which Unicorn lacks) with this instruction's PC.
    uint32_t busRead(uint32_t addr, unsigned size)
    {
        if (busStop_ || busFault_)
            return 0;  // the instruction is abandoned: no further access
        uint32_t v = 0;
        outcome(addr, false, inModel([&] { return native::readSlow(model_, addr, size, v); }));
        return v;
    }
    void busWrite(uint32_t addr, unsigned size, uint32_t value)
    {
        if (busStop_ || busFault_)
            return;
        outcome(addr, true, inModel([&] { return native::writeSlow(model_, addr, size, value); }));
    }
    template <class F>
    native::Access inModel(F access)
    {
        model_.pc = curPc_;
        model_.cycles = cycles_;
        model_.r[13] = get(Reg::SP);
        model_.watchLow = watchLow_;
        model_.watchSpan = watchHigh_ > watchLow_ ? watchHigh_ - watchLow_ : 0;
        model_.lowest = lowest_;
        uint64_t writes = model_.ramWrites;
        native::Access a = access();
        ramWrites_ += model_.ramWrites - writes;
        lowest_ = model_.lowest;
        return a;
    }
    void outcome(uint32_t addr, bool write, native::Access a)
    {
        if (a == native::Access::Stop)
            busStop_ = true;
        else if (a == native::Access::Fault)
            busFault_ = addr, busFaultWrite_ = write;
        if (a != native::Access::Ok)
            uc_emu_stop(uc_);
    }
    struct Region
    {
        UnicornEngine *engine;
        uint32_t base;
    };
    void mapBus(uint64_t base, uint64_t size)
    {
        regions_.push_back(std::make_unique<Region>(Region{this, uint32_t(base)}));
        check(uc_mmio_map(uc_, base, size, busReadThunk, regions_.back().get(), busWriteThunk, regions_.back().get()),
              "map the bus");
    }
    static uint64_t busReadThunk(uc_engine *, uint64_t off, unsigned size, void *r)
    {
        auto *g = static_cast<Region *>(r);
        return g->engine->busRead(g->base + uint32_t(off), size);
    }
    static void busWriteThunk(uc_engine *, uint64_t off, unsigned size, uint64_t value, void *r)
    {
        auto *g = static_cast<Region *>(r);
        g->engine->busWrite(g->base + uint32_t(off), size, uint32_t(value));
    }
    static void intrThunk(uc_engine *uc, uint32_t intno, void *self)
    {
        auto *e = static_cast<UnicornEngine *>(self);
        if (intno == 8) {  // an EXC_RETURN value reached PC in handler mode
            uint32_t excReturn = e->ucRead(UC_ARM_REG_PC) | 1;
            e->enterModel();
            e->model_.pc = e->curPc_;
            e->model_.excReturn = excReturn;
            exc::exceptionReturn(e->model_);
            e->leaveModel();
            e->returned_ = true;
            uc_emu_stop(uc);
            return;
        }
        e->intr_ = int(intno);
        uc_emu_stop(uc);
    }
    static bool badThunk(uc_engine *, int, uint64_t addr, int, int64_t, void *self)
    {
        static_cast<UnicornEngine *>(self)->bad_ = uint32_t(addr);
        return false;
    }
    static void ramWriteThunk(uc_engine *, int, uint64_t addr, int size, int64_t value, void *self)
    {
        auto *e = static_cast<UnicornEngine *>(self);
        ++e->ramWrites_;
        e->noteStore(uint32_t(addr));
        e->noteWatched(uint32_t(addr), unsigned(size), true, uint32_t(value));
    }
    static void ramReadThunk(uc_engine *, int, uint64_t addr, int size, int64_t, void *self)
    {
        auto *e = static_cast<UnicornEngine *>(self);
        uint32_t a = uint32_t(addr), v = 0;
        if (a - e->accessLow_ < e->accessHigh_ - e->accessLow_ && a - e->mem_.ramBase + unsigned(size) <= e->mem_.ramSize)
            std::memcpy(&v, e->mem_.ram + (a - e->mem_.ramBase), size_t(std::min(size, 4)));
        e->noteWatched(a, unsigned(size), false, v);
    }
    void noteWatched(uint32_t addr, unsigned size, bool write, uint32_t value)
    {
        if (addr - accessLow_ < accessHigh_ - accessLow_ && observer_)
            observer_->ramAccess(addr, size, write, value, AccessContext{curPc_, cycles_, get(Reg::SP)});
    }

    uc_engine *uc_ = nullptr;
    uc_context *before_ = nullptr;
    std::vector<std::unique_ptr<Region>> regions_;
    Memory mem_;
    Bus &bus_;
    ExceptionPort &port_;
    native::Core model_;
    uint64_t modelWrites_ = 0;

    Cycle cycles_ = 0, runLimit_ = 0;
    uint64_t icount_ = 0, ramWrites_ = 0;
    uint32_t watchLow_ = 0, watchHigh_ = 0, lowest_ = 0xFFFFFFFF;
    uint32_t accessLow_ = 0, accessHigh_ = 0;
    bool readHooked_ = false;
    bool stop_ = false;
    bool privilegeStale_ = true;
    Observer *observer_ = nullptr;
    bool everyInstruction_ = false;

    // The instruction under way.
    uint32_t curPc_ = 0;
    bool busStop_ = false, returned_ = false;
    std::optional<uint32_t> busFault_, bad_;
    bool busFaultWrite_ = false;
    int intr_ = -1;
};

} // namespace

std::unique_ptr<Engine> makeUnicornEngine(Memory mem, Bus &bus, ExceptionPort &port)
{
    return std::make_unique<UnicornEngine>(mem, bus, port);
}

} // namespace board::engine
