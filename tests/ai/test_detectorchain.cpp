// The detector's chain a block at a time against the same chain over the whole recording: every
// value must be the same, bit for bit, or the detector's results would move.
#include "ai/aidetectorthread.h"
#include "ai/detectorchain.h"
#include "ai/detectorspectrogram.h"
#include "ai/rawaudiofile.h"
#include "ai/resampler.h"
#include "ai/signalfilters.h"
#include "ai/spectroimage.h"
#include "sim/synthaudio.h"
#include "tests/wav/wavbuilder.h"
#include "wav/wavfile.h"

#include <QTemporaryDir>
#include <QtTest>

#include <cmath>
#include <cstring>
#include <random>
#include <utility>
#include <vector>

namespace {

// Noise with sweeps and a loud burst: rows that differ, columns that are clamped by denoising.
std::vector<float> testSignal(long long count, int rate, unsigned seed)
{
    std::mt19937 gen(seed);
    std::normal_distribution<float> noise(0.0f, 0.01f);
    std::vector<float> x(static_cast<std::size_t>(count));
    double phase = 0.0;
    for (long long i = 0; i < count; ++i) {
        const double t = double(i) / rate;
        const double inCall = std::fmod(t, 0.05);
        const double f = 80000.0 - 800000.0 * inCall;
        // The phase is summed up sample by sample so that the sine stays continuous while its
        // frequency falls, from 80 kHz to 76.8 kHz within the 4 ms that are heard of each 50 ms
        // period.
        phase += 2.0 * M_PI * f / rate;
        float v = noise(gen);
        if (inCall < 0.004)
            v += float(0.3 * std::sin(phase));
        if (t > 0.7 && t < 0.72)
            v += float(0.6 * std::sin(2.0 * M_PI * 20000.0 * t));
        x[std::size_t(i)] = std::clamp(v, -1.0f, 0.99996f);
    }
    return x;
}

// keptRows: rows of the first pass kept for the second.
DetectorChain::Settings detectorSettings(std::size_t keptRows = 0)
{
    DetectorChain::Settings settings;
    settings.columns.first = 35;
    settings.columns.end = 295;
    // The 260 is the number of columns from 35 up to but not including 295, so the two must change
    // together. 1000 kept rows come to 1000 * 260 * 4 = 1040000 bytes.
    settings.keptBytes = keptRows * 260 * sizeof(float);
    return settings;
}

// The chain as the whole recording went through it before.
SpectroImage wholeChain(const std::vector<float> &input, int rate)
{
    // The reference: each step runs over the whole recording before the next begins. Rate,
    // transform size, window, overlap and filter widths must match those of the chain, since a
    // difference in one of them changes the bits.
    std::vector<float> samples;
    Dsp::resample(300000, rate, input, samples);
    SpectroImage spectro;
    DetectorSpectrogram::calcSpectrogram(&spectro, int(samples.size()), 1024, 100.0f, QStringLiteral("Hann"),
                                         75.0, &samples, 300000, 16, {}, detectorSettings().columns);
    spectro.denoise();
    spectro.gaussianFilter(1.0f, 4.0f);
    return spectro;
}

// The rows [first, last) of the chain against the whole matrix; the first differing row, or -1.
long long firstDifference(const DetectorChain &chain, const SpectroImage &whole, long long first,
                          long long last)
{
    // Compares bits and not values, so that 0 and -0 count as different and two NaNs of the same
    // pattern as equal. The caller prepares the range first; row is read here only for rows that
    // prepare has covered.
    for (long long j = first; j < last; ++j)
        if (std::memcmp(chain.row(j), whole.data.data() + std::size_t(j) * whole.cols,
                        whole.cols * sizeof(float)) != 0)
            return j;
    return -1;
}

} // namespace

