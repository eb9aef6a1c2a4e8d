// The main window on the simulated station with the demonstration models, the recorder stand-in
// writing at its own pace: every recording it writes is analysed once it is complete, its species
// reaches GUANO, the AI log, the post-processing page and the welcome page, the deletion mode
// acts on the answer, and a published recording is the whole recording.
#include "tests/app/settingsdisk.h"
#include "tests/monitoring/calibratedmicrophone.h"
#include "tests/platform/mountedfolder.h"
#include "tests/remote/fixturebroker.h"
#include "tests/remote/mqtttesttools.h"

#include "ai/postprocessform.h"
#include "app/mainwindow.h"
#include "app/settings/settingsstore.h"
#include "platform/drives/drives.h"
#include "platform/ini/inifiles.h"
#include "platform/network/networkadapters.h"
#include "platform/openfiles/openfiles.h"
#include "platform/station/stationroot.h"
#include "remote/mqtttabform.h"
#include "sim/recorderstandin.h"
#include "sim/synthaudio.h"
#include "wav/wavfile.h"

#include <QtTest>
#include <QtWidgets>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <thread>
#include <fcntl.h>
#include <unistd.h>

#include <memory>

class TestMainWindowAi : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void init();
    void recordingsAreAnalysed();
    void everyRecordingOfEachStartIsAnalysed();
    void recordingsOfADownTimeAreAnalysedAtTheStart();
    void channelFolderReplacedWhileMonitoring();
    void waitingRecordingsGoBehindNewOnes();
    void earlierDetectorSpellIsWorkedOffAfterASwitch();
    void detectorSwitchOffIsStoredWithItsSpellOrRefused_data();
    void detectorSwitchOffIsStoredWithItsSpellOrRefused();
    void recordingClosedAtTheSwitchIsPublishedOnce_data();
    void recordingClosedAtTheSwitchIsPublishedOnce();
    void workedOffLineCountsTheFailures();
    void sameNamedRecordingOfAnotherChannelIsAnalysed();
    void guanoWriteFailureIsShownAsAFailure();
    void deletionModeActsOnTheAnswer();
    void recordingChangingPastTheRetriesIsOneFailure();
    void microphoneTestIsRecognised();
    void publishedRecordingsAreComplete_data();
    void publishedRecordingsAreComplete();

private:
    // The stand-in recording on channel folder "bats" at 384 kHz.
    std::unique_ptr<RecorderStandIn> startRecorder(MainWindow &w, int triggerIntervalMs);
    std::unique_ptr<RecorderStandIn> startRecorder(MainWindow &w, const RecorderStandIn::Timing &timing);
    // A finished recording of calls written at path, of the given length.
    static void writeRecording(const QString &path, int seed, int samples);
    // The remote log's actions.
    static QStringList remoteLog();
    QList<QStringList> waitForRows(int rows);
    // Records until the AI log holds `rows` rows; stops between two recordings.
    QList<QStringList> record(MainWindow &w, int rows);
    // Stops the stand-in at a moment when it writes no recording.
    static void stopBetweenRecordings(RecorderStandIn &recorder);
    // The recordings in the channel folder.
    static QStringList recordings();
    // Waits until every recording on disk has its AI log row; the rows.
    QList<QStringList> waitUntilAllAnalysed();
    // The AI on with the given deletion mode, MQTT on the fixture broker at port.
    static void storeAiWithBroker(int port, int deletionMode, bool sendWavs = false);
    // Fails the test unless the window's MQTT client connects.
    static void waitForMqtt(MainWindow &w);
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
    // Monitoring is not resumed: the window's recorder would take over the file watcher.
    store.setValue(settingkeys::monitoringIsRunning, false);
    store.setValue(settingkeys::aiOn, true);
    store.sync();
    QDir(drives::localPath(QStringLiteral("C:/Vigil/"))).removeRecursively();
    QVERIFY(QDir().mkpath(drives::localPath(QStringLiteral("C:/Vigil/bats"))));
}

std::unique_ptr<RecorderStandIn> TestMainWindowAi::startRecorder(MainWindow &w, int triggerIntervalMs)
{
    // The stand-in's own write time: each recording grows in steps over seconds.
    RecorderStandIn::Timing timing;
    timing.triggerIntervalMs = triggerIntervalMs;
    timing.audioMs = 500;
    return startRecorder(w, timing);
}

void TestMainWindowAi::writeRecording(const QString &path, int seed, int samples)
{
    SynthAudio audio(384000, seed, SynthAudio::Content::Calls);
    const QByteArray bytes = SynthAudio::wavHeader(384000, quint32(2 * samples)) + audio.nextSamples(samples);
    QFile f(path);
    QVERIFY(f.open(QIODevice::WriteOnly));
    QCOMPARE(f.write(bytes), qint64(bytes.size()));
}

QStringList TestMainWindowAi::remoteLog()
{
    QFile f(drives::localPath(QStringLiteral("C:/Vigil/remotelog.txt")));
    QStringList actions;
    if (f.open(QIODevice::ReadOnly))
        for (const QString &line : QString::fromUtf8(f.readAll()).split(QLatin1Char('\n')))
            actions << line.section(QLatin1Char('\t'), 1);
    return actions;
}

std::unique_ptr<RecorderStandIn> TestMainWindowAi::startRecorder(MainWindow &w,
                                                                 const RecorderStandIn::Timing &timing)
{
    const QString config = appData.filePath(QStringLiteral("recorderconfig0.ini"));
    const QString cfg = QStringLiteral("Configuration");
    const QStringList files{config};
    writeIniString(files, cfg, QStringLiteral("basedirectory"), QStringLiteral("C:/Vigil/"));
    writeIniString(files, cfg, QStringLiteral("name0"), QStringLiteral("bats"));
    writeIniInt(files, cfg, QStringLiteral("triggerand"), 0);
    writeIniInt(files, cfg, QStringLiteral("samplerate"), 384000);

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
    if (!QTest::qWaitFor([&] { return readRows() >= rows; }, 60000))
        QTest::qFail("too few AI log rows", __FILE__, __LINE__);
    return result;
}

QList<QStringList> TestMainWindowAi::record(MainWindow &w, int rows)
{
    const auto recorder = startRecorder(w, 3200);
    const QList<QStringList> result = waitForRows(rows);
    stopBetweenRecordings(*recorder);
    return result;
}

