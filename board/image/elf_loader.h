// Reads a firmware ELF image for the board: its loadable segments, checked
// against the memory map, and its symbols for reports.
#ifndef BOARD_ELF_LOADER_H
#define BOARD_ELF_LOADER_H

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace board {

struct Segment
{
    uint32_t addr;               // where the bytes go (the load address)
    std::vector<uint8_t> bytes;  // file contents, then zeros up to the memory size
};

struct Symbol
{
    std::string name;
    uint32_t addr;  // Thumb bit cleared
    uint32_t size;
    bool function;
    bool global;
};

struct Image
{
    std::string path;
    std::vector<Segment> segments;
    std::vector<Symbol> symbols;  // sorted by address

    std::optional<uint32_t> symbol(const std::string &name) const;
    // "name+0x12" for the function (or other symbol) that holds addr.
    std::string nameAt(uint32_t addr) const;
    // Functions that start exactly at addr.
    std::vector<std::string> namesExactlyAt(uint32_t addr) const;
};

struct MemoryRegion
{
    uint32_t base, size;
    const char *name;
};

// Any image a flash tool takes: ELF (by its magic number), a raw .bin loaded
// at address 0, or Intel .hex; each checked against the memory map. Throws
// std::runtime_error with a message that names the file and the fault.
Image loadImage(const std::string &path, const std::vector<MemoryRegion> &regions);
// The loaders behind it (image_loader.cpp, raw_loader.cpp, ihex_loader.cpp).
// Only ELF brings symbols.
Image loadElfImage(const std::string &path, const std::vector<MemoryRegion> &regions);
Image loadRawImage(const std::string &path, const std::vector<MemoryRegion> &regions);
Image loadIntelHexImage(const std::string &path, const std::vector<MemoryRegion> &regions);

} // namespace board

#endif // BOARD_ELF_LOADER_H
