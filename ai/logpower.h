#pragma once

#include <cstddef>

namespace DetectorSpectrogram {

// values[i] = ln(1 + scale * values[i]), in place; vectorised (values are finite powers).
void logPowers(float *values, std::size_t count, float scale);

} // namespace DetectorSpectrogram
