/*
 * Tests the detector's signal processing from the spectrogram matrix through smoothing, peak
 * picking, spectrogram and resampler to the likelihood-ratio test. Expected values come from hand
 * calculation, closed formulas, slow direct sums, a second code path in the same library, or scipy
 * running in a helper process. The tests share no state, since each builds its own input, with
 * fixed seeds wherever the input is random, so they can run alone or in another order. Only the
 * last test needs something outside the program: a Python interpreter with scipy and the script in
 * the source tree.
 */
#include <cmath>
#include <complex>
#include <cstring>
#include <limits>
#include <random>
#include <stdexcept>
#include <vector>

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QTemporaryDir>
#include <QtTest>

#include "ai/detectorspectrogram.h"
#include "ai/ratiotest.h"
#include "ai/resampler.h"
#include "ai/signalfilters.h"
#include "ai/spectroimage.h"

using FloatVector = std::vector<float>;
// Registering the vector type lets the nms table keep it in its columns and QFETCH read it back.
// The alias gives addColumn and the macros one plain name for it.
Q_DECLARE_METATYPE(FloatVector)

namespace {

// Each phase is worked out from the sample index in double precision instead of being added up, so
// long signals don't drift. Sample 0 has phase 0, which lets a test work out the same sine at
// another sample rate.
std::vector<float> sine(long long count, double frequency, double rate, double amplitude)
{
    std::vector<float> x(static_cast<std::size_t>(count));
    for (long long i = 0; i < count; ++i)
        x[std::size_t(i)] = float(amplitude * std::sin(2.0 * M_PI * frequency * double(i) / rate));
    return x;
}

// A fixed seed makes a failure repeatable. The standard fixes the numbers of mt19937 but not how
// the distribution maps them to floats, so the values may differ between standard libraries; no
// test may rely on particular ones.
std::vector<float> randomSignal(int n, unsigned seed)
{
    std::mt19937 gen(seed);
    std::uniform_real_distribution<float> dist(-1.0f, 1.0f);
    std::vector<float> x(static_cast<std::size_t>(n));
    for (float &v : x)
        v = dist(gen);
    return x;
}

// Takes the values row by row. Their number must be rows * cols, because the assignment replaces
// the storage and leaves the size fields as the constructor set them.
SpectroImage matrixOf(quint64 rows, quint64 cols, const std::vector<float> &values)
{
    SpectroImage m(rows, cols);
    m.data = values;
    return m;
}

// The normalised sinc, sin(pi x) / (pi x). Its limit at 0 is 1, which has to be returned
// separately because the formula gives 0 / 0 there, and the centre tap of an odd-length filter
// falls on that point.
double sincOf(double x)
{
    return std::fabs(x) < 1e-12 ? 1.0 : std::sin(M_PI * x) / (M_PI * x);
}

// Widening a float to double is exact, so both sides of the scipy comparison start from the same
// numbers. The values must be finite, because JSON has no number for NaN or infinity.
QJsonArray jsonOf(const std::vector<float> &values)
{
    QJsonArray a;
    for (float v : values)
        a.append(double(v));
    return a;
}

} // namespace

// Qt Test runs the private slots as tests in the order of declaration. A slot whose name ends in
// _data is not a test: it fills a table for the slot with the same name before the ending, which
// then runs once per row and reads its columns with QFETCH. Renaming one of a pair without the
// other breaks that link.
class TestAiDsp : public QObject
{
    Q_OBJECT

private slots:
    // Spectrogram matrix
    void emptyMatrix();
    void extremeValues();
    void flattenOrder();
    void denoise();
    void cropColumns();
    void poolDropsIncompleteBlocks();
    void rowRange();
    void gaussianFilterImpulse();
    void gaussianFilterKeepsConstant();
    void gaussianFilterEqualsColumnPasses_data();
    void gaussianFilterEqualsColumnPasses();
    void toDecibelTransposeAndVector();

    // Smoothing and picking
    void gaussianRadius_data();
    void gaussianRadius();
    void gaussian1dMirroredImpulse();
    void gaussian1dConstant();
    void nms_data();
    void nms();

    // Detector spectrogram
    void frameCount_data();
    void frameCount();
    void sweepFollowsFrequency();
    void progressAndCancel();
    void keptColumnsEqualCroppedSpectrogram();

    // Resampler
    void filterDesign_data();
    void filterDesign();
    void filterDesignSlopedBands();
    void kaiserWindow();
    void refusesFactors_data();
    void refusesFactors();
    void equalFactorsCopy();
    void outputLength_data();
    void outputLength();
    void vectorisedMatchesStreamedEngine_data();
    void vectorisedMatchesStreamedEngine();
    void sineKeepsFrequencyAmplitudeAndPhase_data();
    void sineKeepsFrequencyAmplitudeAndPhase();
    void impulseLinesUp_data();
    void impulseLinesUp();
    void constantStaysConstant();
    void stopBandIsAttenuated();
    void upfirdnMatchesDirectConvolution_data();
    void upfirdnMatchesDirectConvolution();
    void engineStreamsAcrossBlocks();
    void engineRefusesSmallOutput();

    // Likelihood-ratio test
    void chiSquareBorder_data();
    void chiSquareBorder();
    void ratioTestIdentity();
    void ratioTestKnownStatistic();
    void readConfusionMatrix();

    // The whole chain against scipy
    void agreesWithScipy();
};

// ---- Spectrogram matrix ----

void TestAiDsp::emptyMatrix()
{
    // Each operation must accept a matrix without elements. With nothing to compare, maxValue
    // gives its floor of -1e8 and minValue its ceiling of 1e8, which frameCount also expects when
    // there are no frames.
    SpectroImage m(0, 0);
    m.denoise();
    m.toDecibel();
    m.clear();
    QCOMPARE(m.size, quint64(0));
    QVERIFY(m.flatten().empty());
    QVERIFY(m.toQVector().isEmpty());
    const SpectroImage t = m.transposed();
    QCOMPARE(t.rows, quint64(0));
    QCOMPARE(t.cols, quint64(0));
    QCOMPARE(m.maxValue(), -1e8f);
    QCOMPARE(m.minValue(), 1e8f);
}

void TestAiDsp::extremeValues()
{
    // The extremes are limited: a maximum is not reported below -1e8 nor a minimum above 1e8. Of
    // -3e8 and -2e8 the larger is -2e8, yet the result is -1e8.
    QCOMPARE(matrixOf(1, 2, {-3e8f, -2e8f}).maxValue(), -1e8f);
    QCOMPARE(matrixOf(1, 2, {3e8f, 2e8f}).minValue(), 1e8f);
    const float nan = std::numeric_limits<float>::quiet_NaN();
    // NaN stands both first and last here, so the test would catch a search that starts from the
    // first element or lets a later NaN replace the best value found so far.
    const SpectroImage m = matrixOf(2, 2, {nan, 4.0f, -2.0f, nan});
    QCOMPARE(m.maxValue(), 4.0f);
    QCOMPARE(m.minValue(), -2.0f);
}

// The columns are read from the last to the first, and each from top to bottom. Code that turns a
// flat position back into row and column depends on this order.
void TestAiDsp::flattenOrder()
{
    // (a, b, c) over (d, e, f) flattens to c f b e a d.
    const SpectroImage m = matrixOf(2, 3, {1, 2, 3, 4, 5, 6});
    QCOMPARE(m.flatten(), (std::vector<float>{3, 6, 2, 5, 1, 4}));
}

void TestAiDsp::denoise()
{
    // The mean is 2, which leaves -1, 0 and 1; negative results are then cut to 0.
    SpectroImage column = matrixOf(3, 1, {1, 2, 3});
    column.denoise();
    QCOMPARE(column.data, (std::vector<float>{0, 0, 1}));

    // Columns are independent: each loses its own mean.
    SpectroImage two = matrixOf(2, 2, {10, 1, 20, 5});
    // The column means are 15 and 3. The first column becomes -5 and 5, the second -2 and 2, and
    // the negative values turn to 0. A mean over the whole matrix, 9, would give other numbers.
    two.denoise();
    QCOMPARE(two.data, (std::vector<float>{0, 0, 5, 2}));
}

