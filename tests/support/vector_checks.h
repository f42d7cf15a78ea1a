// What tests read off a linked vector table.
#ifndef TESTS_SUPPORT_VECTOR_CHECKS_H
#define TESTS_SUPPORT_VECTOR_CHECKS_H

#include <gelf.h>

#include <set>
#include <string>

#include "elf_image.h"

namespace testsupport {

constexpr uint16_t kBranchToSelf = 0xE7FE;   // b .
inline const std::set<unsigned> kReservedWords = {7, 8, 9, 10, 13};

inline uint16_t halfwordAt(const ElfImage &img, uint32_t addr)
{
    std::optional<uint32_t> w = img.word(addr & ~3u);
    return static_cast<uint16_t>(addr & 2 ? *w >> 16 : *w & 0xFFFF);
}

// True when the code at a table entry is a branch to itself.
inline bool isLoop(const ElfImage &img, uint32_t entry) { return halfwordAt(img, entry & ~1u) == kBranchToSelf; }

// Names of the functions at a table entry's address, for messages.
inline std::string namesAt(const ElfImage &img, uint32_t entry)
{
    std::string out;
    for (const ElfSymbol &s : img.symbolsAt(entry & ~1u))
        if (s.type == STT_FUNC)
            out += (out.empty() ? "" : ",") + s.name;
    return out;
}

} // namespace testsupport

#endif // TESTS_SUPPORT_VECTOR_CHECKS_H