// Pits the streaming pieces of the detector against their whole-recording counterparts: the
// chain's rows, the curve picker, and block reads of WAV and raw files. A chain is used in a fixed
// order: start with sample count, rate and reader, measure for the first pass, then prepare for a
// range of rows, after which row may be read. The last test runs the complete detector on a file
// that changes while it is read.
class TestDetectorChain : public QObject
{
    Q_OBJECT

private slots:
    void rowsEqualWholeChain_data();
    void rowsEqualWholeChain();
    void rowsAfterAJumpAndAgainForTheNextRecording();
    void stopsWhenTheSamplesRunOutOrOnCancel();
    void vectorisedFiltersEqualPlainLoops_data();
    void vectorisedFiltersEqualPlainLoops();
    void pickerEqualsWholeCurve_data();
    void pickerEqualsWholeCurve();
    void wavBlocksEqualFullLoad_data();
    void wavBlocksEqualFullLoad();
    void wavBlocksStopAtWhatIsHandedOut();
    void rawBlocksEqualLoad();
    void recordingCutWhileReadIsAnalysedAgain();
};

void TestDetectorChain::rowsEqualWholeChain_data()
{
    QTest::addColumn<int>("rate");
    QTest::addColumn<double>("seconds");
    QTest::addColumn<int>("step");
    QTest::addColumn<int>("keptRows");
    // Several blocks of frames, a short last one, and batches of images that overlap; the second
    // pass computes every row again, only some, or none.
    QTest::newRow("500 kHz, step 4") << 500000 << 2.3 << 4 << 0;
    QTest::newRow("500 kHz, step 4, first rows kept") << 500000 << 2.3 << 4 << 1000;
    // With blocks of 256 frames, 300 rows end 44 rows into the second block, so kept and
    // recomputed rows meet inside it.
    QTest::newRow("384 kHz, step 1, rows kept up to a block's middle") << 384000 << 1.7 << 1 << 300;
    QTest::newRow("300 kHz, no resampling, step 20") << 300000 << 2.1 << 20 << 0;
    QTest::newRow("250 kHz, step 2, all rows kept") << 250000 << 1.2 << 2 << 100000;
    QTest::newRow("500 kHz, one block") << 500000 << 0.3 << 4 << 0;
}

void TestDetectorChain::rowsEqualWholeChain()
{
    QFETCH(int, rate);
    QFETCH(double, seconds);
    QFETCH(int, step);
    QFETCH(int, keptRows);
    const std::vector<float> input = testSignal((long long)(rate * seconds), rate, 7);
    const SpectroImage whole = wholeChain(input, rate);
    QVERIFY(whole.rows > 0);

    long long largestRead = 0;
    DetectorChain chain(detectorSettings(std::size_t(keptRows)));
    // The reader is called while measure and prepare run, after start has returned, so the input
    // it refers to has to outlive the chain's use. largestRead records the biggest request for the
    // check at the end.
    chain.start((long long)input.size(), rate, [&](long long first, long long count, float *out) {
        largestRead = std::max(largestRead, count);
        std::copy_n(input.data() + first, count, out);
        return true;
    });
    QCOMPARE(chain.rows(), (long long)whole.rows);
    QCOMPARE(chain.columns(), std::size_t(whole.cols));
    QCOMPARE(chain.measure({}), DetectorChain::Status::Done);
    // The run's batches: 500 images of 40 rows, step rows apart.
    const long long images = (chain.rows() - 40) / step + 1;
    // An image is 40 rows, so 100 rows at step 4 would hold (100 - 40) / 4 + 1 = 16 images. The
    // first full batch at step 4 covers rows 0 to 2035 and the next starts at 2000, so 36 rows are
    // asked for twice.
    for (long long firstImage = 0; firstImage < images; firstImage += 500) {
        const long long lastImage = std::min(firstImage + 500, images) - 1;
        const long long first = step * firstImage;
        const long long last = step * lastImage + 40;
        QCOMPARE(chain.prepare(first, last, {}), DetectorChain::Status::Done);
        QCOMPARE(firstDifference(chain, whole, first, last), -1LL);
    }
    // The samples come a block of frames at a time (with the filter's reach), not all at once.
    const long long blockInput = (256LL * 256 + 1024) * rate / 300000 + 2000;
    // At 500 kHz the limit is 66560 * 5 / 3 + 2000 = 112933 samples, about a tenth of the 1150000
    // that 2.3 s hold.
    QVERIFY2(largestRead <= blockInput, qPrintable(QString::number(largestRead)));
}

