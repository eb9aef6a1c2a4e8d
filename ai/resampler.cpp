#include "ai/resampler.h"

#include <cmath>
#include <cstring>
#include <numeric>

#include "ai/dsplogging.h"
#include "wav/largepages.h"

namespace Dsp {

namespace {

constexpr double pi = 3.14159265358979323846;

double sinc(double x)
{
    if (std::fabs(x) < 1e-6)
        return 1.0;
    return std::sin(pi * x) / (pi * x);
}

// Inputs fed to the engine per step while resampling; bounds the working buffer.
constexpr long long blockLength = 1 << 16;

} // namespace

std::vector<float> firls(int order, const std::vector<float> &bandEdges, const std::vector<float> &amplitudes)
{
    std::vector<float> f(bandEdges.size());
    for (std::size_t i = 0; i < f.size(); ++i)
        f[i] = bandEdges[i] / 2.0f;

    const int m = order / 2;
    const bool oddLength = order % 2 == 0;
    // Frequencies 1 .. m for an odd length, 0.5 .. m + 0.5 for an even one.
    const int count = oddLength ? m : m + 1;
    std::vector<double> k(std::size_t(std::max(count, 0)));
    for (int i = 0; i < count; ++i)
        k[std::size_t(i)] = oddLength ? double(i + 1) : double(i) + 0.5;

    float b0 = 0.0f;
    std::vector<float> b(k.size(), 0.0f);
    for (std::size_t i = 0; i + 1 < f.size() && i + 1 < amplitudes.size(); i += 2) {
        const float f0 = f[i], f1 = f[i + 1];
        const float slope = (amplitudes[i + 1] - amplitudes[i]) / (f1 - f0);
        const float intercept = amplitudes[i] - slope * f0;
        if (oddLength)
            b0 += float(double(slope) / 2.0 * (double(f1) * f1 - double(f0) * f0) +
                        double(f1 - f0) * intercept);
        // Integral of the slope part: the cosine runs at frequency k like the sinc part below.
        const double slopeFactor = double(slope) / (4.0 * pi * pi);
        for (std::size_t j = 0; j < k.size(); ++j)
            b[j] += float((std::cos(2.0 * pi * k[j] * f1) - std::cos(2.0 * pi * k[j] * f0)) * slopeFactor /
                          (k[j] * k[j]));
        for (std::size_t j = 0; j < k.size(); ++j)
            b[j] += float(double(f1) * (double(slope) * f1 + intercept) * sinc(2.0 * k[j] * f1) -
                          double(f0) * (double(slope) * f0 + intercept) * sinc(2.0 * k[j] * f0));
    }

    std::vector<float> a;
    a.reserve(b.size() + 1);
    if (oddLength)
        a.push_back(4.0f * b0);
    for (float v : b)
        a.push_back(4.0f * v);

    std::vector<float> h;
    h.reserve(std::size_t(order) + 1);
    if (oddLength) {
        for (std::size_t j = a.size(); j-- > 1;)
            h.push_back(a[j] / 2.0f);
        for (float v : a)
            h.push_back(v / 2.0f);
    } else {
        for (std::size_t j = a.size(); j-- > 0;)
            h.push_back(a[j] / 2.0f);
        for (float v : a)
            h.push_back(v / 2.0f);
    }
    return h;
}

std::vector<float> kaiser(int length, float beta)
{
    if (length <= 0)
        return {};
    if (length == 1)
        return {1.0f};
    const float centre = float(length - 1) * 0.5f;
    const float norm = float(std::cyl_bessel_i(0.0, double(beta)));
    std::vector<float> w(static_cast<std::size_t>(length));
    for (int i = 0; i < length; ++i) {
        const float r = (float(i) - centre) / centre;
        const double arg = double(beta) * std::sqrt(std::max(0.0, 1.0 - double(r) * double(r)));
        w[std::size_t(i)] = float(std::cyl_bessel_i(0.0, arg)) / norm;
    }
    return w;
}

void upfirdn(int up, int down, const std::vector<float> &input, const std::vector<float> &filter,
             std::vector<float> &output)
{
    Resampler<float, float, float> engine(up, down, filter.data(), int(filter.size()));
    std::vector<float> extended(input);
    extended.resize(input.size() + std::size_t(engine.tapsPerPhase() - 1), 0.0f);
    const long long n = static_cast<long long>(extended.size());
    output.assign(std::size_t(engine.requiredOutputCount(n)), 0.0f);
    engine.apply(extended.data(), n, output.data(), static_cast<long long>(output.size()));
}

namespace {

// The streaming engine computes output e from the taps of phase p(e) = e * down % up against
// the window that starts at x(e) = e * down / up of the input preceded by taps - 1 zeros and
// followed by zeros. Outputs e, e + up, e + 2 up, ... share the phase and their windows lie
// `down` apart, so with the input split into `down` interleaved streams one tap of eight such
// outputs is one contiguous load. Each output still sums its taps one after the other from
// zero, with a separate multiply and add, so the results are those of the engine bit for bit.
#if defined(__GNUC__) && defined(__x86_64__)
#define DSP_INLINE inline __attribute__((always_inline))
#define DSP_DISPATCH 1
#else
#define DSP_INLINE inline
#define DSP_DISPATCH 0
#endif

struct PolyphasePlan
{
    int up, down, taps;
    long long delay, n;
    const float *rows;  // [phase][taps], in the order the engine sums them
    long long *offsets; // room for one offset per tap
};

// Outputs [first, last) of one block, into out from outFirst on. `streams` holds the padded input from `base`
// on, split into `down` streams of `streamLength` values each.
template <typename V, int W>
DSP_INLINE void polyphaseBlock(const PolyphasePlan &p, long long first, long long last, long long base,
                               const float *streams, long long streamLength, float *out, long long outFirst)
{
    // out holds the outputs from outFirst on.
    for (int q = 0; q < p.up && first + q < last; ++q) {
        const long long o0 = first + q;
        const long long e0 = o0 + p.delay;
        const long long x0 = e0 * p.down / p.up;
        const float *row = p.rows + size_t(e0 * p.down % p.up) * size_t(p.taps);
        const long long count = (last - o0 + p.up - 1) / p.up;
        const long long rel = x0 - base;
        // Where tap t of the group's first output lies in the streams.
        long long *offset = p.offsets;
        for (int t = 0; t < p.taps; ++t)
            offset[t] = ((rel + t) % p.down) * streamLength + (rel + t) / p.down;
        long long j = 0;
        // Four vectors of outputs at a time share the loads of the offsets and taps; each lane
        // still sums its taps in order.
        for (; j + 4 * W <= count; j += 4 * W) {
            V a0 = V{}, a1 = V{}, a2 = V{}, a3 = V{};
            for (int t = 0; t < p.taps; ++t) {
                const float *src = streams + offset[t] + j;
                const float c = row[t];
                V v0, v1, v2, v3;
                std::memcpy(&v0, src, sizeof v0);
                std::memcpy(&v1, src + W, sizeof v1);
                std::memcpy(&v2, src + 2 * W, sizeof v2);
                std::memcpy(&v3, src + 3 * W, sizeof v3);
                a0 = a0 + v0 * c;
                a1 = a1 + v1 * c;
                a2 = a2 + v2 * c;
                a3 = a3 + v3 * c;
            }
            float lanes[4 * W];
            std::memcpy(lanes, &a0, sizeof a0);
            std::memcpy(lanes + W, &a1, sizeof a1);
            std::memcpy(lanes + 2 * W, &a2, sizeof a2);
            std::memcpy(lanes + 3 * W, &a3, sizeof a3);
            float *dst = out + (o0 - outFirst + j * p.up);
            for (int l = 0; l < 4 * W; ++l)
                dst[l * p.up] = lanes[l];
        }
        for (; j + W <= count; j += W) {
            V acc = V{};
            for (int t = 0; t < p.taps; ++t) {
                V v;
                std::memcpy(&v, streams + offset[t] + j, sizeof v);
                acc = acc + v * row[t];
            }
            float lanes[W];
            std::memcpy(lanes, &acc, sizeof lanes);
            for (int l = 0; l < W; ++l)
                out[o0 - outFirst + (j + l) * p.up] = lanes[l];
        }
        for (; j < count; ++j) {
            float acc = 0.0f;
            for (int t = 0; t < p.taps; ++t)
                acc += streams[offset[t] + j] * row[t];
            out[o0 - outFirst + j * p.up] = acc;
        }
    }
}

typedef float v4f __attribute__((vector_size(16)));
typedef float v8f __attribute__((vector_size(32)));

void polyphaseBlockGeneric(const PolyphasePlan &p, long long first, long long last, long long base,
                           const float *streams, long long streamLength, float *out, long long outFirst)
{
    polyphaseBlock<v4f, 4>(p, first, last, base, streams, streamLength, out, outFirst);
}

#if DSP_DISPATCH
// AVX without FMA: a fused multiply-add would round differently from the engine.
__attribute__((target("avx"))) void polyphaseBlockAvx(const PolyphasePlan &p, long long first, long long last,
                                                      long long base, const float *streams,
                                                      long long streamLength, float *out, long long outFirst)
{
    polyphaseBlock<v8f, 8>(p, first, last, base, streams, streamLength, out, outFirst);
}
#endif

// The low-pass of a conversion by reduced factors up / down, with leading zeros that make its
// centre a whole number of output samples (delay) late.
std::vector<float> conversionFilter(int up, int down, long long &delay)
{
    const int larger = std::max(up, down);
    const int order = 20 * larger;
    const float cutoff = float(0.5 / larger);
    std::vector<float> h = firls(order, {0.0f, 2.0f * cutoff, 2.0f * cutoff, 1.0f}, {1.0f, 1.0f, 0.0f, 0.0f});
    const std::vector<float> window = kaiser(order + 1, 5.0f);
    for (std::size_t i = 0; i < h.size(); ++i)
        h[i] = h[i] * (float(up) * window[i]);
    int half = order / 2;
    const int zeros = down - half % down;
    h.insert(h.begin(), std::size_t(zeros), 0.0f);
    half += zeros;
    delay = half / down;
    return h;
}

} // namespace

RangeResampler::RangeResampler(int up, int down, long long inputCount)
    : m_inputCount(std::max(inputCount, 0LL))
{
    if (up <= 0 || down <= 0)
        throw std::runtime_error("factors must be positive integer");
    const int divisor = std::gcd(up, down);
    m_up = up / divisor;
    m_down = down / divisor;
    if (m_up == m_down) {
        m_outputCount = m_inputCount;
        return;
    }
    // The filter has 20 taps per unit of the larger factor: a damaged header's rate (a prime
    // beyond 1 MHz, or 2147483647 Hz) would ask for tens of millions of taps or overflow.
    if (std::max(m_up, m_down) > maxResampleFactor)
        throw std::runtime_error("resampling factor too large");
    m_outputCount = (m_inputCount * m_up + m_down - 1) / m_down;

    const std::vector<float> h = conversionFilter(m_up, m_down, m_delay);
    qCDebug(lcAiDsp) << "Resampling" << m_inputCount << "samples by" << m_up << "/" << m_down << "with"
                     << h.size() << "taps, delay" << m_delay;

    // The engine's phase rows: taps of phase p reversed, zero-padded to a whole number.
    const int count = int(h.size());
    m_taps = std::max(1, (count + m_up - 1) / m_up);
    m_rows.assign(size_t(m_taps) * size_t(m_up), 0.0f);
    for (int ph = 0; ph < m_up; ++ph)
        for (int k = 0; k < m_taps && ph + k * m_up < count; ++k)
            m_rows[size_t(ph) * size_t(m_taps) + size_t(m_taps - 1 - k)] = h[size_t(ph + k * m_up)];
    m_offsets.resize(size_t(m_taps));
}

std::pair<long long, long long> RangeResampler::inputSpan(long long a, long long b) const
{
    if (b <= a)
        return {0, 0};
    if (copies())
        return {std::clamp(a, 0LL, m_inputCount), std::clamp(b, 0LL, m_inputCount)};
    const long long hist = m_taps - 1;
    const long long first = (a + m_delay) * m_down / m_up - hist;
    const long long end = (b - 1 + m_delay) * m_down / m_up + m_taps - hist;
    return {std::clamp(first, 0LL, m_inputCount), std::clamp(end, 0LL, m_inputCount)};
}

void RangeResampler::produce(long long a, long long b, const float *input, long long inputFirst, float *out)
{
    if (b <= a)
        return;
    if (copies()) {
        std::copy(input + (a - inputFirst), input + (b - inputFirst), out);
        return;
    }
    const PolyphasePlan plan{m_up, m_down, m_taps, m_delay, m_inputCount, m_rows.data(), m_offsets.data()};
    const long long hist = m_taps - 1;
#if DSP_DISPATCH
    static const bool avx = __builtin_cpu_supports("avx");
#endif
    // Blocks of outputs small enough that their input streams stay in the cache.
    const long long block = std::max<long long>(m_up, (long long)(8192 / m_up) * m_up);
    for (long long first = a; first < b; first += block) {
        const long long last = std::min(b, first + block);
        const long long base = (first + m_delay) * m_down / m_up;
        const long long end = (last - 1 + m_delay) * m_down / m_up + m_taps;
        const long long streamLength = (end - base + m_down - 1) / m_down + 1;
        m_streams.resize(size_t(streamLength) * size_t(m_down));
        // Stream r holds the padded input at base + r, base + r + down, ...; the input proper
        // starts after taps - 1 zeros, and zeros follow it.
        for (int r = 0; r < m_down; ++r) {
            float *stream = m_streams.data() + size_t(r) * size_t(streamLength);
            const long long first = base + r - hist; // input index of stream[0]
            // Stream values k with first + k * down in [0, n) and below end - hist.
            const long long from = first >= 0 ? 0 : (-first + m_down - 1) / m_down;
            const long long limit = std::min(m_inputCount, end - hist);
            const long long to = std::max(from, limit > first ? (limit - first + m_down - 1) / m_down : 0);
            std::fill(stream, stream + std::min(from, streamLength), 0.0f);
            const long long down = m_down;
            for (long long k = from; k < to; ++k)
                stream[k] = input[size_t(first + k * down - inputFirst)];
            if (to < streamLength)
                std::fill(stream + to, stream + streamLength, 0.0f);
        }
#if DSP_DISPATCH
        if (avx) {
            polyphaseBlockAvx(plan, first, last, base, m_streams.data(), streamLength, out, a);
            continue;
        }
#endif
        polyphaseBlockGeneric(plan, first, last, base, m_streams.data(), streamLength, out, a);
    }
}

namespace {

void resampleWith(int up, int down, const std::vector<float> &input, std::vector<float> &output, bool streamed)
{
    const long long n = static_cast<long long>(input.size());
    RangeResampler range(up, down, n);
    if (range.copies()) {
        output = input;
        return;
    }
    const long long outLength = range.outputCount();
    std::vector<float>().swap(output);
    output.reserve(std::size_t(outLength));
    adviseLargePages(output.data(), std::size_t(outLength) * sizeof(float));
    output.resize(std::size_t(outLength));
    if (outLength == 0)
        return;
    if (!streamed) {
        range.produce(0, outLength, input.data(), 0, output.data());
        return;
    }

    const int divisor = std::gcd(up, down);
    up /= divisor;
    down /= divisor;
    long long delay = 0;
    const std::vector<float> h = conversionFilter(up, down, delay);

    // The input is streamed through the engine and then zeros until every output exists: the
    // same values as up-sample-filter-down-sample over the whole padded signal, without a
    // padded copy of the recording.
    Resampler<float, float, float> engine(up, down, h.data(), int(h.size()));
    std::vector<float> block;
    std::vector<float> zeroBlock;
    long long skip = delay;
    long long produced = 0;
    long long consumed = 0;
    while (produced < outLength) {
        const float *src;
        long long count;
        if (consumed < n) {
            src = input.data() + consumed;
            count = std::min(blockLength, n - consumed);
        } else {
            // Only as many zeros as the missing outputs need.
            const long long missing = outLength - produced + skip;
            count = std::min(blockLength, missing * down / up + engine.tapsPerPhase() + 1);
            zeroBlock.resize(std::size_t(count), 0.0f);
            src = zeroBlock.data();
        }
        consumed += count;
        const long long expected = engine.requiredOutputCount(count);
        if (skip == 0 && produced + expected <= outLength) {
            produced += engine.apply(src, count, output.data() + produced, expected);
            continue;
        }
        block.resize(std::size_t(expected));
        const long long got = engine.apply(src, count, block.data(), expected);
        const long long from = std::min(skip, got);
        skip -= from;
        const long long take = std::min(got - from, outLength - produced);
        std::copy(block.begin() + from, block.begin() + from + take, output.begin() + produced);
        produced += take;
    }
}

} // namespace

void resample(int up, int down, const std::vector<float> &input, std::vector<float> &output)
{
    resampleWith(up, down, input, output, false);
}

void resampleStreamed(int up, int down, const std::vector<float> &input, std::vector<float> &output)
{
    resampleWith(up, down, input, output, true);
}

} // namespace Dsp
