// veltrane-board used as a careless user or a hostile client would: output
// files it cannot write, clients that half-close or do not read, durations
// at the edge of the stated range, and a build whose images are missing.
#include <gtest/gtest.h>

#include <unistd.h>

#include "board_run.h"

namespace {

using namespace boardrun;

// This very test binary, run on one of its own tests with the images
// pointed at a folder that does not exist: the test fails, and is skipped
// only when skipping is asked for.
TEST(MissingImages, FailTheTestUnlessSkippingIsAllowed)
{
    if (std::getenv("VELTRANE_FIRMWARE_DIR"))
        GTEST_SKIP() << "already the inner run";
    char self[4096];
    ssize_t n = readlink("/proc/self/exe", self, sizeof self - 1);
    ASSERT_GT(n, 0);
    self[n] = 0;
    struct Case { const char *allow; int status; const char *says; };
    for (const Case &c : {Case{"", 1, "is not built; set VELTRANE_ALLOW_MISSING_IMAGES=1"},
                          Case{"1", 0, "is not built (VELTRANE_ALLOW_MISSING_IMAGES is set)"}}) {
        SCOPED_TRACE(std::string("VELTRANE_ALLOW_MISSING_IMAGES='") + c.allow + "'");
        RunOptions o;
        o.argv = {"env", "VELTRANE_FIRMWARE_DIR=/nonexistent", std::string("VELTRANE_ALLOW_MISSING_IMAGES=") + c.allow,
                  self, "--gtest_filter=Exit.*:BothImages/Dialogue.ThreeCycles*"};
        RunResult r = testsupport::run(o);
        ASSERT_TRUE(r.exited) << r.out << r.err;
        EXPECT_EQ(r.status, c.status) << r.out;
        EXPECT_NE(r.out.find(c.says), std::string::npos) << r.out;
    }
}

// A file that cannot be opened ends the run before it starts; one whose
// writes or close fail ends it with a failure. Either way the message
// names the file and the status is not 0.
TEST(OutputFiles, AnyFailureNamesTheFileAndFailsTheRun)
{
    std::string img = firmware("veltrane.elf");
    REQUIRE_IMAGE(img);
    struct Case { const char *option, *path; bool runs; };
    const Case cases[] = {
        {"--stats", "/proc/x", false},
        {"--stats", "/nonexistent/stats.json", false},
        {"--stats", "/dev/full", true},
        {"--vcd", "/proc/x", false},
        {"--vcd", "/dev/full", true},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(std::string(c.option) + " " + c.path);
        RunResult r = board({img, "--until-output", "sampling.\\r\\n", c.option, c.path});
        ASSERT_TRUE(r.exited) << r.err;
        EXPECT_EQ(r.status, 2) << r.err;
        EXPECT_NE(r.err.find(std::string("'") + c.path + "'"), std::string::npos) << r.err;
        if (!c.runs) {
            EXPECT_EQ(r.out, "") << "the run started although an output file could not be opened";
        }
    }
}

} // namespace
