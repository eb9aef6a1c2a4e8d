#pragma once

#include <cstddef>
#include <functional>
#include <memory>
#include <vector>

class QString;
class RealFft;
class SpectroImage;

namespace DetectorSpectrogram {

// What the caller does between frames. eventPoint lets the caller's thread serve its pending
// events and returns true when the computation is to stop; progress receives 0 .. 9.
struct Hooks
{
    std::function<bool()> eventPoint;
    std::function<void(int)> progress;
};

// The columns kept of each row: [first, end), clamped to the row.
struct Columns
{
    unsigned long long first = 0;
    unsigned long long end = ~0ull;
};

// The rows of the detector spectrogram for frames taken from any part of a signal: what
// calcSpectrogram computes for the whole signal, a block of frames at a time. A frame of the
// transform's batch keeps its place there when the blocks start at multiples of blockFrames, so
// rows computed apart equal the whole signal's bit for bit.
class Framer
{
public:
    static constexpr int blockFrames = 256;

    Framer(int windowSize, float frameSize, const QString &window, double overlap, int sampleRate,
           int bitsPerSample, Columns columns = Columns());
    ~Framer();
    Framer(const Framer &) = delete;
    Framer &operator=(const Framer &) = delete;

    int hop() const { return m_hop; }
    // Samples of frame j: [j * hop + lead, j * hop + lead + length).
    int lead() const { return m_lead; }
    int length() const { return m_length; }
    int windowSize() const { return m_windowSize; }
    std::size_t columns() const { return m_kept; }
    long long frameCount(long long samples) const;
    // Rows of frames j0 .. j0 + count - 1 (count at most blockFrames) into rows (count x columns);
    // frameStart points at sample j0 * hop + lead. False when the transform cannot run.
    bool rows(const float *frameStart, int count, float *rows);

private:
    int m_windowSize = 0;
    int m_length = 0;
    int m_hop = 0;
    int m_lead = 0;
    int m_bins = 0;
    std::size_t m_first = 0;
    std::size_t m_kept = 0;
    float m_scale = 0.0f;
    std::unique_ptr<RealFft> m_fft;
    std::vector<float> m_weights;
};

// Fills spectro with one row per frame (windowSize samples, hop windowSize minus the
// overlap) and windowSize / 2 columns holding ln(1 + power spectral density) of bins
// 1 .. windowSize / 2, of which only the chosen columns are kept. Samples in [-1, 1) are scaled to
// bitsPerSample-bit values first. timedata is emptied (and its memory released) in every case.
void calcSpectrogram(SpectroImage *spectro, int sampleSize, int windowSize, float frameSize,
                     const QString &window, double overlap, std::vector<float> *timedata, int sampleRate,
                     int bitsPerSample, const Hooks &hooks = Hooks(), Columns columns = Columns());

} // namespace DetectorSpectrogram
