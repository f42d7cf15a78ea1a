// The files a run leaves: CSV (one row per sample) and JSON (the same with
// the source, the settings and each capture's time), and the CSV read back
// for plotting runs side by side.
#ifndef SCOPE_OUTPUTS_H
#define SCOPE_OUTPUTS_H

#include <nlohmann/json.hpp>

#include <string>

#include "capture.h"

namespace scope {

// Shortest text that reads back as the same double, never in exponent form.
std::string number(double v);

std::string csvText(const Recording &rec);
// The whole recording as JSON, keys in the order given; callers may add
// keys before writing it.
nlohmann::ordered_json recordingJson(const Recording &rec);
// One key a line, and one line per element of a top-level array.
std::string jsonText(const nlohmann::ordered_json &j);

// Both throw std::runtime_error naming the file.
void writeFile(const std::string &path, const std::string &text);
// A CSV that csvText wrote: captures, codes and the rate its times imply.
// CRLF line ends and a UTF-8 BOM are taken; anything else csvText would not
// write (a capture cut short, two files joined, no captures) is refused
// with the line at fault.
Recording readCsv(const std::string &path);

} // namespace scope

#endif // SCOPE_OUTPUTS_H
