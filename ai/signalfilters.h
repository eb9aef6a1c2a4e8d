#pragma once

#include <cstddef>
#include <utility>
#include <vector>

// One-dimensional helpers of the detector: Gaussian smoothing with mirrored edges and
// non-maximum suppression. SpectroImage uses the same kernel and border rule.
namespace SignalFilters {

// Normalised Gaussian weights for offsets -r .. r, r = int(sigma * truncate + 0.5).
std::vector<float> gaussianKernel(float sigma, float truncate);

// The index in [0, n) that position i of a mirrored extension reads (n > 0).
std::size_t mirrorIndex(long long i, std::size_t n);

// Copies n values read with the given stride into out, with radius mirrored values on each
// side (d c b a | a b c d | d c b a); radii beyond n keep mirroring.
void mirrorExtend(const float *src, std::size_t stride, std::size_t n, int radius, std::vector<float> &out);

// dst[j * stride] = sum over m of kernel[m] * extended[j + m], for j = 0 .. n - 1,
// accumulated in single precision in kernel order.
void convolve(const std::vector<float> &extended, const std::vector<float> &kernel, float *dst,
              std::size_t stride, std::size_t n);

// The call curve smoothed by a Gaussian of sigma positions (truncated at 4 sigma).
std::vector<float> gaussian_filter1d(const std::vector<float> &src, float sigma);

// Peaks: positions that no value within winSize positions exceeds, at most one per
// winSize + 1 positions, kept when they reach the threshold. Returns positions (ascending,
// as floats) and the values there.
std::pair<std::vector<float>, std::vector<float>> nms_1d(const std::vector<float> &src, int winSize,
                                                         float detectionThreshold);

} // namespace SignalFilters
