// Pins driven from outside and watched in the waveform, through the
// veltrane-board binary: --gpio changes reach the program as edges at their
// times, --vcd-pins records any pin beside PC5 and the UART lines, and bad
// pins or levels are refused with exit 2.
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <fstream>
#include <map>

#include "board_run.h"

namespace {

using namespace boardrun;

const std::string kChipImage = std::string(VELTRANE_BOARD_IMAGES) + "/chip.elf";

// The changes of each named wire: name -> (ns, value).
std::map<std::string, std::vector<std::pair<uint64_t, char>>> wires(const std::string &vcd)
{
    std::ifstream in(vcd);
    std::map<char, std::string> names;
    std::map<std::string, std::vector<std::pair<uint64_t, char>>> out;
    std::string line;
    uint64_t t = 0;
    while (std::getline(in, line)) {
        if (line.rfind("$var wire 1 ", 0) == 0) {
            names[line[12]] = line.substr(14, line.find(" $end") - 14);
        } else if (!line.empty() && line[0] == '#') {
            t = std::stoull(line.substr(1));
        } else if (line.size() == 2 && names.count(line[1])) {
            out[names[line[1]]].emplace_back(t, line[0]);
        }
    }
    return out;
}

TEST(OutsidePins, ScriptedLevelsArriveAsEdgesAndShowInTheWaveform)
{
    REQUIRE_IMAGE(kChipImage);
    std::string vcd = temp("chip-pins.vcd"), stats = temp("chip-pins.json");
    RunResult r = board({kChipImage, "--uart0", "none", "--until-time", "10.5ms", "--gpio", "PE0=1",
                         "--gpio", "PB3=0@5ms,B.3=z@6ms", "--gpio", "PB3=0@7ms", "--vcd", vcd, "--vcd-pins",
                         "PB3,PE0,PB7", "--stats", stats});
    ASSERT_TRUE(r.exited);
    EXPECT_EQ(r.status, 0) << r.err;
    auto w = wires(vcd);
    ASSERT_TRUE(w.count("PB3") && w.count("PE0") && w.count("PB7") && w.count("PC5")) << "wires declared";
    // PB3: unknown in the header, floating after reset, pulled up by the
    // program, then the script's levels at 5, 6 (let go: the pull-up) and 7 ms.
    std::vector<std::pair<uint64_t, char>> pb3 = w["PB3"];
    ASSERT_EQ(pb3.size(), 6u);
    EXPECT_EQ(pb3[0], std::make_pair(uint64_t(0), 'x'));
    EXPECT_EQ(pb3[1], std::make_pair(uint64_t(0), 'z'));
    EXPECT_EQ(pb3[2].second, '1');
    EXPECT_EQ(pb3[3], std::make_pair(uint64_t(5000000), '0'));
    EXPECT_EQ(pb3[4], std::make_pair(uint64_t(6000000), '1'));
    EXPECT_EQ(pb3[5], std::make_pair(uint64_t(7000000), '0'));
    EXPECT_EQ(w["PE0"].back(), std::make_pair(uint64_t(0), '1')) << "driven from reset";
    EXPECT_EQ(w["PB7"].back().second, 'x') << "TRST: on its debug function";
    // The program counted both falling edges in its port B handler.
    nlohmann::json j = readJson(stats);
    bool found = false;
    for (const auto &i : j["interrupts"])
        if (i.value("irq", -1) == 1) {
            found = true;
            EXPECT_EQ(i["entries"], 2) << i;
            EXPECT_EQ(i["name"], "GPIOPortB");
        }
    EXPECT_TRUE(found) << j["interrupts"];
}

TEST(OutsidePins, BadPinsAndLevelsAreRefused)
{
    REQUIRE_IMAGE(kChipImage);
    struct Case { std::vector<std::string> args; const char *says; };
    const Case cases[] = {
        {{"--gpio", "PA6=1"}, "port A has pins 0 to 5 on the LM3S811"},
        {{"--gpio", "PF0=1"}, "ports A to E"},
        {{"--gpio", "PB3=3"}, "the level is 0, 1 or z"},
        {{"--gpio", "PB3=1@later"}, "not a duration"},
        {{"--vcd", temp("chip-bad.vcd"), "--vcd-pins", "PE5"}, "--vcd-pins 'PE5': port E has pins 0 to 1"},
        {{"--vcd-pins", "PB3"}, "--vcd-pins needs --vcd FILE"},
    };
    for (const Case &c : cases) {
        RunResult r = board(with({kChipImage, "--uart0", "none", "--until-time", "1ms"}, c.args));
        ASSERT_TRUE(r.exited) << c.args.back();
        EXPECT_EQ(r.status, 2) << c.args.back() << ": " << r.err;
        EXPECT_NE(r.err.find(c.says), std::string::npos) << c.args.back() << ": " << r.err;
    }
}

} // namespace