void TestAiDsp::cropColumns()
{
    // Each cell holds row * 1000 + column, so a value shows where it came from. The first column
    // is included and the end is not: 295 - 35 = 260 columns, and the last cell of row 2 comes
    // from column 294, hence 2294.
    SpectroImage m(3, 512);
    for (quint64 r = 0; r < 3; ++r)
        for (quint64 c = 0; c < 512; ++c)
            m.at(r, c) = float(r * 1000 + c);
    m.cropColumns(35, 295);
    QCOMPARE(m.rows, quint64(3));
    QCOMPARE(m.cols, quint64(260));
    QCOMPARE(m.size, quint64(780));
    QCOMPARE(m.data.size(), std::size_t(780));
    QCOMPARE(m.at(0, 0), 35.0f);
    QCOMPARE(m.at(2, 259), 2294.0f);
}

void TestAiDsp::poolDropsIncompleteBlocks()
{
    SpectroImage m(41, 261);
    // Both sides are odd, so row 40 and column 260 have no partner. They hold 1e6: a single such
    // cell in a block of four would raise its mean to at least 250000, far beyond the limit of
    // 1000 checked below. The largest proper mean is 38.5 + 517 = 555.5.
    for (quint64 r = 0; r < 41; ++r)
        for (quint64 c = 0; c < 261; ++c)
            m.at(r, c) = (r == 40 || c == 260) ? 1e6f : float(r + 2 * c);
    m.pool(2);
    QCOMPARE(m.rows, quint64(20));
    QCOMPARE(m.cols, quint64(130));
    QCOMPARE(m.data.size(), std::size_t(2600));
    // Block (i, c) holds rows 2i, 2i+1 and columns 2c, 2c+1: mean = 2i + 0.5 + 2 (2c + 0.5).
    QCOMPARE(m.at(0, 0), 1.5f);
    QCOMPARE(m.at(19, 129), float(38.5 + 2 * 258.5));
    QVERIFY(m.maxValue() < 1000.0f);
}

void TestAiDsp::rowRange()
{
    const SpectroImage m = matrixOf(4, 2, {0, 1, 2, 3, 4, 5, 6, 7});
    // The end row is excluded, so equal bounds give no rows, but the column count must survive.
    // Rows 1 and 2 of the same matrix hold 2, 3 and 4, 5.
    const SpectroImage empty = m.rowRange(2, 2);
    QCOMPARE(empty.rows, quint64(0));
    QCOMPARE(empty.cols, quint64(2));
    QCOMPARE(empty.size, quint64(0));
    const SpectroImage middle = m.rowRange(1, 3);
    QCOMPARE(middle.rows, quint64(2));
    QCOMPARE(middle.data, (std::vector<float>{2, 3, 4, 5}));
    QCOMPARE(m.rows, quint64(4));
}

void TestAiDsp::gaussianFilterImpulse()
{
    // A single 1 makes the filter show its own weights: each cell must be the product of a row
    // weight and a column weight. The impulse lies 10 cells from the borders and the kernel
    // reaches 4, so mirroring plays no part here.
    SpectroImage m(21, 21);
    m.at(10, 10) = 1.0f;
    m.gaussianFilter(1.0f, 4.0f);

    const std::vector<float> k = SignalFilters::gaussianKernel(1.0f, 4.0f);
    QCOMPARE(k.size(), std::size_t(9));
    double sum = 0.0;
    for (quint64 r = 0; r < 21; ++r) {
        for (quint64 c = 0; c < 21; ++c) {
            const int dr = int(r) - 10, dc = int(c) - 10;
            const bool inside = std::abs(dr) <= 4 && std::abs(dc) <= 4;
            const float expected = inside ? k[std::size_t(dr + 4)] * k[std::size_t(dc + 4)] : 0.0f;
            QVERIFY2(std::fabs(m.at(r, c) - expected) <= 1e-7f,
                     qPrintable(QStringLiteral("%1,%2").arg(r).arg(c)));
            sum += m.at(r, c);
        }
    }
    QVERIFY(std::fabs(sum - 1.0) < 1e-5);
    // Centre weight of a normalised sigma-1 Gaussian: 1 / sqrt(2 pi), squared for two axes.
    QVERIFY(std::fabs(m.at(10, 10) - 1.0 / (2.0 * M_PI)) < 1e-4);
}

void TestAiDsp::gaussianFilterKeepsConstant()
{
    // Mirrored borders keep a constant matrix constant; zero padding would darken its edges.
    SpectroImage m(5, 7);
    std::fill(m.data.begin(), m.data.end(), 3.0f);
    m.gaussianFilter(1.0f, 4.0f);
    for (float v : m.data)
        QVERIFY(std::fabs(v - 3.0f) < 1e-5f);
}

void TestAiDsp::gaussianFilterEqualsColumnPasses_data()
{
    QTest::addColumn<int>("rows");
    QTest::addColumn<int>("cols");
    // Fewer rows than the kernel's radius mirror more than once; more rows use the ring.
    QTest::newRow("1 row") << 1 << 5;
    QTest::newRow("3 rows") << 3 << 4;
    QTest::newRow("5 rows") << 5 << 3;
    QTest::newRow("9 rows") << 9 << 2;
    QTest::newRow("50 rows") << 50 << 7;
}

void TestAiDsp::gaussianFilterEqualsColumnPasses()
{
    QFETCH(int, rows);
    QFETCH(int, cols);
    SpectroImage m{quint64(rows), quint64(cols)};
    // A small congruential generator whose unsigned arithmetic wraps at 32 bits by definition, so
    // the values are the same on each platform. The top 24 bits fit a float exactly; dividing by
    // 2^24 and multiplying by 10 gives values from 0 to just below 10.
    uint32_t seed = 7;
    for (float &v : m.data) {
        seed = seed * 1664525u + 1013904223u;
        v = float(seed >> 8) / float(1u << 24) * 10.0f;
    }
    // The filter as two plain passes: rows, then every column on its own.
    std::vector<float> expected = m.data;
    const std::vector<float> k = SignalFilters::gaussianKernel(1.0f, 4.0f);
    std::vector<float> extended;
    for (int r = 0; r < rows; ++r) {
        // mirrorExtend copies the row with 4 mirrored samples on each side into a separate buffer,
        // so convolve can write its result over the row while reading only from the copy.
        float *row = expected.data() + std::size_t(r) * std::size_t(cols);
        SignalFilters::mirrorExtend(row, 1, std::size_t(cols), 4, extended);
        SignalFilters::convolve(extended, k, row, 1, std::size_t(cols));
    }
    for (int c = 0; c < cols; ++c) {
        // The same two steps with a stride of cols walk down one column. They work on the results
        // of the row pass; swapping the passes could change the rounding and with it the last
        // bits.
        float *column = expected.data() + c;
        SignalFilters::mirrorExtend(column, std::size_t(cols), std::size_t(rows), 4, extended);
        SignalFilters::convolve(extended, k, column, std::size_t(cols), std::size_t(rows));
    }
    m.gaussianFilter(1.0f, 4.0f);
    // Vectors are compared with ==, so the values must match exactly. QCOMPARE on two single
    // floats would allow a small relative difference. A change to the order of the sums in
    // gaussianFilter can therefore fail here even when the result is just as accurate.
    QCOMPARE(m.data, expected);
}

void TestAiDsp::toDecibelTransposeAndVector()
{
    // The scale is 10 log10(x): 1 gives 0 dB and 10 gives 10 dB. Zero becomes minus infinity and
    // is not raised to some lowest level, so code that uses the result has to cope with it.
    SpectroImage m = matrixOf(1, 3, {1.0f, 10.0f, 0.0f});
    m.toDecibel();
    QCOMPARE(m.data[0], 0.0f);
    QCOMPARE(m.data[1], 10.0f);
    QVERIFY(std::isinf(m.data[2]) && m.data[2] < 0);

    const SpectroImage s = matrixOf(2, 3, {1, 2, 3, 4, 5, 6});
    const SpectroImage t = s.transposed();
    QCOMPARE(t.rows, quint64(3));
    QCOMPARE(t.cols, quint64(2));
    QCOMPARE(t.data, (std::vector<float>{1, 4, 2, 5, 3, 6}));
    QCOMPARE(t.toQVector(), (QVector<double>{1, 4, 2, 5, 3, 6}));
}

