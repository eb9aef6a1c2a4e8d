// The main window's recorder slots on the simulated station: the settings load into the form,
// the two default reloads, and a start and stop through the play button with the real recorder
// stand-in.
#include "tests/monitoring/calibratedmicrophone.h"
#include "tests/monitoring/childrecorders.h"
#include "tests/monitoring/growingrecording.h"
#include "tests/platform/mountedfolder.h"
#include "tests/wav/riffwalk.h"
#include "tests/app/visiblebox.h"

#include "app/mainwindow.h"
#include "app/settings/settingsstore.h"
#include "monitoring/configpaths.h"
#include "monitoring/recorderchecks.h"
#include "platform/drives/drives.h"
#include "platform/ini/inifiles.h"
#include "platform/station/stationroot.h"
#include "platform/station/stationstate.h"

#include <QApplication>
#include <QComboBox>
#include <QDir>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QSpinBox>
#include <QStatusBar>
#include <QTimeEdit>
#include <QToolButton>
#include <QScopeGuard>
#include <QSettings>
#include <QtTest>

#include <algorithm>
#include <csignal>
#include <cstdio>

namespace {

const QString cfg = QStringLiteral("Configuration");

QString appData()
{
    return recorderConfigFolder();
}

QString config(const QString &name)
{
    return appData() + QLatin1Char('/') + name + QStringLiteral(".ini");
}

QStringList allConfigs()
{
    QStringList files;
    for (int i = 0; i < 5; ++i)
        files << config(QStringLiteral("recorderconfig%1").arg(i))
              << config(QStringLiteral("recorderconfigbird%1").arg(i));
    return files;
}

// Answers the next modal question with the given button.
void answerNextQuestion(QMessageBox::StandardButton answer)
{
    QTimer::singleShot(200, [answer] {
        auto *box = qobject_cast<QMessageBox *>(QApplication::activeModalWidget());
        QVERIFY(box);
        QCOMPARE(box->text(),
                 QStringLiteral("Do you really want to load default QCS configuration for RECORDER USGH?"));
        box->button(answer)->click();
    });
}

QString stationOutput(const QString &key)
{
    QSettings state(StationRoot::path() + QStringLiteral("/station.ini"), QSettings::IniFormat);
    return state.value(key).toString();
}

QString remoteLogPath()
{
    return drives::localPath(QStringLiteral("C:/Vigil/remotelog.txt"));
}

// The remote log's entries, without their time stamps, from byte `from` on.
QStringList remoteLogEntries(qint64 from)
{
    QFile file(remoteLogPath());
    QStringList entries;
    if (!file.open(QIODevice::ReadOnly) || !file.seek(from))
        return entries;
    for (const QString &line : QString::fromUtf8(file.readAll()).split(QLatin1Char('\n'))) {
        if (line.contains(QLatin1Char('\t')))
            entries << line.section(QLatin1Char('\t'), 1);
    }
    return entries;
}

// The texts the status bar showed, in their order.
QStringList shownTexts(const QSignalSpy &shown)
{
    QStringList texts;
    for (const QList<QVariant> &args : shown)
        texts << args.at(0).toString();
    return texts;
}

} // namespace

class TestMainWindowRecorder : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void init();
    void settingsLoadFillsForm();
    void handEditedChannelNameIsChecked_data();
    void handEditedChannelNameIsChecked();
    void refusedNamesAtStartAreShownOnceTheWindowIsUp();
    void remoteDefaultReloadKeepsStationSettings();
    void defaultReloadAsksFirst();
    void killedDefaultReloadLeavesTheStationsKeys();
    void remoteRestarts();
    void playButtonStartsAndStopsRecorder();
    void refusedResumeShowsTheTruth();
    void resumeWithTheRecorderGoneIsTold();
    void crashedRecorderIsPowerCycledAndRestarted();
    void pluggedDeviceIsPowerCycledAndRecordedWith_data();
    void pluggedDeviceIsPowerCycledAndRecordedWith();
    void leftoverRecorderEndedHardIsTold();
    void remoteRequestsAndReloadWhileRecording();
    void remoteReloadLetsTheRecordingFinish_data();
    void remoteReloadLetsTheRecordingFinish();
};

void TestMainWindowRecorder::initTestCase()
{
    QVERIFY(StationRoot::prepare(QStringLiteral(VESPERA_TEST_BIN_DIR)));
}

void TestMainWindowRecorder::init()
{
    SettingsStore store;
    store.settings().clear();
    store.sync();
    QDir(appData()).removeRecursively();
}

