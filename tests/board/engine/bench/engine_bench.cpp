// The native engine's speed on its own: guest instructions per host
// second on an image (the compute loop built beside this, or any ELF
// given), with no peripherals behind the bus. A figure for reports, not a
// test.
//
//   engine_bench [image.elf] [guest-seconds at 6 MHz, default 20]
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "elf_image.h"
#include "machine.h"

using namespace enginetest;

int main(int argc, char **argv)
{
    std::string path = argc > 1 ? argv[1] : VELTRANE_ENGINE_BENCH_IMAGE;
    double seconds = argc > 2 ? std::atof(argv[2]) : 20.0;
    testsupport::ElfImage elf(path);
    if (!elf.error().empty()) {
        std::fprintf(stderr, "engine_bench: %s: %s\n", path.c_str(), elf.error().c_str());
        return 2;
    }
    Machine m;
    for (const auto &s : elf.sections()) {
        // Loadable contents only: not the debug sections, which also sit at 0.
        if (s.bytes.empty() || s.name.starts_with(".debug") || s.name == ".comment")
            continue;
        for (size_t k = 0; k < s.bytes.size(); ++k) {
            uint32_t a = s.addr + uint32_t(k);
            if (a < kFlashSize)
                m.flash[a] = s.bytes[k];
            else if (a - kRamBase < kRamSize)
                m.ram[a - kRamBase] = s.bytes[k];
        }
    }
    m.engine->memoryChanged(0, kFlashSize);
    m.engine->reset();
    const Cycle total = Cycle(seconds * 6e6), slice = 6000;  // the board runs slices of about 1 ms
    auto start = std::chrono::steady_clock::now();
    Stop s = Stop::Limit;
    while (m.engine->now() < total) {
        s = m.engine->run(m.engine->now() + slice);
        if (s == Stop::Sleep)
            m.engine->skip(slice, 0);
        else if (s != Stop::Limit)
            break;
    }
    double wall = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    uint64_t n = m.engine->instructions();
    std::printf("%s: %llu instructions, %llu cycles in %.3f s: %.1f million instructions/s, %.0fx a 6 MHz chip%s\n",
                path.c_str(), (unsigned long long)n, (unsigned long long)m.engine->now(), wall, n / wall / 1e6,
                m.engine->now() / 6e6 / wall, s == Stop::Limit || s == Stop::Sleep ? "" : " (stopped early)");
    return 0;
}
