// The drivers' chip code, run instruction by instruction on an emulated
// Cortex-M3 whose peripheral space is the host register bus: the same
// scripted registers and the same expected accesses as the host tests.
#include "bus_fixture.h"
#include "driver_cases.h"

#include <unicorn/unicorn.h>

#include <initializer_list>
#include <map>
#include <string>

#include "elf_image.h"

namespace {

using namespace cases;

// Loads the linked driver image into an emulated Cortex-M3 and calls its functions directly.
// Peripheral reads and writes are passed to the same bus object that the fixture's access checks
// use, so the expected sequences can be shared with the host tests. call() sets up registers and
// stack, runs until the chosen return address is reached and hands back r0, while hooks count
// instructions, RAM accesses and passes of a chosen address. Tests script the bus first, clear the
// log, call, and then compare.
const std::string kDriversElf = VELTRANE_DRIVERLIB_RUN_ELF;

constexpr uint32_t FLASH = 0x00000000, FLASH_SIZE = 0x00010000;
// Lies inside the mapped flash range. Emulation stops when the program counter gets here, so
// nothing at this address is executed.
constexpr uint32_t RETURN = 0x0000FF00;   // where the called function returns to
constexpr uint32_t RAM = 0x20000000, RAM_SIZE = 0x00010000;
// Covers 0x40000000 to 0x400FFFFF, which takes in both the UART at 0x4000D000 and the registers
// around 0x400FE000.
constexpr uint32_t PERIPH = 0x40000000, PERIPH_SIZE = 0x00100000;

class ChipRun : public BusTest
{
protected:
    void SetUp() override
    {
        testsupport::ElfImage elf(kDriversElf);
        ASSERT_TRUE(elf.error().empty()) << kDriversElf << ": " << elf.error();
        for (const char *name : {"SysCtlPeripheralPresent", "SysCtlPeripheralEnable", "SysCtlClockGet",
                                 "SysCtlClockSet", "SysCtlDelay", "UARTConfigSetExpClk", "UARTEnable",
                                 "UARTDisable", "UARTCharGet", "UARTCharPut"}) {
            std::optional<testsupport::ElfSymbol> s = elf.symbol(name);
            ASSERT_TRUE(s && s->defined) << name;
            // Bit 0 of a Thumb function symbol is a state flag and not part of the address. It is
            // removed so that entries compare equal to the addresses the code hook reports; call()
            // puts it back.
            entry_[name] = s->value & ~1u;
        }

        ASSERT_EQ(uc_open(UC_ARCH_ARM, static_cast<uc_mode>(UC_MODE_THUMB | UC_MODE_MCLASS), &uc_), UC_ERR_OK);
        ASSERT_EQ(uc_ctl_set_cpu_model(uc_, UC_CPU_ARM_CORTEX_M3), UC_ERR_OK);
        ASSERT_EQ(uc_mem_map(uc_, FLASH, FLASH_SIZE, UC_PROT_READ | UC_PROT_EXEC), UC_ERR_OK);
        ASSERT_EQ(uc_mem_map(uc_, RAM, RAM_SIZE, UC_PROT_READ | UC_PROT_WRITE), UC_ERR_OK);
        // The callbacks receive an offset from PERIPH, to which they add the base again before
        // using the bus.
        ASSERT_EQ(uc_mmio_map(uc_, PERIPH, PERIPH_SIZE, &ChipRun::readPeriph, this, &ChipRun::writePeriph, this),
                  UC_ERR_OK);
        for (const testsupport::ElfSection &s : elf.sections()) {
            // Sections that are not loaded, such as debug data, have address 0, and empty ones
            // have nothing to copy. A section that really had to be loaded at 0 would be skipped
            // as well.
            if (s.addr == 0 || s.bytes.empty())
                continue;
            ASSERT_LE(s.addr + s.bytes.size(), FLASH_SIZE) << s.name;
            ASSERT_EQ(uc_mem_write(uc_, s.addr, s.bytes.data(), s.bytes.size()), UC_ERR_OK) << s.name;
        }

        // Every executed instruction is counted; entering the delay is
        // logged as the host's SysCtlDelay logs it.
        uc_hook hook;
        // A range whose begin, 1, is above its end, 0, makes Unicorn call the hook for every
        // address.
        ASSERT_EQ(uc_hook_add(uc_, &hook, UC_HOOK_CODE, reinterpret_cast<void *>(&ChipRun::onCode), this, 1, 0),
                  UC_ERR_OK);
        // Limited to RAM: constants read from flash are not counted, and peripheral accesses
        // arrive through their own callbacks.
        ASSERT_EQ(uc_hook_add(uc_, &hook, UC_HOOK_MEM_READ | UC_HOOK_MEM_WRITE,
                              reinterpret_cast<void *>(&ChipRun::onMemory), this, RAM, RAM + RAM_SIZE - 1),
                  UC_ERR_OK);
    }

