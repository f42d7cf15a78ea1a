// Boots each start-up probe on QEMU's lm3s811evb and reads its report.
#include <gtest/gtest.h>

#include <sstream>

#include "process.h"

namespace {

// Each name is looked up in the report as "PASS ", the name and a newline, so the spelling must
// match what the probe prints. A check that is never reported fails the test even when no FAIL
// appears.
const char *const kChecks[] = {
    "sp-in-stack", "sp-aligned-8", "primask-clear-at-main", "data-word", "data-byte", "bss-zero",
    "disable-masks", "enable-unmasks", "disable-does-not-nest", "start-critical-returns-0",
    "start-critical-masks", "nested-start-critical-returns-1", "inner-end-critical-keeps-mask",
    "outer-end-critical-unmasks", "end-critical-restores-masked", "wfi-returns-after-interrupt",
};

class StartupOnQemu : public ::testing::TestWithParam<const char *>
{
};

TEST_P(StartupOnQemu, ProbeReportsEveryCheckPassed)
{
    testsupport::RunOptions opt;
    opt.argv = {"qemu-system-arm", "-M", "lm3s811evb", "-nographic", "-monitor", "none", "-serial", "stdio",
                "-kernel", std::string(VELTRANE_FIRMWARE_DIR) + "/" + GetParam()};
    // Waiting for the closing newline keeps the run from ending between "DONE" and its count,
    // which the last expectation reads as "DONE 0\n". back() is reached only after find()
    // succeeds, so the string is not empty there.
    opt.until = [](const std::string &out) { return out.find("DONE") != std::string::npos &&
                                                    out.back() == '\n'; };
    opt.timeout = std::chrono::seconds(20);
    testsupport::RunResult r = testsupport::run(opt);
    ASSERT_TRUE(r.done) << "no DONE within the time-out; output:\n" << r.out << "\nstderr:\n" << r.err;

    EXPECT_EQ(r.out.find("FAIL"), std::string::npos) << r.out;
    // The newline in the search text stops a longer name with the same beginning from counting as
    // a match.
    for (const char *check : kChecks)
        EXPECT_NE(r.out.find(std::string("PASS ") + check + "\n"), std::string::npos) << check << " missing:\n" << r.out;
    EXPECT_NE(r.out.find("DONE 0\n"), std::string::npos) << r.out;
}

INSTANTIATE_TEST_SUITE_P(BothVariants, StartupOnQemu,
                         ::testing::Values("startup-probe-a.elf", "startup-probe-b.elf"),
                         [](const auto &info) { return std::string(info.param).find("-a") != std::string::npos ? "A" : "B"; });

} // namespace