void TestDetectorChain::rowsAfterAJumpAndAgainForTheNextRecording()
{
    const int rate = 500000;
    const std::vector<float> first = testSignal(rate * 2, rate, 11);
    const std::vector<float> second = testSignal(rate * 3 / 2, rate, 12);
    const auto readerOf = [](const std::vector<float> &input) {
        return [&input](long long from, long long count, float *out) {
            std::copy_n(input.data() + from, count, out);
            return true;
        };
    };
    // One chain serves both recordings. A kept row of the first that survived the second start
    // would show up as a difference, and the second recording is shorter, so the row count has to
    // follow as well.
    DetectorChain chain(detectorSettings(700));
    for (const std::vector<float> *input : {&first, &second}) {
        const SpectroImage whole = wholeChain(*input, rate);
        chain.start((long long)input->size(), rate, readerOf(*input));
        QCOMPARE(chain.measure({}), DetectorChain::Status::Done);
        const long long R = chain.rows();
        // Rows at both mirrored ends, a jump past rows never asked for, and the last rows again.
        const std::vector<std::pair<long long, long long>> ranges{{0, 3},      {0, 60},     {20, 300},
                                                                  {900, 1000}, {R - 40, R}, {R - 5, R}};
        // The second range includes rows just prepared, so going back has to work; row 900 lies
        // beyond the 700 kept rows and cannot be served from them.
        for (const auto &range : ranges) {
            QCOMPARE(chain.prepare(range.first, range.second, {}), DetectorChain::Status::Done);
            QCOMPARE(firstDifference(chain, whole, range.first, range.second), -1LL);
        }
    }
}

void TestDetectorChain::stopsWhenTheSamplesRunOutOrOnCancel()
{
    const int rate = 384000;
    const std::vector<float> input = testSignal(rate, rate, 5);
    // Captured by reference, so the amount the reader can deliver changes between calls without a
    // new reader. At first only half is there, and a reader that returns false must end the pass
    // as ReadFailed.
    long long available = (long long)input.size() / 2;
    DetectorChain chain(detectorSettings());
    const auto reader = [&](long long first, long long count, float *out) {
        if (first + count > available)
            return false;
        std::copy_n(input.data() + first, count, out);
        return true;
    };
    chain.start((long long)input.size(), rate, reader);
    QCOMPARE(chain.measure({}), DetectorChain::Status::ReadFailed);

    available = (long long)input.size();
    chain.start((long long)input.size(), rate, reader);
    int points = 0;
    DetectorSpectrogram::Hooks hooks;
    // The hook asks for a stop at its second call; a count that stays at 2 shows that the chain
    // does not ask again afterwards.
    hooks.eventPoint = [&] { return ++points == 2; };
    QCOMPARE(chain.measure(hooks), DetectorChain::Status::Canceled);
    QCOMPARE(points, 2);
    hooks.eventPoint = [] { return false; };
    QCOMPARE(chain.measure(hooks), DetectorChain::Status::Done);
    // No rows are kept in this test, so prepare has to read the samples again and meets the
    // shorter supply.
    available = 1000;
    QCOMPARE(chain.prepare(0, 100, hooks), DetectorChain::Status::ReadFailed);
}

