/*
 * Smooths one-dimensional curves with a normalised Gaussian and picks their local maxima. For a
 * complete curve, the kernel sets the radius, the curve is extended by mirrored values on both
 * sides, the convolution reads that extension, and the peak scan runs on a finished curve.
 * CurvePicker takes the same steps piecewise, keeping the smoothed prefix and the scan position
 * between calls, so its values must come in order and be closed with finish. Convolution and
 * scaled addition pick eight or four lanes at run time and finish with a scalar loop.
 */
#include "ai/signalfilters.h"

#include <algorithm>
#include <cmath>
#include <cstring>

namespace SignalFilters {

std::vector<float> gaussianKernel(float sigma, float truncate)
{
    // No width (or no number): leave the values as they are.
    if (!(sigma > 0.0f) || !(truncate >= 0.0f))
        return {1.0f};
    // Adding 0.5 before the cut rounds to the nearest whole radius: sigma 2 with truncate 4 gives
    // radius 8 and 17 weights. Sigma 0.1 gives radius 0, a single weight that normalises to 1.
    const int radius = int(double(sigma * truncate) + 0.5);
    const double sigma2 = double(sigma * sigma);
    std::vector<float> kernel(std::size_t(2 * radius + 1));
    float sum = 0.0f;
    for (int x = -radius; x <= radius; ++x) {
        const float w = float(std::exp(-0.5 / sigma2 * double(x) * double(x)));
        kernel[std::size_t(x + radius)] = w;
        sum += w;
    }
    // Dividing by the sum brings the total weight to one, within rounding, so a constant stretch
    // of curve keeps its level.
    for (float &w : kernel)
        w /= sum;
    return kernel;
}

std::size_t mirrorIndex(long long i, std::size_t n)
{
    const long long size = static_cast<long long>(n);
    if (i >= 0 && i < size)
        return std::size_t(i);
    // The mirrored extension repeats every 2n positions, the second half running backwards. With n
    // = 4, position 4 folds to 8 - 1 - 4 = 3, and position -1 becomes 7 and then 0. The edge value
    // therefore appears twice in a row.
    const long long period = 2 * size;
    i %= period;
    // The remainder keeps the sign of a negative position, so it has to be lifted into [0, period)
    // before folding.
    if (i < 0)
        i += period;
    if (i >= size)
        i = period - 1 - i;
    return std::size_t(i);
}

void mirrorExtend(const float *src, std::size_t stride, std::size_t n, int radius, std::vector<float> &out)
{
    const std::size_t r = std::size_t(std::max(radius, 0));
    out.resize(n + 2 * r);
    // This must come before the edge loop, because mirrorIndex would take a remainder by zero for
    // an empty source.
    if (n == 0) {
        std::fill(out.begin(), out.end(), 0.0f);
        return;
    }
    // The values themselves in the middle; only the edges are mirrored.
    if (stride == 1)
        std::copy(src, src + n, out.begin() + std::ptrdiff_t(r));
    else
        for (std::size_t i = 0; i < n; ++i)
            out[r + i] = src[i * stride];
    // Left slot e stands for position e - r and right slot e for position n + e. Both go through
    // mirrorIndex, so a radius larger than n still reads inside the source.
    for (std::size_t e = 0; e < r; ++e) {
        out[e] = src[mirrorIndex(static_cast<long long>(e) - static_cast<long long>(r), n) * stride];
        out[r + n + e] = src[mirrorIndex(static_cast<long long>(n + e), n) * stride];
    }
}

namespace {

#if defined(__GNUC__) && defined(__x86_64__)
// Forced inlining puts the lane templates into the bodies of the AVX functions, where they are
// compiled with that target; as separate functions they would be built for the baseline
// instruction set.
#define FILTERS_INLINE inline __attribute__((always_inline))
#define FILTERS_DISPATCH 1
#else
#define FILTERS_INLINE inline
#define FILTERS_DISPATCH 0
#endif

typedef float v4f __attribute__((vector_size(16)));
typedef float v8f __attribute__((vector_size(32)));

// W outputs at a time, each summing its taps from zero in kernel order with a separate
// multiply and add: every lane rounds as the scalar loop does.
template <typename V, int W>
FILTERS_INLINE void convolveLanes(const float *x, const float *kernel, std::size_t taps, float *dst,
                                  std::size_t stride, std::size_t n)
{
    // The three loops share j, each taking over where the wider one stopped. With W = 8 and n =
    // 45, the first writes outputs 0 to 31, the second 32 to 39 and the last 40 to 44.
    std::size_t j = 0;
    // Four vectors of outputs share each tap's weight.
    for (; j + 4 * W <= n; j += 4 * W) {
        V a0 = V{}, a1 = V{}, a2 = V{}, a3 = V{};
        for (std::size_t m = 0; m < taps; ++m) {
            const float k = kernel[m];
            V v0, v1, v2, v3;
            // The window start moves by one float per tap, so these addresses are mostly
            // unaligned; memcpy loads them without an alignment requirement.
            std::memcpy(&v0, x + j + m, sizeof v0);
            std::memcpy(&v1, x + j + W + m, sizeof v1);
            std::memcpy(&v2, x + j + 2 * W + m, sizeof v2);
            std::memcpy(&v3, x + j + 3 * W + m, sizeof v3);
            a0 = a0 + k * v0;
            a1 = a1 + k * v1;
            a2 = a2 + k * v2;
            a3 = a3 + k * v3;
        }
        // Neighbouring outputs lie stride floats apart in dst, so the lanes go through a buffer
        // and are stored one by one.
        float lanes[4 * W];
        std::memcpy(lanes, &a0, sizeof a0);
        std::memcpy(lanes + W, &a1, sizeof a1);
        std::memcpy(lanes + 2 * W, &a2, sizeof a2);
        std::memcpy(lanes + 3 * W, &a3, sizeof a3);
        for (int l = 0; l < 4 * W; ++l)
            dst[(j + std::size_t(l)) * stride] = lanes[l];
    }
    for (; j + W <= n; j += W) {
        V acc = V{};
        for (std::size_t m = 0; m < taps; ++m) {
            V v;
            std::memcpy(&v, x + j + m, sizeof v);
            acc = acc + kernel[m] * v;
        }
        float lanes[W];
        std::memcpy(lanes, &acc, sizeof lanes);
        for (int l = 0; l < W; ++l)
            dst[(j + std::size_t(l)) * stride] = lanes[l];
    }
    for (; j < n; ++j) {
        float acc = 0.0f;
        for (std::size_t m = 0; m < taps; ++m)
            acc += kernel[m] * x[j + m];
        dst[j * stride] = acc;
    }
}

template <typename V, int W>
FILTERS_INLINE void addScaledLanes(float *out, const float *src, float k, std::size_t n)
{
    std::size_t c = 0;
    for (; c + W <= n; c += W) {
        V o, v;
        std::memcpy(&o, out + c, sizeof o);
        std::memcpy(&v, src + c, sizeof v);
        o = o + k * v;
        std::memcpy(out + c, &o, sizeof o);
    }
    for (; c < n; ++c)
        out[c] += k * src[c];
}

#if FILTERS_DISPATCH
// AVX without FMA: a fused multiply-add would round differently.
__attribute__((target("avx"))) void convolveAvx(const float *x, const float *kernel, std::size_t taps,
                                                float *dst, std::size_t stride, std::size_t n)
{
    convolveLanes<v8f, 8>(x, kernel, taps, dst, stride, n);
}

__attribute__((target("avx"))) void addScaledAvx(float *out, const float *src, float k, std::size_t n)
{
    addScaledLanes<v8f, 8>(out, src, k, n);
}

bool hasAvx()
{
    // The processor is asked once; later calls reuse the stored answer.
    static const bool avx = __builtin_cpu_supports("avx");
    return avx;
}
#endif

} // namespace

// The extension must hold at least n + taps - 1 values, since the last output reads up to index n
// - 1 + taps - 1. An extension by radius r on both sides fits a kernel of 2r + 1 taps exactly.
void convolve(const std::vector<float> &extended, const std::vector<float> &kernel, float *dst,
              std::size_t stride, std::size_t n)
{
#if FILTERS_DISPATCH
    if (hasAvx()) {
        convolveAvx(extended.data(), kernel.data(), kernel.size(), dst, stride, n);
        return;
    }
#endif
    convolveLanes<v4f, 4>(extended.data(), kernel.data(), kernel.size(), dst, stride, n);
}

void addScaled(float *out, const float *src, float k, std::size_t n)
{
#if FILTERS_DISPATCH
    if (hasAvx()) {
        addScaledAvx(out, src, k, n);
        return;
    }
#endif
    addScaledLanes<v4f, 4>(out, src, k, n);
}

std::vector<float> gaussian_filter1d(const std::vector<float> &src, float sigma)
{
    std::vector<float> result(src.size());
    if (src.empty())
        return result;
    const std::vector<float> kernel = gaussianKernel(sigma, 4.0f);
    std::vector<float> extended;
    // The kernel length is odd, 2r + 1, so halving it gives r. A kernel of one weight gives radius
    // 0 and returns the curve unchanged.
    mirrorExtend(src.data(), 1, src.size(), int(kernel.size() / 2), extended);
    convolve(extended, kernel, result.data(), 1, result.size());
    return result;
}

std::pair<std::vector<float>, std::vector<float>> nms_1d(const std::vector<float> &src, int winSize,
                                                         float detectionThreshold)
{
    std::pair<std::vector<float>, std::vector<float>> picked;
    if (src.empty())
        return picked;
    const long long w = std::max(winSize, 0);
    const long long last = static_cast<long long>(src.size()) - 1;
    std::vector<long long> peaks;
    // m is the next position to compare with candidate i. When src[m] beats i, m stays put:
    // everything the window still holds before m is smaller than src[m], so a later candidate that
    // passes m also passes those, and nothing is compared again.
    long long m = 0;
    long long i = 0;
    while (i <= last) {
        m = std::max(m, i - w);
        const long long e = std::min(i + w, last);
        while (m <= e && !(src[std::size_t(m)] > src[std::size_t(i)]))
            ++m;
        if (m > e) {
            // The next candidate is i + w + 1, as nothing in between exceeds this peak. Equal
            // values in that stretch are dropped too, so {5, 5, 5} with w = 1 gives peaks 0 and 2.
            peaks.push_back(i);
            m = i + 1;
            i += w;
        }
        ++i;
    }
    for (long long p : peaks) {
        const float v = src[std::size_t(p)];
        if (v >= detectionThreshold) {
            picked.first.push_back(float(p));
            picked.second.push_back(v);
        }
    }
    return picked;
}

CurvePicker::CurvePicker(std::size_t length, float sigma, int winSize, float detectionThreshold)
    : m_length(length), m_kernel(gaussianKernel(sigma, 4.0f)), m_window(std::max(winSize, 0)),
      m_threshold(detectionThreshold)
{
    m_radius = static_cast<long long>(m_kernel.size() / 2);
    m_curve.reserve(length);
    m_smoothed.reserve(length);
}

void CurvePicker::append(const float *values, std::size_t count)
{
    // Clipping to the room left keeps the curve from growing past m_length, which the mirroring
    // relies on.
    count = std::min(count, m_length - m_curve.size());
    m_curve.insert(m_curve.end(), values, values + count);
    // A smoothed value is final once the curve reaches radius values beyond it; the mirrored
    // values in front of the curve are among the first radius values.
    const std::size_t known = m_curve.size();
    // With radius 8 and 20 values known, outputs 0 to 11 are final, as output 11 reads up to
    // position 19. The test known > r also keeps the unsigned subtraction from wrapping. A full
    // curve waits for finish, because its last outputs need the mirrored end.
    const std::size_t r = std::size_t(m_radius);
    if (known < m_length && known > r)
        advance(known - r);
}

void CurvePicker::finish()
{
    // If fewer values arrived than announced, the rest counts as zero.
    m_curve.resize(m_length, 0.0f);
    advance(m_length);
}

void CurvePicker::advance(std::size_t known)
{
    const std::size_t done = m_smoothed.size();
    if (known > done) {
        // The same extended values and the same sums as gaussian_filter1d of the whole curve.
        const std::size_t count = known - done;
        // Only the new outputs are computed, from positions done - r to known + r - 1. Mirroring
        // uses the full length, so no false edge appears where a piece ends.
        m_extended.resize(count + 2 * std::size_t(m_radius));
        for (std::size_t e = 0; e < m_extended.size(); ++e)
            m_extended[e] = m_curve[mirrorIndex(static_cast<long long>(done + e) - m_radius, m_length)];
        m_smoothed.resize(known);
        convolve(m_extended, m_kernel, m_smoothed.data() + done, 1, count);
    }
    // nms_1d's scan, as far as the values it compares are final.
    const std::vector<float> &src = m_smoothed;
    const long long last = static_cast<long long>(m_length) - 1;
    const long long w = m_window;
    const long long final = static_cast<long long>(src.size());
    // These references keep the scan state in the object, so the next call resumes at the same
    // candidate.
    long long &m = m_scan;
    long long &i = m_candidate;
    // A candidate is judged only once its whole window, cut at the curve's end, is smoothed. With
    // w = 3 and 12 final values, candidates up to 8 can be decided.
    while (i <= last && std::min(i + w, last) < final) {
        m = std::max(m, i - w);
        const long long e = std::min(i + w, last);
        while (m <= e && !(src[std::size_t(m)] > src[std::size_t(i)]))
            ++m;
        if (m > e) {
            const float v = src[std::size_t(i)];
            if (v >= m_threshold) {
                m_positions.push_back(float(i));
                m_values.push_back(v);
            }
            m = i + 1;
            i += w;
        }
        ++i;
    }
}

} // namespace SignalFilters
