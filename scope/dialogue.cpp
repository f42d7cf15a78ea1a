#include "dialogue.h"

#include <algorithm>
#include <charconv>
#include <cstdio>

#include "text.h"

namespace scope {

namespace {

constexpr std::string_view kRatePrefix = "Sample frequency (Hz): ";
constexpr std::string_view kSamplesPrefix = "Number of samples: ";
constexpr std::string_view kPrompt = "Press ENTER to begin sampling.";
constexpr std::string_view kBanner = "ADC Test Program";
constexpr size_t kMaxLine = 16384;  // 64 values need at most 319 bytes; far beyond is noise
constexpr size_t kRecent = 120;

bool allDigits(std::string_view s)
{
    return !s.empty() && std::all_of(s.begin(), s.end(), [](char c) { return c >= '0' && c <= '9'; });
}

std::optional<int> setting(std::string_view line, std::string_view prefix)
{
    if (line.substr(0, prefix.size()) != prefix)
        return std::nullopt;
    std::string_view v = line.substr(prefix.size());
    int n = 0;
    if (!allDigits(v) || std::from_chars(v.data(), v.data() + v.size(), n).ec != std::errc() || n <= 0)
        return std::nullopt;
    return n;
}

size_t countFields(std::string_view s) { return size_t(std::count(s.begin(), s.end(), '\t')) + 1; }

} // namespace

std::string visible(std::string_view bytes, size_t max)
{
    bool cut = bytes.size() > max;
    if (cut)
        bytes = bytes.substr(bytes.size() - max);  // the end is what matters in a message
    return (cut ? "..." : "") + board::escape(std::string(bytes));
}

std::optional<std::string> checkLine(std::string_view line, int samples, std::vector<uint16_t> &codes)
{
    codes.clear();
    std::string countProblem, fieldProblem;
    size_t fields = countFields(line);
    if (fields != size_t(samples))
        countProblem = std::to_string(fields) + " fields, expected " + std::to_string(samples);
    int badFields = 0;
    size_t at = 0;
    for (size_t k = 1; at <= line.size(); ++k) {
        size_t tab = line.find('\t', at);
        std::string_view f = line.substr(at, tab == std::string_view::npos ? std::string_view::npos : tab - at);
        at = tab == std::string_view::npos ? line.size() + 1 : tab + 1;
        std::string problem;
        if (f.empty()) {
            problem = "field " + std::to_string(k) + " is empty";
        } else if (!allDigits(f)) {
            problem = "field " + std::to_string(k) + " '" + visible(f, 20) + "' is not a decimal";
        } else if (f.size() > 4 || std::stoi(std::string(f)) > kMaxCode) {
            problem = "field " + std::to_string(k) + " value " + visible(f, 20) + " above " + std::to_string(kMaxCode);
        } else {
            codes.push_back(uint16_t(std::stoi(std::string(f))));
            continue;
        }
        if (badFields++ == 0)
            fieldProblem = problem;
    }
    if (badFields > 1)
        fieldProblem += " (and " + std::to_string(badFields - 1) + " more bad fields)";
    if (countProblem.empty() && fieldProblem.empty())
        return std::nullopt;
    codes.clear();
    if (countProblem.empty())
        return fieldProblem;
    return fieldProblem.empty() ? countProblem : countProblem + "; " + fieldProblem;
}

void Dialogue::feed(std::string_view bytes, Output &out)
{
    for (char c : bytes) {
        recent_ += c;
        if (recent_.size() > 2 * kRecent)
            recent_.erase(0, recent_.size() - kRecent);
        if (c == '\r' || c == '\n') {
            if (!partial_.empty()) {
                std::string l;
                l.swap(partial_);
                line(l, out);
            }
            continue;
        }
        partial_ += c;
        if (partial_.size() > kMaxLine) {
            if (state_ == State::Line) {
                out.bad.push_back({number_, "capture " + std::to_string(number_) + ": no line end within " +
                                                std::to_string(kMaxLine) + " bytes"});
                out.progress = true;
                state_ = State::Prompt;
                nudged_ = false;
            } else if (!synced_) {
                skipped_ += partial_.size();
            }
            partial_.clear();
        }
    }
}

void Dialogue::line(std::string_view text, Output &out)
{
    if (state_ == State::Line) {
        Capture c;
        c.number = number_;
        c.settings = settings_;
        if (auto problem = checkLine(text, settings_.samples, c.codes))
            out.bad.push_back({number_, "capture " + std::to_string(number_) + ": " + *problem});
        else
            out.captures.push_back(std::move(c));
        out.progress = true;
        state_ = State::Prompt;
        nudged_ = false;
        rate_.reset();
        samples_.reset();
        return;
    }
    if (auto r = setting(text, kRatePrefix)) {
        rate_ = r;
    } else if (auto n = setting(text, kSamplesPrefix)) {
        samples_ = n;
    } else if (text == kPrompt) {
        if (rate_ && samples_) {
            settings_ = {*rate_, *samples_};
            if (!synced_ && skipped_)
                out.notes.push_back("skipped " + std::to_string(skipped_) + " bytes before the first prompt");
            synced_ = true;
            out.progress = true;
            if (!limit_ || number_ < limit_)
                ask(out);
        } else {
            // Joined during a prompt: its settings are unknown, so the line it
            // gives is let pass and the next prompt taken.
            out.send += '\r';
            nudged_ = true;
        }
        rate_.reset();
        samples_.reset();
    } else if (text == kBanner) {
        if (synced_)
            out.notes.push_back("the device started again after capture " + std::to_string(number_));
    } else if (!synced_) {
        if (!nudged_)  // what a nudge provokes is expected
            skipped_ += text.size() + 1;
    } else if (!nudged_) {
        out.notes.push_back("after capture " + std::to_string(number_) + ": unexpected text '" + visible(text) + "'");
    }
}

void Dialogue::ask(Output &out)
{
    ++number_;
    out.send += '\r';
    out.asked = true;
    state_ = State::Line;
    nudged_ = false;
}

void Dialogue::quiet(Output &out)
{
    if (state_ != State::Prompt || nudged_)
        return;
    nudged_ = true;
    out.send += '\r';
}

void Dialogue::cutOff(Output &out)
{
    if (state_ != State::Line || partial_.empty())
        return;
    out.bad.push_back({number_, "capture " + std::to_string(number_) + ": line cut off after " +
                                    std::to_string(countFields(partial_)) + " fields"});
    partial_.clear();
    state_ = State::Prompt;
}

std::string Dialogue::waitingFor() const
{
    if (state_ == State::Line) {
        std::string s = "the line of capture " + std::to_string(number_);
        if (!partial_.empty())
            s += " (" + std::to_string(countFields(partial_)) + " fields so far)";
        return s;
    }
    return synced_ ? "the prompt after capture " + std::to_string(number_) : "the first prompt";
}

} // namespace scope
