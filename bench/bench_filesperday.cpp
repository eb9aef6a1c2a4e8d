// The files-per-day chart of a busy station's year, 50,000 recordings in each of four channel
// folders: the worker's count of the folders next to plainly listing them with every file's
// creation time, and the longest stall of the GUI thread while the tab opens and while a new
// recording is added (goal: at most 100 ms each, the median of a repetition's runs in
// "stall_ms"). The folders are written once per run into
// $VESPERA_BENCH_DIR (default: the temporary folder).

#include <benchmark/benchmark.h>

#include <QApplication>
#include <QDirIterator>
#include <QElapsedTimer>
#include <QTimer>

#include <cstdio>
#include <cstdlib>
#include <random>
#include <vector>

#include "bench/agreement.h"
#include "bench/recordingstation.h"
#include "platform/files/filetimes.h"
#include "plots/filesbarchartplotform.h"
#include "tests/plots/eventloopstall.h"

#include <qwt_plot_curve.h>

namespace {

constexpr int perChannel = 50000;
constexpr int year = 2024;
constexpr double stallLimitMs = 100.0;
constexpr qint64 countLimitMs = 600000;
// Recordings added by the new-recording runs so far, on top of the station's.
int newRecordings = 0;

using recordingstation::base;
using recordingstation::channelFolder;
using recordingstation::channelFolders;
using recordingstation::median;
using recordingstation::writeRecording;

// The year's recordings spread over its days; written once.
void makeStation()
{
    static bool made = false;
    if (made)
        return;
    made = true;
    std::mt19937 random(5);
    const qint64 start = QDateTime(QDate(year, 1, 1), QTime(0, 0)).toMSecsSinceEpoch();
    std::uniform_int_distribution<qint64> created(start, start + 365 * 86400000LL);
    for (int k = 1; k <= 4; ++k) {
        QDir().mkpath(channelFolder(k));
        for (int i = 0; i < perChannel; ++i) {
            if (!writeRecording(channelFolder(k) + QStringLiteral("rec_%1.wav").arg(i), created(random))) {
                std::fprintf(stderr, "cannot write the bench recordings (extended attributes needed)\n");
                std::exit(2);
            }
        }
    }
}

double shownTotal(const FilesBarChartPlotForm &form)
{
    double n = 0;
    for (int k = 1; k <= 4; ++k)
        for (size_t i = 0; i < form.curve(k)->dataSize(); ++i)
            n += form.curve(k)->sample(i).y();
    return n;
}

std::unique_ptr<FilesBarChartPlotForm> newForm()
{
    auto form = std::make_unique<FilesBarChartPlotForm>();
    form->init(QStringLiteral("ch1"), QStringLiteral("ch2"), QStringLiteral("ch3"), QStringLiteral("ch4"));
    form->resize(1200, 800);
    form->show();
    return form;
}

// A slow machine only takes longer; a count that never ends is a fault of its own.
void waitForCount(const FilesBarChartPlotForm &form, const char *benchmark)
{
    QElapsedTimer limit;
    limit.start();
    while (form.counting() && limit.elapsed() < countLimitMs)
        QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents, 20);
    if (form.counting())
        failBenchmark(benchmark, "the chart's count of the folders did not end within 600 s");
    QCoreApplication::processEvents();
}

// The worker's part: reading the four folders and counting every recording by day.
void BM_FilesPerDayCount(benchmark::State &state)
{
    makeStation();
    for (auto _ : state) {
        const QSharedPointer<filesperday::Data> data = filesperday::countFolders(channelFolders());
        benchmark::DoNotOptimize(data.data());
    }
}

// Opening the tab on a form that has not counted yet, until the chart is drawn: the time is the
// longest the GUI thread did not get to its event loop.
void BM_FilesPerDayOpenTabStall(benchmark::State &state)
{
    makeStation();
    std::vector<double> stalls;
    for (auto _ : state) {
        auto form = newForm();
        QCoreApplication::processEvents();
        StallMeter meter;
        form->update(4, base(), QStringLiteral("ch1"), QStringLiteral("ch2"), QStringLiteral("ch3"),
                     QStringLiteral("ch4"));
        waitForCount(*form, __func__);
        stalls.push_back(meter.longestMs());
        state.SetIterationTime(stalls.back() / 1000.0);
        if (shownTotal(*form) != 4.0 * perChannel + newRecordings)
            failBenchmark(__func__, "the chart does not show every recording");
    }
    // A loaded machine may hold up one run; the median is held to the limit.
    reportAgainstGoal(state, "stall_ms", median(stalls), stallLimitMs);
}

// One new recording added to the shown chart and drawn: the longest stall around it.
void BM_FilesPerDayNewRecordingStall(benchmark::State &state)
{
    makeStation();
    auto form = newForm();
    form->update(4, base(), QStringLiteral("ch1"), QStringLiteral("ch2"), QStringLiteral("ch3"),
                 QStringLiteral("ch4"));
    waitForCount(*form, __func__);
    const double before = shownTotal(*form);
    const qint64 created = QDateTime(QDate(year, 6, 1), QTime(22, 0)).toMSecsSinceEpoch();
    // Every run adds recordings of its own: a name counted once is not counted again.
    int added = 0;
    std::vector<double> stalls;
    for (auto _ : state) {
        const int n = newRecordings++;
        const QString path = channelFolder(n % 4 + 1) + QStringLiteral("new_%1.wav").arg(n);
        writeRecording(path, created + qint64(n) * 60000);
        ++added;
        StallMeter meter;
        form->addRecording(path, n % 4 + 1);
        QCoreApplication::processEvents();
        stalls.push_back(meter.longestMs());
        state.SetIterationTime(stalls.back() / 1000.0);
    }
    if (shownTotal(*form) != before + added)
        failBenchmark(__func__, "the new recordings are not counted");
    reportAgainstGoal(state, "stall_ms", median(stalls), stallLimitMs);
}

// Anchor: listing the same folders and reading every file's creation time.
void BM_ListWithCreationTimes(benchmark::State &state)
{
    makeStation();
    for (auto _ : state)
        benchmark::DoNotOptimize(recordingstation::listWithCreationTimes());
}

// The counts must equal a plain per-day count of the listing.
void checkAgreement()
{
    makeStation();
    const QSharedPointer<filesperday::Data> data = filesperday::countFolders(channelFolders());
    double worst = 0;
    for (int k = 1; k <= 4; ++k) {
        QMap<qint64, int> plain;
        QDirIterator it(channelFolder(k), {QStringLiteral("*.wav")}, QDir::Files);
        while (it.hasNext()) {
            it.next();
            ++plain[filetimes::creationTime(it.fileInfo()).date().toJulianDay()];
        }
        const QMap<qint64, int> &counted = data->channels[size_t(k - 1)].days;
        worst = qMax(worst, counted == plain ? 0.0 : 1.0);
    }
    Agreement::require("per-day counts of the chart vs a plain per-day count", worst, 0.0);
}

} // namespace

BENCHMARK(BM_FilesPerDayCount)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_FilesPerDayOpenTabStall)->Unit(benchmark::kMillisecond)->UseManualTime()->Iterations(5);
BENCHMARK(BM_FilesPerDayNewRecordingStall)->Unit(benchmark::kMillisecond)->UseManualTime()->Iterations(40);
BENCHMARK(BM_ListWithCreationTimes)->Unit(benchmark::kMillisecond)->UseRealTime();

int main(int argc, char **argv)
{
    return recordingstation::runPlotBenchmarks(argc, argv, checkAgreement);
}
