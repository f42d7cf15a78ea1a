// Intel hex as flash tools take it: data records (00) placed through
// extended segment (02) or extended linear (04) addresses, an end-of-file
// record (01), and a start address (03 or 05), which a Cortex-M ignores: it
// starts from its vector table. Every record's checksum is checked; the bytes are
// gathered into one segment per contiguous run. It has no symbols.
#include <fstream>
#include <map>
#include <sstream>
#include <stdexcept>

#include "elf_loader.h"
#include "hex.h"
#include "placement.h"

namespace board {

namespace {


int nibble(char c)
{
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    return -1;
}

} // namespace

Image loadIntelHexImage(const std::string &path, const std::vector<MemoryRegion> &regions)
{
    std::ifstream f(path, std::ios::binary);
    if (!f)
        throw std::runtime_error(path + ": cannot be read");
    std::map<uint32_t, std::pair<uint8_t, unsigned>> bytes;  // address: value, line it came from
    uint64_t segmentBase = 0, linearBase = 0;
    bool segmented = false, ended = false;
    std::string line;
    unsigned n = 0;
    while (std::getline(f, line)) {
        ++n;
        if (!line.empty() && line.back() == '\r')
            line.pop_back();
        auto fail = [&](const std::string &why) {
            throw std::runtime_error(path + ":" + std::to_string(n) + ": " + why);
        };
        if (line.find_first_not_of(" \t") == std::string::npos)
            continue;
        if (ended)
            fail("a record after the end-of-file record");
        if (line[0] != ':')
            fail("not an Intel hex record (it does not start with ':')");
        if (line.size() < 11 || (line.size() - 1) % 2)
            fail("a record of " + std::to_string(line.size()) + " characters is cut short or malformed");
        std::vector<uint8_t> rec;
        for (size_t i = 1; i + 1 < line.size(); i += 2) {
            int hi = nibble(line[i]), lo = nibble(line[i + 1]);
            if (hi < 0 || lo < 0)
                fail("'" + line.substr(i, 2) + "' is not a hex byte");
            rec.push_back(uint8_t(hi << 4 | lo));
        }
        size_t count = rec[0];
        if (rec.size() != count + 5)
            fail("the record says " + std::to_string(count) + " data bytes but holds " +
                 std::to_string(rec.size() >= 5 ? rec.size() - 5 : 0));
        uint8_t sum = 0;
        for (uint8_t b : rec)
            sum = uint8_t(sum + b);
        if (sum != 0) {
            uint8_t want = uint8_t(rec.back() - sum);
            fail("checksum " + hex(rec.back()) + " is wrong (the record's bytes give " + hex(want) + ")");
        }
        uint32_t offset = uint32_t(rec[1] << 8 | rec[2]);
        int type = rec[3];
        const uint8_t *data = rec.data() + 4;
        auto word16 = [&] { return uint32_t(data[0] << 8 | data[1]); };
        auto need = [&](size_t c) {
            if (count != c)
                fail("a record of type " + std::to_string(type) + " holds " + std::to_string(c) + " data bytes, not " +
                     std::to_string(count));
        };
        switch (type) {
        case 0x00:
            for (size_t i = 0; i < count; ++i) {
                // Segment addresses wrap inside their 64 KiB; linear ones do not.
                uint64_t a = segmented ? segmentBase + ((offset + i) & 0xFFFF) : linearBase + offset + i;
                if (a > 0xFFFFFFFFull)
                    fail("data beyond the 32-bit address space");
                auto [it, fresh] = bytes.try_emplace(uint32_t(a), data[i], n);
                if (!fresh && it->second.first != data[i])
                    fail("the byte at " + hex(a) + " was given already, differently, on line " +
                         std::to_string(it->second.second));
            }
            break;
        case 0x01:
            need(0);
            ended = true;
            break;
        case 0x02:
            need(2);
            segmentBase = uint64_t(word16()) << 4;
            segmented = true;
            break;
        case 0x04:
            need(2);
            linearBase = uint64_t(word16()) << 16;
            segmented = false;
            break;
        case 0x03: case 0x05:
            // The entry point, as a segment and offset (which GNU objcopy writes
            // for entries below 1 MiB) or linear: the core takes its own from
            // the vector table.
            need(4);
            break;
        default:
            fail("unknown record type " + hex(type));
        }
    }
    if (!ended)
        throw std::runtime_error(path + ": no end-of-file record (type 01): the file is cut short");
    if (bytes.empty())
        throw std::runtime_error(path + ": no data records");

    Image img;
    img.path = path;
    for (auto it = bytes.begin(); it != bytes.end();) {
        Segment seg{it->first, {}};
        unsigned firstLine = it->second.second;
        uint64_t next = it->first;
        while (it != bytes.end() && it->first == next) {
            seg.bytes.push_back(it->second.first);
            ++next;
            ++it;
        }
        checkPlacement(path, "data from line " + std::to_string(firstLine), seg.addr, next, regions);
        img.segments.push_back(std::move(seg));
    }
    return img;
}

} // namespace board
