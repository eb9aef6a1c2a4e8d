#pragma once

#include <algorithm>
#include <stdexcept>
#include <utility>
#include <vector>

// Polyphase engine: up-samples by upFactor (zeros between samples), filters with the given
// coefficients and keeps every downFactor-th value, computing only the non-zero products.
// Blocks can be fed one after the other; the stream carries on across block borders.
template <class TIn, class TOut, class TCoef> class Resampler
{
public:
    Resampler(int upFactor, int downFactor, const TCoef *coefs, int coefCount)
        : m_upFactor(upFactor), m_downFactor(downFactor)
    {
        const int count = std::max(coefCount, 0);
        m_paddedLength = std::max(1, (count + upFactor - 1) / upFactor) * upFactor;
        m_tapsPerPhase = m_paddedLength / upFactor;
        m_phaseCoefs.assign(std::size_t(m_paddedLength), TCoef(0));
        for (int p = 0; p < upFactor; ++p)
            for (int k = 0; k < m_tapsPerPhase && p + k * upFactor < count; ++k)
                m_phaseCoefs[std::size_t(p * m_tapsPerPhase + (m_tapsPerPhase - 1 - k))] =
                    coefs[p + k * upFactor];
        m_history.assign(std::size_t(m_tapsPerPhase - 1), TIn(0));
    }

    int upFactor() const { return m_upFactor; }
    int downFactor() const { return m_downFactor; }
    int tapsPerPhase() const { return m_tapsPerPhase; }

    long long requiredOutputCount(long long n) const
    {
        const long long total = n * m_upFactor;
        long long count = total / m_downFactor;
        if (m_phase + m_upFactor * m_inputOffset < total % m_downFactor)
            ++count;
        return count;
    }

    long long apply(const TIn *input, long long n, TOut *output, long long capacity)
    {
        if (capacity < requiredOutputCount(n))
            throw std::invalid_argument("Not enough output samples");

        const long long hist = m_tapsPerPhase - 1;
        const std::size_t taps = std::size_t(m_tapsPerPhase);
        long long x = m_inputOffset;
        long long written = 0;

        // Windows that reach back into the previous block read from history followed by the
        // first inputs of this block.
        if (x < hist && x < n) {
            const long long head = std::min(n, hist);
            m_stitched.assign(m_history.begin(), m_history.end());
            m_stitched.insert(m_stitched.end(), input, input + head);
            while (x < hist && x < n) {
                output[written++] = dot(m_stitched.data() + x, phaseRow(m_phase), taps);
                advance(x);
            }
        }

        // Four outputs at a time: independent sums in their own order, so the result is the
        // same as one at a time.
        while (x < n) {
            long long xs[4];
            int phases[4];
            xs[0] = x;
            phases[0] = m_phase;
            int count = 1;
            long long nx = x;
            int nphase = m_phase;
            while (count < 4) {
                nphase += m_downFactor;
                nx += nphase / m_upFactor;
                nphase %= m_upFactor;
                if (nx >= n)
                    break;
                xs[count] = nx;
                phases[count] = nphase;
                ++count;
            }
            if (count == 4) {
                const TIn *w0 = input + (xs[0] - hist), *w1 = input + (xs[1] - hist);
                const TIn *w2 = input + (xs[2] - hist), *w3 = input + (xs[3] - hist);
                const TCoef *c0 = phaseRow(phases[0]), *c1 = phaseRow(phases[1]);
                const TCoef *c2 = phaseRow(phases[2]), *c3 = phaseRow(phases[3]);
                TOut a0 = 0, a1 = 0, a2 = 0, a3 = 0;
                for (std::size_t t = 0; t < taps; ++t) {
                    a0 += w0[t] * c0[t];
                    a1 += w1[t] * c1[t];
                    a2 += w2[t] * c2[t];
                    a3 += w3[t] * c3[t];
                }
                output[written++] = a0;
                output[written++] = a1;
                output[written++] = a2;
                output[written++] = a3;
                for (int i = 0; i < 4; ++i)
                    advance(x);
            } else {
                output[written++] = dot(input + (x - hist), phaseRow(m_phase), taps);
                advance(x);
            }
        }
        m_inputOffset = x - n;

        if (hist > 0) {
            if (n < hist) {
                std::copy(m_history.begin() + n, m_history.end(), m_history.begin());
                std::copy(input, input + n, m_history.end() - n);
            } else {
                std::copy(input + (n - hist), input + n, m_history.begin());
            }
        }
        return written;
    }

private:
    const TCoef *phaseRow(int phase) const
    {
        return m_phaseCoefs.data() + std::size_t(phase) * std::size_t(m_tapsPerPhase);
    }

    static TOut dot(const TIn *window, const TCoef *coefs, std::size_t taps)
    {
        TOut acc = 0;
        for (std::size_t t = 0; t < taps; ++t)
            acc += window[t] * coefs[t];
        return acc;
    }

    void advance(long long &x)
    {
        m_phase += m_downFactor;
        x += m_phase / m_upFactor;
        m_phase %= m_upFactor;
    }

    int m_upFactor;
    int m_downFactor;
    std::vector<TCoef> m_phaseCoefs;
    std::vector<TIn> m_history;
    std::vector<TIn> m_stitched;
    int m_paddedLength = 0;
    int m_tapsPerPhase = 0;
    int m_phase = 0;
    long long m_inputOffset = 0;
};

