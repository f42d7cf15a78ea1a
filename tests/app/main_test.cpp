// The whole test program on the host: real drivers and console over the
// register bus, a scripted UART0 terminal, and conversions delivered when the
// program unmasks interrupts after arming, as the chip would take them.
#include <string>

#include "bus_fixture.h"
#include "capture_access.h"

extern "C" int veltrane_main(void);   // main, renamed for the host build

namespace {

constexpr uint32_t DID0 = 0x400FE000, DC2 = 0x400FE014, RCC = 0x400FE060, RCC2 = 0x400FE070;
constexpr uint32_t RCGC2 = 0x400FE108;
constexpr uint32_t PA_AFSEL = 0x40004420, PC_DIR = 0x40006400, PC_DEN = 0x4000651C, PC_DATA = 0x400063FC;
constexpr uint32_t UART0_DR = 0x4000C000, UART0_FR = 0x4000C018;
constexpr uint32_t ACTSS = 0x40038000, ADC_IM = 0x40038008, SSFIFO3 = 0x400380A8, T0CTL = 0x4003000C;
constexpr uint32_t EN0 = 0xE000E100;
constexpr uint32_t FR_RXFE = 0x10;

const std::string kBanner = "\r\n\r\nADC Test Program";
const std::string kPrompt = "\r\n\r\nSample frequency (Hz): 8000"
                            "\r\nNumber of samples: 64"
                            "\r\nPress ENTER to begin sampling.\r\n";

class Program : public BusTest
{
protected:
    std::string input, output;
    unsigned conversions = 0, captures = 0;
    unsigned idlePolls = 0;

    void SetUp() override
    {
        bus.set(DID0, 0x00000000);
        bus.set(DC2, 0x01071013);       // UART0 and UART1 present
        bus.set(RCC, 0x078E3AD1);
        bus.set(RCC2, 0x07802810);
        bus.onRead(UART0_FR, [this](uint32_t) -> uint32_t {
            if (!input.empty())
                return 0;
            // Polled this long with nothing to read: the program waits for a key.
            if (++idlePolls > 1000)
                throw hostbus::Halt{"waiting for a key"};
            return FR_RXFE;
        });
        bus.onRead(UART0_DR, [this](uint32_t) -> uint32_t {
            idlePolls = 0;
            uint32_t c = static_cast<uint8_t>(input.front());
            input.erase(0, 1);
            return c;
        });
        bus.onWrite(UART0_DR, [this](uint32_t, uint32_t v) { output += static_cast<char>(v & 0xFF); });
        bus.onUnmask = [this] { deliverCapture(); };
    }

    static uint32_t sampleWord(unsigned k) { return 0xFFFFFC00u | (k == 63 ? 1023 : k * 16); }
    static std::string valuesLine()
    {
        std::string line;
        for (unsigned k = 0; k < capture::kSamples; ++k)
            line += (k ? "\t" : "") + std::to_string(sampleWord(k) & 0x3FF);
        return line;
    }

    // An armed sequencer converts on every time-out; each conversion enters
    // the handler, until the handler stops the sequencer.
    void deliverCapture()
    {
        bool armed = (bus.peek(EN0) & 0x20000) && (bus.peek(ACTSS) & 8) && (bus.peek(ADC_IM) & 8) && (bus.peek(T0CTL) & 1);
        if (!armed)
            return;
        ++captures;
        for (unsigned k = 0; bus.peek(ACTSS) & 8; ++k) {
            ASSERT_LT(k, 100u) << "the handler never stopped the sequencer";
            bus.set(SSFIFO3, sampleWord(k));
            ADC3_Handler();
            ++conversions;
        }
    }

    // Runs main until it waits for a key with no input left.
    void runUntilIdle()
    {
        try {
            veltrane_main();
            FAIL() << "main returned";
        } catch (const hostbus::Halt &) {
        }
    }
};

TEST_F(Program, StartsUpInOrderAndPrompts)
{
    runUntilIdle();
    EXPECT_EQ(output, kBanner + kPrompt);

    // main's own register steps, in order, between the clock and the banner.
    std::vector<Access> own;
    for (const Access &a : bus.log())
        if (a.kind != Access::Event && (a.addr == RCGC2 || a.addr == PA_AFSEL || a.addr == PC_DIR ||
                                        a.addr == PC_DEN || a.addr == PC_DATA))
            own.push_back(a);
    EXPECT_TRUE(SameAccesses({R(RCGC2, 0), W(RCGC2, 0x5), R(PA_AFSEL, 0), W(PA_AFSEL, 0x3), R(PC_DIR, 0),
                              W(PC_DIR, 0x20), R(PC_DEN, 0), W(PC_DEN, 0x20), R(PC_DATA, 0), W(PC_DATA, 0)},
                             own));

    auto first = [&](Access::Kind kind, uint32_t addr) {
        for (size_t i = 0; i < bus.log().size(); ++i)
            if (bus.log()[i].kind == kind && bus.log()[i].addr == addr)
                return i;
        return bus.log().size();
    };
    size_t clock = first(Access::Write, RCC), gpio = first(Access::Write, RCGC2), open = first(Access::Read, DC2),
           pins = first(Access::Write, PA_AFSEL), text = first(Access::Write, UART0_DR);
    EXPECT_LT(clock, gpio);
    EXPECT_LT(gpio, open) << "GPIO clocks come before the console opens";
    EXPECT_LT(open, pins) << "PA0/PA1 go to the UART right after the console opens";
    EXPECT_LT(pins, text);
    EXPECT_EQ(bus.peek(RCC), 0x078E3AC0u) << "6 MHz crystal, PLL bypassed";
    EXPECT_EQ(captures, 0u);
}

TEST_F(Program, EnterCapturesOneBlockAndPrintsItOnOneLine)
{
    input = "a\x1b\n\b\r";
    runUntilIdle();
    EXPECT_EQ(output, kBanner + kPrompt + valuesLine() + kPrompt);
    EXPECT_EQ(captures, 1u);
    EXPECT_EQ(conversions, 64u);
    EXPECT_EQ(capture::index(), 64);
    EXPECT_EQ(bus.peek(PC_DATA) & 0x20, 0u) << "PC5 low after a full capture";
}

TEST_F(Program, CrLfIsOneEnterAndEveryCycleCapturesAfresh)
{
    input = "\r\n\r\n";
    runUntilIdle();
    EXPECT_EQ(captures, 2u) << "the LF of CR LF is dropped at the next wait";
    EXPECT_EQ(conversions, 128u);
    EXPECT_EQ(output, kBanner + kPrompt + valuesLine() + kPrompt + valuesLine() + kPrompt);
}

} // namespace