void TestMainWindowAi::stopBetweenRecordings(RecorderStandIn &recorder)
{
    // The stand-in runs on this thread: nothing starts between the look and the stop.
    const bool between = QTest::qWaitFor(
        [] {
            for (const QString &path : recordings())
                if (openfiles::writerState(path) != openfiles::WriterState::None)
                    return false;
            return true;
        },
        30000);
    recorder.onCommand(QStringLiteral("stop "));
    QVERIFY(between);
}

QStringList TestMainWindowAi::recordings()
{
    const QDir folder(drives::localPath(QStringLiteral("C:/Vigil/bats")));
    QStringList paths;
    for (const QString &name : folder.entryList({QStringLiteral("*.wav")}, QDir::Files, QDir::Name))
        paths << folder.filePath(name);
    return paths;
}

QList<QStringList> TestMainWindowAi::waitUntilAllAnalysed()
{
    const int count = recordings().size();
    QList<QStringList> rows = waitForRows(count);
    QTest::qWait(500); // no late rows
    return waitForRows(count);
}

void TestMainWindowAi::storeAiWithBroker(int port, int deletionMode, bool sendWavs)
{
    SettingsStore store;
    useFixtureBroker(store, port);
    store.setValue(settingkeys::aiOn, true);
    if (sendWavs)
        store.setValue(settingkeys::mqttSendWavs, true);
    store.setValue(settingkeys::aiDeleteFiles, deletionMode);
    store.sync();
}

void TestMainWindowAi::waitForMqtt(MainWindow &w)
{
    auto *tab = w.findChild<MqttTabForm *>();
    QVERIFY(tab);
    QTRY_COMPARE_WITH_TIMEOUT(tab->state(), MqttClient::Connected, 15000);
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
    record(w, 2);
    QVERIFY(!QTest::currentTestFailed());
    const QList<QStringList> rows = waitUntilAllAnalysed();
    QVERIFY(!QTest::currentTestFailed());
    // Every recording has exactly one row, with its species, which its GUANO holds as well.
    const QStringList paths = recordings();
    QVERIFY(paths.size() >= 2);
    QCOMPARE(rows.size(), paths.size());
    for (const QString &path : paths) {
        const QString name = QStringLiteral("bats/") + QFileInfo(path).fileName();
        const auto row = std::find_if(rows.cbegin(), rows.cend(),
                                      [&name](const QStringList &r) { return r.value(1) == name; });
        QVERIFY2(row != rows.cend(), qPrintable(name));
        QCOMPARE(row->size(), 19);
        QCOMPARE(row->at(3), QStringLiteral("Myotis"));
        WavFile wav(path, true);
        const auto guan = wav.getChunk("guan");
        QVERIFY(guan);
        QCOMPARE(guan->getField("Species Auto ID")->value, std::string("Myotis"));
        // 500 ms at 384 kHz, 16-bit: the whole recording was there when it was analysed.
        QCOMPARE(wav.getDataSize(), 384000);
    }
    // The page shows the result lines, the welcome page the species.
    auto *log = w.findChild<QPlainTextEdit *>(QStringLiteral("aiLogEdit"));
    QTRY_VERIFY(log->toPlainText().contains(QStringLiteral("% Call -> \"Myotis\"")));
    QTRY_VERIFY(w.findChild<QLabel *>(QStringLiteral("label_files_1"))
                    ->toolTip()
                    .contains(QStringLiteral(" - Myotis")));
}

// Monitoring started and stopped twice with the play button, the recorder stand-in at its own
// pace: it begins a recording at once, before the file watcher looks at the folder. Every
// recording, the first of each start included, is analysed exactly once and carries its species.
void TestMainWindowAi::everyRecordingOfEachStartIsAnalysed()
{
    storeCalibratedMicrophone();
    MainWindow w;
    auto *play = w.findChild<QToolButton *>(QStringLiteral("toolButton_play"));
    auto *state = w.findChild<QLabel *>(QStringLiteral("label_state"));
    w.enableMonitoringButton();
    QCOMPARE(w.checkMonitoringStart(), QStringLiteral("OK"));
    const QDir folder(drives::localPath(QStringLiteral("C:/Vigil/ch1")));
    const auto recorded = [&folder] {
        QStringList names = folder.entryList({QStringLiteral("*.wav")}, QDir::Files, QDir::Name);
        for (const QString &name : qAsConst(names))
            if (openfiles::writerState(folder.filePath(name)) != openfiles::WriterState::None)
                return QStringList(); // one is being written
        return names;
    };
    // Two recordings in the first run, one more in the second; each run stopped between two.
    for (const int total : {2, 3}) {
        play->click();
        QTRY_COMPARE_WITH_TIMEOUT(state->text(), QStringLiteral("Monitoring is running"), 30000);
        QVERIFY(QTest::qWaitFor([&] { return recorded().size() >= total; }, 60000));
        play->click();
        QTRY_COMPARE_WITH_TIMEOUT(state->text(), QStringLiteral("Monitoring is not running"), 30000);
    }
    const QStringList names = folder.entryList({QStringLiteral("*.wav")}, QDir::Files, QDir::Name);
    QCOMPARE(names.size(), 3);
    QList<QStringList> rows = waitForRows(names.size());
    QVERIFY(!QTest::currentTestFailed());
    QTest::qWait(1000); // no late rows
    rows = waitForRows(names.size());
    QCOMPARE(rows.size(), names.size());
    for (const QString &name : names) {
        const QString shown = QStringLiteral("ch1/") + name;
        QCOMPARE(std::count_if(rows.cbegin(), rows.cend(), [&](const QStringList &r) { return r.value(1) == shown; }),
                 1L);
        const auto row = std::find_if(rows.cbegin(), rows.cend(),
                                      [&](const QStringList &r) { return r.value(1) == shown; });
        QCOMPARE(row->size(), 19);
        QVERIFY2(row->at(3) == QStringLiteral("Myotis") || row->at(3) == QStringLiteral("No Call"),
                 qPrintable(row->join(QLatin1Char('|'))));
        WavFile wav(folder.filePath(name), true);
        const auto guan = wav.getChunk("guan");
        QVERIFY(guan);
        const auto species = guan->getField("Species Auto ID");
        QVERIFY(species);
        QCOMPARE(QString::fromStdString(species->value), row->at(3));
    }
}