// ---- Smoothing and picking ----

void TestAiDsp::gaussianRadius_data()
{
    // The sigmas are 5.859375 divided by the step, and the radius is 4 sigma rounded to the
    // nearest integer. Step 1 gives 23.44 and so 23, step 2 gives 11.72 and so 12, and step 16
    // gives 1.46 and so 1. The rows cover rounding both up and down.
    QTest::addColumn<float>("sigma");
    QTest::addColumn<int>("radius");
    QTest::newRow("step 1") << 5.859375f << 23;
    QTest::newRow("step 2") << 2.9296875f << 12;
    QTest::newRow("step 4") << 1.46484375f << 6;
    QTest::newRow("step 6") << 0.9765625f << 4;
    QTest::newRow("step 8") << 0.732421875f << 3;
    QTest::newRow("step 14") << float(5.859375 / 14) << 2;
    QTest::newRow("step 16") << float(5.859375 / 16) << 1;
    QTest::newRow("step 20") << float(5.859375 / 20) << 1;
}

void TestAiDsp::gaussianRadius()
{
    QFETCH(float, sigma);
    QFETCH(int, radius);
    const std::vector<float> k = SignalFilters::gaussianKernel(sigma, 4.0f);
    // The kernel has a centre and the same number of weights on either side, so smoothing doesn't
    // shift a peak. Weights that add up to 1 keep the level of the signal.
    QCOMPARE(int(k.size()), 2 * radius + 1);
    float sum = 0.0f;
    for (float w : k)
        sum += w;
    QVERIFY(std::fabs(sum - 1.0f) < 1e-6f);
    QCOMPARE(k.front(), k.back());
}

// The border repeats the edge sample, so position -1 mirrors position 0 and the image of the
// impulse lies at -1. The centre weight has index 6: output 0 gets k[6] from the impulse and k[7]
// from its image, output 6 only k[12]. Mirroring without the repeated sample would leave position
// -1 empty and change these sums.
void TestAiDsp::gaussian1dMirroredImpulse()
{
    // A 1 at position 0 spreads to positions 0 .. 6; its mirror image adds back to 0 .. 5.
    std::vector<float> src(20, 0.0f);
    src[0] = 1.0f;
    const std::vector<float> out = SignalFilters::gaussian_filter1d(src, 1.46484375f);
    const std::vector<float> k = SignalFilters::gaussianKernel(1.46484375f, 4.0f);
    QCOMPARE(out.size(), src.size());
    for (int j = 0; j < 20; ++j) {
        const float direct = j <= 6 ? k[std::size_t(6 + j)] : 0.0f;
        const float mirrored = j <= 5 ? k[std::size_t(7 + j)] : 0.0f;
        QVERIFY2(std::fabs(out[std::size_t(j)] - (direct + mirrored)) < 1e-7f,
                 qPrintable(QString::number(j)));
    }
    float sum = 0.0f;
    for (float v : out)
        sum += v;
    QVERIFY(std::fabs(sum - 1.0f) < 1e-6f);
}

void TestAiDsp::gaussian1dConstant()
{
    // Here the radius is 23, so outputs near both ends use mirrored samples. The three-element
    // input below needs mirroring over and over to fill 23 positions on each side.
    const std::vector<float> src(50, 0.25f);
    for (float v : SignalFilters::gaussian_filter1d(src, 5.859375f))
        QVERIFY(std::fabs(v - 0.25f) < 1e-6f);
    // A sequence shorter than the radius keeps mirroring instead of reading outside it.
    for (float v : SignalFilters::gaussian_filter1d(std::vector<float>(3, 0.25f), 5.859375f))
        QVERIFY(std::fabs(v - 0.25f) < 1e-6f);
    // Sigma 0 leaves the values unchanged.
    const std::vector<float> ramp{1, 2, 3};
    // A Gaussian of width 0 can't be worked out from the formula, which divides by sigma squared.
    // The result must equal the input exactly, not just closely.
    QCOMPARE(SignalFilters::gaussian_filter1d(ramp, 0.0f), ramp);
}

void TestAiDsp::nms_data()
{
    QTest::addColumn<FloatVector>("src");
    QTest::addColumn<int>("window");
    QTest::addColumn<float>("threshold");
    QTest::addColumn<FloatVector>("positions");
    QTest::addColumn<FloatVector>("values");
    const float nan = std::numeric_limits<float>::quiet_NaN();
    // The window is the reach on each side. Among equal values the earlier one wins and drops
    // those in its reach, but a dropped value drops nothing itself: with window 1, position 0
    // removes 1 and position 2 stays; with window 2, position 0 removes both.
    QTest::newRow("plateau w1") << FloatVector{0.9f, 0.9f, 0.9f} << 1 << 0.0f << FloatVector{0, 2}
                                << FloatVector{0.9f, 0.9f};
    QTest::newRow("plateau w2") << FloatVector{0.9f, 0.9f, 0.9f} << 2 << 0.0f << FloatVector{0}
                                << FloatVector{0.9f};
    QTest::newRow("two peaks") << FloatVector{1, 3, 2, 2.5f, 0} << 1 << 2.0f << FloatVector{1, 3}
                               << FloatVector{3, 2.5f};
    QTest::newRow("threshold") << FloatVector{1, 3, 2, 2.5f, 0} << 1 << 2.6f << FloatVector{1}
                               << FloatVector{3};
    QTest::newRow("window 0") << FloatVector{1, 3, 2} << 0 << 0.0f << FloatVector{0, 1, 2}
                              << FloatVector{1, 3, 2};
    QTest::newRow("above all") << FloatVector{1, 3, 2} << 1 << 5.0f << FloatVector{} << FloatVector{};
    QTest::newRow("empty") << FloatVector{} << 3 << 0.0f << FloatVector{} << FloatVector{};
    // A NaN is not picked, and it also keeps its neighbours within the window from being picked:
    // 0.5 lies above the threshold but is dropped.
    QTest::newRow("nan never kept") << FloatVector{nan, 0.5f} << 1 << 0.0f << FloatVector{} << FloatVector{};
    // The 0.7 at position 3 lies above the threshold, but 0.8 is two positions away and 0.9 three,
    // both inside the window. The peaks at 1 and 6 are five apart and don't affect each other.
    QTest::newRow("wide window") << FloatVector{0.1f, 0.8f, 0.2f, 0.7f, 0.1f, 0.1f, 0.9f} << 3 << 0.5f
                                 << FloatVector{1, 6} << FloatVector{0.8f, 0.9f};
}

void TestAiDsp::nms()
{
    QFETCH(FloatVector, src);
    QFETCH(int, window);
    QFETCH(float, threshold);
    QFETCH(FloatVector, positions);
    QFETCH(FloatVector, values);
    // Positions come back as floats, in rising order and parallel to the values, so entry i of
    // both vectors describes the same peak.
    const auto picked = SignalFilters::nms_1d(src, window, threshold);
    QCOMPARE(picked.first, positions);
    QCOMPARE(picked.second, values);
}

// ---- Detector spectrogram ----

void TestAiDsp::frameCount_data()
{
    // Windows of 1024 samples with 75 % overlap advance by 256, and only full windows count:
    // (samples - 1024) / 256 + 1, rounded down. So 1279 samples give one frame, 1280 give two, and
    // 300000 give 1167 + 1 = 1168.
    QTest::addColumn<int>("samples");
    QTest::addColumn<int>("frames");
    QTest::newRow("1023") << 1023 << 0;
    QTest::newRow("1024") << 1024 << 1;
    QTest::newRow("1279") << 1279 << 1;
    QTest::newRow("1280") << 1280 << 2;
    QTest::newRow("1 s") << 300000 << 1168;
}

void TestAiDsp::frameCount()
{
    QFETCH(int, samples);
    QFETCH(int, frames);
    std::vector<float> x(std::size_t(samples), 0.0f);
    // The matrix starts with a size of its own, so the test also shows that the call replaces the
    // old shape, even when the result has no rows.
    SpectroImage spectro(3, 3);
    DetectorSpectrogram::calcSpectrogram(&spectro, samples, 1024, 100.0f, QStringLiteral("Hann"), 75.0, &x,
                                         300000, 16);
    QCOMPARE(spectro.rows, quint64(frames));
    QCOMPARE(spectro.cols, quint64(512));
    QCOMPARE(spectro.data.size(), std::size_t(frames) * 512);
    // The call empties the caller's sample vector. Whoever needs the samples again has to copy
    // them first, as the tests below do.
    QVERIFY(x.empty());
    // Silence is ln(1) everywhere.
    QCOMPARE(spectro.maxValue(), frames ? 0.0f : -1e8f);
    QCOMPARE(spectro.minValue(), frames ? 0.0f : 1e8f);
}

