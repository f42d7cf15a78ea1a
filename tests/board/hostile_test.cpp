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

} // namespace
