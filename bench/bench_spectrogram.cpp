// A 120 s, 500 kHz recording of the simulated station opened in the spectrogram viewer: read,
// transformed by the worker in its thread and drawn, which must take less than 2 s. Next to it,
// in the same run, a plain read of the samples and an FFTW spectrogram of the same frames.
// A 600 s recording that begins with the same 120 s, of which the viewer shows those 120 s,
// against that cut as a file of its own: peak memory and bytes read, each opened in a process of
// its own, and the GUI thread's longest stall while it loads and draws.
// The files are written once per run into $VESPERA_BENCH_DIR (default: the temporary folder).

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <vector>

#include <benchmark/benchmark.h>
#include <fftw3.h>
#include <sys/resource.h>

#include <QApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QImage>
#include <QLoggingCategory>
#include <QProcess>
#include <QTemporaryDir>
#include <QTimer>
#include <QtEndian>

#include <qwt_matrix_raster_data.h>
#include <qwt_plot.h>

#include "bench/agreement.h"
#include "bench/benchmain.h"
#include "plots/spectrogramplotform.h"
#include "sim/synthaudio.h"
#include "tests/plots/eventloopstall.h"

namespace {

constexpr int sampleRate = 500000;
constexpr long long sampleCount = 120LL * sampleRate;
constexpr int windowSize = 512;
constexpr double limitSeconds = 2.0;

QTemporaryDir &folder()
{
    static QTemporaryDir dir(benchFolderTemplate());
    return dir;
}

const QString &recording()
{
    static const QString path = [] {
        const QString p = folder().filePath(QStringLiteral("station.wav"));
        QFile f(p);
        if (!f.open(QIODevice::WriteOnly))
            std::abort();
        f.write(SynthAudio::wavHeader(sampleRate, quint32(sampleCount * 2)));
        SynthAudio audio(sampleRate, 11);
        for (long long done = 0; done < sampleCount;) {
            const long long n = std::min<long long>(sampleCount - done, sampleRate);
            f.write(audio.nextSamples(n));
            done += n;
        }
        return p;
    }();
    return path;
}

// The 600 s recording: the 120 s recording's header with five times its data size, its samples,
// then silence (left as a hole in the file, so that it costs no disk).
const QString &longRecording()
{
    static const QString path = [] {
        const QString p = folder().filePath(QStringLiteral("long.wav"));
        QFile cut(recording());
        QFile f(p);
        if (!cut.open(QIODevice::ReadOnly) || !f.open(QIODevice::WriteOnly))
            std::abort();
        f.write(SynthAudio::wavHeader(sampleRate, quint32(5 * sampleCount * 2)));
        cut.seek(44);
        while (!cut.atEnd())
            f.write(cut.read(1 << 20));
        if (!f.resize(44 + 5 * sampleCount * 2))
            std::abort();
        return p;
    }();
    return path;
}

SpectrogramPlotForm &viewer()
{
    static SpectrogramPlotForm *form = [] {
        auto *f = new SpectrogramPlotForm;
        f->init();
        f->resize(1280, 800);
        f->show();
        f->plotWidget()->show();
        return f;
    }();
    return *form;
}

struct Phases
{
    double read = 0;    // what the GUI thread spends on opening: the request, the worker reads
    double compute = 0; // the worker's read and transform, until the result is in the plot
    double draw = 0;
    double total() const { return read + compute + draw; }
};

double since(std::chrono::steady_clock::time_point &mark)
{
    const auto now = std::chrono::steady_clock::now();
    const double seconds = std::chrono::duration<double>(now - mark).count();
    mark = now;
    return seconds;
}

// Opens the recording as a double click does and waits for the drawn picture.
QImage openAndDraw(SpectrogramPlotForm &form, Phases *phases = nullptr)
{
    Phases p;
    auto mark = std::chrono::steady_clock::now();
    form.calculateSpectrogram(recording());
    p.read = since(mark);
    while (form.isBusy())
        QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents);
    p.compute = since(mark);
    QImage picture = form.plotWidget()->grab().toImage();
    p.draw = since(mark);
    if (phases)
        *phases = p;
    return picture;
}

