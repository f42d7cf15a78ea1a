// A console test starts from reset (console closed, bLastWasCR 0) on a chip
// whose clock registers report 6 MHz. Helpers open a port, script the keys
// a UART receives, and read back what went to the line, whole or split by
// UARTwrite call.
#ifndef TESTS_CONSOLE_CONSOLE_FIXTURE_H
#define TESTS_CONSOLE_CONSOLE_FIXTURE_H

#include <cstdint>
#include <deque>
#include <string>
#include <vector>

#include "bus_fixture.h"
#include "uartstdio.h"
#include "uartstdio_host.h"

namespace console_test {

constexpr uint32_t DC2 = 0x400FE014, RCGC1 = 0x400FE104;
constexpr uint32_t RCC = 0x400FE060, RCC2 = 0x400FE070;
constexpr uint32_t UART0 = 0x4000C000, UART1 = 0x4000D000, UART2 = 0x4000E000;
constexpr uint32_t DR = 0x000, FR = 0x018, IBRD = 0x024, FBRD = 0x028, LCRH = 0x02C, CTL = 0x030;
// Main oscillator, 6 MHz crystal, PLL bypassed, no divider: SysCtlClockGet
// reads RCC and RCC2 and nothing else.
constexpr uint32_t RCC_6MHZ = 0x078E3AC0;
constexpr uint32_t ALL_UARTS = 0x7;

} // namespace console_test

class Console : public BusTest
{
protected:
    void SetUp() override
    {
        uartstdio_host::restart();
        bus.set(console_test::DC2, console_test::ALL_UARTS);
        bus.set(console_test::RCC, console_test::RCC_6MHZ);
    }

    // Opens the console on `port` and forgets the accesses of the open.
    void open(uint32_t port = 0)
    {
        UARTStdioInit(port);
        ASSERT_NE(uartstdio_host::base(), 0u) << "port " << port << " did not open";
        bus.clearLog();
    }

    // Words that the UART at `uart` receives, in order; a read of its data
    // register past the last one means the code under test waits for a key
    // that never comes.
    void keys(std::vector<uint32_t> words, uint32_t uart = console_test::UART0)
    {
        pending_ = std::deque<uint32_t>(words.begin(), words.end());
        bus.onRead(uart + console_test::DR, [this](uint32_t) -> uint32_t {
            if (pending_.empty())
                throw hostbus::Halt{"waits for a key that never comes"};
            uint32_t w = pending_.front();
            pending_.pop_front();
            return w;
        });
    }
    size_t keysLeft() const { return pending_.size(); }

    // Bytes written to the data register of `uart`: what the line carries.
    std::string sent(uint32_t uart = console_test::UART0) const
    {
        std::string out;
        for (const hostbus::Access &a : bus.accessesTo(uart + console_test::DR))
            if (a.kind == hostbus::Access::Write)
                out += static_cast<char>(a.value);
        return out;
    }

    // The line's bytes split by UARTwrite call: one entry per call, empty for
    // a call of length 0.
    std::vector<std::string> writes(uint32_t uart = console_test::UART0) const
    {
        std::vector<std::string> out;
        for (const hostbus::Access &a : bus.log()) {
            if (a.kind == hostbus::Access::Event && a.name == "UARTwrite")
                out.emplace_back();
            else if (a.kind == hostbus::Access::Write && a.addr == uart + console_test::DR && !out.empty())
                out.back() += static_cast<char>(a.value);
        }
        return out;
    }

    // Register accesses only, events left out.
    size_t registerAccesses() const
    {
        size_t n = 0;
        for (const hostbus::Access &a : bus.log())
            n += a.kind != hostbus::Access::Event;
        return n;
    }

private:
    std::deque<uint32_t> pending_;
};

#endif // TESTS_CONSOLE_CONSOLE_FIXTURE_H
