// Before any time is reported, both sides of a comparison must have computed the same result:
// a fast wrong answer is no result. A failed check ends the benchmark with a non-zero status.
#pragma once

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <vector>

namespace Agreement {

// Largest absolute difference; a length mismatch counts as infinite.
inline double maxAbsDiff(const float *a, std::size_t na, const float *b, std::size_t nb)
{
    if (na != nb)
        return INFINITY;
    double worst = 0.0;
    for (std::size_t i = 0; i < na; ++i) {
        const double d = std::fabs(double(a[i]) - double(b[i]));
        if (!(d <= worst)) // NaN counts as a failure too
            worst = std::isnan(d) ? INFINITY : d;
    }
    return worst;
}

inline double maxAbsDiff(const std::vector<float> &a, const std::vector<float> &b)
{
    return maxAbsDiff(a.data(), a.size(), b.data(), b.size());
}

inline void require(const char *what, double diff, double tolerance)
{
    if (diff <= tolerance) {
        std::fprintf(stderr, "agreement: %s: max |diff| %.3g within %.3g\n", what, diff, tolerance);
        return;
    }
    std::fprintf(stderr, "agreement FAILED: %s: max |diff| %.3g exceeds %.3g; no times reported\n", what,
                 diff, tolerance);
    std::exit(3);
}

// Pairs whose sides do different work are said so, never checked for show.
inline void notComparable(const char *what, const char *why)
{
    std::fprintf(stderr, "agreement: %s: not checked, %s\n", what, why);
}

} // namespace Agreement
