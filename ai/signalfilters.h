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

// out[c] += k * src[c] for c = 0 .. n - 1, vectorised, each value rounded as the plain loop rounds it.
void addScaled(float *out, const float *src, float k, std::size_t n);

// The call curve smoothed by a Gaussian of sigma positions (truncated at 4 sigma).
std::vector<float> gaussian_filter1d(const std::vector<float> &src, float sigma);

// Peaks: positions that no value within winSize positions exceeds, at most one per
// winSize + 1 positions, kept when they reach the threshold. Returns positions (ascending,
// as floats) and the values there.
std::pair<std::vector<float>, std::vector<float>> nms_1d(const std::vector<float> &src, int winSize,
                                                         float detectionThreshold);

// gaussian_filter1d and nms_1d of a curve that arrives in pieces: the same smoothed values and
// the same picks as for the whole curve, each pick made as soon as no later value can change it.
class CurvePicker
{
public:
    // length: the values the whole curve will have.
    CurvePicker(std::size_t length, float sigma, int winSize, float detectionThreshold);

    // The next values of the curve; beyond length they are ignored.
    void append(const float *values, std::size_t count);
    // After the last value: smooths and picks the rest.
    void finish();

    // Picks made so far (positions ascending, as floats) and the smoothed values there.
    const std::vector<float> &positions() const { return m_positions; }
    const std::vector<float> &values() const { return m_values; }
    // Positions before this one are decided: no later pick lies before it.
    long long undecided() const { return m_candidate; }
    // The smoothed curve as far as it is final (all of it after finish).
    const std::vector<float> &smoothed() const { return m_smoothed; }

private:
    void advance(std::size_t known);

    std::size_t m_length;
    std::vector<float> m_kernel;
    long long m_radius = 0;
    long long m_window;
    float m_threshold;
    std::vector<float> m_curve;
    std::vector<float> m_smoothed;
    std::vector<float> m_extended;
    long long m_scan = 0;      // m of nms_1d
    long long m_candidate = 0; // i of nms_1d
    std::vector<float> m_positions;
    std::vector<float> m_values;
};

} // namespace SignalFilters
