/*
 * Turns a recording into CSV or JSON text, writes text to disk, and rebuilds a recording from the
 * CSV. Writer and reader share one header line and one column order, so a change to csvText has to
 * be matched in parseRow and readCsv. Building the text is separate from writing it, which lets a
 * caller extend the JSON in between. Reading is strict: each row is checked on its own, then
 * against the rows before it, and the times are checked last, once the first capture has given the
 * rate.
 */
#include "outputs.h"

#include <cerrno>
#include <charconv>
#include <cmath>
#include <cstring>
#include <fstream>
#include <stdexcept>
#include <vector>

namespace scope {

namespace {

constexpr const char *kCsvHeader = "capture,index,time_s,code,volts";

nlohmann::ordered_json settingsJson(const Settings &s)
{
    return {{"sample_frequency_hz", s.rateHz}, {"samples", s.samples}};
}

} // namespace

// to_chars ignores the locale, so the decimal separator is a point and cannot clash with the CSV's
// commas. It writes no terminating null, hence the length taken from r.ptr.
std::string number(double v)
{
    char b[64];
    auto r = std::to_chars(b, b + sizeof b, v, std::chars_format::fixed);
    return std::string(b, r.ptr);
}

// The volts follow from the code and are redundant, but readCsv uses them to recognise a file of
// another scale.
std::string csvText(const Recording &rec)
{
    std::string out = std::string(kCsvHeader) + "\n";
    for (const Capture &c : rec.captures)
        for (size_t i = 0; i < c.codes.size(); ++i) {
            std::string n = std::to_string(c.number);
            out += n + ',' + std::to_string(i) + ',' + number(rec.sampleTime(c, i)) + ',' + std::to_string(c.codes[i]) +
                   ',' + number(volts(c.codes[i])) + '\n';
        }
    return out;
}

nlohmann::ordered_json recordingJson(const Recording &rec)
{
    using json = nlohmann::ordered_json;
    json j;
    j["source"] = rec.source;
    j["clock"] = rec.clock;
    j["command_line"] = rec.commandLine;
    j["started"] = rec.started;
    // Without settings the key stays, with null as its value.
    j["settings"] = rec.settings ? settingsJson(*rec.settings) : json();
    j["rate_hz"] = rec.rateHz;
    j["rate_from"] = rec.rateGiven ? "--rate" : "device";
    j["seconds"] = rec.seconds;
    json caps = json::array();
    for (const Capture &c : rec.captures) {
        json t = json::array(), v = json::array();
        for (size_t i = 0; i < c.codes.size(); ++i) {
            t.push_back(rec.sampleTime(c, i));
            v.push_back(volts(c.codes[i]));
        }
        json x = {{"capture", c.number}, {"time_s", c.time}, {"times_s", t}, {"codes", c.codes}, {"volts", v}};
        // A capture carries its own settings only where they differ from the recording's, so a
        // reader must fall back to the top-level ones.
        if (rec.settings && !(c.settings == *rec.settings))
            x["settings"] = settingsJson(c.settings);
        caps.push_back(x);
    }
    j["captures"] = caps;
    json bad = json::array();
    for (const BadLine &b : rec.badLines)
        bad.push_back({{"capture", b.number}, {"problem", b.problem}});
    j["bad_lines"] = bad;
    j["notes"] = rec.notes;
    return j;
}

// Lays out only the top level by hand and dumps what lies below compactly, so a long capture takes
// one line rather than one per number. Expects an object. An empty array goes through dump() and
// comes out as [].
std::string jsonText(const nlohmann::ordered_json &j)
{
    std::string out = "{";
    bool first = true;
    for (const auto &[key, value] : j.items()) {
        out += first ? "\n  " : ",\n  ";
        first = false;
        // Dumping the key as a JSON string adds the quotes and any escapes it needs.
        out += nlohmann::ordered_json(key).dump() + ": ";
        if (value.is_array() && !value.empty()) {
            out += "[";
            for (size_t i = 0; i < value.size(); ++i)
                out += (i ? ",\n    " : "\n    ") + value[i].dump();
            out += "\n  ]";
        } else {
            out += value.dump();
        }
    }
    return out + "\n}\n";
}

void writeFile(const std::string &path, const std::string &text)
{
    std::ofstream f(path, std::ios::binary | std::ios::trunc);
    f << text;
    // Closing before the test flushes the buffer, so a disk that fills up at the last moment is
    // still reported.
    f.close();
    if (!f)
        throw std::runtime_error("cannot write " + path + ": " + std::strerror(errno));
}

namespace {

// The five fields of a row, each read whole; false for anything else.
bool parseRow(const std::string &line, int &capture, long long &index, double &time, int &code, double &v)
{
    std::vector<std::string> f;
    // The last field runs to the end of the line. A trailing comma yields an extra empty field, so
    // such a row fails the count of five.
    for (size_t at = 0;;) {
        size_t comma = line.find(',', at);
        f.push_back(line.substr(at, comma == std::string::npos ? comma : comma - at));
        if (comma == std::string::npos)
            break;
        at = comma + 1;
    }
    // from_chars skips no leading spaces and reports overflow, and the pointer test refuses
    // leftovers: "12 ", " 12" and "12x" all fail.
    auto whole = [](const std::string &t, auto &out) {
        auto r = std::from_chars(t.data(), t.data() + t.size(), out);
        return !t.empty() && r.ec == std::errc() && r.ptr == t.data() + t.size();
    };
    // from_chars also accepts inf and nan, which the isfinite test turns away.
    auto real = [](const std::string &t, double &out) {
        auto r = std::from_chars(t.data(), t.data() + t.size(), out);
        return !t.empty() && r.ec == std::errc() && r.ptr == t.data() + t.size() && std::isfinite(out);
    };
    return f.size() == 5 && whole(f[0], capture) && whole(f[1], index) && real(f[2], time) && whole(f[3], code) &&
           real(f[4], v);
}

} // namespace

// Fills in the source, the rate, and each capture's number and codes; the other members keep their
// defaults. Blank lines are skipped but still counted, so row numbers in messages match the file.
Recording readCsv(const std::string &path)
{
    std::ifstream f(path, std::ios::binary);
    if (!f)
        throw std::runtime_error("cannot read " + path + ": " + std::strerror(errno));
    Recording rec;
    rec.source = path;
    std::string line;
    auto next = [&] {
        if (!std::getline(f, line))
            return false;
        if (!line.empty() && line.back() == '\r')
            line.pop_back();
        return true;
    };
    bool header = next();
    if (header && line.rfind("\xEF\xBB\xBF", 0) == 0)  // a BOM, as some editors write
        line.erase(0, 3);
    if (!header || line != kCsvHeader)
        throw std::runtime_error(path + ": not a capture CSV (its first line should be '" + kCsvHeader + "')");
    auto fail = [&](int row, const std::string &why) {
        throw std::runtime_error(path + ":" + std::to_string(row) + ": " + why);
    };
    // Each capture's rows in index order from 0, captures in increasing
    // order, all of one length: what csvText writes. Anything else (a file
    // cut short, two files joined) would be measured as nonsense.
    auto closeCapture = [&](int row) {
        const Capture &c = rec.captures.back(), &first = rec.captures.front();
        if (c.codes.size() != first.codes.size())
            fail(row, "capture " + std::to_string(c.number) + " has " + std::to_string(c.codes.size()) +
                          " samples, capture " + std::to_string(first.number) + " has " +
                          std::to_string(first.codes.size()) + " (cut short, or runs joined?)");
    };
    struct Timed
    {
        int row;
        size_t index;
        double time;
    };
    std::vector<Timed> times;
    // lastRow is the latest data row, so a short capture is reported where it ends and not where
    // the next one begins.
    int row = 1, lastRow = 1;
    while (next()) {
        ++row;
        if (line.empty())
            continue;
        int n = 0, k = 0;
        long long i = 0;
        double t = 0, v = 0;
        if (line == kCsvHeader)
            fail(row, "a second header line (two files joined?)");
        if (!parseRow(line, n, i, t, k, v) || n < 1 || i < 0 || k < 0 || k > kMaxCode)
            fail(row, "not a capture row: '" + line + "'");
        // Half a code of 2.9 mV would do for the tool's own files; hundredths
        // of a volt, as a spreadsheet may round them, are let through too. A
        // file of another scale (3.3 V, 12 bits) is far outside either.
        if (std::abs(v - volts(k)) > 0.005 + 1e-9)
            fail(row, "volts " + number(v) + " is not code " + std::to_string(k) + " x 3 / 1024 = " +
                          number(volts(k)));
        if (rec.captures.empty() || rec.captures.back().number != n) {
            if (!rec.captures.empty()) {
                if (n < rec.captures.back().number)
                    fail(row, "capture " + std::to_string(n) + " after capture " +
                                  std::to_string(rec.captures.back().number) + " (two files joined?)");
                // The finished capture must be checked while it is still the last element, so
                // before the push_back.
                closeCapture(lastRow);
            }
            rec.captures.push_back({});
            rec.captures.back().number = n;
        }
        Capture &c = rec.captures.back();
        // Catches a capture that is too long at its first surplus row; closeCapture finds the ones
        // that are too short.
        if (rec.captures.size() > 1 && c.codes.size() == rec.captures.front().codes.size())
            fail(row, "capture " + std::to_string(n) + " has more samples than capture " +
                          std::to_string(rec.captures.front().number) + "'s " +
                          std::to_string(rec.captures.front().codes.size()) + " (cut short, or runs joined?)");
        // The samples stored so far give the index that is due: after 0, 1 and 2 it must be 3.
        if (size_t(i) != c.codes.size())
            fail(row, "capture " + std::to_string(n) + " index " + std::to_string(i) + " where " +
                          std::to_string(c.codes.size()) + " was due (repeated, missing or out of order)");
        c.codes.push_back(uint16_t(k));
        times.push_back({row, size_t(i), t});
        lastRow = row;
    }
    if (rec.captures.empty())
        throw std::runtime_error(path + ": no captures, only the header");
    // No later row closes the last capture, so it is done here.
    closeCapture(lastRow);
    // The rate from the first capture's times, end to end.
    size_t n = rec.captures.front().codes.size();
    // times is in file order, so its first n entries are the first capture's. 1001 samples from 0
    // to 0.1 s make 1000 periods, hence 10000 Hz.
    if (n > 1 && times[n - 1].time > times[0].time)
        rec.rateHz = double(n - 1) / (times[n - 1].time - times[0].time);
    // The times must follow that one rate from each capture's first sample
    // (to 1 % of a period, for files whose times were rounded).
    double period = rec.rateHz > 0 ? 1 / rec.rateHz : 0, t0 = 0;
    // Each time is measured from its capture's first sample, not from its neighbour, so a slow
    // drift adds up and is caught. At 10000 Hz the tolerance is 1 us.
    for (const Timed &x : times) {
        if (x.index == 0)
            t0 = x.time;
        if (std::abs(x.time - t0 - double(x.index) * period) > 0.01 * period + 1e-12)
            fail(x.row, "time_s " + number(x.time) + " at index " + std::to_string(x.index) +
                            " does not follow the rate of the first capture's times (" + number(rec.rateHz) + " Hz)");
    }
    return rec;
}

} // namespace scope
