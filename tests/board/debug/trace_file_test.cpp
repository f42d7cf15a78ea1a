// The access logs' files: a write that fails, during the run or only when
// the last of the buffer goes at the close, is kept as an error naming the
// file, and the trace writes no more; a file that takes every write has no
// error and every line.
#include <gtest/gtest.h>

#include <sys/resource.h>
#include <sys/stat.h>

#include <cerrno>
#include <csignal>
#include <cstring>
#include <fstream>
#include <functional>
#include <iostream>
#include <memory>
#include <string>

#include "board.h"
#include "trace.h"

namespace board::debug {
namespace {

const std::string kImages = VELTRANE_BOARD_IMAGES;

struct Bounded : Host
{
    uint64_t maxInstructions;
    explicit Bounded(uint64_t n) : maxInstructions(n) {}
    bool boundary(Board &b) override { return b.instructions() < maxInstructions; }
    Cycle limit(Board &) override { return kNever; }
};

// A trace of either kind behind one face.
struct AnyTrace
{
    std::function<void()> close;
    std::function<std::string()> error;
};

AnyTrace attach(Board &b, bool instructions, const std::string &path, std::unique_ptr<InstructionTrace> &it,
                std::unique_ptr<MmioTrace> &mt)
{
    if (instructions) {
        it = std::make_unique<InstructionTrace>(b, path, "", "");
        return {[&it] { it->close(); }, [&it] { return it->error(); }};
    }
    mt = std::make_unique<MmioTrace>(b, path, std::vector<std::string>{});
    return {[&mt] { mt->close(); }, [&mt] { return mt->error(); }};
}

// The capture image's first 20,000 instructions traced into path: the
// trace's error after its close, and the instructions run.
std::string traceTheCapture(bool instructions, const std::string &path, uint64_t *ran = nullptr)
{
    Board b(loadImage(kImages + "/capture.elf", memoryMap()), {});
    std::unique_ptr<InstructionTrace> it;
    std::unique_ptr<MmioTrace> mt;
    AnyTrace t = attach(b, instructions, path, it, mt);
    Bounded h(20000);
    b.run(h);
    t.close();
    if (ran)
        *ran = b.instructions();
    return t.error();
}

size_t lines(const std::string &path)
{
    std::ifstream f(path);
    size_t n = 0;
    for (std::string l; std::getline(f, l);)
        ++n;
    return n;
}

bool haveDevFull()
{
    struct stat st;
    return stat("/dev/full", &st) == 0 && S_ISCHR(st.st_mode);
}

TEST(TraceFile, AFailedWriteIsKeptWithTheFileAndItsReason)
{
    if (!haveDevFull())
        GTEST_SKIP() << "no /dev/full here";
    struct Case
    {
        const char *name;
        const char *image;  // capture: a few dozen register accesses; pollcount: thousands
        bool instructions;
        uint64_t steps;     // bounded run, or this many single steps
        bool bounded;
        bool failsInRun;    // more than a buffer's worth: found before the close
    };
    const Case cases[] = {
        {"instructions, a long run", "capture", true, 20000, true, true},
        {"instructions, three steps", "capture", true, 3, false, false},
        {"register accesses, a long run", "pollcount", false, 20000, true, true},
        {"register accesses, a short run", "capture", false, 20000, true, false},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        Board b(loadImage(kImages + "/" + c.image + ".elf", memoryMap()), {});
        std::unique_ptr<InstructionTrace> it;
        std::unique_ptr<MmioTrace> mt;
        AnyTrace t = attach(b, c.instructions, "/dev/full", it, mt);
        Bounded h(c.steps);
        if (c.bounded)
            b.run(h);
        else
            for (uint64_t k = 0; k < c.steps; ++k)
                b.step(h);
        EXPECT_EQ(!t.error().empty(), c.failsInRun) << t.error();
        t.close();
        std::string e = t.error();
        EXPECT_NE(e.find("'/dev/full'"), std::string::npos) << e;
        EXPECT_NE(e.find(std::strerror(ENOSPC)), std::string::npos) << e;
        EXPECT_NE(e.find(c.instructions ? "instruction trace" : "register trace"), std::string::npos) << e;
        t.close();
        EXPECT_EQ(t.error(), e) << "a second close keeps the first failure";
    }
}

TEST(TraceFile, AFileThatTakesEveryWriteHasNoErrorAndEveryLine)
{
    for (bool instructions : {true, false}) {
        SCOPED_TRACE(instructions ? "instructions" : "register accesses");
        std::string path = ::testing::TempDir() + "trace-file-" + (instructions ? "i" : "m");
        uint64_t ran = 0;
        EXPECT_EQ(traceTheCapture(instructions, path, &ran), "");
        if (instructions)
            EXPECT_EQ(lines(path), ran);
        else
            EXPECT_GT(lines(path), 20u);
    }
}

// A file cut at a size limit, as on a small file system: the write that
// would pass it fails. In a child process, as the limit is the process's;
// the child says the error and exits 0 only with one.
[[noreturn]] void traceUnderSizeLimit(bool instructions, const std::string &path)
{
    std::signal(SIGXFSZ, SIG_IGN);
    rlimit r{2000, 2000};
    setrlimit(RLIMIT_FSIZE, &r);
    std::string e = traceTheCapture(instructions, path);
    std::cerr << "[" << e << "]" << std::endl;
    std::_Exit(e.empty() ? 1 : 0);
}

TEST(TraceFile, AFileCutAtItsSizeLimitIsAnError)
{
    for (bool instructions : {true, false}) {
        SCOPED_TRACE(instructions ? "instructions" : "register accesses");
        std::string path = ::testing::TempDir() + "trace-file-limit";
        std::string says = std::string("\\[cannot write the ") + (instructions ? "instruction" : "register") +
                           " trace '.*trace-file-limit': " + std::strerror(EFBIG) + "\\]";
        EXPECT_EXIT(traceUnderSizeLimit(instructions, path), ::testing::ExitedWithCode(0), says);
    }
}

} // namespace
} // namespace board::debug
