// The main window's backup: the daily run with its lock, the button, the switch and the time, the
// result and the drive display; the drive events; opening logs and folders with the desktop.
#include "app/mainformchild.h"
#include "app/mainwindow.h"
#include "app/settings/settingsstore.h"
#include "platform/drives/drives.h"
#include "platform/station/stationroot.h"
#include "platform/usb/devicechange.h"
#include "tests/app/settingsdisk.h"
#include "tests/platform/mountedfolder.h"

#include <QAbstractEventDispatcher>
#include <QApplication>
#include <QDir>
#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QPushButton>
#include <QStatusBar>
#include <QTimeEdit>
#include <QUrl>
#include <QtTest>

namespace {

// Makes the parent folders first, so callers can name a file in a folder that does not exist yet.
// An existing file is replaced. A failed check leaves this helper only; the calling test is marked
// as failed but runs on.
void put(const QString &path, const QByteArray &data)
{
    QDir().mkpath(QFileInfo(path).absolutePath());
    QFile f(path);
    QVERIFY(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
    f.write(data);
}

// Turns a path on a station drive, such as "D:/", into the folder that stands for it on this
// machine. The tests need it wherever they touch the disk themselves, while the texts and signals
// of the window keep the drive form.
QString local(const QString &drivePath)
{
    return drives::localPath(drivePath);
}

// A file that cannot be opened reads as "missing", which keeps it apart from an empty one.
QByteArray get(const QString &path)
{
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray("missing");
}

// The window sees a backup drive D: of 8 GB with freeGb free (or none at all).
void showBackupDrive(MainWindow &w, double freeGb, bool present = true)
{
    welcome::DiskSpaces d;
    d.backupDrivePresent = present;
    d.freeD = freeGb;
    d.totalD = 8;
    // The lambda holds its own copy, because the window asks for the figures after this function
    // has returned.
    w.setDiskSpaceSource([d] { return d; });
}

} // namespace

class TestMainWindowBackup : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void init();
    void cleanup();

    void dailyBackupOncePerMinute();
    void dailyBackupRefusedWithoutDrive();
    void recordingBeingWrittenIsCopiedByAFollowUp();
    void followUpNotKeptIsNotPromised();
    void failedCopyReportedAsError();
    void buttonRefusedOnFullDrive();
    void switchWarnsAndStores_data();
    void switchWarnsAndStores();
    void failedSettingsSaveIsTold_data();
    void failedSettingsSaveIsTold();
    void nearlyFullDiskKeepsTheSettingsFile();
    void driveEventsFollowTheDrive();
    void fullDriveArrivesAndDevicesChange();
    void opensLogsAndFolders_data();
    void opensLogsAndFolders();
    void backupDirectoryButton();

private:
    // Finds a child of the main form by its object name. A wrong name ends the whole program
    // through qFatal, so callers use the result without a null check.
    template <typename T> static T *widget(MainWindow &w, const char *name)
    {
        T *child = mainFormChild<T>(&w, QLatin1String(name));
        if (!child)
            qFatal("no widget %s", name);
        return child;
    }
    static QStringList texts(const QSignalSpy &spy);
    // Presses a button whose slot shows a modal box; returns the box's text ("" when none came).
    static QString pressAndReadBox(QPushButton *button);
    // Returns the first visible message box among the top-level windows, or null. It serves boxes
    // that are shown without blocking; those that block the click need pressAndReadBox.
    static QMessageBox *passingBox();
    // Sets the clock before it calls the routine, since the window reads the time through the
    // function given to setBackupClock. The ticks can therefore jump by seconds or days without
    // any waiting.
    static void tick(MainWindow &w, QDateTime &now, const QDateTime &at);
};

void TestMainWindowBackup::initTestCase()
{
    // Follow-ups of a run that left recordings still being written come 1 s after it.
    qputenv("VESPERA_BACKUP_FOLLOWUP_MS", "1000");
    QVERIFY(StationRoot::prepare(QStringLiteral(VESPERA_TEST_BIN_DIR)));
}

// Each test starts from cleared settings, an empty D:, no E: and a base directory with one log and
// one finished recording. Tests that need a missing or blocked drive change this before they make
// their window.
void TestMainWindowBackup::init()
{
    SettingsStore store;
    store.settings().clear();
    // Written out at once, because the windows and the checks read the settings through store
    // objects of their own.
    store.sync();
    QDir(local(QStringLiteral("D:/"))).removeRecursively();
    QDir(local(QStringLiteral("E:/"))).removeRecursively();
    QVERIFY(QDir().mkpath(local(QStringLiteral("D:/"))));
    QDir(local(QStringLiteral("C:/Vigil"))).removeRecursively();
    put(local(QStringLiteral("C:/Vigil/rectimelog.txt")), "log");
    put(local(QStringLiteral("C:/Vigil/ch1/a.wav")), "recording");
}

