#include "ai/spectroimage.h"

#include <algorithm>
#include <cmath>
#include <cstring>

#include "ai/signalfilters.h"
#include "wav/largepages.h"

SpectroImage::SpectroImage(quint64 rows, quint64 cols)
{
    resize(rows, cols);
}

void SpectroImage::clear()
{
    rows = 0;
    cols = 0;
    size = 0;
    data.clear();
}

void SpectroImage::resize(quint64 newRows, quint64 newCols)
{
    rows = newRows;
    cols = newCols;
    size = rows * cols;
    if (size > data.capacity()) {
        // A long recording's spectrogram is hundreds of megabytes: large pages spare most of
        // the page faults of filling it.
        std::vector<float>().swap(data);
        data.reserve(size);
        adviseLargePages(data.data(), size * sizeof(float));
    }
    data.assign(size, 0.0f);
}

void SpectroImage::cropColumns(quint64 start, quint64 end)
{
    end = std::min(end, cols);
    start = std::min(start, end);
    const quint64 newCols = end - start;
    // Rows move towards the front only, so the content is compacted in place: no second matrix
    // of a long recording's size is needed.
    float *d = data.data();
    for (quint64 r = 0; r < rows; ++r)
        std::memmove(d + r * newCols, d + r * cols + start, newCols * sizeof(float));
    data.resize(rows * newCols);
    cols = newCols;
    size = rows * cols;
}

void SpectroImage::denoise()
{
    if (rows == 0)
        return;
    // Column sums gathered row by row: the same order per column, but cache-friendly.
    std::vector<float> means(cols, 0.0f);
    for (quint64 r = 0; r < rows; ++r) {
        const float *row = data.data() + r * cols;
        for (quint64 c = 0; c < cols; ++c)
            means[c] += row[c];
    }
    const float count = float(rows);
    for (float &m : means)
        m /= count;
    for (quint64 r = 0; r < rows; ++r) {
        float *row = data.data() + r * cols;
        for (quint64 c = 0; c < cols; ++c)
            row[c] = std::max(0.0f, row[c] - means[c]);
    }
}

void SpectroImage::gaussianFilter(float sigma, float truncate)
{
    if (size == 0)
        return;
    const std::vector<float> kernel = SignalFilters::gaussianKernel(sigma, truncate);
    const int radius = int(kernel.size() / 2);

    std::vector<float> extended;
    for (quint64 r = 0; r < rows; ++r) {
        float *row = data.data() + r * cols;
        SignalFilters::mirrorExtend(row, 1, cols, radius, extended);
        SignalFilters::convolve(extended, kernel, row, 1, cols);
    }
    // Along the columns a whole row at a time: every value sums the same taps in the same order
    // as a pass column by column would, but rows are read in memory order. Output row j needs the
    // original rows from j - radius on; those already overwritten are kept in a ring.
    const std::size_t taps = kernel.size();
    const quint64 ringRows = quint64(radius) + 1;
    std::vector<float> ring(std::size_t(ringRows * cols));
    std::vector<float> out(static_cast<std::size_t>(cols));
    for (quint64 j = 0; j < rows; ++j) {
        std::fill(out.begin(), out.end(), 0.0f);
        for (std::size_t m = 0; m < taps; ++m) {
            const quint64 q = SignalFilters::mirrorIndex(
                static_cast<long long>(j) + static_cast<long long>(m) - radius, rows);
            const float *src = q < j ? ring.data() + (q % ringRows) * cols : data.data() + q * cols;
            SignalFilters::addScaled(out.data(), src, kernel[m], std::size_t(cols));
        }
        float *row = data.data() + j * cols;
        std::copy(row, row + cols, ring.data() + (j % ringRows) * cols);
        std::copy(out.begin(), out.end(), row);
    }
}

SpectroImage SpectroImage::rowRange(quint64 first, quint64 last) const
{
    last = std::min(last, rows);
    first = std::min(first, last);
    SpectroImage part;
    part.rows = last - first;
    part.cols = cols;
    part.size = part.rows * part.cols;
    part.data.assign(data.begin() + std::ptrdiff_t(first * cols), data.begin() + std::ptrdiff_t(last * cols));
    return part;
}

void SpectroImage::pool(int factor)
{
    if (factor < 1)
        return;
    const quint64 f = quint64(factor);
    const quint64 newRows = rows / f;
    const quint64 newCols = cols / f;
    const double area = double(factor) * double(factor);
    std::vector<float> pooled(newRows * newCols);
    for (quint64 i = 0; i < newRows; ++i) {
        for (quint64 c = 0; c < newCols; ++c) {
            float sum = 0.0f;
            for (quint64 bc = c * f; bc < c * f + f; ++bc)
                for (quint64 br = i * f; br < i * f + f; ++br)
                    sum += data[br * cols + bc];
            pooled[i * newCols + c] = float(double(sum) / area);
        }
    }
    data.swap(pooled);
    rows = newRows;
    cols = newCols;
    size = rows * cols;
}

std::vector<float> SpectroImage::flatten() const
{
    std::vector<float> out;
    out.reserve(size);
    for (quint64 c = cols; c-- > 0;)
        for (quint64 r = 0; r < rows; ++r)
            out.push_back(data[r * cols + c]);
    return out;
}

void SpectroImage::toDecibel()
{
    for (float &v : data)
        v = 10.0f * std::log10(v);
}

QVector<double> SpectroImage::toQVector() const
{
    QVector<double> out;
    out.reserve(int(size));
    for (float v : data)
        out.append(double(v));
    return out;
}

SpectroImage SpectroImage::transposed() const
{
    SpectroImage t(cols, rows);
    for (quint64 r = 0; r < rows; ++r)
        for (quint64 c = 0; c < cols; ++c)
            t.data[c * rows + r] = data[r * cols + c];
    return t;
}

float SpectroImage::maxValue() const
{
    float result = -1e8f;
    for (float v : data)
        if (v > result)
            result = v;
    return result;
}

float SpectroImage::minValue() const
{
    float result = 1e8f;
    for (float v : data)
        if (v < result)
            result = v;
    return result;
}
