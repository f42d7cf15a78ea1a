#include "outputs.h"

#include <cerrno>
#include <charconv>
#include <cstring>
#include <fstream>
#include <map>
#include <sstream>
#include <stdexcept>

namespace scope {

namespace {

constexpr const char *kCsvHeader = "capture,index,time_s,code,volts";

nlohmann::ordered_json settingsJson(const Settings &s)
{
    return {{"sample_frequency_hz", s.rateHz}, {"samples", s.samples}};
}

} // namespace

std::string number(double v)
{
    char b[64];
    auto r = std::to_chars(b, b + sizeof b, v, std::chars_format::fixed);
    return std::string(b, r.ptr);
}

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

std::string jsonText(const nlohmann::ordered_json &j)
{
    std::string out = "{";
    bool first = true;
    for (const auto &[key, value] : j.items()) {
        out += first ? "\n  " : ",\n  ";
        first = false;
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
    f.close();
    if (!f)
        throw std::runtime_error("cannot write " + path + ": " + std::strerror(errno));
}

Recording readCsv(const std::string &path)
{
    std::ifstream f(path, std::ios::binary);
    if (!f)
        throw std::runtime_error("cannot read " + path + ": " + std::strerror(errno));
    Recording rec;
    rec.source = path;
    std::string line;
    if (!std::getline(f, line) || (line != kCsvHeader && line != std::string(kCsvHeader) + "\r"))
        throw std::runtime_error(path + ": not a capture CSV (its first line should be '" + kCsvHeader + "')");
    std::map<int, size_t> at;  // capture number -> index in rec.captures
    std::map<int, std::pair<double, double>> span;
    for (int row = 2; std::getline(f, line); ++row) {
        if (!line.empty() && line.back() == '\r')
            line.pop_back();
        if (line.empty())
            continue;
        std::stringstream in(line);
        std::string cap, idx, t, code;
        std::getline(in, cap, ',');
        std::getline(in, idx, ',');
        std::getline(in, t, ',');
        std::getline(in, code, ',');
        try {
            size_t used = 0;
            int n = std::stoi(cap, &used);
            int k = std::stoi(code);
            double ts = std::stod(t);
            if (used != cap.size() || k < 0 || k > kMaxCode)
                throw std::invalid_argument("range");
            auto [it, fresh] = at.try_emplace(n, rec.captures.size());
            if (fresh) {
                rec.captures.push_back({});
                rec.captures.back().number = n;
                span[n] = {ts, ts};
            }
            rec.captures[it->second].codes.push_back(uint16_t(k));
            span[n].second = ts;
        } catch (const std::exception &) {
            throw std::runtime_error(path + ":" + std::to_string(row) + ": not a capture row: '" + line + "'");
        }
    }
    for (const Capture &c : rec.captures) {
        auto [t0, t1] = span[c.number];
        if (c.codes.size() > 1 && t1 > t0) {
            rec.rateHz = double(c.codes.size() - 1) / (t1 - t0);
            break;
        }
    }
    return rec;
}

} // namespace scope