// The program ends while the recorder goes on, and starts again: every recording of the gap, and
// the one the recorder writes at the start, is analysed once; none is analysed twice.
void TestMainWindowAi::recordingsOfADownTimeAreAnalysedAtTheStart()
{
    auto first = std::make_unique<MainWindow>();
    const auto recorder = startRecorder(*first, 3200);
    waitForRows(1);
    QVERIFY(!QTest::currentTestFailed());
    first.reset();
    const int atEnd = recordings().size();
    QVERIFY(QTest::qWaitFor([&] { return recordings().size() >= atEnd + 2; }, 60000));

    MainWindow again;
    emit again.setFilenumberThread(QStringLiteral("C:/Vigil/"), QStringLiteral("bats"), QString(), QString(),
                                   QString(), 1);
    emit again.activateFileWatchers();
    const int atStart = recordings().size();
    QVERIFY(QTest::qWaitFor([&] { return recordings().size() >= atStart + 1; }, 60000));
    stopBetweenRecordings(*recorder);
    const QList<QStringList> rows = waitUntilAllAnalysed();
    QVERIFY(!QTest::currentTestFailed());
    const QStringList paths = recordings();
    QCOMPARE(rows.size(), paths.size());
    for (const QString &path : paths) {
        const QString shown = QStringLiteral("bats/") + QFileInfo(path).fileName();
        QCOMPARE(std::count_if(rows.cbegin(), rows.cend(),
                               [&](const QStringList &r) { return r.value(1) == shown; }),
                 1L);
    }
}

// The channel folder moved away while monitoring runs, the stand-in at its default timing: a new
// empty folder made at once, one made after the watcher's periodic check, and a folder of other
// recordings moved into its place. Every finished recording in the folder that stands there is
// analysed exactly once, and the welcome page counts that folder.
void TestMainWindowAi::channelFolderReplacedWhileMonitoring()
{
    storeCalibratedMicrophone();
    const QString folder = drives::localPath(QStringLiteral("C:/Vigil/ch1/"));
    MainWindow w;
    auto *play = w.findChild<QToolButton *>(QStringLiteral("toolButton_play"));
    auto *state = w.findChild<QLabel *>(QStringLiteral("label_state"));
    auto *count = w.findChild<QLabel *>(QStringLiteral("label_files_1"));
    QVERIFY(play && state && count);
    w.enableMonitoringButton();
    QCOMPARE(w.checkMonitoringStart(), QStringLiteral("OK"));
    play->click();
    QTRY_COMPARE_WITH_TIMEOUT(state->text(), QStringLiteral("Monitoring is running"), 30000);
    const auto inFolder = [&] { return QDir(folder).entryList({QStringLiteral("*.wav")}, QDir::Files); };
    const auto finished = [&] {
        QStringList names;
        for (const QString &name : inFolder())
            if (openfiles::writerState(folder + name) == openfiles::WriterState::None)
                names << name;
        return names;
    };
    const auto rowsOf = [&](const QString &name) {
        const QList<QStringList> rows = waitForRows(0);
        return std::count_if(rows.cbegin(), rows.cend(), [&](const QStringList &r) {
            return r.value(1) == QStringLiteral("ch1/") + name;
        });
    };
    const auto allAnalysedOnce = [&] {
        const QStringList names = finished();
        return !names.isEmpty() &&
               std::all_of(names.cbegin(), names.cend(), [&](const QString &n) { return rowsOf(n) == 1; });
    };
    QVERIFY(QTest::qWaitFor(allAnalysedOnce, 60000));
    // Two recordings under names the recorder never gives, to move in.
    const QString other = drives::localPath(QStringLiteral("C:/Vigil/other/"));
    QVERIFY(QDir().mkpath(other));
    writeRecording(other + QStringLiteral("moved_1.wav"), 11, 192000);
    writeRecording(other + QStringLiteral("moved_2.wav"), 12, 192000);
    QVERIFY(!QTest::currentTestFailed());

    const QStringList variants{QStringLiteral("new folder at once"),
                               QStringLiteral("new folder after a check"),
                               QStringLiteral("other recordings moved in")};
    for (int v = 0; v < variants.size(); ++v) {
        const QString archive = drives::localPath(QStringLiteral("C:/Vigil/ch1.archive%1").arg(v));
        QVERIFY(QDir().rename(folder, archive));
        if (v == 0) {
            QVERIFY(QDir().mkdir(folder));
        } else if (v == 1) {
            QTest::qWait(6000);
            QVERIFY(QDir().mkdir(folder));
        } else {
            QVERIFY(QDir().rename(other, folder));
        }
        // A recording of the recorder's in the new folder; each there analysed once.
        const auto recorderWrote = [&] {
            const QStringList names = finished();
            return std::any_of(names.cbegin(), names.cend(),
                               [](const QString &n) { return !n.startsWith(QLatin1String("moved_")); });
        };
        QVERIFY2(QTest::qWaitFor(recorderWrote, 45000), qPrintable(variants.at(v)));
        QVERIFY2(QTest::qWaitFor(allAnalysedOnce, 30000),
                 qPrintable(variants.at(v) + QStringLiteral(": ") + finished().join(QStringLiteral(", "))));
        // The welcome page counts the folder that stands there.
        QTRY_VERIFY2_WITH_TIMEOUT(count->text().startsWith(QStringLiteral("%1 (").arg(inFolder().size())),
                                  qPrintable(variants.at(v) + QStringLiteral(": ") + count->text()), 10000);
    }
    play->click();
    QTRY_COMPARE_WITH_TIMEOUT(state->text(), QStringLiteral("Monitoring is not running"), 30000);
    QTest::qWait(1000); // no late rows
    QVERIFY(allAnalysedOnce());
    QCOMPARE(finished().size(), inFolder().size());
}