// Some boxes have no parent, so they outlive the window of their test. Left alone, they would be
// found by passingBox in the next one.
void TestMainWindowBackup::cleanup()
{
    const QWidgetList widgets = QApplication::topLevelWidgets();
    for (QWidget *w : widgets) {
        if (qobject_cast<QMessageBox *>(w))
            delete w;
    }
}

// Lists the first argument of each recorded signal in the order of arrival, so positions in the
// list can be compared.
QStringList TestMainWindowBackup::texts(const QSignalSpy &spy)
{
    QStringList list;
    for (const QList<QVariant> &args : spy)
        list << args.at(0).toString();
    return list;
}

// A modal box runs its own event loop inside click, which does not return until the box is closed.
// The timer is therefore started first: it fires within that loop, notes "title|text" and accepts
// the box. When no box opens, click returns without an event loop, the timer dies unfired with
// this function and the text stays empty.
QString TestMainWindowBackup::pressAndReadBox(QPushButton *button)
{
    QString text;
    QTimer timer;
    timer.setSingleShot(true);
    connect(&timer, &QTimer::timeout, [&text] {
        if (auto *box = qobject_cast<QMessageBox *>(QApplication::activeModalWidget())) {
            text = box->windowTitle() + QLatin1Char('|') + box->text();
            box->accept();
        }
    });
    timer.start(0);
    button->click();
    return text;
}

QMessageBox *TestMainWindowBackup::passingBox()
{
    const QWidgetList widgets = QApplication::topLevelWidgets();
    for (QWidget *w : widgets) {
        auto *box = qobject_cast<QMessageBox *>(w);
        if (box && box->isVisible())
            return box;
    }
    return nullptr;
}

void TestMainWindowBackup::tick(MainWindow &w, QDateTime &now, const QDateTime &at)
{
    now = at;
    QVERIFY(QMetaObject::invokeMethod(&w, "thirtySecRoutine"));
}

void TestMainWindowBackup::dailyBackupOncePerMinute()
{
    MainWindow w;
    QDateTime now;
    w.setBackupClock([&now] { return now; });
    QSignalSpy runs(&w, &MainWindow::signalRunBackup);
    QSignalSpy log(&w, &MainWindow::signalWriteLog);
    QSignalSpy shown(w.statusBar(), &QStatusBar::messageChanged);
    widget<QGroupBox>(w, "groupBox_backup")->setChecked(true);
    widget<QTimeEdit>(w, "timeEdit_backup")->setTime(QTime(16, 0));

    // A fixed date works because the window takes its time from the test's clock and not from the
    // system.
    const QDate day(2026, 6, 1);
    // One tick before the set minute, four within it and one after it must lead to a single run.
    // Without the lock, each of the four at 16:00 would start its own.
    tick(w, now, QDateTime(day, QTime(15, 59, 53)));
    for (int s : {5, 21, 37, 53})
        tick(w, now, QDateTime(day, QTime(16, 0, s)));
    tick(w, now, QDateTime(day, QTime(16, 1, 9)));
    QCOMPARE(runs.size(), 1);
    QCOMPARE(runs.at(0).at(0).toString(), QStringLiteral("C:/Vigil/"));
    QCOMPARE(runs.at(0).at(1).toString(), QStringLiteral("D:/Vigil_Backup/"));
    QCOMPARE(texts(log).count(QStringLiteral("Backup")), 1);
    QVERIFY(texts(log).contains(QStringLiteral("Running backup...")));

    // The result arrives through the event loop, so the test has to keep it turning until the text
    // is there.
    QTRY_VERIFY(texts(log).contains(QStringLiteral("Backup executed")));
    QVERIFY(!texts(log).contains(QStringLiteral("Backup error - Check Backup Drive D:/")));
    // The two messages must follow each other directly, "finished" first.
    QCOMPARE(texts(log).indexOf(QStringLiteral("Backup finished")) + 1,
             texts(log).indexOf(QStringLiteral("Backup executed")));
    QVERIFY(texts(shown).contains(QStringLiteral("Backup executed")));
    QVERIFY(QFile::exists(local(QStringLiteral("D:/Vigil_Backup/rectimelog.txt"))));
    QVERIFY(QFile::exists(local(QStringLiteral("D:/Vigil_Backup/ch1/a.wav"))));
    auto *state = widget<QLabel>(w, "label_2");
    QCOMPARE(state->text(), QStringLiteral("Drive D:/ ready for Backup"));
    QCOMPARE(state->styleSheet(), QStringLiteral("QLabel { color : rgb(122,184,0);}"));
    QVERIFY(widget<QLabel>(w, "label_73")->text().endsWith(QStringLiteral(" GB")));
    QVERIFY(widget<QLabel>(w, "label_73")->toolTip().startsWith(QStringLiteral("Free Disc Space on D:/: ")));
    QVERIFY(widget<QPushButton>(w, "pushButton")->isEnabled());

    // The lock is released two minutes later; the next day runs again.
    QVERIFY(QMetaObject::invokeMethod(&w, "sperrBackup"));
    // The release is called by hand above, which spares the test the two minutes. The tick at
    // 16:00:02 of the next day then finds the lock open.
    tick(w, now, QDateTime(day.addDays(1), QTime(16, 0, 2)));
    QCOMPARE(runs.size(), 2);

    // Switched off: nothing.
    QVERIFY(QMetaObject::invokeMethod(&w, "sperrBackup"));
    // The lock was released just before, so only the switch can hold back the next run.
    widget<QGroupBox>(w, "groupBox_backup")->setChecked(false);
    tick(w, now, QDateTime(day.addDays(2), QTime(16, 0, 2)));
    QCOMPARE(runs.size(), 2);
}