void TestAiDsp::sweepFollowsFrequency()
{
    const double rate = 300000.0;
    const int n = 30000;
    const double f0 = 20000.0, f1 = 120000.0, duration = n / rate;
    std::vector<float> x(n);
    for (int i = 0; i < n; ++i) {
        const double t = i / rate;
        // The phase is the integral of a frequency that rises in a straight line from 20 to 120
        // kHz within 0.1 s. Using the momentary frequency times t as the phase would make the
        // sweep rise twice as fast.
        x[std::size_t(i)] = float(0.5 * std::sin(2.0 * M_PI * (f0 * t + 0.5 * (f1 - f0) / duration * t * t)));
    }
    const std::vector<float> original = x;
    SpectroImage spectro;
    DetectorSpectrogram::calcSpectrogram(&spectro, n, 1024, 100.0f, QStringLiteral("Hann"), 75.0, &x,
                                         int(rate), 16);
    QCOMPARE(spectro.rows, quint64((n - 1024) / 256 + 1));

    const double binWidth = rate / 1024.0;
    // The loudest column should match the sweep's frequency at the middle of the window. Frame 0
    // is centred on sample 512, or 1.71 ms, where the sweep is at 21.7 kHz; with bins of 293 Hz
    // that is bin 74.1, so column 73. The sweep crosses almost 12 bins during one window, hence
    // the tolerance of 1.5 bins.
    for (quint64 j = 0; j < spectro.rows; ++j) {
        const double centre = (double(j) * 256 + 512) / rate;
        const double frequency = f0 + (f1 - f0) * centre / duration;
        quint64 peak = 0;
        for (quint64 c = 1; c < spectro.cols; ++c)
            if (spectro.at(j, c) > spectro.at(j, peak))
                peak = c;
        QVERIFY2(std::fabs(double(peak + 1) - frequency / binWidth) <= 1.5,
                 qPrintable(QStringLiteral("frame %1: column %2").arg(j).arg(peak)));
    }

    // Frame 3 against a direct DFT of the scaled, Hann-windowed samples.
    const int frame = 3;
    // The reference repeats the whole chain slowly. Frame 3 starts at sample 3 * 256 = 768. The
    // Hann window divides by 1023, not 1024, so its first and last weights are both 0; the other
    // form would give slightly different values in each column.
    std::vector<double> windowed(1024);
    double windowPower = 0.0;
    for (int i = 0; i < 1024; ++i) {
        const double w = 0.5 * (1.0 - std::cos(2.0 * M_PI * i / 1023.0));
        windowPower += w * w;
        windowed[std::size_t(i)] = double(original[std::size_t(frame * 256 + i)]) * 32768.0 * w;
    }
    // Scales the squared magnitude to a one-sided power density: the factor 2 adds the mirrored
    // negative frequencies, and dividing by the window's power removes the window's effect on the
    // level.
    const double q = 2.0 / rate / windowPower;
    for (int c = 0; c < 512; ++c) {
        // Column 0 holds bin 1, because the constant part, bin 0, is left out. The 1024-point
        // transform has bins 0 to 512, which leaves 512 columns.
        const int k = c + 1;
        std::complex<double> sum;
        for (int t = 0; t < 1024; ++t)
            sum += windowed[std::size_t(t)] * std::polar(1.0, -2.0 * M_PI * k * t / 1024.0);
        // Adding 1 before the logarithm keeps silence at 0 and the result from going negative. The
        // tolerance below is relative for values over 1 and absolute for smaller ones, where a
        // relative limit would be too strict for float arithmetic.
        const double expected = std::log(q * std::norm(sum) + 1.0);
        QVERIFY2(std::fabs(spectro.at(frame, quint64(c)) - expected) < 1e-3 * std::max(1.0, expected),
                 qPrintable(QStringLiteral("column %1: %2 vs %3")
                                .arg(c)
                                .arg(spectro.at(frame, quint64(c)))
                                .arg(expected)));
    }
}

void TestAiDsp::progressAndCancel()
{
    std::vector<float> x(300000, 0.0f);
    SpectroImage spectro;
    std::vector<int> progress;
    int eventPoints = 0;
    DetectorSpectrogram::Hooks hooks;
    // The event point runs once per frame, and its return value decides whether to go on: false
    // continues, true cancels. The counter therefore has to reach the number of frames.
    hooks.eventPoint = [&] {
        ++eventPoints;
        return false;
    };
    hooks.progress = [&](int value) { progress.push_back(value); };
    DetectorSpectrogram::calcSpectrogram(&spectro, 300000, 1024, 100.0f, QStringLiteral("Hann"), 75.0, &x,
                                         300000, 16, hooks);
    QCOMPARE(eventPoints, 1168);
    // Every 11th of 1168 frames: 0, 11, ..., 1166.
    QCOMPARE(progress.size(), std::size_t(107));
    QCOMPARE(progress.front(), 0);
    QCOMPARE(progress.back(), 9);
    QVERIFY(std::is_sorted(progress.begin(), progress.end()));

    // The samples must be filled in again because the first run emptied them. This time the first
    // event point already cancels, so it is called once. A cancelled run leaves a 0 x 0 matrix
    // rather than a partial one, and it empties the samples too.
    x.assign(300000, 0.0f);
    eventPoints = 0;
    hooks.eventPoint = [&] {
        ++eventPoints;
        return true;
    };
    DetectorSpectrogram::calcSpectrogram(&spectro, 300000, 1024, 100.0f, QStringLiteral("Hann"), 75.0, &x,
                                         300000, 16, hooks);
    QCOMPARE(eventPoints, 1);
    QCOMPARE(spectro.rows, quint64(0));
    QCOMPARE(spectro.cols, quint64(0));
    QVERIFY(x.empty());
}

void TestAiDsp::keptColumnsEqualCroppedSpectrogram()
{
    std::vector<float> x(20000);
    // A steady sine plus a term whose phase jumps about puts energy into many columns, so a
    // shifted or wrongly scaled band would not go unnoticed.
    for (std::size_t i = 0; i < x.size(); ++i)
        x[i] = float(0.4 * std::sin(0.37 * double(i)) + 0.1 * std::sin(0.05 * double(i * i % 977)));
    std::vector<float> copy = x;
    SpectroImage whole;
    DetectorSpectrogram::calcSpectrogram(&whole, int(x.size()), 1024, 100.0f, QStringLiteral("Hann"), 75.0,
                                         &x, 300000, 16);
    whole.cropColumns(35, 295);
    SpectroImage band;
    DetectorSpectrogram::Columns columns;
    // The range includes the first column and excludes the end, like cropColumns. Limiting the
    // columns during the calculation must give exactly the same values as calculating them all and
    // cropping afterwards.
    columns.first = 35;
    columns.end = 295;
    DetectorSpectrogram::calcSpectrogram(&band, int(copy.size()), 1024, 100.0f, QStringLiteral("Hann"), 75.0,
                                         &copy, 300000, 16, {}, columns);
    QCOMPARE(band.rows, whole.rows);
    QCOMPARE(band.cols, quint64(260));
    QCOMPARE(band.data, whole.data);
}

// ---- Resampler ----

void TestAiDsp::filterDesign_data()
{
    // The edge is a fraction of half the sample rate, and the order is one less than the number of
    // taps. The first two rows have 20 taps per unit of the larger factor, 5 or 32, plus one for
    // the centre. Order 7 gives 8 taps, whose centre lies between two of them.
    QTest::addColumn<int>("order");
    QTest::addColumn<float>("edge");
    QTest::newRow("3/5: 101 taps") << 100 << 0.2f;
    QTest::newRow("25/32: 641 taps") << 640 << float(1.0 / 32);
    QTest::newRow("even length") << 7 << 0.5f;
}