void TestDetectorChain::vectorisedFiltersEqualPlainLoops_data()
{
    QTest::addColumn<int>("n");
    QTest::addColumn<int>("stride");
    // Around the vector widths, the spectrogram's 260 columns, a strided destination.
    for (int n : {0, 1, 3, 4, 5, 8, 9, 17, 260, 1001})
        QTest::addRow("%d values", n) << n << 1;
    QTest::newRow("260 values, stride 3") << 260 << 3;
}

void TestDetectorChain::vectorisedFiltersEqualPlainLoops()
{
    QFETCH(int, n);
    QFETCH(int, stride);
    std::mt19937 gen{unsigned(n)};
    std::uniform_real_distribution<float> value(-3.0f, 3.0f);
    const std::vector<float> kernel = SignalFilters::gaussianKernel(1.46484375f, 4.0f);
    // Each output needs a full kernel of inputs, so n outputs take n plus the kernel length minus
    // 1: a kernel of 13 values and n = 260 would need 272.
    std::vector<float> extended(std::size_t(n) + kernel.size() - 1);
    for (float &v : extended)
        v = value(gen);
    // The -1 fill marks places that must stay untouched. With stride 3 the results go to 0, 3, 6
    // and so on, and comparing the whole buffer also catches a write in between.
    std::vector<float> got(std::size_t(n * stride), -1.0f), expected = got;
    SignalFilters::convolve(extended, kernel, got.data(), std::size_t(stride), std::size_t(n));
    // Each sum runs from the kernel's first value to its last. Float addition depends on the
    // order, so a vectorised loop has to keep it within each output, for instance by working on
    // several outputs at once.
    for (int j = 0; j < n; ++j) {
        float acc = 0.0f;
        for (std::size_t m = 0; m < kernel.size(); ++m)
            acc += kernel[m] * extended[std::size_t(j) + m];
        expected[std::size_t(j * stride)] = acc;
    }
    QCOMPARE(std::memcmp(got.data(), expected.data(), got.size() * sizeof(float)), 0);

    std::vector<float> sum(extended.begin(), extended.begin() + n), plain = sum;
    const float k = 0.2734f;
    SignalFilters::addScaled(sum.data(), extended.data() + kernel.size() - 1, k, std::size_t(n));
    for (int c = 0; c < n; ++c)
        plain[std::size_t(c)] += k * extended[kernel.size() - 1 + std::size_t(c)];
    QCOMPARE(std::memcmp(sum.data(), plain.data(), sum.size() * sizeof(float)), 0);
}

void TestDetectorChain::pickerEqualsWholeCurve_data()
{
    QTest::addColumn<int>("length");
    QTest::addColumn<float>("sigma");
    QTest::addColumn<int>("window");
    QTest::addColumn<int>("piece");
    // Sigmas of steps 4, 1 and 20 (radius 6, 23, 1), windows from none to longer than a batch.
    QTest::newRow("step 4, 40 ms") << 3000 << 1.46484375f << 11 << 500;
    QTest::newRow("step 1, 40 ms, small pieces") << 2500 << 5.859375f << 46 << 7;
    QTest::newRow("step 20, no window") << 800 << 0.29296875f << 0 << 1;
    QTest::newRow("step 1, 1000 ms") << 4000 << 5.859375f << 1172 << 500;
    // Five values against a radius of 23: the kernel reaches past both ends for each of them.
    QTest::newRow("shorter than the radius") << 5 << 5.859375f << 3 << 2;
    QTest::newRow("one value") << 1 << 1.46484375f << 11 << 1;
}

