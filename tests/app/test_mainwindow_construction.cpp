// The main window built on the simulated station: its workers run in their own threads, a
// recording written by the recorder stand-in reaches the welcome page's counts, and each
// post-processed recording meets the deletion mode.
#include "app/mainformchild.h"
#include "app/mainwindow.h"
#include "app/settings/settingsstore.h"
#include "app/unbuiltcontrols.h"
#include "app/workerthreads.h"
#include "devices/ioadcthread.h"
#include "bookkeeping/newrecording.h"
#include "platform/drives/drives.h"
#include "platform/ini/inifiles.h"
#include "platform/station/stationroot.h"
#include "sim/recorderstandin.h"

#include <QAbstractButton>
#include <QApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QLabel>
#include <QMessageBox>
#include <QMutex>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QThread>
#include <QTimer>
#include <QtTest>

#include <atomic>
#include <cmath>
#include <memory>

// Checks a real main window from the outside. A test that depends on settings writes them to a
// SettingsStore before it constructs the window, then drives the window through its signals,
// through slots called by name or by destroying it, and reads the outcome from labels, signal
// spies, files and message boxes. Settings and station folders outlast a single test, so the
// settings are emptied before each one and the backup test puts its drive folder back. The two
// shutdown tests destroy the window at a chosen moment; elsewhere it goes at the end of its scope.
class TestMainWindowConstruction : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void init();

    void workersRunInTheirOwnThreads();
    void shutDownGoesOnPastHungWorker();
    void closingTheWindowShutsDownInOrder();
    void backupDrivePanel();
    void newRecordingReachesWelcomeCounts();
    void writtenRecordingIsHandedToPostProcessing();
    // Qt Test pairs this with deletionModes by the _data suffix and runs the test once per row, so
    // the two names must change together.
    void deletionModes_data();
    void deletionModes();
    void failedRemovalShowsWarning();
    void fileInformation();
};

void TestMainWindowConstruction::initTestCase()
{
    // A failure in initTestCase makes Qt Test skip all the test functions, so nothing runs on a
    // station that was not prepared.
    QVERIFY(StationRoot::prepare(QStringLiteral(VESPERA_TEST_BIN_DIR)));
}

// Qt Test calls this before each test function and again before each data row, so a mode or switch
// stored by one row cannot reach the next.
void TestMainWindowConstruction::init()
{
    SettingsStore store;
    store.settings().clear();
    store.sync();
}

// Compares the names as an ordered list, so adding, removing or reordering a worker thread in the
// window means changing the list here too.
void TestMainWindowConstruction::workersRunInTheirOwnThreads()
{
    MainWindow w;
    const QList<WorkerThreads::Entry> &entries = w.workerThreads().entries();
    QStringList names;
    for (const WorkerThreads::Entry &e : entries) {
        names << e.name;
        QVERIFY(e.thread);
        QVERIFY2(e.thread->isRunning(), qPrintable(e.name));
        QVERIFY(e.thread != QThread::currentThread());
        QVERIFY(!e.workers.isEmpty());
        for (const QPointer<QObject> &worker : e.workers) {
            QVERIFY(worker);
            // A QObject's queued slots run in the thread it belongs to. A worker still belonging
            // to the main thread would do its work there, even with its own thread running.
            QCOMPARE(worker->thread(), e.thread.data());
        }
    }
    // In construction order: program log writer, MQTT worker, AI detector, weather sensor,
    // IO-Warrior, backup, file watcher, the two portal workers, e-mail worker, recording-time log
    // writer, solar charger.
    QCOMPARE(names, (QStringList{QStringLiteral("program log"), QStringLiteral("MQTT"), QStringLiteral("AI detector"),
                                 QStringLiteral("Weather sensor"), QStringLiteral("IO-Warrior"),
                                 QStringLiteral("backup"), QStringLiteral("file watcher"), QStringLiteral("portal"),
                                 QStringLiteral("e-mail"),
                                 QStringLiteral("recording-time log"), QStringLiteral("Solar charger")}));
}

