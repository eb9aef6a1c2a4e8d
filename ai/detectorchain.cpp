/*
 * Runs one recording through the detector's chain in two passes, with sliding buffers in place of
 * whole-length arrays. start fixes the sample and row counts and empties what the buffers hold.
 * measure has to follow, because the second pass subtracts its column means and reads the rows it
 * kept. After that prepare pulls data on demand: it asks flattenUpTo for denoised rows, which
 * takes kept rows or calls computeBlock, which gets its samples through ensureSamples from the
 * reader. Samples, flat rows and smooth rows are each a window given by a first index and a count.
 */
#include "ai/detectorchain.h"

#include "ai/resampler.h"
#include "ai/signalfilters.h"

#include <algorithm>
#include <cstring>

namespace {

// Room for at least count values; grows by doubling, so that growth (and its copying) is rare.
template <typename Buffer>
void reserveValues(Buffer &buffer, std::size_t count)
{
    if (buffer.size() < count)
        buffer.resize(std::max(count, 2 * buffer.size()));
}

// Drops the first count rows of the held rows of a buffer (first: the row at its start).
template <typename Buffer>
void dropRows(Buffer &rows, long long &first, long long &held, long long count,
              std::size_t columns)
{
    // Limited to the rows held, so first ends at most at the end of the old window and held does
    // not go below 0.
    count = std::min(count, held);
    if (count <= 0)
        return;
    // Source and target overlap when fewer rows go than stay, which memmove allows and memcpy does
    // not.
    std::memmove(rows.data(), rows.data() + std::size_t(count) * columns,
                 std::size_t(held - count) * columns * sizeof(float));
    first += count;
    held -= count;
}

} // namespace

DetectorChain::DetectorChain(const Settings &settings)
    : m_settings(settings),
      m_framer(settings.windowSize, settings.frameSize, settings.window, settings.overlap,
               settings.sampleRate, settings.bitsPerSample, settings.columns),
      m_kernel(SignalFilters::gaussianKernel(settings.sigma, settings.truncate))
{
    // The number of taps on each side of the middle one: 9 taps give 4.
    m_radius = static_cast<long long>(m_kernel.size() / 2);
    m_columns = m_framer.columns();
}

// Defined here, where RangeResampler is a complete type; the header has just its declaration,
// which unique_ptr cannot delete.
DetectorChain::~DetectorChain() = default;

void DetectorChain::start(long long inputCount, int inputRate, Reader reader)
{
    // The old resampler and counts go before the new resampler is made, since its constructor may
    // throw. A refused recording then leaves a chain with 0 rows and not the rows of the one
    // before.
    m_resampler.reset();
    m_reader = std::move(reader);
    m_sampleCount = 0;
    m_rows = 0;
    m_resampler = std::make_unique<Dsp::RangeResampler>(m_settings.sampleRate, inputRate, inputCount);
    m_sampleCount = m_resampler->outputCount();
    m_rows = m_framer.frameCount(m_sampleCount);
    m_samplesFirst = 0;
    m_samplesCount = 0;
    // No block has the index -1, so the block left from the last recording is not taken for one of
    // this recording.
    m_blockIndex = -1;
    m_keptRows = 0;
    m_means.assign(m_columns, 0.0f);
    m_flatFirst = 0;
    m_flatRows = 0;
    m_smoothFirst = 0;
    m_smoothRows = 0;
}

// Makes samples [first, end) available at m_samples, whose start moves to first. With [0, 1000)
// held, a call for [800, 1500) moves samples 800 to 999 to the front and reads 1000 to 1499.
bool DetectorChain::ensureSamples(long long first, long long end)
{
    long long held = m_samplesFirst + m_samplesCount;
    // A start outside the held range shares nothing usable with it, so the window begins again
    // empty at first.
    if (first < m_samplesFirst || first >= held) {
        m_samplesFirst = first;
        m_samplesCount = 0;
        held = first;
    } else if (first > m_samplesFirst) {
        const long long dead = first - m_samplesFirst;
        std::memmove(m_samples.data(), m_samples.data() + dead,
                     std::size_t(m_samplesCount - dead) * sizeof(float));
        m_samplesFirst = first;
        m_samplesCount -= dead;
    }
    if (end <= held)
        return true;
    reserveValues(m_samples, std::size_t(end - m_samplesFirst));
    float *out = m_samples.data() + m_samplesCount;
    m_samplesCount = end - m_samplesFirst;
    // Without a change of rate the reader writes straight into the sample buffer, and m_input is
    // not needed.
    if (m_resampler->copies())
        return m_reader(held, end - held, out);
    // The input samples that the outputs [held, end) depend on. When the span is empty nothing is
    // read, but produce still fills the outputs.
    const auto span = m_resampler->inputSpan(held, end);
    reserveValues(m_input, std::size_t(span.second - span.first));
    if (span.second > span.first && !m_reader(span.first, span.second - span.first, m_input.data()))
        return false;
    m_resampler->produce(held, end, m_input.data(), span.first, out);
    return true;
}