// Reference: the 16-bit samples read straight from the file and a plain FFTW power spectrum of
// each 512-sample Hamming frame, frames by bins.
std::vector<float> plainSpectrogram()
{
    QFile f(recording());
    if (!f.open(QIODevice::ReadOnly))
        return {};
    f.seek(44);
    const QByteArray bytes = f.readAll();
    const long long count = bytes.size() / 2;
    const long long frames = count < windowSize ? 0 : (count - windowSize) / windowSize + 1;
    std::vector<float> window(windowSize);
    double power = 0;
    for (int i = 0; i < windowSize; ++i) {
        window[std::size_t(i)] = float(0.54 - 0.46 * std::cos(2.0 * M_PI * i / (windowSize - 1)));
        power += double(window[std::size_t(i)]) * window[std::size_t(i)];
    }
    const double scale = 2.0 / (double(sampleRate) * power);
    float *in = fftwf_alloc_real(windowSize);
    fftwf_complex *out = fftwf_alloc_complex(windowSize / 2 + 1);
    fftwf_plan plan = fftwf_plan_dft_r2c_1d(windowSize, in, out, FFTW_ESTIMATE);
    std::vector<float> result(std::size_t(frames) * (windowSize / 2));
    const auto *samples = reinterpret_cast<const uchar *>(bytes.constData());
    for (long long j = 0; j < frames; ++j) {
        for (int i = 0; i < windowSize; ++i)
            in[i] = float(qFromLittleEndian<qint16>(samples + 2 * (j * windowSize + i))) / 32768.0f *
                    window[std::size_t(i)];
        fftwf_execute(plan);
        float *row = result.data() + std::size_t(j) * (windowSize / 2);
        for (int k = 1; k <= windowSize / 2; ++k)
            row[k - 1] = float(scale * (double(out[k][0]) * out[k][0] + double(out[k][1]) * out[k][1]));
    }
    fftwf_destroy_plan(plan);
    fftwf_free(in);
    fftwf_free(out);
    return result;
}

void BM_ViewerOpenAndDraw(benchmark::State &state)
{
    SpectrogramPlotForm &form = viewer();
    Phases sum;
    double longest = 0;
    for (auto _ : state) {
        Phases phases;
        const QImage picture = openAndDraw(form, &phases);
        benchmark::DoNotOptimize(picture.constBits());
        sum.read += phases.read;
        sum.compute += phases.compute;
        sum.draw += phases.draw;
        longest = std::max(longest, phases.total());
        if (phases.total() >= limitSeconds)
            std::fprintf(stderr, "open and draw over 2 s: open %.3f s, read and compute %.3f s, draw %.3f s\n",
                         phases.read, phases.compute, phases.draw);
    }
    const double runs = double(std::max<benchmark::IterationCount>(state.iterations(), 1));
    state.counters["read_ms"] = 1000.0 * sum.read / runs;
    state.counters["compute_ms"] = 1000.0 * sum.compute / runs;
    state.counters["draw_ms"] = 1000.0 * sum.draw / runs;
    // Every opening is held to the goal: the longest of the repetition.
    reportAgainstGoal(state, "longest_ms", 1000.0 * longest, 1000.0 * limitSeconds);
}

// In a process of its own (--open-once PATH): opens the recording in a new viewer, waits for the
// picture, and prints its peak memory in MB, the bytes it read while opening and the GUI thread's
// longest stall in ms.
int openOnce(const QString &path)
{
    SpectrogramPlotForm &form = viewer();
    QCoreApplication::processEvents();
    const qint64 before = bytesReadSoFar();
    double stall = 0;
    {
        StallMeter meter;
        form.calculateSpectrogram(path);
        while (form.isBusy())
            QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents);
        QCoreApplication::processEvents();
        stall = meter.longestMs();
    }
    const qint64 read = bytesReadSoFar() - before;
    struct rusage usage;
    ::getrusage(RUSAGE_SELF, &usage);
    std::printf("%.1f %lld %.1f\n", double(usage.ru_maxrss) / 1024.0, static_cast<long long>(read), stall);
    return 0;
}

struct Opened
{
    double peakMb = -1;
    double readMb = -1;
    double stallMs = -1;
};