void TestMainWindowRecorder::settingsLoadFillsForm()
{
    MainWindow w;
    // The running configuration is the one of the station's single-channel device.
    const QString running = config(QStringLiteral("recorderconfig0"));
    QVERIFY(QFile::exists(running));
    writeIniInt({running}, cfg, QStringLiteral("start0"), 2);
    writeIniInt({running}, cfg, QStringLiteral("hfrom00"), 9999);
    writeIniInt({running}, cfg, QStringLiteral("mfrom00"), 10000);
    writeIniInt({running}, cfg, QStringLiteral("hto00"), 10000);
    writeIniInt({running}, cfg, QStringLiteral("mto00"), 10030);
    writeIniString({running}, QStringLiteral("FileNameMode"), QStringLiteral("prefix"),
                   QStringLiteral("Moor"));
    writeIniString({running}, cfg, QStringLiteral("name0"), QStringLiteral("west"));
    w.loadRecorderSettings();

    QCOMPARE(w.findChild<QSpinBox *>(QStringLiteral("spinBox_21"))->value(), -60);
    QCOMPARE(w.findChild<QSpinBox *>(QStringLiteral("spinBox_19"))->value(), 30);
    // A prefix without an end mark is the id as it is.
    QCOMPARE(w.findChild<QLineEdit *>(QStringLiteral("lineEdit_id"))->text(), QStringLiteral("Moor"));
    QCOMPARE(w.windowTitle(), QStringLiteral("Vespera - Moor"));
    QCOMPARE(w.findChild<QLabel *>(QStringLiteral("label_id"))->text(), QStringLiteral("ID: Moor"));
    QCOMPARE(w.findChild<QLineEdit *>(QStringLiteral("lineEdit_ch1"))->text(), QStringLiteral("west"));
    for (const QString &file : allConfigs())
        QCOMPARE(readIniInt(file, cfg, QStringLiteral("start0"), 0), 2);
    QCOMPARE(
        readIniString(config(QStringLiteral("recorderconfigbird4")), cfg, QStringLiteral("name1"), QString()),
        QStringLiteral("west_bird"));
}

void TestMainWindowRecorder::handEditedChannelNameIsChecked_data()
{
    QTest::addColumn<QString>("name");
    QTest::addColumn<QString>("problem");
    QTest::newRow("separator of the portal's list") << "Wald;Teich" << "must not contain \";\"";
    QTest::newRow("dots only") << ".." << "must not consist of dots only";
    QTest::newRow("slash") << "a/b" << "must not contain any of these characters";
}

// The name fields refuse such a name; a file edited by hand must not bring it in either.
void TestMainWindowRecorder::handEditedChannelNameIsChecked()
{
    QFETCH(QString, name);
    QFETCH(QString, problem);
    MainWindow w;
    w.show();
    const QString running = config(QStringLiteral("recorderconfig0"));
    writeIniString({running}, cfg, QStringLiteral("name0"), name);
    writeIniString({running}, cfg, QStringLiteral("name1"), QStringLiteral("east"));
    QSignalSpy log(&w, &MainWindow::signalWriteLog);
    w.loadRecorderSettings();

    QCOMPARE(w.findChild<QLineEdit *>(QStringLiteral("lineEdit_ch1"))->text(), QStringLiteral("ch1"));
    QCOMPARE(w.findChild<QLineEdit *>(QStringLiteral("lineEdit_ch2"))->text(), QStringLiteral("east"));
    const QString start = QStringLiteral("Channel name 1 \"%1\" of the recorder configuration refused: ").arg(name);
    // Told through the status bar, which writes the program log too.
    const auto told = [&] {
        for (const QList<QVariant> &line : qAsConst(log)) {
            if (line.first().toString().startsWith(start))
                return line.first().toString();
        }
        return QString();
    };
    QTRY_VERIFY(!told().isEmpty());
    const QString message = told();
    QVERIFY2(message.contains(problem), qPrintable(message));
    // The recorder records into the folder the form shows.
    for (const QString &file : allConfigs()) {
        const bool bird = file.contains(QLatin1String("bird"));
        QCOMPARE(readIniString(file, cfg, QStringLiteral("name0"), QString()), QStringLiteral("ch1"));
        if (bird)
            QCOMPARE(readIniString(file, cfg, QStringLiteral("name1"), QString()), QStringLiteral("ch1_bird"));
    }
}

// Names refused while the window is built are told once it is up, every one of them in one
// message that later routine texts of the start do not replace at once.
void TestMainWindowRecorder::refusedNamesAtStartAreShownOnceTheWindowIsUp()
{
    {
        MainWindow first;
    }
    const QString running = config(QStringLiteral("recorderconfig0"));
    writeIniString({running}, cfg, QStringLiteral("name0"), QStringLiteral("Wald;Teich"));
    writeIniString({running}, cfg, QStringLiteral("name2"), QStringLiteral(".."));
    MainWindow w;
    QSignalSpy log(&w, &MainWindow::signalWriteLog);
    QVERIFY(!w.statusBar()->currentMessage().contains(QStringLiteral("refused")));
    w.show();
    const auto names = [](const QString &message) {
        return message.contains(QStringLiteral("Channel name 1 \"Wald;Teich\" of the recorder configuration refused")) &&
               message.contains(QStringLiteral("Channel name 3 \"..\" of the recorder configuration refused")) &&
               message.contains(QStringLiteral("\"ch1\" is used instead")) &&
               message.contains(QStringLiteral("\"ch3\" is used instead"));
    };
    // In the status bar and the log once, and in a box that stays while later texts follow.
    const auto logged = [&] {
        int found = 0;
        for (const QList<QVariant> &line : qAsConst(log))
            found += names(line.first().toString());
        return found;
    };
    const auto boxed = [&] { return visibleBoxSaying(names); };
    QTRY_COMPARE(logged(), 1);
    QTRY_VERIFY(boxed());
    QTest::qWait(1000);
    QVERIFY(boxed());
    QCOMPARE(logged(), 1);
    QCOMPARE(w.findChild<QLineEdit *>(QStringLiteral("lineEdit_ch3"))->text(), QStringLiteral("ch3"));
}

