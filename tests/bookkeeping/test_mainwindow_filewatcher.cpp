// The file watcher on a station that has run for a year: 50,000 recordings in the channel folder,
// the recorder stand-in at its default timing, and recordings made and removed beside it while
// monitoring runs. Nothing crashes, every new recording is handed on within 10 s of being written,
// the welcome page's counts end right, and the watcher's thread rests while nothing happens.
#include "app/mainwindow.h"
#include "app/settings/settingsstore.h"
#include "platform/drives/drives.h"
#include "platform/station/stationroot.h"
#include "tests/monitoring/calibratedmicrophone.h"
#include "tests/monitoring/childrecorders.h"
#include "tests/platform/threadticks.h"

#include <QDateTime>
#include <QDir>
#include <QElapsedTimer>
#include <QFileSystemWatcher>
#include <QFileInfo>
#include <QHash>
#include <QLabel>
#include <QLoggingCategory>
#include <QMutex>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QThread>
#include <QToolButton>
#include <QtTest>

#include <algorithm>
#include <atomic>

#include <fcntl.h>
#include <sys/syscall.h>
#include <unistd.h>

namespace {

bool writeRecording(const QString &path)
{
    QFile f(path);
    return f.open(QIODevice::WriteOnly) && f.write("RIFF\0\0\0\0WAVE", 12) == 12 && f.flush();
}

} // namespace

class TestMainWindowFileWatcher : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void yearOfRecordingsWhileMonitoring();
};

void TestMainWindowFileWatcher::initTestCase()
{
    QLoggingCategory::setFilterRules(QStringLiteral("vespera.*.debug=false\nvespera.*.info=false"));
    QVERIFY(StationRoot::prepare(QStringLiteral(VESPERA_TEST_BIN_DIR)));
    SettingsStore().settings().clear();
    storeCalibratedMicrophone();
}