void TestAiDsp::filterDesign()
{
    // With a pass band that ends where the stop band starts, the least-squares design is the
    // ideal low-pass: h[n] = edge * sinc(edge * (n - order / 2)).
    QFETCH(int, order);
    QFETCH(float, edge);
    const std::vector<float> h = Dsp::firls(order, {0.0f, edge, edge, 1.0f}, {1.0f, 1.0f, 0.0f, 0.0f});
    QCOMPARE(int(h.size()), order + 1);
    for (int i = 0; i <= order; ++i) {
        // For order 100 and edge 0.2, the centre tap 50 is 0.2, and the taps 5, 10, 15 and so on
        // away from it are 0, because the sinc has its zeros at whole numbers.
        const double expected = edge * sincOf(edge * (i - order / 2.0));
        QVERIFY2(std::fabs(h[std::size_t(i)] - expected) < 1e-6,
                 qPrintable(QStringLiteral("tap %1: %2 vs %3").arg(i).arg(h[std::size_t(i)]).arg(expected)));
    }
}

void TestAiDsp::filterDesignSlopedBands()
{
    // With bands that cover the whole axis, each tap is the cosine integral of the wanted
    // response: h[M + k] = 2 * integral of D(f) cos(2 pi k f) df over f = 0 .. 0.5.
    const int order = 20;
    const std::vector<float> edges{0.0f, 0.5f, 0.5f, 1.0f};
    const std::vector<float> amplitudes{0.0f, 1.0f, 1.0f, 0.2f};
    const std::vector<float> h = Dsp::firls(order, edges, amplitudes);
    // Here f is in cycles per sample, so an edge of 0.5 means f = 0.25. The response rises from 0
    // to 1 over 0.25, a slope of 4, then falls by 0.8 over 0.25, a slope of -3.2. For k = 0 the
    // area is 0.125 + 0.15, so the centre tap must be 0.55.
    const auto wanted = [](double f) { return f < 0.25 ? 4.0 * f : 1.0 - 3.2 * (f - 0.25); };
    const int steps = 20000; // Simpson's rule on each band
    for (int k = 0; k <= order / 2; ++k) {
        double integral = 0.0;
        // Each band is integrated on its own, because Simpson's rule loses accuracy across the
        // bend at 0.25. The rule needs an even number of steps, with weights 1, 4, 2, ..., 4, 1.
        for (double start : {0.0, 0.25}) {
            const double width = 0.25 / steps;
            for (int i = 0; i <= steps; ++i) {
                const double f = start + i * width;
                const double weight = (i == 0 || i == steps) ? 1.0 : (i % 2 ? 4.0 : 2.0);
                // Moves the points on a band's edges slightly inwards, so that each band takes the
                // response from its own side of the shared edge. This would matter for amplitudes
                // that jump there.
                const double fInside = std::min(std::max(f, start + 1e-12), start + 0.25 - 1e-12);
                integral += weight * wanted(fInside) * std::cos(2.0 * M_PI * k * f) * width / 3.0;
            }
        }
        const double expected = 2.0 * integral;
        QVERIFY2(
            std::fabs(h[std::size_t(order / 2 + k)] - expected) < 1e-5,
            qPrintable(
                QStringLiteral("tap %1: %2 vs %3").arg(k).arg(h[std::size_t(order / 2 + k)]).arg(expected)));
        // The taps must be the same on both sides of the centre. That symmetry delays all
        // frequencies equally, and so the resampler can remove the delay by skipping a fixed
        // number of samples.
        QCOMPARE(h[std::size_t(order / 2 + k)], h[std::size_t(order / 2 - k)]);
    }
}

void TestAiDsp::kaiserWindow()
{
    // A Kaiser window is 1 at the centre and 1 / I0(beta) at its ends, where I0 is the modified
    // Bessel function of order 0; for beta 5 that is about 0.037. With beta 0 it is flat, so each
    // weight is 1.
    const std::vector<float> w = Dsp::kaiser(11, 5.0f);
    QCOMPARE(w.size(), std::size_t(11));
    QCOMPARE(w[5], 1.0f);
    QVERIFY(std::fabs(w[0] - 1.0 / 27.239871823604442) < 1e-6);
    for (int i = 0; i < 11; ++i)
        QCOMPARE(w[std::size_t(i)], w[std::size_t(10 - i)]);
    for (float v : Dsp::kaiser(8, 0.0f))
        QCOMPARE(v, 1.0f);
}

void TestAiDsp::refusesFactors_data()
{
    QTest::addColumn<int>("up");
    QTest::addColumn<int>("down");
    QTest::newRow("up 0") << 0 << 5;
    QTest::newRow("down -1") << 3 << -1;
}

void TestAiDsp::refusesFactors()
{
    QFETCH(int, up);
    QFETCH(int, down);
    const std::vector<float> input(10, 1.0f);
    // The marker value 7 shows afterwards that the refused call did not touch the caller's output.
    // The factors must therefore be checked before the output is cleared or resized.
    std::vector<float> output{7.0f};
    try {
        Dsp::resample(up, down, input, output);
        // QFAIL records the failure and leaves the test, so a call that returns normally doesn't
        // reach the checks below the handler.
        QFAIL("no error raised");
    } catch (const std::runtime_error &e) {
        QCOMPARE(QString::fromLatin1(e.what()), QStringLiteral("factors must be positive integer"));
    }
    QCOMPARE(output, std::vector<float>{7.0f});
}

void TestAiDsp::equalFactorsCopy()
{
    const std::vector<float> input = randomSignal(100, 3);
    std::vector<float> output;
    // Equal factors must copy the input without filtering. A filter would change random values, so
    // exact equality shows that none ran. Both large and small equal factors have to take this
    // path.
    Dsp::resample(300000, 300000, input, output);
    QCOMPARE(output, input);
    output.clear();
    Dsp::resample(3, 3, input, output);
    QCOMPARE(output, input);
}

void TestAiDsp::outputLength_data()
{
    // The length is input * up / down rounded up: 1001 * 3 / 5 = 600.6 gives 601, and 1001 * 25 /
    // 32 = 782.03 gives 783. Even a single sample gives one output, and an empty input gives none.
    QTest::addColumn<int>("up");
    QTest::addColumn<int>("down");
    QTest::addColumn<int>("inputLength");
    QTest::addColumn<int>("outputLength");
    QTest::newRow("500 kHz, 1000") << 300000 << 500000 << 1000 << 600;
    QTest::newRow("500 kHz, 1001") << 300000 << 500000 << 1001 << 601;
    QTest::newRow("384 kHz, 1001") << 300000 << 384000 << 1001 << 783;
    QTest::newRow("empty") << 3 << 5 << 0 << 0;
    QTest::newRow("one sample") << 3 << 5 << 1 << 1;
    QTest::newRow("up 3/2, 7") << 3 << 2 << 7 << 11;
}

void TestAiDsp::outputLength()
{
    QFETCH(int, up);
    QFETCH(int, down);
    QFETCH(int, inputLength);
    QFETCH(int, outputLength);
    // The output starts with five old values, so a resampler that appended its result instead of
    // replacing the content would give the wrong length.
    std::vector<float> output(5, 1.0f);
    Dsp::resample(up, down, randomSignal(inputLength, 11), output);
    QCOMPARE(int(output.size()), outputLength);
}

void TestAiDsp::vectorisedMatchesStreamedEngine_data()
{
    QTest::addColumn<int>("up");
    QTest::addColumn<int>("down");
    QTest::addColumn<int>("inputLength");
    // Lengths around the engine's block and the vector width, and shorter than the filter.
    QTest::newRow("500 kHz, 200000") << 300000 << 500000 << 200000;
    QTest::newRow("384 kHz, 70001") << 300000 << 384000 << 70001;
    QTest::newRow("250 kHz, 65537") << 300000 << 250000 << 65537;
    QTest::newRow("up 3/2, 1003") << 3 << 2 << 1003;
    QTest::newRow("down 1/7, 999") << 1 << 7 << 999;
    QTest::newRow("500 kHz, shorter than the filter") << 300000 << 500000 << 37;
    QTest::newRow("500 kHz, one sample") << 300000 << 500000 << 1;
    QTest::newRow("empty") << 3 << 5 << 0;
}

