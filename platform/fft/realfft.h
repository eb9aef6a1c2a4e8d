#pragma once

#include <memory>
#include <vector>

class QString;

// Window functions that the real FFT can apply before a transform. Symmetric windows of
// length m: w[i] = a - (1 - a) * cos(2 pi i / (m - 1)), a = 0.5 for Hann, 0.54 for Hamming.
class FftWindow
{
public:
    enum Kind
    {
        Rectangular,
        Hann,
        Hamming
    };

    // "Hann" or "Hamming", compared without surrounding blanks, in any case and without the
    // word "function"; any other name gives a rectangular window.
    static Kind kindFromName(const QString &name);

    FftWindow(Kind kind, int length);

    Kind kind() const { return m_kind; }
    int length() const { return int(m_values.size()); }
    const std::vector<float> &values() const { return m_values; }

    // Multiplies length() values in place.
    void apply(float *data) const;

private:
    Kind m_kind;
    std::vector<float> m_values;
};

// Forward real FFT of a power-of-two size, not normalised:
// X[k] = sum over t of x[t] * exp(-2 pi i k t / n).
// Output layout for n inputs, written into n values:
//   out[k]         real part of bin k, k = 0 .. n/2
//   out[n/2 + k]   imaginary part of bin k, k = 1 .. n/2 - 1
// The imaginary parts of bins 0 and n/2 are always 0 and are not stored; a caller that
// keeps one more float after the n values can use it as the Nyquist imaginary part.
class RealFft
{
public:
    enum SizeStatus
    {
        FixedSize,    // a power of two with a prepared fast path
        VariableSize, // a power of two beyond the prepared range, still transformed
        InvalidSize   // not a power of two (or below 2): transforms do nothing
    };

    virtual ~RealFft() = default;

    virtual SizeStatus setSize(int n) = 0;
    virtual int size() const = 0;

    // Chooses the window that every later forward transform applies to its input in place;
    // returns false (and uses no window) for an unknown name.
    virtual bool setWindowFunction(const QString &name) = 0;

    // Windows input (in place) and transforms it into output (n values, layout above).
    // Returns false when no valid size is set.
    virtual bool forwardTransform(float *input, float *output) = 0;

    // Power |X[k]|^2 of bins k = first + 1 .. first + bins for count frames of one signal (all of
    // 1 .. n/2 with first 0 and bins n/2). Frame j holds the length values from samples + j * hop,
    // multiplied by weights (the window and any scale in one), and zeros up to n; the window of
    // setWindowFunction is not applied. Writes count rows of bins values to powers. Returns false
    // when no valid size is set, length exceeds it or the bins lie outside 1 .. n/2.
    virtual bool framePowers(const float *samples, long long hop, int count, const float *weights, int length,
                             int first, int bins, float *powers) = 0;
};

// The one place where the FFT backend is chosen.
std::unique_ptr<RealFft> createRealFft();