// Blocks the file watcher's thread inside a call, so that its event loop cannot act on a request
// to quit, then checks that destroying the window gives up on it after a bounded wait.
void TestMainWindowConstruction::shutDownGoesOnPastHungWorker()
{
    auto w = std::make_unique<MainWindow>();
    // A QPointer turns null when its object is deleted, so the later check can tell whether the
    // thread object outlived the window.
    QPointer<QThread> watcherThread;
    QObject *watcher = nullptr;
    for (const WorkerThreads::Entry &e : w->workerThreads().entries()) {
        if (e.name == QLatin1String("file watcher")) {
            watcherThread = e.thread;
            watcher = e.workers.first();
        }
    }
    QVERIFY(watcherThread && watcher);
    // Atomic because the test and the watcher's thread both use them. The call below holds them by
    // reference, so it has to return before this function ends.
    std::atomic<bool> stuck{false};
    std::atomic<bool> release{false};
    // The watcher belongs to another thread, so this call is queued and returns at once; the loop
    // then runs over there and holds up that thread.
    QMetaObject::invokeMethod(watcher, [&] {
        stuck = true;
        while (!release)
            QThread::msleep(5);
    });
    // Without this wait the window could be destroyed before the loop has begun, and the thread
    // would end normally.
    QTRY_VERIFY(stuck);

    // Has to be set before the window goes. Qt Test also fails the test if the announced warning
    // never appears, so this checks for the message as well as silencing it.
    QTest::ignoreMessage(QtWarningMsg, QRegularExpression(QStringLiteral("file watcher did not finish")));
    QElapsedTimer elapsed;
    elapsed.start();
    w.reset();
    // The limit is a single wait plus 2000 ms of slack for ending everything else, so a second
    // worker using up its full wait would normally break it.
    QVERIFY2(elapsed.elapsed() < WorkerThreads::defaultWaitLimitMs + 2000,
             qPrintable(QString::number(elapsed.elapsed())));
    // Not terminated: it ends by itself once its slot returns.
    QVERIFY(watcherThread && watcherThread->isRunning());
    // Once released, the loop returns and the thread can end. The wait must come before the
    // delete, because destroying a QThread that is still running aborts the program. The window is
    // gone by now, so the test deletes the thread itself.
    release = true;
    QVERIFY(watcherThread->wait(5000));
    delete watcherThread.data();
}

