// Access logs of a run, one line per event, tab-separated, for scripts:
//   instructions: CYCLE  PC  SYMBOL+OFFSET  DISASSEMBLY
//   register blocks: CYCLE  PC  R|W  SIZE  ADDRESS  REGISTER  VALUE
// PC, ADDRESS and VALUE in hex with 0x; CYCLE in decimal; REGISTER as
// block.NAME (block.+0xOFF where the block has no register of that name).
#ifndef BOARD_DEBUG_TRACE_H
#define BOARD_DEBUG_TRACE_H

#include <map>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "board.h"
#include "output_file.h"

namespace board::debug {

// A block's name as --trace-mmio-filter takes it ("uart0", "nvic", ...).
std::string blockName(const Device &dev);
// The register's name inside its block, or null.
const char *registerName(const std::string &block, uint32_t offset);
// Every name blockName() can give.
const std::vector<std::string> &blockNames();

class InstructionTrace : private RunObserver
{
public:
    // from and to: a cycle (decimal or 0x hex) or a symbol of the image;
    // empty: the start and the end of the run. Throws std::invalid_argument
    // for a bound that is neither, std::runtime_error for a file that
    // cannot be written.
    InstructionTrace(Board &board, const std::string &path, const std::string &from, const std::string &to);
    ~InstructionTrace() override;
    InstructionTrace(const InstructionTrace &) = delete;
    InstructionTrace &operator=(const InstructionTrace &) = delete;

    // One instruction as the trace shows it after the symbol.
    std::string disassemble(uint32_t pc);
    // Writes the rest and closes the file (the destructor does too, but
    // unheard); then error() tells whether every write went through.
    void close() { out_.close(); }
    // Why a write, a flush or the close failed ("" while all went well);
    // after a failure the trace writes no more.
    const std::string &error() const { return out_.error(); }

private:
    struct Bound
    {
        std::optional<Cycle> cycle;
        std::optional<uint32_t> pc;
    };
    Bound parseBound(const std::string &s, const char *option) const;
    bool wantsInstructions() const override { return !done_; }
    bool instruction(uint32_t pc, Cycle at) override;

    Board &b_;
    size_t handle_ = 0;  // capstone's
    OutputFile out_;
    Bound from_, to_;
    bool on_ = false, done_ = false;
    std::map<std::pair<uint32_t, uint32_t>, std::string> cache_;  // (pc, bytes) -> text
};

class MmioTrace : private RunObserver
{
public:
    // blocks: names from blockNames(); empty: all. Throws as above.
    MmioTrace(Board &board, const std::string &path, const std::vector<std::string> &blocks);
    ~MmioTrace() override;
    MmioTrace(const MmioTrace &) = delete;
    MmioTrace &operator=(const MmioTrace &) = delete;

    static std::string line(const BusAccess &a);
    // As InstructionTrace's.
    void close() { out_.close(); }
    const std::string &error() const { return out_.error(); }

private:
    void busAccess(const BusAccess &a) override;

    Board &b_;
    std::set<std::string> blocks_;
    OutputFile out_;
};

} // namespace board::debug

#endif // BOARD_DEBUG_TRACE_H
