// One entry point for every image a flash tool takes: an ELF executable,
// a raw binary loaded at address 0, or Intel hex. ELF is known by its
// magic number whatever the file is called; the others by their extension,
// or an Intel hex file by its first record.
#include <cctype>
#include <fstream>
#include <sstream>
#include <stdexcept>

#include "elf_loader.h"
#include "hex.h"
#include "placement.h"

namespace board {

namespace {


bool endsWith(const std::string &s, const char *tail)
{
    std::string t(tail);
    if (s.size() < t.size())
        return false;
    for (size_t i = 0; i < t.size(); ++i)
        if (std::tolower(static_cast<unsigned char>(s[s.size() - t.size() + i])) != t[i])
            return false;
    return true;
}

} // namespace

const MemoryRegion *regionHolding(uint64_t lo, uint64_t hi, const std::vector<MemoryRegion> &regions)
{
    for (const MemoryRegion &r : regions)
        if (lo >= r.base && hi <= uint64_t(r.base) + r.size)
            return &r;
    return nullptr;
}

void checkPlacement(const std::string &path, const std::string &what, uint64_t lo, uint64_t hi,
                    const std::vector<MemoryRegion> &regions)
{
    if (regionHolding(lo, hi, regions))
        return;
    std::string where;
    for (const MemoryRegion &r : regions)
        where += std::string(where.empty() ? "" : ", ") + r.name + " " + hex(r.base) + "-" +
                 hex(uint64_t(r.base) + r.size - 1);
    throw std::runtime_error(path + ": " + what + " at " + hex(lo) + "-" + hex(hi - 1) +
                             " lies outside the board's memory (" + where + ")");
}

Image loadImage(const std::string &path, const std::vector<MemoryRegion> &regions)
{
    std::ifstream f(path, std::ios::binary);
    if (!f)
        return loadElfImage(path, regions);  // which says why the file cannot be read
    char head[4] = {};
    f.read(head, sizeof head);
    std::streamsize got = f.gcount();
    if (got == 4 && head[0] == 0x7F && head[1] == 'E' && head[2] == 'L' && head[3] == 'F')
        return loadElfImage(path, regions);
    if (endsWith(path, ".bin"))
        return loadRawImage(path, regions);
    if (endsWith(path, ".hex") || endsWith(path, ".ihex") || endsWith(path, ".ihx") || (got > 0 && head[0] == ':'))
        return loadIntelHexImage(path, regions);
    throw std::runtime_error(path + ": not an ELF file (a raw binary image needs the extension .bin, "
                                    "an Intel hex image .hex)");
}

} // namespace board
