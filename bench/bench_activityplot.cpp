// The activity plot of one year with 200,000 recordings over four channel folders: the plot
// built and rendered in the GUI thread (goal 2 s), one new recording shown (goal 50 ms), and
// the worker's read of the folders next to listing them with every file's creation time.
// The folders are written once per run into $VESPERA_BENCH_DIR (default: the temporary folder).

#include <benchmark/benchmark.h>

#include <QApplication>
#include <QDir>
#include <QElapsedTimer>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <random>
#include <vector>

#include "bench/agreement.h"
#include "bench/recordingstation.h"
#include "plots/activitydots.h"
#include "plots/activityplotform.h"

#include <qwt_date.h>
#include <qwt_plot.h>

namespace {

constexpr int recordings = 200000;
constexpr int year = 2024;
constexpr double buildLimitMs = 2000.0;
constexpr double newFileLimitMs = 50.0;
constexpr qint64 scanLimitMs = 600000;

using recordingstation::base;
using recordingstation::channelFolder;
using recordingstation::median;
using recordingstation::writeRecording;

// The year's recordings, mostly at night, spread over the four channels; written once.
void makeStation()
{
    static bool made = false;
    if (made)
        return;
    made = true;
    std::mt19937 random(7);
    const qint64 start = QDateTime(QDate(year, 1, 1), QTime(0, 0)).toMSecsSinceEpoch();
    std::uniform_int_distribution<int> day(0, 365);
    std::normal_distribution<double> hour(0.0, 3.0);
    for (int k = 1; k <= 4; ++k)
        QDir().mkpath(channelFolder(k));
    for (int i = 0; i < recordings; ++i) {
        double h = hour(random);
        h = h < 0 ? h + 24 : h;
        const qint64 t = start + qint64(day(random)) * 86400000 + qint64(std::fmod(h, 24.0) * 3600000.0);
        const QString path = channelFolder(i % 4 + 1) + QStringLiteral("rec_%1.wav").arg(i);
        if (!writeRecording(path, t)) {
            std::fprintf(stderr, "cannot write the bench recordings (extended attributes needed)\n");
            std::exit(2);
        }
    }
}

// A slow machine only takes longer; a scan that never ends is a fault of its own.
void waitForScan(ActivityPlotForm &form, const char *benchmark)
{
    QElapsedTimer limit;
    limit.start();
    while (form.scanning() && limit.elapsed() < scanLimitMs)
        QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents, 50);
    if (form.scanning())
        failBenchmark(benchmark, "the plot's scan of the folders did not end within 600 s");
}

std::unique_ptr<ActivityPlotForm> builtForm(const char *benchmark)
{
    auto form = std::make_unique<ActivityPlotForm>();
    form->init(QStringLiteral("ch1"), QStringLiteral("ch2"), QStringLiteral("ch3"), QStringLiteral("ch4"));
    form->setLatitude(52.5);
    form->setLongitude(13.4);
    form->setView(QStringLiteral("pc"));
    form->resize(1200, 800);
    form->show();
    form->update(4, base(), QStringLiteral("ch1"), QStringLiteral("ch2"), QStringLiteral("ch3"), QStringLiteral("ch4"));
    waitForScan(*form, benchmark);
    return form;
}

qint64 dotRecordings(const ActivityPlotForm &form)
{
    qint64 dots = 0;
    for (int k = 1; k <= 4; ++k)
        dots += form.dots(k) ? form.dots(k)->dots().size() : 0;
    return dots;
}