// A recording still being written at the daily backup is copied whole by a follow-up of that run,
// and the run says it left one. One that stays open is tried a bounded number of times, then left
// for the next backup.
void TestMainWindowBackup::recordingBeingWrittenIsCopiedByAFollowUp()
{
    const QString path = local(QStringLiteral("C:/Vigil/ch1/rec.wav"));
    const QString copy = local(QStringLiteral("D:/Vigil_Backup/ch1/rec.wav"));
    QFile recording(path);
    QVERIFY(recording.open(QIODevice::WriteOnly));
    // The file stays open for writing during the first run; flush brings its 44 bytes to the disk,
    // so the backup meets a file that has content but is not finished.
    QCOMPARE(recording.write(QByteArray(44, 'h')), qint64(44));
    QVERIFY(recording.flush());
    MainWindow w;
    QDateTime now;
    w.setBackupClock([&now] { return now; });
    QSignalSpy runs(&w, &MainWindow::signalRunBackup);
    QSignalSpy log(&w, &MainWindow::signalWriteLog);
    widget<QGroupBox>(w, "groupBox_backup")->setChecked(true);
    widget<QTimeEdit>(w, "timeEdit_backup")->setTime(QTime(16, 0));
    tick(w, now, QDateTime(QDate(2026, 6, 1), QTime(16, 0, 5)));
    QCOMPARE(runs.size(), 1);
    QTRY_VERIFY(texts(log).contains(QStringLiteral(
        "Backup executed - 1 recording still being written, left for the follow-up backup in 1 min")));
    // The closed recording is copied in the same run that leaves the open one out, and no partial
    // copy of the latter may appear.
    QVERIFY(QFile::exists(local(QStringLiteral("D:/Vigil_Backup/ch1/a.wav"))));
    QVERIFY(!QFile::exists(copy));
    // Kept where a restart of the program finds it.
    const QDateTime due =
        QDateTime::fromString(SettingsStore().value(settingkeys::backupFollowUpDue), Qt::ISODateWithMs);
    QVERIFY(due.isValid());
    // The due time should lie about 1000 ms ahead, as set in initTestCase. The check allows a
    // minute either way, so a slow machine does not fail it.
    QVERIFY(qAbs(QDateTime::currentDateTimeUtc().msecsTo(due) - 1000) < 60000);
    QCOMPARE(SettingsStore().value(settingkeys::backupFollowUpNumber), 1);

    // The recorder closes it before the follow-up comes.
    const QByteArray samples(200000, 's');
    QCOMPARE(recording.write(samples), qint64(samples.size()));
    recording.close();
    // The list is searched for the whole string, so the earlier "Backup executed - 1 recording..."
    // does not count. Only a run that left nothing behind writes the bare text.
    QTRY_VERIFY_WITH_TIMEOUT(texts(log).contains(QStringLiteral("Backup executed")), 15000);
    QCOMPARE(runs.size(), 2);
    // The copy must hold all 44 + 200000 bytes, not just those that were there at the first run.
    QCOMPARE(get(copy), get(path));
    // The follow-up that ran is kept no longer.
    QVERIFY(!SettingsStore().contains(settingkeys::backupFollowUpDue.name));
    QVERIFY(!SettingsStore().contains(settingkeys::backupFollowUpNumber.name));

    // Held open for good: the follow-ups stop after the last one, which says so.
    QFile held(local(QStringLiteral("C:/Vigil/ch1/held.wav")));
    QVERIFY(held.open(QIODevice::WriteOnly));
    QCOMPARE(held.write("RIFF"), qint64(4));
    QVERIFY(held.flush());
    // Cleared so that messages of the earlier runs cannot satisfy the wait below.
    log.clear();
    widget<QPushButton>(w, "pushButton")->click();
    QTRY_VERIFY_WITH_TIMEOUT(
        texts(log).contains(
            QStringLiteral("Backup executed - 1 recording still being written, left for the next backup")),
        30000);
    // Two runs from the first part, one from the button and five follow-ups make 8.
    QCOMPARE(runs.size(), 2 + 1 + 5);
    // More than twice the delay between follow-ups, so a sixth one would have shown up by now.
    QTest::qWait(2500);
    QCOMPARE(runs.size(), 8);
    QVERIFY(!QFile::exists(local(QStringLiteral("D:/Vigil_Backup/ch1/held.wav"))));
    QVERIFY(!SettingsStore().contains(settingkeys::backupFollowUpDue.name));
}

