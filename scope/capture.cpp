/*
 * Reduces a capture's codes to minimum, maximum and mean; an empty capture returns zeros before
 * any iterator is dereferenced.
 */
#include "capture.h"

#include <algorithm>

namespace scope {

CodeStats codeStats(const std::vector<uint16_t> &codes)
{
    CodeStats s;
    if (codes.empty())
        return s;
    auto [lo, hi] = std::minmax_element(codes.begin(), codes.end());
    s.min = *lo;
    s.max = *hi;
    double sum = 0;
    for (uint16_t c : codes)
        sum += c;
    s.mean = sum / double(codes.size());
    return s;
}

} // namespace scope