// Fills m_block with the rows of one block of frames. With a window and frame of 1024 and a hop of
// 256, block 0 needs samples 0 to 66303 and block 1 starts at 65536, so 768 samples are carried
// over by ensureSamples. The last block may have fewer frames; block has to start below m_rows.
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
    // Unset until the rows are complete, so that a failed read does not leave m_block marked as
    // valid.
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

// Goes through all blocks once, summing columns and storing the leading rows in m_kept. m_keptRows
// counts on from the 0 set by start, so each run needs a start before it. The means are written at
// the end: after a cancel or a failed read they are still 0.
DetectorChain::Status DetectorChain::measure(const DetectorSpectrogram::Hooks &hooks)
{
    std::vector<float> sums(m_columns, 0.0f);
    const long long blockFrames = DetectorSpectrogram::Framer::blockFrames;
    // This is 0 below 100 rows, where the test of m_rows further down keeps it from being used as
    // a divisor.
    const long long frameStep = m_rows / 100;
    // Whole rows that fit into keptBytes: 96 MiB with 100 columns of 4 bytes give 251658 rows.
    // Without columns the division would be by 0.
    const long long keptCapacity = std::min(
        m_rows,
        m_columns == 0 ? 0 : static_cast<long long>(m_settings.keptBytes / (m_columns * sizeof(float))));
    // One allocation, without copying what a smaller one held: the largest buffer of the chain.
    if (m_kept.size() < std::size_t(keptCapacity) * m_columns) {
        Buffer().swap(m_kept);
        m_kept.resize(std::size_t(keptCapacity) * m_columns);
    }
    for (long long block = 0; block * blockFrames < m_rows; ++block) {
        if (!computeBlock(block))
            return Status::ReadFailed;
        const long long firstFrame = block * blockFrames;
        const long long frames = std::min(blockFrames, m_rows - firstFrame);
        // Falls to 0 once the store is full. The kept rows are therefore the unbroken range from
        // row 0 to m_keptRows - 1, on which flattenUpTo relies.
        const long long keep = std::min(frames, keptCapacity - m_keptRows);
        if (keep > 0) {
            std::copy_n(m_block.data(), std::size_t(keep) * m_columns,
                        m_kept.data() + std::size_t(m_keptRows) * m_columns);
            m_keptRows += keep;
        }
        // Column sums row after row, as denoise forms them.
        for (long long f = 0; f < frames; ++f) {
            // Float sums depend on the order of their terms, so another loop order could change
            // the last bits of the means.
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

// Appends denoised rows to m_flat until it reaches row end, going on from the last row held. Needs
// the means of measure.
bool DetectorChain::flattenUpTo(long long end)
{
    const long long blockFrames = DetectorSpectrogram::Framer::blockFrames;
    const int radius = int(m_radius);
    long long next = m_flatFirst + m_flatRows;
    while (next < end) {
        // Rows the first pass kept, else the block of frames computed again.
        const bool kept = next < m_keptRows;
        const long long block = next / blockFrames;
        if (!kept && !computeBlock(block))
            return false;
        // Stops where the current source of rows ends. With 1000 kept rows and end 1100, the
        // rounds take rows up to 999 from m_kept, 1000 to 1023 from block 3 and 1024 to 1099 from
        // block 4.
        const long long upTo = std::min(end, kept ? m_keptRows : (block + 1) * blockFrames);
        for (; next < upTo; ++next) {
            const float *raw = kept ? m_kept.data() + std::size_t(next) * m_columns
                                    : m_block.data() + std::size_t(next - block * blockFrames) * m_columns;
            // May move the buffer, so the row pointer is taken after it, for each row anew.
            reserveValues(m_flat, std::size_t(m_flatRows + 1) * m_columns);
            float *row = m_flat.data() + std::size_t(m_flatRows) * m_columns;
            ++m_flatRows;
            for (std::size_t c = 0; c < m_columns; ++c)
                row[c] = std::max(0.0f, raw[c] - m_means[c]);
            // The mirrored copy in m_extended is the input of the convolution, which can therefore
            // write its result over the row itself.
            SignalFilters::mirrorExtend(row, 1, m_columns, radius, m_extended);
            SignalFilters::convolve(m_extended, m_kernel, row, 1, m_columns);
        }
    }
    return true;
}

// Moves the smoothed window to start at first and extends it to last, reusing the rows already
// there. A first inside the window or right at its end continues it; any other starts it again.
DetectorChain::Status DetectorChain::prepare(long long first, long long last,
                                             const DetectorSpectrogram::Hooks &hooks)
{
    first = std::clamp(first, 0LL, m_rows);
    last = std::clamp(last, first, m_rows);
    const std::size_t cols = m_columns;
    long long smoothEnd = m_smoothFirst + m_smoothRows;
    if (first < m_smoothFirst || first > smoothEnd) {
        // Not the rows that follow: the smoothing starts again at first.
        m_smoothFirst = first;
        m_smoothRows = 0;
        smoothEnd = first;
        // The earliest row the kernel reads for first: with radius 4 and first 100 it is 96. With
        // no more rows than the radius, mirroring can reach any row, so all are held from row 0.
        // Flat rows already held are kept if flatFrom falls among them or directly after them.
        const long long flatFrom = m_rows > m_radius ? std::max(0LL, first - m_radius) : 0;
        if (flatFrom < m_flatFirst || flatFrom > m_flatFirst + m_flatRows) {
            m_flatFirst = flatFrom;
            m_flatRows = 0;
        }
    } else {
        dropRows(m_smooth, m_smoothFirst, m_smoothRows, first - m_smoothFirst, cols);
    }

    const std::size_t taps = m_kernel.size();
    const long long blockFrames = DetectorSpectrogram::Framer::blockFrames;
    for (long long j = smoothEnd; j < last; ++j) {
        // The kernel reaches m_radius rows ahead, so row j needs flat rows up to j + m_radius, cut
        // at the end of the recording.
        if (!flattenUpTo(std::min(m_rows, j + m_radius + 1)))
            return Status::ReadFailed;
        // Along time as gaussianFilter sums it: tap after tap over rows mirrored at both ends.
        reserveValues(m_smooth, std::size_t(m_smoothRows + 1) * cols);
        float *out = m_smooth.data() + std::size_t(m_smoothRows) * cols;
        ++m_smoothRows;
        // The reserved memory may hold values of earlier rows, and addScaled adds to what is
        // there.
        std::fill(out, out + cols, 0.0f);
        for (std::size_t m = 0; m < taps; ++m) {
            // With radius 4, tap 0 of row 0 asks for row -4, which mirrorIndex turns into a row of
            // the recording.
            const long long q = static_cast<long long>(
                SignalFilters::mirrorIndex(j + static_cast<long long>(m) - m_radius, std::size_t(m_rows)));
            const float *src = m_flat.data() + std::size_t(q - m_flatFirst) * cols;
            SignalFilters::addScaled(out, src, m_kernel[m], cols);
        }
        // Rows that no later row reads again (with fewer rows than the radius every row is read),
        // let go once they outnumber the rows kept, so that the rows kept move seldom.
        const long long dead = j + 1 - m_radius - m_flatFirst;
        // With radius 4 and rows held from 0, row 11 is the first to trigger this: 16 rows are
        // held, 8 of them dead, and the 8 that stay move to the front.
        if (m_rows > m_radius && dead > 0 && (dead >= m_flatRows - dead || dead >= 4096))
            dropRows(m_flat, m_flatFirst, m_flatRows, dead, cols);
        // The row just finished is already counted, so a prepare after a cancel can go on behind
        // it.
        if ((j + 1) % blockFrames == 0 && hooks.eventPoint && hooks.eventPoint())
            return Status::Canceled;
    }
    return Status::Done;
}

// There is no range check: j has to lie in the window of the last prepare. The pointer holds until
// the next prepare, which may move rows or reallocate the buffer.
const float *DetectorChain::row(long long j) const
{
    return m_smooth.data() + std::size_t(j - m_smoothFirst) * m_columns;
}