// After a long time with the detector off, switching it on hands on none of the recordings made
// meanwhile. After a down time with the detector on, the recordings of the down time are analysed
// after the recorder's new one, and the remote log says how many there are and when they are done.
void TestMainWindowAi::waitingRecordingsGoBehindNewOnes()
{
    // A few hundred analyses: their debug lines are not wanted.
    QLoggingCategory::setFilterRules(QStringLiteral("vespera.*.debug=false"));
    const auto rules = qScopeGuard([] { QLoggingCategory::setFilterRules(QString()); });
    const QString folder = drives::localPath(QStringLiteral("C:/Vigil/bats/"));
    {
        SettingsStore store;
        store.setValue(settingkeys::aiOn, false);
    }
    // What the detector analysed last, long ago, and thousands of recordings since, made while
    // it was off.
    writeRecording(folder + QStringLiteral("analysed.wav"), 1, 1000);
    QVERIFY(!QTest::currentTestFailed());
    {
        QFile log(drives::localPath(QStringLiteral("C:/Vigil/aicalldetectorlog.txt")));
        QVERIFY(log.open(QIODevice::WriteOnly));
        QVERIFY(log.write("%%%\nAi Call Detector log\n%%%\ndatetime\tfilename\n"
                          "2025-01-01 10:00:00\tbats/analysed.wav\t99.0\tMyotis\t1\n") > 0);
    }
    QTest::qWait(20);
    for (int i = 0; i < 3000; ++i) {
        QFile f(folder + QStringLiteral("off_%1.wav").arg(i, 4, 10, QLatin1Char('0')));
        QVERIFY(f.open(QIODevice::WriteOnly) && f.write("RIFF") == 4);
    }
    {
        MainWindow w;
        auto *ai = w.findChild<QGroupBox *>(QStringLiteral("groupBox_AiDetector"));
        QVERIFY(ai);
        // The user switches the detector on.
        ai->setChecked(true);
        emit ai->clicked(true);
        emit w.setFilenumberThread(QStringLiteral("C:/Vigil/"), QStringLiteral("bats"), QString(), QString(),
                                   QString(), 1);
        emit w.activateFileWatchers();
        QTest::qWait(3000);
        const QList<QStringList> rows = waitForRows(1);
        QCOMPARE(rows.size(), 1);
        for (const QString &action : remoteLog())
            QVERIFY2(!action.contains(QLatin1String("not analysing")), qPrintable(action));
        // The program ends with the detector on.
    }
    // The down time: the recorder goes on.
    constexpr int waiting = 80;
    QStringList waited;
    for (int i = 0; i < waiting; ++i) {
        waited << QStringLiteral("down_%1.wav").arg(i, 2, 10, QLatin1Char('0'));
        writeRecording(folder + waited.last(), 100 + i, 384000);
        QVERIFY(!QTest::currentTestFailed());
    }

    MainWindow again;
    emit again.setFilenumberThread(QStringLiteral("C:/Vigil/"), QStringLiteral("bats"), QString(), QString(),
                                   QString(), 1);
    emit again.activateFileWatchers();
    // A new recording while they are worked off.
    QVERIFY(QTest::qWaitFor([&] { return waitForRows(0).size() >= 3; }, 30000));
    const QString fresh = QStringLiteral("fresh.wav");
    writeRecording(folder + fresh, 7, 384000);
    const int doneBefore = waitForRows(0).size() - 1;
    QVERIFY(!QTest::currentTestFailed());
    waitForRows(1 + waiting + 1);
    QVERIFY(!QTest::currentTestFailed());
    QTest::qWait(1000); // no late rows
    const QList<QStringList> all = waitForRows(0);
    QCOMPARE(all.size(), 1 + waiting + 1);
    QStringList named;
    for (const QStringList &row : all)
        named << row.value(1);
    for (const QString &name : qAsConst(waited))
        QCOMPARE(named.count(QStringLiteral("bats/") + name), 1);
    QCOMPARE(named.count(QStringLiteral("bats/") + fresh), 1);
    // Analysed long before the recordings that waited were all done.
    const int at = named.indexOf(QStringLiteral("bats/") + fresh) - 1;
    QVERIFY2(at < doneBefore + (waiting - doneBefore) / 2,
             qPrintable(QStringLiteral("analysed as %1 of %2, %3 done when it was written")
                            .arg(at)
                            .arg(waiting + 1)
                            .arg(doneBefore)));
    const QStringList actions = remoteLog();
    QCOMPARE(actions.count(
                 QStringLiteral("AI Call Detector: %1 recordings made while the program was not analysing "
                                "are analysed after new recordings")
                     .arg(waiting)),
             1);
    QTRY_COMPARE(remoteLog().count(
                     QStringLiteral("AI Call Detector: the %1 recordings not analysed before are worked off")
                         .arg(waiting)),
                 1);
}

