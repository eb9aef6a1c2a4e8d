// The plot pages of the main window: the forms in their tabs, refreshed when their tab is
// shown, a finished recording shown at once in the activity and files-per-day plots, the view
// mode, the files-per-day chart of a year's recordings without stalling the window, and the
// spectrogram viewer on a station that records.
#include "app/mainwindow.h"
#include "app/settings/settingsstore.h"
#include "platform/drives/drives.h"
#include "platform/station/stationroot.h"
#include "platform/station/stationstate.h"
#include "plots/activitydots.h"
#include "plots/activityplotform.h"
#include "plots/conditionplotforms.h"
#include "plots/filesbarchartplotform.h"
#include "plots/plottools.h"
#include "plots/spectrogramplotform.h"
#include "tests/monitoring/calibratedmicrophone.h"
#include "tests/plots/plotfixtures.h"

#include <QApplication>
#include <QComboBox>
#include <QElapsedTimer>
#include <QLabel>
#include <QLineEdit>
#include <QToolButton>
#include <QTreeWidget>
#include <QStackedWidget>
#include <QTabWidget>
#include <QTimer>
#include <QtTest>

#include <qwt_date.h>
#include <qwt_matrix_raster_data.h>
#include <qwt_plot.h>
#include <qwt_plot_curve.h>
#include <qwt_scale_div.h>

#include <fcntl.h>
#include <unistd.h>

#include <array>
#include <memory>
#include <random>

using namespace plotfixtures;

class TestMainWindowPlots : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void plotPages();
    void spectrogramsOfARecordingStation();
    void filesPerDayOfAYear();
};

void TestMainWindowPlots::initTestCase()
{
    QVERIFY(StationRoot::prepare(QStringLiteral(VESPERA_TEST_BIN_DIR)));
    SettingsStore store;
    store.settings().clear();
    store.sync();
    StationState().setValue(QStringLiteral("usg/devices"), QStringLiteral("single"));
}

void TestMainWindowPlots::plotPages()
{
    auto window = std::make_unique<MainWindow>();
    auto *activity = window->findChild<ActivityPlotForm *>();
    auto *temperature = window->findChild<TemperaturePlotForm *>();
    QVERIFY(activity && temperature);
    QTRY_VERIFY_WITH_TIMEOUT(!activity->scanning(), 30000);

    const QString base = drives::localPath(QStringLiteral("C:/Vigil/"));
    const QString channel = base + window->findChild<QLineEdit *>(QStringLiteral("lineEdit_ch1"))->text() + '/';
    QVERIFY(makeRecording(channel, QStringLiteral("first.wav"), at(2024, 5, 5, 21, 0)));
    QVERIFY(writeText(base + QStringLiteral("conditionlog.txt"),
                      QStringLiteral("2024-06-01 10:00:00\t-3.5\t0.00\n2024-06-01 10:10:00\t12.0\t0.10\n")));

    // The plot tabs: the tab widget that holds the activity form.
    QTabWidget *plotTabs = nullptr;
    for (QWidget *w = activity->parentWidget(); w && !plotTabs; w = w->parentWidget())
        plotTabs = qobject_cast<QTabWidget *>(w);
    QVERIFY(plotTabs);
    QCOMPARE(plotTabs->objectName(), QStringLiteral("tabWidget"));

    // Opening the activity tab of the plots page reads the folders.
    plotTabs->setCurrentIndex(3);
    window->findChild<QStackedWidget *>(QStringLiteral("stackedWidget"))->setCurrentIndex(5);
    QTRY_VERIFY_WITH_TIMEOUT(activity->dots(1) != nullptr, 30000);
    const double day = QwtDate::toDouble(QDateTime(QDate(2024, 5, 5), QTime(0, 0)));
    const double slot = QwtDate::toDouble(QDateTime(QDate(2015, 1, 1), QTime(21, 0)));
    QCOMPARE(activity->dots(1)->alphaAt(day, slot), 25);

    // The file watcher's report of a finished recording reaches the plot without a scan.
    QVERIFY(makeRecording(channel, QStringLiteral("second.wav"), at(2024, 5, 5, 21, 5)));
    QVERIFY(QMetaObject::invokeMethod(window.get(), "slotNewFileWritten",
                                      Q_ARG(QString, channel + QStringLiteral("second.wav")), Q_ARG(int, 1)));
    QVERIFY(!activity->scanning());
    QCOMPARE(activity->dots(1)->alphaAt(day, slot), 51);

    // The temperature tab reads the condition log of the base directory.
    plotTabs->setCurrentIndex(4);
    QCOMPARE(temperature->plot()->axisScaleDiv(QwtPlot::yLeft).lowerBound(), -8.5);

    // The tablet view reaches the plots.
    window->findChild<QComboBox *>(QStringLiteral("comboBox_view"))->setCurrentIndex(1);
    QCOMPARE(temperature->plot()->title().font().pointSize(), 16);
    QCOMPARE(activity->plot()->title().font().pointSize(), 16);
}

