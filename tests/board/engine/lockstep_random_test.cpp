// Seeded random instruction sequences from the encoding tables, run by
// the native engine and Unicorn in lockstep: every row of the tables at
// least once, with random registers and flags, shifted operands, IT
// blocks, unaligned accesses within RAM, branches kept inside the block
// and loads and stores pointed into RAM by setting their base registers
// just before they run. A difference names the instruction, its encoding
// and the state that differs (the lockstep engine's diagnostic), with the
// seed and the block that reproduce it.
#include <gtest/gtest.h>

#include <cstdlib>
#include <random>
#include <map>
#include <set>

#include "encodings.h"
#include "lockstep_bench.h"
#include "unicorn.h"

using namespace lockstep_test;

namespace {

constexpr uint32_t kHandler = 0x200;  // every exception's vector: b .
constexpr uint32_t kFirstBlock = 0x1000, kBlockSpan = 0x100;
constexpr int kBlockLength = 24;

EngineMaker primaryMaker()
{
    const char *p = std::getenv("VELTRANE_LOCKSTEP_PRIMARY");
    return p && std::string(p) == "unicorn" ? EngineMaker(makeUnicornEngine) : EngineMaker(makeNativeEngine);
}

uint32_t seed()
{
    const char *s = std::getenv("VELTRANE_LOCKSTEP_SEED");
    return s ? uint32_t(std::strtoul(s, nullptr, 0)) : 20240611u;
}

bool named(const EncodingInfo &e, const char *prefix) { return std::string(e.name).rfind(prefix, 0) == 0; }

struct Insn
{
    uint32_t bits;  // hw1 << 16 | hw2 for 32-bit
    const EncodingInfo *row;
    uint32_t addr = 0;
    int target = -1;  // a branch's instruction index in the block
    unsigned size() const { return row->width / 8; }
};

class Generator
{
public:
    explicit Generator(uint32_t seed) : rng_(seed) {}

    uint32_t any() { return rng_(); }
    uint32_t below(uint32_t n) { return n ? rng_() % n : 0; }
    uint32_t value()
    {
        static const uint32_t special[] = {0, 1, 2, 31, 32, 33, 0x7FFFFFFF, 0x80000000, 0xFFFFFFFF, 0xFFFF, 0x8000};
        return below(3) == 0 ? special[below(std::size(special))] : any();
    }

    // A random instance of the row the decoder accepts; none after many tries
    // when the row has no predictable instance with these constraints.
    std::optional<uint32_t> instance(const EncodingInfo &e)
    {
        bool alwaysRaises = e.flags & (kEncException | kEncCoprocessor);
        uint32_t width = e.width == 16 ? 0xFFFFu : 0xFFFFFFFFu;
        for (int tries = 0; tries < 400; ++tries) {
            uint32_t i = (e.value | (any() & ~e.mask)) & width;
            int chosen[128];
            std::fill(std::begin(chosen), std::end(chosen), -1);
            for (int k = 0; k < e.regCount; ++k) {
                const RegField &f = e.regs[k];
                int &r = chosen[uint8_t(f.role)];
                if (r < 0)
                    r = f.width == 3 && !f.highBit ? int(below(8)) : (below(8) == 0 ? 14 : int(below(13)));
                uint32_t low = f.highBit ? uint32_t(r & 7) : uint32_t(r);
                unsigned w = f.highBit ? 3 : f.width;
                i = (i & ~(((1u << w) - 1) << f.lsb)) | (low << f.lsb);
                if (f.highBit)
                    i = (i & ~(1u << f.highBit)) | (uint32_t(r >> 3) << f.highBit);
            }
            if (e.flags & kEncRegList) {
                i &= e.width == 16 ? ~0u : ~((1u << 13) | (1u << 15));  // neither SP nor PC
                if (named(e, "POP T1"))
                    i &= ~(1u << 8);  // not PC
            }
            if (e.flags & kEncIt)
                continue;  // IT is built by the block, with its instructions
            // An instance of this row, not of an earlier one that happens to
            // match (whose fields a branch's offset would then overwrite).
            if (matchEncoding(i, e.width) != &e)
                continue;
            if (decodable(i, e.width) || (alwaysRaises && tries > 40))
                return i;
        }
        return std::nullopt;
    }

private:
    std::mt19937 rng_;
};

class RandomLockstep : public ::testing::Test
{
protected:
    RandomLockstep() : gen_(seed()), rows_(encodings())
    {
        newBench();
        for (size_t k = 0; k < rows_.size(); ++k)
            if (named(rows_[k], "IT "))
                itRow_ = &rows_[k];
    }

