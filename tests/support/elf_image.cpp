/*
 * Loads an ELF file once, in the constructor, and copies what it needs into plain symbol and
 * section lists, so the libelf handle and the descriptor are closed before any lookup. Symbols
 * first carry a section number, which is turned into a name after the section walk. The lookups
 * then search those lists in file order and return copies. A failed load leaves the lists empty
 * and the reason in error_.
 */
#include "elf_image.h"

#include <fcntl.h>
#include <gelf.h>
#include <libelf.h>
#include <unistd.h>

namespace testsupport {

ElfImage::ElfImage(const std::string &path)
{
    // libelf requires this version handshake before its other calls.
    if (elf_version(EV_CURRENT) == EV_NONE) {
        error_ = "libelf: version";
        return;
    }
    int fd = open(path.c_str(), O_RDONLY);
    if (fd < 0) {
        error_ = "cannot open " + path;
        return;
    }
    Elf *e = elf_begin(fd, ELF_C_READ, nullptr);
    if (!e || elf_kind(e) != ELF_K_ELF) {
        error_ = path + " is not an ELF file";
        if (e)
            elf_end(e);
        close(fd);
        return;
    }
    size_t shstrndx = 0;
    elf_getshdrstrndx(e, &shstrndx);

    std::vector<std::string> secNames;
    // Passing null starts the walk at section 1, so the reserved section 0 is not visited and its
    // entry in secNames stays empty.
    for (Elf_Scn *scn = nullptr; (scn = elf_nextscn(e, scn));) {
        GElf_Shdr sh;
        gelf_getshdr(scn, &sh);
        const char *nm = elf_strptr(e, shstrndx, sh.sh_name);
        ElfSection s;
        s.name = nm ? nm : "";
        s.addr = static_cast<uint32_t>(sh.sh_addr);
        s.size = static_cast<uint32_t>(sh.sh_size);
        s.type = sh.sh_type;
        // A NOBITS section such as .bss takes no space in the file. It keeps its size but has no
        // bytes, and word() passes over it.
        if (sh.sh_type != SHT_NOBITS) {
            if (Elf_Data *d = elf_getdata(scn, nullptr); d && d->d_buf) {
                const uint8_t *b = static_cast<const uint8_t *>(d->d_buf);
                s.bytes.assign(b, b + d->d_size);
            }
        }
        // Sections are numbered from 1 in the file; keep index alignment.
        secNames.resize(elf_ndxscn(scn) + 1);
        secNames[elf_ndxscn(scn)] = s.name;
        if (sh.sh_type == SHT_SYMTAB) {
            Elf_Data *d = elf_getdata(scn, nullptr);
            size_t n = sh.sh_entsize ? sh.sh_size / sh.sh_entsize : 0;
            // Entry 0 of a symbol table is a reserved null symbol.
            for (size_t i = 1; i < n; ++i) {
                GElf_Sym sym;
                gelf_getsym(d, static_cast<int>(i), &sym);
                const char *sn = elf_strptr(e, sh.sh_link, sym.st_name);
                ElfSymbol es;
                es.name = sn ? sn : "";
                es.value = static_cast<uint32_t>(sym.st_value);
                es.size = static_cast<uint32_t>(sym.st_size);
                es.bind = GELF_ST_BIND(sym.st_info);
                es.type = GELF_ST_TYPE(sym.st_info);
                es.defined = sym.st_shndx != SHN_UNDEF;
                // The number is stored as text because the symbol may refer to a section that
                // comes later in the walk.
                es.section = std::to_string(sym.st_shndx); // resolved below
                symbols_.push_back(es);
            }
        }
        if (sh.sh_flags & SHF_ALLOC || sh.sh_type == SHT_PROGBITS)
            sections_.push_back(std::move(s));
    }
    for (ElfSymbol &s : symbols_) {
        unsigned long idx = std::stoul(s.section);
        // An undefined symbol has index 0 and gets the empty name. Absolute symbols have a
        // reserved index beyond the table, hence the separate case.
        s.section = idx < secNames.size() ? secNames[idx] : (idx == SHN_ABS ? "*ABS*" : "");
    }
    elf_end(e);
    close(fd);
}

std::optional<ElfSymbol> ElfImage::symbol(const std::string &name) const
{
    // A local match is only remembered, since a global or weak symbol of the same name may follow
    // and takes precedence.
    std::optional<ElfSymbol> local;
    for (const ElfSymbol &s : symbols_) {
        if (s.name != name)
            continue;
        if (s.bind != STB_LOCAL)
            return s;
        if (!local)
            local = s;
    }
    return local;
}

std::optional<ElfSection> ElfImage::section(const std::string &name) const
{
    for (const ElfSection &s : sections_)
        if (s.name == name)
            return s;
    return std::nullopt;
}

std::vector<ElfSymbol> ElfImage::symbolsAt(uint32_t addr) const
{
    std::vector<ElfSymbol> out;
    // Bit 0 is ignored on both sides, so 0x101 finds a function at 0x100. Names starting with '$'
    // are Arm mapping symbols such as $t and $d, which mark code and data rather than functions.
    for (const ElfSymbol &s : symbols_)
        if (s.defined && (s.value & ~1u) == (addr & ~1u) && !s.name.empty() && s.name[0] != '$')
            out.push_back(s);
    return out;
}

std::optional<uint32_t> ElfImage::word(uint32_t addr) const
{
    for (const ElfSection &s : sections_) {
        // All four bytes must lie in one section: with 8 bytes at 0x100, a read at 0x104 fits and
        // one at 0x105 does not.
        if (s.type == SHT_NOBITS || s.bytes.empty() || addr < s.addr || addr + 4 > s.addr + s.bytes.size())
            continue;
        const uint8_t *b = s.bytes.data() + (addr - s.addr);
        // Bytes 01 02 03 04 give 0x04030201. The top byte is widened first because shifting it by
        // 24 as an int could reach the sign bit.
        return static_cast<uint32_t>(b[0] | b[1] << 8 | b[2] << 16 | static_cast<uint32_t>(b[3]) << 24);
    }
    return std::nullopt;
}

} // namespace testsupport