void TestMainWindowRecorder::remoteDefaultReloadKeepsStationSettings()
{
    MainWindow w;
    const QString first = config(QStringLiteral("recorderconfig0"));
    writeIniString(allConfigs(), QStringLiteral("FileNameMode"), QStringLiteral("prefix"),
                   QStringLiteral("Heath_|"));
    writeIniInt(allConfigs(), cfg, QStringLiteral("TestSignal_hour"), 9);
    writeIniString(allConfigs(), cfg, QStringLiteral("samplerate"), QStringLiteral("1"));
    w.loadRecorderSettings();
    w.loadQCSRemote();
    for (const QString &file : allConfigs()) {
        QCOMPARE(readIniString(file, QStringLiteral("FileNameMode"), QStringLiteral("prefix"), QString()),
                 QStringLiteral("Heath_|"));
        QCOMPARE(readIniInt(file, cfg, QStringLiteral("TestSignal_hour"), 0), 9);
        // The recorder's own settings are the defaults again.
        QCOMPARE(readIniInt(file, cfg, QStringLiteral("samplerate"), 0), 250000);
        // Channel 1 is not calibrated here: "TrgCal" keeps the default's values.
        QCOMPARE(readIniDouble(file, QStringLiteral("TrgCal"), QStringLiteral("level"), 0), 50.0);
    }
    QCOMPARE(w.findChild<QLineEdit *>(QStringLiteral("lineEdit_id"))->text(), QStringLiteral("Heath"));
    QVERIFY(QFile::exists(first));
}

void TestMainWindowRecorder::defaultReloadAsksFirst()
{
    MainWindow w;
    auto *reload = w.findChild<QAbstractButton *>(QStringLiteral("pushButton_17"));
    reload->setEnabled(true);
    const QString file = config(QStringLiteral("recorderconfig2"));
    writeIniString({file}, cfg, QStringLiteral("samplerate"), QStringLiteral("1"));

    answerNextQuestion(QMessageBox::No);
    reload->click();
    QCOMPARE(readIniInt(file, cfg, QStringLiteral("samplerate"), 0), 1);

    // A folder that takes no file: told as not loaded, and no file changed.
    {
        MountedFolder readOnly = MountedFolder::readOnly(QFileInfo(file).path());
        if (readOnly.active()) {
            answerNextQuestion(QMessageBox::Yes);
            reload->click();
            QCOMPARE(w.statusBar()->currentMessage(),
                     QStringLiteral("Default RECORDER settings not loaded - Recorder configuration cannot be written"));
            QCOMPARE(readIniInt(file, cfg, QStringLiteral("samplerate"), 0), 1);
        }
    }

    answerNextQuestion(QMessageBox::Yes);
    reload->click();
    QCOMPARE(readIniInt(file, cfg, QStringLiteral("samplerate"), 0), 250000);
}

// The station's own keys of every recorder configuration file, by "section/key".
QMap<QString, QString> stationKeys(const QString &file)
{
    QMap<QString, QString> keys;
    const QStringList names{"Configuration/basedirectory", "Configuration/name0",    "Configuration/TestSignal_hour",
                            "Configuration/hfrom02",       "Configuration/fpegel0",  "Configuration/fullscalespl0",
                            "TrgCal/level",                "TrgCal/ref",             "FileNameMode/prefix",
                            "TimeTable/Latitude"};
    for (const QString &name : names)
        keys.insert(name, readIniString(file, name.section('/', 0, 0), name.section('/', 1), QStringLiteral("absent")));
    return keys;
}

// A window in a process of its own runs the remote default reload; it is killed once all ten
// files are replaced, before its reload has ended. Every file holds the station's keys then, not
// the factory's, and the next start leaves no staged copy behind.
void TestMainWindowRecorder::killedDefaultReloadLeavesTheStationsKeys()
{
    storeCalibratedMicrophone();
    QMap<QString, QMap<QString, QString>> before;
    {
        MainWindow w;
        writeIniString(allConfigs(), QStringLiteral("FileNameMode"), QStringLiteral("prefix"),
                       QStringLiteral("Heath_|"));
        writeIniInt(allConfigs(), cfg, QStringLiteral("TestSignal_hour"), 9);
        writeIniDouble(allConfigs(), QStringLiteral("TimeTable"), QStringLiteral("Latitude"), 47.5);
        w.loadRecorderSettings();
        for (const QString &file : allConfigs())
            before.insert(file, stationKeys(file));
    }
    QCOMPARE(before.first().value(QStringLiteral("FileNameMode/prefix")), QStringLiteral("Heath_|"));
    // A recorder setting of the factory's that the reload puts back: it marks a replaced file.
    writeIniInt(allConfigs(), cfg, QStringLiteral("samplerate"), 1);
    const auto allReplaced = [] {
        for (const QString &file : allConfigs()) {
            if (readIniInt(file, cfg, QStringLiteral("samplerate"), 0) != 250000)
                return false;
        }
        return true;
    };

    QProcess reload;
    reload.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    reload.start(QCoreApplication::applicationFilePath(), {QStringLiteral("--reload-defaults")});
    QVERIFY(reload.waitForStarted(30000));
    const auto end = qScopeGuard([&reload] {
        if (reload.state() != QProcess::NotRunning) {
            ::kill(pid_t(reload.processId()), SIGKILL);
            reload.waitForFinished(10000);
        }
    });
    QTRY_VERIFY_WITH_TIMEOUT(allReplaced(), 120000);
    QCOMPARE(reload.state(), QProcess::Running);
    QVERIFY(::kill(pid_t(reload.processId()), SIGKILL) == 0);
    QVERIFY(reload.waitForFinished(30000));
    QVERIFY2(!reload.readAllStandardOutput().contains("reloaded"), "the reload ended before the kill");

    for (const QString &file : allConfigs()) {
        QCOMPARE(stationKeys(file), before.value(file));
        QCOMPARE(readIniInt(file, cfg, QStringLiteral("samplerate"), 0), 250000);
    }
    MainWindow next;
    QCOMPARE(QDir(appData()).entryList({QStringLiteral(".*.save-*")}, QDir::Files | QDir::Hidden), QStringList());
    QCOMPARE(next.findChild<QLineEdit *>(QStringLiteral("lineEdit_id"))->text(), QStringLiteral("Heath"));
}

