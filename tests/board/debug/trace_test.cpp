// The access logs of veltrane-board against what is known independently:
// the host build of the capture code on the recording register bus, and
// the image's own symbols.
#include <gtest/gtest.h>

#include <cstdio>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "elf_image.h"
#include "process.h"
#include "regbus.h"

// Comes from the host build of the firmware's C code, so it needs C linkage to link. The first
// test calls it directly, on the host's register bus.
extern "C" void ADC_InitTimer0ATriggerSeq3(uint8_t channelNum, uint8_t prescale, uint16_t period);

namespace {

const std::string kFirmware = VELTRANE_FIRMWARE_DIR;
const std::string kBoard = std::string(VELTRANE_BIN_DIR) + "/veltrane-board";

// Splits each line at its tabs, keeping the fields as text. An empty field in the middle is kept,
// but one after a last tab is lost, which the callers' checks of row.size() would show. A file
// that cannot be opened gives no rows and no error, so callers must check for an empty result.
std::vector<std::vector<std::string>> readTrace(const std::string &path)
{
    std::vector<std::vector<std::string>> rows;
    std::ifstream f(path);
    std::string line;
    while (std::getline(f, line)) {
        std::vector<std::string> fields;
        std::stringstream s(line);
        std::string x;
        while (std::getline(s, x, '\t'))
            fields.push_back(x);
        rows.push_back(fields);
    }
    return rows;
}

// Base 0 takes "0x" hex and plain decimal alike; text that is no number throws. The result is cut
// to 32 bits, so cycle counts are parsed with stoull instead.
uint32_t num(const std::string &s) { return uint32_t(std::stoul(s, nullptr, 0)); }

class Trace : public ::testing::TestWithParam<const char *>
{
protected:
    std::string image() const { return kFirmware + "/" + GetParam(); }
    // The image and the test's own word are both in the name, so the two images' runs do not
    // overwrite each other's traces.
    std::string path(const char *what) const { return ::testing::TempDir() + "trace-" + GetParam() + "-" + what; }

