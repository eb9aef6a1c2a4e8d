/*
 * Compares the RealFft transform and FftWindow with a discrete Fourier transform summed straight
 * from its definition in double precision. Rows set up by the data functions are fetched by column
 * name, a transform is created and sized, and its output is checked against directDft or a value
 * known in advance. Sizing comes before any window or transform call. Fixed seeds make the random
 * inputs the same on each run, and spare elements or preset values in the output buffers reveal
 * writes where none belong.
 */
#include <cmath>
#include <complex>
#include <random>
#include <vector>

#include <QtTest>

#include "platform/fft/realfft.h"

namespace {

// Returns bins 0 to n/2 only, because the upper bins of a real signal are complex conjugates of
// these. The work grows with the square of n, so large sizes belong in tests that do not call it.
std::vector<std::complex<double>> directDft(const std::vector<float> &x)
{
    const std::size_t n = x.size();
    std::vector<std::complex<double>> out(n / 2 + 1);
    for (std::size_t k = 0; k <= n / 2; ++k) {
        std::complex<double> sum;
        for (std::size_t t = 0; t < n; ++t) {
            // The minus sign fixes the forward convention: with n = 8, k = 2 and t = 1 the angle
            // is -pi/2 and the factor is -i. Flipping it would negate the imaginary parts the
            // layout test compares.
            const double angle = -2.0 * M_PI * double(k) * double(t) / double(n);
            sum += double(x[t]) * std::complex<double>(std::cos(angle), std::sin(angle));
        }
        out[k] = sum;
    }
    return out;
}

// The same seed repeats the same samples, so a failing row can be run again unchanged. n must not
// be negative, since it is cast to an unsigned size.
std::vector<float> randomSignal(int n, unsigned seed)
{
    std::mt19937 gen(seed);
    std::uniform_real_distribution<float> dist(-1.0f, 1.0f);
    std::vector<float> x(static_cast<std::size_t>(n));
    for (float &v : x)
        v = dist(gen);
    return x;
}

} // namespace

class TestPlatformFft : public QObject
{
    Q_OBJECT

private slots:
    void layoutMatchesDirectDft_data();
    void layoutMatchesDirectDft();
    void windowIsAppliedInPlace_data();
    void windowIsAppliedInPlace();
    void sizeStatus_data();
    void sizeStatus();
    void framePowersMatchDirectDft_data();
    void framePowersMatchDirectDft();
};

void TestPlatformFft::layoutMatchesDirectDft_data()
{
    QTest::addColumn<int>("n");
    QTest::newRow("8") << 8;
    QTest::newRow("64") << 64;
    QTest::newRow("1024") << 1024;
}

void TestPlatformFft::layoutMatchesDirectDft()
{
    QFETCH(int, n);
    std::unique_ptr<RealFft> fft = createRealFft();
    QCOMPARE(fft->setSize(n), RealFft::FixedSize);
    // The plain window is expected to return false, and the comparison with the unweighted DFT
    // below then shows that the samples were not scaled.
    QVERIFY(!fft->setWindowFunction(QStringLiteral("Rectangular")));

    std::vector<float> x = randomSignal(n, unsigned(n));
    // Computed before the transform runs, because forwardTransform may change its input buffer, as
    // windowIsAppliedInPlace shows.
    const std::vector<std::complex<double>> expected = directDft(x);
    const float sentinel = 12345.0f;
    std::vector<float> out(std::size_t(n) + 1, sentinel);
    QVERIFY(fft->forwardTransform(x.data(), out.data()));

    // The allowance grows with the size: 8e-4 for n = 64 and 3.2e-3 for n = 1024.
    const double tolerance = 1e-4 * std::sqrt(double(n));
    const int half = n / 2;
    // Real parts fill out[0] to out[n/2]. For n = 8 these are out[0] to out[4], followed by the
    // imaginary parts of bins 1 to 3 in out[5] to out[7].
    for (int k = 0; k <= half; ++k)
        QVERIFY2(std::fabs(out[std::size_t(k)] - expected[std::size_t(k)].real()) < tolerance,
                 qPrintable(QStringLiteral("real part of bin %1").arg(k)));
    // Bins 0 and n/2 are left out because their imaginary parts are zero for real input. This is
    // how n/2 + 1 bins fit into n floats.
    for (int k = 1; k < half; ++k)
        QVERIFY2(std::fabs(out[std::size_t(half + k)] - expected[std::size_t(k)].imag()) < tolerance,
                 qPrintable(QStringLiteral("imaginary part of bin %1").arg(k)));
    QCOMPARE(out[std::size_t(n)], sentinel);
}

