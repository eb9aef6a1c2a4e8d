#include "ai/detectorspectrogram.h"

#include <algorithm>
#include <cmath>
#include <memory>

#include <QString>

#include "ai/dsplogging.h"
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
                     int bitsPerSample, const Hooks &hooks)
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
    std::vector<float> out(std::size_t(std::max(windowSize, 0)) + 1, 0.0f);
    spectro->clear();
    spectro->resize(quint64(frameCount), quint64(bins));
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
    fft->setWindowFunction(window);

    FftWindow normWindow(FftWindow::kindFromName(window), windowLength);
    std::vector<float> ones(std::size_t(windowLength), 1.0f);
    normWindow.apply(ones.data());
    double windowPower = 0.0;
    for (float w : ones)
        windowPower += double(w) * double(w);
    const double scale = (2.0 / double(sampleRate)) * (1.0 / windowPower);
    const float sampleScale = float(1 << std::clamp(bitsPerSample - 1, 0, 30));

    std::vector<float> frame(std::size_t(windowSize), 0.0f);
    const long long frameStep = frameCount / 100;
    const int lead = (windowSize - windowLength) / 2;
    for (long long j = 0; j < frameCount; ++j) {
        const float *src = timedata->data() + j * hop + lead;
        std::copy(src, src + windowLength, frame.begin());
        std::fill(frame.begin() + windowLength, frame.end(), 0.0f);
        for (float &v : frame)
            v *= sampleScale;
        fft->forwardTransform(frame.data(), out.data());

        float *row = spectro->data.data() + std::size_t(j) * std::size_t(bins);
        for (int c = 0; c < bins; ++c) {
            const double re = out[std::size_t(c) + 1];
            const double im = out[std::size_t(bins + c) + 1];
            row[c] = float(std::log(scale * (re * re + im * im) + 1.0));
        }

        if (hooks.eventPoint && hooks.eventPoint()) {
            qCDebug(lcAiDsp) << "cancelSpectro";
            spectro->clear();
            releaseSamples(timedata);
            return;
        }
        if (hooks.progress && frameCount >= 100 && j % frameStep == 0)
            hooks.progress(int((10 * j) / frameCount));
    }
    releaseSamples(timedata);
}

} // namespace DetectorSpectrogram
