/*
 * Turns what the board reports during a run into tab-separated log lines, one stream for executed
 * instructions and one for accesses to register blocks. Both tracers check their arguments, open
 * their output and then register as observers of the board, which calls them back through
 * instruction() and busAccess(). The instruction trace moves from waiting to on to done as its
 * bounds are met, and disassembles through a cache. The register trace filters by lower-case block
 * name and looks the register up in static offset tables.
 */
#include "trace.h"

#include <capstone/capstone.h>

#include <cctype>
#include <cerrno>
#include <cstring>
#include <stdexcept>

#include "hex.h"

namespace board::debug {

namespace {

struct Name
{
    uint32_t offset;
    const char *name;
};

// The registers of each kind of block, named as the data sheet names them.
const Name kSysctl[] = {
    {0x000, "DID0"}, {0x004, "DID1"}, {0x008, "DC0"}, {0x010, "DC1"}, {0x014, "DC2"}, {0x018, "DC3"},
    {0x01C, "DC4"}, {0x024, "DCEXT"}, {0x030, "PBORCTL"}, {0x034, "LDOPCTL"}, {0x040, "SRCR0"},
    {0x044, "SRCR1"}, {0x048, "SRCR2"}, {0x050, "RIS"}, {0x054, "IMC"}, {0x058, "MISC"}, {0x05C, "RESC"},
    {0x060, "RCC"}, {0x064, "PLLCFG"}, {0x070, "RCC2"}, {0x100, "RCGC0"}, {0x104, "RCGC1"}, {0x108, "RCGC2"},
    {0x110, "SCGC0"}, {0x114, "SCGC1"}, {0x118, "SCGC2"}, {0x120, "DCGC0"}, {0x124, "DCGC1"},
    {0x128, "DCGC2"}, {0x144, "DSLPCLKCFG"}, {0x150, "CLKVCLR"}, {0x160, "LDOARST"},
};
// DATA stands at 0x3FC, the last of its address-masked views; registerName() answers for the lower
// offsets itself, so they need no entries here.
const Name kGpio[] = {
    {0x3FC, "DATA"}, {0x400, "DIR"}, {0x404, "IS"}, {0x408, "IBE"}, {0x40C, "IEV"}, {0x410, "IM"},
    {0x414, "RIS"}, {0x418, "MIS"}, {0x41C, "ICR"}, {0x420, "AFSEL"}, {0x500, "DR2R"}, {0x504, "DR4R"},
    {0x508, "DR8R"}, {0x50C, "ODR"}, {0x510, "PUR"}, {0x514, "PDR"}, {0x518, "SLR"}, {0x51C, "DEN"},
};
const Name kUart[] = {
    {0x000, "DR"}, {0x004, "RSR"}, {0x018, "FR"}, {0x020, "ILPR"}, {0x024, "IBRD"}, {0x028, "FBRD"},
    {0x02C, "LCRH"}, {0x030, "CTL"}, {0x034, "IFLS"}, {0x038, "IM"}, {0x03C, "RIS"}, {0x040, "MIS"},
    {0x044, "ICR"},
};
const Name kTimer[] = {
    {0x000, "CFG"}, {0x004, "TAMR"}, {0x008, "TBMR"}, {0x00C, "CTL"}, {0x018, "IMR"}, {0x01C, "RIS"},
    {0x020, "MIS"}, {0x024, "ICR"}, {0x028, "TAILR"}, {0x02C, "TBILR"}, {0x030, "TAMATCHR"},
    {0x034, "TBMATCHR"}, {0x038, "TAPR"}, {0x03C, "TBPR"}, {0x040, "TAPMR"}, {0x044, "TBPMR"},
    {0x048, "TAR"}, {0x04C, "TBR"},
};
const Name kAdc[] = {
    {0x000, "ACTSS"}, {0x004, "RIS"}, {0x008, "IM"}, {0x00C, "ISC"}, {0x010, "OSTAT"}, {0x014, "EMUX"},
    {0x018, "USTAT"}, {0x020, "SSPRI"}, {0x028, "PSSI"}, {0x030, "SAC"}, {0x040, "SSMUX0"},
    {0x044, "SSCTL0"}, {0x048, "SSFIFO0"}, {0x04C, "SSFSTAT0"}, {0x060, "SSMUX1"}, {0x064, "SSCTL1"},
    {0x068, "SSFIFO1"}, {0x06C, "SSFSTAT1"}, {0x080, "SSMUX2"}, {0x084, "SSCTL2"}, {0x088, "SSFIFO2"},
    {0x08C, "SSFSTAT2"}, {0x0A0, "SSMUX3"}, {0x0A4, "SSCTL3"}, {0x0A8, "SSFIFO3"}, {0x0AC, "SSFSTAT3"},
    {0x100, "TMLB"},
};
const Name kNvic[] = {
    {0x004, "INT_TYPE"}, {0x100, "EN0"}, {0x104, "EN1"}, {0x180, "DIS0"}, {0x184, "DIS1"},
    {0x200, "PEND0"}, {0x204, "PEND1"}, {0x280, "UNPEND0"}, {0x284, "UNPEND1"}, {0x300, "ACTIVE0"},
    {0x304, "ACTIVE1"}, {0x400, "PRI0"}, {0x404, "PRI1"}, {0x408, "PRI2"}, {0x40C, "PRI3"}, {0x410, "PRI4"},
    {0x414, "PRI5"}, {0x418, "PRI6"}, {0x41C, "PRI7"}, {0x420, "PRI8"}, {0x424, "PRI9"}, {0x428, "PRI10"},
    {0x42C, "PRI11"}, {0xD00, "CPUID"}, {0xD04, "INT_CTRL"}, {0xD08, "VTABLE"}, {0xD0C, "APINT"},
    {0xD10, "SYS_CTRL"}, {0xD14, "CFG_CTRL"}, {0xD18, "SYS_PRI1"}, {0xD1C, "SYS_PRI2"}, {0xD20, "SYS_PRI3"},
    {0xD24, "SYS_HND_CTRL"}, {0xD28, "FAULT_STAT"}, {0xD2C, "HFAULT_STAT"}, {0xD30, "DEBUG_STAT"},
    {0xD34, "MM_ADDR"}, {0xD38, "FAULT_ADDR"}, {0xF00, "SW_TRIG"},
};
const Name kSystick[] = {{0x0, "CTRL"}, {0x4, "RELOAD"}, {0x8, "CURRENT"}, {0xC, "CAL"}};

// A linear scan for an exact offset: gaps in a block, and offsets that aren't those of a whole
// register, give null.
template <size_t N>
const char *find(const Name (&t)[N], uint32_t offset)
{
    for (const Name &n : t)
        if (n.offset == offset)
            return n.name;
    return nullptr;
}

} // namespace

const std::vector<std::string> &blockNames()
{
    static const std::vector<std::string> n = {"sysctl", "gpioa", "gpiob", "gpioc", "gpiod", "gpioe",
                                               "uart0", "uart1", "uart2", "timer0", "timer1", "timer2",
                                               "adc0", "nvic", "systick"};
    return n;
}

// Lower case is what registerName() and the filter compare against. The cast matters because
// tolower is undefined for negative char values.
std::string blockName(const Device &dev)
{
    std::string n = dev.name();
    for (char &c : n)
        c = char(std::tolower(static_cast<unsigned char>(c)));
    return n;
}

// Numbered instances share a table by prefix, so "gpioa" and "gpioe" both use kGpio. Offsets must
// be word-aligned to match, which is why line() masks them first. For example, ("gpiob", 0x3F8)
// gives "DATA", ("gpiob", 0x400) gives "DIR", and an unknown block gives null.
const char *registerName(const std::string &block, uint32_t offset)
{
    auto is = [&](const char *prefix) { return block.rfind(prefix, 0) == 0; };
    if (block == "sysctl") return find(kSysctl, offset);
    if (is("gpio")) return offset < 0x3FC ? "DATA" : find(kGpio, offset);  // the data register's masked views
    if (is("uart")) return find(kUart, offset);
    if (is("timer")) return find(kTimer, offset);
    if (is("adc")) return find(kAdc, offset);
    if (block == "nvic") return find(kNvic, offset);
    if (block == "systick") return find(kSystick, offset);
    return nullptr;
}

// ------------------------------------------------------------ instructions

InstructionTrace::InstructionTrace(Board &board, const std::string &path, const std::string &from,
                                   const std::string &to)
    : b_(board)
{
    // Bounds are parsed before the disassembler is opened, so a bad one throws with no handle to
    // release.
    from_ = parseBound(from, "--trace-from");
    to_ = parseBound(to, "--trace-to");
    csh h;
    if (cs_open(CS_ARCH_ARM, cs_mode(CS_MODE_THUMB | CS_MODE_MCLASS), &h) != CS_ERR_OK)
        throw std::runtime_error("--trace-instructions: the disassembler does not start");
    handle_ = h;
    // The destructor doesn't run for an object whose constructor throws, so the capstone handle
    // has to be closed here.
    try {
        out_.open(path, "instruction trace");
    } catch (...) {
        cs_close(&h);
        throw;
    }
    // Without a start bound the trace is on from the first instruction. Registration comes last,
    // once the members that the callbacks use are ready.
    on_ = !from_.cycle && !from_.pc;
    b_.addObserver(this);
}

InstructionTrace::~InstructionTrace()
{
    // Unregister first, so that no callback can reach a closed file or disassembler handle.
    b_.removeObserver(this);
    out_.close();
    csh h = handle_;
    cs_close(&h);
}

InstructionTrace::Bound InstructionTrace::parseBound(const std::string &s, const char *option) const
{
    Bound b;
    if (s.empty())
        return b;
    char *end = nullptr;
    // strtoull reports overflow only through errno and never clears it, so a stale value would
    // spoil the test below.
    errno = 0;
    unsigned long long v = std::strtoull(s.c_str(), &end, 0);
    // The leading digit is required because strtoull also takes blanks and a sign, and "-1" would
    // wrap to a huge cycle. Text with anything after the number is tried as a symbol instead.
    if (std::isdigit(static_cast<unsigned char>(s[0])) && end && *end == 0 && errno == 0) {
        b.cycle = v;
        return b;
    }
    auto a = b_.image().symbol(s);
    if (!a)
        throw std::invalid_argument(std::string(option) + " '" + s + "': neither a cycle nor a symbol of the image");
    // Bit 0 of a Thumb code address marks the instruction set; it is cleared so that the bound can
    // equal an instruction's even address.
    b.pc = *a & ~1u;
    return b;
}

// Fetches the two aligned words around pc and cuts out the four bytes that start at it, enough for
// a 16-bit or 32-bit instruction. For pc 0x102 the words at 0x100 and 0x104 are read and bytes 2
// to 5 of them are used.
std::string InstructionTrace::disassemble(uint32_t pc)
{
    uint8_t bytes[4];
    uint32_t w0 = b_.readWord(pc & ~3u), w1 = b_.readWord((pc & ~3u) + 4);
    uint8_t raw[8];
    std::memcpy(raw, &w0, 4);
    std::memcpy(raw + 4, &w1, 4);
    std::memcpy(bytes, raw + (pc & 2), 4);
    uint32_t key;
    std::memcpy(&key, bytes, 4);
    // The bytes are part of the key, so code rewritten at the same address is disassembled afresh
    // rather than shown with its old text.
    auto it = cache_.find({pc, key});
    if (it != cache_.end())
        return it->second;
    cs_insn *insn = nullptr;
    std::string text = "(undefined)";
    if (cs_disasm(csh(handle_), bytes, sizeof bytes, pc, 1, &insn) == 1) {
        text = insn[0].mnemonic;
        // Instructions without operands get no trailing space.
        if (insn[0].op_str[0])
            text += std::string(" ") + insn[0].op_str;
        cs_free(insn, 1);
    }
    return cache_[{pc, key}] = text;
}

// Returns false on every path; the trace ends itself through done_ instead.
bool InstructionTrace::instruction(uint32_t pc, Cycle at)
{
    if (done_)
        return false;
    if (!on_) {
        // A cycle bound is compared with >= because an instruction can take several cycles and the
        // exact number may be skipped. The instruction that meets the start bound is itself
        // logged.
        if ((from_.cycle && at >= *from_.cycle) || (from_.pc && pc == *from_.pc))
            on_ = true;
        else
            return false;
    }
    // A cycle bound is inclusive, a symbol bound exclusive: with an end of 100, an instruction at
    // cycle 100 is logged and one at 102 ends the trace, while the instruction at an end symbol is
    // left out. The end is tested only once the trace is on, so passing the end symbol earlier has
    // no effect.
    bool end = (to_.cycle && at > *to_.cycle) || (to_.pc && pc == *to_.pc);
    if (end)
        out_.flush();
    else
        out_.line("%llu\t0x%08x\t%s\t%s\n", static_cast<unsigned long long>(at), pc, b_.image().nameAt(pc).c_str(),
                  disassemble(pc).c_str());
    // Past the end, or with the file failed, the run need not stop at each instruction for it.
    if (end || out_.failed()) {
        // Set before observersChanged(), since wantsInstructions() answers from done_.
        done_ = true;
        b_.observersChanged();
    }
    return false;
}

// ------------------------------------------------------------ register blocks

MmioTrace::MmioTrace(Board &board, const std::string &path, const std::vector<std::string> &blocks) : b_(board)
{
    // Names are checked before the file is opened, so a misspelt block leaves the output path
    // untouched. Case doesn't matter, and duplicates collapse in the set.
    const auto &known = blockNames();
    for (const std::string &raw : blocks) {
        std::string n = raw;
        for (char &c : n)
            c = char(std::tolower(static_cast<unsigned char>(c)));
        if (std::find(known.begin(), known.end(), n) == known.end()) {
            std::string list;
            for (const std::string &k : known)
                list += (list.empty() ? "" : ", ") + k;
            throw std::invalid_argument("--trace-mmio-filter '" + raw + "': no such block (" + list + ")");
        }
        blocks_.insert(n);
    }
    out_.open(path, "register trace");
    b_.addObserver(this);
}

MmioTrace::~MmioTrace()
{
    b_.removeObserver(this);
    out_.close();
}

// The register is looked up by its word, so a byte access at offset 0x401 of a GPIO block is shown
// as DIR, with the exact address in its own column. Where no name is found, the unmasked offset
// stands in, as in "uart0.+0x008".
std::string MmioTrace::line(const BusAccess &a)
{
    std::string block = blockName(*a.dev);
    const char *reg = registerName(block, a.offset & ~3u);
    char off[16];
    std::snprintf(off, sizeof off, "+0x%03x", a.offset);
    char b[160];
    std::snprintf(b, sizeof b, "%llu\t%s\t%c\t%u\t%s\t%s.%s\t%s", static_cast<unsigned long long>(a.cycle),
                  hex(a.pc, 8).c_str(), a.write ? 'W' : 'R', a.size, hex(a.addr, 8).c_str(), block.c_str(),
                  reg ? reg : off, hex(a.value, 8).c_str());
    return b;
}

void MmioTrace::busAccess(const BusAccess &a)
{
    // An empty filter lets every block through; after a write failure nothing more is formatted.
    if (out_.failed() || (!blocks_.empty() && !blocks_.count(blockName(*a.dev))))
        return;
    out_.line("%s\n", line(a).c_str());
}

} // namespace board::debug