void TestDetectorChain::pickerEqualsWholeCurve()
{
    QFETCH(int, length);
    QFETCH(float, sigma);
    QFETCH(int, window);
    QFETCH(int, piece);
    std::mt19937 gen(unsigned(length + window));
    std::uniform_int_distribution<int> level(0, 20);
    std::uniform_int_distribution<int> pieces(1, piece);
    // Coarse levels give plateaus, where equal values must not suppress each other.
    std::vector<float> curve(static_cast<std::size_t>(length));
    for (float &v : curve)
        v = float(level(gen)) / 20.0f;
    // Smoothing carries the NaN to its neighbours, and both ways have to treat that stretch alike.
    // The smoothed curves are compared with memcmp because a NaN is not equal to itself.
    if (length > 10)
        curve[7] = std::nanf("");
    const float threshold = 0.6f;
    const std::vector<float> smoothed = SignalFilters::gaussian_filter1d(curve, sigma);
    const auto whole = SignalFilters::nms_1d(smoothed, window, threshold);

    SignalFilters::CurvePicker picker(curve.size(), sigma, window, threshold);
    std::size_t at = 0;
    long long undecided = 0;
    while (at < curve.size()) {
        const std::size_t n = std::min(curve.size() - at, std::size_t(pieces(gen)));
        picker.append(curve.data() + at, n);
        at += n;
        // A pick is final when made, and nothing before undecided() is picked later.
        QVERIFY(picker.positions().size() <= whole.first.size());
        // The picks so far must be the beginning of the final list. The size is checked first
        // because std::equal takes its length from the picker and would run past the end of a
        // shorter list.
        QVERIFY(std::equal(picker.positions().begin(), picker.positions().end(), whole.first.begin()));
        QVERIFY(picker.undecided() >= undecided);
        undecided = picker.undecided();
        // The search relies on ascending positions and counts the final picks before undecided.
        // That count must equal the picks already made: a higher one means a pick is overdue, a
        // lower one that a pick was made beyond the limit.
        const auto later = std::lower_bound(whole.first.begin(), whole.first.end(), float(undecided));
        QCOMPARE(std::size_t(later - whole.first.begin()), picker.positions().size());
    }
    // The last values wait for neighbours that do not come; finish settles them, so the full lists
    // can be compared only from here on.
    picker.finish();
    QCOMPARE(picker.positions(), whole.first);
    QCOMPARE(std::memcmp(picker.values().data(), whole.second.data(), whole.second.size() * sizeof(float)),
             0);
    QCOMPARE(picker.smoothed().size(), smoothed.size());
    QCOMPARE(std::memcmp(picker.smoothed().data(), smoothed.data(), smoothed.size() * sizeof(float)), 0);
}

void TestDetectorChain::wavBlocksEqualFullLoad_data()
{
    QTest::addColumn<QByteArray>("file");
    QTest::addColumn<int>("channel");
    std::mt19937 gen(3);
    std::uniform_int_distribution<int> byte(0, 255);
    // Random bytes from a fixed seed are repeatable, and in the 32-bit float row they can form
    // NaNs, which the comparison of bits below can handle.
    const auto bytes = [&](int n) {
        QByteArray b(n, '\0');
        for (char &c : b)
            c = char(byte(gen));
        return b;
    };
    using namespace wavbuild;
    QTest::newRow("16-bit mono") << riff(fmt(1, 1, 48000, 16) + chunk("data", bytes(2 * 30001))) << 1;
    QTest::newRow("24-bit stereo, second channel")
        << riff(fmt(1, 2, 48000, 24) + chunk("data", bytes(6 * 20003))) << 2;
    QTest::newRow("8-bit mono, odd data") << riff(fmt(1, 1, 8000, 8) + chunk("data", bytes(9999))) << 1;
    QTest::newRow("32-bit float stereo") << riff(fmt(3, 2, 44100, 32) + chunk("data", bytes(8 * 12000))) << 1;
    QTest::newRow("16-bit, chunk after the data")
        << riff(fmt(1, 1, 48000, 16) + chunk("data", bytes(2 * 5000)) + chunk("junk", bytes(10))) << 1;
    // Blocks of 4 bytes for one 2-byte sample leave two bytes per block unused. Whether the loads
    // accept that is left open; they have to agree.
    QTest::newRow("16-bit, blocks aligned wider than the frame")
        << riff(fmt(1, 1, 48000, 16, 4) + chunk("data", bytes(4 * 3000))) << 1;
}

