// The benchmark's compute loop (bench/compute.S) run to the end of a round
// on the engine, its checksum and decimal digits against the same
// arithmetic done on the host over the same flash.
#include <gtest/gtest.h>

#include <string>

#include "elf_image.h"
#include "machine.h"

using namespace enginetest;

TEST(EngineImage, ComputeLoopMatchesTheHostsArithmetic)
{
    testsupport::ElfImage elf(VELTRANE_ENGINE_BENCH_IMAGE);
    ASSERT_EQ(elf.error(), "");
    for (Timing timing : {Timing::Cycles, Timing::Instructions}) {
        Machine m(timing);
        for (const auto &s : elf.sections())
            for (size_t k = 0; k < s.bytes.size(); ++k)
                if (s.addr + k < kFlashSize)
                    m.flash[s.addr + k] = s.bytes[k];
        m.engine->memoryChanged(0, kFlashSize);
        m.engine->reset();
        while (m.r(11) == 0)
            ASSERT_EQ(m.engine->run(m.engine->now() + 1000), Stop::Limit);

        uint32_t sum = 0xFFFFFFFF;
        for (uint32_t a = 0; a < 4096; a += 4) {
            sum ^= m.word(a);
            sum = (sum << 5) + (sum >> 27) + 0x9E;
        }
        std::string digits;
        do {
            digits += char('0' + sum % 10);
            sum /= 10;
        } while (sum);
        auto buf = elf.symbol("buf");
        ASSERT_TRUE(buf);
        EXPECT_EQ(std::string(reinterpret_cast<const char *>(m.at(buf->value)), digits.size()), digits);
    }
}
