// The file watcher on a station that has run for a year: 50,000 recordings in the channel folder,
// the recorder stand-in at its default timing, and recordings made and removed beside it while
// monitoring runs. Nothing crashes, every new recording is handed on within 10 s of being written,
// the welcome page's counts end right, and the watcher's thread rests while nothing happens.
#include "app/mainwindow.h"
#include "app/settings/settingsstore.h"
#include "app/workerthreads.h"
#include "platform/drives/drives.h"
#include "platform/ini/inifiles.h"
#include "platform/station/stationroot.h"
#include "sim/recorderstandin.h"
#include "tests/platform/threadticks.h"

#include <QDateTime>
#include <QDir>
#include <QFileInfo>
#include <QHash>
#include <QLabel>
#include <QLoggingCategory>
#include <QMutex>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QThread>
#include <QtTest>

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
    SettingsStore store;
    store.settings().clear();
    store.setValue(settingkeys::monitoringIsRunning, true);
    store.sync();
}

void TestMainWindowFileWatcher::yearOfRecordingsWhileMonitoring()
{
    const QString folder = drives::localPath(QStringLiteral("C:/Vigil/bats/"));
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

    QTemporaryDir appData;
    const QString config = appData.filePath(QStringLiteral("recorderconfig0.ini"));
    const QString cfg = QStringLiteral("Configuration");
    QVERIFY(writeIniString({config}, cfg, QStringLiteral("basedirectory"), QStringLiteral("C:/Vigil/")));
    QVERIFY(writeIniString({config}, cfg, QStringLiteral("name0"), QStringLiteral("bats")));
    QVERIFY(writeIniInt({config}, cfg, QStringLiteral("triggerand"), 0));
    QVERIFY(writeIniInt({config}, cfg, QStringLiteral("samplerate"), 96000));
    RecorderStandIn recorder{RecorderStandIn::Timing()};

    emit w.setFilenumberThread(QStringLiteral("C:/Vigil/"), QStringLiteral("bats"), QString(), QString(), QString(), 1);
    emit w.activateFileWatchers();
    emit w.loadFileNumbers();
    // The counts come after the watching has begun: the year is its baseline.
    auto *count = w.findChild<QLabel *>(QStringLiteral("label_files_1"));
    QVERIFY(count);
    QTRY_COMPARE_WITH_TIMEOUT(count->text(), QStringLiteral("50000 (+50000)"), 30000);
    recorder.onCommand(QStringLiteral("config ") + config);
    recorder.onCommand(QStringLiteral("start"));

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
    // The recorder's first recording, begun at once and written over 3 s, is done by now.
    recorder.onCommand(QStringLiteral("stop "));

    // Every recording written meanwhile, the recorder's included, handed on within 10 s.
    for (const QFileInfo &info : QDir(folder).entryInfoList({QStringLiteral("*.wav")}, QDir::Files)) {
        if (info.fileName().startsWith(QLatin1String("old_")))
            continue;
        QMutexLocker lock(&writtenLock);
        written.insert(info.absoluteFilePath(),
                       written.value(info.absoluteFilePath(), info.lastModified().toMSecsSinceEpoch()));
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
    QTRY_VERIFY2_WITH_TIMEOUT(handedOn.size() >= written.size(), qPrintable(missing()), 15000);
    for (auto it = written.cbegin(); it != written.cend(); ++it) {
        QVERIFY2(handedOn.contains(it.key()), qPrintable(it.key()));
        const qint64 late = handedOn.value(it.key()) - it.value();
        QVERIFY2(late <= 10000, qPrintable(it.key() + QStringLiteral(" handed on after %1 ms").arg(late)));
    }

    // The counts end right: what a plain listing finds now.
    const int total = QDir(folder).entryList({QStringLiteral("*.wav")}, QDir::Files).size();
    emit w.loadFileNumbers();
    const QRegularExpression shown(QStringLiteral("^%1 \\(\\+\\d+\\)$").arg(total));
    QTRY_VERIFY2_WITH_TIMEOUT(shown.match(count->text()).hasMatch(), qPrintable(count->text()), 10000);

    // Nothing happens: the watcher's thread rests (a tick is 10 ms; 3 s are 300).
    QTest::qWait(1500);
    const qint64 before = threadTicks(QStringLiteral("file watcher"));
    QVERIFY(before >= 0);
    QTest::qWait(3000);
    const qint64 used = threadTicks(QStringLiteral("file watcher")) - before;
    QVERIFY2(used <= 15, qPrintable(QStringLiteral("%1 ticks in 3 s").arg(used)));
    QDir(folder).removeRecursively();
}

QTEST_MAIN(TestMainWindowFileWatcher)
#include "test_mainwindow_filewatcher.moc"