// A start killed while it worked off the recordings of a down time, the detector then switched off
// for a start and on again: the next start still analyses every recording of the down time that has
// no row, once, and none made while the detector was off. A start that finds them all analysed
// forgets that time.
void TestMainWindowAi::earlierDetectorSpellIsWorkedOffAfterASwitch()
{
    const QString folder = drives::localPath(QStringLiteral("C:/Vigil/bats/"));
    SettingsStore().setValue(settingkeys::aiOnSince,
                             QDateTime::currentDateTimeUtc().addSecs(-3600).toString(Qt::ISODateWithMs));
    QStringList spell;
    for (int i = 0; i < 6; ++i) {
        spell << QStringLiteral("bats/on_%1.wav").arg(i);
        writeRecording(folder + spell.last().section(QLatin1Char('/'), -1), 10 + i, 192000);
        QVERIFY(!QTest::currentTestFailed());
    }
    // The killed start analysed two of them.
    {
        const QByteArray now = QDateTime::currentDateTime().toString("yyyy-MM-dd hh:mm:ss").toUtf8();
        QFile log(drives::localPath(QStringLiteral("C:/Vigil/aicalldetectorlog.txt")));
        QVERIFY(log.open(QIODevice::WriteOnly));
        QVERIFY(log.write("%%%\nAi Call Detector log\n%%%\ndatetime\tfilename\n" + now +
                          "\tbats/on_0.wav\t0.0\tNo Call\t0\n" + now + "\tbats/on_1.wav\t0.0\tNo Call\t0\n") >
                0);
    }
    QStringList off;
    {
        MainWindow w;
        auto *ai = w.findChild<QGroupBox *>(QStringLiteral("groupBox_AiDetector"));
        QVERIFY(ai);
        QTest::qWait(20); // births apart from the switch
        ai->setChecked(false);
        emit ai->clicked(false);
        QTest::qWait(20);
        for (int i = 0; i < 3; ++i) {
            off << QStringLiteral("bats/off_%1.wav").arg(i);
            writeRecording(folder + off.last().section(QLatin1Char('/'), -1), 20 + i, 192000);
            QVERIFY(!QTest::currentTestFailed());
        }
        QTest::qWait(20);
        ai->setChecked(true);
        emit ai->clicked(true);
    }
    const auto start = [](MainWindow &w) {
        emit w.setFilenumberThread(QStringLiteral("C:/Vigil/"), QStringLiteral("bats"), QString(), QString(),
                                   QString(), 1);
        emit w.activateFileWatchers();
    };
    const QString handOn = QStringLiteral("AI Call Detector: %1 recordings made while the program was not "
                                          "analysing are analysed after new recordings");
    {
        MainWindow again;
        start(again);
        waitForRows(spell.size());
        QVERIFY(!QTest::currentTestFailed());
        QTRY_COMPARE(remoteLog().count(QStringLiteral(
                         "AI Call Detector: the 4 recordings not analysed before are worked off")),
                     1);
    }
    QStringList named;
    for (const QStringList &row : waitForRows(0))
        named << row.value(1);
    for (const QString &name : qAsConst(spell))
        QVERIFY2(named.count(name) == 1, qPrintable(name));
    for (const QString &name : qAsConst(off))
        QVERIFY2(!named.contains(name), qPrintable(name));
    QCOMPARE(remoteLog().count(handOn.arg(4)), 1);
    QVERIFY(!SettingsStore().settings().value(QStringLiteral("ai/onSpells")).toStringList().isEmpty());

    // Nothing waits any more: the earlier time is forgotten, and nothing is handed on.
    {
        MainWindow third;
        start(third);
        QTRY_VERIFY_WITH_TIMEOUT(
            SettingsStore().settings().value(QStringLiteral("ai/onSpells")).toStringList().isEmpty(), 20000);
    }
    QCOMPARE(waitForRows(0).size(), spell.size());
    for (const QString &action : remoteLog())
        QVERIFY2(action == handOn.arg(4) || !action.contains(QLatin1String("not analysing")),
                 qPrintable(action));
}

// The detector switched off on a nearly full settings disk: the switch, its time and the spell it
// ends are refused together (set back and told), and once there is room the same click stores
// them together, so that the spell's waiting recordings are handed on at a later start.
void TestMainWindowAi::detectorSwitchOffIsStoredWithItsSpellOrRefused_data()
{
    QTest::addColumn<bool>("roomForTheSwitchAlone");
    QTest::newRow("room for the switch, not for its spell") << true;
    QTest::newRow("no room at all") << false;
}

void TestMainWindowAi::detectorSwitchOffIsStoredWithItsSpellOrRefused()
{
    QFETCH(bool, roomForTheSwitchAlone);
    const SettingsOnASmallDisk disk;
    SKIP_WITHOUT_SMALL_DISK(disk);
    const QString since = QDateTime::currentDateTimeUtc().addSecs(-3600).toString(Qt::ISODateWithMs);
    {
        SettingsStore store;
        store.setValue(settingkeys::monitoringIsRunning, false);
        store.setValue(settingkeys::aiOn, true);
        store.setValue(settingkeys::aiOnSince, since);
        QVERIFY(store.sync());
    }
    const QString folder = drives::localPath(QStringLiteral("C:/Vigil/bats/"));
    QStringList waiting;
    for (int i = 0; i < 3; ++i) {
        waiting << QStringLiteral("bats/spell_%1.wav").arg(i);
        writeRecording(folder + waiting.last().section(QLatin1Char('/'), -1), 30 + i, 192000);
        QVERIFY(!QTest::currentTestFailed());
    }
    const auto keys = [] {
        SettingsStore store;
        return QStringList{store.settings().value(QStringLiteral("ai/on")).toString(),
                           store.value(settingkeys::aiOnSince),
                           store.value(settingkeys::aiOnSpells).join('|')};
    };
    const auto savedKeys = [&disk] {
        return QStringList{disk.savedValue(QStringLiteral("ai/on")).toString(),
                           disk.savedValue(QStringLiteral("ai/onSince")).toString(),
                           disk.savedValue(QStringLiteral("ai/onSpells")).toStringList().join('|')};
    };
    {
        MainWindow w;
        w.show();
        QVERIFY(QTest::qWaitForWindowExposed(&w));
        auto *ai = w.findChild<QGroupBox *>(QStringLiteral("groupBox_AiDetector"));
        QVERIFY(ai);
        for (QWidget *child = ai; child->parentWidget(); child = child->parentWidget())
            if (auto *stack = qobject_cast<QStackedWidget *>(child->parentWidget()))
                stack->setCurrentWidget(child);
        QTRY_VERIFY(ai->isVisible());
        QVERIFY(ai->isChecked());
        // A click where a user points: on the box of the group's title.
        const auto click = [ai] {
            QStyleOptionGroupBox option;
            option.initFrom(ai);
            option.text = ai->title();
            option.textAlignment = ai->alignment();
            option.lineWidth = 1;
            option.subControls =
                QStyle::SC_GroupBoxFrame | QStyle::SC_GroupBoxCheckBox | QStyle::SC_GroupBoxLabel;
            QTest::mouseClick(
                ai, Qt::LeftButton, Qt::NoModifier,
                ai->style()
                    ->subControlRect(QStyle::CC_GroupBox, &option, QStyle::SC_GroupBoxCheckBox, ai)
                    .center());
        };
        const QStringList on = keys();
        QCOMPARE(on, (QStringList{QStringLiteral("true"), since, QString()}));
        if (roomForTheSwitchAlone) {
            // The file ends a few bytes short of a page: the switch alone still fits in its pages,
            // the spell the switch-off adds does not.
            const qint64 unpadded = QFileInfo(disk.file).size();
            SettingsStore().settings().setValue(QStringLiteral("test/pad"), QString());
            QVERIFY(SettingsStore().sync());
            const qint64 empty = QFileInfo(disk.file).size();
            const qint64 pages = (unpadded + 200) / 4096 + 1;
            SettingsStore().settings().setValue(QStringLiteral("test/pad"),
                                                QString(int(pages * 4096 - 8 - empty), QLatin1Char('p')));
            QVERIFY(SettingsStore().sync());
            QCOMPARE(QFileInfo(disk.file).size(), pages * 4096 - 8);
            // One page more for the lock file of the save.
            QVERIFY(disk.fill(int(pages) + 1));
        } else {
            QVERIFY(disk.fill(0));
        }
        QSignalSpy told(w.statusBar(), &QStatusBar::messageChanged);
        click();
        QVERIFY(ai->isChecked());
        QVERIFY(w.findChild<PostProcessForm *>()->postProcessAiEnabled());
        QCOMPARE(keys(), on);
        QCOMPARE(savedKeys(), on);
        QTRY_VERIFY(std::any_of(told.cbegin(), told.cend(), [](const QList<QVariant> &message) {
            return message.value(0).toString() == SettingsStore::notWrittenText;
        }));

        // With room again the same click holds whole.
        QVERIFY(disk.emptyAgain());
        click();
        QVERIFY(!ai->isChecked());
        const QStringList off = keys();
        QCOMPARE(off.value(0), QStringLiteral("false"));
        QCOMPARE(off.value(1), QString());
        QVERIFY2(off.value(2).startsWith(since + QLatin1Char('/')), qPrintable(off.value(2)));
        QCOMPARE(savedKeys(), off);
        click();
        QVERIFY(ai->isChecked());
    }
    // The next start hands the spell's recordings on.
    MainWindow again;
    emit again.setFilenumberThread(QStringLiteral("C:/Vigil/"), QStringLiteral("bats"), QString(), QString(),
                                   QString(), 1);
    emit again.activateFileWatchers();
    QStringList named;
    for (const QStringList &row : waitForRows(waiting.size()))
        named << row.value(1);
    for (const QString &name : qAsConst(waiting))
        QVERIFY2(named.count(name) == 1, qPrintable(named.join(QLatin1Char(' '))));
    QTRY_COMPARE(
        remoteLog().count(QStringLiteral("AI Call Detector: %1 recordings made while the program was not "
                                         "analysing are analysed after new recordings")
                              .arg(waiting.size())),
        1);
}