void TestMainWindowRecorder::remoteRestarts()
{
    MainWindow w;
    const QString file = config(QStringLiteral("recorderconfig3"));
    auto *startDelay = w.findChild<QSpinBox *>(QStringLiteral("spinBox_21"));
    auto *stopDelay = w.findChild<QSpinBox *>(QStringLiteral("spinBox_19"));

    w.setRemotePeriods(0, 800, 0, -30);
    w.restartRelativMonitoring();
    QCOMPARE(startDelay->value(), 720);
    QCOMPARE(stopDelay->value(), -30);
    QCOMPARE(readIniInt(file, cfg, QStringLiteral("hfrom00"), 0), 10012);
    QCOMPARE(readIniInt(file, cfg, QStringLiteral("mfrom00"), 0), 10000);
    QCOMPARE(readIniInt(file, cfg, QStringLiteral("hto00"), 0), 10000);
    QCOMPARE(readIniInt(file, cfg, QStringLiteral("mto00"), 0), 9970);
    // Not started: the UltraSoundGates are still initialising.
    QVERIFY(!SettingsStore().value(settingkeys::monitoringIsRunning));

    // One bad value refuses the whole request.
    QFile before(file);
    QVERIFY(before.open(QIODevice::ReadOnly));
    const QByteArray unchanged = before.readAll();
    before.close();
    w.setRemotePeriods(21, 30, 5, 0, 6, 0, 7, 60);
    w.restartMonitoring2();
    QCOMPARE(w.statusBar()->currentMessage(), QStringLiteral("ERROR - Invalid period2 Argument"));
    QFile after(file);
    QVERIFY(after.open(QIODevice::ReadOnly));
    QCOMPARE(after.readAll(), unchanged);
    QCOMPARE(w.findChild<QComboBox *>(QStringLiteral("comboBox_2"))->currentIndex(), 1);

    w.setRemotePeriods(21, 30, 5, 15);
    w.restartMonitoring1();
    QCOMPARE(w.findChild<QComboBox *>(QStringLiteral("comboBox_2"))->currentIndex(), 0);
    for (const QString &f : allConfigs()) {
        QCOMPARE(readIniInt(f, cfg, QStringLiteral("enable00"), 0), 1);
        QCOMPARE(readIniInt(f, cfg, QStringLiteral("triggerand"), 0), 43);
        QCOMPARE(readIniInt(f, cfg, QStringLiteral("hfrom00"), 0), 21);
        QCOMPARE(readIniInt(f, cfg, QStringLiteral("mto00"), 0), 15);
    }
    QVERIFY(SettingsStore().value(settingkeys::enable00Absolute));
}

void TestMainWindowRecorder::playButtonStartsAndStopsRecorder()
{
    storeCalibratedMicrophone();
    qputenv("VESPERA_REC_INTERVAL_MS", "300");
    qputenv("VESPERA_REC_WRITE_MS", "200");
    qputenv("VESPERA_REC_AUDIO_MS", "40");
    MainWindow w;
    auto *play = w.findChild<QToolButton *>(QStringLiteral("toolButton_play"));
    auto *state = w.findChild<QLabel *>(QStringLiteral("label_state"));
    QCOMPARE(w.checkMonitoringStart(), QStringLiteral("UltraSoundGates are initializing"));
    w.enableMonitoringButton();
    QCOMPARE(w.checkMonitoringStart(), QStringLiteral("OK"));
    QVERIFY(play->isEnabled());
    QCOMPARE(state->text(), QStringLiteral("Monitoring is not running"));

    play->click();
    QTRY_COMPARE_WITH_TIMEOUT(state->text(), QStringLiteral("Monitoring is running"), 30000);
    QVERIFY(play->isChecked());
    QVERIFY(SettingsStore().value(settingkeys::monitoringIsRunning));
    const QString folder = drives::localPath(QStringLiteral("C:/Vigil/ch1/"));
    QTRY_VERIFY_WITH_TIMEOUT(!QDir(folder).entryList({QStringLiteral("*.wav")}).isEmpty(), 15000);
    QVERIFY(!w.findChild<QLineEdit *>(QStringLiteral("lineEdit_ch1"))->isEnabled());

    play->click();
    QTRY_COMPARE_WITH_TIMEOUT(state->text(), QStringLiteral("Monitoring is not running"), 30000);
    QVERIFY(!play->isChecked());
    QVERIFY(!SettingsStore().value(settingkeys::monitoringIsRunning));
    QVERIFY(w.findChild<QLineEdit *>(QStringLiteral("lineEdit_ch1"))->isEnabled());
    QVERIFY(!QFile::exists(config(QStringLiteral("recorderconfig0_temp"))));
}