void TestAiDsp::vectorisedMatchesStreamedEngine()
{
    // The detector's results must not move: the same sums in the same order, bit for bit.
    QFETCH(int, up);
    QFETCH(int, down);
    QFETCH(int, inputLength);
    const std::vector<float> input = randomSignal(inputLength, 41);
    std::vector<float> fast, streamed;
    Dsp::resample(up, down, input, fast);
    Dsp::resampleStreamed(up, down, input, streamed);
    QCOMPARE(fast.size(), streamed.size());
    // Comparing the bytes is stricter than ==, which treats 0 and -0 as equal. The sizes are
    // compared first because memcmp reads the same number of floats from both vectors.
    QVERIFY(std::memcmp(fast.data(), streamed.data(), fast.size() * sizeof(float)) == 0);
}

void TestAiDsp::sineKeepsFrequencyAmplitudeAndPhase_data()
{
    QTest::addColumn<int>("inputRate");
    QTest::addColumn<double>("frequency");
    QTest::newRow("500 kHz, 10 kHz") << 500000 << 10000.0;
    QTest::newRow("500 kHz, 60 kHz") << 500000 << 60000.0;
    QTest::newRow("384 kHz, 25 kHz") << 384000 << 25000.0;
    QTest::newRow("250 kHz, 40 kHz") << 250000 << 40000.0;
    QTest::newRow("200 kHz, 30 kHz") << 200000 << 30000.0;
}

void TestAiDsp::sineKeepsFrequencyAmplitudeAndPhase()
{
    // Output sample m lies at time m / 300000 s; with the delay removed it must equal the
    // same sine there, which fixes frequency, amplitude and phase at once.
    QFETCH(int, inputRate);
    QFETCH(double, frequency);
    const double amplitude = 0.8;
    // A fiftieth of a second of input gives 6000 output samples at each of the listed rates. The
    // integer formula below rounds up, in agreement with outputLength.
    const long long n = inputRate / 50;
    std::vector<float> output;
    Dsp::resample(300000, inputRate, sine(n, frequency, inputRate, amplitude), output);
    const long long expectedLength = (n * 300000 + inputRate - 1) / inputRate;
    QCOMPARE(static_cast<long long>(output.size()), expectedLength);
    double worst = 0.0;
    // Skips 200 outputs at each end, where the filter reaches beyond the recording and takes zeros
    // instead of the sine.
    for (long long m = 200; m < expectedLength - 200; ++m) {
        const double expected = amplitude * std::sin(2.0 * M_PI * frequency * double(m) / 300000.0);
        worst = std::max(worst, std::fabs(double(output[std::size_t(m)]) - expected));
    }
    QVERIFY2(worst < 2e-3, qPrintable(QString::number(worst)));
}

void TestAiDsp::impulseLinesUp_data()
{
    QTest::addColumn<int>("inputRate");
    QTest::addColumn<int>("inputIndex");
    QTest::addColumn<int>("outputIndex");
    // The input positions are chosen so that their time falls exactly on an output sample: 500 * 3
    // / 5 = 300 and 320 * 25 / 32 = 250. Between two output samples there would be no single
    // expected peak.
    QTest::newRow("500 kHz") << 500000 << 500 << 300;
    QTest::newRow("384 kHz") << 384000 << 320 << 250;
}

void TestAiDsp::impulseLinesUp()
{
    QFETCH(int, inputRate);
    QFETCH(int, inputIndex);
    QFETCH(int, outputIndex);
    std::vector<float> input(2000, 0.0f);
    input[std::size_t(inputIndex)] = 1.0f;
    std::vector<float> output;
    Dsp::resample(300000, inputRate, input, output);
    const auto peak = std::max_element(output.begin(), output.end()) - output.begin();
    QCOMPARE(int(peak), outputIndex);
    // Equal neighbours show that the peak is centred on this sample. A delay wrong by a fraction
    // of a sample could leave the highest value here but would make the two sides unequal.
    QVERIFY(std::fabs(output[std::size_t(outputIndex - 1)] - output[std::size_t(outputIndex + 1)]) < 1e-5f);
}

void TestAiDsp::constantStaysConstant()
{
    std::vector<float> output;
    Dsp::resample(300000, 500000, std::vector<float>(1000, 1.0f), output);
    QCOMPARE(output.size(), std::size_t(600));
    // With up = 3, the outputs take turns using three different sets of filter taps, and the sums
    // of these sets are only nearly equal. That ripple is why the limit is 5e-3 and not float
    // rounding.
    for (std::size_t m = 20; m < 580; ++m)
        QVERIFY2(std::fabs(output[m] - 1.0f) < 5e-3f, qPrintable(QString::number(output[m])));
    // Output 0 sits on input 0, so half of the filter sees the zeros before the recording.
    QVERIFY(output.front() < 0.9f);
}

void TestAiDsp::stopBandIsAttenuated()
{
    std::vector<float> output;
    // 200 kHz lies above 150 kHz, half the output rate. Without enough attenuation it would come
    // back as a false 100 kHz tone, in the middle of the range the detector looks at.
    Dsp::resample(300000, 500000, sine(10000, 200000.0, 500000.0, 1.0), output);
    double energy = 0.0;
    for (std::size_t m = 100; m < output.size() - 100; ++m)
        energy += double(output[m]) * output[m];
    const double rms = std::sqrt(energy / double(output.size() - 200));
    QVERIFY2(rms < 2e-3, qPrintable(QString::number(rms))); // about -50 dB below the input
}

void TestAiDsp::upfirdnMatchesDirectConvolution_data()
{
    // The pairs cover reduction, increase, a factor of 1 on either side, and a pair with a common
    // divisor, for which the direct formula below holds without reducing it.
    QTest::addColumn<int>("up");
    QTest::addColumn<int>("down");
    QTest::newRow("3/5") << 3 << 5;
    QTest::newRow("5/3") << 5 << 3;
    QTest::newRow("1/4") << 1 << 4;
    QTest::newRow("4/1") << 4 << 1;
    QTest::newRow("2/2") << 2 << 2;
}

void TestAiDsp::upfirdnMatchesDirectConvolution()
{
    QFETCH(int, up);
    QFETCH(int, down);
    const std::vector<float> x = randomSignal(37, 5);
    const std::vector<float> h = randomSignal(23, 9);
    std::vector<float> y;
    Dsp::upfirdn(up, down, x, h, y);

    // Full length of the up-sampled convolution, (n - 1) up + taps, then every down-th value.
    const long long fullLength =
        (static_cast<long long>(x.size()) - 1) * up + static_cast<long long>(h.size());
    // For 3/5 the full length is 36 * 3 + 23 = 131, which makes at least 27 outputs. More are
    // allowed, and the loop then checks that the extra ones are zero, since no input sample
    // contributes to them.
    QVERIFY(static_cast<long long>(y.size()) >= (fullLength + down - 1) / down);
    for (std::size_t m = 0; m < y.size(); ++m) {
        double expected = 0.0;
        for (std::size_t i = 0; i < h.size(); ++i) {
            // The up-sampled signal has x[u / up] at multiples of up and zeros between them, so
            // the other positions are skipped. For 3/5, output 2 lies at position 10 and uses h[1]
            // x[3] + h[4] x[2] + h[7] x[1] + h[10] x[0].
            const long long u = static_cast<long long>(m) * down - static_cast<long long>(i);
            if (u >= 0 && u % up == 0 && u / up < static_cast<long long>(x.size()))
                expected += double(h[i]) * x[std::size_t(u / up)];
        }
        QVERIFY2(std::fabs(y[m] - expected) < 1e-5, qPrintable(QString::number(m)));
    }
}