// The plot built from the counts of 200,000 recordings and rendered, in the GUI thread: what a
// re-plot costs once the worker has read the folders (goal 2 s).
void BM_ActivityBuildAndRender(benchmark::State &state)
{
    makeStation();
    QElapsedTimer first;
    first.start();
    auto form = builtForm(__func__);
    form->grab();
    state.counters["first_plot_with_scan_ms"] = first.nsecsElapsed() / 1e6;
    std::vector<double> times;
    for (auto _ : state) {
        QElapsedTimer timer;
        timer.start();
        form->plotCalls2();
        const QImage picture = form->grab().toImage();
        const double ms = timer.nsecsElapsed() / 1e6;
        benchmark::DoNotOptimize(picture.constBits());
        if (form->scanning() || form->shownYear() != year || dotRecordings(*form) == 0)
            failBenchmark(__func__, "the plot shows no dots");
        times.push_back(ms);
    }
    // A loaded machine may stall one run; the median is held to the limit.
    reportAgainstGoal(state, "build_and_render_ms", median(times), buildLimitMs);
    state.counters["recordings"] = recordings;
}

// The worker's part: reading the four folders and counting every recording by slot.
void BM_ActivityScan(benchmark::State &state)
{
    makeStation();
    const QStringList folders = recordingstation::channelFolders();
    for (auto _ : state) {
        const QSharedPointer<activity::Data> data = activity::scanFolders(folders);
        if (data->files < recordings)
            failBenchmark(__func__, "recordings missing from the scan");
    }
}

void BM_ActivityNewRecording(benchmark::State &state)
{
    makeStation();
    auto form = builtForm(__func__);
    form->grab();
    const qint64 created = QDateTime(QDate(year, 6, 1), QTime(22, 0)).toMSecsSinceEpoch();
    // Every run adds recordings of its own: a name counted once is not counted again.
    static int n = 0;
    std::vector<double> times;
    for (auto _ : state) {
        state.PauseTiming();
        const QString path = channelFolder(n % 4 + 1) + QStringLiteral("new_%1.wav").arg(n);
        writeRecording(path, created + qint64(n) * 600000);
        ++n;
        state.ResumeTiming();
        QElapsedTimer timer;
        timer.start();
        form->addRecording(path, (n - 1) % 4 + 1);
        const QImage picture = form->plot()->canvas()->grab().toImage();
        const double ms = timer.nsecsElapsed() / 1e6;
        benchmark::DoNotOptimize(picture.constBits());
        times.push_back(ms);
    }
    if (form->dots(1)->alphaAt(QwtDate::toDouble(QDateTime(QDate(year, 6, 1), QTime(0, 0))),
                               QwtDate::toDouble(QDateTime(QDate(2015, 1, 1), QTime(22, 0)))) < 25)
        failBenchmark(__func__, "the new recordings are not shown");
    reportAgainstGoal(state, "show_ms", median(times), newFileLimitMs);
}

// Anchor: listing the same folders and reading every file's creation time.
void BM_ListWithCreationTimes(benchmark::State &state)
{
    makeStation();
    for (auto _ : state)
        benchmark::DoNotOptimize(recordingstation::listWithCreationTimes());
}

// The plot must count every recording the listing finds.
void checkAgreement()
{
    makeStation();
    const QSharedPointer<activity::Data> data = activity::scanFolders(recordingstation::channelFolders());
    qint64 counted = 0;
    for (const auto &channel : data->channels)
        counted += channel.filesIn(year) + channel.filesIn(year + 1);
    Agreement::require("recordings counted by the plot vs written", double(qAbs(counted - recordings)), 0.0);
    qint64 listed = 0;
    for (int k = 1; k <= 4; ++k)
        listed += QDir(channelFolder(k)).entryList({QStringLiteral("*.wav")}, QDir::Files).size();
    Agreement::require("recordings scanned vs listed", double(qAbs(data->files - listed)), 0.0);
}

} // namespace

BENCHMARK(BM_ActivityBuildAndRender)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_ActivityScan)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_ActivityNewRecording)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(40);
BENCHMARK(BM_ListWithCreationTimes)->Unit(benchmark::kMillisecond)->UseRealTime();

int main(int argc, char **argv)
{
    return recordingstation::runPlotBenchmarks(argc, argv, checkAgreement);
}