// A follow-up that cannot be kept in the settings would be lost by a restart of the program: it
// is not promised, and the run says why.
void TestMainWindowBackup::followUpNotKeptIsNotPromised()
{
    QFile recording(local(QStringLiteral("C:/Vigil/ch1/rec.wav")));
    QVERIFY(recording.open(QIODevice::WriteOnly));
    QCOMPARE(recording.write(QByteArray(44, 'h')), qint64(44));
    QVERIFY(recording.flush());
    MainWindow w;
    QSignalSpy runs(&w, &MainWindow::signalRunBackup);
    QSignalSpy log(&w, &MainWindow::signalWriteLog);
    QSignalSpy shown(w.statusBar(), &QStatusBar::messageChanged);
    // The window is made before the folder becomes read-only, so what fails is the saving of the
    // follow-up and not the start of the window.
    MountedFolder folder = MountedFolder::readOnly(QFileInfo(SettingsStore().settings().fileName()).path());
    if (!folder.active())
        QSKIP("this machine cannot make a folder read-only");
    widget<QPushButton>(w, "pushButton")->click();
    // The recordings that could be copied still count as executed; the text names the next backup
    // instead of a follow-up and adds the reason.
    const QString told = QStringLiteral("Backup executed - 1 recording still being written, left for the "
                                        "next backup - Settings cannot be written");
    QTRY_VERIFY_WITH_TIMEOUT(texts(log).contains(told), 15000);
    QVERIFY(texts(shown).contains(told));
    // Well past the follow-up time, no run came.
    QTest::qWait(3000);
    QCOMPARE(runs.size(), 1);
    // With the folder writable again, there must still be no due time in the settings.
    folder.release();
    QVERIFY(!SettingsStore().contains(settingkeys::backupFollowUpDue.name));
}

void TestMainWindowBackup::dailyBackupRefusedWithoutDrive()
{
    // Removed before the window is made, so the window never sees a drive.
    QVERIFY(QDir(local(QStringLiteral("D:/"))).removeRecursively());
    MainWindow w;
    QDateTime now;
    w.setBackupClock([&now] { return now; });
    QSignalSpy runs(&w, &MainWindow::signalRunBackup);
    QSignalSpy log(&w, &MainWindow::signalWriteLog);
    widget<QGroupBox>(w, "groupBox_backup")->setChecked(true);
    widget<QTimeEdit>(w, "timeEdit_backup")->setTime(QTime(16, 0));
    const QDate day(2026, 6, 1);
    // Four ticks in the set minute must bring one refusal, so a refused backup takes the lock just
    // as one that runs does.
    for (int s : {5, 21, 37, 53})
        tick(w, now, QDateTime(day, QTime(16, 0, s)));
    QCOMPARE(runs.size(), 0);
    const QString aborted =
        QStringLiteral("Backup aborted. No Drive D:/ available or no free Disc Space left.");
    QCOMPARE(texts(log).count(aborted), 1);
    // Read later in the remote log.
    QFile remoteLog(local(QStringLiteral("C:/Vigil/remotelog.txt")));
    QVERIFY(remoteLog.open(QIODevice::ReadOnly));
    // The tab before and the newline after the text make this match the end of a complete entry,
    // and it must be there once.
    QCOMPARE(QString::fromUtf8(remoteLog.readAll()).count(QLatin1Char('\t') + aborted + QLatin1Char('\n')),
             1);

    // The refusal must not last: with the drive back and the lock released, the next day's tick
    // starts a run.
    QVERIFY(QDir().mkpath(local(QStringLiteral("D:/"))));
    QVERIFY(QMetaObject::invokeMethod(&w, "sperrBackup"));
    tick(w, now, QDateTime(day.addDays(1), QTime(16, 0, 5)));
    QCOMPARE(runs.size(), 1);
    QTRY_VERIFY(texts(log).contains(QStringLiteral("Backup executed")));
}

void TestMainWindowBackup::failedCopyReportedAsError()
{
    // The backup folder cannot be made: every copy fails.
    put(local(QStringLiteral("D:/Vigil_Backup")), "a file in the way");
    // The window still finds the drive and free space on it, so the button is enabled and the
    // fault comes to light only during the copying.
    MainWindow w;
    QSignalSpy runs(&w, &MainWindow::signalRunBackup);
    QSignalSpy log(&w, &MainWindow::signalWriteLog);
    QSignalSpy shown(w.statusBar(), &QStatusBar::messageChanged);
    widget<QGroupBox>(w, "groupBox_backup")->setChecked(true);
    auto *button = widget<QPushButton>(w, "pushButton");
    QVERIFY(button->isEnabled());
    button->click();
    QCOMPARE(runs.size(), 1);
    // The button is locked as soon as the run is requested, before the event loop turns, so a
    // second click cannot start another run.
    QVERIFY(!button->isEnabled());
    // The button writes "Backup" with a capital where the daily run writes "Running backup...", so
    // the log tells the two apart.
    QVERIFY(texts(log).contains(QStringLiteral("Running Backup...")));
    QTRY_VERIFY(texts(log).contains(QStringLiteral("Backup error - Check Backup Drive D:/")));
    QVERIFY(!texts(log).contains(QStringLiteral("Backup executed")));
    QVERIFY(texts(shown).contains(QStringLiteral("Backup error - Check Backup Drive D:/")));
}

