// Resampling and the detector spectrogram, each next to a plain reference doing the same work
// in the same run (and libsoxr for the resampler, when it is installed): compare the times.

#include <cmath>
#include <cstdio>
#include <vector>

#include <benchmark/benchmark.h>
#include <fftw3.h>
#ifdef VESPERA_BENCH_SOXR
#include <soxr.h>
#endif

#include <QLoggingCategory>
#include <QString>

#include "ai/detectorspectrogram.h"
#include "ai/resampler.h"
#include "ai/spectroimage.h"
#include "bench/agreement.h"
#include "bench/benchmain.h"

namespace {

std::vector<float> testSignal(long long count, double rate)
{
    std::vector<float> x(static_cast<std::size_t>(count));
    for (long long i = 0; i < count; ++i) {
        const double t = double(i) / rate;
        x[std::size_t(i)] =
            float(0.4 * std::sin(2.0 * M_PI * 40000.0 * t) + 0.2 * std::sin(2.0 * M_PI * 97000.0 * t));
    }
    return x;
}

const std::vector<float> &recording500k()
{
    static const std::vector<float> x = testSignal(10LL * 500000, 500000.0);
    return x;
}

const std::vector<float> &recording300k()
{
    static const std::vector<float> x = testSignal(10LL * 300000, 300000.0);
    return x;
}

void BM_Resample500kTo300k(benchmark::State &state)
{
    const std::vector<float> &x = recording500k();
    std::vector<float> y;
    for (auto _ : state) {
        Dsp::resample(300000, 500000, x, y);
        benchmark::DoNotOptimize(y.data());
    }
    state.SetItemsProcessed(state.iterations() * static_cast<long long>(x.size()));
}

// Reference: the textbook form, every tap against the zero-stuffed signal, same filter.
void directResample(const std::vector<float> &x, std::vector<float> &y)
{
    const int up = 3, down = 5, order = 100;
    static const std::vector<float> h = [] {
        std::vector<float> taps = Dsp::firls(order, {0.0f, 0.2f, 0.2f, 1.0f}, {1.0f, 1.0f, 0.0f, 0.0f});
        const std::vector<float> w = Dsp::kaiser(order + 1, 5.0f);
        for (std::size_t i = 0; i < taps.size(); ++i)
            taps[i] *= float(up) * w[i];
        return taps;
    }();
    const long long n = static_cast<long long>(x.size());
    const long long outLength = (n * up + down - 1) / down;
    const long long centre = order / 2;
    y.resize(static_cast<std::size_t>(outLength));
    for (long long m = 0; m < outLength; ++m) {
        float acc = 0.0f;
        for (long long i = 0; i <= order; ++i) {
            const long long u = m * down + centre - i;
            const float sample = (u >= 0 && u % up == 0 && u / up < n) ? x[std::size_t(u / up)] : 0.0f;
            acc += h[std::size_t(i)] * sample;
        }
        y[std::size_t(m)] = acc;
    }
}

void BM_ResampleDirectReference(benchmark::State &state)
{
    const std::vector<float> &x = recording500k();
    std::vector<float> y;
    for (auto _ : state) {
        directResample(x, y);
        benchmark::DoNotOptimize(y.data());
    }
    state.SetItemsProcessed(state.iterations() * static_cast<long long>(x.size()));
}

#ifdef VESPERA_BENCH_SOXR
// The resampler's filter as libsoxr describes a filter: the end of the pass band (gain within
// 0.01 dB), the start of the stop band (the first null above the cut-off) and the stop-band
// attenuation (its highest side lobe), measured on the taps our resampler uses for 500k->300k.
struct FilterFacts
{
    double passbandEnd = 0.0;   // Hz
    double stopbandBegin = 0.0; // Hz
    double attenuationDb = 0.0;
};

FilterFacts ourFilterFacts()
{
    const int up = 3, order = 100;
    std::vector<float> h = Dsp::firls(order, {0.0f, 0.2f, 0.2f, 1.0f}, {1.0f, 1.0f, 0.0f, 0.0f});
    const std::vector<float> w = Dsp::kaiser(order + 1, 5.0f);
    for (std::size_t i = 0; i < h.size(); ++i)
        h[i] *= w[i];
    const double rate = 500000.0 * up, step = 50.0;
    std::vector<double> db;
    for (double f = 0.0; f <= rate / 2; f += step) {
        double re = 0.0, im = 0.0;
        for (std::size_t k = 0; k < h.size(); ++k) {
            re += h[k] * std::cos(2.0 * M_PI * f * double(k) / rate);
            im -= h[k] * std::sin(2.0 * M_PI * f * double(k) / rate);
        }
        db.push_back(10.0 * std::log10(re * re + im * im + 1e-300));
    }
    FilterFacts facts;
    std::size_t i = 0;
    while (i < db.size() && std::fabs(db[i]) <= 0.01)
        ++i;
    facts.passbandEnd = double(i) * step;
    // Past the cut-off, the first null well down the slope starts the side lobes.
    while (i < db.size() && db[i] > -6.0)
        ++i;
    const std::size_t slope = i;
    while (i + 1 < db.size() && !(db[i] < -20.0 && db[i + 1] > db[i]))
        ++i;
    double worst = -1e300;
    for (std::size_t j = i; j < db.size(); ++j)
        worst = std::max(worst, db[j]);
    facts.attenuationDb = -worst;
    std::size_t k = slope;
    while (k < db.size() && db[k] > worst)
        ++k;
    facts.stopbandBegin = double(k) * step;
    return facts;
}

// libsoxr asked for the same pass band, stop band and attenuation, linear phase, one thread.
// Its public interface has no way to hand it our taps.
soxr_quality_spec_t matchedQuality()
{
    static const FilterFacts facts = ourFilterFacts();
    const double nyquist = 300000.0 / 2;
    soxr_quality_spec_t q = soxr_quality_spec(SOXR_HQ, SOXR_LINEAR_PHASE);
    // libsoxr takes no less than 15 bits (about 90 dB): the nearest it offers, a stronger filter
    // than ours, so the comparison errs in libsoxr's favour.
    q.precision = std::max(15.0, facts.attenuationDb / (20.0 * std::log10(2.0)));
    q.passband_end = facts.passbandEnd / nyquist;
    q.stopband_begin = facts.stopbandBegin / nyquist;
    return q;
}

soxr_error_t soxrResample(const std::vector<float> &x, std::vector<float> &y)
{
    const soxr_io_spec_t io = soxr_io_spec(SOXR_FLOAT32_I, SOXR_FLOAT32_I);
    const soxr_quality_spec_t quality = matchedQuality();
    const soxr_runtime_spec_t runtime = soxr_runtime_spec(1);
    y.resize(x.size() * 3 / 5 + 16);
    size_t done = 0;
    const soxr_error_t error = soxr_oneshot(500000.0, 300000.0, 1, x.data(), x.size(), nullptr, y.data(), y.size(),
                                            &done, &io, &quality, &runtime);
    y.resize(error ? 0 : done);
    return error;
}

// Anchor: libsoxr with a filter of the same pass band and attenuation, in one call.
void BM_ResampleSoxr(benchmark::State &state)
{
    const std::vector<float> &x = recording500k();
    std::vector<float> y;
    for (auto _ : state) {
        if (const soxr_error_t error = soxrResample(x, y))
            failBenchmark(__func__, std::string("libsoxr: ") + error);
        benchmark::DoNotOptimize(y.data());
    }
    state.SetItemsProcessed(state.iterations() * static_cast<long long>(x.size()));
}
#endif

void BM_DetectorSpectrogram(benchmark::State &state)
{
    const std::vector<float> &x = recording300k();
    SpectroImage spectro;
    for (auto _ : state) {
        state.PauseTiming();
        std::vector<float> samples = x;
        state.ResumeTiming();
        DetectorSpectrogram::calcSpectrogram(&spectro, int(samples.size()), 1024, 100.0f,
                                             QStringLiteral("Hann"), 75.0, &samples, 300000, 16);
        benchmark::DoNotOptimize(spectro.data.data());
    }
}

// Reference: a plain FFTW loop over the same frames with the same window and log power.
class PlainSpectrogram
{
public:
    static constexpr int n = 1024, hop = 256, bins = 512;
    PlainSpectrogram()
        : m_in(fftwf_alloc_real(n)), m_out(fftwf_alloc_complex(n / 2 + 1)),
          m_plan(fftwf_plan_dft_r2c_1d(n, m_in, m_out, FFTW_ESTIMATE)), m_window(n)
    {
        double power = 0.0;
        for (int i = 0; i < n; ++i) {
            m_window[std::size_t(i)] = float(0.5 * (1.0 - std::cos(2.0 * M_PI * i / (n - 1))));
            power += double(m_window[std::size_t(i)]) * m_window[std::size_t(i)];
        }
        m_q = 2.0 / 300000.0 / power;
    }
    ~PlainSpectrogram()
    {
        fftwf_destroy_plan(m_plan);
        fftwf_free(m_in);
        fftwf_free(m_out);
    }
    PlainSpectrogram(const PlainSpectrogram &) = delete;
    PlainSpectrogram &operator=(const PlainSpectrogram &) = delete;

