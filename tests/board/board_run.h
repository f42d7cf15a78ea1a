// What the end-to-end tests of veltrane-board share: the binary and the
// images, a bounded run of the binary, temporary files, and the dialogue's
// fixed texts. A missing image fails the test unless
// VELTRANE_ALLOW_MISSING_IMAGES is set: in CI a missing image is a broken
// build, not a reason to skip.
#ifndef TESTS_BOARD_BOARD_RUN_H
#define TESTS_BOARD_BOARD_RUN_H

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>
#include <sys/stat.h>
#include <vector>

#include "process.h"

namespace boardrun {

using testsupport::RunOptions;
using testsupport::RunResult;

inline const std::string kBoard = std::string(VELTRANE_BIN_DIR) + "/veltrane-board";
inline const std::string kPrompt =
    "\r\n\r\nSample frequency (Hz): 8000\r\nNumber of samples: 64\r\nPress ENTER to begin sampling.\r\n";
inline const std::string kBanner = "\r\n\r\nADC Test Program";

// The firmware folder may be pointed elsewhere at run time (the test that
// missing images fail does so).
inline std::string firmware(const std::string &name)
{
    const char *dir = std::getenv("VELTRANE_FIRMWARE_DIR");
    return std::string(dir && *dir ? dir : VELTRANE_FIRMWARE_DIR) + "/" + name;
}

inline bool exists(const std::string &p)
{
    struct stat st;
    return stat(p.c_str(), &st) == 0;
}

inline bool mayMissImages()
{
    const char *v = std::getenv("VELTRANE_ALLOW_MISSING_IMAGES");
    return v && *v && std::string(v) != "0";
}

// In a test body or SetUp: ends the test, failed or (when allowed) skipped,
// if the image is not there.
#define REQUIRE_IMAGE(path)                                                                                 \
    do {                                                                                                    \
        if (!::boardrun::exists(path)) {                                                                    \
            if (::boardrun::mayMissImages())                                                                \
                GTEST_SKIP() << (path) << " is not built (VELTRANE_ALLOW_MISSING_IMAGES is set)";          \
            FAIL() << (path) << " is not built; set VELTRANE_ALLOW_MISSING_IMAGES=1 to skip instead";      \
        }                                                                                                   \
    } while (0)

inline RunResult board(std::vector<std::string> args, std::chrono::milliseconds timeout = std::chrono::seconds(30))
{
    RunOptions o;
    o.argv = {kBoard, "--fast"};
    o.argv.insert(o.argv.end(), args.begin(), args.end());
    o.timeout = timeout;
    return testsupport::run(o);
}

// A line of 64 values of 512, the code of 1.5 V, as the program prints it.
inline std::string line512()
{
    std::string l = "512";
    for (int i = 1; i < 64; ++i)
        l += "\t512";
    return l;
}

inline std::string temp(const std::string &name) { return ::testing::TempDir() + name; }

inline nlohmann::json readJson(const std::string &path)
{
    std::ifstream f(path);
    return nlohmann::json::parse(f);
}

inline std::string slurp(const std::string &path)
{
    std::ifstream f(path, std::ios::binary);
    std::stringstream s;
    s << f.rdbuf();
    return s.str();
}

inline std::vector<std::string> with(std::vector<std::string> a, const std::vector<std::string> &b)
{
    a.insert(a.end(), b.begin(), b.end());
    return a;
}

} // namespace boardrun

#endif // TESTS_BOARD_BOARD_RUN_H
