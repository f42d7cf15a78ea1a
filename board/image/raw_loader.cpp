// A raw binary as a flash tool writes it: the file's bytes from address 0
// on, vector table first. It has no symbols.
#include <fstream>
#include <iterator>
#include <stdexcept>

#include "elf_loader.h"
#include "placement.h"

namespace board {

Image loadRawImage(const std::string &path, const std::vector<MemoryRegion> &regions)
{
    std::ifstream f(path, std::ios::binary);
    if (!f)
        throw std::runtime_error(path + ": cannot be read");
    Segment seg{0, std::vector<uint8_t>(std::istreambuf_iterator<char>(f), {})};
    if (seg.bytes.empty())
        throw std::runtime_error(path + ": the raw image is empty");
    checkPlacement(path, "the raw image (" + std::to_string(seg.bytes.size()) + " bytes from address 0)", 0,
                   seg.bytes.size(), regions);
    Image img;
    img.path = path;
    img.segments.push_back(std::move(seg));
    return img;
}

} // namespace board