// What a user does: close the window. The event loop ends by itself, and destroying the window,
// as the program then does, closes the IO-Warrior before the periodic routine stops, and ends
// the IO-Warrior thread before the other threads, which end after the routine has stopped.
void TestMainWindowConstruction::closingTheWindowShutsDownInOrder()
{
    // A plain pointer, because the window has to outlive the event loop below and be deleted at a
    // point the test picks.
    auto *w = new MainWindow();
    QObject *ioWorker = nullptr;
    for (const WorkerThreads::Entry &e : w->workerThreads().entries()) {
        if (e.name == QLatin1String("IO-Warrior"))
            ioWorker = e.workers.first();
    }
    QVERIFY(ioWorker);
    // The cast relies on the first worker of the IO-Warrior entry being an IOADCThread. Waiting
    // for its opened signal makes sure that the shutdown starts with the device open.
    QSignalSpy opened(static_cast<IOADCThread *>(ioWorker), &IOADCThread::signalIOWarriorOpened);
    w->show();
    QVERIFY(QTest::qWaitForWindowExposed(w));
    QTRY_VERIFY_WITH_TIMEOUT(opened.count() > 0, 10000);

    // The periodic routine's timer: the window's timer with the routine's interval.
    QTimer *routine = nullptr;
    // The timer is recognised only by its 16000 ms interval and by being active, so a change to
    // the routine's interval has to be repeated here. If several timers match, the last one found
    // is used.
    for (QTimer *t : w->findChildren<QTimer *>()) {
        if (t->interval() == 16000 && t->isActive())
            routine = t;
    }
    QVERIFY(routine);

    // Taken now, because the entries cannot be read once the window is deleted.
    const int threadCount = w->workerThreads().entries().size();
    // The finished handlers run in the threads that are ending, so several threads may add to the
    // list at the same time.
    QMutex mutex;
    QStringList events;
    auto note = [&](const QString &event) {
        QMutexLocker lock(&mutex);
        events << event;
    };
    // A direct connection runs the handler during the emit, so the note shows the routine's state
    // at that very moment. A queued one would be delivered later, after the state had changed.
    connect(w, &MainWindow::signalCloseIOWarrior, this, [&] {
        note(QStringLiteral("close IO-Warrior, routine %1").arg(routine->isActive() ? "on" : "off"));
    }, Qt::DirectConnection);
    for (const WorkerThreads::Entry &e : w->workerThreads().entries()) {
        // Copied into the handler by value, since it runs while the window and its entries are
        // being torn down.
        const QString name = e.name;
        connect(e.thread, &QThread::finished, this, [&, name] {
            note(name + QStringLiteral(" ended, routine ") + (routine->isActive() ? "on" : "off"));
        }, Qt::DirectConnection);
    }

    QTimer::singleShot(200, w, &QWidget::close);
    QCOMPARE(qApp->exec(), 0); // the last window closed ends the event loop
    QVERIFY2(events.isEmpty(), qPrintable(events.join(QLatin1Char('|')))); // nothing ends before the window goes
    delete w;

    QMutexLocker lock(&mutex);
    const QString all = events.join(QLatin1Char('|'));
    // Every worker thread ended, and the IO-Warrior was asked to close once.
    QCOMPARE(events.size(), threadCount + 1);
    // The close requests go out while the routine still runs; the device threads (whose workers
    // end on their close request) end before the other workers; the log writer goes last.
    const int close = events.indexOf(QStringLiteral("close IO-Warrior, routine on"));
    QVERIFY2(close >= 0, qPrintable(all));
    const QStringList devices{QStringLiteral("IO-Warrior"), QStringLiteral("Weather sensor"),
                              QStringLiteral("Solar charger")};
    // The start values lie outside the list, so the first match of either kind replaces them. If
    // the close request is event 0 and the three devices are events 1 to 3, lastDevice ends at 3
    // and firstOther at 4, and the order holds.
    int lastDevice = -1;
    int firstOther = events.size();
    for (int i = 0; i < events.size(); ++i) {
        // The close request is no thread's end; without this skip it would count as one of the
        // other workers.
        if (i == close)
            continue;
        // Keeps what stands before " ended": "MQTT ended, routine off" gives "MQTT".
        const QString name = events[i].section(QStringLiteral(" ended"), 0, 0);
        if (devices.contains(name)) {
            lastDevice = i;
        } else {
            firstOther = qMin(firstOther, i);
            QVERIFY2(events[i].endsWith(QStringLiteral("routine off")), qPrintable(all));
        }
    }
    QVERIFY2(lastDevice < firstOther, qPrintable(all));
    QCOMPARE(events.last(), QStringLiteral("program log ended, routine off"));
}

// Builds one window with the drive folder present and one without it. Each has its own scope, so
// the first is destroyed before the folder is removed.
void TestMainWindowConstruction::backupDrivePanel()
{
    const QString d = drives::driveFolder(QLatin1Char('D'));
    QVERIFY(QDir(d).exists());
    {
        MainWindow w;
        auto *state = mainFormChild<QLabel>(&w, QStringLiteral("label_2"));
        QCOMPARE(state->text(), QStringLiteral("Drive D:/ ready for backup"));
        QVERIFY(mainFormChild<QLabel>(&w, QStringLiteral("label_73"))->text().endsWith(QStringLiteral(" GB")));
        // Enabled by a usable drive, unless the backup is not built yet: then disabled, saying so.
        for (const char *name : {"pushButton", "pushButton_3"}) {
            auto *button = mainFormChild<QAbstractButton>(&w, QLatin1String(name));
            const bool built = UnbuiltControls::reachesReceiver(button);
            QCOMPARE(button->isEnabled(), built);
            if (!built)
                QVERIFY(button->toolTip().startsWith(QStringLiteral("Not available yet")));
        }
    }
    QVERIFY(QDir(d).removeRecursively());
    {
        MainWindow w;
        auto *state = mainFormChild<QLabel>(&w, QStringLiteral("label_2"));
        QCOMPARE(state->text(), QStringLiteral("No backup drive D:/ detected"));
        QCOMPARE(state->styleSheet(), QStringLiteral("QLabel { color : red;}"));
        QVERIFY(mainFormChild<QLabel>(&w, QStringLiteral("label_73"))->text().isEmpty());
        QVERIFY(!mainFormChild<QWidget>(&w, QStringLiteral("pushButton"))->isEnabled());
        QVERIFY(!mainFormChild<QWidget>(&w, QStringLiteral("pushButton_3"))->isEnabled());
    }
    // Puts the drive back for the tests that follow, as the station is prepared only once.
    QVERIFY(QDir().mkpath(d));
}