    void TearDown() override
    {
        // Still null when an assertion in SetUp failed before the emulator was opened.
        if (uc_)
            uc_close(uc_);
    }

    // Calls a driver function with up to four arguments; its r0 on return.
    uint32_t call(const char *name, std::initializer_list<uint32_t> args)
    {
        // The first four arguments travel in r0 to r3. A fifth would run past this array.
        int regs[] = {UC_ARM_REG_R0, UC_ARM_REG_R1, UC_ARM_REG_R2, UC_ARM_REG_R3};
        size_t n = 0;
        for (uint32_t a : args)
            uc_reg_write(uc_, regs[n++], &a);
        // The stack pointer starts one past the end of RAM because a push lowers it before
        // storing. The return address carries bit 0, as bx needs it to stay in Thumb state.
        uint32_t sp = RAM + RAM_SIZE, lr = RETURN | 1;
        uc_reg_write(uc_, UC_ARM_REG_SP, &sp);
        uc_reg_write(uc_, UC_ARM_REG_LR, &lr);
        // These two start over with each call. passes does not, so a test making several calls has
        // to clear it.
        instructions = 0;
        stackAccesses = 0;
        // There is no time limit, but a bound of 100 million instructions. A function that never
        // returns stops there and fails the check of pc below.
        uc_err err = uc_emu_start(uc_, entry_.at(name) | 1, RETURN, 0, 100'000'000);
        uint32_t pc = 0, r0 = 0;
        uc_reg_read(uc_, UC_ARM_REG_PC, &pc);
        uc_reg_read(uc_, UC_ARM_REG_R0, &r0);
        EXPECT_EQ(err, UC_ERR_OK) << name << ": " << uc_strerror(err);
        EXPECT_EQ(pc, RETURN) << name << " did not return";
        return r0;
    }

    uint32_t entry(const char *name) const { return entry_.at(name); }

    uint64_t instructions = 0;
    uint64_t stackAccesses = 0;
    uint64_t passes = 0;           // executions of the instruction at passAddr
    // No instruction can lie at this odd address, so passes stays 0 until a test sets a real one.
    uint32_t passAddr = 0xFFFFFFFF;

private:
    static uint64_t readPeriph(uc_engine *, uint64_t offset, unsigned size, void *self)
    {
        ChipRun *c = static_cast<ChipRun *>(self);
        // The drivers should use whole words. A narrower access adds an event to the log, which
        // makes a comparison with an exact list fail, and is then carried out all the same.
        if (size != 4)
            c->bus.event("narrow read", static_cast<uint32_t>(PERIPH + offset));
        return c->bus.read(static_cast<uint32_t>(PERIPH + offset));
    }

    static void writePeriph(uc_engine *, uint64_t offset, unsigned size, uint64_t value, void *self)
    {
        ChipRun *c = static_cast<ChipRun *>(self);
        if (size != 4)
            c->bus.event("narrow write", static_cast<uint32_t>(PERIPH + offset));
        c->bus.write(static_cast<uint32_t>(PERIPH + offset), static_cast<uint32_t>(value));
    }