void TestMainWindowRecorder::remoteRequestsAndReloadWhileRecording()
{
    StationState().setValue(QStringLiteral("usg/devices"), QStringLiteral("single"));
    storeCalibratedMicrophone();
    MainWindow w;
    auto *play = w.findChild<QToolButton *>(QStringLiteral("toolButton_play"));
    auto *state = w.findChild<QLabel *>(QStringLiteral("label_state"));
    writeIniString(allConfigs(), cfg, QStringLiteral("basedirectory"), QStringLiteral("C:/Bats/"));
    writeIniString(allConfigs(), cfg, QStringLiteral("name0"), QStringLiteral("north"));
    w.loadRecorderSettings();
    // A request the start check refuses changes nothing and tells why.
    w.setRemotePeriods(22, 30, 5, 15);
    QCOMPARE(w.requestRemoteRestart(int(recorderchecks::RemoteRequest::OnePeriod), 100),
             QStringLiteral("Monitoring cannot be started - UltraSoundGates are initializing"));
    QVERIFY(readIniInt(config(QStringLiteral("recorderconfig0")), cfg, QStringLiteral("hfrom00"), 0) != 22);
    w.enableMonitoringButton();
    play->click();
    QTRY_COMPARE_WITH_TIMEOUT(state->text(), QStringLiteral("Monitoring is running"), 30000);
    const qint64 first = childRecorderPid();
    QVERIFY(first > 0);
    const QString file = config(QStringLiteral("recorderconfig0"));
    QFile before(file);
    QVERIFY(before.open(QIODevice::ReadOnly));
    const QByteArray unchanged = before.readAll();
    before.close();

    // A bad period is refused before anything is stopped, and the refusal goes back.
    w.setRemotePeriods(21, 30, 5, 0, 6, 0, 7, 60);
    QCOMPARE(w.requestRemoteRestart(int(recorderchecks::RemoteRequest::TwoPeriods), 100),
             QStringLiteral("ERROR - Invalid period2 Argument"));
    QTest::qWait(300);
    QVERIFY(play->isChecked());
    QCOMPARE(state->text(), QStringLiteral("Monitoring is running"));
    QCOMPARE(childRecorderPid(), first);
    QFile after(file);
    QVERIFY(after.open(QIODevice::ReadOnly));
    QCOMPARE(after.readAll(), unchanged);

    // An accepted one stops monitoring and starts it again with the new period.
    w.setRemotePeriods(21, 30, 5, 15);
    QCOMPARE(w.requestRemoteRestart(int(recorderchecks::RemoteRequest::OnePeriod), 100), QString());
    QTRY_VERIFY_WITH_TIMEOUT(childRecorderPid() > 0 && childRecorderPid() != first, 45000);
    QTRY_COMPARE_WITH_TIMEOUT(state->text(), QStringLiteral("Monitoring is running"), 30000);
    QCOMPARE(readIniInt(file, cfg, QStringLiteral("hfrom00"), 0), 21);
    QCOMPARE(readIniInt(file, cfg, QStringLiteral("mto00"), 0), 15);

    // The remote default reload ends the recorder, whose end reloads the form from the fresh
    // defaults meanwhile: names and base directory must survive all the same.
    w.loadQCSRemote();
    for (const QString &f : allConfigs()) {
        QCOMPARE(readIniString(f, cfg, QStringLiteral("basedirectory"), QString()),
                 QStringLiteral("C:/Bats/"));
        QCOMPARE(readIniString(f, cfg, QStringLiteral("name0"), QString()), QStringLiteral("north"));
    }
    QCOMPARE(w.findChild<QLineEdit *>(QStringLiteral("lineEdit_ch1"))->text(), QStringLiteral("north"));
    QCOMPARE(w.findChild<QLabel *>(QStringLiteral("label_baseDirectory_2"))->text(),
             QStringLiteral("C:/Bats/"));
}

void TestMainWindowRecorder::remoteReloadLetsTheRecordingFinish_data()
{
    // How long the recorder takes to end on the close request (the bound is 10 s).
    QTest::addColumn<int>("closeMs");
    QTest::newRow("closes") << 0;
    QTest::newRow("takes longer than the bound") << 15000;
}