void TestMainWindowBackup::buttonRefusedOnFullDrive()
{
    MainWindow w;
    welcome::DiskSpaces full;
    full.freeC = 10;
    full.totalC = 20;
    full.backupDrivePresent = true;
    // The drive is reported as present, so its 0.005 GB of free space is the only ground for the
    // refusal.
    full.freeD = 0.005;
    full.totalD = 8;
    w.setDiskSpaceSource([full] { return full; });
    QSignalSpy runs(&w, &MainWindow::signalRunBackup);
    QSignalSpy log(&w, &MainWindow::signalWriteLog);
    widget<QGroupBox>(w, "groupBox_backup")->setChecked(true);
    widget<QPushButton>(w, "pushButton")->click();
    QCOMPARE(runs.size(), 0);
    QCOMPARE(texts(log).count(
                 QStringLiteral("Backup aborted. No Drive D:/ available or no free Disc Space left.")),
             1);
    QVERIFY(!texts(log).contains(QStringLiteral("Running Backup...")));
}

// An empty box text means that no box may appear. The rows cover a missing drive, one that is
// there but full, and one that is ready.
void TestMainWindowBackup::switchWarnsAndStores_data()
{
    QTest::addColumn<bool>("present");
    QTest::addColumn<double>("free");
    QTest::addColumn<QString>("box");
    QTest::addRow("no drive")
        << false << 0.0 << "No Backup Drive D:/ available.\nPlease insert Backup Drive to execute Backup.";
    QTest::addRow("full drive")
        << true << 0.004
        << "No free Disc Space available on Backup Drive D:/.\nPlease clean Disc Space to "
           "execute Backup.";
    QTest::addRow("ready") << true << 5.0 << "";
}

void TestMainWindowBackup::switchWarnsAndStores()
{
    QFETCH(bool, present);
    QFETCH(double, free);
    QFETCH(QString, box);
    MainWindow w;
    showBackupDrive(w, free, present);

    QVERIFY(QMetaObject::invokeMethod(&w, "on_groupBox_backup_clicked", Q_ARG(bool, true)));
    // The slot has already returned, so the box must be on screen without having blocked it. When
    // none is found, the null string compares equal to the empty text of the ready row.
    QMessageBox *shown = passingBox();
    QCOMPARE(shown ? shown->text() : QString(), box);
    if (shown) {
        QCOMPARE(shown->windowTitle(), QStringLiteral("Information"));
        QVERIFY(!shown->isModal());
        // Without a parent the box is not deleted together with the window; cleanup does it.
        QVERIFY(!shown->parent());
    }
    // The switch is stored in all three cases: the box only warns and does not undo the choice.
    QVERIFY(SettingsStore().value(settingkeys::backupOn));
    // Stored as the number 1 (older stations wrote true, which still reads as on).
    QCOMPARE(SettingsStore().settings().value(settingkeys::backupOn.name).toString(), QStringLiteral("1"));

    // Switched off, the buttons come back only for a drive that is there.
    widget<QPushButton>(w, "pushButton")->setEnabled(false);
    widget<QPushButton>(w, "pushButton_3")->setEnabled(false);
    // Both buttons were disabled by hand just before, so whatever enables them again is this call.
    QVERIFY(QMetaObject::invokeMethod(&w, "on_groupBox_backup_clicked", Q_ARG(bool, false)));
    QVERIFY(!SettingsStore().value(settingkeys::backupOn));
    QCOMPARE(SettingsStore().settings().value(settingkeys::backupOn.name).toString(), QStringLiteral("0"));
    // Puts in the older form by hand, to show that the typed read still takes it as on.
    SettingsStore().settings().setValue(settingkeys::backupOn.name, true);
    QVERIFY(SettingsStore().value(settingkeys::backupOn));
    // isEnabledTo looks for a widget explicitly disabled between the button and the window, so the
    // state of the window itself plays no part. The full drive counts as present, so its buttons
    // come back too.
    QCOMPARE(widget<QPushButton>(w, "pushButton")->isEnabledTo(&w), present);
    QCOMPARE(widget<QPushButton>(w, "pushButton_3")->isEnabledTo(&w), present);

    // The time is kept as two numbers: 3:45 becomes hour 3 and minute 45.
    QVERIFY(QMetaObject::invokeMethod(&w, "on_timeEdit_backup_userTimeChanged", Q_ARG(QTime, QTime(3, 45))));
    QCOMPARE(SettingsStore().value(settingkeys::backupHour), 3);
    QCOMPARE(SettingsStore().value(settingkeys::backupMin), 45);
}