void TestAiDsp::engineStreamsAcrossBlocks()
{
    const std::vector<float> x = randomSignal(1000, 21);
    const std::vector<float> h = randomSignal(101, 22);
    // One call over the whole input gives the reference. An engine keeps its history between
    // calls, so the block-wise run needs an engine of its own that starts empty.
    Resampler<float, float, float> whole(3, 5, h.data(), int(h.size()));
    std::vector<float> expected(std::size_t(whole.requiredOutputCount(1000)));
    QCOMPARE(whole.apply(x.data(), 1000, expected.data(), static_cast<long long>(expected.size())),
             static_cast<long long>(expected.size()));

    // Blocks shorter than the history and longer than it, in an uneven pattern.
    Resampler<float, float, float> streamed(3, 5, h.data(), int(h.size()));
    std::vector<float> got;
    // One round takes 170 samples and the pattern repeats until all 1000 are used, the last block
    // being cut to what is left. The sizes include an empty block, which must neither write
    // anything nor disturb the history.
    const int sizes[] = {1, 2, 7, 40, 3, 100, 0, 17};
    long long at = 0;
    for (int i = 0; at < 1000; ++i) {
        const long long count = std::min<long long>(sizes[i % 8], 1000 - at);
        // The number of outputs has to be asked for again before each block, because it depends on
        // where the engine stands between two outputs. At 3/5 one input sample is worth 0.6
        // outputs, so a block of one sometimes gives none.
        std::vector<float> block(std::size_t(streamed.requiredOutputCount(count)));
        const long long written =
            streamed.apply(x.data() + at, count, block.data(), static_cast<long long>(block.size()));
        QCOMPARE(written, static_cast<long long>(block.size()));
        got.insert(got.end(), block.begin(), block.end());
        at += count;
    }
    // The joined blocks must equal the single run exactly, so each output has to be formed from
    // the same products in the same order wherever the blocks are split.
    QCOMPARE(got, expected);
}

void TestAiDsp::engineRefusesSmallOutput()
{
    const std::vector<float> x = randomSignal(50, 31);
    const std::vector<float> h = randomSignal(12, 32);
    Resampler<float, float, float> engine(2, 3, h.data(), int(h.size()));
    std::vector<float> out(std::size_t(engine.requiredOutputCount(50)));
    // 50 * 2 / 3 = 33.3, rounded up to 34. The call below offers room for 33, the closest case
    // that must still be refused.
    QCOMPARE(out.size(), std::size_t(34));
    try {
        engine.apply(x.data(), 50, out.data(), static_cast<long long>(out.size()) - 1);
        QFAIL("no error raised");
    } catch (const std::invalid_argument &e) {
        QCOMPARE(QString::fromLatin1(e.what()), QStringLiteral("Not enough output samples"));
    }
    // The refused call left the engine as it was.
    Resampler<float, float, float> fresh(2, 3, h.data(), int(h.size()));
    std::vector<float> a(out.size()), b(out.size());
    // Had the refused call already stored samples in the history or moved the position, this
    // second run would differ from that of the fresh engine. The space must be checked before any
    // state changes.
    engine.apply(x.data(), 50, a.data(), static_cast<long long>(a.size()));
    fresh.apply(x.data(), 50, b.data(), static_cast<long long>(b.size()));
    QCOMPARE(a, b);
}

// ---- Likelihood-ratio test ----

void TestAiDsp::chiSquareBorder_data()
{
    QTest::addColumn<double>("statistic");
    QTest::addColumn<bool>("significant");
    // The 5 % limit for one degree of freedom is about 3.8415. The first two rows lie just either
    // side of it, with tail probabilities of about 0.0497 and 0.0503, which ties alpha closely to
    // 0.05.
    QTest::newRow("3.85") << 3.85 << true;
    QTest::newRow("3.83") << 3.83 << false;
    QTest::newRow("0") << 0.0 << false;
    QTest::newRow("30") << 30.0 << true;
}

void TestAiDsp::chiSquareBorder()
{
    QFETCH(double, statistic);
    QFETCH(bool, significant);
    QCOMPARE(RatioTest::chiSquarePValue(statistic) < RatioTest::alpha, significant);
    QVERIFY(std::fabs(RatioTest::chiSquarePValue(3.841459) - 0.05) < 1e-6);
    QCOMPARE(RatioTest::chiSquarePValue(0.0), 1.0);
}

void TestAiDsp::ratioTestIdentity()
{
    const int K = 17;
    // With an identity matrix each label can come only from its own class, so exactly the classes
    // that have calls must be present. Leaving out class 0 would have to explain its five calls
    // with a probability near 1e-8, which makes its statistic large; for classes without calls the
    // statistic stays near 0.
    std::vector<std::vector<double>> C(K, std::vector<double>(K, 0.0));
    for (int i = 0; i < K; ++i)
        C[std::size_t(i)][std::size_t(i)] = 1.0;
    std::vector<int> n(K, 0);
    n[0] = 5;
    n[1] = 3;
    RatioTest test(C, n, K);
    std::vector<int> expected(K, 0);
    expected[0] = 1;
    expected[1] = 1;
    QCOMPARE(test.present(), expected);
    for (int f = 2; f < K; ++f)
        QVERIFY2(test.statistics()[std::size_t(f)] < 1e-3, qPrintable(QString::number(f)));
    // Zeros of the caller's matrix became epsilon.
    QCOMPARE(C[0][1], 1e-8);
    QCOMPARE(C[3][3], 1.0);
}

void TestAiDsp::ratioTestKnownStatistic()
{
    // Two classes, 9 calls labelled 0 and 1 labelled 1. The best fit is x = (1, 0), which is
    // also the fit with class 1 forced out: T = 0. Forcing class 0 out leaves x = (0, 1):
    // T = 2 (9 ln 0.9 + ln 0.1 - 9 ln 0.2 - ln 0.8).
    std::vector<std::vector<double>> C{{0.9, 0.2}, {0.1, 0.8}};
    // Rows are labels and columns are classes. With only class 0 the labels have probabilities 0.9
    // and 0.1, exactly the observed 9 to 1, so no other mixture fits better. The statistic for
    // class 0 is about 22.9, far above the 3.84 limit.
    RatioTest test(C, {9, 1}, 2);
    QCOMPARE(test.present(), (std::vector<int>{1, 0}));
    const double expected = 2.0 * (9 * std::log(0.9) + std::log(0.1) - 9 * std::log(0.2) - std::log(0.8));
    QVERIFY2(std::fabs(test.statistics()[0] - expected) < 1e-4,
             qPrintable(QString::number(test.statistics()[0])));
    QVERIFY(test.statistics()[1] < 1e-6);

    // Labels split evenly: both classes are needed.
    std::vector<std::vector<double>> D{{0.9, 0.2}, {0.1, 0.8}};
    // The best mixture has 3/7 of class 0, which gives both labels a probability of 0.5. Leaving
    // out class 0 gives a statistic of about 17.9, leaving out class 1 about 40.9, both well above
    // the limit.
    RatioTest even(D, {20, 20}, 2);
    QCOMPARE(even.present(), (std::vector<int>{1, 1}));
}

void TestAiDsp::readConfusionMatrix()
{
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    const QString path = dir.filePath(QStringLiteral("confMatrix_c.dat"));
    QFile file(path);
    QVERIFY(file.open(QIODevice::WriteOnly));
    file.write("0.5 nan 0.25\n"); // nan counts as 0
    file.write("1 2\n");          // wrong number of values: row stays 0
    file.write("x  0.75\r\n");    // not a number and an empty value
    file.write("9 9 9\n");        // beyond K rows: ignored
    // The reader opens the file by its path, so the text still held in this object's buffer has to
    // reach the disk first.
    file.close();

    bool ok = false;
    std::vector<std::vector<double>> C = RatioTest::readConfusionMatrix(path, 3, &ok);
    QVERIFY(ok);
    // A line with the wrong number of values is dropped as a whole, while a bad value inside a
    // complete line only counts as 0. The third line splits at each single space into x, nothing
    // and 0.75, which are three values, so its 0.75 is kept. The carriage return must not spoil
    // that last number.
    QCOMPARE(C, (std::vector<std::vector<double>>{{0.5, 0, 0.25}, {0, 0, 0}, {0, 0, 0.75}}));

    // The flag is still true from the first call, so this also shows that a failed read sets it to
    // false instead of leaving it alone.
    RatioTest::readConfusionMatrix(dir.filePath(QStringLiteral("missing.dat")), 3, &ok);
    QVERIFY(!ok);
}

// ---- Against scipy ----