// The SMS reload comes while a recording is written: the recorder is asked to close, as a stop
// asks, and finishes the recording before the defaults go in. One that takes longer than the
// bound is ended hard, and the status bar and the remote log say so.
void TestMainWindowRecorder::remoteReloadLetsTheRecordingFinish()
{
    QFETCH(int, closeMs);
    storeCalibratedMicrophone();
    const QByteArray writeMs = qgetenv("VESPERA_REC_WRITE_MS");
    const auto restore = qScopeGuard([writeMs] {
        qputenv("VESPERA_REC_WRITE_MS", writeMs);
        qunsetenv("VESPERA_REC_CLOSE_MS");
    });
    // Recordings that grow for a good while.
    qputenv("VESPERA_REC_WRITE_MS", "20000");
    if (closeMs > 0)
        qputenv("VESPERA_REC_CLOSE_MS", QByteArray::number(closeMs));
    // Only this test's recordings: others end their recorders hard on purpose.
    const QString channel = drives::localPath(QStringLiteral("C:/Vigil/ch1/"));
    QVERIFY(QDir(channel).removeRecursively());
    MainWindow w;
    auto *play = w.findChild<QToolButton *>(QStringLiteral("toolButton_play"));
    auto *state = w.findChild<QLabel *>(QStringLiteral("label_state"));
    w.enableMonitoringButton();
    play->click();
    QTRY_COMPARE_WITH_TIMEOUT(state->text(), QStringLiteral("Monitoring is running"), 30000);
    QString growing;
    QTRY_VERIFY_WITH_TIMEOUT(!(growing = growingRecording(channel)).isEmpty(), 60000);

    const qint64 from = QFileInfo(remoteLogPath()).size();
    QSignalSpy shown(w.statusBar(), &QStatusBar::messageChanged);
    w.loadQCSRemote();
    QCOMPARE(childRecorderPid(), qint64(0));
    QTRY_COMPARE_WITH_TIMEOUT(state->text(), QStringLiteral("Monitoring is not running"), 30000);
    QVERIFY(QFileInfo(growing).size() > 44);
    const QString endedHard = QStringLiteral("Recorder did not close within 10 s - ending it");
    const QStringList told = closeMs > 0 ? QStringList{endedHard} : QStringList();
    QCOMPARE(remoteLogEntries(from).filter(endedHard), told);
    QCOMPARE(shownTexts(shown).filter(endedHard), told);
    if (closeMs > 0)
        return;
    for (const QString &name : QDir(channel).entryList({QStringLiteral("*.wav")}, QDir::Files)) {
        const qint64 audioBytes = QFileInfo(channel + name).size() - 44;
        QCOMPARE(headerDataSize(channel + name), audioBytes);
        QCOMPARE(wavbuild::sndfileFrameCount(channel + name), audioBytes / 2);
    }
}

void TestMainWindowRecorder::refusedResumeShowsTheTruth()
{
    // Monitoring ran before the restart, but the station has no valid calibration.
    SettingsStore().setValue(settingkeys::monitoringIsRunning, true);
    MainWindow w;
    auto *play = w.findChild<QToolButton *>(QStringLiteral("toolButton_play"));
    auto *state = w.findChild<QLabel *>(QStringLiteral("label_state"));
    w.enableMonitoringButton();
    QCOMPARE(state->text(), QStringLiteral("Monitoring is running"));
    w.startMonitoringSettings();
    QVERIFY(!SettingsStore().value(settingkeys::monitoringIsRunning));
    QVERIFY(!play->isChecked());
    QVERIFY(state->text() != QStringLiteral("Monitoring is running"));
}

// The recorder's installation is gone when monitoring that ran is resumed: before the box that
// waits for a person, the status bar and the remote log tell why nothing runs.
void TestMainWindowRecorder::resumeWithTheRecorderGoneIsTold()
{
    storeCalibratedMicrophone();
    QFile entries(StationRoot::installedProgramsFile());
    QVERIFY(entries.open(QIODevice::ReadOnly));
    const QByteArray installed = entries.readAll();
    entries.close();
    const auto reinstall = qScopeGuard([&] {
        QVERIFY(entries.open(QIODevice::WriteOnly | QIODevice::Truncate));
        QCOMPARE(entries.write(installed), qint64(installed.size()));
        entries.close();
    });
    QVERIFY(entries.open(QIODevice::WriteOnly | QIODevice::Truncate));
    const QByteArray gone = "[64-bit/RecorderUsgh]\nDisplayName=RECORDER USGH\nInstallLocation=" +
                            QFile::encodeName(QStringLiteral(VESPERA_TEST_BIN_DIR)) + "/uninstalled/\n";
    QCOMPARE(entries.write(gone), qint64(gone.size()));
    entries.close();
    SettingsStore().setValue(settingkeys::monitoringIsRunning, true);
    MainWindow w;
    w.enableMonitoringButton();
    const qint64 from = QFileInfo(remoteLogPath()).size();
    const QString refusal = QStringLiteral("Monitoring cannot be started - Recorder Software not found");
    QSignalSpy shown(w.statusBar(), &QStatusBar::messageChanged);
    int boxes = 0;
    QStringList toldAtTheBox;
    QStringList shownAtTheBox;
    QTimer answer;
    connect(&answer, &QTimer::timeout, this, [&] {
        auto *box = qobject_cast<QMessageBox *>(QApplication::activeModalWidget());
        if (!box || box->text() != QStringLiteral("Recorder Software not found"))
            return;
        if (boxes++ == 0) {
            toldAtTheBox = remoteLogEntries(from);
            shownAtTheBox = shownTexts(shown);
        }
        box->button(QMessageBox::Ok)->click();
    });
    answer.start(50);
    w.startMonitoringSettings();
    answer.stop();
    QCOMPARE(boxes, 1);
    QCOMPARE(toldAtTheBox.filter(QStringLiteral("Recorder Software not found")), QStringList{refusal});
    QCOMPARE(shownAtTheBox.filter(QStringLiteral("Recorder Software not found")), QStringList{refusal});
    QVERIFY(!SettingsStore().value(settingkeys::monitoringIsRunning));
    QCOMPARE(remoteLogEntries(from).filter(QStringLiteral("Recorder Software not found")), QStringList{refusal});
}

