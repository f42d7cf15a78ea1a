// Read-only view of a firmware ELF file: its symbols and the bytes that its
// loadable sections place at each address.
#ifndef TESTS_SUPPORT_ELF_IMAGE_H
#define TESTS_SUPPORT_ELF_IMAGE_H

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <vector>

namespace testsupport {

struct ElfSymbol
{
    std::string name;
    uint32_t value = 0;
    uint32_t size = 0;
    unsigned char bind = 0;   // STB_LOCAL, STB_GLOBAL, STB_WEAK
    unsigned char type = 0;   // STT_NOTYPE, STT_OBJECT, STT_FUNC, ...
    bool defined = false;
    std::string section;      // name of the section it is defined in
};

struct ElfSection
{
    std::string name;
    uint32_t addr = 0;
    uint32_t size = 0;
    uint32_t type = 0;        // SHT_PROGBITS, SHT_NOBITS, ...
    std::vector<uint8_t> bytes;
};

class ElfImage
{
public:
    // Empty error() on success.
    explicit ElfImage(const std::string &path);
    const std::string &error() const { return error_; }

    const std::vector<ElfSymbol> &symbols() const { return symbols_; }
    const std::vector<ElfSection> &sections() const { return sections_; }
    // The global or weak symbol of that name, else the first local one.
    std::optional<ElfSymbol> symbol(const std::string &name) const;
    std::optional<ElfSection> section(const std::string &name) const;
    // All symbols whose value (bit 0 cleared) is addr.
    std::vector<ElfSymbol> symbolsAt(uint32_t addr) const;
    // A little-endian word from an allocated section with contents.
    std::optional<uint32_t> word(uint32_t addr) const;

private:
    std::string error_;
    std::vector<ElfSymbol> symbols_;
    std::vector<ElfSection> sections_;
};

} // namespace testsupport

#endif // TESTS_SUPPORT_ELF_IMAGE_H
