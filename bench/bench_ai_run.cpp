// One whole post-processing run per new recording (read, resample, spectrogram, both models,
// species decision, GUANO rewrite, AI log) with the demonstration models, for 5 s and 120 s
// recordings at 384 kHz and 500 kHz, each iteration on a recording written fresh (untimed), so
// that every run really rewrites its file. Its reference, measured untimed beside each run on
// the same recording, is the work no analysis avoids: libsndfile reading and decoding the
// recording and one plain FFTW pass over the part the detector analyses (1024-sample Hann frames,
// side by side); their ratio is "vs_reference". Printed beside it: the real-time factor (seconds
// of audio per second of run), the peak resident memory of the run, and the time the models alone take for the same images, so that
// the share of the signal chain stays visible when trained models come in. The detector has
// analysed one recording before, untimed, as on a running station; the peak memory is that of
// the timed runs, buffers kept from the first included. A 600 s recording at 500 kHz, with and
// without the detector, shows the peak memory of a recording longer than the analysed 120 s.
// Goals on one core: at least 150 times real time for 120 s at 500 kHz, GUANO write included;
// the 120 s and 600 s recordings at 500 kHz below 150 MB, with the detector and without it: the
// analysis works a block at a time, so its memory does not follow the recording's length.
// The recordings lie in $VESPERA_BENCH_DIR (default: the system's temporary folder).

#include "ai/aidetectorthread.h"
#include "ai/detectionmodel.h"
#include "bench/agreement.h"
#include "bench/benchmain.h"
#include "sim/synthaudio.h"

#include <benchmark/benchmark.h>

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QLoggingCategory>
#include <QTemporaryDir>

#include <chrono>
#include <cmath>
#include <cstdio>
#include <malloc.h>
#include <map>
#include <vector>

#include <fftw3.h>
#include <sndfile.h>

