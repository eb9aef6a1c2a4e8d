// A 120 s, 500 kHz, 16-bit mono recording (120 MB): read and decoded by our reader and by
// libsndfile, and its metadata rewritten by our writer and a flushed copy by dd, each pair in
// the same run. The file lies in $VESPERA_BENCH_DIR (default: the system's temporary folder),
// so that a run can be pointed at the disk a station really writes to.

#include <cmath>
#include <cstdlib>
#include <string>
#include <vector>

#include <benchmark/benchmark.h>
#include <sndfile.h>

#include <QDir>
#include <QFile>
#include <QLoggingCategory>
#include <QTemporaryDir>
#include <QtEndian>

#include "bench/agreement.h"
#include "wav/wavfile.h"

namespace {

constexpr int sampleRate = 500000;
constexpr long long sampleCount = 120LL * sampleRate;

QTemporaryDir &folder()
{
    static QTemporaryDir dir(qEnvironmentVariableIsSet("VESPERA_BENCH_DIR")
                                 ? qEnvironmentVariable("VESPERA_BENCH_DIR") +
                                       QStringLiteral("/vespera-bench-XXXXXX")
                                 : QDir::tempPath() + QStringLiteral("/vespera-bench-XXXXXX"));
    return dir;
}

void putLE(QByteArray &out, quint32 value, int bytes)
{
    for (int i = 0; i < bytes; ++i)
        out.append(char((value >> (8 * i)) & 0xff));
}

// A plain PCM file with a chirp in it, written once per run.
const QString &recording()
{
    static const QString path = [] {
        const QString p = folder().filePath(QStringLiteral("bench.wav"));
        QFile f(p);
        if (!f.open(QIODevice::WriteOnly))
            std::abort();
        const quint32 dataBytes = quint32(sampleCount * 2);
        QByteArray header("RIFF");
        putLE(header, 36 + dataBytes, 4);
        header.append("WAVEfmt ");
        putLE(header, 16, 4);
        putLE(header, 1, 2);
        putLE(header, 1, 2);
        putLE(header, sampleRate, 4);
        putLE(header, sampleRate * 2, 4);
        putLE(header, 2, 2);
        putLE(header, 16, 2);
        header.append("data");
        putLE(header, dataBytes, 4);
        f.write(header);
        std::vector<qint16> block(1 << 20);
        for (long long done = 0; done < sampleCount;) {
            const long long n = std::min<long long>(sampleCount - done, static_cast<long long>(block.size()));
            for (long long i = 0; i < n; ++i) {
                const double t = double(done + i) / sampleRate;
                block[std::size_t(i)] =
                    qToLittleEndian(qint16(8000.0 * std::sin(2.0 * M_PI * (20000.0 + 500.0 * t) * t)));
            }
            f.write(reinterpret_cast<const char *>(block.data()), qint64(n * 2));
            done += n;
        }
        return p;
    }();
    return path;
}

void BM_ReadAndDecode(benchmark::State &state)
{
    const QString path = recording();
    for (auto _ : state) {
        WavFile wav(path, false);
        std::vector<float> samples = wav.getChannelSamples(1);
        if (static_cast<long long>(samples.size()) != sampleCount)
            state.SkipWithError("wrong sample count");
        benchmark::DoNotOptimize(samples.data());
    }
    state.SetBytesProcessed(state.iterations() * sampleCount * 2);
}

// Anchor: libsndfile reading the same file into floats.
void BM_ReadAndDecodeSndfile(benchmark::State &state)
{
    const QByteArray path = QFile::encodeName(recording());
    for (auto _ : state) {
        SF_INFO info{};
        SNDFILE *file = sf_open(path.constData(), SFM_READ, &info);
        if (!file) {
            state.SkipWithError("libsndfile cannot open the file");
            break;
        }
        std::vector<float> samples(static_cast<std::size_t>(info.frames));
        const sf_count_t read = sf_readf_float(file, samples.data(), info.frames);
        sf_close(file);
        if (read != sampleCount)
            state.SkipWithError("wrong sample count");
        benchmark::DoNotOptimize(samples.data());
    }
    state.SetBytesProcessed(state.iterations() * sampleCount * 2);
}

// Stores a changed AI setting in a loaded recording, which rewrites the whole file.
void BM_RewriteMetadata(benchmark::State &state)
{
    const QString source = recording();
    const QString path = folder().filePath(QStringLiteral("rewrite.wav"));
    QFile::remove(path);
    if (!QFile::copy(source, path)) {
        state.SkipWithError("cannot copy the recording");
        return;
    }
    // Loaded once, as the post-processing run has it in memory when it stores its results.
    WavFile wav(path, false);
    int step = 0;
    for (auto _ : state)
        wav.setGuanoAiStep(++step);
    state.SetBytesProcessed(state.iterations() * sampleCount * 2);
}

// Anchor: copying the same file and flushing the copy to disk.
void BM_CopyWithDd(benchmark::State &state)
{
    const QString source = recording();
    const QString target = folder().filePath(QStringLiteral("copy.wav"));
    const std::string command =
        "dd if='" + source.toStdString() + "' of='" + target.toStdString() + "' bs=4M conv=fsync status=none";
    for (auto _ : state) {
        if (std::system(command.c_str()) != 0) {
            state.SkipWithError("dd failed");
            break;
        }
    }
    state.SetBytesProcessed(state.iterations() * sampleCount * 2);
}

std::vector<float> sndfileSamples(const QString &path)
{
    SF_INFO info{};
    SNDFILE *file = sf_open(QFile::encodeName(path).constData(), SFM_READ, &info);
    if (!file)
        return {};
    std::vector<float> samples(static_cast<std::size_t>(info.frames));
    samples.resize(std::size_t(std::max<sf_count_t>(sf_readf_float(file, samples.data(), info.frames), 0)));
    sf_close(file);
    return samples;
}

// Both readers must decode the same frames, and a metadata rewrite must leave them untouched.
void checkAgreement()
{
    const std::vector<float> ours = WavFile(recording(), false).getChannelSamples(1);
    const std::vector<float> reference = sndfileSamples(recording());
    if (static_cast<long long>(ours.size()) != sampleCount)
        Agreement::require("WAV reader sample count", INFINITY, 0.0);
    // 16-bit samples over 32768 are exact in float on both sides.
    Agreement::require("WAV reader vs libsndfile, decoded frames", Agreement::maxAbsDiff(ours, reference), 1e-6);

    const QString path = folder().filePath(QStringLiteral("check.wav"));
    QFile::remove(path);
    if (!QFile::copy(recording(), path))
        Agreement::require("copy for the rewrite check", INFINITY, 0.0);
    WavFile(path, false).setGuanoAiStep(1);
    Agreement::require("samples after the metadata rewrite (read by libsndfile)",
                       Agreement::maxAbsDiff(sndfileSamples(path), reference), 0.0);
    QFile::remove(path);
    Agreement::notComparable("metadata rewrite vs dd copy", "dd copies the bytes unchanged; the rewrite is checked "
                                                             "for intact samples above");
}

} // namespace

BENCHMARK(BM_ReadAndDecode)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_ReadAndDecodeSndfile)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_RewriteMetadata)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_CopyWithDd)->Unit(benchmark::kMillisecond)->UseRealTime();

int main(int argc, char **argv)
{
    // The reader's debug lines would be timed too.
    QLoggingCategory::setFilterRules(QStringLiteral("vespera.*.debug=false"));
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv))
        return 1;
    checkAgreement();
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
