#include "plots/calcspectrogramthread.h"

#include <algorithm>
#include <cmath>
#include <limits>

#include "ai/spectroimage.h"
#include "platform/fft/realfft.h"
#include "wav/largepages.h"
#include "wav/wavfile.h"
#include "plots/spectrogramlogging.h"

namespace {

// The reader takes a file that ends inside its "fmt " chunk, or has no data chunk at all,
// without complaint; such a recording has nothing to show. Empty when format and data are there
// (the data may still be empty: a recording just begun, which is short, not broken).
QString formatProblem(const WavFile &file)
{
    const auto format = file.getChunk("fmt ");
    if (!format)
        return QStringLiteral("Wav FMT chunk not existing\n");
    for (const char *name :
         {"FormatTag", "Channels", "SamplesPerSec", "AvgBytesPerSec", "BlockAlign", "BitsPerSample"}) {
        const auto field = format->getField(name);
        if (!field || field->value.size() < std::size_t(field->size))
            return QStringLiteral("Wav FMT chunk incomplete\n");
    }
    if (file.getDataSize() < 0)
        return QStringLiteral("Wav DATA chunk not existing\n");
    return QString();
}

// Truncation toward zero; values no int can hold (an infinite quotient) count as 0.
int truncated(double v)
{
    if (!(std::fabs(v) < double(std::numeric_limits<int>::max())))
        return 0;
    return int(v);
}

struct Framing
{
    int frameLength = 0;    // L, samples per frame
    int overlapSamples = 0; // O
    int hop = 0;            // H
    int frames = 0;         // n
    int offset = 0;         // P, where the L samples sit in the N-point frame
};

Framing framing(long long sampleSize, int windowSize, float frameSize, double overlap)
{
    Framing f;
    f.frameLength = truncated(double(float(windowSize) / (100.0f / frameSize)));
    f.overlapSamples = truncated(double(windowSize) / (100.0 / overlap));
    f.hop = windowSize - f.overlapSamples;
    f.offset = (windowSize - f.frameLength) / 2;
    // A frame is only taken where all its samples are there: fewer samples than one transform
    // give no frame rather than a read beyond the buffer.
    if (windowSize >= 2 && f.hop >= 1 && f.frameLength >= 1 && f.frameLength <= windowSize &&
        sampleSize >= windowSize)
        f.frames = int(std::min<long long>((sampleSize - windowSize) / f.hop + 1, std::numeric_limits<int>::max()));
    // The result list must fit into one QVector<double>; a larger request gets no frame.
    constexpr long long listLimit = static_cast<long long>((std::numeric_limits<int>::max() - 64) / sizeof(double));
    if (f.frames > 0 && static_cast<long long>(f.frames) * (windowSize / 2) > listLimit)
        f.frames = 0;
    return f;
}

// Frames are computed a block at a time: a block's levels fit in the cache, and the list is
// written from them directly, so a long recording never needs a whole second matrix.
constexpr int framesPerBlock = 64;

// The result list of frames x bins values, on large pages where the system offers them: a long
// recording's list is hundreds of megabytes, and small-page faults would cost more than the
// transforms.
QVector<double> resultList(std::size_t size)
{
    QVector<double> out;
    out.reserve(int(size));
    adviseLargePages(out.constData(), size * sizeof(double));
    out.resize(int(size));
    return out;
}

} // namespace

calcSpectrogramThread::calcSpectrogramThread(QObject *parent) : QObject(parent)
{
    qRegisterMetaType<SpectrogramSamples>("SpectrogramSamples");
    qRegisterMetaType<QVector<double>>("QVector<double>");
}

calcSpectrogramThread::~calcSpectrogramThread() = default;

int calcSpectrogramThread::frameCount(long long sampleSize, int windowSize, float frameSize, double overlap)
{
    return framing(sampleSize, windowSize, frameSize, overlap).frames;
}