namespace {

const QString models = QStringLiteral(VESPERA_BENCH_BIN_DIR "/models/");

QTemporaryDir &benchDir()
{
    static QTemporaryDir dir(benchFolderTemplate(QStringLiteral("ai-run")));
    return dir;
}

// A recording of the stand-in's sweeps, written in pieces so that the bytes are never all in memory.
bool writeRecording(const QString &path, int rate, int seconds)
{
    QFile f(path);
    if (!f.open(QIODevice::WriteOnly))
        return false;
    const qint64 samples = qint64(rate) * seconds;
    if (f.write(SynthAudio::wavHeader(rate, quint32(samples * 2))) != 44)
        return false;
    SynthAudio audio(rate, 11, SynthAudio::Content::Calls);
    for (qint64 left = samples; left > 0; left -= rate) {
        const QByteArray piece = audio.nextSamples(std::min<qint64>(left, rate));
        if (f.write(piece) != piece.size())
            return false;
    }
    return f.flush();
}

// Peak resident memory since the last reset, in MiB; the reset makes every case its own peak.
double peakMiB()
{
    QFile status(QStringLiteral("/proc/self/status"));
    if (!status.open(QIODevice::ReadOnly))
        return -1;
    for (const QByteArray &line : status.readAll().split('\n'))
        if (line.startsWith("VmHWM:"))
            return line.mid(6).trimmed().split(' ').first().toDouble() / 1024.0;
    return -1;
}

void resetPeak()
{
    // What earlier cases freed but the allocator still holds would count as this case's.
    malloc_trim(0);
    QFile clear(QStringLiteral("/proc/self/clear_refs"));
    if (clear.open(QIODevice::WriteOnly))
        clear.write("5");
}

QByteArray readAll(const QString &path)
{
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

// The models alone on as many images as the run gives them: stage 1 in batches of 500, stage 2
// once per call.
double modelSeconds(long long images, int calls)
{
    const QByteArray stage1Bytes = readAll(models + QStringLiteral("model_stage1.tflite"));
    const QByteArray stage2Bytes = readAll(models + QStringLiteral("model_stage2.tflite"));
    DetectionModel stage1(stage1Bytes.constData(), int32_t(stage1Bytes.size()));
    stage1.setOutputCount(3);
    DetectionModel stage2(stage2Bytes.constData(), int32_t(stage2Bytes.size()));
    stage2.resizeBatch(1);
    stage2.setOutputCount(17);
    const std::vector<float> image(2600, 0.5f);
    std::vector<float> batch;
    const auto start = std::chrono::steady_clock::now();
    for (long long first = 0; first < images; first += 500) {
        const long long k = std::min<long long>(500, images - first);
        batch.assign(std::size_t(k) * image.size(), 0.5f);
        stage1.resizeBatch(int32_t(k));
        benchmark::DoNotOptimize(stage1.invoke(batch));
    }
    for (int c = 0; c < calls; ++c)
        benchmark::DoNotOptimize(stage2.invoke(image));
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

// The recording of that length and rate, written once; empty when it cannot be written.
QString recording(int seconds, int rate)
{
    const QString path = benchDir().path() + QStringLiteral("/rec_%1s_%2.wav").arg(seconds).arg(rate);
    return QFile::exists(path) || writeRecording(path, rate, seconds) ? path : QString();
}

// The seconds of a recording that the detector analyses: its beginning.
constexpr int analysedSeconds = 120;

// The reference of a whole run: the recording read and decoded by libsndfile a second at a time,
// and one plain FFTW power spectrum of each 1024-sample Hann frame of its analysed part. Returns
// the sum of the powers, or NaN when the file cannot be read.
double readDecodeAndTransform(const QString &path)
{
    SF_INFO info{};
    SNDFILE *file = sf_open(QFile::encodeName(path).constData(), SFM_READ, &info);
    if (!file)
        return NAN;
    constexpr int frame = 1024;
    const sf_count_t block = info.samplerate; // a whole number of frames for the rates here
    const sf_count_t analysed = sf_count_t(analysedSeconds) * info.samplerate;
    std::vector<float> samples(std::size_t(block * info.channels));
    std::vector<float> window(frame);
    for (int i = 0; i < frame; ++i)
        window[std::size_t(i)] = float(0.5 - 0.5 * std::cos(2.0 * M_PI * i / (frame - 1)));
    float *in = fftwf_alloc_real(frame);
    fftwf_complex *out = fftwf_alloc_complex(frame / 2 + 1);
    fftwf_plan plan = fftwf_plan_dft_r2c_1d(frame, in, out, FFTW_ESTIMATE);
    double total = 0;
    sf_count_t done = 0;
    for (sf_count_t read; (read = sf_readf_float(file, samples.data(), block)) > 0; done += read) {
        const sf_count_t transformed = std::min(read, std::max<sf_count_t>(analysed - done, 0));
        for (sf_count_t start = 0; start + frame <= transformed; start += frame) {
            for (int i = 0; i < frame; ++i)
                in[i] = samples[std::size_t((start + i) * info.channels)] * window[std::size_t(i)];
            fftwf_execute(plan);
            for (int k = 0; k <= frame / 2; ++k)
                total += double(out[k][0]) * out[k][0] + double(out[k][1]) * out[k][1];
        }
    }
    fftwf_destroy_plan(plan);
    fftwf_free(in);
    fftwf_free(out);
    sf_close(file);
    return done == info.frames ? total : NAN;
}

void BM_WholeRun(benchmark::State &state)
{
    const int seconds = int(state.range(0));
    const int rate = int(state.range(1));
    const bool runAi = state.range(2) != 0;
    const QString base = benchDir().path() + QStringLiteral("/");
    const QString model = recording(seconds, rate);
    const QString path = base + QStringLiteral("ch1/rec_%1s_%2.wav").arg(seconds).arg(rate);
    QDir().mkpath(base + QStringLiteral("ch1"));
    if (model.isEmpty())
        failBenchmark(__func__, "cannot write the recording");

    AiDetectorThread detector(models);
    QString species;
    float length = 0;
    QObject::connect(&detector, &AiDetectorThread::postProcessFinished, &detector,
                     [&](QString, int, QDateTime, int, int, float l, QString s) {
                         species = s;
                         length = l;
                     });
    QString line;
    QObject::connect(&detector, &AiDetectorThread::postProcessWriteLog, &detector,
                     [&](QString text, int) { line = text; });
    // A station's detector analyses recording after recording in the same thread, with its models
    // loaded and its buffers grown: the run timed is one after the first, untimed, run.
    if (runAi) {
        QFile::remove(path);
        if (!QFile::copy(model, path))
            failBenchmark(__func__, "cannot copy the recording");
        detector.runPostProcess(base, path, 1, runAi, 0.8f, 40, 4);
    }
    resetPeak();
    bool fresh = false;
    // With the detector, each run next to its reference on the same recording, untimed.
    double runSeconds = 0, referenceSeconds = 0;
    const auto secondsSince = [](std::chrono::steady_clock::time_point start) {
        return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    };
    for (auto _ : state) {
        // A new recording each time the run rewrites it: its GUANO rewrite is part of what is
        // timed. Without the detector nothing is written, and a run takes a millisecond, far less
        // than a copy of the recording.
        if (runAi || !fresh) {
            state.PauseTiming();
            if (runAi) {
                const auto start = std::chrono::steady_clock::now();
                benchmark::DoNotOptimize(readDecodeAndTransform(model));
                referenceSeconds += secondsSince(start);
            }
            QFile::remove(path);
            fresh = QFile::copy(model, path);
            state.ResumeTiming();
        }
        if (!fresh)
            failBenchmark(__func__, "cannot copy the recording");
        const auto start = std::chrono::steady_clock::now();
        detector.runPostProcess(base, path, 1, runAi, 0.8f, 40, 4);
        runSeconds += secondsSince(start);
    }
    if (referenceSeconds > 0)
        state.counters["vs_reference"] = runSeconds / referenceSeconds;
    const double peak = peakMiB();
    state.counters["peak_MiB"] = peak;
    state.counters["audio_s_per_s"] =
        benchmark::Counter(double(seconds) * double(state.iterations()), benchmark::Counter::kIsRate);
    QFile::remove(path);
    if (!runAi) {
        if (!(length > 0.0f))
            failBenchmark(__func__, "the recording was not read");
        state.SetLabel("detector off");
        return;
    }
    if (species.isEmpty())
        failBenchmark(__func__, "analysis failed: " + line.toStdString());

    // Images and calls of one run, for the models alone.
    const long long samples300k = (long long)std::min(seconds, analysedSeconds) * 300000;
    const long long rows = (samples300k - 1024) / 256 + 1;
    const auto geometry = AiDetectorThread::imageGeometry(rows, 4, 40, 500);
    const QList<QByteArray> logLines = readAll(base + QStringLiteral("aicalldetectorlog.txt")).split('\n');
    const QList<QByteArray> lastRow =
        logLines.size() >= 2 ? logLines.at(logLines.size() - 2).split('\t') : QList<QByteArray>();
    const int calls = lastRow.size() > 4 ? lastRow.at(4).toInt() : 0;
    const double modelTime = modelSeconds(geometry.imageCount, calls);

    state.counters["model_only_ms"] = modelTime * 1000.0;
    state.counters["calls"] = calls;
    state.SetLabel(species.toStdString());
}

// Arguments: seconds, sample rate, detector on.
BENCHMARK(BM_WholeRun)
    ->Args({5, 384000, 1})
    ->Args({5, 500000, 1})
    ->Args({120, 384000, 1})
    ->Args({120, 500000, 1})
    ->Args({600, 500000, 1})
    ->Args({600, 500000, 0})
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();

} // namespace

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    // The run's debug lines would dominate the output.
    if (!qEnvironmentVariableIsSet("QT_LOGGING_RULES"))
        QLoggingCategory::setFilterRules(QStringLiteral("vespera.*.debug=false"));
    return runCheckedBenchmarks(argc, argv, [] {
        Agreement::notComparable("whole post-processing run", "no reference library does this run; a run that "
                                                               "finds no species is an error, which fails make bench");
    });
}
