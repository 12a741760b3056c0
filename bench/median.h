#pragma once

#include <algorithm>
#include <vector>

namespace zorvaku::bench {

// The middle of values once sorted (of an even count, the upper of the two
// middle ones), so that one wild round moves it no further than one place.
// values must not be empty.
inline double Median(std::vector<double> values)
{
    std::sort(values.begin(), values.end());
    return values[values.size() / 2];
}

}  // namespace zorvaku::bench