void TestMainWindowConstruction::newRecordingReachesWelcomeCounts()
{
    {
        SettingsStore store;
        // Stored before the window exists, so that its constructor already finds monitoring
        // switched on.
        store.setValue(settingkeys::monitoringIsRunning, true);
    }
    MainWindow w;
    QSignalSpy requests(&w, &MainWindow::signalPostProcessFile);

    QTemporaryDir appData;
    const QString config = appData.filePath(QStringLiteral("recorderconfig0.ini"));
    const QStringList files{config};
    const QString cfg = QStringLiteral("Configuration");
    QVERIFY(writeIniString(files, cfg, QStringLiteral("basedirectory"), QStringLiteral("C:/Vigil/")));
    QVERIFY(writeIniString(files, cfg, QStringLiteral("name0"), QStringLiteral("bats")));
    QVERIFY(writeIniInt(files, cfg, QStringLiteral("triggerand"), 0));
    QVERIFY(writeIniInt(files, cfg, QStringLiteral("samplerate"), 96000));

    RecorderStandIn::Timing timing;
    // A trigger every 600 ms with 300 ms of writing gives several recordings within the 15 seconds
    // allowed below.
    timing.triggerIntervalMs = 600;
    timing.writeDurationMs = 300;
    timing.audioMs = 100;
    RecorderStandIn recorder(timing);
    // The folder must exist before the watchers are activated, so that they have something to take
    // as a baseline.
    QDir().mkpath(drives::localPath(QStringLiteral("C:/Vigil/bats")));
    // The test emits the window's own signals in place of the code that normally would. The folder
    // is announced first, and only then are the watchers activated.
    emit w.setFilenumberThread(QStringLiteral("C:/Vigil/"), QStringLiteral("bats"), QString(), QString(),
                               QString(), 1);
    emit w.activateFileWatchers();
    // The watcher takes the (empty) folder as its baseline before the recorder starts.
    QTest::qWait(200);
    recorder.onCommand(QStringLiteral("config ") + config);
    recorder.onCommand(QStringLiteral("start"));

    auto *count = w.findChild<QLabel *>(QStringLiteral("label_files_1"));
    // The back-reference requires the total and the increase to be equal and not zero: "3 (+3)"
    // matches, "0 (+0)" and "3 (+2)" do not. They are equal because the folder started out empty.
    const QRegularExpression counted(QStringLiteral("^([1-9]\\d*) \\(\\+\\1\\)$"));
    QTRY_VERIFY_WITH_TIMEOUT(counted.match(count->text()).hasMatch(), 15000);
    QVERIFY(w.findChild<QLabel *>(QStringLiteral("label_filesTime"))
                ->text()
                .startsWith(QStringLiteral("Today ")));
    recorder.onCommand(QStringLiteral("stop "));

    QVERIFY(!requests.isEmpty());
    // Only the first request is examined, since the recorder may have finished more files by the
    // time the count is seen.
    const QList<QVariant> first = requests.first();
    const QString path = first.at(1).toString();
    QVERIFY2(path.startsWith(drives::localPath(QStringLiteral("C:/Vigil/bats/"))), qPrintable(path));
    QVERIFY(path.endsWith(QStringLiteral(".wav")));
    QCOMPARE(first.at(2).toInt(), 1);
}