void TestMainWindowFileWatcher::yearOfRecordingsWhileMonitoring()
{
    // The default recorder configuration records channel 1 below C:/Vigil/.
    const QString folder = drives::localPath(QStringLiteral("C:/Vigil/ch1/"));
    QDir(folder).removeRecursively();
    QVERIFY(QDir().mkpath(folder));
    // A year of recordings.
    constexpr int year = 50000;
    for (int i = 0; i < year; ++i) {
        const QByteArray path = QFile::encodeName(folder + QStringLiteral("old_%1.wav").arg(i, 5, 10, QLatin1Char('0')));
        const int fd = ::open(path.constData(), O_CREAT | O_WRONLY | O_CLOEXEC, 0644);
        QVERIFY(fd >= 0);
        ::close(fd);
    }

    MainWindow w;
    // When each recording was handed on, by its path.
    QHash<QString, qint64> handedOn;
    connect(&w, &MainWindow::signalPostProcessFile, this,
            [&](QString, QString filename) { handedOn.insert(filename, QDateTime::currentMSecsSinceEpoch()); });

    // Monitoring starts as a user starts it; the recorder stand-in runs at its default timing.
    auto *play = w.findChild<QToolButton *>(QStringLiteral("toolButton_play"));
    auto *state = w.findChild<QLabel *>(QStringLiteral("label_state"));
    QVERIFY(play && state);
    w.enableMonitoringButton();
    play->click();
    QTRY_COMPARE_WITH_TIMEOUT(state->text(), QStringLiteral("Monitoring is running"), 30000);
    // The year is the counts' baseline, with the recordings the recorder made by the count (on a
    // loaded machine the first count may come several recordings after the start).
    auto *count = w.findChild<QLabel *>(QStringLiteral("label_files_1"));
    QVERIFY(count);
    const QRegularExpression counts(QStringLiteral("^(\\d+) \\(\\+(\\d+)\\)$"));
    QTRY_VERIFY2_WITH_TIMEOUT(counts.match(count->text()).captured(1).toInt() >= year, qPrintable(count->text()),
                              30000);
    const QRegularExpressionMatch counted = counts.match(count->text());
    const int recorded = QDir(folder).entryList({QStringLiteral("*.wav")}, QDir::Files).size() - year;
    QCOMPARE(counted.captured(2), counted.captured(1));
    QVERIFY2(counted.captured(1).toInt() <= year + recorded, qPrintable(count->text()));

    // Beside the recorder: a recording written and an old one removed every 250 ms, from another
    // thread, as a busy night with deletion on does.
    std::atomic<bool> stop{false};
    QMutex writtenLock;
    QHash<QString, qint64> written;
    QThread *churn = QThread::create([&] {
        for (int i = 0; !stop; ++i) {
            const QString path = folder + QStringLiteral("churn_%1.wav").arg(i, 4, 10, QLatin1Char('0'));
            if (writeRecording(path)) {
                QMutexLocker lock(&writtenLock);
                written.insert(path, QDateTime::currentMSecsSinceEpoch());
            }
            QFile::remove(folder + QStringLiteral("old_%1.wav").arg(i * 7, 5, 10, QLatin1Char('0')));
            QThread::msleep(250);
        }
    });
    churn->start();
    QTest::qWait(8000);
    stop = true;
    churn->wait();
    delete churn;

    // Every recording written meanwhile, the recorder's included, handed on within 10 s of being
    // written: the recorder's when it last changed (one may be growing still).
    for (const QFileInfo &info : QDir(folder).entryInfoList({QStringLiteral("*.wav")}, QDir::Files)) {
        if (info.fileName().startsWith(QLatin1String("old_")))
            continue;
        QMutexLocker lock(&writtenLock);
        written.insert(info.absoluteFilePath(), written.value(info.absoluteFilePath(), -1));
    }
    QVERIFY(written.size() > 20);
    const auto missing = [&] {
        QStringList names;
        for (auto it = written.cbegin(); it != written.cend(); ++it)
            if (!handedOn.contains(it.key()))
                names << QFileInfo(it.key()).fileName();
        return QStringLiteral("%1 of %2 not handed on: ").arg(names.size()).arg(written.size()) +
               names.mid(0, 10).join(QStringLiteral(", "));
    };
    QTRY_VERIFY2_WITH_TIMEOUT(std::all_of(written.keyBegin(), written.keyEnd(),
                                          [&](const QString &path) { return handedOn.contains(path); }),
                              qPrintable(missing()), 15000);
    for (auto it = written.cbegin(); it != written.cend(); ++it) {
        const qint64 at = it.value() >= 0 ? it.value() : QFileInfo(it.key()).lastModified().toMSecsSinceEpoch();
        const qint64 late = handedOn.value(it.key()) - at;
        QVERIFY2(late <= 10000,
                 qPrintable(it.key() + QStringLiteral(" handed on after %1 ms").arg(late)));
    }

    // The counts end right: what a plain listing finds (the recorder may add one meanwhile). A
    // slow count spaces the counts by ten times its duration, seconds on a loaded machine.
    const auto listed = [&] {
        const int total = QDir(folder).entryList({QStringLiteral("*.wav")}, QDir::Files).size();
        return QRegularExpression(QStringLiteral("^%1 \\(\\+\\d+\\)$").arg(total)).match(count->text()).hasMatch();
    };
    emit w.loadFileNumbers();
    QTRY_VERIFY2_WITH_TIMEOUT(listed(), qPrintable(count->text()), 60000);

    // Nothing happens: the watcher's thread rests (a tick is 10 ms; 3 s are 300); a recording
    // being settled meanwhile is looked at ten times a second. The recorder goes on recording, and
    // each change of the folder is a listing of a year's recordings, and a recorder restarted by
    // the supervision a new baseline, which on a loaded machine take hundreds of milliseconds: the
    // 3 s looked at are ones in which the folder did not change, neither during them nor in the
    // 1.5 s before, and the same recorder ran.
    QFileSystemWatcher folderEvents({QDir(folder).absolutePath()});
    QElapsedTimer sinceFolderChanged;
    sinceFolderChanged.start();
    connect(&folderEvents, &QFileSystemWatcher::directoryChanged, this, [&] { sinceFolderChanged.restart(); });
    QElapsedTimer looking;
    looking.start();
    qint64 used = -1;
    while (used < 0 && looking.elapsed() < 120000) {
        QTRY_VERIFY_WITH_TIMEOUT(sinceFolderChanged.elapsed() >= 1500, 120000);
        const qint64 recorder = childRecorderPid();
        const qint64 before = threadTicks(QStringLiteral("file watcher"));
        QVERIFY(before >= 0);
        const qint64 quietSince = sinceFolderChanged.elapsed();
        QTest::qWait(3000);
        const qint64 after = threadTicks(QStringLiteral("file watcher"));
        if (sinceFolderChanged.elapsed() >= quietSince + 3000 && recorder > 0 && childRecorderPid() == recorder)
            used = after - before;
    }
    QVERIFY2(used >= 0, "in two minutes, the folder never stood still for 4.5 s under one recorder");
    QVERIFY2(used <= 15, qPrintable(QStringLiteral("%1 ticks in 3 s").arg(used)));

    play->click();
    QTRY_COMPARE_WITH_TIMEOUT(state->text(), QStringLiteral("Monitoring is not running"), 30000);
    QDir(folder).removeRecursively();
}

QTEST_MAIN(TestMainWindowFileWatcher)
#include "test_mainwindow_filewatcher.moc"
