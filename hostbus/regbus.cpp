/*
 * Routes each host register access through the one installed Bus, which supplies the value and
 * logs the step. hostbus_read and hostbus_write find that Bus through g_current, so it must be
 * constructed before firmware code touches a register. Reads draw on a callback, a script or the
 * stored word, while writes reach the store whatever is scripted for reads. mismatch compares two
 * such logs and words its report with describe.
 */
#include "regbus.h"

#include <cstdio>
#include <cstdlib>

#include "hw_types.h"

namespace hostbus {

namespace {
Bus *g_current = nullptr;

std::string hex(uint32_t v)
{
    char buf[16];
    std::snprintf(buf, sizeof buf, "0x%08X", v);
    return buf;
}
} // namespace

std::string describe(const Access &a)
{
    switch (a.kind) {
    case Access::Read:
        return "read  " + hex(a.addr) + " -> " + hex(a.value);
    case Access::Write:
        return "write " + hex(a.addr) + " <- " + hex(a.value);
    case Access::Event:
        return "event " + a.name + "(" + std::to_string(a.value) + ")";
    }
    return "?";
}

std::string mismatch(const std::vector<Access> &expected, const std::vector<Access> &actual)
{
    // i stops at the first unequal step or at the end of the shorter list, so a list that is only
    // a prefix of the other still counts as a difference.
    size_t n = expected.size() < actual.size() ? expected.size() : actual.size();
    size_t i = 0;
    while (i < n && expected[i] == actual[i])
        ++i;
    if (i == expected.size() && i == actual.size())
        return {};

    std::string out;
    if (i < n) {
        out = "step " + std::to_string(i + 1) + " differs:\n  expected " + describe(expected[i]) +
              "\n  actual   " + describe(actual[i]) + "\n";
    } else if (i < actual.size()) {
        out = "step " + std::to_string(i + 1) + " is extra: " + describe(actual[i]) + " (expected " +
              std::to_string(expected.size()) + " steps, got " + std::to_string(actual.size()) + ")\n";
    } else {
        out = "step " + std::to_string(i + 1) + " is missing: " + describe(expected[i]) + " (expected " +
              std::to_string(expected.size()) + " steps, got " + std::to_string(actual.size()) + ")\n";
    }
    // Shows up to three steps either side of i, clipped to the log: i = 5 with 20 actual steps
    // gives from = 2 and to = 9, printed as steps 3 to 9 with 6 marked. For a missing step i
    // equals actual.size(), so no line is marked.
    size_t from = i >= 3 ? i - 3 : 0;
    size_t to = i + 4 < actual.size() ? i + 4 : actual.size();
    out += "actual steps " + std::to_string(from + 1) + " to " + std::to_string(to) + ":\n";
    for (size_t k = from; k < to; ++k)
        out += (k == i ? "> " : "  ") + std::to_string(k + 1) + ": " + describe(actual[k]) + "\n";
    return out;
}

Bus::Bus()
{
    if (g_current) {
        std::fprintf(stderr, "hostbus: a second Bus while one is installed\n");
        std::abort();
    }
    g_current = this;
}

Bus::~Bus() { g_current = nullptr; }

Bus &Bus::current()
{
    if (!g_current) {
        std::fprintf(stderr, "hostbus: register access with no Bus installed\n");
        std::abort();
    }
    return *g_current;
}

void Bus::set(uint32_t addr, uint32_t value) { store_[addr] = value; }

void Bus::sequence(uint32_t addr, std::vector<uint32_t> values)
{
    // Replaces any earlier script and starts at its first value; an empty list leaves reads to the
    // store.
    sequences_[addr] = Script{std::move(values), 0};
}

void Bus::onRead(uint32_t addr, ReadFn fn) { readers_[addr] = std::move(fn); }

void Bus::onWrite(uint32_t addr, WriteFn fn) { writers_[addr] = std::move(fn); }

uint32_t Bus::peek(uint32_t addr) const
{
    auto it = store_.find(addr);
    return it == store_.end() ? 0 : it->second;
}

// A callback wins over a script, and a script over the store. Neither updates store_, so peek can
// differ from the value just read.
uint32_t Bus::read(uint32_t addr)
{
    uint32_t value;
    if (auto r = readers_.find(addr); r != readers_.end()) {
        value = r->second(addr);
    } else if (auto s = sequences_.find(addr); s != sequences_.end() && !s->second.values.empty()) {
        Script &sc = s->second;
        value = sc.values[sc.next];
        if (sc.next + 1 < sc.values.size())
            ++sc.next;
    } else {
        value = peek(addr);
    }
    // Logged once the value is known, so accesses made by the callback itself come earlier in the
    // log.
    if (!quiet_)
        log_.push_back(R(addr, value));
    return value;
}

void Bus::write(uint32_t addr, uint32_t value)
{
    if (!quiet_)
        log_.push_back(W(addr, value));
    // Stored before the callback runs, so a set() there on the same address has the last word.
    store_[addr] = value;
    if (auto w = writers_.find(addr); w != writers_.end())
        w->second(addr, value);
}

void Bus::event(std::string name, uint32_t arg) { log_.push_back(E(std::move(name), arg)); }

std::vector<Access> Bus::accessesTo(uint32_t addr) const
{
    std::vector<Access> out;
    // Events carry address 0, so the kind test keeps them out of a query for that address.
    for (const Access &a : log_)
        if (a.kind != Access::Event && a.addr == addr)
            out.push_back(a);
    return out;
}

size_t Bus::count(Access::Kind kind, uint32_t addr) const
{
    size_t n = 0;
    for (const Access &a : log_)
        if (a.kind == kind && a.addr == addr)
            ++n;
    return n;
}

} // namespace hostbus

uint32_t hostbus_read(uint32_t ulAddr) { return hostbus::Bus::current().read(ulAddr); }

void hostbus_write(uint32_t ulAddr, uint32_t ulValue) { hostbus::Bus::current().write(ulAddr, ulValue); }