// Rational sample-rate conversion for the detector, in single precision.
namespace Dsp {

// The largest factor (after reduction) that resample accepts: 20 million filter taps.
constexpr int maxResampleFactor = 1000000;

// output = input converted by up / down, the filter delay removed so that output sample 0
// lines up with input sample 0; ceil(n * up / down) values. Throws std::runtime_error
// "factors must be positive integer" for a factor below 1 and "resampling factor too large"
// for a reduced factor above maxResampleFactor.
void resample(int up, int down, const std::vector<float> &input, std::vector<float> &output);

// The same conversion through the streaming engine below, one window at a time: the form the
// vectorised one above must match bit for bit.
void resampleStreamed(int up, int down, const std::vector<float> &input, std::vector<float> &output);

// The conversion of resample for any range of its output, from the input samples that range
// reads: a recording goes through a block at a time, with values equal to resample's bit for bit.
class RangeResampler
{
public:
    // Throws as resample does for factors it refuses; equal factors copy the input.
    RangeResampler(int up, int down, long long inputCount);

    long long outputCount() const { return m_outputCount; }
    bool copies() const { return m_up == m_down; }
    // The input samples [first, end) that outputs [a, b) read, clamped to the input.
    std::pair<long long, long long> inputSpan(long long a, long long b) const;
    // Outputs [a, b) into out; input holds samples [span.first, span.second) of inputSpan(a, b).
    void produce(long long a, long long b, const float *input, long long inputFirst, float *out);

private:
    int m_up = 1;
    int m_down = 1;
    int m_taps = 1;
    long long m_delay = 0;
    long long m_inputCount = 0;
    long long m_outputCount = 0;
    std::vector<float> m_rows;
    std::vector<long long> m_offsets;
    std::vector<float> m_streams;
};

// Least-squares linear-phase FIR of order n (n + 1 taps) for piecewise linear bands; band
// edges as fractions of the Nyquist frequency, unit weight in every band.
std::vector<float> firls(int order, const std::vector<float> &bandEdges,
                         const std::vector<float> &amplitudes);

// Kaiser window of the given length.
std::vector<float> kaiser(int length, float beta);

// Up-sample, filter, down-sample in one go, including the filter's full tail.
void upfirdn(int up, int down, const std::vector<float> &input, const std::vector<float> &filter,
             std::vector<float> &output);

} // namespace Dsp