void TestMainWindowRecorder::crashedRecorderIsPowerCycledAndRestarted()
{
    storeCalibratedMicrophone();
    MainWindow w;
    auto *play = w.findChild<QToolButton *>(QStringLiteral("toolButton_play"));
    auto *state = w.findChild<QLabel *>(QStringLiteral("label_state"));
    const QString usbPower = QStringLiteral("outputs/usbPower");
    // Port words this window sends to the IO-Warrior 24; pin 10 is the USB power.
    QSignalSpy ports(&w, &MainWindow::signalSetIOWarriorPorts);
    auto usbBit = [](const QList<QVariant> &args) { return (args.at(0).toInt() >> 10) & 1; };
    auto lastUsbBit = [&] { return ports.isEmpty() ? -1 : usbBit(ports.last()); };
    // USB power comes on 5 s after construction, once the device is open.
    QTRY_COMPARE_WITH_TIMEOUT(lastUsbBit(), 1, 45000);
    w.enableMonitoringButton();
    play->click();
    QTRY_COMPARE_WITH_TIMEOUT(state->text(), QStringLiteral("Monitoring is running"), 30000);
    const qint64 first = childRecorderPid();
    QVERIFY(first > 0);

    // A crash while monitoring runs: USB power off after 1 s, on after 7 s, restart after 13 s.
    ports.clear();
    // The device set as the file watchers are told of it: the UltraSoundGates leave with the
    // USB power and come back with it.
    QSignalSpy sets(&w, &MainWindow::setFilenumberThread);
    auto setSeen = [&](int value, int from) {
        for (int i = from; i < sets.size(); ++i) {
            if (sets.at(i).last().toInt() == value)
                return i;
        }
        return -1;
    };
    QVERIFY(::kill(static_cast<pid_t>(first), SIGKILL) == 0);
    QTRY_VERIFY_WITH_TIMEOUT(std::any_of(ports.cbegin(), ports.cend(),
                                         [&](const QList<QVariant> &a) { return usbBit(a) == 0; }),
                             30000);
    QTRY_COMPARE_WITH_TIMEOUT(lastUsbBit(), 1, 30000);
    // The simulated device follows, however busy its worker is.
    QTRY_COMPARE_WITH_TIMEOUT(stationOutput(usbPower), QStringLiteral("on"), 60000);
    QTRY_VERIFY_WITH_TIMEOUT(childRecorderPid() > 0 && childRecorderPid() != first, 36000);
    QTRY_COMPARE_WITH_TIMEOUT(state->text(), QStringLiteral("Monitoring is running"), 30000);
    QVERIFY(play->isChecked());
    QVERIFY(SettingsStore().value(settingkeys::monitoringIsRunning));
    const int gone = setSeen(0, 0);
    QVERIFY(gone >= 0);
    QVERIFY(setSeen(1, gone) > gone);
}

void TestMainWindowRecorder::pluggedDeviceIsPowerCycledAndRecordedWith_data()
{
    remoteReloadLetsTheRecordingFinish_data();
}