    void run(const std::vector<float> &x, std::vector<float> &result)
    {
        const long long frames = (static_cast<long long>(x.size()) - n) / hop + 1;
        result.resize(static_cast<std::size_t>(frames * bins));
        for (long long j = 0; j < frames; ++j) {
            for (int i = 0; i < n; ++i)
                m_in[i] = x[std::size_t(j * hop + i)] * 32768.0f * m_window[std::size_t(i)];
            fftwf_execute(m_plan);
            for (int c = 0; c < bins; ++c) {
                const double re = m_out[c + 1][0], im = m_out[c + 1][1];
                result[std::size_t(j * bins + c)] = float(std::log(m_q * (re * re + im * im) + 1.0));
            }
        }
    }

private:
    float *m_in;
    fftwf_complex *m_out;
    fftwf_plan m_plan;
    std::vector<float> m_window;
    double m_q = 0.0;
};

void ourSpectrogram(const std::vector<float> &x, SpectroImage &spectro)
{
    std::vector<float> samples = x;
    DetectorSpectrogram::calcSpectrogram(&spectro, int(samples.size()), 1024, 100.0f, QStringLiteral("Hann"), 75.0,
                                         &samples, 300000, 16);
}

void BM_PlainFftwSpectrogram(benchmark::State &state)
{
    const std::vector<float> &x = recording300k();
    PlainSpectrogram plain;
    std::vector<float> result;
    for (auto _ : state) {
        plain.run(x, result);
        benchmark::DoNotOptimize(result.data());
    }
}

// Both sides of each pair on the same signal, before any timing.
void checkAgreement()
{
    std::vector<float> ours, reference;
    Dsp::resample(300000, 500000, recording500k(), ours);
    directResample(recording500k(), reference);
    // Same filter, other summation order: float rounding on signals of amplitude 0.6.
    Agreement::require("resample 500k->300k vs direct reference", Agreement::maxAbsDiff(ours, reference), 1e-5);

    SpectroImage spectro;
    ourSpectrogram(recording300k(), spectro);
    PlainSpectrogram plain;
    plain.run(recording300k(), reference);
    // Log power (values up to ~20): FFT rounding in float, compared absolutely.
    Agreement::require("detector spectrogram vs plain FFTW", Agreement::maxAbsDiff(spectro.data, reference), 1e-4);
#ifdef VESPERA_BENCH_SOXR
    {
        const FilterFacts facts = ourFilterFacts();
        const soxr_quality_spec_t q = matchedQuality();
        std::fprintf(stderr,
                     "resampler filter: pass band to %.0f Hz, stop band from %.0f Hz at %.1f dB; libsoxr precision "
                     "%.1f bits, pass band end %.3f, stop band begin %.3f of the output Nyquist\n",
                     facts.passbandEnd, facts.stopbandBegin, facts.attenuationDb, q.precision, q.passband_end,
                     q.stopband_begin);
        std::vector<float> soxr;
        if (const soxr_error_t error = soxrResample(recording500k(), soxr)) {
            std::fprintf(stderr, "libsoxr: %s\n", error);
            Agreement::require("libsoxr resampling", INFINITY, 0.0);
        }
        // Two filters with the same pass band: both outputs are the sines of the test signal (40
        // and 97 kHz, amplitude 0.6 together, in the pass band), each off by at most its
        // pass-band ripple of 0.01 dB (7e-4); compared away from the start and end, where the
        // filters settle.
        const std::size_t edge = 1000, length = std::min(soxr.size(), ours.size());
        if (length < 4 * edge)
            Agreement::require("libsoxr output length", INFINITY, 0.0);
        Agreement::require("resample 500k->300k vs libsoxr with the same pass band and attenuation",
                           Agreement::maxAbsDiff(ours.data() + edge, length - 2 * edge, soxr.data() + edge,
                                                 length - 2 * edge),
                           2e-3);
    }
#endif
}

} // namespace

BENCHMARK(BM_Resample500kTo300k)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ResampleDirectReference)->Unit(benchmark::kMillisecond);
#ifdef VESPERA_BENCH_SOXR
BENCHMARK(BM_ResampleSoxr)->Unit(benchmark::kMillisecond);
#endif
BENCHMARK(BM_DetectorSpectrogram)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_PlainFftwSpectrogram)->Unit(benchmark::kMillisecond);

int main(int argc, char **argv)
{
    QLoggingCategory::setFilterRules(QStringLiteral("vespera.ai.debug=false"));
    return runCheckedBenchmarks(argc, argv, checkAgreement);
}
