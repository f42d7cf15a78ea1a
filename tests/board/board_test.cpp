// The board with the core: small images of our own that exercise interrupt
// entry and masking, the timer-to-ADC path, and faults and refusals.
#include <gtest/gtest.h>

#include <cstring>
#include <optional>

#include "board.h"

namespace board {
namespace {

const std::string kImages = VELTRANE_BOARD_IMAGES;

struct Host1 : Host
{
    uint64_t maxInstructions = 20000000;
    bool boundary(Board &b) override { return b.instructions() < maxInstructions; }
    Cycle limit(Board &) override { return kNever; }
};

// Runs a test image to its own end: it halts in its endless loop after
// saying "done".
void runToDone(Board &b)
{
    Host1 h;
    RunEnd e = b.run(h);
    EXPECT_EQ(e.reason, EndReason::Halted) << e.message;
    EXPECT_NE(e.message.find("done"), std::string::npos) << e.message;
}

uint32_t word(const Board &b, const char *sym)
{
    auto a = b.image().symbol(sym);
    EXPECT_TRUE(a) << sym;
    return a ? b.readWord(*a) : 0xDEADBEEF;
}

TEST(BoardTest, InterruptWaitsForPrimaskAndIsTakenAtOnceWhenItClears)
{
    Image img = loadImage(kImages + "/irq.elf", memoryMap());
    Board b(img, {});
    runToDone(b);
    EXPECT_EQ(word(b, "seen_masked"), 0u) << "taken although PRIMASK was set";
    EXPECT_EQ(word(b, "seen_after"), 1u) << "not taken straight after CPSIE";
    EXPECT_EQ(word(b, "regs_ok"), 1u) << "registers or stack pointer not restored by the return";
    auto it = b.handlerStats().find(16 + 5);
    ASSERT_NE(it, b.handlerStats().end());
    EXPECT_EQ(it->second.entries, 1u);
    EXPECT_EQ(it->second.completed, 1u);
    EXPECT_EQ(it->second.minInstr, 8u) << "the handler's instructions, bx included";
    // The eight-word frame went below the stack pointer of the interrupted code.
    EXPECT_EQ(b.stack().deepestWrite, word(b, "sp_after") - 32);
}

TEST(BoardTest, TimerTimeoutTriggersTheAdcAndBothInterruptsArrive)
{
    BoardOptions o;
    o.analog[1] = parseAnalogSource("const:1.5");
    Board b(loadImage(kImages + "/capture.elf", memoryMap()), o);
    Host1 h;
    RunEnd e = b.run(h);
    EXPECT_EQ(e.reason, EndReason::Halted) << e.message;
    EXPECT_EQ(word(b, "nsamples"), 8u);
    auto samples = *b.image().symbol("samples");
    for (int i = 0; i < 8; ++i)
        EXPECT_EQ(b.readWord(samples + 4 * i), 512u) << "sample " << i;
    EXPECT_EQ(b.handlerStats().at(16 + 17).entries, 8u);
    EXPECT_EQ(b.handlerStats().at(16 + 19).entries, 8u);
    EXPECT_EQ(word(b, "ticks"), 8u);
    EXPECT_EQ(b.adc().conversions(), 8u);
}

// The program's dialogue: Enter at each prompt, through the host's look,
// which the host asks for when the prompt is out.
struct Dialogue : Host
{
    bool limitsOnly = false;
    int captures = 0, boundaries = 0;
    bool enter = false;
    std::string out;
    Cycle until = kNever;                // the host's own limit, as --until-time
    std::vector<Cycle> *seen = nullptr;  // every boundary's time
    Dialogue(Board &b, bool onlyAtLimits) : limitsOnly(onlyAtLimits)
    {
        b.onUartByte = [this, &b](int n, uint8_t c, uint64_t) {
            if (n != 0)
                return;
            out += char(c);
            if (out.ends_with("sampling.\r\n")) {
                enter = true;
                b.requestStop();
            }
        };
    }
    bool boundary(Board &b) override
    {
        ++boundaries;
        if (seen)
            seen->push_back(b.now());
        if (b.now() >= until)
            return false;
        if (enter) {
            enter = false;
            if (++captures > 3)
                return false;
            b.uart(0).send('\r');
        }
        return true;
    }
    Cycle limit(Board &) override { return until; }
    bool boundariesAtLimitsOnly() const override { return limitsOnly; }
};

// A host that needs no look between its limits lets the board do the
// blocks' events from inside the engine: everything the program and the
// host see stays as the run loop gives it, however the run is sliced.
TEST(BoardTest, EventsDoneInsideTheEngineChangeNothing)
{
    Image img = loadImage(std::string(VELTRANE_FIRMWARE_DIR) + "/veltrane.elf", memoryMap());
    for (uint32_t slice : {4096u, 97u, 1u}) {
        SCOPED_TRACE(slice);
        struct Seen
        {
            std::string out;
            Cycle now;
            uint64_t instructions, executed, runs;
            uint32_t pc, sp;
            std::vector<uint32_t> ram;
            std::map<int, HandlerStats> handlers;
            int boundaries;
        };
        auto run = [&](bool limitsOnly) {
            BoardOptions o;
            o.analog[1] = parseAnalogSource("sine:440,1.4,1.5");
            o.sliceInstructions = slice;
            Board b(img, o);
            Dialogue d(b, limitsOnly);
            RunEnd e = b.run(d);
            EXPECT_EQ(e.reason, EndReason::Host) << e.message;
            Seen s{d.out, b.now(), b.instructions(), b.instructions() - b.instructionsSkipped(), b.slices(), b.pc(),
                   b.cpu().reg(engine::Reg::SP), {}, b.handlerStats(), d.boundaries};
            for (uint32_t a = kRamBase; a < kRamBase + kRamSize; a += 4)
                s.ram.push_back(b.readWord(a));
            return s;
        };
        Seen loop = run(false), inside = run(true);
        EXPECT_EQ(loop.out.size(), inside.out.size());
        EXPECT_EQ(loop.out, inside.out);
        EXPECT_EQ(loop.now, inside.now);
        EXPECT_EQ(loop.instructions, inside.instructions);
        EXPECT_EQ(loop.executed, inside.executed) << "the same waits are fast-forwarded";
        EXPECT_EQ(loop.runs, inside.runs) << "a run is counted where it begins";
        EXPECT_EQ(loop.pc, inside.pc);
        EXPECT_EQ(loop.sp, inside.sp);
        EXPECT_TRUE(loop.ram == inside.ram);
        ASSERT_EQ(loop.handlers.size(), inside.handlers.size());
        for (const auto &[exc, h] : loop.handlers) {
            const HandlerStats &g = inside.handlers.at(exc);
            EXPECT_EQ(h.entries, g.entries) << exc;
            EXPECT_EQ(h.sumCycles, g.sumCycles) << exc;
            EXPECT_EQ(h.sumInstr, g.sumInstr) << exc;
        }
        EXPECT_EQ(std::count(loop.out.begin(), loop.out.end(), '\t'), 3 * 63);
        // Not the same path twice: the host was asked far less often.
        if (slice == 4096) {
            EXPECT_LT(inside.boundaries * 2, loop.boundaries);
        }
    }
}

// An instruction that ends past the blocks' next event may pass the
// host's limit too: the host still looks there, as the run loop lets it.
TEST(BoardTest, EventsDoneInsideTheEngineStopAtTheHostsLimit)
{
    Image img = loadImage(std::string(VELTRANE_FIRMWARE_DIR) + "/veltrane.elf", memoryMap());
    BoardOptions o;
    o.analog[1] = parseAnalogSource("sine:440,1.4,1.5");
    // A host that looks at every boundary sees the blocks' events.
    std::vector<Cycle> events;
    {
        Board b(img, o);
        Dialogue d(b, false);
        d.until = 3000000;  // the prompt, a capture, its line and the next prompt
        d.seen = &events;
        b.run(d);
    }
    ASSERT_GT(events.size(), 1000u);
    for (size_t k = 300; k < events.size(); k += events.size() / 12) {
        for (Cycle d : {0, 1, 2, 3}) {
            Cycle until = events[k] + d;
            SCOPED_TRACE(until);
            auto run = [&](bool limitsOnly) {
                Board b(img, o);
                Dialogue h(b, limitsOnly);
                h.until = until;
                RunEnd e = b.run(h);
                EXPECT_EQ(e.reason, EndReason::Host) << e.message;
                EXPECT_GE(b.now(), until);
                return std::tuple{b.now(), b.instructions(), b.instructions() - b.instructionsSkipped(), b.pc(),
                                  h.out};
            };
            EXPECT_EQ(run(false), run(true));
        }
    }
}

// Code copied to RAM and called runs there as it would from flash, with its
// push counted as stack use, however the run is sliced.
TEST(BoardTest, CodeRunsFromRam)
{
    Image img = loadImage(kImages + "/ramcode.elf", memoryMap());
    for (uint32_t slice : {4096u, 1u, 7u}) {
        SCOPED_TRACE(slice);
        BoardOptions o;
        o.sliceInstructions = slice;
        Board b(img, o);
        runToDone(b);
        EXPECT_EQ(word(b, "result"), 28u);
        ASSERT_TRUE(b.stack().top);
        EXPECT_EQ(b.stack().deepestWrite, *b.stack().top - 8) << "the routine's push";
        EXPECT_TRUE(b.handlerStats().empty()) << "no exception was taken";
    }
}

// A wait that stores to RAM on every pass is no wait: fast-forward must not
// skip its passes, whatever the registers look like at each read.
TEST(BoardTest, PollThatCountsInRamRunsEveryPass)
{
    Image img = loadImage(kImages + "/pollcount.elf", memoryMap());
    uint32_t counted[2];
    for (bool skip : {false, true}) {
        BoardOptions o;
        o.skipIdle = skip;
        Board b(img, o);
        runToDone(b);
        counted[skip] = word(b, "passes");
    }
    // 20,001 cycles of the timer at about 12 cycles a pass.
    EXPECT_GT(counted[0], 1500u);
    EXPECT_EQ(counted[1], counted[0]) << "passes skipped by fast-forward";
}

struct FaultCase
{
    uint32_t which;
    EndReason reason;
    std::vector<const char *> words;  // all in the report
    bool ignoreUnmodelled = false;
};

class FaultTest : public ::testing::TestWithParam<FaultCase>
{
};

TEST_P(FaultTest, IsReportedWithWhereAndWhy)
{
    const FaultCase &c = GetParam();
    Image img = loadImage(kImages + "/faults.elf", memoryMap());
    uint32_t which = *img.symbol("which");
    bool patched = false;
    for (Segment &s : img.segments)
        if (which >= s.addr && which + 4 <= s.addr + s.bytes.size()) {
            std::memcpy(&s.bytes[which - s.addr], &c.which, 4);
            patched = true;
        }
    ASSERT_TRUE(patched);
    // Every engine says the same: the words come from the exception model they share.
    for (EngineKind engine : {EngineKind::Native, EngineKind::Unicorn, EngineKind::Lockstep}) {
        SCOPED_TRACE(int(engine));
        BoardOptions o;
        o.ignoreUnmodelled = c.ignoreUnmodelled;
        o.engine = engine;
        Board b(img, o);
        Host1 h;
        RunEnd e = b.run(h);
        EXPECT_EQ(e.reason, c.reason) << endReasonName(e.reason) << ": " << e.message;
        for (const char *w : c.words)
            EXPECT_NE(e.message.find(w), std::string::npos) << "'" << w << "' missing from: " << e.message;
    }
}

const FaultCase kFaults[] = {
    {1, EndReason::Stuck, {"HardFault_Handler", "write to flash at 0x1000", "flash_write"}},
    {2, EndReason::Stuck, {"HardFault_Handler", "UART0", "clock is off", "unclocked_read"}},
    {3, EndReason::Unmodelled, {"0x40008008", "touch_ssi0", "SSI0 is not modelled"}},
    {3, EndReason::Halted, {"touch_ssi0"}, true},
    {4, EndReason::Stuck, {"HardFault_Handler", "UART2 is absent"}},
    {5, EndReason::Stuck, {"HardFault_Handler", "undefined instruction", "undefined"}},
};

std::string faultName(const ::testing::TestParamInfo<FaultCase> &info)
{
    static const char *names[] = {"", "FlashWrite", "Unclocked", "Unmodelled", "Absent", "Undefined"};
    return std::string(names[info.param.which]) + (info.param.ignoreUnmodelled ? "Ignored" : "");
}

INSTANTIATE_TEST_SUITE_P(Cases, FaultTest, ::testing::ValuesIn(kFaults), faultName);

// A poll of UART0's receive flag with nothing to come: the run ends as
// waiting for ever, at the same cycle whether waits are skipped, executed
// one by one, or watched instruction by instruction.
TEST(BoardTest, AWaitForNothingEndsTheRunWithOrWithoutFastForward)
{
    const uint16_t code[] = {
        0x4803,          // ldr r0, =RCGC1
        0x2101,          // movs r1, #1: UART0's clock
        0x6001,          // str r1, [r0]
        0x4803,          // ldr r0, =UART0
        0x6981,          // 1: ldr r1, [r0, #24]: FR
        0x06C9,          // lsls r1, r1, #27: RXFE
        0xD4FC,          // bmi 1b
        0xE7FE,          // b .
        0xE104, 0x400F,  // RCGC1
        0xC000, 0x4000,  // UART0
    };
    Image img;
    Segment s{0, std::vector<uint8_t>(8 + sizeof code)};
    const uint32_t vectors[2] = {kRamBase + kRamSize, 8 | 1};
    std::memcpy(s.bytes.data(), vectors, sizeof vectors);
    std::memcpy(s.bytes.data() + 8, code, sizeof code);
    img.segments.push_back(s);
    struct EveryInstruction : RunObserver
    {
        uint64_t seen = 0;
        bool wantsInstructions() const override { return true; }
        bool instruction(uint32_t, Cycle) override { return ++seen, false; }
    };
    struct Case
    {
        const char *what;
        bool skip, watch;
    };
    std::optional<Cycle> at;
    for (const Case &c : {Case{"skipped", true, false}, Case{"executed", false, false},
                          Case{"watched", true, true}}) {
        SCOPED_TRACE(c.what);
        BoardOptions o;
        o.skipIdle = c.skip;
        Board b(img, o);
        EveryInstruction watcher;
        if (c.watch)
            b.addObserver(&watcher);
        Host1 h;
        RunEnd e = b.run(h);
        EXPECT_EQ(e.reason, EndReason::Idle) << endReasonName(e.reason) << ": " << e.message;
        EXPECT_NE(e.message.find("never happen"), std::string::npos) << e.message;
        EXPECT_LT(b.instructions(), 100u);
        if (c.watch)
            EXPECT_EQ(watcher.seen, b.instructions());
        if (!at)
            at = b.now();
        EXPECT_EQ(b.now(), *at);
    }
}

TEST(BoardTest, ImagesThatDoNotFitTheBoardAreRefused)
{
    EXPECT_THROW(loadImage(kImages + "/outside.elf", memoryMap()), std::runtime_error);
    try {
        loadImage(kImages + "/outside.elf", memoryMap());
    } catch (const std::runtime_error &e) {
        EXPECT_NE(std::string(e.what()).find("outside the board's memory"), std::string::npos) << e.what();
    }
}

} // namespace
} // namespace board
