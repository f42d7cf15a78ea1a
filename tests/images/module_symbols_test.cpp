// The relocatable application module, read with binutils: what it defines
// and what it needs from the image that takes it.
#include <gtest/gtest.h>

#include <cstdio>
#include <set>
#include <string>

namespace {

const std::string kDir = VELTRANE_FIRMWARE_DIR;

// Returns what the command wrote to standard output, or an empty string if it could not be
// started. The exit status is not passed on, so a failed tool shows up as missing text in the
// caller's checks.
std::string capture(const std::string &cmd)
{
    std::string out;
    FILE *p = popen(cmd.c_str(), "r");
    if (!p)
        return out;
    char buf[512];
    while (fgets(buf, sizeof buf, p))
        out += buf;
    pclose(p);
    return out;
}

// Global symbols of an object, split by `nm -g` into defined and undefined.
void globals(const std::string &obj, std::set<std::string> &defined, std::set<std::string> &undefined)
{
    std::string out = capture("arm-none-eabi-nm -g " + obj);
    size_t pos = 0;
    while (pos < out.size()) {
        size_t eol = out.find('\n', pos);
        std::string line = out.substr(pos, eol - pos);
        // On a last line without a newline eol is npos; substr clamps the length and pos moves to
        // the end, which stops the loop.
        pos = eol == std::string::npos ? out.size() : eol + 1;
        // Columns are fixed: eight address digits or blanks, a space, the type letter at index 9,
        // a space, and the name from index 11.
        if (line.size() < 11)
            continue;
        char type = line[9];
        std::string name = line.substr(11);
        (type == 'U' ? undefined : defined).insert(name);
    }
}

TEST(ApplicationModule, DefinesExactlyItsFiveNames)
{
    std::set<std::string> defined, undefined;
    globals(kDir + "/veltrane-app.o", defined, undefined);
    EXPECT_EQ(defined, (std::set<std::string>{"main", "ADC_InitTimer0ATriggerSeq3", "ADC3_Handler", "ADCbuffer", "index"}));
}

TEST(ApplicationModule, NeedsExactlySixFunctionsAndNoHelpers)
{
    std::set<std::string> defined, undefined;
    globals(kDir + "/veltrane-app.o", defined, undefined);
    // Comparing whole sets means a compiler support routine pulled in by the code would fail here
    // too.
    EXPECT_EQ(undefined, (std::set<std::string>{"DisableInterrupts", "EnableInterrupts", "SysCtlClockSet",
                                                "UARTStdioInit", "UARTgetc", "UARTprintf"}));
}

TEST(ApplicationModule, SharedVariablesHaveTheirTypesAndPlaces)
{
    std::string out = capture("arm-none-eabi-nm -S " + kDir + "/veltrane-app.o");
    // nm -S prints the size in hex before the type: 0x100 is 256 bytes, or 64 words of 4.
    EXPECT_NE(out.find(" 00000100 B ADCbuffer"), std::string::npos) << "64 words, zero-initialised:\n" << out;
    EXPECT_NE(out.find(" 00000002 D index"), std::string::npos) << "16 bits, initialised data:\n" << out;
}

} // namespace
