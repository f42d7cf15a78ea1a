/*
 * Turns an ELF executable for 32-bit little-endian ARM into an Image, and answers name and address
 * queries on that Image. The loader first rejects a wrong file kind, machine, class or type, then
 * walks the program headers, checking each loadable segment against the board's regions before
 * copying its bytes, and last gathers symbols from the symbol tables. It sorts these by address,
 * an order the lookups build on. Failures surface as std::runtime_error, with the libelf handle
 * released before the descriptor it reads from.
 */
#include "elf_loader.h"
#include "hex.h"
#include "placement.h"

#include <fcntl.h>
#include <gelf.h>
#include <libelf.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <memory>
#include <sstream>
#include <stdexcept>

namespace board {

namespace {


// Null for a machine not listed here; the caller then prints the number instead, such as "machine
// 2".
const char *machineName(unsigned m)
{
    switch (m) {
    case EM_386: return "x86";
    case EM_X86_64: return "x86-64";
    case EM_AARCH64: return "AArch64";
    case EM_RISCV: return "RISC-V";
    case EM_MIPS: return "MIPS";
    case EM_PPC: return "PowerPC";
    case EM_PPC64: return "PowerPC64";
    case EM_XTENSA: return "Xtensa";
    case EM_AVR: return "AVR";
    case EM_MSP430: return "MSP430";
    default: return nullptr;
    }
}

struct ElfCloser
{
    void operator()(Elf *e) const { elf_end(e); }
};

} // namespace

// Global symbols win over local ones of the same name, so a file-local duplicate cannot hide the
// global. Among equals the first in the list is returned, which for a sorted list is the lowest
// address.
std::optional<uint32_t> Image::symbol(const std::string &name) const
{
    for (const Symbol &s : symbols)
        if (s.name == name && s.global)
            return s.addr;
    for (const Symbol &s : symbols)
        if (s.name == name)
            return s.addr;
    return std::nullopt;
}

std::string Image::nameAt(uint32_t addr) const
{
    const Symbol *best = nullptr;
    for (const Symbol &s : symbols) {
        // Relies on the symbols being sorted by address: nothing later can start at or below addr.
        if (s.addr > addr)
            break;
        // A symbol at 0x100 of size 0x20 covers 0x100 to 0x11f. One without a size has no known
        // end, so it matches every address from its start on.
        bool inside = s.size ? addr < s.addr + s.size : true;
        if (!inside)
            continue;
        // Prefer functions, then the nearest start, then global names.
        if (!best || (s.function && !best->function) ||
            (s.function == best->function && (s.addr > best->addr || (s.addr == best->addr && s.global && !best->global))))
            best = &s;
    }
    if (!best)
        return hex(addr);
    if (best->addr == addr)
        return best->name;
    return best->name + "+" + hex(addr - best->addr);
}

// Aliases that share an address are all returned, in the order of the symbol list; the result is
// empty if no function starts there.
std::vector<std::string> Image::namesExactlyAt(uint32_t addr) const
{
    std::vector<std::string> out;
    for (const Symbol &s : symbols)
        if (s.addr == addr && s.function)
            out.push_back(s.name);
    return out;
}

Image loadElfImage(const std::string &path, const std::vector<MemoryRegion> &regions)
{
    // libelf requires this version handshake before its other calls.
    if (elf_version(EV_CURRENT) == EV_NONE)
        throw std::runtime_error("libelf: " + std::string(elf_errmsg(-1)));
    int fd = open(path.c_str(), O_RDONLY);
    if (fd < 0)
        throw std::runtime_error(path + ": " + std::strerror(errno));
    std::unique_ptr<Elf, ElfCloser> elf(elf_begin(fd, ELF_C_READ, nullptr));
    // The descriptor is a plain int that no destructor closes, so error exits from here on go
    // through this lambda. It always throws, so the code after a call to it may assume the check
    // passed.
    auto fail = [&](const std::string &why) {
        elf.reset();
        close(fd);
        throw std::runtime_error(path + ": " + why);
    };
    if (!elf || elf_kind(elf.get()) != ELF_K_ELF)
        fail("not an ELF file");
    GElf_Ehdr eh;
    if (!gelf_getehdr(elf.get(), &eh))
        fail("unreadable ELF header: " + std::string(elf_errmsg(-1)));
    if (eh.e_machine != EM_ARM) {
        const char *m = machineName(eh.e_machine);
        fail(std::string("an image for ") + (m ? m : ("machine " + std::to_string(eh.e_machine)).c_str()) +
             ", not for ARM");
    }
    if (gelf_getclass(elf.get()) != ELFCLASS32 || eh.e_ident[EI_DATA] != ELFDATA2LSB)
        fail("not a 32-bit little-endian ARM image");
    // A relocatable object, for instance, is ELF type 1 and has no final addresses yet.
    if (eh.e_type != ET_EXEC)
        fail("not a linked executable (ELF type " + std::to_string(eh.e_type) + "); link it first");

    Image img;
    img.path = path;
    size_t nph = 0;
    if (elf_getphdrnum(elf.get(), &nph) != 0)
        fail("unreadable program headers");
    off_t fileSize = lseek(fd, 0, SEEK_END);
    for (size_t i = 0; i < nph; ++i) {
        GElf_Phdr ph;
        if (!gelf_getphdr(elf.get(), int(i), &ph))
            fail("unreadable program header " + std::to_string(i));
        if (ph.p_type != PT_LOAD || ph.p_memsz == 0)
            continue;
        // Where the bytes are loaded and where the program uses them (the
        // same but for initialised data, copied from flash to RAM) must be
        // the board's memory, zero-filled segments (.bss, the stack) too.
        bool zeros = ph.p_filesz == 0;
        std::string what = "segment " + std::to_string(i) + (zeros ? " (zero-filled)" : "");
        try {
            checkPlacement(path, what, ph.p_vaddr, ph.p_vaddr + ph.p_memsz, regions);
            if (!zeros)
                checkPlacement(path, what + " loaded", ph.p_paddr, ph.p_paddr + ph.p_memsz, regions);
        } catch (const std::runtime_error &) {
            // checkPlacement throws past the fail lambda, so the same clean-up is repeated here;
            // its message already names the path and goes on unchanged.
            elf.reset();
            close(fd);
            throw;
        }
        if (zeros)
            continue;  // the start-up clears it
        if (ph.p_filesz > ph.p_memsz || ph.p_offset + ph.p_filesz > uint64_t(fileSize))
            fail("segment " + std::to_string(i) + " runs past the end of the file");
        Segment seg;
        seg.addr = uint32_t(ph.p_paddr);
        // The file's bytes go where a flash tool puts them; a zero fill
        // after them belongs to the run address (RAM), never to flash,
        // which stays erased there.
        const MemoryRegion *at = regionHolding(ph.p_paddr, ph.p_paddr + ph.p_memsz, regions);
        // The zero fill below depends on the region being named exactly "RAM" in the memory map.
        bool ram = at && std::string(at->name) == "RAM";
        // With 0x10 bytes in the file and 0x30 in memory, a segment loaded and run at the same RAM
        // address gets 0x30 bytes, the last 0x20 zeroed by resize; any other gets just the 0x10.
        seg.bytes.resize(ram && ph.p_paddr == ph.p_vaddr ? ph.p_memsz : ph.p_filesz);
        if (pread(fd, seg.bytes.data(), ph.p_filesz, off_t(ph.p_offset)) != ssize_t(ph.p_filesz))
            fail("cannot read segment " + std::to_string(i));
        img.segments.push_back(std::move(seg));
    }
    // Segments that are only zero-filled do not count, as they were skipped above.
    if (img.segments.empty())
        fail("no loadable segment with contents");

    Elf_Scn *scn = nullptr;
    while ((scn = elf_nextscn(elf.get(), scn))) {
        GElf_Shdr sh;
        if (!gelf_getshdr(scn, &sh) || sh.sh_type != SHT_SYMTAB)
            continue;
        Elf_Data *data = elf_getdata(scn, nullptr);
        // An entry size of zero yields no symbols rather than a division by zero.
        size_t n = sh.sh_entsize ? sh.sh_size / sh.sh_entsize : 0;
        for (size_t k = 0; data && k < n; ++k) {
            GElf_Sym sym;
            if (!gelf_getsym(data, int(k), &sym) || sym.st_shndx == SHN_UNDEF)
                continue;
            int type = GELF_ST_TYPE(sym.st_info);
            if (type != STT_FUNC && type != STT_OBJECT && type != STT_NOTYPE)
                continue;
            const char *nm = elf_strptr(elf.get(), sh.sh_link, sym.st_name);
            if (!nm || !*nm || nm[0] == '$' || (nm[0] == '.' && nm[1] == 'L'))
                continue;  // mapping symbols and local labels
            // Bit 0 of a function's value marks Thumb code, so 0x201 is stored as 0x200; other
            // symbols keep odd addresses. Weak symbols count as global, since only local binding
            // is excluded.
            img.symbols.push_back({nm, uint32_t(sym.st_value) & (type == STT_FUNC ? ~1u : ~0u),
                                   uint32_t(sym.st_size), type == STT_FUNC,
                                   GELF_ST_BIND(sym.st_info) != STB_LOCAL});
        }
    }
    // Stability keeps symbols at one address in table order, so lookups that take the first match
    // give repeatable answers.
    std::stable_sort(img.symbols.begin(), img.symbols.end(),
                     [](const Symbol &a, const Symbol &b) { return a.addr < b.addr; });
    elf.reset();
    close(fd);
    return img;
}

} // namespace board