    // A fresh pair of engines (after a mismatch, which ends a lockstep run).
    void newBench()
    {
        if (bench_)
            compared_ += bench_->engine->compared();
        bench_ = std::make_unique<Bench>(primaryMaker(), makeUnicornEngine);
        // Vectors: MSP, then every exception to a handler that loops.
        uint32_t msp = kRamBase + 0x1800;
        std::memcpy(&bench_->flash[0], &msp, 4);
        for (uint32_t v = 1; v < 80; ++v) {
            uint32_t h = kHandler | 1;
            std::memcpy(&bench_->flash[4 * v], &h, 4);
        }
        bench_->flash[kHandler] = 0xFE, bench_->flash[kHandler + 1] = 0xE7;
        bench_->engine->memoryChanged(0, kFlashSize);
    }

    // The next row to place: every row in turn, in a shuffled order, then
    // again; none that may not stand inside an IT block when inIt.
    const EncodingInfo *pick(bool inIt)
    {
        for (int tries = 0; tries < 1000; ++tries) {
            if (order_.empty()) {
                for (size_t k = 0; k < rows_.size(); ++k)
                    order_.push_back(k);
                std::shuffle(order_.begin(), order_.end(), std::mt19937(gen_.any()));
            }
            const EncodingInfo &e = rows_[order_.back()];
            if (inIt && (e.flags & (kEncBranch | kEncIt | kEncSystem | kEncException))) {
                std::swap(order_.back(), order_[gen_.below(uint32_t(order_.size()))]);
                continue;
            }
            order_.pop_back();
            return &e;
        }
        return nullptr;
    }

    std::vector<Insn> makeBlock()
    {
        std::vector<Insn> b;
        while (int(b.size()) < kBlockLength) {
            if (itRow_ && gen_.below(8) == 0 && int(b.size()) + 5 < kBlockLength) {
                // IT with 1-4 instructions, each condition a random then or
                // else; the mask counts the instructions placed, so that no
                // IT ever lands inside another's block (UNPREDICTABLE).
                size_t at = b.size();
                unsigned cond = gen_.below(14);
                b.push_back({0, itRow_});
                for (unsigned k = 0, n = 1 + gen_.below(4); k < n; ++k)
                    place(b, true);
                unsigned n = unsigned(b.size() - at - 1);
                if (n == 0) {
                    b.pop_back();
                    continue;
                }
                unsigned mask = 1u << (4 - n);
                for (unsigned k = 1; k < n; ++k)
                    mask |= ((gen_.below(2) ? cond & 1 : ~cond & 1) << (4 - k));
                b[at].bits = 0xBF00u | cond << 4 | mask;
                continue;
            }
            place(b, false);
        }
        uint32_t at = blockBase_;
        for (Insn &i : b) {
            i.addr = at;
            at += i.size();
        }
        // Branches go forward, to an instruction of the block or to its end.
        for (size_t k = 0; k < b.size(); ++k) {
            Insn &i = b[k];
            if (!(i.row->flags & kEncBranch))
                continue;
            i.target = int(std::min(b.size(), k + 1 + gen_.below(4)));
            uint32_t to = size_t(i.target) < b.size() ? b[size_t(i.target)].addr : at;
            patchBranch(i, to);
        }
        return b;
    }

    void place(std::vector<Insn> &b, bool inIt)
    {
        for (int tries = 0; tries < 50; ++tries) {
            const EncodingInfo *e = pick(inIt);
            if (!e)
                return;
            if (auto bits = gen_.instance(*e)) {
                b.push_back({*bits, e});
                return;
            }
            unplaceable_.insert(e->name);
        }
    }