void TestPlatformFft::windowIsAppliedInPlace_data()
{
    QTest::addColumn<QString>("name");
    QTest::addColumn<double>("a");
    QTest::newRow("Hann") << QStringLiteral("Hann") << 0.5;
    QTest::newRow("Hamming") << QStringLiteral("Hamming") << 0.54;
}

void TestPlatformFft::windowIsAppliedInPlace()
{
    QFETCH(QString, name);
    QFETCH(double, a);
    const int n = 256;
    FftWindow window(FftWindow::kindFromName(name), n);
    for (int i = 0; i < n; ++i) {
        // Dividing by n - 1 rather than n makes the window symmetric, with both end points at the
        // minimum.
        const double w = a - (1.0 - a) * std::cos(2.0 * M_PI * i / (n - 1));
        QVERIFY(std::fabs(window.values()[std::size_t(i)] - w) < 1e-6);
    }
    // At either end the cosine is 1, so the weight is a - (1 - a) = 2a - 1: 0 for Hann and 0.08
    // for Hamming.
    QVERIFY(std::fabs(window.values().front() - (2 * a - 1)) < 1e-7);
    QVERIFY(std::fabs(window.values().back() - (2 * a - 1)) < 1e-7);

    std::unique_ptr<RealFft> fft = createRealFft();
    fft->setSize(n);
    QVERIFY(fft->setWindowFunction(name));
    const std::vector<float> original = randomSignal(n, 7);
    std::vector<float> x = original;
    std::vector<float> windowed = original;
    window.apply(windowed.data());
    std::vector<float> out(std::size_t(n) + 1, 0.0f);
    fft->forwardTransform(x.data(), out.data());
    // The comparison has no tolerance: the transform must leave exactly the floats in its input
    // that FftWindow::apply produces.
    QCOMPARE(x, windowed);

    const std::vector<std::complex<double>> expected = directDft(windowed);
    for (int k = 0; k <= n / 2; ++k)
        QVERIFY(std::fabs(out[std::size_t(k)] - expected[std::size_t(k)].real()) < 1e-3);
}

void TestPlatformFft::sizeStatus_data()
{
    QTest::addColumn<int>("n");
    QTest::addColumn<int>("status");
    QTest::newRow("1024") << 1024 << int(RealFft::FixedSize);
    QTest::newRow("2") << 2 << int(RealFft::FixedSize);
    // A variable size still transforms; sizeStatus expects only InvalidSize to make
    // forwardTransform return false.
    QTest::newRow("131072") << 131072 << int(RealFft::VariableSize);
    QTest::newRow("1000") << 1000 << int(RealFft::InvalidSize);
    QTest::newRow("1") << 1 << int(RealFft::InvalidSize);
    QTest::newRow("0") << 0 << int(RealFft::InvalidSize);
}

void TestPlatformFft::sizeStatus()
{
    QFETCH(int, n);
    QFETCH(int, status);
    std::unique_ptr<RealFft> fft = createRealFft();
    QCOMPARE(int(fft->setSize(n)), status);
    // At least one element is allocated, so out[0] can be read even in the row where n is 0.
    std::vector<float> x(std::size_t(std::max(n, 1)), 1.0f);
    std::vector<float> out(std::size_t(std::max(n, 1)) + 1, -1.0f);
    const bool transformed = fft->forwardTransform(x.data(), out.data());
    QCOMPARE(transformed, status != int(RealFft::InvalidSize));
    // Bin 0 is the plain sum of the samples, so n ones give n. After a refusal out[0] must still
    // hold its preset -1.
    if (transformed)
        QCOMPARE(out[0], float(n)); // DC of a constant 1
    else
        QCOMPARE(out[0], -1.0f);
}