void TestDetectorChain::wavBlocksEqualFullLoad()
{
    QFETCH(QByteArray, file);
    QFETCH(int, channel);
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("rec.wav"));
    QFile f(path);
    QVERIFY(f.open(QIODevice::WriteOnly));
    QCOMPARE(f.write(file), qint64(file.size()));
    f.close();

    WavFile full;
    std::vector<float> expected;
    bool fullLoaded = true;
    try {
        full.load(path, false);
        expected = full.getChannelSamples(channel);
    } catch (const std::string &) {
        fullLoaded = false;
    }
    WavFile blocks;
    bool blocksLoaded = true;
    try {
        blocks.loadForBlocks(path);
    } catch (const std::string &) {
        blocksLoaded = false;
    }
    // Both loads judge the file alike; a file the full load refuses is not read in blocks either.
    QCOMPARE(blocksLoaded, fullLoaded);
    if (!fullLoaded)
        return;
    QCOMPARE(blocks.getSampleCount(), full.getSampleCount());
    QCOMPARE(std::size_t(blocks.getSampleCount()), expected.size());
    std::vector<float> got(expected.size());
    // The blocks grow as 1, 4, 13, 40 and so on, with the last cut to what is left, so their
    // borders fall at uneven places.
    for (std::size_t at = 0, n = 1; at < got.size(); at += n, n = n * 3 + 1) {
        n = std::min(n, got.size() - at);
        QVERIFY(blocks.readChannelBlock(channel, at, n, got.data() + at));
    }
    QCOMPARE(std::memcmp(got.data(), expected.data(), got.size() * sizeof(float)), 0);
}

void TestDetectorChain::wavBlocksStopAtWhatIsHandedOut()
{
    using namespace wavbuild;
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("long.wav"));
    // 125 s at 1 kHz: a full load hands out the first 120 s.
    QByteArray samples(2 * 125000, '\0');
    // A ramp from 0 to 32767, low byte first, that starts over after 32768 samples, so a value
    // tells its place. Masking with 0x7F keeps the sign bit clear.
    for (int i = 0; i < 125000; ++i) {
        samples[2 * i] = char(i & 0xFF);
        samples[2 * i + 1] = char((i >> 8) & 0x7F);
    }
    QFile f(path);
    QVERIFY(f.open(QIODevice::WriteOnly));
    QVERIFY(f.write(riff(fmt(1, 1, 1000, 16) + chunk("data", samples))) > 0);
    f.close();

    WavFile wav;
    wav.loadForBlocks(path);
    QCOMPARE(wav.getSampleCount(), 120000);
    float last[2] = {0, 0};
    // Samples 119998 and 119999 are the last two handed out. 119999 & 0x7FFF is 119999 - 3 * 32768
    // = 21695, so a read that is off by one shows.
    QVERIFY(wav.readChannelBlock(1, 119998, 2, last));
    QCOMPARE(last[1], float(119999 & 0x7FFF) / 32768.0f);
    QVERIFY(!wav.readChannelBlock(1, 119999, 2, last));
    QVERIFY(!wav.readChannelBlock(2, 0, 1, last));

    // A file cut short while it is read: no samples that are not there.
    QVERIFY(QFile::resize(path, 44 + 2 * 1000));
    float block[100];
    // Samples 900 to 999 still exist after the cut. 950 to 1049 lie well within the 120000 counted
    // at opening, but the file now ends after sample 999, and a partly filled block has to count
    // as a failure.
    QVERIFY(wav.readChannelBlock(1, 900, 100, block));
    QVERIFY(!wav.readChannelBlock(1, 950, 100, block));
}