    // Offsets of the branches with an immediate target.
    static void patchBranch(Insn &i, uint32_t to)
    {
        int32_t off = int32_t(to - (i.addr + 4));
        uint32_t u = uint32_t(off);
        const EncodingInfo &e = *i.row;
        if (named(e, "B T1"))
            i.bits = (i.bits & 0xFF00) | ((u >> 1) & 0xFF);
        else if (named(e, "B T2"))
            i.bits = (i.bits & 0xF800) | ((u >> 1) & 0x7FF);
        else if (named(e, "CBZ"))
            i.bits = (i.bits & 0xFD07) | (((u >> 6) & 1) << 9) | (((u >> 1) & 0x1F) << 3);
        else if (named(e, "B T3")) {
            uint32_t s = u >> 31 & 1, j2 = u >> 19 & 1, j1 = u >> 18 & 1;
            i.bits = (i.bits & 0xFBC0D000) | (s << 26) | (((u >> 12) & 0x3F) << 16) | (j1 << 13) | (j2 << 11) |
                     ((u >> 1) & 0x7FF);
        } else if (named(e, "B T4") || named(e, "BL T1")) {
            uint32_t s = u >> 31 & 1, i1 = u >> 23 & 1, i2 = u >> 22 & 1;
            uint32_t j1 = (~i1 ^ s) & 1, j2 = (~i2 ^ s) & 1;
            i.bits = (i.bits & 0xF800D000) | (s << 26) | (((u >> 12) & 0x3FF) << 16) | (j1 << 13) | (j2 << 11) |
                     ((u >> 1) & 0x7FF);
        }
    }

    static int field(const Insn &i, char role)
    {
        for (int k = 0; k < i.row->regCount; ++k) {
            const RegField &f = i.row->regs[k];
            if (f.role != role)
                continue;
            int r = int((i.bits >> f.lsb) & ((1u << (f.highBit ? 3 : f.width)) - 1));
            if (f.highBit)
                r |= int((i.bits >> f.highBit) & 1) << 3;
            return r;
        }
        return -1;
    }

    // Operands the harness sets just before an instruction runs: bases in
    // RAM, small index registers, branch registers and tables aimed inside
    // the block, sane values for MSR.
    void prepare(const std::vector<Insn> &b, size_t k, uint32_t blockEnd)
    {
        const Insn &i = b[k];
        Lockstep &e = *bench_->engine;
        const EncodingInfo &row = *i.row;
        uint32_t to = i.target >= 0 && size_t(i.target) < b.size() ? b[size_t(i.target)].addr : blockEnd;
        if (named(row, "BX") || named(row, "BLX")) {
            e.setReg(Reg(field(i, 'm')), to | 1);
            return;
        }
        if (named(row, "TBB") || named(row, "TBH")) {
            uint32_t table = kRamBase + 0x100 + 8 * gen_.below(16);
            uint32_t entry = (to - (i.addr + 4)) / 2;
            bench_->ram[table - kRamBase] = uint8_t(entry);
            bench_->ram[table - kRamBase + 1] = uint8_t(entry >> 8);
            e.memoryChanged(table, 2);
            e.setReg(Reg(field(i, 'n')), table);
            e.setReg(Reg(field(i, 'm')), 0);
            return;
        }
        if (named(row, "MSR")) {
            unsigned sysm = i.bits & 0xFF;
            uint32_t v = gen_.value();
            if (sysm == 8 || sysm == 9)
                v = kRamBase + 0x1000 + 4 * gen_.below(64);
            else if (sysm == 20)
                v = gen_.below(3);  // SPSEL and not nPRIV... or nPRIV alone
            e.setReg(Reg(field(i, 'n')), v);
            return;
        }
        if (!(row.flags & (kEncLoad | kEncStore)))
            return;
        bool aligned = (row.flags & kEncRegList) || named(row, "LDRD") || named(row, "STRD") ||
                       std::string(row.name).find("EX") != std::string::npos;
        int n = field(i, 'n');
        if (n >= 0 && n != 15) {
            uint32_t base = kRamBase + 0x400 + gen_.below(0xA00);
            e.setReg(Reg(n), aligned ? base & ~3u : base);
        } else if (n < 0 && (row.flags & kEncRegList)) {
            e.setReg(Reg::SP, kRamBase + 0x1000);  // PUSH, POP
        }
        if (int m = field(i, 'm'); m >= 0 && m != 15) {
            if (m != n) {
                e.setReg(Reg(m), gen_.below(64));
            } else {
                // [Rn, Rn, LSL #s]: Rn * (1 + 2^s) in RAM.
                unsigned shift = row.width == 32 ? (i.bits >> 4) & 3 : 0;
                e.setReg(Reg(n), (kRamBase + 0x800 + gen_.below(0x400)) / (1u + (1u << shift)) & (aligned ? ~3u : ~0u));
            }
        }
        if (row.width == 16 && (named(row, "STR (immediate) T2") || named(row, "LDR (immediate) T2")))
            e.setReg(Reg::SP, kRamBase + 0x1000);
    }