// Each row names a slot that stores a setting when it is called. A new row also needs its own
// argument in the chain of the test, because the last branch takes any name left over.
void TestMainWindowBackup::failedSettingsSaveIsTold_data()
{
    QTest::addColumn<QString>("slot");
    QTest::newRow("backup switch") << "on_groupBox_backup_clicked";
    QTest::newRow("backup time") << "on_timeEdit_backup_userTimeChanged";
    QTest::newRow("weather sensor mode") << "slotConditionLogModeChanged";
    QTest::newRow("weather sensor port") << "slotOpenComPort";
}

void TestMainWindowBackup::failedSettingsSaveIsTold()
{
    QFETCH(QString, slot);
    MainWindow w;
    showBackupDrive(w, 5);
    // Made read-only only after the window stands, so the save in the slot is the one that fails.
    MountedFolder folder = MountedFolder::readOnly(QFileInfo(SettingsStore().settings().fileName()).path());
    if (!folder.active())
        QSKIP("this machine cannot make a folder read-only");
    QSignalSpy shown(w.statusBar(), &QStatusBar::messageChanged);
    const QByteArray name = slot.toLatin1();
    // invokeMethod matches the argument types against the slot's signature and returns false when
    // they differ, so each slot needs a call of its own.
    if (slot == QLatin1String("on_groupBox_backup_clicked"))
        QVERIFY(QMetaObject::invokeMethod(&w, name.constData(), Q_ARG(bool, true)));
    else if (slot == QLatin1String("on_timeEdit_backup_userTimeChanged"))
        QVERIFY(QMetaObject::invokeMethod(&w, name.constData(), Q_ARG(QTime, QTime(3, 45))));
    else if (slot == QLatin1String("slotConditionLogModeChanged"))
        QVERIFY(QMetaObject::invokeMethod(&w, name.constData(), Q_ARG(int, 2)));
    else
        QVERIFY(QMetaObject::invokeMethod(&w, name.constData(), Q_ARG(QString, QStringLiteral("COM7"))));
    // Released ahead of the check, because a failing check returns from the test at once.
    folder.release();
    QVERIFY2(texts(shown).contains(QStringLiteral("Settings cannot be written")), qPrintable(texts(shown).join('|')));
}

void TestMainWindowBackup::nearlyFullDiskKeepsTheSettingsFile()
{
    // The settings live on a disk of their own, with one page free and a file above one page.
    const SettingsOnASmallDisk disk;
    SKIP_WITHOUT_SMALL_DISK(disk);
    MainWindow w;
    showBackupDrive(w, 5);
    auto *box = widget<QGroupBox>(w, "groupBox_backup");
    QVERIFY(!box->isChecked());
    const QByteArray before = disk.bytes();
    // A file of more than 4096 bytes needs at least two pages, so a complete second copy cannot
    // fit into the single free one. The save must then fail without having touched the old file.
    QVERIFY(before.size() > 4096);
    QVERIFY(disk.fill(1));

    // Ticking "Daily Backup to Drive D:" as the user does.
    QSignalSpy shown(w.statusBar(), &QStatusBar::messageChanged);
    // setChecked does not emit clicked, which the user's click would, so the signal is sent
    // separately. Without it the slot that saves would not run.
    box->setChecked(true);
    QVERIFY(QMetaObject::invokeMethod(box, "clicked", Q_ARG(bool, true)));
    QCOMPARE(disk.bytes(), before);
    QVERIFY2(texts(shown).contains(QStringLiteral("Settings cannot be written")), qPrintable(texts(shown).join('|')));
    QVERIFY(disk.emptyAgain());
}