Opened openInOwnProcess(const QString &path)
{
    QProcess child;
    child.start(QCoreApplication::applicationFilePath(), {QStringLiteral("--open-once"), path});
    Opened o;
    if (!child.waitForFinished(600000) || child.exitCode() != 0)
        return o;
    const QList<QByteArray> values = child.readAllStandardOutput().trimmed().split(' ');
    if (values.size() == 3) {
        o.peakMb = values[0].toDouble();
        o.readMb = values[1].toDouble() / 1e6;
        o.stallMs = values[2].toDouble();
    }
    return o;
}

// The viewer on the 600 s recording against the 120 s cut: memory and bytes read as for the cut
// (peak under 300 MB), and no stall of the GUI thread of 100 ms or more.
void BM_ViewerLongRecording(benchmark::State &state)
{
    longRecording();
    Opened cut;
    Opened whole;
    for (auto _ : state) {
        cut = openInOwnProcess(recording());
        whole = openInOwnProcess(longRecording());
    }
    state.counters["peak_MB_cut"] = cut.peakMb;
    state.counters["read_MB_cut"] = cut.readMb;
    state.counters["stall_ms_cut"] = cut.stallMs;
    std::fprintf(stderr,
                 "viewer, 600 s against the 120 s cut: peak %.0f / %.0f MB, read %.0f / %.0f MB, stall %.0f "
                 "/ %.0f ms\n",
                 whole.peakMb, cut.peakMb, whole.readMb, cut.readMb, whole.stallMs, cut.stallMs);
    if (whole.peakMb < 0 || cut.peakMb < 0)
        failBenchmark(__func__, "the viewer's process failed");
    reportAgainstGoal(state, "peak_MB", whole.peakMb, 300.0);
    reportAgainstGoal(state, "read_MB", whole.readMb, 1.1 * cut.readMb);
    reportAgainstGoal(state, "stall_ms", whole.stallMs, 100.0);
}

void BM_PlainReadAndFftw(benchmark::State &state)
{
    for (auto _ : state) {
        std::vector<float> result = plainSpectrogram();
        benchmark::DoNotOptimize(result.data());
    }
}

// The viewer's matrix (bins by frames, dB) must hold the reference's power values.
void checkAgreement()
{
    SpectrogramPlotForm &form = viewer();
    openAndDraw(form);
    const QVector<double> shown = form.spectrogramData()->valueMatrix();
    const std::vector<float> reference = plainSpectrogram();
    const int bins = windowSize / 2;
    const std::size_t frames = reference.size() / std::size_t(bins);
    if (std::size_t(shown.size()) != reference.size())
        Agreement::require("viewer vs plain FFTW, matrix size", INFINITY, 0.0);
    // Worst difference in units of the tolerance: 1e-4 of the value plus 1e-6 of the frame's peak.
    double worst = 0;
    for (std::size_t j = 0; j < frames; ++j) {
        const float *row = reference.data() + j * std::size_t(bins);
        const double peak = *std::max_element(row, row + bins);
        for (int b = 0; b < bins; ++b) {
            const double ours = std::pow(10.0, shown[int(std::size_t(b) * frames + j)] / 10.0);
            const double diff = std::fabs(ours - double(row[b])) / (1e-4 * double(row[b]) + 1e-6 * peak + 1e-30);
            if (!(diff <= worst))
                worst = std::isnan(diff) ? INFINITY : diff;
        }
    }
    Agreement::require("viewer vs plain FFTW, power per bin (in units of the tolerance)", worst, 1.0);
}

} // namespace

BENCHMARK(BM_ViewerOpenAndDraw)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_PlainReadAndFftw)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_ViewerLongRecording)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(1);

int main(int argc, char **argv)
{
    if (!qEnvironmentVariableIsSet("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    // The viewer's and the reader's debug lines would be timed too.
    QLoggingCategory::setFilterRules(QStringLiteral("vespera.*.debug=false\nvespera.*.warning=false"));
    if (argc == 3 && qstrcmp(argv[1], "--open-once") == 0) {
        const int status = openOnce(QString::fromLocal8Bit(argv[2]));
        delete &viewer();
        return status;
    }
    const int status = runCheckedBenchmarks(argc, argv, checkAgreement);
    delete &viewer();
    return status;
}