    // One capture, as a user would start it, with these extra options.
    testsupport::RunResult run(const std::vector<std::string> &extra)
    {
        testsupport::RunOptions o;
        // The input is the two characters backslash and r, not a carriage return: turning them
        // into one is left to the board.
        o.argv = {kBoard, image(), "--fast", "--uart0", "none", "--input", "\\r", "--adc1", "sine:500",
                  "--until-output", "sampling.", "--count", "2"};
        o.argv.insert(o.argv.end(), extra.begin(), extra.end());
        return testsupport::run(o);
    }
};

TEST_P(Trace, ArmingACaptureWritesWhatTheHostBuildWritesOnTheRegisterBus)
{
    std::string file = path("mmio");
    auto r = run({"--trace-mmio", file});
    ASSERT_TRUE(r.exited && r.status == 0) << r.err;
    testsupport::ElfImage elf(image());
    auto fn = elf.symbol("ADC_InitTimer0ATriggerSeq3");
    ASSERT_TRUE(fn && fn->size) << elf.error();
    // A Thumb function's symbol has bit 0 set, while a traced PC is even. A value of 0x401 with
    // size 0x20 gives 0x400 up to, but not including, 0x420.
    uint32_t lo = fn->value & ~1u, hi = lo + fn->size;

    // The board's accesses from inside the arming function; the first value
    // each register read gave is where the host's bus starts.
    hostbus::Bus bus;
    std::vector<hostbus::Access> boardWrites;
    std::map<uint32_t, bool> seen;
    for (const auto &row : readTrace(file)) {
        ASSERT_EQ(row.size(), 7u);
        uint32_t pc = num(row[1]);
        if (pc < lo || pc >= hi)
            continue;
        uint32_t addr = num(row[4]), value = num(row[6]);
        ASSERT_EQ(row[3], "4") << "the script knows whole registers only";
        // Only a register whose first access is a read is seeded. After a write, what it reads
        // back is for the host's bus to work out, so seeding it then would put board results into
        // the expected side.
        if (row[2] == "W")
            boardWrites.push_back(hostbus::W(addr, value));
        else if (!seen[addr])
            bus.set(addr, value);
        // Set after the check above, and for reads and writes alike, so a later read never
        // replaces the starting value.
        seen[addr] = true;
    }
    ASSERT_FALSE(boardWrites.empty());

    bus.clearLog();
    // The arguments must be those the image itself passes, or the writes differ; 750 is the load
    // value that the next test finds written to timer0.TAILR.
    ADC_InitTimer0ATriggerSeq3(1, 0, 750);
    std::vector<hostbus::Access> hostWrites;
    for (const hostbus::Access &a : bus.log())
        if (a.kind == hostbus::Access::Write)
            hostWrites.push_back(a);
    std::string diff = hostbus::mismatch(hostWrites, boardWrites);
    EXPECT_TRUE(diff.empty()) << "host (expected) against board (actual): " << diff;
    std::remove(file.c_str());
}

TEST_P(Trace, RegisterNamesAndTheBlockFilter)
{
    std::string file = path("adc");
    auto r = run({"--trace-mmio", file, "--trace-mmio-filter", "adc0", "--trace-mmio-filter", "timer0"});
    ASSERT_TRUE(r.exited && r.status == 0) << r.err;
    auto rows = readTrace(file);
    ASSERT_FALSE(rows.empty());
    bool load = false, fifo = false;
    for (const auto &row : rows) {
        ASSERT_EQ(row.size(), 7u);
        EXPECT_TRUE(row[5].rfind("adc0.", 0) == 0 || row[5].rfind("timer0.", 0) == 0) << row[5];
        // Name, direction, value and address must agree in one row, which ties the name to the
        // right address; |= keeps a hit from any row.
        load |= row[5] == "timer0.TAILR" && row[2] == "W" && num(row[6]) == 750 && num(row[4]) == 0x40030028;
        fifo |= row[5] == "adc0.SSFIFO3" && row[2] == "R" && num(row[4]) == 0x400380A8;
    }
    EXPECT_TRUE(load) << "the timer's load value written by name";
    EXPECT_TRUE(fifo) << "the handler's FIFO read by name";
    std::remove(file.c_str());

    auto bad = run({"--trace-mmio", file, "--trace-mmio-filter", "uart9"});
    EXPECT_EQ(bad.status, 2);
    EXPECT_NE(bad.err.find("uart9"), std::string::npos) << bad.err;
    std::remove(file.c_str());
}

TEST_P(Trace, InstructionsFromTheHandlerToThePrint)
{
    std::string file = path("insn");
    auto r = run({"--trace-instructions", file, "--trace-from", "ADC3_Handler", "--trace-to", "UARTprintf"});
    ASSERT_TRUE(r.exited && r.status == 0) << r.err;
    testsupport::ElfImage elf(image());
    auto handler = elf.symbol("ADC3_Handler");
    ASSERT_TRUE(handler);
    auto rows = readTrace(file);
    ASSERT_FALSE(rows.empty());
    EXPECT_EQ(num(rows.front()[1]), handler->value & ~1u);
    int entries = 0;
    uint64_t last = 0;
    for (const auto &row : rows) {
        ASSERT_EQ(row.size(), 4u);
        uint64_t cycle = std::stoull(row[0]);
        EXPECT_GE(cycle, last);
        last = cycle;
        EXPECT_EQ(row[2].find("UARTprintf"), std::string::npos) << "the bound is excluded";
        EXPECT_NE(row[3], "(undefined)") << row[1];
        // Adds 1 for each row at the handler's first instruction, so this counts entries, not
        // instructions run in the handler.
        entries += num(row[1]) == (handler->value & ~1u);
        // For rows elsewhere the prefix is empty and rfind gives 0, so only the handler's entry
        // row is really checked for its name.
        EXPECT_EQ(row[2].rfind(num(row[1]) == (handler->value & ~1u) ? "ADC3_Handler" : "", 0), 0u) << row[2];
    }
    EXPECT_EQ(entries, 64) << "one entry per sample";
    std::remove(file.c_str());

    auto bad = run({"--trace-instructions", file, "--trace-from", "no_such_symbol"});
    EXPECT_EQ(bad.status, 2);
    EXPECT_NE(bad.err.find("no_such_symbol"), std::string::npos) << bad.err;
    std::remove(file.c_str());
}

// Test names may not hold dots or dashes, so the file name will not do. Character 8 follows
// "veltrane": '.' gives "a", '-' gives "b".
INSTANTIATE_TEST_SUITE_P(Images, Trace, ::testing::Values("veltrane.elf", "veltrane-b.elf"),
                         [](const auto &info) { return std::string(info.param[8] == '-' ? "b" : "a"); });

} // namespace