void TestMainWindowAi::recordingClosedAtTheSwitchIsPublishedOnce_data()
{
    QTest::addColumn<bool>("begunOn");
    QTest::addColumn<QString>("species");
    QTest::newRow("begun with the detector on, closed as it goes off") << true << "Myotis";
    QTest::newRow("begun with the detector off, closed as it goes on")
        << false << "AI Call Detector Deactivated";
}

// A recording that closes in the moment the detector is switched over lies on the side of the
// switch on which it was begun, for its publication and for the next start's work-off alike: the
// start that follows (the detector on) publishes nothing more of it.
void TestMainWindowAi::recordingClosedAtTheSwitchIsPublishedOnce()
{
    QFETCH(bool, begunOn);
    QFETCH(QString, species);
    const int port = fixtureMqttPort();
    QVERIFY2(port > 0, "the mosquitto fixture is not running");
    storeAiWithBroker(port, 0);
    {
        const QDateTime now = QDateTime::currentDateTimeUtc();
        SettingsStore store;
        store.setValue(settingkeys::aiOn, begunOn);
        store.setValue(settingkeys::aiOnSince,
                       begunOn ? now.addSecs(-3600).toString(Qt::ISODateWithMs) : QString());
        // A spell long ago without recordings: the next start's work-off drops it once it has looked.
        store.setValue(settingkeys::aiOnSpells,
                       QStringList{now.addSecs(-7200).toString(Qt::ISODateWithMs) + QLatin1Char('/') +
                                   now.addSecs(-5400).toString(Qt::ISODateWithMs)});
        QVERIFY(store.sync());
    }
    MqttRecorder broker(port);
    QVERIFY(broker.waitReady());
    broker.clear();
    const QString infoTopic =
        QStringLiteral("vigil/") + ethernetMacAddress() + QStringLiteral("/monitoring/new/fileinfo/ch1");
    const QString name = QStringLiteral("bats/switch.wav");
    const auto start = [](MainWindow &w) {
        emit w.setFilenumberThread(QStringLiteral("C:/Vigil/"), QStringLiteral("bats"), QString(), QString(),
                                   QString(), 1);
        emit w.activateFileWatchers();
    };
    const auto rowsNaming = [&] {
        int n = 0;
        for (const QStringList &row : waitForRows(0))
            n += row.value(1) == name;
        return n;
    };
    {
        MainWindow w;
        waitForMqtt(w);
        QVERIFY(!QTest::currentTestFailed());
        auto *ai = w.findChild<QGroupBox *>(QStringLiteral("groupBox_AiDetector"));
        QVERIFY(ai);
        const auto flip = [ai](bool on) {
            ai->setChecked(on);
            emit ai->clicked(on);
        };
        start(w);
        QTest::qWait(200);
        SynthAudio audio(384000, 5, SynthAudio::Content::Calls);
        const QByteArray bytes = SynthAudio::wavHeader(384000, 2 * 384000) + audio.nextSamples(384000);
        QFile recording(drives::localPath(QStringLiteral("C:/Vigil/")) + name);
        QVERIFY(recording.open(QIODevice::WriteOnly));
        QCOMPARE(recording.write(bytes), qint64(bytes.size()));
        QVERIFY(recording.flush());
        QTest::qWait(20); // its birth apart from the switch
        flip(!begunOn);
        recording.close();
        QVERIFY(QTest::qWaitFor([&] { return !broker.messagesOn(infoTopic).isEmpty(); }, 60000));
        // On again for the next start, which works off what the detector's spells left.
        if (begunOn)
            flip(true);
    }
    MainWindow again;
    start(again);
    QVERIFY(QTest::qWaitFor(
        [&] {
            return SettingsStore().value(settingkeys::aiOnSpells).isEmpty() ||
                   broker.messagesOn(infoTopic).size() > 1;
        },
        30000));
    QTest::qWait(1000); // no late analysis
    const QVector<RecordedMessage> published = broker.messagesOn(infoTopic);
    QStringList told;
    for (const RecordedMessage &m : published)
        told << QJsonDocument::fromJson(m.payload).object().value(QStringLiteral("species")).toString();
    QCOMPARE(told, QStringList{species});
    QCOMPARE(rowsNaming(), begunOn ? 1 : 0);
    QVERIFY(SettingsStore().value(settingkeys::aiOnSpells).isEmpty());
}

