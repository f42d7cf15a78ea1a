// UARTprintf against a small model of its rules: for any format and any
// argument words, the same UARTwrite calls with the same bytes, and no read
// past the format's terminator or a string's end (AddressSanitizer).
//
// Input: the format is the bytes before the first 0 (all of them if there
// is none); the bytes after it feed the arguments in the order the format
// takes them: 4 bytes, little-endian, for a word (missing bytes are 0); for
// %s one length byte L and then L bytes of string (fewer at the end of the
// input), in a buffer of their own with a 0 after them.
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "console_harness.h"

namespace {

constexpr size_t MAX_ARGS = 8;
constexpr size_t MAX_OUTPUT = 20000;    // keeps huge %s widths from stalling a run
constexpr size_t FIELD = 16;

struct Arg
{
    bool isString = false;
    uint32_t word = 0;
    std::unique_ptr<char[]> text;       // exactly the string's bytes and a 0
};

class ArgSource
{
public:
    ArgSource(const uint8_t *p, size_t n) : p_(p), n_(n) {}

    uint32_t word()
    {
        uint32_t w = 0;
        for (int i = 0; i < 4; ++i)
            w |= static_cast<uint32_t>(next()) << (8 * i);
        return w;
    }

    std::unique_ptr<char[]> text(size_t *length)
    {
        size_t want = next();
        size_t have = want < n_ ? want : n_;
        std::unique_ptr<char[]> t(new char[have + 1]);
        for (size_t i = 0; i < have; ++i)
            t[i] = static_cast<char>(next());
        t[have] = '\0';
        *length = have;
        return t;
    }

private:
    uint8_t next()
    {
        if (n_ == 0)
            return 0;
        --n_;
        return *p_++;
    }

    const uint8_t *p_;
    size_t n_;
};

// The model, from the rules as stated: digits by remainders, the fill count
// F = width - digits - sign, honoured only from 1 to 14.
std::string digitsOf(uint32_t v, uint32_t base)
{
    std::string s;
    do {
        s.insert(s.begin(), "0123456789abcdef"[v % base]);
        v /= base;
    } while (v);
    return s;
}

void numberField(std::vector<std::string> &out, uint32_t v, uint32_t base, bool neg, uint32_t width, bool zero)
{
    std::string digits = digitsOf(v, base);
    int64_t f = static_cast<int64_t>(width) - static_cast<int64_t>(digits.size()) - (neg ? 1 : 0);
    size_t fill = (f >= 1 && f <= 14) ? static_cast<size_t>(f) : 0;
    std::string sign = neg ? "-" : "";
    std::string field = zero ? sign + std::string(fill, '0') + digits : std::string(fill, ' ') + sign + digits;
    // A field longer than the 16-character buffer goes out in two calls.
    if (field.size() <= FIELD) {
        out.push_back(field);
    } else {
        out.push_back(field.substr(0, FIELD));
        out.push_back(field.substr(FIELD));
    }
}

struct Model
{
    std::vector<std::string> writes;
    std::vector<Arg> args;
    size_t total = 0;
    bool tooBig = false;