// Calls the two slots directly, without watcher or recorder. The start of writing must not lead to
// a request; the end of writing must lead to exactly one, carrying the stored AI settings.
void TestMainWindowConstruction::writtenRecordingIsHandedToPostProcessing()
{
    {
        SettingsStore store;
        store.setValue(settingkeys::aiOn, true);
        store.setValue(settingkeys::aiDetectionThreshold, 0.65);
        store.setValue(settingkeys::aiMinimumCallDistance, 25);
        store.setValue(settingkeys::aiDetectorStep, 8);
    }
    MainWindow w;
    QSignalSpy requests(&w, &MainWindow::signalPostProcessFile);
    QSignalSpy mqtt(&w, &MainWindow::sendMqttMessage);
    // Slots called by name are looked up at run time, so a renamed slot or a changed parameter
    // type shows up as a false return, not as a build error. Window and test share a thread, so
    // the slot has finished when the call returns.
    QVERIFY(QMetaObject::invokeMethod(&w, "slotNewFileWriting", Q_ARG(QString, QStringLiteral("/x/a.wav")),
                                      Q_ARG(int, 3)));
    QVERIFY(requests.isEmpty());
    QVERIFY(QMetaObject::invokeMethod(&w, "slotNewFileWritten", Q_ARG(QString, QStringLiteral("/x/a.wav")),
                                      Q_ARG(int, 3)));
    QCOMPARE(requests.size(), 1);
    const QList<QVariant> r = requests.first();
    QCOMPARE(r.at(1).toString(), QStringLiteral("/x/a.wav"));
    QCOMPARE(r.at(2).toInt(), 3);
    // Arguments 3 to 6 are the settings stored above, in order: AI on, threshold, minimum call
    // distance and detector step. The threshold is stored as a double and compared as a float.
    QCOMPARE(r.at(3).toBool(), true);
    QCOMPARE(r.at(4).toFloat(), 0.65f);
    QCOMPARE(r.at(5).toInt(), 25);
    QCOMPARE(r.at(6).toInt(), 8);
    // No MQTT client yet: the triggering states are not sent.
    QVERIFY(mqtt.isEmpty());
}

// An empty species stands for a missing result. With AI on that means a failed analysis, which
// modes 1 to 3 all keep; with AI off it is the normal case, and mode 3 removes the file. The last
// two rows differ only in that switch.
void TestMainWindowConstruction::deletionModes_data()
{
    QTest::addColumn<int>("mode");
    QTest::addColumn<bool>("aiOn");
    QTest::addColumn<QString>("species");
    QTest::addColumn<bool>("removed");

    QTest::newRow("0 keeps") << 0 << true << "No Call" << false;
    QTest::newRow("1 removes No Call") << 1 << true << "No Call" << true;
    QTest::newRow("1 keeps a call") << 1 << true << "Pipistrellus pipistrellus" << false;
    QTest::newRow("1 with AI off keeps") << 1 << false << "No Call" << false;
    QTest::newRow("1 keeps a failed analysis") << 1 << true << "" << false;
    QTest::newRow("2 removes a call") << 2 << true << "Myotis daubentonii" << true;
    QTest::newRow("2 keeps No Call") << 2 << true << "No Call" << false;
    QTest::newRow("2 with AI off keeps") << 2 << false << "Myotis daubentonii" << false;
    QTest::newRow("2 keeps a failed analysis") << 2 << true << "" << false;
    QTest::newRow("3 keeps a failed analysis") << 3 << true << "" << false;
    QTest::newRow("3 removes with AI off") << 3 << false << "" << true;
}

void TestMainWindowConstruction::deletionModes()
{
    QFETCH(int, mode);
    QFETCH(bool, aiOn);
    QFETCH(QString, species);
    QFETCH(bool, removed);
    {
        SettingsStore store;
        store.setValue(settingkeys::aiDeleteFiles, mode);
        store.setValue(settingkeys::aiOn, aiOn);
    }
    // Built after the settings are stored, so that the window works with this row's mode and AI
    // switch.
    MainWindow w;
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("rec.wav"));
    {
        QFile f(path);
        QVERIFY(f.open(QIODevice::WriteOnly));
        f.write("RIFF");
    }
    // A failed analysis reports a NaN length.
    const float length = species.isEmpty() ? std::nanf("") : 1.5f;
    QVERIFY(QMetaObject::invokeMethod(&w, "sendFileInfo", Q_ARG(QString, path), Q_ARG(int, 1),
                                      Q_ARG(QDateTime, QDateTime::currentDateTime()), Q_ARG(int, 250000),
                                      Q_ARG(int, 16), Q_ARG(float, length), Q_ARG(QString, species)));
    // Checks the file on disk first and then the bare decision function with the same input, so
    // that the window and the rule cannot drift apart unnoticed.
    QCOMPARE(!QFile::exists(path), removed);
    QCOMPARE(newrecording::deletionFor(mode, aiOn, species).remove, removed);
}