namespace {

// The recordings of a folder that the recorder has finished: their header holds the data size.
QStringList finishedRecordings(const QString &folder)
{
    QStringList names;
    const QStringList all = QDir(folder).entryList({QStringLiteral("*.wav")}, QDir::Files, QDir::Time);
    for (const QString &name : all) {
        QFile f(QDir(folder).filePath(name));
        if (f.open(QIODevice::ReadOnly) && f.size() > 44 && f.read(44).mid(40, 4) != QByteArray(4, '\0'))
            names << name;
    }
    return names;
}

QStringList treeNames(const QTreeWidget *tree)
{
    QStringList names;
    for (int i = 0; i < tree->topLevelItemCount(); ++i)
        names << tree->topLevelItem(i)->text(0);
    names.sort();
    return names;
}

// In name order: the detector may rewrite a recording meanwhile, which changes the order by time.
QStringList sorted(QStringList names)
{
    names.sort();
    return names;
}

} // namespace

void TestMainWindowPlots::spectrogramsOfARecordingStation()
{
    storeCalibratedMicrophone();
    // One recording every few seconds, so that the tab can be opened between two of them.
    qputenv("VESPERA_REC_INTERVAL_MS", "4000");
    qputenv("VESPERA_REC_WRITE_MS", "150");
    qputenv("VESPERA_REC_AUDIO_MS", "40");
    auto window = std::make_unique<MainWindow>();
    auto *viewer = window->findChild<SpectrogramPlotForm *>();
    QVERIFY(viewer);
    auto *tree = viewer->findChild<QTreeWidget *>(QStringLiteral("treeWidget"));
    auto *state = window->findChild<QLabel *>(QStringLiteral("label_state"));
    auto *pages = window->findChild<QStackedWidget *>(QStringLiteral("stackedWidget"));
    auto *plotTabs = window->findChild<QTabWidget *>(QStringLiteral("tabWidget"));
    QVERIFY(tree && state && pages && plotTabs);

    // Only the recorder's own recordings in the channel folder.
    const QString channel = drives::localPath(QStringLiteral("C:/Vigil/")) +
                            window->findChild<QLineEdit *>(QStringLiteral("lineEdit_ch1"))->text() + '/';
    QVERIFY(QDir(channel).removeRecursively());

    window->enableMonitoringButton();
    window->findChild<QToolButton *>(QStringLiteral("toolButton_play"))->click();
    QTRY_COMPARE_WITH_TIMEOUT(state->text(), QStringLiteral("Monitoring is running"), 30000);
    QTRY_VERIFY_WITH_TIMEOUT(!finishedRecordings(channel).isEmpty(), 30000);

    // The tab lists channel 1's recordings and draws the newest of them.
    QSignalSpy requests(viewer, &SpectrogramPlotForm::signalCalcSpektrogramm);
    pages->setCurrentIndex(5);
    plotTabs->setCurrentIndex(1);
    QTRY_COMPARE_WITH_TIMEOUT(treeNames(tree), sorted(finishedRecordings(channel)), 10000);
    QTRY_VERIFY_WITH_TIMEOUT(requests.count() == 1 && !viewer->isBusy(), 20000);
    QVERIFY(requests.at(0).at(0).toInt() > 512);
    QCOMPARE(tree->currentItem(), tree->topLevelItem(0));
    const int values = viewer->spectrogramData()->valueMatrix().size();
    QVERIFY(values > 0);
    QCOMPARE(values % 256, 0);

    // A recording made since shows up when the tab is brought into view again.
    const int before = tree->topLevelItemCount();
    QTRY_VERIFY_WITH_TIMEOUT(finishedRecordings(channel).size() > before, 30000);
    QTRY_VERIFY_WITH_TIMEOUT(!viewer->isLoadTreeWidgetsLocked(), 30000);
    plotTabs->setCurrentIndex(2);
    plotTabs->setCurrentIndex(1);
    QTRY_COMPARE_WITH_TIMEOUT(treeNames(tree), sorted(finishedRecordings(channel)), 10000);
    QTRY_VERIFY_WITH_TIMEOUT(requests.count() == 2 && !viewer->isBusy(), 20000);
    QCOMPARE(tree->currentItem(), tree->topLevelItem(0));
    QVERIFY(viewer->spectrogramData()->valueMatrix().size() > 0);

    window->findChild<QToolButton *>(QStringLiteral("toolButton_play"))->click();
    QTRY_COMPARE_WITH_TIMEOUT(state->text(), QStringLiteral("Monitoring is not running"), 30000);
}