void TestPlatformFft::framePowersMatchDirectDft_data()
{
    QTest::addColumn<int>("frames");
    QTest::addColumn<int>("length");
    // Counts the bins skipped after DC, so first = 5 with bins = 12 selects DFT bins 6 to 17. Bin
    // 0 cannot be selected.
    QTest::addColumn<int>("first");
    QTest::addColumn<int>("bins");
    // Frame counts around the transform's block of 32; a length below the size zero-pads.
    QTest::newRow("1 frame") << 1 << 64 << 0 << 32;
    QTest::newRow("32 frames") << 32 << 64 << 0 << 32;
    QTest::newRow("37 frames, padded") << 37 << 40 << 0 << 32;
    // A band of bins only, up to the last.
    QTest::newRow("37 frames, bins 6 to 17") << 37 << 64 << 5 << 12;
    QTest::newRow("3 frames, last bin") << 3 << 64 << 31 << 1;
}

void TestPlatformFft::framePowersMatchDirectDft()
{
    QFETCH(int, frames);
    QFETCH(int, length);
    QFETCH(int, first);
    QFETCH(int, bins);
    const int n = 64, hop = 24;
    // Just long enough for the last frame: 37 frames of length 40 need 36 * 24 + 40 = 904 samples.
    const std::vector<float> x = randomSignal((frames - 1) * hop + length, 5);
    // The ramp from 0.5 to just under 1.5 is not symmetric, so weights that were skipped or
    // applied backwards would change the powers.
    std::vector<float> weights(static_cast<std::size_t>(length));
    for (int i = 0; i < length; ++i)
        weights[std::size_t(i)] = 0.5f + float(i) / float(length);
    std::unique_ptr<RealFft> fft = createRealFft();
    fft->setSize(n);
    fft->setWindowFunction(QStringLiteral("Hann")); // must not be applied here
    // One value more than the rows need: nothing is written past them.
    std::vector<float> powers(std::size_t(frames) * std::size_t(bins) + 1, -1.0f);
    QVERIFY(fft->framePowers(x.data(), hop, frames, weights.data(), length, first, bins, powers.data()));
    for (int j = 0; j < frames; ++j) {
        std::vector<float> frame(std::size_t(n), 0.0f);
        for (int i = 0; i < length; ++i)
            frame[std::size_t(i)] = x[std::size_t(j * hop + i)] * weights[std::size_t(i)];
        const auto expected = directDft(frame);
        for (int k = first + 1; k <= first + bins; ++k) {
            const double want = std::norm(expected[std::size_t(k)]);
            // Rows are packed without gaps, bins values per frame. With first = 5 and bins = 12,
            // bin 6 of frame 2 is at 2 * 12 + 0 = 24.
            const float got = powers[std::size_t(j) * std::size_t(bins) + std::size_t(k - 1 - first)];
            // The tolerance is relative for powers above 1 and absolute below, so bins near zero
            // do not demand impossible precision.
            QVERIFY2(
                std::fabs(got - want) <= 1e-4 * std::max(1.0, want),
                qPrintable(QStringLiteral("frame %1 bin %2: %3 vs %4").arg(j).arg(k).arg(got).arg(want)));
        }
    }
    QCOMPARE(powers.back(), -1.0f);
    // A frame may be shorter than the transform, which zero-pads it, but not longer: 65 samples do
    // not fit a size of 64.
    QVERIFY(!fft->framePowers(x.data(), hop, frames, weights.data(), n + 1, first, bins, powers.data()));
    // Bins past n / 2 are refused.
    QVERIFY(!fft->framePowers(x.data(), hop, frames, weights.data(), length, first + 1, n / 2 - first,
                              powers.data()));
}

QTEST_GUILESS_MAIN(TestPlatformFft)
#include "test_platform_fft.moc"