// The same inputs through scipy's own filter design, window, up-filter-down, Gaussian filters
// and chi-square tail, run in one helper process; every value must agree within float rounding.
void TestAiDsp::agreesWithScipy()
{
    // One comparison: the request that goes to the helper, our own result for the same input, and
    // a name for the messages. Our results are worked out while the list is built; scipy's come
    // later, all at once.
    struct Case
    {
        QString name;
        QJsonObject request;
        std::vector<float> ours;
    };
    std::vector<Case> cases;
    auto add = [&cases](const QString &name, QJsonObject request, std::vector<float> ours) {
        cases.push_back({name, std::move(request), std::move(ours)});
    };
    // Builds the request and our result from the same float values. An edge such as 0.2 is rounded
    // to float before it is sent, so scipy designs its filter for the same rounded edge.
    auto firlsCase = [&add](const QString &name, int order, const std::vector<float> &bands,
                            const std::vector<float> &amplitudes) {
        add(name,
            {{"kind", "firls"},
             {"order", order},
             {"bands", jsonOf(bands)},
             {"amplitudes", jsonOf(amplitudes)}},
            Dsp::firls(order, bands, amplitudes));
    };
    firlsCase(QStringLiteral("firls 3/5 low-pass"), 100, {0.0f, 0.2f, 0.2f, 1.0f}, {1, 1, 0, 0});
    firlsCase(QStringLiteral("firls sloped bands"), 40, {0.0f, 0.4f, 0.4f, 1.0f}, {1.0f, 0.3f, 0.3f, 0.0f});
    // The two lengths are the filter sizes listed in filterDesign_data for 3/5 and 25/32.
    for (int length : {101, 641})
        add(QStringLiteral("kaiser %1").arg(length), {{"kind", "kaiser"}, {"length", length}, {"beta", 5.0}},
            Dsp::kaiser(length, 5.0f));

    const std::vector<float> x = randomSignal(2000, 7);
    const std::vector<float> h = randomSignal(31, 8);
    std::vector<float> y;
    Dsp::upfirdn(3, 5, x, h, y);
    add(QStringLiteral("upfirdn 3/5"),
        {{"kind", "upfirdn"}, {"up", 3}, {"down", 5}, {"input", jsonOf(x)}, {"filter", jsonOf(h)}}, y);
    for (const auto &factors :
         {std::pair<int, int>{3, 5}, std::pair<int, int>{25, 32}, std::pair<int, int>{5, 3}}) {
        std::vector<float> out;
        Dsp::resample(factors.first, factors.second, x, out);
        add(QStringLiteral("resample %1/%2").arg(factors.first).arg(factors.second),
            {{"kind", "resample"}, {"up", factors.first}, {"down", factors.second}, {"input", jsonOf(x)}},
            out);
    }

    const std::vector<float> curve = randomSignal(200, 9);
    const std::vector<float> shortCurve = randomSignal(15, 10);
    add(QStringLiteral("gaussian1d"), {{"kind", "gaussian1d"}, {"sigma", 2.5}, {"input", jsonOf(curve)}},
        SignalFilters::gaussian_filter1d(curve, 2.5f));
    // Sigma 10 gives a radius of 40, but the signal has only 15 samples, so the mirroring has to
    // repeat in the same way as scipy's.
    add(QStringLiteral("gaussian1d radius beyond the signal"),
        {{"kind", "gaussian1d"}, {"sigma", 10.0}, {"input", jsonOf(shortCurve)}},
        SignalFilters::gaussian_filter1d(shortCurve, 10.0f));
    // With sigma 1.5 the radius is 6 for a truncation of 4 and 2 for 1.5, since 2.25 rounds to 2.
    // The second case shows that the argument is really used.
    for (float truncate : {4.0f, 1.5f}) {
        SpectroImage image = matrixOf(20, 30, randomSignal(600, 11));
        // The input has to be saved before the call, because gaussianFilter overwrites the matrix
        // with its result.
        const QJsonArray before = jsonOf(image.data);
        image.gaussianFilter(1.5f, truncate);
        add(QStringLiteral("gaussian2d truncate %1").arg(double(truncate)),
            {{"kind", "gaussian2d"},
             {"rows", 20},
             {"cols", 30},
             {"sigma", 1.5},
             {"truncate", double(truncate)},
             {"data", before}},
            image.data);
    }

    const std::vector<double> statistics{0.01, 0.5, 3.83, 3.85, 10.0, 30.0};
    std::vector<float> pValues;
    QJsonArray statisticValues;
    for (double t : statistics) {
        pValues.push_back(float(RatioTest::chiSquarePValue(t)));
        statisticValues.append(t);
    }
    add(QStringLiteral("chi-square tail"), {{"kind", "chi2sf"}, {"values", statisticValues}}, pValues);

    QJsonArray requests;
    for (const Case &c : cases)
        requests.append(c.request);
    // All requests go to one process, so Python and scipy are loaded only once.
    QProcess process;
    process.start(QStringLiteral("/usr/bin/python3"),
                  {QStringLiteral(VESPERA_TEST_SOURCE_DIR "/tests/ai/scipy_reference.py")});
    QVERIFY(process.waitForStarted(10000));
    process.write(QJsonDocument(requests).toJson(QJsonDocument::Compact));
    // Closing the channel gives the helper an end of file once all data has been written. A helper
    // that reads to the end of its input would otherwise wait until the time limit.
    process.closeWriteChannel();
    QVERIFY(process.waitForFinished(60000));
    // On failure the message shows what the helper wrote to its error output, for example a Python
    // traceback when scipy is not installed.
    QVERIFY2(process.exitCode() == 0, process.readAllStandardError().constData());
    const QJsonArray answers = QJsonDocument::fromJson(process.readAllStandardOutput()).array();
    // Answers belong to requests by position alone, so their number must match. Output that isn't
    // valid JSON gives an empty array and also fails here.
    QCOMPARE(answers.size(), int(cases.size()));

    for (std::size_t i = 0; i < cases.size(); ++i) {
        const Case &c = cases[i];
        const QJsonArray expected = answers.at(int(i)).toArray();
        // The largest expected value, but at least 1, sets the absolute tolerance. Single values
        // near zero are then measured against the size of the whole result, since rounding errors
        // come from its larger terms.
        double scale = 1.0;
        for (const QJsonValue &v : expected)
            scale = std::max(scale, std::fabs(v.toDouble()));
        // scipy's up-filter-down stops after the last non-zero product; ours may add zeros.
        const int common = std::min(expected.size(), int(c.ours.size()));
        if (c.request.value(QStringLiteral("kind")).toString() == QStringLiteral("upfirdn")) {
            // Ours may be longer than scipy's answer but not shorter, and what lies beyond the
            // common part must be exactly zero. The other kinds must match in length.
            QVERIFY2(common == expected.size(), qPrintable(c.name));
            for (std::size_t j = std::size_t(common); j < c.ours.size(); ++j)
                QVERIFY2(c.ours[j] == 0.0f, qPrintable(c.name));
        } else {
            QVERIFY2(common == expected.size() && common == int(c.ours.size()),
                     qPrintable(QStringLiteral("%1: %2 values, scipy %3")
                                    .arg(c.name)
                                    .arg(c.ours.size())
                                    .arg(expected.size())));
        }
        for (int j = 0; j < common; ++j) {
            const double want = expected.at(j).toDouble();
            const double got = double(c.ours[std::size_t(j)]);
            // Tail probabilities span many decades: each is held to its own size.
            const bool relative =
                c.request.value(QStringLiteral("kind")).toString() == QStringLiteral("chi2sf");
            // For a statistic of 30 the tail is about 4.3e-8. An absolute limit of 1e-5 would
            // accept even 0 there, so this kind is compared only in proportion to the expected
            // value.
            const double tolerance =
                relative ? 1e-5 * std::fabs(want) : 1e-5 * scale + 1e-6 * std::fabs(want);
            QVERIFY2(std::fabs(got - want) <= tolerance, qPrintable(QStringLiteral("%1 [%2]: %3, scipy %4")
                                                                        .arg(c.name)
                                                                        .arg(j)
                                                                        .arg(got, 0, 'g', 9)
                                                                        .arg(want, 0, 'g', 9)));
        }
    }
}

// Runs the tests with a core application and no GUI, so no display is needed. The moc output is
// included below because the class with Q_OBJECT is defined in a source file and not in a header.
QTEST_GUILESS_MAIN(TestAiDsp)
#include "test_ai_dsp.moc"