namespace {

// The longest pause of the GUI thread's event loop while it is measured.
class StallMeter
{
public:
    StallMeter()
    {
        timer.setTimerType(Qt::PreciseTimer);
        timer.setInterval(5);
        QObject::connect(&timer, &QTimer::timeout, [this] {
            const qint64 now = clock.elapsed();
            longest = qMax(longest, now - last);
            last = now;
        });
    }
    void start()
    {
        longest = 0;
        clock.start();
        last = 0;
        timer.start();
    }
    // Includes the time since the last tick.
    qint64 longestMs() const { return qMax(longest, clock.elapsed() - last); }
    qint64 elapsedMs() const { return clock.elapsed(); }

private:
    QTimer timer;
    QElapsedTimer clock;
    qint64 last = 0;
    qint64 longest = 0;
};

// An empty recording with its creation time recorded, written as quickly as the file system allows.
bool writeEmptyRecording(const QString &path, qint64 createdMs)
{
    const int fd = ::open(QFile::encodeName(path).constData(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    if (fd < 0)
        return false;
    const bool recorded = filetimes::recordCreationTime(fd, QDateTime::fromMSecsSinceEpoch(createdMs));
    return ::close(fd) == 0 && recorded;
}

// The counts a curve of the chart shows, by local day.
QMap<QDate, int> shownCounts(const QwtPlotCurve *curve)
{
    QMap<QDate, int> counts;
    for (size_t i = 0; i < curve->dataSize(); ++i) {
        const QPointF p = curve->sample(i);
        // The bars stand up to 4.5 hours beside their day's midnight.
        const QDate day = QwtDate::toDateTime(p.x() + 6 * 3600000.0, Qt::LocalTime).date();
        if (p.y() != 0)
            counts[day] = int(p.y());
    }
    return counts;
}

} // namespace

void TestMainWindowPlots::filesPerDayOfAYear()
{
    // A year of a busy four-channel station: 50,000 recordings in each channel folder.
    StationState().setValue(QStringLiteral("usg/devices"), QStringLiteral("4*single"));
    constexpr int perChannel = 50000;
    const QString base = drives::localPath(QStringLiteral("C:/Vigil/"));
    std::array<QString, 4> folders;
    {
        // The channel folders as the recorder settings name them.
        MainWindow first;
        for (int k = 0; k < 4; ++k)
            folders[size_t(k)] =
                base + first.findChild<QLineEdit *>(QStringLiteral("lineEdit_ch%1").arg(k + 1))->text() + QLatin1Char('/');
    }
    std::array<QMap<QDate, int>, 4> expected;
    std::mt19937 random(11);
    const qint64 year = QDateTime(QDate(2024, 1, 1), QTime(0, 0)).toMSecsSinceEpoch();
    for (int k = 0; k < 4; ++k) {
        QDir(folders[size_t(k)]).removeRecursively();
        QVERIFY(QDir().mkpath(folders[size_t(k)]));
        // Each channel its own stretch of the year, so that the span comes from several folders.
        std::uniform_int_distribution<qint64> created(year + k * 5 * 86400000LL, year + (350 + k * 5) * 86400000LL);
        for (int i = 0; i < perChannel; ++i) {
            const qint64 t = created(random);
            QVERIFY(writeEmptyRecording(folders[size_t(k)] + QStringLiteral("r%1.wav").arg(i), t));
            ++expected[size_t(k)][QDateTime::fromMSecsSinceEpoch(t).date()];
        }
    }

    auto window = std::make_unique<MainWindow>();
    auto *chart = window->findChild<FilesBarChartPlotForm *>();
    auto *pages = window->findChild<QStackedWidget *>(QStringLiteral("stackedWidget"));
    auto *plotTabs = window->findChild<QTabWidget *>(QStringLiteral("tabWidget"));
    QVERIFY(chart && pages && plotTabs);
    // The window's own start-up work done: what follows is the chart's.
    QTRY_VERIFY_WITH_TIMEOUT(!chart->counting(), 60000);
    QTest::qWait(2000);

    plotTabs->setCurrentIndex(0);
    pages->setCurrentIndex(5);
    StallMeter meter;
    // How long a count of the folders takes on this machine now: what the GUI thread would stand
    // still for if it did the counting (the stall goal itself is a benchmark row).
    qint64 countMs = 0;
    // The first opening, and another with the counts of the first at hand, which are drawn at
    // once while the folders are counted again.
    for (int opening = 0; opening < 2; ++opening) {
        plotTabs->setCurrentIndex(0);
        meter.start();
        plotTabs->setCurrentIndex(2);
        QVERIFY(chart->counting());
        if (opening == 1)
            QCOMPARE(shownCounts(chart->curve(1)), expected[0]);
        QTRY_VERIFY_WITH_TIMEOUT(!chart->counting(), 60000);
        const qint64 tookMs = meter.elapsedMs();
        countMs = qMax(countMs, tookMs);
        // The GUI thread kept getting its events for most of the count.
        QVERIFY2(meter.longestMs() * 2 < tookMs,
                 qPrintable(QStringLiteral("stalled %1 ms of %2 ms").arg(meter.longestMs()).arg(tookMs)));
        for (int k = 0; k < 4; ++k)
            QCOMPARE(shownCounts(chart->curve(k + 1)), expected[size_t(k)]);
    }

    // A new recording while the chart is shown: counted on its day, the folders not read again.
    const QDateTime created(QDate(2024, 3, 3), QTime(22, 15));
    const QString path = folders[2] + QStringLiteral("new.wav");
    QVERIFY(writeEmptyRecording(path, created.toMSecsSinceEpoch()));
    ++expected[2][created.date()];
    meter.start();
    QVERIFY(QMetaObject::invokeMethod(window.get(), "slotNewFileWritten", Q_ARG(QString, path), Q_ARG(int, 3)));
    QVERIFY(QMetaObject::invokeMethod(window.get(), "slotNewFileInfos",
                                      Q_ARG(QString, QStringLiteral("50000 / 50000 / 50001 / 50000")),
                                      Q_ARG(QString, QStringLiteral("0 / 0 / 1 / 0")),
                                      Q_ARG(QString, created.toString(QStringLiteral("yyyy-MM-dd hh:mm:ss")))));
    QVERIFY(!chart->counting());
    QTest::qWait(200);
    // Far from the time a count of the folders takes.
    QVERIFY2(
        meter.longestMs() * 2 < countMs,
        qPrintable(QStringLiteral("stalled %1 ms, a count takes %2 ms").arg(meter.longestMs()).arg(countMs)));
    for (int k = 0; k < 4; ++k)
        QCOMPARE(shownCounts(chart->curve(k + 1)), expected[size_t(k)]);

    window.reset();
    for (const QString &folder : folders)
        QDir(folder).removeRecursively();
    StationState().setValue(QStringLiteral("usg/devices"), QStringLiteral("single"));
}

int main(int argc, char **argv)
{
    useBerlinTime();
    QApplication app(argc, argv);
    TestMainWindowPlots test;
    return QTest::qExec(&test, argc, argv);
}

#include "test_mainwindow_plots.moc"
