// Each image on QEMU's lm3s811evb: the bytes up to the first prompt, silence
// for keys other than Enter, and Enter arming the capture. QEMU's timer has
// no 16-bit mode, so the capture itself never completes there.
#include <gtest/gtest.h>

#include <sstream>

#include "process.h"

namespace {

using namespace std::chrono_literals;

const std::string kPrompt = "\r\n\r\nADC Test Program"
                            "\r\n\r\nSample frequency (Hz): 8000"
                            "\r\nNumber of samples: 64"
                            "\r\nPress ENTER to begin sampling.\r\n";
const std::string kSixteenBit = "GPTM: 16-bit timer mode unimplemented";

bool prompted(const std::string &out) { return out.find("sampling.\r\n") != std::string::npos; }

testsupport::RunOptions qemu(const std::string &image)
{
    testsupport::RunOptions opt;
    opt.argv = {"qemu-system-arm", "-M", "lm3s811evb", "-nographic", "-monitor", "none", "-serial", "stdio",
                "-d", "unimp,guest_errors", "-kernel", std::string(VELTRANE_FIRMWARE_DIR) + "/" + image};
    opt.timeout = 20s;
    return opt;
}

class DialogueOnQemu : public ::testing::TestWithParam<const char *>
{
};

TEST_P(DialogueOnQemu, BootsToThePromptByteForByte)
{
    testsupport::RunOptions opt = qemu(GetParam());
    opt.until = prompted;
    testsupport::RunResult r = testsupport::run(opt);
    ASSERT_TRUE(r.done) << "no prompt; output so far: " << testing::PrintToString(r.out) << "\n" << r.err;
    EXPECT_EQ(r.out, kPrompt);
}

TEST_P(DialogueOnQemu, OtherKeysAreIgnoredAndEnterArmsTheCapture)
{
    testsupport::RunOptions opt = qemu(GetParam());
    opt.inputs = {{"ab\n\x1b\x08", prompted, 0ms}, {"\r", prompted, 500ms}};
    opt.untilBoth = [](const std::string &, const std::string &err) {
        return err.find(kSixteenBit) != std::string::npos;
    };
    testsupport::RunResult r = testsupport::run(opt);
    ASSERT_TRUE(r.done) << "the capture was not armed; stderr:\n" << r.err;
    EXPECT_EQ(r.out, kPrompt) << "nothing may follow the prompt: no echo, and no output during a capture";

    // From reset through arming QEMU reports nothing but its start-up notice
    // and the timer mode it cannot run.
    std::istringstream lines(r.err);
    for (std::string line; std::getline(lines, line);) {
        bool known = line.find(kSixteenBit) != std::string::npos ||
                     line == "Timer with period zero, disabling";
        EXPECT_TRUE(known) << "unexpected QEMU report: " << line;
    }
}

INSTANTIATE_TEST_SUITE_P(BothImages, DialogueOnQemu, ::testing::Values("veltrane.elf", "veltrane-b.elf"),
                         [](const auto &info) { return std::string(info.param) == "veltrane.elf" ? "A" : "B"; });

} // namespace
