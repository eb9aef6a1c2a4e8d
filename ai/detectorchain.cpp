#include "ai/detectorchain.h"

#include "ai/resampler.h"
#include "ai/signalfilters.h"

#include <algorithm>

namespace {

// Drops the rows before keep (of `first` on) from a row buffer, but only once they outnumber the
// rows kept: the rows kept move seldom.
void dropRows(std::vector<float> &rows, long long &first, long long keep, std::size_t columns)
{
    const long long dead = keep - first;
    const long long held = columns == 0 ? 0 : static_cast<long long>(rows.size() / columns);
    if (dead <= 0 || (dead < held - dead && dead < 4096))
        return;
    const long long gone = std::min(dead, held);
    rows.erase(rows.begin(), rows.begin() + std::ptrdiff_t(std::size_t(gone) * columns));
    first += gone;
}

} // namespace

DetectorChain::DetectorChain(const Settings &settings)
    : m_settings(settings),
      m_framer(settings.windowSize, settings.frameSize, settings.window, settings.overlap,
               settings.sampleRate, settings.bitsPerSample, settings.columns),
      m_kernel(SignalFilters::gaussianKernel(settings.sigma, settings.truncate))
{
    m_radius = static_cast<long long>(m_kernel.size() / 2);
    m_columns = m_framer.columns();
}

DetectorChain::~DetectorChain() = default;

void DetectorChain::start(long long inputCount, int inputRate, Reader reader)
{
    m_resampler.reset();
    m_reader = std::move(reader);
    m_sampleCount = 0;
    m_rows = 0;
    m_resampler = std::make_unique<Dsp::RangeResampler>(m_settings.sampleRate, inputRate, inputCount);
    m_sampleCount = m_resampler->outputCount();
    m_rows = m_framer.frameCount(m_sampleCount);
    m_samples.clear();
    m_samplesFirst = 0;
    m_blockIndex = -1;
    m_means.assign(m_columns, 0.0f);
    m_flat.clear();
    m_flatFirst = 0;
    m_smooth.clear();
    m_smoothFirst = 0;
}

bool DetectorChain::ensureSamples(long long first, long long end)
{
    long long held = m_samplesFirst + static_cast<long long>(m_samples.size());
    if (first < m_samplesFirst || first >= held) {
        m_samples.clear();
        m_samplesFirst = first;
        held = first;
    } else if (first > m_samplesFirst) {
        m_samples.erase(m_samples.begin(), m_samples.begin() + std::ptrdiff_t(first - m_samplesFirst));
        m_samplesFirst = first;
    }
    if (end <= held)
        return true;
    const std::size_t old = m_samples.size();
    m_samples.resize(std::size_t(end - m_samplesFirst));
    float *out = m_samples.data() + old;
    if (m_resampler->copies())
        return m_reader(held, end - held, out);
    const auto span = m_resampler->inputSpan(held, end);
    m_input.resize(std::size_t(span.second - span.first));
    if (span.second > span.first && !m_reader(span.first, span.second - span.first, m_input.data()))
        return false;
    m_resampler->produce(held, end, m_input.data(), span.first, out);
    return true;
}

bool DetectorChain::computeBlock(long long block)
{
    if (block == m_blockIndex)
        return true;
    const long long blockFrames = DetectorSpectrogram::Framer::blockFrames;
    const long long firstFrame = block * blockFrames;
    const int frames = int(std::min(blockFrames, m_rows - firstFrame));
    const long long hop = m_framer.hop();
    const long long first = firstFrame * hop + m_framer.lead();
    const long long end = (firstFrame + frames - 1) * hop + m_framer.lead() + m_framer.length();
    m_blockIndex = -1;
    if (!ensureSamples(first, end))
        return false;
    m_block.resize(std::size_t(blockFrames) * m_columns);
    // A transform that cannot run leaves its rows 0, as in the whole spectrogram.
    if (!m_framer.rows(m_samples.data() + (first - m_samplesFirst), frames, m_block.data()))
        std::fill(m_block.begin(), m_block.end(), 0.0f);
    m_blockIndex = block;
    return true;
}

