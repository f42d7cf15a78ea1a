// A debugger's view of the register blocks: every register peeks as a read
// would answer, and peeking every register leaves nothing behind (no FIFO
// popped, no flag cleared) that a later CPU read would notice.
#include <gtest/gtest.h>

#include <functional>
#include <memory>

#include "adc.h"
#include "gpio.h"
#include "hw_adc.h"
#include "hw_uart.h"
#include "nvic.h"
#include "sysctl.h"
#include "systick.h"
#include "timer.h"
#include "uart.h"

namespace board {
namespace {

using Make = std::function<std::unique_ptr<Device>()>;

void ok(Access a) { ASSERT_EQ(a, Access::Ok); }

struct Case
{
    const char *name;
    Make make;  // the block with something in its FIFOs and flags set
};

std::unique_ptr<Device> uartWithInput()
{
    auto u = std::make_unique<Uart>("UART0");
    ok(u->write(UART_O_IBRD, 3));
    ok(u->write(UART_O_FBRD, 16));
    ok(u->write(UART_O_LCRH, 0x70));
    ok(u->write(UART_O_CTL, UART_CTL_UARTEN | UART_CTL_TXE | UART_CTL_RXE));
    u->send('a');
    u->send('b', UART_DR_FE);
    u->advance(5000);
    return u;
}

std::unique_ptr<Device> adcWithSample()
{
    auto a = std::make_unique<Adc>();
    a->setConversionCycles(12);
    a->sampler = [](Adc::Input, Cycle) -> uint16_t { return 0x2a5; };
    ok(a->write(ADC_O_EMUX, ADC_EMUX_EM3_TIMER));
    ok(a->write(ADC_O_SSCTL3, ADC_SSCTL3_IE0 | ADC_SSCTL3_END0));
    ok(a->write(ADC_O_IM, ADC_IM_MASK3));
    ok(a->write(ADC_O_ACTSS, ADC_ACTSS_ASEN3));
    a->timerTrigger(10);
    a->advance(100);
    return a;
}

std::unique_ptr<Device> adcEmpty() { return std::make_unique<Adc>(); }  // a CPU read would underflow

std::unique_ptr<Device> systickWrapped()
{
    auto s = std::make_unique<SysTick>();
    ok(s->write(0x4, 99));
    ok(s->write(0x8, 0));
    ok(s->write(0x0, 5));  // on, core clock, no interrupt
    s->advance(1000);
    return s;
}

const Case kCases[] = {
    {"uart", uartWithInput},
    {"adc", adcWithSample},
    {"adc-empty", adcEmpty},
    {"systick", systickWrapped},
    {"timer", [] { return std::unique_ptr<Device>(std::make_unique<Timer>("TIMER0")); }},
    {"sysctl", [] { return std::unique_ptr<Device>(std::make_unique<SysCtl>()); }},
    {"gpio", [] { return std::unique_ptr<Device>(std::make_unique<Gpio>('C')); }},
    {"nvic", [] { return std::unique_ptr<Device>(std::make_unique<Nvic>()); }},
};

class Peek : public ::testing::TestWithParam<Case>
{
};

TEST_P(Peek, ShowsWhatAReadWouldGive)
{
    for (uint32_t o = 0; o < 0x1000; o += 4) {
        auto a = GetParam().make(), b = GetParam().make();
        uint32_t pv = 0, rv = 0;
        Access pa = a->peek(o, pv), ra = b->read(o, rv);
        EXPECT_EQ(pa, ra) << "offset " << std::hex << o;
        if (ra == Access::Ok) {
            EXPECT_EQ(pv, rv) << "offset " << std::hex << o;
        }
    }
}

TEST_P(Peek, LeavesNoTraceForTheCpu)
{
    auto peeked = GetParam().make(), untouched = GetParam().make();
    for (int round = 0; round < 2; ++round)
        for (uint32_t o = 0; o < 0x1000; o += 4) {
            uint32_t v;
            peeked->peek(o, v);
        }
    // The same reads, in the same order, answer the same on both.
    for (int round = 0; round < 2; ++round)
        for (uint32_t o = 0; o < 0x1000; o += 4) {
            uint32_t pv = 0, uv = 0;
            Access pa = peeked->read(o, pv), ua = untouched->read(o, uv);
            ASSERT_EQ(pa, ua) << "offset " << std::hex << o;
            ASSERT_EQ(pv, uv) << "offset " << std::hex << o;
        }
}

INSTANTIATE_TEST_SUITE_P(Blocks, Peek, ::testing::ValuesIn(kCases),
                         [](const ::testing::TestParamInfo<Case> &i) {
                             std::string n = i.param.name;
                             for (char &c : n)
                                 if (c == '-') c = '_';
                             return n;
                         });

} // namespace
} // namespace board
