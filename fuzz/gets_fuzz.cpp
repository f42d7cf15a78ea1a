// UARTgets against a small model of line editing: for any key stream and any
// buffer size, the same lines, results, echo and CR LF pairing, never more
// than size - 1 characters, always a terminator, and no byte written outside
// the caller's buffer (AddressSanitizer: the buffer is exactly `size` bytes).
//
// Input: byte 0 is the buffer size (0 to 255); the low four bits of byte 1
// are error flags (bits 11:8) added to every received word; the rest are the
// keys. UARTgets is called again and again until every key has been read;
// a line still open when the keys run out is ended with CR.
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>

#include "console_harness.h"

namespace {

struct Line
{
    std::string text;
    std::string echo;
    size_t keysRead = 0;
};

// The rules: BS erases if there is anything to erase; the LF after a CR is
// dropped; CR, LF and ESC end the line; other keys are kept while there is
// room, and echoed only if kept.
Line modelLine(const std::string &keys, size_t from, uint32_t room, bool &lastWasCR)
{
    Line l;
    for (size_t i = from;; ++i) {
        unsigned char k = i < keys.size() ? static_cast<unsigned char>(keys[i]) : 13;
        ++l.keysRead;
        if (k == 8) {
            if (!l.text.empty()) {
                l.text.pop_back();
                l.echo += "\b \b";
            }
        } else if (k == 10 && lastWasCR) {
            lastWasCR = false;
        } else if (k == 13 || k == 10 || k == 27) {
            if (k == 13)
                lastWasCR = true;
            l.echo += "\r\r\n";
            return l;
        } else if (l.text.size() < room) {
            l.text += static_cast<char>(k);
            l.echo += static_cast<char>(k);
        }
    }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    if (size < 2)
        return -1;
    const uint32_t bufSize = data[0];
    const uint32_t flags = static_cast<uint32_t>(data[1] & 0xF) << 8;
    const std::string keys(reinterpret_cast<const char *>(data + 2), size - 2);

    fuzz::Harness h;
    size_t next = 0;
    h.bus.onRead(fuzz::UART0_DR, [&](uint32_t) -> uint32_t {
        unsigned char k = next < keys.size() ? static_cast<unsigned char>(keys[next]) : 13;
        ++next;
        if (next > keys.size() + 1)
            fuzz::fail("a key read after the closing CR");
        return flags | k;
    });

    std::unique_ptr<char[]> buf(new char[bufSize]);

    if (bufSize == 0) {
        int n = UARTgets(buf.get(), 0);
        if (n != 0 || next != 0 || !h.sent().empty() || !h.writeLengths().empty())
            fuzz::fail("size 0 must read, write and echo nothing");
        return 0;
    }

    bool lastWasCR = false;
    size_t from = 0;
    do {
        for (uint32_t i = 0; i < bufSize; ++i)
            buf[i] = '\x5A';
        h.clear();
        Line want = modelLine(keys, from, bufSize - 1, lastWasCR);

        int n = UARTgets(buf.get(), bufSize);

        // Built only when a property fails: it costs as much as the input.
        auto detail = [&] {
            return "keys \"" + fuzz::escaped(keys) + "\" from " + std::to_string(from) + ", size " +
                   std::to_string(bufSize) + ": line \"" + fuzz::escaped(want.text) + "\"";
        };
        if (n < 0 || static_cast<uint32_t>(n) > bufSize - 1)
            fuzz::fail("more than size - 1 characters", detail());
        if (buf[n] != '\0')
            fuzz::fail("line not terminated", detail());
        if (static_cast<size_t>(n) != want.text.size() || std::string(buf.get(), n) != want.text)
            fuzz::fail("line differs from the model", detail() + ", got \"" + fuzz::escaped(std::string(buf.get(), n)) + "\"");
        if (next - from != want.keysRead)
            fuzz::fail("keys read differ from the model", detail());
        if (h.sent() != want.echo)
            fuzz::fail("echo differs from the model",
                       detail() + ", echo \"" + fuzz::escaped(h.sent()) + "\", model \"" + fuzz::escaped(want.echo) + "\"");
        if (uartstdio_host::lastWasCR() != (lastWasCR ? 1 : 0))
            fuzz::fail("bLastWasCR differs from the model", detail());
        // The backspace text and the line end go out as whole UARTwrite calls.
        for (uint32_t len : h.writeLengths())
            if (len != 3 && len != 2)
                fuzz::fail("a UARTwrite other than \"\\b \\b\" or \"\\r\\n\"", detail());
        from = next;
    } while (from < keys.size());
    return 0;
}
