#include "ai/logpower.h"

#include <cmath>

namespace DetectorSpectrogram {

// Built with -ffast-math (see dsp.cmake) so that the logarithm runs in the C library's vector
// variant: a scalar logarithm per bin costs more than the transform itself.
void logPowers(float *values, std::size_t count, float scale)
{
    for (std::size_t i = 0; i < count; ++i)
        values[i] = std::log(scale * values[i] + 1.0f);
}

} // namespace DetectorSpectrogram
