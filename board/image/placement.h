// Where an image's bytes may go: the check every loader makes against the
// board's memory map, with one message for all of them.
#ifndef BOARD_IMAGE_PLACEMENT_H
#define BOARD_IMAGE_PLACEMENT_H

#include <cstdint>
#include <string>
#include <vector>

#include "elf_loader.h"

namespace board {

// The region that holds [lo, hi), or null.
const MemoryRegion *regionHolding(uint64_t lo, uint64_t hi, const std::vector<MemoryRegion> &regions);
// Throws std::runtime_error "PATH: WHAT at LO-HI lies outside the board's
// memory (flash 0x0-0xffff, ...)" unless one region holds [lo, hi).
void checkPlacement(const std::string &path, const std::string &what, uint64_t lo, uint64_t hi,
                    const std::vector<MemoryRegion> &regions);

} // namespace board

#endif // BOARD_IMAGE_PLACEMENT_H