void TestMainWindowRecorder::pluggedDeviceIsPowerCycledAndRecordedWith()
{
    QFETCH(int, closeMs);
    const auto restore = qScopeGuard([] { qunsetenv("VESPERA_REC_CLOSE_MS"); });
    if (closeMs > 0)
        qputenv("VESPERA_REC_CLOSE_MS", QByteArray::number(closeMs));
    {
        SettingsStore store;
        for (int channel = 1; channel <= 2; ++channel) {
            store.setValue(settingkeys::channelSetting(settingkeys::calibrationTestsigLevel, channel), -20.0);
            store.setValue(settingkeys::channelSetting(settingkeys::calibrationReferenceSignalLevel, channel), 94.0);
        }
    }
    qputenv("VESPERA_REC_INTERVAL_MS", "300");
    // Recordings that grow for a good while, so that the plug-in comes during one.
    qputenv("VESPERA_REC_WRITE_MS", "20000");
    qputenv("VESPERA_REC_AUDIO_MS", "40");
    const QString first = drives::localPath(QStringLiteral("C:/Vigil/ch1/"));
    QVERIFY(QDir(first).removeRecursively());
    StationState station;
    station.setValue(QStringLiteral("usg/devices"), QStringLiteral("single"));
    MainWindow w;
    auto *play = w.findChild<QToolButton *>(QStringLiteral("toolButton_play"));
    auto *state = w.findChild<QLabel *>(QStringLiteral("label_state"));
    QSignalSpy ports(&w, &MainWindow::signalSetIOWarriorPorts);
    auto usbBit = [](const QList<QVariant> &args) { return (args.at(0).toInt() >> 10) & 1; };
    auto lastUsbBit = [&] { return ports.isEmpty() ? -1 : usbBit(ports.last()); };
    QTRY_COMPARE_WITH_TIMEOUT(lastUsbBit(), 1, 45000);
    w.startMonitoringSettings(); // ends the start-up phase
    w.enableMonitoringButton();
    play->click();
    QTRY_COMPARE_WITH_TIMEOUT(state->text(), QStringLiteral("Monitoring is running"), 30000);
    const qint64 recorder = childRecorderPid();
    QVERIFY(recorder > 0);
    const QString second = drives::localPath(QStringLiteral("C:/Vigil/ch2/"));
    // Only this run's recordings (an earlier row recorded there).
    QVERIFY(QDir(second).removeRecursively());
    QString growing;
    QTRY_VERIFY_WITH_TIMEOUT(!(growing = growingRecording(first)).isEmpty(), 60000);

    // A second single-channel device is plugged in: one power cycle, then monitoring restarts
    // with the two-channel configuration 22 s later. The recorder finishes the recording under
    // way; one that takes longer than the bound is ended hard, and that is told.
    ports.clear();
    const qint64 from = QFileInfo(remoteLogPath()).size();
    QSignalSpy shown(w.statusBar(), &QStatusBar::messageChanged);
    station.setValue(QStringLiteral("usg/devices"), QStringLiteral("2*single"));
    QTRY_VERIFY_WITH_TIMEOUT(std::any_of(ports.cbegin(), ports.cend(),
                                         [&](const QList<QVariant> &a) { return usbBit(a) == 0; }),
                             30000);
    const QString endedHard = QStringLiteral("Recorder did not close within 10 s - ending it");
    if (closeMs > 0) {
        QTRY_COMPARE_WITH_TIMEOUT(remoteLogEntries(from).filter(endedHard), QStringList{endedHard}, 30000);
        QCOMPARE(shownTexts(shown).filter(endedHard), QStringList{endedHard});
        QTRY_VERIFY_WITH_TIMEOUT(!processAlive(recorder), 10000);
        return;
    }
    QTRY_VERIFY_WITH_TIMEOUT(childRecorderPid() != recorder, 15000);
    QCOMPARE(headerDataSize(growing), QFileInfo(growing).size() - 44);
    QCOMPARE(wavbuild::sndfileFrameCount(growing), (QFileInfo(growing).size() - 44) / 2);
    QTRY_COMPARE_WITH_TIMEOUT(lastUsbBit(), 1, 30000);
    QTRY_VERIFY_WITH_TIMEOUT(childRecorderPid() > 0 && childRecorderPid() != recorder, 75000);
    QTRY_COMPARE_WITH_TIMEOUT(state->text(), QStringLiteral("Monitoring is running"), 30000);
    QTRY_VERIFY_WITH_TIMEOUT(!QDir(second).entryList({QStringLiteral("*.wav")}).isEmpty(), 30000);
    int cycles = 0;
    for (int i = 1; i < ports.size(); ++i)
        cycles += usbBit(ports.at(i - 1)) == 1 && usbBit(ports.at(i)) == 0;
    QCOMPARE(cycles + (usbBit(ports.first()) == 0 ? 1 : 0), 1);
    QCOMPARE(remoteLogEntries(from).filter(endedHard), QStringList());
    QCOMPARE(shownTexts(shown).filter(endedHard), QStringList());
}

// A start finds a recorder of this station that no window started (left by a killed program),
// slow to close: it is ended hard after the bound, the status bar and the remote log say so,
// and the start goes on.
void TestMainWindowRecorder::leftoverRecorderEndedHardIsTold()
{
    StationState().setValue(QStringLiteral("usg/devices"), QStringLiteral("single"));
    storeCalibratedMicrophone();
    QProcess leftover;
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert(QStringLiteral("VESPERA_REC_CLOSE_MS"), QStringLiteral("15000"));
    leftover.setProcessEnvironment(environment);
    leftover.setStandardOutputFile(QProcess::nullDevice());
    leftover.start(QStringLiteral(VESPERA_TEST_BIN_DIR "/rec_usgh"), QStringList());
    QVERIFY(leftover.waitForStarted(5000));
    const qint64 pid = leftover.processId();
    MainWindow w;
    auto *play = w.findChild<QToolButton *>(QStringLiteral("toolButton_play"));
    auto *state = w.findChild<QLabel *>(QStringLiteral("label_state"));
    w.enableMonitoringButton();
    const qint64 from = QFileInfo(remoteLogPath()).size();
    QSignalSpy shown(w.statusBar(), &QStatusBar::messageChanged);
    play->click();
    QTRY_COMPARE_WITH_TIMEOUT(state->text(), QStringLiteral("Monitoring is running"), 60000);
    QCOMPARE(leftover.state(), QProcess::NotRunning);
    const QString endedHard =
        QStringLiteral("Recorder of an earlier run did not close within 10 s - ended hard (process %1)").arg(pid);
    QCOMPARE(remoteLogEntries(from).filter(QStringLiteral("Recorder of an earlier run")), QStringList{endedHard});
    QCOMPARE(shownTexts(shown).filter(QStringLiteral("Recorder of an earlier run")), QStringList{endedHard});
    play->click();
    QTRY_COMPARE_WITH_TIMEOUT(state->text(), QStringLiteral("Monitoring is not running"), 30000);
}

// The remote default reload in a window of its own, for a test to kill it on the way.
int reloadDefaults(int argc, char **argv)
{
    QApplication app(argc, argv);
    MainWindow w;
    std::printf("reloading\n");
    std::fflush(stdout);
    const QString why = w.loadQCSRemote();
    std::printf("reloaded %s\n", qPrintable(why));
    std::fflush(stdout);
    return 0;
}

int main(int argc, char **argv)
{
    if (argc > 1 && qstrcmp(argv[1], "--reload-defaults") == 0)
        return reloadDefaults(argc, argv);
    QApplication app(argc, argv);
    TestMainWindowRecorder test;
    QTEST_SET_MAIN_SOURCE_PATH
    return QTest::qExec(&test, argc, argv);
}
#include "test_mainwindow_recorder.moc"