DetectorChain::Status DetectorChain::measure(const DetectorSpectrogram::Hooks &hooks)
{
    std::vector<float> sums(m_columns, 0.0f);
    const long long blockFrames = DetectorSpectrogram::Framer::blockFrames;
    const long long frameStep = m_rows / 100;
    for (long long block = 0; block * blockFrames < m_rows; ++block) {
        if (!computeBlock(block))
            return Status::ReadFailed;
        const long long firstFrame = block * blockFrames;
        const long long frames = std::min(blockFrames, m_rows - firstFrame);
        // Column sums row after row, as denoise forms them.
        for (long long f = 0; f < frames; ++f) {
            const float *row = m_block.data() + std::size_t(f) * m_columns;
            for (std::size_t c = 0; c < m_columns; ++c)
                sums[c] += row[c];
        }
        if (hooks.progress && m_rows >= 100)
            for (long long j = firstFrame; j < firstFrame + frames; ++j)
                if (j % frameStep == 0)
                    hooks.progress(int((10 * j) / m_rows));
        if (hooks.eventPoint && hooks.eventPoint())
            return Status::Canceled;
    }
    const float count = float(m_rows);
    for (std::size_t c = 0; c < m_columns; ++c)
        m_means[c] = m_rows > 0 ? sums[c] / count : 0.0f;
    return Status::Done;
}

bool DetectorChain::flattenUpTo(long long end)
{
    const long long blockFrames = DetectorSpectrogram::Framer::blockFrames;
    const int radius = int(m_radius);
    long long next =
        m_flatFirst + static_cast<long long>(m_flat.size() / std::max<std::size_t>(m_columns, 1));
    while (next < end) {
        const long long block = next / blockFrames;
        if (!computeBlock(block))
            return false;
        const long long upTo = std::min(end, (block + 1) * blockFrames);
        for (; next < upTo; ++next) {
            const float *raw = m_block.data() + std::size_t(next - block * blockFrames) * m_columns;
            const std::size_t at = m_flat.size();
            m_flat.resize(at + m_columns);
            float *row = m_flat.data() + at;
            for (std::size_t c = 0; c < m_columns; ++c)
                row[c] = std::max(0.0f, raw[c] - m_means[c]);
            SignalFilters::mirrorExtend(row, 1, m_columns, radius, m_extended);
            SignalFilters::convolve(m_extended, m_kernel, row, 1, m_columns);
        }
    }
    return true;
}

DetectorChain::Status DetectorChain::prepare(long long first, long long last,
                                             const DetectorSpectrogram::Hooks &hooks)
{
    first = std::clamp(first, 0LL, m_rows);
    last = std::clamp(last, first, m_rows);
    const std::size_t cols = m_columns;
    long long smoothEnd = m_smoothFirst + static_cast<long long>(cols == 0 ? 0 : m_smooth.size() / cols);
    if (first < m_smoothFirst || first > smoothEnd) {
        // Not the rows that follow: the smoothing starts again at first.
        m_smooth.clear();
        m_smoothFirst = first;
        smoothEnd = first;
        const long long flatFrom = m_rows > m_radius ? std::max(0LL, first - m_radius) : 0;
        const long long flatEnd = m_flatFirst + static_cast<long long>(cols == 0 ? 0 : m_flat.size() / cols);
        if (flatFrom < m_flatFirst || flatFrom > flatEnd) {
            m_flat.clear();
            m_flatFirst = flatFrom;
        }
    } else if (first > m_smoothFirst) {
        m_smooth.erase(m_smooth.begin(),
                       m_smooth.begin() + std::ptrdiff_t(std::size_t(first - m_smoothFirst) * cols));
        m_smoothFirst = first;
    }

    const std::size_t taps = m_kernel.size();
    const long long blockFrames = DetectorSpectrogram::Framer::blockFrames;
    for (long long j = smoothEnd; j < last; ++j) {
        if (!flattenUpTo(std::min(m_rows, j + m_radius + 1)))
            return Status::ReadFailed;
        // Along time as gaussianFilter sums it: tap after tap over rows mirrored at both ends.
        const std::size_t at = m_smooth.size();
        m_smooth.resize(at + cols, 0.0f);
        float *out = m_smooth.data() + at;
        for (std::size_t m = 0; m < taps; ++m) {
            const long long q = static_cast<long long>(
                SignalFilters::mirrorIndex(j + static_cast<long long>(m) - m_radius, std::size_t(m_rows)));
            const float *src = m_flat.data() + std::size_t(q - m_flatFirst) * cols;
            SignalFilters::addScaled(out, src, m_kernel[m], cols);
        }
        // Rows that no later row reads again; with fewer rows than the radius every row is read.
        if (m_rows > m_radius)
            dropRows(m_flat, m_flatFirst, std::max(0LL, j + 1 - m_radius), cols);
        if ((j + 1) % blockFrames == 0 && hooks.eventPoint && hooks.eventPoint())
            return Status::Canceled;
    }
    return Status::Done;
}

const float *DetectorChain::row(long long j) const
{
    return m_smooth.data() + std::size_t(j - m_smoothFirst) * m_columns;
}
