// What both console fuzz targets share: a fresh register bus per input with
// the console open on UART0, and the line's bytes captured per UARTwrite
// call.
#ifndef FUZZ_CONSOLE_HARNESS_H
#define FUZZ_CONSOLE_HARNESS_H

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "regbus.h"
#include "uartstdio.h"
#include "uartstdio_host.h"

namespace fuzz {

constexpr uint32_t DC2 = 0x400FE014, RCC = 0x400FE060;
constexpr uint32_t UART0_DR = 0x4000C000;
constexpr uint32_t RCC_6MHZ = 0x078E3AC0;

// A property failed: say which and abort, so that libFuzzer keeps the input.
[[noreturn]] inline void fail(const char *what, const std::string &detail = {})
{
    std::fprintf(stderr, "property violated: %s\n%s\n", what, detail.c_str());
    std::abort();
}

inline std::string escaped(const std::string &s)
{
    std::string out;
    char b[8];
    for (unsigned char c : s) {
        if (c >= 32 && c < 127 && c != '\\') {
            out += static_cast<char>(c);
        } else {
            std::snprintf(b, sizeof b, "\\x%02x", c);
            out += b;
        }
    }
    return out;
}

class Harness
{
public:
    Harness()
    {
        uartstdio_host::restart();
        bus.quiet(true);    // events still go in: the log holds only them
        bus.set(DC2, 0x7);
        bus.set(RCC, RCC_6MHZ);
        UARTStdioInit(0);
        if (uartstdio_host::base() != 0x4000C000)
            fail("the console did not open on UART0");
        bus.clearLog();
        bus.onWrite(UART0_DR, [this](uint32_t, uint32_t v) {
            if (v > 0xFF)
                fail("a data register write wider than a byte");
            line_.push_back({bus.log().size(), static_cast<char>(v)});
        });
    }

    // The bytes on the line, split by UARTwrite call. Only for output that
    // goes wholly through UARTwrite: a byte is put with the last call made
    // before it.
    std::vector<std::string> writes() const
    {
        std::vector<std::string> out(bus.log().size());
        for (const Byte &b : line_) {
            if (b.events == 0)
                fail("a byte sent before any UARTwrite call");
            out[b.events - 1] += b.c;
        }
        return out;
    }

    // UARTwrite lengths as recorded by its trace, the only event expected.
    std::vector<uint32_t> writeLengths() const
    {
        std::vector<uint32_t> out;
        for (const hostbus::Access &a : bus.log()) {
            if (a.kind != hostbus::Access::Event || a.name != "UARTwrite")
                fail("an unexpected log entry", hostbus::describe(a));
            out.push_back(a.value);
        }
        return out;
    }

    std::string sent() const
    {
        std::string out;
        for (const Byte &b : line_)
            out += b.c;
        return out;
    }

    void clear()
    {
        bus.clearLog();
        line_.clear();
    }

    hostbus::Bus bus;

private:
    struct Byte
    {
        size_t events;  // UARTwrite calls made before this byte
        char c;
    };
    std::vector<Byte> line_;
};

// The line-feed rule of UARTwrite.
inline std::string onTheLine(const std::string &text)
{
    std::string out;
    for (char c : text) {
        if (c == '\n')
            out += '\r';
        out += c;
    }
    return out;
}

} // namespace fuzz

#endif // FUZZ_CONSOLE_HARNESS_H