void calcSpectrogramThread::process(int sampleSize, int bitsPerSample, int windowSize, float frameSize,
                                    QString window, double overlap, SpectrogramSamples timedata, int sampleRate,
                                    bool categorize)
{
    Q_UNUSED(bitsPerSample)
    Q_UNUSED(categorize)

    // The samples of a request, or of the recording just loaded, read as the frames need them;
    // never more than the buffer or the file really holds.
    std::unique_ptr<WavFile> file = std::move(opened);
    long long available = 0;
    if (timedata)
        available = std::min<long long>(std::max(sampleSize, 0), static_cast<long long>(timedata->size()));
    else if (file)
        available = std::min<long long>(std::max(sampleSize, 0), std::max(file->getSampleCount(), 0));
    auto readSamples = [&](long long first, long long count, float *out) {
        if (timedata) {
            std::copy(timedata->data() + first, timedata->data() + first + count, out);
            return true;
        }
        return file->readChannelBlock(1, uint64_t(first), uint64_t(count), out);
    };
    const Framing f = framing(available, windowSize, frameSize, overlap);
    const int n = f.frames;
    const int bins = n > 0 ? windowSize / 2 : 0;

    qCDebug(lcSpectrogram) << "Number of ffts " << n;
    qCDebug(lcSpectrogram) << "Window Size" << windowSize;
    qCDebug(lcSpectrogram) << "Frame Size" << frameSize;
    qCDebug(lcSpectrogram) << "Framed Window" << f.offset;
    qCDebug(lcSpectrogram) << "Overlap Samples" << f.overlapSamples;
    qCDebug(lcSpectrogram) << "Window" << window;
    qCDebug(lcSpectrogram) << "SampleRate" << sampleRate;
    qCDebug(lcSpectrogram) << "SampleSize" << sampleSize;

    // Bin b of frame j goes to data[b * n + j]: the matrix of frames by bins, transposed.
    QVector<double> data = resultList(std::size_t(n) * std::size_t(bins));
    float lowest = 1e8f;
    float highest = -1e8f;
    if (n > 0) {
        // One float beyond the transform's N values: the Nyquist bin's imaginary part, always 0.
        std::vector<float> output(std::size_t(windowSize) + 1, 0.0f);
        std::unique_ptr<RealFft> fft = createRealFft();
        const RealFft::SizeStatus status = fft->setSize(windowSize);
        if (status == RealFft::VariableSize)
            qCDebug(lcSpectrogram)
                << "This size is not a default fixed size of QRealFourier. Using a variable size instead.\n";
        else if (status == RealFft::InvalidSize)
            qCDebug(lcSpectrogram) << "Invalid FFT size.\n";
        fft->setWindowFunction(window);

        std::vector<float> weights(std::size_t(f.frameLength), 1.0f);
        FftWindow(FftWindow::kindFromName(window), f.frameLength).apply(weights.data());
        float windowPower = 0.0f;
        for (float w : weights)
            windowPower = float(double(windowPower) + std::fabs(double(w)) * std::fabs(double(w)));
        const float scale = float((2.0 / double(float(sampleRate))) * (1.0 / double(windowPower)));

        std::vector<float> blockSamples;
        bool readFailed = false;
        const int progressStep = n / 100;
        std::vector<float> frame(static_cast<std::size_t>(windowSize));
        SpectroImage levels{quint64(std::min(n, framesPerBlock)), quint64(bins)};
        double *list = data.data();
        for (int firstFrame = 0; firstFrame < n; firstFrame += framesPerBlock) {
            const int frames = std::min(framesPerBlock, n - firstFrame);
            if (quint64(frames) != levels.rows)
                levels.resize(quint64(frames), quint64(bins));
            // The samples of this block's frames, read at once.
            const long long blockStart = f.offset + static_cast<long long>(firstFrame) * f.hop;
            const long long blockLength = static_cast<long long>(frames - 1) * f.hop + f.frameLength;
            blockSamples.resize(std::size_t(blockLength));
            if (!readFailed && !readSamples(blockStart, blockLength, blockSamples.data())) {
                // A file cut short while it is shown: what it no longer holds is drawn as silence.
                qCWarning(lcSpectrogram) << "Recording no longer holds the samples to show";
                readFailed = true;
            }
            if (readFailed)
                std::fill(blockSamples.begin(), blockSamples.end(), 0.0f);
            for (int r = 0; r < frames; ++r) {
                const int j = firstFrame + r;
                if (n >= 100 && j % progressStep == 0)
                    emit signalProgressBar(int(100LL * j / n));
                const float *first = blockSamples.data() + static_cast<long long>(r) * f.hop;
                std::copy(first, first + f.frameLength, frame.begin());
                std::fill(frame.begin() + f.frameLength, frame.end(), 0.0f);
                fft->forwardTransform(frame.data(), output.data());

                float *row = levels.data.data() + std::size_t(r) * std::size_t(bins);
                for (int k = 1; k <= bins; ++k) {
                    const double re = output[std::size_t(k)];
                    const double im = output[std::size_t(bins + k)];
                    row[k - 1] = float((im * im + re * re) * double(scale));
                }
            }
            levels.toDecibel();
            lowest = std::min(lowest, levels.minValue());
            highest = std::max(highest, levels.maxValue());
            for (int b = 0; b < bins; ++b) {
                double *target = list + std::size_t(b) * std::size_t(n) + std::size_t(firstFrame);
                for (int r = 0; r < frames; ++r)
                    target[r] = double(levels.at(quint64(r), quint64(b)));
            }
        }
        levels.clear();
    }
    double minValue = lowest;
    const double maxValue = highest;
    if (minValue < -100000.0)
        minValue = -300.0;

    // The samples are not needed any more; this was the last reference to them.
    timedata.reset();
    file.reset();
    emit finished(data, n, minValue, maxValue);
    qCDebug(lcSpectrogram) << "spectro finished";
}

void calcSpectrogramThread::loadRecording(QString filename)
{
    opened.reset();
    auto wav = std::make_unique<WavFile>();
    QString error;
    try {
        // Metadata the reader converts stays in memory, so viewing a recording never rewrites
        // it; the samples shown are read later, block by block, as the detector reads them.
        qCDebug(lcSpectrogram) << "load" << filename;
        wav->setWriteOnChange(false);
        wav->loadForBlocks(filename);
        const QString problem = formatProblem(*wav);
        if (!problem.isEmpty())
            throw problem.toStdString();
    } catch (const std::string &message) {
        error = QString::fromStdString(message);
    } catch (const std::exception &e) {
        error = QString::fromLocal8Bit(e.what()) + QLatin1Char('\n');
    }
    if (!error.isEmpty()) {
        qCDebug(lcSpectrogram) << error;
        emit recordingLoaded(filename, error, 0, 0, 0, SpectrogramSamples());
        return;
    }
    // An empty data chunk has no samples.
    const int sampleCount = std::max(wav->getSampleCount(), 0);
    const int bitsPerSample = wav->getBitsPerSample();
    const int sampleRate = wav->getSamplesPerSec();
    opened = std::move(wav);
    emit recordingLoaded(filename, QString(), sampleCount, bitsPerSample, sampleRate, SpectrogramSamples());
}
