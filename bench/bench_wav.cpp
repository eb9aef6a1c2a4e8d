// A 120 s, 500 kHz, 16-bit mono recording (120 MB): read and decoded by our reader and by
// libsndfile, and its metadata rewritten by our writer and a flushed copy by dd, each pair in
// the same run; and a header-only load of a 5 s recording with and without an 8 MB zero tail.
// The files lie in $VESPERA_BENCH_DIR (default: the system's temporary folder),
// so that a run can be pointed at the disk a station really writes to.

#include <cmath>
#include <cstdlib>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include <fcntl.h>
#include <unistd.h>

#include <benchmark/benchmark.h>
#include <sndfile.h>

#include <QDir>
#include <QFile>
#include <QLoggingCategory>
#include <QTemporaryDir>
#include <QtEndian>

#include "bench/agreement.h"
#include "bench/benchmain.h"
#include "wav/largepages.h"
#include "wav/wavfile.h"

namespace {

constexpr int sampleRate = 500000;
constexpr long long sampleCount = 120LL * sampleRate;

QTemporaryDir &folder()
{
    static QTemporaryDir dir(benchFolderTemplate());
    return dir;
}

void putLE(QByteArray &out, quint32 value, int bytes)
{
    for (int i = 0; i < bytes; ++i)
        out.append(char((value >> (8 * i)) & 0xff));
}

// The 44-byte header of a mono 16-bit PCM file at the benchmark's rate.
QByteArray pcmHeader(quint32 dataBytes)
{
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
    return header;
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
        f.write(pcmHeader(dataBytes));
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
        // Written back, so that a cold read can drop it from the page cache.
        f.flush();
        ::fsync(f.handle());
        return p;
    }();
    return path;
}

// Range 0: warm, the file in the page cache as right after recording. Range 1: cold, the file
// dropped from the page cache before every read (outside the timing).
void dropFromCache(const QString &path)
{
    const int fd = ::open(QFile::encodeName(path).constData(), O_RDONLY);
    if (fd >= 0) {
        ::posix_fadvise(fd, 0, 0, POSIX_FADV_DONTNEED);
        ::close(fd);
    }
}

void prepare(benchmark::State &state, const QString &path)
{
    if (state.range(0) == 0)
        return;
    state.PauseTiming();
    dropFromCache(path);
    state.ResumeTiming();
}

void BM_ReadAndDecode(benchmark::State &state)
{
    const QString path = recording();
    for (auto _ : state) {
        prepare(state, path);
        WavFile wav(path, false);
        std::vector<float> samples = wav.takeChannelSamples(1);
        if (static_cast<long long>(samples.size()) != sampleCount)
            failBenchmark(__func__, "wrong sample count");
        benchmark::DoNotOptimize(samples.data());
    }
    state.SetBytesProcessed(state.iterations() * sampleCount * 2);
}

// A float vector whose elements are left uninitialised on resize, so that libsndfile's buffer is
// first touched by the decoder writing into it, as the reader's is.
template <typename T>
struct NoInit : std::allocator<T>
{
    template <typename U>
    struct rebind
    {
        using other = NoInit<U>;
    };
    NoInit() = default;
    template <typename U>
    NoInit(const NoInit<U> &)
    {
    }
    template <typename U>
    void construct(U *)
    {
    }
    template <typename U, typename... Args>
    void construct(U *p, Args &&...args)
    {
        ::new (static_cast<void *>(p)) U(std::forward<Args>(args)...);
    }
};
using SampleBuffer = std::vector<float, NoInit<float>>;

// libsndfile reading the same file into floats, into a buffer allocated as the reader allocates
// its samples: reserved, advised to use huge pages, first touched by the decoder.
SampleBuffer sndfileRead(const QByteArray &path)
{
    SF_INFO info{};
    SNDFILE *file = sf_open(path.constData(), SFM_READ, &info);
    if (!file)
        return {};
    SampleBuffer samples;
    samples.reserve(std::size_t(info.frames));
    adviseLargePages(samples.data(), std::size_t(info.frames) * sizeof(float));
    samples.resize(std::size_t(info.frames));
    const sf_count_t read = sf_readf_float(file, samples.data(), info.frames);
    sf_close(file);
    samples.resize(std::size_t(std::max<sf_count_t>(read, 0)));
    return samples;
}

// Anchor: libsndfile reading the same file into floats.
void BM_ReadAndDecodeSndfile(benchmark::State &state)
{
    const QString qpath = recording();
    const QByteArray path = QFile::encodeName(qpath);
    for (auto _ : state) {
        prepare(state, qpath);
        const SampleBuffer samples = sndfileRead(path);
        if (static_cast<long long>(samples.size()) != sampleCount)
            failBenchmark(__func__, "wrong sample count");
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
    if (!QFile::copy(source, path))
        failBenchmark(__func__, "cannot copy the recording");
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
        if (std::system(command.c_str()) != 0)
            failBenchmark(__func__, "dd failed");
    }
    state.SetBytesProcessed(state.iterations() * sampleCount * 2);
}

// A 5 s recording as it is finished (tail 0), and the same with 8 MB of zero bytes after it, as
// a preallocated or killed recording leaves them: a header-only load, as the AI's GUANO write
// makes it, must take as long for both (the walk costs per chunk, not per byte).
const QString &recordingWithTail(int tailMegabytes)
{
    static std::map<int, QString> paths;
    QString &path = paths[tailMegabytes];
    if (!path.isEmpty())
        return path;
    path = folder().filePath(QStringLiteral("tail-%1.wav").arg(tailMegabytes));
    const quint32 dataBytes = quint32(5 * sampleRate * 2);
    QByteArray bytes = pcmHeader(dataBytes);
    bytes.append(QByteArray(int(dataBytes), '\x11'));
    bytes.append(QByteArray(tailMegabytes << 20, '\0'));
    QFile f(path);
    if (!f.open(QIODevice::WriteOnly) || f.write(bytes) != bytes.size())
        std::abort();
    return path;
}

void BM_HeaderOnlyLoad(benchmark::State &state)
{
    const QString path = recordingWithTail(int(state.range(0)));
    for (auto _ : state) {
        WavFile wav(path, true);
        if (wav.getDataSize() != 5 * sampleRate * 2)
            failBenchmark(__func__, "wrong data size");
        benchmark::DoNotOptimize(wav.getDataSize());
    }
}

std::vector<float> sndfileSamples(const QString &path)
{
    const SampleBuffer samples = sndfileRead(QFile::encodeName(path));
    return std::vector<float>(samples.begin(), samples.end());
}

// Both readers must decode the same frames, and a metadata rewrite must leave them untouched.
void checkAgreement()
{
    const std::vector<float> ours = WavFile(recording(), false).takeChannelSamples(1);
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

BENCHMARK(BM_ReadAndDecode)->ArgName("cold")->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_ReadAndDecodeSndfile)->ArgName("cold")->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_HeaderOnlyLoad)->ArgName("tailMB")->Arg(0)->Arg(8)->Unit(benchmark::kMicrosecond)->UseRealTime();
BENCHMARK(BM_RewriteMetadata)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_CopyWithDd)->Unit(benchmark::kMillisecond)->UseRealTime();

int main(int argc, char **argv)
{
    // The reader's debug lines would be timed too.
    QLoggingCategory::setFilterRules(QStringLiteral("vespera.*.debug=false"));
    return runCheckedBenchmarks(argc, argv, checkAgreement);
}