    void write(const std::vector<Insn> &b)
    {
        uint32_t at = blockBase_;
        std::fill(bench_->flash.begin() + blockBase_, bench_->flash.begin() + blockBase_ + kBlockSpan, 0xFF);
        for (const Insn &i : b) {
            uint16_t hw[2] = {uint16_t(i.size() == 4 ? i.bits >> 16 : i.bits), uint16_t(i.bits)};
            std::memcpy(&bench_->flash[at], hw, i.size());
            at += i.size();
        }
        bench_->flash[at] = 0xFE, bench_->flash[at + 1] = 0xE7;  // b .: the block's end
        bench_->engine->memoryChanged(blockBase_, kBlockSpan);
    }

    // Runs one block from fresh random state; false on a mismatch.
    bool runBlock(int number)
    {
        std::vector<Insn> b = makeBlock();
        write(b);
        uint32_t end = b.empty() ? blockBase_ : b.back().addr + b.back().size();
        bench_->chip.reset();
        Lockstep &e = *bench_->engine;
        e.reset();
        for (int r = 0; r <= 12; ++r)
            e.setReg(Reg(r), gen_.value());
        e.setReg(Reg::LR, gen_.value());
        e.setReg(Reg::SP, kRamBase + 0x1000);
        e.setReg(Reg::XPSR, (gen_.any() & 0xF8000000u) | 0x01000000u);
        e.setReg(Reg::PC, blockBase_);
        for (int steps = 0; steps < 4 * kBlockLength; ++steps) {
            uint32_t pc = e.reg(Reg::PC);
            if (pc < blockBase_ || pc >= end)
                break;
            size_t k = 0;
            while (k < b.size() && b[k].addr != pc)
                ++k;
            if (k == b.size())
                break;
            prepare(b, k, end);
            uint64_t before = e.compared();
            Stop s = e.step();
            if (e.compared() > before)
                covered_.insert(b[k].row->name);
            ++steps_;
            if (!e.mismatch().empty()) {
                std::string &m = mismatches_[b[k].row->name];
                if (m.empty())
                    m = "seed " + std::to_string(seed()) + ", block " + std::to_string(number) + ": " + e.mismatch();
                newBench();
                return false;
            }
            if (s != Stop::Limit)
                break;
        }
        blockBase_ = blockBase_ + kBlockSpan >= kFlashSize ? kFirstBlock : blockBase_ + kBlockSpan;
        return true;
    }

    std::unique_ptr<Bench> bench_;
    uint64_t compared_ = 0;  // by the benches before this one
    std::map<std::string, std::string> mismatches_;  // the first per row
    Generator gen_;
    std::span<const EncodingInfo> rows_;
    const EncodingInfo *itRow_ = nullptr;
    std::vector<size_t> order_;
    uint32_t blockBase_ = kFirstBlock;
    std::set<std::string> covered_, unplaceable_;
    uint64_t steps_ = 0;
};

TEST_F(RandomLockstep, EveryEncodingAgreesOnRandomOperands)
{
    int block = 0;
    while (steps_ < 110000 && block < 20000)
        runBlock(block++);
    uint64_t compared = compared_ + bench_->engine->compared();
    for (auto &[row, m] : mismatches_)
        ADD_FAILURE() << row << ": " << m;
    std::string missing;
    for (const EncodingInfo &e : rows_)
        if (!covered_.count(e.name))
            missing += std::string(missing.empty() ? "" : ", ") + e.name +
                       (unplaceable_.count(e.name) ? " (no predictable instance generated)" : "");
    EXPECT_TRUE(missing.empty()) << "never compared: " << missing;
    EXPECT_GE(compared, 100000u);
    std::string resynced;
    for (auto &[name, n] : bench_->engine->resynced())
        resynced += " " + name + " x" + std::to_string(n) + ";";
    std::printf("seed %u: %d blocks, %llu steps compared, %zu of %zu rows; resynchronised:%s\n", seed(), block,
                static_cast<unsigned long long>(compared), covered_.size(), rows_.size(),
                resynced.c_str());
}

} // namespace