    void put(std::string s)
    {
        total += s.size();
        writes.push_back(std::move(s));
    }
};

Model expect(const std::string &fmt, ArgSource src)
{
    Model m;
    size_t i = 0;
    while (i < fmt.size()) {
        size_t run = fmt.find('%', i);
        if (run == std::string::npos)
            run = fmt.size();
        m.put(fmt.substr(i, run - i));
        i = run;
        if (i == fmt.size())
            break;
        ++i;    // the percent sign

        uint32_t width = 0;
        bool zero = false;
        while (i < fmt.size() && fmt[i] >= '0' && fmt[i] <= '9') {
            uint32_t d = static_cast<uint32_t>(fmt[i] - '0');
            if (d == 0 && width == 0)
                zero = true;
            width = width * 10u + d;
            ++i;
        }
        if (i == fmt.size()) {
            m.put("ERROR");
            break;
        }
        char c = fmt[i++];
        switch (c) {
        case '%':
            m.put("%");
            break;
        case 'c': {
            Arg a;
            a.word = src.word();
            m.put(std::string(1, static_cast<char>(a.word & 0xFF)));
            m.args.push_back(std::move(a));
            break;
        }
        case 's': {
            Arg a;
            a.isString = true;
            size_t stored;
            a.text = src.text(&stored);
            std::string s(a.text.get());    // up to the first 0
            m.put(s);
            if (width > s.size()) {
                size_t pad = width - s.size();
                if (m.total + pad > MAX_OUTPUT) {
                    m.tooBig = true;
                    return m;
                }
                for (size_t k = 0; k < pad; ++k)
                    m.put(" ");
            }
            m.args.push_back(std::move(a));
            break;
        }
        case 'd': case 'u': case 'x': case 'X': case 'p': {
            Arg a;
            a.word = src.word();
            bool neg = c == 'd' && static_cast<int32_t>(a.word) < 0;
            uint32_t v = neg ? static_cast<uint32_t>(-static_cast<int64_t>(static_cast<int32_t>(a.word))) : a.word;
            numberField(m.writes, v, (c == 'd' || c == 'u') ? 10 : 16, neg, width, zero);
            m.total += 25;
            m.args.push_back(std::move(a));
            break;
        }
        default:
            m.put("ERROR");
            break;
        }
        if (m.total > MAX_OUTPUT) {
            m.tooBig = true;
            return m;
        }
    }
    return m;
}

// Passes each argument with its own type: a pointer for %s, a 32-bit word
// for the rest, as the chip's callers do.
template <size_t I, typename... A>
void call(const char *fmt, const std::vector<Arg> &args, A... a)
{
    if constexpr (I == MAX_ARGS) {
        UARTprintf(fmt, a...);
    } else {
        if (I == args.size()) {
            UARTprintf(fmt, a...);
        } else if (args[I].isString) {
            call<I + 1>(fmt, args, a..., static_cast<const char *>(args[I].text.get()));
        } else {
            call<I + 1>(fmt, args, a..., args[I].word);
        }
    }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    size_t fmtLen = 0;
    while (fmtLen < size && data[fmtLen] != 0)
        ++fmtLen;
    size_t argStart = fmtLen < size ? fmtLen + 1 : size;

    std::string fmtText(reinterpret_cast<const char *>(data), fmtLen);
    Model m = expect(fmtText, ArgSource(data + argStart, size - argStart));
    if (m.tooBig || m.args.size() > MAX_ARGS)
        return -1;

    // The format in a buffer of exactly its length and terminator, so that
    // any read past the terminator is out of bounds.
    std::unique_ptr<char[]> fmt(new char[fmtLen + 1]);
    for (size_t i = 0; i < fmtLen; ++i)
        fmt[i] = fmtText[i];
    fmt[fmtLen] = '\0';

    fuzz::Harness h;
    call<0>(fmt.get(), m.args);

    std::vector<uint32_t> lengths = h.writeLengths();
    std::vector<std::string> writes = h.writes();
    if (lengths.size() != m.writes.size())
        fuzz::fail("number of UARTwrite calls", "format \"" + fuzz::escaped(fmtText) + "\": " +
                                                   std::to_string(lengths.size()) + " calls, model " +
                                                   std::to_string(m.writes.size()));
    for (size_t k = 0; k < lengths.size(); ++k) {
        if (lengths[k] != m.writes[k].size() || writes[k] != fuzz::onTheLine(m.writes[k]))
            fuzz::fail("UARTwrite call differs from the model",
                       "format \"" + fuzz::escaped(fmtText) + "\", call " + std::to_string(k + 1) + ": sent \"" +
                           fuzz::escaped(writes[k]) + "\" (length " + std::to_string(lengths[k]) +
                           "), model \"" + fuzz::escaped(m.writes[k]) + "\"");
    }
    return 0;
}
