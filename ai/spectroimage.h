#pragma once

#include <vector>

#include <QMetaType>
#include <QVector>
#include <QtGlobal>

// A two-dimensional matrix of floats holding a spectrogram: one row per time frame, one
// column per frequency bin, row-major (element (r, c) at r * cols + c). A plain value type;
// copies are deep. data always holds exactly size = rows * cols values.
class SpectroImage
{
public:
    SpectroImage() = default;
    SpectroImage(quint64 rows, quint64 cols);

    float &at(quint64 row, quint64 col) { return data[row * cols + col]; }
    float at(quint64 row, quint64 col) const { return data[row * cols + col]; }

    void clear();
    // New shape, every value 0.
    void resize(quint64 rows, quint64 cols);

    // Keeps columns start .. end - 1 of every row.
    void cropColumns(quint64 start, quint64 end);
    // Per column: subtracts the column mean and clamps at 0.
    void denoise();
    // Separable Gaussian smoothing (rows first, then columns) with mirrored borders.
    void gaussianFilter(float sigma, float truncate);
    // Rows first .. last - 1 as a new matrix.
    SpectroImage rowRange(quint64 first, quint64 last) const;
    // Mean over non-overlapping factor x factor blocks; an incomplete block at the end is dropped.
    void pool(int factor);
    // Column after column, from the last column to the first, each from row 0 down.
    std::vector<float> flatten() const;
    // v -> 10 log10(v).
    void toDecibel();
    QVector<double> toQVector() const;
    SpectroImage transposed() const;
    // Largest value, never below -1e8; smallest value, never above 1e8. NaN is skipped.
    float maxValue() const;
    float minValue() const;

    quint64 rows = 0;
    quint64 cols = 0;
    quint64 size = 0;
    std::vector<float> data;
};

Q_DECLARE_METATYPE(SpectroImage *)
