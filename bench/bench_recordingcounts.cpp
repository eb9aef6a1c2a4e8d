// The recording counts of a busy station's channel folder, 50,000 recordings: one count next to
// a plain listing of the folder with every file's facts (ratio in "vs_listing"), and the CPU that
// the file watcher's thread (and its counting thread) take over idle monitoring of such a station
// ("watcher_cpu_percent", "count_cpu_percent"; $VESPERA_BENCH_IDLE_S seconds, default 60). The
// folder is written once per run into $VESPERA_BENCH_DIR (default: the temporary folder).

#include <benchmark/benchmark.h>

#include <QCoreApplication>
#include <QDateTime>
#include <QDir>
#include <QDirIterator>
#include <QElapsedTimer>
#include <QFile>
#include <QLoggingCategory>
#include <QTemporaryDir>
#include <QThread>

#include <cstdio>
#include <cstdlib>

#include <fcntl.h>
#include <unistd.h>

#include "bench/benchmain.h"
#include "bookkeeping/filenumberthread.h"
#include "bookkeeping/recordingcounts.h"
#include "tests/platform/threadticks.h"

namespace {

constexpr int perChannel = 50000;

QTemporaryDir &station()
{
    static QTemporaryDir dir(benchFolderTemplate());
    return dir;
}

QString channel()
{
    return station().path() + QStringLiteral("/ch1/");
}

void makeStation()
{
    static bool made = false;
    if (made)
        return;
    made = true;
    QDir().mkpath(channel());
    for (int i = 0; i < perChannel; ++i) {
        const QByteArray path = QFile::encodeName(channel() + QStringLiteral("rec_%1.wav").arg(i));
        const int fd = ::open(path.constData(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
        if (fd < 0 || ::close(fd) != 0) {
            std::fprintf(stderr, "cannot write the bench recordings\n");
            std::exit(2);
        }
    }
}

// The anchor: listing the folder with every file's facts, as a plain directory listing does.
qint64 plainListing()
{
    qint64 bytes = 0;
    QDirIterator it(channel(), {QStringLiteral("*.wav")}, QDir::Files);
    while (it.hasNext()) {
        it.next();
        bytes += it.fileInfo().size() + it.fileInfo().lastModified().toMSecsSinceEpoch() % 2;
    }
    return bytes;
}

double secondsOf(const std::function<void()> &work)
{
    QElapsedTimer clock;
    clock.start();
    work();
    return double(clock.nsecsElapsed()) / 1e9;
}

void BM_PlainListing(benchmark::State &state)
{
    makeStation();
    for (auto _ : state)
        benchmark::DoNotOptimize(plainListing());
}

void BM_RecordingCount(benchmark::State &state)
{
    makeStation();
    const qint64 limit = QDateTime::currentDateTime().addDays(-1).toMSecsSinceEpoch();
    double counted = 0, listed = 0;
    for (auto _ : state) {
        counted += secondsOf([&] { benchmark::DoNotOptimize(recordingcounts::countFolder(channel(), limit)); });
        state.PauseTiming();
        listed += secondsOf([] { benchmark::DoNotOptimize(plainListing()); });
        state.ResumeTiming();
    }
    state.counters["vs_listing"] = counted / listed;
}

// The watcher in its thread, monitoring the folder, with nothing happening in it.
void BM_WatcherIdle(benchmark::State &state)
{
    makeStation();
    const int seconds = qEnvironmentVariableIntValue("VESPERA_BENCH_IDLE_S") > 0
                            ? qEnvironmentVariableIntValue("VESPERA_BENCH_IDLE_S")
                            : 60;
    const double tick = double(::sysconf(_SC_CLK_TCK));
    for (auto _ : state) {
        QThread thread;
        thread.setObjectName(QStringLiteral("file watcher"));
        auto *watcher = new FilenumberThread;
        watcher->moveToThread(&thread);
        QObject::connect(&thread, &QThread::finished, watcher, &QObject::deleteLater);
        thread.start();
        QMetaObject::invokeMethod(watcher, [&] {
            watcher->set(station().path() + QLatin1Char('/'), QStringLiteral("ch1"), QString(), QString(), QString(), 1);
            watcher->activateWatchers();
            watcher->newFileInfosAllChannels();
        }, Qt::BlockingQueuedConnection);
        // The start's count is done; from here nothing happens.
        QThread::sleep(3);
        const qint64 watcherBefore = threadTicks(QStringLiteral("file watcher"));
        const qint64 countBefore = threadTicks(QStringLiteral("recording count"));
        QThread::sleep(unsigned(seconds));
        const qint64 watcherUsed = threadTicks(QStringLiteral("file watcher")) - watcherBefore;
        const qint64 countUsed = threadTicks(QStringLiteral("recording count")) - countBefore;
        thread.quit();
        thread.wait();
        state.counters["watcher_cpu_percent"] = 100.0 * double(watcherUsed) / tick / seconds;
        state.counters["count_cpu_percent"] = 100.0 * double(countUsed) / tick / seconds;
        state.SetIterationTime(seconds);
    }
}

// The count equals what a plain listing finds.
void checkAgreement()
{
    makeStation();
    const recordingcounts::FolderCount c =
        recordingcounts::countFolder(channel(), QDateTime::currentDateTime().addDays(-1).toMSecsSinceEpoch());
    const int listed = QDir(channel()).entryList({QStringLiteral("*.wav")}, QDir::Files).size();
    if (c.total != listed || c.recent != listed) {
        std::fprintf(stderr, "count %d (%d recent) disagrees with the listing's %d\n", c.total, c.recent, listed);
        std::exit(1);
    }
}

} // namespace

BENCHMARK(BM_PlainListing)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_RecordingCount)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_WatcherIdle)->Unit(benchmark::kSecond)->Iterations(1)->UseManualTime();

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    QLoggingCategory::setFilterRules(QStringLiteral("vespera.*.debug=false"));
    return runCheckedBenchmarks(argc, argv, checkAgreement);
}
