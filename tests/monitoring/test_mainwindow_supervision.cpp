// The recorder's supervision in the main window on the simulated station, at the main window's
// own timing: a recorder that hangs is found by the minute probe and replaced, and one that keeps
// ending on its own is restarted after growing pauses and reported once.
#include "tests/monitoring/calibratedmicrophone.h"
#include "tests/monitoring/childrecorders.h"

#include "app/mainwindow.h"
#include "monitoring/recordercontrol.h"
#include "platform/drives/drives.h"
#include "platform/station/stationroot.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QLabel>
#include <QScopeGuard>
#include <QStatusBar>
#include <QTemporaryDir>
#include <QToolButton>
#include <QtTest>

#include <csignal>
#include <utility>

namespace {

QStringList recordings()
{
    return QDir(drives::localPath(QStringLiteral("C:/Vigil/ch1/"))).entryList({QStringLiteral("*.wav")}, QDir::Files);
}

QString remoteLog()
{
    QFile f(drives::localPath(QStringLiteral("C:/Vigil/remotelog.txt")));
    return f.open(QIODevice::ReadOnly) ? QString::fromUtf8(f.readAll()) : QString();
}

// The pauses of the window's restarts: from each own end of the recorder, as the window handles
// it, to the launch of the next recorder. The recorder's start and the time until its end shows
// are no part of them, so a loaded machine only makes them longer.
class RestartPauses
{
public:
    explicit RestartPauses(MainWindow &w)
    {
        clock.start();
        QObject::connect(&w, &MainWindow::signalWriteLog, &w, [this](const QString &line) {
            if (line == QLatin1String("Recorder ended unexpectedly"))
                lastEnd = clock.elapsed();
        });
        auto *control = w.findChild<RecorderControl *>();
        QVERIFY(control);
        QObject::connect(control->process(), &QProcess::started, &w, [this] {
            if (lastEnd >= 0)
                pauses << clock.elapsed() - std::exchange(lastEnd, -1);
        });
    }
    QList<qint64> pauses;

private:
    QElapsedTimer clock;
    qint64 lastEnd = -1;
};

} // namespace

class TestMainWindowSupervision : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void init();
    void cleanup();
    void stoppedRecorderIsFoundAndReplaced();
    void recorderEndingAtLaunchIsRestartedAfterGrowingPauses();
    void recorderCrashingOnStartIsRestartedAfterGrowingPauses();
    void labelAfterCrashAtLaunchTellsTheRestart();

private:
    // Starts monitoring with the play button and waits until it runs.
    void startMonitoring(MainWindow &w);
};

void TestMainWindowSupervision::initTestCase()
{
    QVERIFY(StationRoot::prepare(QStringLiteral(VESPERA_TEST_BIN_DIR)));
}

void TestMainWindowSupervision::init()
{
    SettingsStore store;
    store.settings().clear();
    store.sync();
    storeCalibratedMicrophone();
    QDir(drives::localPath(QStringLiteral("C:/Vigil/"))).removeRecursively();
}

void TestMainWindowSupervision::cleanup()
{
    qunsetenv("VESPERA_REC_DIE_AT");
    // A stopped recorder that a failed test left behind ends too.
    for (qint64 pid : childRecorders())
        ::kill(pid_t(pid), SIGKILL);
}

void TestMainWindowSupervision::startMonitoring(MainWindow &w)
{
    w.enableMonitoringButton();
    QCOMPARE(w.checkMonitoringStart(), QStringLiteral("OK"));
    w.findChild<QToolButton *>(QStringLiteral("toolButton_play"))->click();
}

// SIGSTOP keeps the recorder's socket listening while nothing answers: the probe must not take
// the kernel's connect for an answer. The stand-in records at its own default pace.
void TestMainWindowSupervision::stoppedRecorderIsFoundAndReplaced()
{
    MainWindow w;
    QStringList log;
    connect(&w, &MainWindow::signalWriteLog, this, [&log](const QString &line) { log << line; });
    auto *state = w.findChild<QLabel *>(QStringLiteral("label_state"));
    startMonitoring(w);
    QTRY_COMPARE_WITH_TIMEOUT(state->text(), QStringLiteral("Monitoring is running"), 30000);
    QTRY_VERIFY_WITH_TIMEOUT(!recordings().isEmpty(), 40000);
    const QList<qint64> first = childRecorders();
    QCOMPARE(first.size(), 1);
    QCOMPARE(::kill(pid_t(first.first()), SIGSTOP), 0);
    log.clear();

    // The minute probe fails, the second probe 40 s later too: the error chain kills it.
    QTRY_VERIFY2_WITH_TIMEOUT(!childRecorders().contains(first.first()), qPrintable(log.join(QLatin1String(" | "))),
                              130000);
    QVERIFY2(log.contains(QStringLiteral("Recorder Error")), qPrintable(log.join(QLatin1String(" | "))));
    QTRY_VERIFY_WITH_TIMEOUT(childRecorders().size() == 1, 30000);
    QTRY_COMPARE_WITH_TIMEOUT(state->text(), QStringLiteral("Monitoring is running"), 30000);
    // The new recorder records again.
    const QStringList before = recordings();
    QTRY_VERIFY_WITH_TIMEOUT(recordings().size() > before.size(), 40000);
}