// Recordings handed on at a start whose folder was moved away meanwhile: the end line says how
// many were analysed and how many failed.
void TestMainWindowAi::workedOffLineCountsTheFailures()
{
    const QString folder = drives::localPath(QStringLiteral("C:/Vigil/bats/"));
    writeRecording(folder + QStringLiteral("a.wav"), 1, 192000);
    writeRecording(folder + QStringLiteral("b.wav"), 2, 192000);
    QVERIFY(!QTest::currentTestFailed());
    const QString moved = drives::localPath(QStringLiteral("C:/Vigil/ch1/"));
    const QStringList paths{folder + QStringLiteral("a.wav"), moved + QStringLiteral("x.wav"),
                            folder + QStringLiteral("b.wav"), moved + QStringLiteral("y.wav")};
    MainWindow w;
    emit w.signalPostProcessLater(QStringLiteral("C:/Vigil/"), paths, {1, 2, 1, 2}, true, 0.8f, 40, 4);
    QTRY_COMPARE_WITH_TIMEOUT(
        remoteLog().count(QStringLiteral("AI Call Detector: the 4 recordings not analysed "
                                         "before are worked off: 2 analysed, 2 failed")),
        1, 30000);
    QCOMPARE(waitForRows(4).size(), 4);
    for (const QString &action : remoteLog())
        QVERIFY2(!action.endsWith(QLatin1String("are worked off")), qPrintable(action));
}

// Two channels whose recorder names the recordings of one trigger alike. Channel 1's recording
// fails before the program goes down; channel 2's of the same name, made then, is analysed at the
// next start, once; channel 1's is not analysed again.
void TestMainWindowAi::sameNamedRecordingOfAnotherChannelIsAnalysed()
{
    QVERIFY(QDir().mkpath(drives::localPath(QStringLiteral("C:/Vigil/bats2"))));
    const QString first = drives::localPath(QStringLiteral("C:/Vigil/bats/t.wav"));
    const QString second = drives::localPath(QStringLiteral("C:/Vigil/bats2/t.wav"));
    const auto watch = [](MainWindow &w) {
        emit w.setFilenumberThread(QStringLiteral("C:/Vigil/"), QStringLiteral("bats"),
                                   QStringLiteral("bats2"), QString(), QString(), 2);
        emit w.activateFileWatchers();
        QTest::qWait(300);
    };
    {
        MainWindow w;
        watch(w);
        QFile broken(first);
        QVERIFY(broken.open(QIODevice::WriteOnly) && broken.write("RIFF????WAVEdamaged") > 0);
        broken.close();
        const QList<QStringList> rows = waitForRows(1);
        QVERIFY(!QTest::currentTestFailed());
        QCOMPARE(rows.at(0).value(1), QStringLiteral("t.wav"));
    }
    writeRecording(second, 5, 192000);
    QVERIFY(!QTest::currentTestFailed());
    MainWindow again;
    watch(again);
    const QList<QStringList> rows = waitForRows(2);
    QVERIFY(!QTest::currentTestFailed());
    QTest::qWait(1500); // no late rows
    QCOMPARE(waitForRows(0).size(), 2);
    QCOMPARE(rows.at(1).value(1), QStringLiteral("bats2/t.wav"));
    QVERIFY2(rows.at(1).value(3) == QStringLiteral("Myotis") ||
                 rows.at(1).value(3) == QStringLiteral("No Call"),
             qPrintable(rows.at(1).join(QLatin1Char('|'))));
}

