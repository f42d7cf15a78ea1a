// Images as a flash tool takes them: ELF, raw .bin at address 0 and Intel
// .hex give the board the same flash; every malformed or misplaced hex
// file and raw image is refused with the file, the line and the fault.
#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>
#include <stdexcept>
#include <string>
#include <vector>

#include "board.h"
#include "elf_loader.h"

namespace board {
namespace {

std::string firmware(const std::string &name) { return std::string(VELTRANE_FIRMWARE_DIR) + "/" + name; }

// What the board's flash holds after loading, erased bytes 0xFF.
std::vector<uint8_t> flashOf(const Image &img)
{
    std::vector<uint8_t> f(kFlashSize, 0xFF);
    for (const Segment &s : img.segments) {
        EXPECT_LE(s.addr + s.bytes.size(), kFlashSize) << img.path;
        for (size_t i = 0; i < s.bytes.size() && s.addr + i < kFlashSize; ++i)
            f[s.addr + i] = s.bytes[i];
    }
    return f;
}

std::string write(const std::string &name, const std::string &text)
{
    std::string p = ::testing::TempDir() + "chip-image-" + name;
    std::ofstream(p, std::ios::binary) << text;
    return p;
}

// The message loading `path` throws, or "" if it loads.
std::string refusal(const std::string &path)
{
    try {
        loadImage(path, memoryMap());
    } catch (const std::runtime_error &e) {
        return e.what();
    }
    return "";
}

TEST(ImageFormats, BinAndHexOfTheFirmwareGiveTheElfsFlash)
{
    for (const char *base : {"veltrane", "veltrane-b"}) {
        std::string stem = firmware(base);
        Image elf = loadImage(stem + ".elf", memoryMap());
        Image bin = loadImage(stem + ".bin", memoryMap());
        Image hex = loadImage(stem + ".hex", memoryMap());
        // Flash past the last byte a file gives stays erased, whatever zero
        // fill the ELF's segments carry for RAM.
        ASSERT_EQ(bin.segments.size(), 1u);
        std::vector<uint8_t> fromElf = flashOf(elf), fromBin = flashOf(bin), fromHex = flashOf(hex);
        EXPECT_GT(bin.segments[0].bytes.size(), 0x100u) << base;
        EXPECT_TRUE(fromElf == fromBin) << base << ".bin";
        EXPECT_TRUE(fromHex == fromBin) << base << ".hex";
        EXPECT_FALSE(elf.symbols.empty());
        EXPECT_TRUE(bin.symbols.empty());
        EXPECT_TRUE(hex.symbols.empty());
        EXPECT_EQ(hex.nameAt(0x1A2), "0x1a2") << "without symbols, addresses name themselves";
        EXPECT_EQ(bin.symbol("main"), std::nullopt);
    }
}

TEST(ImageFormats, IntelHexRecordsPlaceTheirBytes)
{
    // Linear 0 to start with; 02 segment 0x0100 (base 0x1000); 04 back to
    // linear 0, then 0x20000000 for RAM.
    std::string text =
        ":0400000001020304F2\n"          // 0x0000: 01 02 03 04
        ":020000020100FB\n"              // segment 0x0100: base 0x1000
        ":02001000AABB89\n"              // 0x1010: AA BB
        ":020000040000FA\n"              // linear 0
        ":0100040005F6\r\n"              // 0x0004: 05, after the first record (CRLF)
        ":020000042000DA\n"              // linear 0x20000000
        ":020000001234B8\n"              // RAM 0x20000000: 12 34
        ":0400000500000101F5\n"          // start linear address: ignored
        ":00000001FF\n"
        "\n";
    Image img = loadImage(write("places.hex", text), memoryMap());
    ASSERT_EQ(img.segments.size(), 3u);
    EXPECT_EQ(img.segments[0].addr, 0u);
    EXPECT_EQ(img.segments[0].bytes, (std::vector<uint8_t>{1, 2, 3, 4, 5}));
    EXPECT_EQ(img.segments[1].addr, 0x1010u);
    EXPECT_EQ(img.segments[1].bytes, (std::vector<uint8_t>{0xAA, 0xBB}));
    EXPECT_EQ(img.segments[2].addr, 0x20000000u);
    EXPECT_EQ(img.segments[2].bytes, (std::vector<uint8_t>{0x12, 0x34}));
}

TEST(ImageFormats, SegmentAddressesWrapInsideTheirSixtyFourKilobytesAndLinearOnesDoNot)
{
    // Segment 0, offset 0xFFFF: the second byte wraps to offset 0.
    Image img = loadImage(write("wrap.hex", ":020000020000FC\n:02FFFF00A1B2AD\n:00000001FF\n"), memoryMap());
    std::vector<uint8_t> f = flashOf(img);
    EXPECT_EQ(f[0xFFFF], 0xA1);
    EXPECT_EQ(f[0x0000], 0xB2);
    // Linear: the second byte would be at 0x10000, past the flash.
    std::string why = refusal(write("nowrap.hex", ":02FFFF00A1B2AD\n:00000001FF\n"));
    EXPECT_NE(why.find("at 0xffff-0x10000 lies outside"), std::string::npos) << why;
}

TEST(ImageFormats, MalformedHexIsRefusedWithTheLineAndTheFault)
{
    struct Case { const char *name, *text, *expect; };
    const Case cases[] = {
        {"checksum", ":0400000001020304F3\n:00000001FF\n", ":1: checksum 0xf3 is wrong"},
        {"noeof", ":0400000001020304F2\n", "no end-of-file record"},
        {"after-eof", ":00000001FF\n:0400000001020304F2\n", ":2: a record after the end-of-file record"},
        {"no-colon", "0400000001020304F2\n:00000001FF\n", ":1: not an Intel hex record"},
        {"short", ":04000000010203F2\n:00000001FF\n", ":1: the record says 4 data bytes but holds 3"},
        {"odd", ":0400000001020304F\n:00000001FF\n", ":1: a record of 18 characters"},
        {"not-hex", ":04000000010G0304F2\n:00000001FF\n", ":1: '0G' is not a hex byte"},
        {"type", ":00000006FA\n:00000001FF\n", ":1: unknown record type 0x6"},
        {"ext-len", ":03000004000000F9\n:00000001FF\n", ":1: a record of type 4 holds 2 data bytes, not 3"},
        {"overlap", ":0100000001FE\n:0100000002FD\n:00000001FF\n",
         ":2: the byte at 0x0 was given already, differently, on line 1"},
        {"outside", ":020000040001F9\n:0400000001020304F2\n:00000001FF\n",
         "data from line 2 at 0x10000-0x10003 lies outside the board's memory"},
        {"empty", ":00000001FF\n", "no data records"},
    };
    for (const Case &c : cases) {
        std::string why = refusal(write(std::string(c.name) + ".hex", c.text));
        EXPECT_NE(why.find(c.expect), std::string::npos) << c.name << ": " << why;
        EXPECT_NE(why.find(c.name), std::string::npos) << c.name << ": the message names the file: " << why;
    }
    // The same bytes given twice alike are no fault.
    EXPECT_EQ(refusal(write("twice.hex", ":0100000001FE\n:0100000001FE\n:00000001FF\n")), "");
}

TEST(ImageFormats, RawImagesMustFitFlashFromAddressZero)
{
    EXPECT_NE(refusal(write("empty.bin", "")).find("the raw image is empty"), std::string::npos);
    std::string big(kFlashSize + 1, '\0');
    std::string why = refusal(write("big.bin", big));
    EXPECT_NE(why.find("the raw image (65537 bytes from address 0) at 0x0-0x10000 lies outside the board's memory"),
              std::string::npos)
        << why;
    EXPECT_EQ(refusal(write("full.bin", std::string(kFlashSize, '\xFF'))), "") << "exactly the flash fits";
}

TEST(ImageFormats, ElfIsKnownByItsMagicAndOtherFilesByTheirExtension)
{
    // An ELF under a .bin name is still read as ELF (its symbols come with it).
    std::ifstream in(firmware("veltrane.elf"), std::ios::binary);
    std::string elf((std::istreambuf_iterator<char>(in)), {});
    Image img = loadImage(write("really-elf.bin", elf), memoryMap());
    EXPECT_TRUE(img.symbol("main").has_value());
    // Intel hex without its extension is known by its first record.
    EXPECT_EQ(loadImage(write("hexdata.img", ":0100000001FE\n:00000001FF\n"), memoryMap()).segments.size(), 1u);
    std::string why = refusal(write("mystery.img", "\x01\x02\x03\x04"));
    EXPECT_NE(why.find("not an ELF file (a raw binary image needs the extension .bin"), std::string::npos) << why;
    EXPECT_NE(refusal("/nonexistent/chip.elf").find("/nonexistent/chip.elf"), std::string::npos);
}

} // namespace
} // namespace board