void TestMainWindowBackup::driveEventsFollowTheDrive()
{
    MainWindow w;
    QSignalSpy log(&w, &MainWindow::signalWriteLog);
    QSignalSpy shown(w.statusBar(), &QStatusBar::messageChanged);
    widget<QGroupBox>(w, "groupBox_backup")->setChecked(true);
    auto *state = widget<QLabel>(w, "label_2");
    auto *run = widget<QPushButton>(w, "pushButton");
    auto *open = widget<QPushButton>(w, "pushButton_3");

    // The simulated station's plug event: its D/ folder goes.
    QVERIFY(QDir(local(QStringLiteral("D:/"))).removeRecursively());
    // Nothing tells the window directly; it has to notice the missing folder itself, hence the
    // wait.
    QTRY_COMPARE(state->text(), QStringLiteral("No Backup Drive D:/ detected"));
    QCOMPARE(state->styleSheet(), QStringLiteral("QLabel { color : red;}"));
    QVERIFY(widget<QLabel>(w, "label_73")->text().isEmpty());
    QVERIFY(!run->isEnabled());
    QVERIFY(!open->isEnabled());
    // The second message replaces the first.
    const QStringList messages = texts(shown);
    QVERIFY(messages.indexOf(QStringLiteral("Removed Backup Drive D")) >= 0);
    // Both texts are looked up as whole strings, so the one without ":/" is not found inside the
    // other, and they must stand next to each other.
    QCOMPARE(messages.indexOf(QStringLiteral("Removed Backup Drive D:/")),
             messages.indexOf(QStringLiteral("Removed Backup Drive D")) + 1);
    QStringList expected{"USB Device Removed", "Removed Backup Drive D", "Removed Backup Drive D:/"};
    // Joining both lists with a bar and looking for one in the other checks that the three
    // messages come in this order with nothing between them. Other messages may stand before or
    // after.
    QVERIFY2(texts(log).join('|').contains(expected.join('|')), qPrintable(texts(log).join('|')));

    // Cleared so that the arrival is judged without the messages of the removal.
    log.clear();
    QVERIFY(QDir().mkpath(local(QStringLiteral("D:/"))));
    QTRY_COMPARE(state->text(), QStringLiteral("Drive D:/ ready for Backup"));
    QCOMPARE(state->styleSheet(), QStringLiteral("QLabel { color : rgb(122,184,0);}"));
    QVERIFY(widget<QLabel>(w, "label_73")->text().endsWith(QStringLiteral(" GB")));
    QVERIFY(run->isEnabled());
    QVERIFY(open->isEnabled());
    QVERIFY(texts(shown).contains(QStringLiteral("Inserted Backup Drive D:/")));
    expected = QStringList{"USB Device Inserted", "Inserted Backup Drive D:/"};
    QVERIFY2(texts(log).join('|').contains(expected.join('|')), qPrintable(texts(log).join('|')));

    // Another letter is only noted.
    log.clear();
    QVERIFY(QDir().mkpath(local(QStringLiteral("E:/"))));
    QTRY_VERIFY(texts(log).contains(QStringLiteral("USB Device Inserted")));
    // Looked at only after the insertion has been logged, since before that the absence of the
    // message would prove nothing.
    QVERIFY(!texts(log).contains(QStringLiteral("Inserted Backup Drive D:/")));
    QCOMPARE(state->text(), QStringLiteral("Drive D:/ ready for Backup"));
}

void TestMainWindowBackup::fullDriveArrivesAndDevicesChange()
{
    MainWindow w;
    widget<QGroupBox>(w, "groupBox_backup")->setChecked(true);
    // Set before the event is sent, because the display must show the space the drive has when it
    // arrives.
    showBackupDrive(w, 0.004);
    QSignalSpy log(&w, &MainWindow::signalWriteLog);

    // Through the GUI thread's dispatcher, as the system delivers it.
    devicechange::VolumeBroadcast volume;
    // One bit stands for each drive letter, beginning with A at bit 0, so bit 3 is D.
    volume.unitMask = 1u << 3;
    devicechange::NativeMessage msg;
    msg.message = devicechange::wmDeviceChange;
    msg.wParam = devicechange::dbtDeviceArrival;
    // The message carries only the address of the structure, which must stay alive during the
    // call. The filter runs before filterNativeEvent returns, so a local variable will do.
    msg.lParam = reinterpret_cast<qintptr>(&volume);
    long result = 0;
    // The result must be false: the window takes note of the event but does not swallow it.
    QVERIFY(
        !QAbstractEventDispatcher::instance()->filterNativeEvent(devicechange::eventType(), &msg, &result));
    QCOMPARE(widget<QLabel>(w, "label_2")->text(), QStringLiteral("No free Disc Space on Backup Drive D:/"));
    QVERIFY(!widget<QPushButton>(w, "pushButton")->isEnabled());
    // A full drive cannot take a backup, but its folder can still be opened, so only the run
    // button is locked.
    QVERIFY(widget<QPushButton>(w, "pushButton_3")->isEnabled());

    // This kind of message names no device, so it goes without a structure.
    msg.wParam = devicechange::dbtDevNodesChanged;
    msg.lParam = 0;
    log.clear();
    QAbstractEventDispatcher::instance()->filterNativeEvent(devicechange::eventType(), &msg, &result);
    QVERIFY(texts(log).contains(QStringLiteral("Device changed")));
}

// Channel 0 marks a button that does not belong to a channel. The prefix is the start of the text
// expected in the box, up to the opening quote of the path.
void TestMainWindowBackup::opensLogsAndFolders_data()
{
    QTest::addColumn<QString>("button");
    QTest::addColumn<QString>("target"); // below the base directory; %1 the channel folder
    QTest::addColumn<int>("channel");
    QTest::addColumn<QString>("prefix");
    QTest::addRow("recording log") << "pushButton_20"
                                   << "rectimelog.txt" << 0 << "Recording times file '";
    QTest::addRow("condition log") << "pushButton_24"
                                   << "conditionlog.txt" << 0 << "Log file '";
    QTest::addRow("channel 1") << "pushButton_36"
                               << "%1/%1.LOG" << 1 << "Log file '";
    QTest::addRow("channel 4") << "pushButton_9"
                               << "%1/%1.LOG" << 4 << "Log file '";
    QTest::addRow("microphone tests") << "pushButton_37"
                                      << "reference.txt" << 0 << "Reference file '";
    QTest::addRow("ai detector log") << "pushButton_openAiLog"
                                     << "aicalldetectorlog.txt" << 0 << "Ai Call Detector Log File '";
    // The empty target stands for the base directory itself.
    QTest::addRow("data directory") << "pushButton_openBaseDirectory"
                                    << "" << 0 << "Directory '";
}

