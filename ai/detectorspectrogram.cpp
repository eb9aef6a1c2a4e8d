#include "ai/detectorspectrogram.h"

#include <algorithm>
#include <cmath>
#include <memory>

#include <QString>

#include "ai/dsplogging.h"
#include "ai/logpower.h"
#include "ai/spectroimage.h"
#include "platform/fft/realfft.h"

namespace DetectorSpectrogram {

namespace {

void releaseSamples(std::vector<float> *timedata)
{
    std::vector<float>().swap(*timedata);
}

} // namespace

void calcSpectrogram(SpectroImage *spectro, int sampleSize, int windowSize, float frameSize,
                     const QString &window, double overlap, std::vector<float> *timedata, int sampleRate,
                     int bitsPerSample, const Hooks &hooks, Columns columns)
{
    qCDebug(lcAiDsp) << "AI spectrogram calculation";
    if (!spectro || !timedata)
        return;

    const int windowLength = std::min(int(float(windowSize) / (100.0f / frameSize)), windowSize);
    const int overlapSamples = int(double(windowSize) / (100.0 / overlap));
    const int hop = windowSize - overlapSamples;
    // Never read beyond the samples that are really there.
    const long long available = std::min<long long>(sampleSize, static_cast<long long>(timedata->size()));

    long long frameCount = 0;
    if (windowSize >= 2 && windowLength >= 1 && hop >= 1 && available >= windowSize)
        frameCount = (available - windowSize) / hop + 1;
    else if (hop < 1)
        qCDebug(lcAiDsp) << "Spectrogram overlap leaves no hop between frames";

    const int bins = std::max(windowSize / 2, 0);
    const std::size_t end = std::size_t(std::min<unsigned long long>(columns.end, (unsigned long long)bins));
    const std::size_t first = std::size_t(std::min<unsigned long long>(columns.first, end));
    const std::size_t kept = end - first;
    spectro->clear();
    spectro->resize(quint64(frameCount), quint64(kept));
    if (frameCount == 0) {
        releaseSamples(timedata);
        return;
    }

    std::unique_ptr<RealFft> fft = createRealFft();
    const RealFft::SizeStatus status = fft->setSize(windowSize);
    if (status == RealFft::VariableSize)
        qCDebug(lcAiDsp)
            << "This size is not a default fixed size of QRealFourier. Using a variable size instead.\n";
    else if (status == RealFft::InvalidSize)
        qCDebug(lcAiDsp) << "Invalid FFT size.\n";

    FftWindow normWindow(FftWindow::kindFromName(window), windowLength);
    std::vector<float> ones(std::size_t(windowLength), 1.0f);
    normWindow.apply(ones.data());
    double windowPower = 0.0;
    for (float w : ones)
        windowPower += double(w) * double(w);
    const double scale = (2.0 / double(sampleRate)) * (1.0 / windowPower);
    const float sampleScale = float(1 << std::clamp(bitsPerSample - 1, 0, 30));

    // The frame is the windowLength samples from the lead on, zero-padded, under the FFT's
    // window of the full size: window and sample scale become one weight per sample.
    FftWindow fftWindow(FftWindow::kindFromName(window), windowSize);
    std::vector<float> weights(static_cast<std::size_t>(windowLength));
    for (int i = 0; i < windowLength; ++i)
        weights[std::size_t(i)] = sampleScale * fftWindow.values()[std::size_t(i)];

    // Frames go through the transform a block at a time; the caller's hooks still see every frame.
    constexpr long long block = 256;
    std::vector<float> powers(std::size_t(block) * std::size_t(bins));
    const long long frameStep = frameCount / 100;
    const int lead = (windowSize - windowLength) / 2;
    for (long long firstFrame = 0; firstFrame < frameCount; firstFrame += block) {
        const int frames = int(std::min(block, frameCount - firstFrame));
        float *rows = spectro->data.data() + std::size_t(firstFrame) * kept;
        if (fft->framePowers(timedata->data() + firstFrame * hop + lead, hop, frames, weights.data(),
                             windowLength, powers.data())) {
            for (int f = 0; f < frames; ++f)
                std::copy_n(powers.data() + std::size_t(f) * std::size_t(bins) + first, kept,
                            rows + std::size_t(f) * kept);
            logPowers(rows, std::size_t(frames) * kept, float(scale));
        }

        for (long long j = firstFrame; j < firstFrame + frames; ++j) {
            if (hooks.eventPoint && hooks.eventPoint()) {
                qCDebug(lcAiDsp) << "cancelSpectro";
                spectro->clear();
                releaseSamples(timedata);
                return;
            }
            if (hooks.progress && frameCount >= 100 && j % frameStep == 0)
                hooks.progress(int((10 * j) / frameCount));
        }
    }
    releaseSamples(timedata);
}

} // namespace DetectorSpectrogram