// A GUANO write that fails on a full disk: the page's line is red and the status bar says why.
void TestMainWindowAi::guanoWriteFailureIsShownAsAFailure()
{
    const QString folder = drives::localPath(QStringLiteral("C:/Vigil/bats/"));
    MountedFolder disk = MountedFolder::tmpfs(folder, 2048);
    if (!disk.active())
        QSKIP("cannot mount a small file system here (needs root)");
    const QString file = folder + QStringLiteral("rec.wav");
    {
        SynthAudio audio(384000, 3, SynthAudio::Content::Calls);
        const QByteArray samples = audio.nextSamples(384000);
        QFile f(file);
        QVERIFY(f.open(QIODevice::WriteOnly));
        QVERIFY(f.write(SynthAudio::wavHeader(384000, quint32(samples.size())) + samples) > 0);
        QVERIFY(f.flush());
        QFile filler(folder + QStringLiteral("filler"));
        QVERIFY(filler.open(QIODevice::WriteOnly));
        const QByteArray block(4096, 'x');
        while (filler.write(block) == block.size() && filler.flush()) {
        }
    }
    MainWindow w;
    // Start-up notices pass through the status bar too: every message counts.
    QSignalSpy shown(w.statusBar(), &QStatusBar::messageChanged);
    emit w.signalPostProcessFile(QStringLiteral("C:/Vigil/"), file, 1, true, 0.8f, 40, 4);
    const auto told = [&shown] {
        for (const QList<QVariant> &message : qAsConst(shown))
            if (message.first().toString().contains(QStringLiteral("GUANO write failed")))
                return message.first().toString();
        return QString();
    };
    QTRY_VERIFY_WITH_TIMEOUT(!told().isEmpty(), 30000);
    QVERIFY2(told().startsWith(QStringLiteral("bats/rec.wav - GUANO write failed: ")), qPrintable(told()));
    auto *log = w.findChild<QPlainTextEdit *>(QStringLiteral("aiLogEdit"));
    QVERIFY(log);
    const QTextBlock line =
        log->document()->findBlock(log->document()->find(QStringLiteral("GUANO write failed")).position());
    QVERIFY(line.isValid());
    QVERIFY2(line.text().contains(QStringLiteral("\"Myotis\"")), qPrintable(line.text()));
    QCOMPARE(line.begin().fragment().charFormat().foreground().color(), QColor(Qt::red));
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

// A recording that something keeps changing through every analysis and retry is one failure:
// one line on the page, one AI log row, no file information over MQTT, and the file kept even
// under deletion mode 3. Left alone, it is analysed once more, published and removed.
void TestMainWindowAi::recordingChangingPastTheRetriesIsOneFailure()
{
    const int port = fixtureMqttPort();
    QVERIFY2(port > 0, "the mosquitto fixture is not running");
    storeAiWithBroker(port, 3);
    MqttRecorder broker(port);
    QVERIFY(broker.waitReady());
    broker.clear();
    MainWindow w;
    waitForMqtt(w);
    QVERIFY(!QTest::currentTestFailed());
    const QString infoTopic =
        QStringLiteral("vigil/") + ethernetMacAddress() + QStringLiteral("/monitoring/new/fileinfo/ch1");
    emit w.setFilenumberThread(QStringLiteral("C:/Vigil/"), QStringLiteral("bats"), QString(), QString(),
                               QString(), 1);
    emit w.activateFileWatchers();
    QTest::qWait(200);

    const QString path = drives::localPath(QStringLiteral("C:/Vigil/bats/busy.wav"));
    SynthAudio audio(384000, 7, SynthAudio::Content::Calls);
    const QByteArray samples = audio.nextSamples(384000);
    {
        QFile f(path);
        QVERIFY(f.open(QIODevice::WriteOnly));
        const QByteArray bytes = SynthAudio::wavHeader(384000, quint32(samples.size())) + samples;
        QCOMPARE(f.write(bytes), qint64(bytes.size()));
    }
    // The same samples written over themselves every few milliseconds: the size stays, the file
    // changes during every analysis.
    std::atomic<bool> touching{true};
    const QByteArray some = samples.left(4096);
    std::thread toucher([&] {
        const QByteArray name = QFile::encodeName(path);
        while (touching) {
            const int fd = ::open(name.constData(), O_WRONLY | O_CLOEXEC);
            if (fd >= 0) {
                [[maybe_unused]] const auto n = ::pwrite(fd, some.constData(), size_t(some.size()), 44);
                ::close(fd);
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(3));
        }
    });
    const auto stopTouching = [&] {
        touching = false;
        if (toucher.joinable())
            toucher.join();
    };
    const auto stop = qScopeGuard(stopTouching);

    QList<QStringList> rows = waitForRows(1);
    QVERIFY(!QTest::currentTestFailed());
    QTest::qWait(1500); // still changing: nothing more is told
    rows = waitForRows(1);
    QCOMPARE(rows.size(), 1);
    QCOMPARE(rows.first().value(1), QStringLiteral("busy.wav"));
    QVERIFY2(rows.first().value(3).contains(QStringLiteral("kept changing")), qPrintable(rows.first().join('|')));
    auto *page = w.findChild<QPlainTextEdit *>(QStringLiteral("aiLogEdit"));
    QCOMPARE(page->toPlainText().count(QStringLiteral("busy.wav")), 1);
    QVERIFY(broker.messagesOn(infoTopic).isEmpty());
    QVERIFY(QFile::exists(path));

    stopTouching();
    QVERIFY(QTest::qWaitFor([&] { return !broker.messagesOn(infoTopic).isEmpty(); }, 30000));
    const QJsonObject info = QJsonDocument::fromJson(broker.messagesOn(infoTopic).first().payload).object();
    QCOMPARE(info.value(QStringLiteral("filename")).toString(), QStringLiteral("busy.wav"));
    QCOMPARE(info.value(QStringLiteral("species")).toString(), QStringLiteral("Myotis"));
    QTRY_VERIFY(!QFile::exists(path));
    rows = waitForRows(2);
    QCOMPARE(rows.size(), 2);
    QCOMPARE(rows.at(1).value(3), QStringLiteral("Myotis"));
    QCOMPARE(broker.messagesOn(infoTopic).size(), 1);
}

void TestMainWindowAi::publishedRecordingsAreComplete_data()
{
    QTest::addColumn<int>("deletionMode");
    QTest::newRow("kept") << 0;
    QTest::newRow("every file deleted") << 3;
}

// With "Publish new WAVs" every published file is the whole recording as it ends up on disk; under
// deletion mode 3 every recording is published whole, so none was removed before it was complete.
void TestMainWindowAi::publishedRecordingsAreComplete()
{
    QFETCH(int, deletionMode);
    const int port = fixtureMqttPort();
    QVERIFY2(port > 0, "the mosquitto fixture is not running");
    storeAiWithBroker(port, deletionMode, true);
    MqttRecorder broker(port);
    QVERIFY(broker.waitReady());
    broker.clear();
    MainWindow w;
    waitForMqtt(w);
    QVERIFY(!QTest::currentTestFailed());
    const QString fileTopic = QStringLiteral("vigil/") + ethernetMacAddress() + QStringLiteral("/monitoring/new/file/ch1");

    const auto recorder = startRecorder(w, 3200);
    QVERIFY(QTest::qWaitFor([&] { return broker.messagesOn(fileTopic).size() >= 2; }, 60000));
    stopBetweenRecordings(*recorder);
    // Every recording written is analysed and published.
    QList<QStringList> rows;
    QVERIFY(QTest::qWaitFor(
        [&] {
            rows = waitForRows(0);
            const int sent = broker.messagesOn(fileTopic).size();
            return sent == rows.size() && (deletionMode == 3 || sent == recordings().size());
        },
        30000));

    QStringList published;
    for (const RecordedMessage &m : broker.messagesOn(fileTopic)) {
        // The file message: the name's length (32 bits, little-endian), the name, the content.
        QVERIFY(m.payload.size() > 4);
        const int nameLength = int(qFromLittleEndian<quint32>(m.payload.constData()));
        const QString name = QString::fromUtf8(m.payload.mid(4, nameLength));
        const QByteArray content = m.payload.mid(4 + nameLength);
        published << name;
        WavFile wav;
        QBuffer buffer;
        buffer.setData(content);
        QVERIFY(buffer.open(QIODevice::ReadOnly));
        wav.load(buffer, true);
        QCOMPARE(wav.getDataSize(), 384000);
        QVERIFY(wav.isReadInFull());
        const QString path = drives::localPath(QStringLiteral("C:/Vigil/bats/")) + name;
        if (deletionMode == 3) {
            QTRY_VERIFY(!QFile::exists(path));
        } else {
            QFile onDisk(path);
            QVERIFY(onDisk.open(QIODevice::ReadOnly));
            QCOMPARE(onDisk.readAll(), content);
        }
    }
    QCOMPARE(published.size(), rows.size());
    if (deletionMode == 3)
        QTRY_VERIFY(recordings().isEmpty());
    else
        QCOMPARE(recordings().size(), published.size());
}

QTEST_MAIN(TestMainWindowAi)
#include "test_mainwindow_ai.moc"