void TestDetectorChain::rawBlocksEqualLoad()
{
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("rec.raw"));
    std::mt19937 gen(9);
    QByteArray bytes(2 * 40001 + 1, '\0');
    for (char &c : bytes)
        c = char(gen() & 0xFF);
    QFile f(path);
    QVERIFY(f.open(QIODevice::WriteOnly));
    QCOMPARE(f.write(bytes), qint64(bytes.size()));
    f.close();

    RawAudioFile whole;
    whole.load(path, false);
    RawAudioFile blocks;
    QVERIFY(blocks.openForBlocks(path));
    QCOMPARE(blocks.byteCount, whole.byteCount);
    std::vector<float> got(whole.samples.size());
    QVERIFY(blocks.readBlock(0, 17, got.data()));
    QVERIFY(blocks.readBlock(17, qint64(got.size()) - 17, got.data() + 17));
    QCOMPARE(got, whole.samples);
    // The last sample and one beyond it: the read is refused as a whole and not shortened.
    QVERIFY(!blocks.readBlock(qint64(got.size()) - 1, 2, got.data()));
    QVERIFY(!RawAudioFile().openForBlocks(dir.filePath(QStringLiteral("missing.raw"))));
}

void TestDetectorChain::recordingCutWhileReadIsAnalysedAgain()
{
    QTemporaryDir dir;
    const QString base = dir.path() + QLatin1Char('/');
    QVERIFY(QDir().mkpath(base + QStringLiteral("ch1")));
    const QString file = base + QStringLiteral("ch1/cut.wav");
    const int rate = 500000;
    SynthAudio source(rate, 11, SynthAudio::Content::Calls);
    const QByteArray samples = source.nextSamples(rate * 30);
    const QByteArray whole = SynthAudio::wavHeader(rate, quint32(samples.size())) + samples;
    // Truncate lets the second call replace the cut file. The result is true only when the full
    // length has been written and flushed.
    const auto writeWhole = [&] {
        QFile f(file);
        return f.open(QIODevice::WriteOnly | QIODevice::Truncate) && f.write(whole) == whole.size() &&
               f.flush();
    };
    QVERIFY(writeWhole());

    AiDetectorThread detector(QStringLiteral(VESPERA_TEST_BIN_DIR "/models/"));
    QStringList species;
    QStringList lines;
    connect(&detector, &AiDetectorThread::postProcessFinished, this,
            [&](QString, int, QDateTime, int, int, float, QString s) { species << s; });
    connect(&detector, &AiDetectorThread::postProcessWriteLog, this, [&](QString line) { lines << line; });
    // A third into the first pass the recording is cut to its first 1000 samples under the reader.
    bool cut = false;
    connect(&detector, &AiDetectorThread::signalProgressBar, this, [&](int progress) {
        // Once only, so the file written later is left alone during its analysis. If the resize
        // fails, cut stays false and the next progress signal tries again.
        if (!cut && progress >= 3)
            cut = QFile::resize(file, 44 + 2000);
    });
    detector.runPostProcess(base, file, 1, true, 0.8f, 40, 4);
    // The slot has to have run inside runPostProcess; without the cut the rest would only test an
    // ordinary run.
    QVERIFY(cut);
    // A retry is no outcome of its own: nothing is told until the recording has been analysed.
    QVERIFY(species.isEmpty());
    QVERIFY2(lines.isEmpty(), qPrintable(lines.join(QLatin1Char('\n'))));
    // The recording is written again; its analysis follows once it has settled.
    QVERIFY(writeWhole());
    // The macro runs the event loop while it waits, which lets the delayed analysis start. The 60
    // s are an upper limit, not a fixed delay.
    QTRY_COMPARE_WITH_TIMEOUT(species.size(), 1, 60000);
    QCOMPARE(species.first(), QStringLiteral("Myotis"));
    // One line for two attempts: the aborted one must not be logged.
    QCOMPARE(lines.size(), 1);
    QVERIFY2(lines.last().startsWith(QStringLiteral("ch1/cut.wav - Result: ")), qPrintable(lines.last()));
}

QTEST_GUILESS_MAIN(TestDetectorChain)
#include "test_detectorchain.moc"
