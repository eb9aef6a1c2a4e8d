#pragma once

#include <functional>
#include <memory>
#include <vector>

class QString;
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

// Fills spectro with one row per frame (windowSize samples, hop windowSize minus the
// overlap) and windowSize / 2 columns holding ln(1 + power spectral density) of bins
// 1 .. windowSize / 2, of which only the chosen columns are kept. Samples in [-1, 1) are scaled to
// bitsPerSample-bit values first. timedata is emptied (and its memory released) in every case.
void calcSpectrogram(SpectroImage *spectro, int sampleSize, int windowSize, float frameSize,
                     const QString &window, double overlap, std::vector<float> *timedata, int sampleRate,
                     int bitsPerSample, const Hooks &hooks = Hooks(), Columns columns = Columns());

} // namespace DetectorSpectrogram