    static void onCode(uc_engine *uc, uint64_t address, uint32_t, void *self)
    {
        ChipRun *c = static_cast<ChipRun *>(self);
        c->instructions++;
        if (address == c->passAddr)
            c->passes++;
        // Reached once per call, because the loop branches back to the second instruction and not
        // to the entry. At this point r0 still holds the full count.
        if (address == c->entry_.at("SysCtlDelay")) {
            uint32_t r0 = 0;
            uc_reg_read(uc, UC_ARM_REG_R0, &r0);
            c->bus.event("SysCtlDelay", r0);
        }
    }

    static void onMemory(uc_engine *, uc_mem_type, uint64_t, int, int64_t, void *self)
    {
        static_cast<ChipRun *>(self)->stackAccesses++;
    }

    uc_engine *uc_ = nullptr;
    std::map<std::string, uint32_t> entry_;
};

TEST_F(ChipRun, DelayMakesExactlyNPassesWithoutMemoryAccess)
{
    // The loop's subtraction sits two bytes into the function, after the
    // test for 0 (checked on the disassembly).
    passAddr = entry("SysCtlDelay") + 2;
    for (uint32_t n : {1u, 2u, 16u, 4096u, 524288u}) {
        SCOPED_TRACE(testing::Message() << "count " << n);
        passes = 0;
        call("SysCtlDelay", {n});
        EXPECT_EQ(passes, n);
        // For a count of 16 that is 2 * 16 + 2 = 34 instructions.
        EXPECT_EQ(instructions, 2 * uint64_t(n) + 2) << "test for 0, n passes of two, return";
        EXPECT_EQ(stackAccesses, 0u);
    }
}

TEST_F(ChipRun, DelayOfZeroReturnsAtOnce)
{
    passAddr = entry("SysCtlDelay") + 2;
    call("SysCtlDelay", {0});
    EXPECT_EQ(passes, 0u);
    // The test for 0 and the return.
    EXPECT_EQ(instructions, 2u);
}

TEST_F(ChipRun, ClockSetMakesTheHostSequence)
{
    for (uint32_t did0 : {FURY_A0, SANDSTORM}) {
        bus.set(DID0, did0);
        // Loaded again for each chip, since the previous round left these registers changed.
        bus.set(RCC, 0x078E3AD1);
        bus.set(RCC2, 0x07802810);
        bus.clearLog();
        call("SysCtlClockSet", {MAIN_WORD});
        // Compared before SysCtlClockGet runs, whose own reads would lengthen the log.
        EXPECT_TRUE(accesses(MainWordSteps(did0)));
        EXPECT_EQ(call("SysCtlClockGet", {}), 6000000u);
    }

    bus.set(DID0, FURY_A0);
    bus.set(RCC, 0xFFFFFFFF);
    bus.set(RCC2, 0xFFFFFFFF);
    // Bit 0x40 appears only at the third read, so the wait has to poll twice without success
    // first.
    bus.sequence(RIS, {0, 0, 0x40});
    bus.clearLog();
    call("SysCtlClockSet", {0});
    EXPECT_TRUE(accesses(AllOnesWordZeroSteps()));
}

TEST_F(ChipRun, ClockSetLockWaitIsBounded)
{
    bus.set(DID0, FURY_A0);
    bus.set(RCC, 0x078E3AC0);
    bus.set(RCC2, 0x07802800);
    // Every bit is set except 0x40. A wait that looked at any other bit would end at once, while
    // this one has to run to its limit.
    bus.set(RIS, 0xFFFFFFBF);
    call("SysCtlClockSet", {0x01C00540});
    // After 32768 reads the wait gives up, and the function still goes on to the final register
    // values checked below.
    EXPECT_EQ(bus.count(hostbus::Access::Read, RIS), 32768u);
    EXPECT_EQ(bus.peek(RCC), 0x01CE0540u);
    EXPECT_EQ(bus.peek(RCC2), 0x01800000u);
}

TEST_F(ChipRun, ClockSetRefusesTheOverrideOnSandstorm)
{
    bus.set(DID0, SANDSTORM_V1);
    call("SysCtlClockSet", {0x87803AC0});
    // The identity read is the only access, so the refusal comes before any clock register is read
    // or written.
    EXPECT_TRUE(accesses({R(DID0, SANDSTORM_V1)}));
}

TEST_F(ChipRun, ClockGetGivesTheHostRates)
{
    for (const Clock &c : kClocks) {
        SCOPED_TRACE(c.what);
        loadClock(bus, c);
        EXPECT_EQ(call("SysCtlClockGet", {}), c.hz);
        // PLLCFG is read once when the row uses the PLL and not at all otherwise.
        EXPECT_EQ(bus.count(hostbus::Access::Read, PLLCFG), c.pll ? 1u : 0u);
        EXPECT_EQ(bus.count(hostbus::Access::Write, RCC) + bus.count(hostbus::Access::Write, RCC2), 0u);
    }
}

TEST_F(ChipRun, PresenceAndEnable)
{
    constexpr uint32_t DC1 = 0x400FE010, DC2 = 0x400FE014, DCEXT = 0x400FE024, RCGC1 = 0x400FE104,
                       RCGC2 = 0x400FE108;
    bus.set(DC2, 0x3);
    bus.set(DC1, 0x80000000);
    bus.set(DCEXT, 0x2);
    bus.clearLog();
    EXPECT_EQ(call("SysCtlPeripheralPresent", {0x10000002}), 1u);
    EXPECT_EQ(call("SysCtlPeripheralPresent", {0x10000004}), 0u);
    EXPECT_EQ(call("SysCtlPeripheralPresent", {0x001F0003}), 1u);
    EXPECT_EQ(call("SysCtlPeripheralPresent", {0x20100001}), 1u);
    EXPECT_EQ(call("SysCtlPeripheralPresent", {0xF0000001}), 0u);
    // Five calls but four reads: 0xF0000001 selects no register and gives 0 without an access.
    EXPECT_TRUE(accesses({R(DC2, 0x3), R(DC2, 0x3), R(DC1, 0x80000000), R(DCEXT, 0x2)}));

    // A bit that is already set has to survive the enable, so 0x10000 becomes 0x10001.
    bus.set(RCGC1, 0x10000);
    bus.clearLog();
    call("SysCtlPeripheralEnable", {0x10000001});
    call("SysCtlPeripheralEnable", {0x20100001});
    call("SysCtlPeripheralEnable", {0x30000001});
    // 0x20100001 sets bit 16 of RCGC2, which is its low 1 shifted by the 0x10 in the third byte.
    // The call with 0x30000001 leaves no trace.
    EXPECT_TRUE(accesses({R(RCGC1, 0x10000), W(RCGC1, 0x10001), R(RCGC2, 0), W(RCGC2, 0x10000)}));
}

TEST_F(ChipRun, UartMakesTheHostSequence)
{
    constexpr uint32_t BASE = 0x4000D000, FR = BASE + 0x018, DR = BASE + 0x000;
    for (const Divisor &d : kDivisors) {
        SCOPED_TRACE(testing::Message() << d.clk << " Hz, " << d.baud << " baud");
        // The configuration reads registers before changing them, so all three go back to 0 for
        // every row to start from the same values.
        bus.set(FR, 0);
        bus.set(BASE + 0x02C, 0);
        bus.set(BASE + 0x030, 0);
        bus.clearLog();
        call("UARTConfigSetExpClk", {BASE, d.clk, d.baud, 0x60});
        EXPECT_TRUE(accesses(UartConfigSteps(BASE, d)));
    }

    bus.clearLog();
    // UARTCharGet waits while 0x10 is set and takes the third reading, where 0x20 does not hold it
    // up. UARTCharPut then waits through one more 0x20 and writes after the 0.
    bus.sequence(FR, {0x10, 0x10, 0x20, 0x20, 0x00});
    bus.set(DR, 0x141);
    // The driver returns the whole word, error bits included; dropping them is left to its
    // callers.
    EXPECT_EQ(call("UARTCharGet", {BASE}), 0x141u);
    call("UARTCharPut", {BASE, 0xFF});
    EXPECT_TRUE(accesses({R(FR, 0x10), R(FR, 0x10), R(FR, 0x20), R(DR, 0x141), R(FR, 0x20), R(FR, 0x00),
                          W(DR, 0xFF)}));
}

} // namespace