// A recorder that crashes right after each start: it comes back, but after pauses that grow,
// and the user is told once why.
void TestMainWindowSupervision::recorderEndingAtLaunchIsRestartedAfterGrowingPauses()
{
    qputenv("VESPERA_REC_DIE_AT", "launch");
    MainWindow w;
    const RestartPauses restarts(w);
    if (QTest::currentTestFailed())
        return;
    QStringList shown;
    connect(w.statusBar(), &QStatusBar::messageChanged, this, [&](const QString &text) {
        if (!text.isEmpty())
            shown << text;
    });
    startMonitoring(w);
    QTRY_VERIFY_WITH_TIMEOUT(restarts.pauses.size() >= 2, 120000);
    const qint64 firstPause = restarts.pauses.at(0);
    const qint64 secondPause = restarts.pauses.at(1);
    // 13 s, then twice that: the first not yet doubled.
    QVERIFY2(firstPause >= 13000 && firstPause < 24000, qPrintable(QString::number(firstPause)));
    QVERIFY2(secondPause >= 26000, qPrintable(QStringLiteral("%1 %2").arg(firstPause).arg(secondPause)));

    // Told once, with the recorder's exit, in the remote log and in the status bar, where no
    // routine text of the same end covers it.
    const QString told =
        QStringLiteral("RECORDER keeps ending (exit code 9, crashed) - restarting it with growing pauses");
    QTRY_COMPARE_WITH_TIMEOUT(remoteLog().count(told), 1, 30000);
    QCOMPARE(shown.count(told), 1);
    const int at = shown.indexOf(told);
    const QString next = shown.value(at + 1);
    QVERIFY2(next != QLatin1String("Monitoring stopped") &&
                 next != QLatin1String("Please wait Monitoring will be stopped"),
             qPrintable(shown.join(QLatin1String(" | "))));
}

// A recorder that crashes on "start", when monitoring runs already. Its end runs into the power
// cycle of its own error chain, whose device changes must not schedule restarts of their own:
// the pauses between the starts still grow.
void TestMainWindowSupervision::recorderCrashingOnStartIsRestartedAfterGrowingPauses()
{
    qputenv("VESPERA_REC_DIE_AT", "start");
    MainWindow w;
    const RestartPauses restarts(w);
    if (QTest::currentTestFailed())
        return;
    int deviceChanges = 0;
    connect(&w, &MainWindow::signalWriteLog, this, [&](const QString &line) {
        if (line == QLatin1String("Recorder finished")) {
            // The USB power goes off 1 s into the chain, while the end still waits 2 s for the
            // restored configuration: a change message of the system arrives at once.
            QTimer::singleShot(1500, &w, [&w] { QMetaObject::invokeMethod(&w, "onUsbDevChanged"); });
        } else if (line == QLatin1String("Device changed")) {
            ++deviceChanges;
        }
    });
    startMonitoring(w);
    QTRY_VERIFY_WITH_TIMEOUT(restarts.pauses.size() >= 3, 240000);
    const qint64 firstPause = restarts.pauses.at(0);
    const qint64 secondPause = restarts.pauses.at(1);
    const qint64 thirdPause = restarts.pauses.at(2);
    const QString pauses = QStringLiteral("%1 %2 %3").arg(firstPause).arg(secondPause).arg(thirdPause);
    // 13 s, 26 s, 52 s; a restart of the device changes would cut every pause to the 22 s after
    // the power cycle.
    QVERIFY2(firstPause >= 13000, qPrintable(pauses));
    QVERIFY2(secondPause >= 26000, qPrintable(pauses));
    QVERIFY2(thirdPause >= 52000, qPrintable(pauses));
    // The power cycles did reach the device-change handling.
    QVERIFY(deviceChanges > 0);
    const QString told =
        QStringLiteral("RECORDER keeps ending (exit code 9, crashed) - restarting it with growing pauses");
    QTRY_COMPARE_WITH_TIMEOUT(remoteLog().count(told), 1, 30000);
}

// A recorder that crashes once at its launch: from the start to the restart's recorder that
// records, the start label never says that monitoring is not running or stopped.
void TestMainWindowSupervision::labelAfterCrashAtLaunchTellsTheRestart()
{
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    qputenv("VESPERA_REC_DIE_AT", "launch");
    qputenv("VESPERA_REC_DIE_ONCE", dir.filePath(QStringLiteral("crashed")).toLocal8Bit());
    const auto once = qScopeGuard([] { qunsetenv("VESPERA_REC_DIE_ONCE"); });
    MainWindow w;
    auto *state = w.findChild<QLabel *>(QStringLiteral("label_state"));
    QStringList shown;
    // What the label shows: its text at each turn of the event loop.
    QTimer look;
    connect(&look, &QTimer::timeout, this, [&] {
        if (shown.isEmpty() || shown.last() != state->text())
            shown << state->text();
    });
    // The start's waits run the event loop: the label is looked at from before the click.
    look.start(10);
    startMonitoring(w);
    QTRY_VERIFY_WITH_TIMEOUT(QFile::exists(dir.filePath(QStringLiteral("crashed"))), 30000);
    QTRY_VERIFY_WITH_TIMEOUT(childRecorders().size() == 1 && !shown.isEmpty() &&
                                 shown.last() == QLatin1String("Monitoring is running"),
                             60000);
    const int from = shown.indexOf(QStringLiteral("Starting Monitoring..."));
    QVERIFY(from >= 0);
    shown = shown.mid(from);
    const QString seen = shown.join(QLatin1String(" | "));
    QVERIFY2(shown.contains(QStringLiteral("Reinitializing UltraSoundGate(s)...")), qPrintable(seen));
    QVERIFY2(!shown.contains(QStringLiteral("Monitoring is not running")), qPrintable(seen));
    QVERIFY2(!shown.contains(QStringLiteral("Monitoring stopped")), qPrintable(seen));
}

QTEST_MAIN(TestMainWindowSupervision)
#include "test_mainwindow_supervision.moc"
