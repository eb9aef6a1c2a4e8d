// The main window on the simulated station with the demonstration models: every recording the
// recorder stand-in writes is analysed, its species reaches GUANO, the AI log, the post-processing
// page and the welcome page, and the deletion mode acts on the answer.
#include "app/mainwindow.h"
#include "app/settings/settingsstore.h"
#include "platform/drives/drives.h"
#include "platform/ini/inifiles.h"
#include "platform/station/stationroot.h"
#include "sim/recorderstandin.h"
#include "wav/wavfile.h"

#include <QtTest>
#include <QtWidgets>

#include <memory>

class TestMainWindowAi : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void init();
    void recordingsAreAnalysed();
    void deletionModeActsOnTheAnswer();
    void microphoneTestIsRecognised();

private:
    // The stand-in recording on channel folder "bats" at 384 kHz.
    std::unique_ptr<RecorderStandIn> startRecorder(MainWindow &w, int triggerIntervalMs);
    QList<QStringList> waitForRows(int rows);
    // Records until the AI log holds `rows` rows.
    QList<QStringList> record(MainWindow &w, int rows);
    QTemporaryDir appData;
};

void TestMainWindowAi::initTestCase()
{
    QVERIFY(StationRoot::prepare(QStringLiteral(VESPERA_TEST_BIN_DIR)));
}

void TestMainWindowAi::init()
{
    SettingsStore store;
    store.settings().clear();
    store.setValue(settingkeys::monitoringIsRunning, true);
    store.setValue(settingkeys::aiOn, true);
    store.sync();
    QDir(drives::localPath(QStringLiteral("C:/Vigil/"))).removeRecursively();
    QVERIFY(QDir().mkpath(drives::localPath(QStringLiteral("C:/Vigil/bats"))));
}

std::unique_ptr<RecorderStandIn> TestMainWindowAi::startRecorder(MainWindow &w, int triggerIntervalMs)
{
    const QString config = appData.filePath(QStringLiteral("recorderconfig0.ini"));
    const QString cfg = QStringLiteral("Configuration");
    const QStringList files{config};
    writeIniString(files, cfg, QStringLiteral("basedirectory"), QStringLiteral("C:/Vigil/"));
    writeIniString(files, cfg, QStringLiteral("name0"), QStringLiteral("bats"));
    writeIniInt(files, cfg, QStringLiteral("triggerand"), 0);
    writeIniInt(files, cfg, QStringLiteral("samplerate"), 384000);

    RecorderStandIn::Timing timing;
    timing.triggerIntervalMs = triggerIntervalMs;
    timing.writeDurationMs = 300;
    timing.audioMs = 500;
    auto recorder = std::make_unique<RecorderStandIn>(timing);
    emit w.setFilenumberThread(QStringLiteral("C:/Vigil/"), QStringLiteral("bats"), QString(), QString(),
                               QString(), 1);
    emit w.activateFileWatchers();
    QTest::qWait(200);
    recorder->onCommand(QStringLiteral("config ") + config);
    recorder->onCommand(QStringLiteral("start"));
    return recorder;
}

QList<QStringList> TestMainWindowAi::waitForRows(int rows)
{
    QList<QStringList> result;
    const QString log = drives::localPath(QStringLiteral("C:/Vigil/aicalldetectorlog.txt"));
    const auto readRows = [&] {
        result.clear();
        QFile f(log);
        if (f.open(QIODevice::ReadOnly)) {
            const QStringList lines =
                QString::fromUtf8(f.readAll()).split(QLatin1Char('\n'), Qt::SkipEmptyParts);
            for (int i = 4; i < lines.size(); ++i)
                result << lines.at(i).split(QLatin1Char('\t'));
        }
        return result.size();
    };
    if (!QTest::qWaitFor([&] { return readRows() >= rows; }, 30000))
        QTest::qFail("too few AI log rows", __FILE__, __LINE__);
    return result;
}

QList<QStringList> TestMainWindowAi::record(MainWindow &w, int rows)
{
    const auto recorder = startRecorder(w, 1500);
    const QList<QStringList> result = waitForRows(rows);
    recorder->onCommand(QStringLiteral("stop "));
    return result;
}

void TestMainWindowAi::microphoneTestIsRecognised()
{
    MainWindow w;
    const auto recorder = startRecorder(w, 60000);
    waitForRows(1);
    QVERIFY(!QTest::currentTestFailed());
    recorder->onCommand(QStringLiteral("alarm_actions"));
    const QList<QStringList> rows = waitForRows(2);
    recorder->onCommand(QStringLiteral("stop "));
    QVERIFY(!QTest::currentTestFailed());
    QCOMPARE(rows.at(0).at(3), QStringLiteral("Myotis"));
    QCOMPARE(rows.at(1).at(3), QStringLiteral("Testsignal"));
    QCOMPARE(rows.at(1).size(), 19);
}

void TestMainWindowAi::recordingsAreAnalysed()
{
    MainWindow w;
    const QList<QStringList> rows = record(w, 2);
    QVERIFY(!QTest::currentTestFailed());
    for (const QStringList &row : rows) {
        QCOMPARE(row.size(), 19);
        QVERIFY2(row.at(1).startsWith(QStringLiteral("bats/")), qPrintable(row.at(1)));
        QCOMPARE(row.at(3), QStringLiteral("Myotis"));
        const QString path = drives::localPath(QStringLiteral("C:/Vigil/")) + row.at(1);
        WavFile wav(path, true);
        const auto guan = wav.getChunk("guan");
        QVERIFY(guan);
        QCOMPARE(guan->getField("Species Auto ID")->value, std::string("Myotis"));
    }
    // The page shows the result lines, the welcome page the species.
    auto *log = w.findChild<QPlainTextEdit *>(QStringLiteral("aiLogEdit"));
    QTRY_VERIFY(log->toPlainText().contains(QStringLiteral("% Call -> \"Myotis\"")));
    QTRY_VERIFY(w.findChild<QLabel *>(QStringLiteral("label_files_1"))
                    ->toolTip()
                    .contains(QStringLiteral(" - Myotis")));
}

void TestMainWindowAi::deletionModeActsOnTheAnswer()
{
    // Mode 2 removes recordings with calls once they are analysed.
    SettingsStore().setValue(settingkeys::aiDeleteFiles, 2);
    MainWindow w;
    const QList<QStringList> rows = record(w, 1);
    QVERIFY(!QTest::currentTestFailed());
    const QString path = drives::localPath(QStringLiteral("C:/Vigil/")) + rows.first().at(1);
    QCOMPARE(rows.first().at(3), QStringLiteral("Myotis"));
    QTRY_VERIFY(!QFile::exists(path));
}

QTEST_MAIN(TestMainWindowAi)
#include "test_mainwindow_ai.moc"