void TestMainWindowBackup::opensLogsAndFolders()
{
    QFETCH(QString, button);
    QFETCH(QString, target);
    QFETCH(int, channel);
    QFETCH(QString, prefix);

    // A station root whose path a text-built URL would break.
    const QByteArray oldRoot = qgetenv("VESPERA_STATION_ROOT");
    // The guard puts the old root back even when a failing check leaves the test early; otherwise
    // the following tests would run in the odd folder.
    const auto restore = qScopeGuard([oldRoot] { qputenv("VESPERA_STATION_ROOT", oldRoot); });
    // In a URL put together as text, "#" would begin the fragment and "%" an escape, which would
    // cut or change the path. The window is made after this, so it works under the new root.
    qputenv("VESPERA_STATION_ROOT", oldRoot + "/odd #1 100%");
    QVERIFY(QDir().mkpath(local(QStringLiteral("C:/Vigil"))));

    MainWindow w;
    QList<QUrl> asked;
    bool opens = true;
    // Stands in for the desktop: it records the address and returns the flag, which is held by
    // reference so the test can turn success into failure later.
    w.setDesktopOpener([&](const QUrl &url) {
        asked << url;
        return opens;
    });
    // The channel folder comes from the field in the window. arg fills both places at once: a
    // field holding "abc" gives "abc/abc.LOG".
    if (channel > 0)
        target = target.arg(
            widget<QLineEdit>(w, qPrintable(QStringLiteral("lineEdit_ch%1").arg(channel)))->text());
    const QString drivePath = QStringLiteral("C:/Vigil/") + target;
    // The AI detector's log opens from the post-processing tab's own form.
    auto *b = button == QLatin1String("pushButton_openAiLog") ? w.findChild<QPushButton *>(button)
                                                               : widget<QPushButton>(w, qPrintable(button));
    QVERIFY(b);
    QVERIFY(b->isEnabled());

    // While the opener reports success, no box may appear.
    QCOMPARE(pressAndReadBox(b), QString());
    QCOMPARE(asked.size(), 1);
    QCOMPARE(asked.at(0), QUrl::fromLocalFile(local(drivePath)));
    // Turning the address back into a path must give the same folder or file. cleanPath removes
    // the trailing slash that the base directory has.
    QCOMPARE(QDir::cleanPath(asked.at(0).toLocalFile()), QDir::cleanPath(local(drivePath)));

    opens = false;
    // The base directory has no file to remove, so its row goes straight to the case of a target
    // that exists.
    if (!target.isEmpty()) {
        // With the opener failing, the text depends on whether the target is there: removed, it
        // "does not exist"; put back, it exists but could not be opened.
        QFile::remove(local(drivePath));
        QCOMPARE(pressAndReadBox(b),
                 QStringLiteral("Information|") + prefix + drivePath + QStringLiteral("' does not exist"));
        put(local(drivePath), "x");
    }
    QCOMPARE(pressAndReadBox(b), QStringLiteral("Information|") + prefix + drivePath +
                                     QStringLiteral("' exists, but the desktop could not open it"));
}

void TestMainWindowBackup::backupDirectoryButton()
{
    MainWindow w;
    QList<QUrl> asked;
    w.setDesktopOpener([&](const QUrl &url) {
        asked << url;
        return true;
    });
    widget<QGroupBox>(w, "groupBox_backup")->setChecked(true);
    auto *open = widget<QPushButton>(w, "pushButton_3");
    QVERIFY(open->isEnabled());
    open->click();
    // The box must not block, as the click has returned by now and the test can look for it.
    QMessageBox *box = passingBox();
    QVERIFY(box);
    QCOMPARE(
        box->text(),
        QStringLiteral(
            "Backup Directory on Drive D:/ does not exist.\nPlease run Backup to create Backup Directory."));
    QCOMPARE(box->icon(), QMessageBox::Information);
    // A folder that is not there must not be handed to the desktop at all.
    QVERIFY(asked.isEmpty());

    // Once the folder exists, the same button opens it, with a single request.
    QVERIFY(QDir().mkpath(local(QStringLiteral("D:/Vigil_Backup"))));
    open->click();
    QCOMPARE(asked.size(), 1);
    QCOMPARE(QDir::cleanPath(asked.at(0).toLocalFile()),
             QDir::cleanPath(local(QStringLiteral("D:/Vigil_Backup/"))));
}

// The window needs a full QApplication, which the log tests without widgets do not.
QTEST_MAIN(TestMainWindowBackup)
#include "test_mainwindow_backup.moc"