void TestMainWindowConstruction::failedRemovalShowsWarning()
{
    {
        SettingsStore store;
        // The AI switch is left at its default on purpose of the outcome: with AI on, the empty
        // species sent below would count as a failed analysis, mode 3 would keep the file and no
        // warning would appear.
        store.setValue(settingkeys::aiDeleteFiles, 3);
    }
    MainWindow w;
    // The folder does not exist, so the removal is bound to fail.
    const QString gone = QStringLiteral("/nonexistent-folder/rec.wav");
    for (int attempt = 0; attempt < 2; ++attempt)
        QVERIFY(QMetaObject::invokeMethod(&w, "sendFileInfo", Q_ARG(QString, gone), Q_ARG(int, 1),
                                          Q_ARG(QDateTime, QDateTime::currentDateTime()), Q_ARG(int, 250000),
                                          Q_ARG(int, 16), Q_ARG(float, 1.0f), Q_ARG(QString, QString())));
    int boxes = 0;
    // The boxes are searched for among the application's top-level widgets, and hidden ones are
    // passed over.
    for (QWidget *top : QApplication::topLevelWidgets()) {
        auto *box = qobject_cast<QMessageBox *>(top);
        if (!box || !box->isVisible())
            continue;
        ++boxes;
        QCOMPARE(box->windowTitle(), QStringLiteral("Warning"));
        QCOMPARE(box->text(), QStringLiteral("The File ") + gone + QStringLiteral(" could not be deleted."));
        QCOMPARE(box->icon(), QMessageBox::Warning);
        // A modal box run in its own event loop would hold up the slot until somebody answered it,
        // which must not happen at an unattended station.
        QVERIFY(!box->isModal());
    }
    // One box per failed attempt.
    QCOMPARE(boxes, 2);
}

void TestMainWindowConstruction::fileInformation()
{
    const QDateTime date(QDate(2026, 6, 1), QTime(21, 15, 0));
    // Fixes the exact text, including indentation, alphabetical keys and the final line break. The
    // path is cut down to the file name, and an empty species is written as the deactivated text.
    QCOMPARE(newrecording::fileInfoJson(QStringLiteral("C:/Vigil/bats/Vigil_20260601_211500.wav"), 2, date,
                                        250000, 16, 1.5f, QString()),
             QStringLiteral("{\n"
                            "    \"bits\": 16,\n"
                            "    \"channel\": 2,\n"
                            "    \"date\": \"2026-06-01 21:15:00\",\n"
                            "    \"filename\": \"Vigil_20260601_211500.wav\",\n"
                            "    \"length\": 1.5,\n"
                            "    \"samplerate\": 250000,\n"
                            "    \"species\": \"AI Call Detector Deactivated\"\n"
                            "}\n"));
    // The length is a float widened to double, so 0.1f is written as 0.10000000149011612, whereas
    // 1.5 above is exact in binary and stays short.
    QVERIFY(
        newrecording::fileInfoJson(QStringLiteral("a.wav"), 1, date, 1, 1, 0.1f, QStringLiteral("No Call"))
            .contains(QStringLiteral(
                "\"length\": 0.10000000149011612,\n    \"samplerate\": 1,\n    \"species\": \"No Call\"")));
}

// Supplies main() with the QApplication that widgets need. The class is declared in a .cpp file,
// so its generated moc code has to be included below it.
QTEST_MAIN(TestMainWindowConstruction)
#include "test_mainwindow_construction.moc"
