/*
 * Turns samples into rows of logarithmic power density. The Framer's constructor derives the frame
 * geometry, the weight of each sample and the scale of the powers; rows then runs the transform on
 * a block of frames and takes the logarithm in place. calcSpectrogram drives a Framer over a whole
 * signal and serves the caller's hooks after each block. A geometry that allows no frames leaves
 * m_fft null, which frameCount answers with 0 and rows with false.
 */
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

// Swapping with an empty vector gives the memory back, whereas clear would keep the capacity.
void releaseSamples(std::vector<float> *timedata)
{
    std::vector<float>().swap(*timedata);
}

} // namespace

Framer::Framer(int windowSize, float frameSize, const QString &window, double overlap, int sampleRate,
               int bitsPerSample, Columns columns)
    : m_windowSize(windowSize)
{
    // frameSize is a percentage of the window: 50 of 1024 gives 512 samples with a lead of 256 on
    // either side. A value above 100 is cut to the window.
    m_length = std::min(int(float(windowSize) / (100.0f / frameSize)), windowSize);
    // An overlap of 75 at 1024 gives 768 samples and a hop of 256. An overlap of 0 divides by
    // infinity and gives 0; one of 100 leaves a hop of 0, which is refused below.
    const int overlapSamples = int(double(windowSize) / (100.0 / overlap));
    m_hop = windowSize - overlapSamples;
    m_lead = (windowSize - m_length) / 2;
    m_bins = std::max(windowSize / 2, 0);
    // First end is limited to the bins, then first to end, so their difference cannot wrap around.
    // The default end selects all bins, and a first beyond end gives 0 columns.
    const std::size_t end =
        std::size_t(std::min<unsigned long long>(columns.end, (unsigned long long)m_bins));
    m_first = std::size_t(std::min<unsigned long long>(columns.first, end));
    m_kept = end - m_first;
    if (m_hop < 1)
        qCDebug(lcAiDsp) << "Spectrogram overlap leaves no hop between frames";
    if (windowSize < 2 || m_length < 1 || m_hop < 1)
        return;

    m_fft = createRealFft();
    const RealFft::SizeStatus status = m_fft->setSize(windowSize);
    if (status == RealFft::VariableSize)
        qCDebug(lcAiDsp)
            << "This size is not a default fixed size of QRealFourier. Using a variable size instead.\n";
    else if (status == RealFft::InvalidSize)
        qCDebug(lcAiDsp) << "Invalid FFT size.\n";

    // Applied to ones, the window yields its own values, whose squares sum to the window power.
    FftWindow normWindow(FftWindow::kindFromName(window), m_length);
    std::vector<float> ones(std::size_t(m_length), 1.0f);
    normWindow.apply(ones.data());
    double windowPower = 0.0;
    for (float w : ones)
        windowPower += double(w) * double(w);
    // One-sided density: twice the power over rate and window power. If all 1024 window values
    // were 1, 300000 Hz would give about 6.5e-9.
    m_scale = float((2.0 / double(sampleRate)) * (1.0 / windowPower));
    // 16 bits give 32768. The clamp keeps the shift within what an int can hold.
    const float sampleScale = float(1 << std::clamp(bitsPerSample - 1, 0, 30));

    // The frame is the length samples from the lead on, zero-padded, under the FFT's window of
    // the full size: window and sample scale become one weight per sample.
    FftWindow fftWindow(FftWindow::kindFromName(window), windowSize);
    m_weights.resize(static_cast<std::size_t>(m_length));
    for (int i = 0; i < m_length; ++i)
        m_weights[std::size_t(i)] = sampleScale * fftWindow.values()[std::size_t(i)];
}

Framer::~Framer() = default;

// Counts the frames whose full window fits, even if the frame itself is shorter. With window 1024
// and hop 256, 300000 samples give 298976 / 256 + 1 = 1168 frames.
long long Framer::frameCount(long long samples) const
{
    if (!m_fft || samples < m_windowSize)
        return 0;
    return (samples - m_windowSize) / m_hop + 1;
}

bool Framer::rows(const float *frameStart, int count, float *rows)
{
    count = std::min(count, blockFrames);
    if (!m_fft || count <= 0 ||
        !m_fft->framePowers(frameStart, m_hop, count, m_weights.data(), m_length, int(m_first), int(m_kept),
                            rows))
        return false;
    // Must come after the transform, which leaves plain powers in rows; the logarithm overwrites
    // them.
    logPowers(rows, std::size_t(count) * m_kept, m_scale);
    return true;
}

void calcSpectrogram(SpectroImage *spectro, int sampleSize, int windowSize, float frameSize,
                     const QString &window, double overlap, std::vector<float> *timedata, int sampleRate,
                     int bitsPerSample, const Hooks &hooks, Columns columns)
{
    qCDebug(lcAiDsp) << "AI spectrogram calculation";
    if (!spectro || !timedata)
        return;

    Framer framer(windowSize, frameSize, window, overlap, sampleRate, bitsPerSample, columns);
    // Never read beyond the samples that are really there.
    const long long available = std::min<long long>(sampleSize, static_cast<long long>(timedata->size()));
    const long long frameCount = framer.frameCount(available);
    const std::size_t kept = framer.columns();
    spectro->clear();
    spectro->resize(quint64(frameCount), quint64(kept));
    if (frameCount == 0) {
        releaseSamples(timedata);
        return;
    }

    // Frames go through the transform a block at a time; the caller's hooks still see every frame.
    const long long block = Framer::blockFrames;
    // 0 below 100 frames, which is why progress is tested against 100 before the modulo.
    const long long frameStep = frameCount / 100;
    const long long hop = framer.hop();
    for (long long firstFrame = 0; firstFrame < frameCount; firstFrame += block) {
        const int frames = int(std::min(block, frameCount - firstFrame));
        float *rows = spectro->data.data() + std::size_t(firstFrame) * kept;
        framer.rows(timedata->data() + firstFrame * hop + framer.lead(), frames, rows);

        // The block is already computed here, so a cancel takes effect between blocks at the
        // latest and discards them all: the caller gets an empty spectrogram, just as for a signal
        // shorter than one window.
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
