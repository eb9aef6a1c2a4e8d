// MainWindow: the backup to drive D: with its worker, the drive events that follow the backup
// drive, and opening the logs and folders with the desktop.

#include "app/mainwindow.h"
#include "app/settings/periodicroutine.h"
#include "app/settings/settingsstore.h"
#include "app/workerthreads.h"
#include "bookkeeping/backupstate.h"
#include "bookkeeping/myusbeventhandler.h"
#include "bookkeeping/runbackupthread.h"
#include "platform/drives/drives.h"
#include "platform/drives/volumemonitor.h"
#include "platform/usb/devicechange.h"
#include "platform/usb/usbchangemonitor.h"
#include "platform/winsys/childprocess.h"
#include "remote/statemessages.h"

#include "ui_mainwindow.h"

#include <QAbstractEventDispatcher>
#include <QDir>
#include <QFileInfo>
#include <QLoggingCategory>
#include <QMessageBox>
#include <QStatusBar>
#include <QThread>
#include <QTimer>
#include <QUrl>

// Ties the backup worker to the window. The starts in this code go through runBackupNow, which
// queues a BackupRequester and emits signalRunBackup; slotBackupFinished takes the oldest
// requester off again, shows the state of the drive and may schedule a follow-up for recordings
// left out. Follow-ups are kept in the settings, so that resumeBackupFollowUp can go on with one
// after a restart. Drive events and settings changes end in slotBackupChanged, which publishes the
// backup state. createBackupWorker has to run before a start, since it connects the signal to the
// worker.
Q_LOGGING_CATEGORY(lcBackupMain, "vespera.bookkeeping.backup")

namespace {

// A drive path, not a local one: it has to pass through drives::localPath before the file system
// sees it.
const QString backupFolder = QStringLiteral("D:/Vigil_Backup/");
const QString greenLabel = QStringLiteral("QLabel { color : rgb(122,184,0);}");
const QString redLabel = QStringLiteral("QLabel { color : red;}");
const QString abortedText =
    QStringLiteral("Backup aborted. No Drive D:/ available or no free Disc Space left.");

// An information box without parent that does not block and closes itself after 30 s.
void showPassingInformation(const QString &text)
{
    auto *box = new QMessageBox(QMessageBox::Information, QStringLiteral("Information"), text);
    box->setAttribute(Qt::WA_DeleteOnClose);
    box->setModal(false);
    box->show();
    // The box is also the timer's context object: closed by hand earlier it is deleted, and the
    // timer then calls nothing.
    QTimer::singleShot(30000, box, &QWidget::close);
}

} // namespace

// ---- backup ----

void MainWindow::createBackupWorker()
{
    QThread *thread = threads->create(QStringLiteral("backup"));
    auto *worker = new runBackupThread;
    // The worker copies between local folders: the drive paths are mapped in its own thread.
    connect(this, &MainWindow::signalRunBackup, worker, [worker](QString base, QString target) {
        // Even this refusal has to report: runBackupNow has queued a requester, and without a
        // finished signal it would stay in the queue and be paired with the result of the next
        // run.
        if (base.isEmpty()) {
            // No base directory yet: nothing may be taken for it (an empty path is the working folder).
            emit worker->finished(false, 0);
            return;
        }
        worker->process(drives::localPath(base), drives::localPath(target));
    });
    connect(worker, &runBackupThread::finished, this, &MainWindow::slotBackupFinished);
    // Only a positive number replaces the waiting time of follow-ups: 2000 makes it two seconds,
    // while an unset variable, 0 or text that is no number leaves backupFollowUpMs as it is.
    bool ok = false;
    const int followUpMs = qEnvironmentVariableIntValue("VESPERA_BACKUP_FOLLOWUP_MS", &ok);
    if (ok && followUpMs > 0)
        backupFollowUpMs = followUpMs;
    // The connections above were made before the move and still cross the threads properly,
    // because an automatic connection chooses between a direct and a queued call at each emit.
    threads->move(worker, thread);
    thread->start();
    backupWorker = worker;
}

// Calls the worker directly from the caller's thread. A queued call would have to wait behind a
// process() that is still running in the worker's thread, and so come too late to stop it.
void MainWindow::stopBackupWorker()
{
    if (backupWorker)
        backupWorker->requestStop();
}

// Replaces the clock that backup() compares with the set time; an empty function brings the system
// clock back. The due times of follow-ups and lastBackupTime stay on the system clock.
void MainWindow::setBackupClock(std::function<QDateTime()> clock)
{
    backupClock = std::move(clock);
}

// A missing drive and an unknown free space both give 0.0. The comparison of freeD with itself is
// false only for NaN, so callers and the published state get a plain number.
double MainWindow::backupDriveFree() const
{
    const welcome::DiskSpaces d = diskSpaceSource();
    return d.backupDrivePresent && d.freeD == d.freeD ? d.freeD : 0.0;
}

// Tests neither drive nor space; the callers here do that first. The queue entry has to be made
// before the signal goes out, because results carry no sender and are matched by order: with A and
// B queued, the first finished belongs to A.
void MainWindow::runBackupNow(const BackupRequester &by)
{
    backupRequesters.append(by);
    // The worker makes the backup folder on the drive; a drive that is gone is never made here.
    emit signalRunBackup(baseDirectory, backupFolder);
}

// Has to be called at least once within the set minute. Hour and minute are compared for equality,
// so a set time of 02:30 is met from 02:30:00 to 02:30:59, and a minute that was missed is not
// made up for later.
void MainWindow::backup()
{
    const QTime set = ui->timeEdit_backup->time();
    if (!ui->groupBox_backup->isChecked())
        return;
    const QTime now = (backupClock ? backupClock() : QDateTime::currentDateTime()).time();
    if (now.hour() != set.hour() || now.minute() != set.minute() ||
        repeatLocks->isSet(RepeatLock::backupLock))
        return;
    emit signalWriteLog(QStringLiteral("Backup"));
    // Refused runs hold the lock too: the next try is the set time of the next day.
    repeatLocks->set(RepeatLock::backupLock);
    startUnattendedBackup(BackupRequester());
}

// Shared by the timed backup and the follow-ups, which may start long after they were promised, so
// the drive is tested here at the moment of the start. Free space exactly at the minimum is
// refused too.
void MainWindow::startUnattendedBackup(const BackupRequester &by)
{
    if (!(backupDriveFree() > backupstate::minimumFreeGiB)) {
        // No one sees the status bar at the backup minute of an unattended station.
        messageEventHandler(abortedText);
        // A refused follow-up is given up, not tried again. Its entry has to go as well, or the
        // next program start would run it.
        dropBackupFollowUp(by);
        return;
    }
    // Stays disabled until slotBackupFinished sets it by the state of the drive.
    ui->pushButton->setEnabled(false);
    qCDebug(lcBackupMain) << "Backup runs";
    messageStatusBar(QStringLiteral("Running backup..."));
    runBackupNow(by);
}

// Due time and number go into one change because resumeBackupFollowUp needs them as a pair. There
// is room for one follow-up only: a later one overwrites it. The result decides whether
// slotBackupFinished may promise the follow-up.
bool MainWindow::keepBackupFollowUp(const BackupRequester &next)
{
    SettingsStore store;
    store.beginChange();
    store.setValue(settingkeys::backupFollowUpDue, next.due);
    store.setValue(settingkeys::backupFollowUpNumber, next.followUp);
    return store.commitChange();
}

void MainWindow::dropBackupFollowUp(const BackupRequester &by)
{
    if (by.followUp == 0)
        return;
    SettingsStore store;
    // The due time tells whose entry is kept. If another backup has stored a follow-up of its own
    // meanwhile, the times differ and that entry stays.
    if (store.value(settingkeys::backupFollowUpDue) != by.due)
        return;
    // A removal that fails is told by the window's watch on failed saves; the follow-up then
    // runs once more after a restart, which costs no more than a backup.
    store.remove(settingkeys::backupFollowUpDue.name);
    // The number goes last: resumeBackupFollowUp looks at the due time first, so a number left
    // alone starts nothing.
    store.remove(settingkeys::backupFollowUpNumber.name);
}

void MainWindow::resumeBackupFollowUp()
{
    SettingsStore store;
    BackupRequester next;
    next.due = store.value(settingkeys::backupFollowUpDue);
    if (next.due.isEmpty())
        return;
    // The lower bound keeps a damaged number from reading as 0, which dropBackupFollowUp takes for
    // a run without a kept entry; the upper one keeps the chain of follow-ups from growing past
    // its limit.
    next.followUp = qBound(1, store.value(settingkeys::backupFollowUpNumber), backupFollowUpsMax);
    // Who asked for the backup is not kept over a restart, so the result goes to the remote log.
    next.toRemoteLog = true;
    // With backupFollowUpMs at 300000, a due time two minutes ahead waits 120000 ms, one already
    // past waits 0, and one a day ahead is cut to 300000.
    const QDateTime due = QDateTime::fromString(next.due, Qt::ISODateWithMs);
    // Never later than a follow-up is ever promised for (a clock set back, an unreadable time).
    const qint64 wait =
        due.isValid() ? qBound<qint64>(0, QDateTime::currentDateTimeUtc().msecsTo(due), backupFollowUpMs) : 0;
    qCInfo(lcBackupMain) << "Follow-up backup" << next.followUp << "of before the restart runs in" << wait
                         << "ms";
    // From the event loop: the window, its base directory and the worker are ready by then.
    QTimer::singleShot(int(wait), this, [this, next] { startUnattendedBackup(next); });
}

void MainWindow::on_pushButton_clicked()
{
    const double free = backupDriveFree();
    // Set before the space test, so even a refused click keeps backup() from starting as long as
    // the lock holds.
    repeatLocks->set(RepeatLock::backupLock);
    if (free > backupstate::minimumFreeGiB) {
        ui->pushButton->setEnabled(false);
        qCDebug(lcBackupMain) << "Backup runs";
        messageStatusBar(QStringLiteral("Running Backup..."));
        runBackupNow(BackupRequester());
    } else {
        messageStatusBar(abortedText);
    }
}

void MainWindow::on_groupBox_backup_clicked(bool checked)
{
    const welcome::DiskSpaces d = diskSpaceSource();
    SettingsStore store;
    if (!checked) {
        // Free space is not tested for the button here; on_pushButton_clicked does that itself at
        // the click.
        if (d.backupDrivePresent) {
            ui->pushButton->setEnabled(true);
            ui->pushButton_3->setEnabled(true);
        }
    } else if (!d.backupDrivePresent) {
        // Only a hint: the backup is switched on and stored all the same, and the drive is tested
        // again at each start.
        showPassingInformation(
            QStringLiteral("No Backup Drive D:/ available.\nPlease insert Backup Drive to execute Backup."));
    } else if (!(backupDriveFree() > backupstate::minimumFreeGiB)) {
        showPassingInformation(QStringLiteral(
            "No free Disc Space available on Backup Drive D:/.\nPlease clean Disc Space to execute Backup."));
    }
    store.setValue(settingkeys::backupOn, checked);
    if (!store.sync()) {
        messageStatusBar(SettingsStore::notWrittenText);
        // The store took the change back: so does the page.
        ui->groupBox_backup->setChecked(store.value(settingkeys::backupOn));
    }
    // Comes after the possible step back, so that the published state is the one the settings
    // really hold.
    slotBackupChanged();
}

// Stores hour and minute only, the two parts that backup() compares. When saving fails, both are
// read back from the store, so the page shows the time that still applies.
void MainWindow::on_timeEdit_backup_userTimeChanged(const QTime &time)
{
    SettingsStore store;
    store.setValue(settingkeys::backupHour, time.hour());
    store.setValue(settingkeys::backupMin, time.minute());
    if (!store.sync()) {
        messageStatusBar(SettingsStore::notWrittenText);
        ui->timeEdit_backup->setTime(store.time(settingkeys::backupHour, settingkeys::backupMin));
    }
    slotBackupChanged();
}

// Called once the drive is known to be present with enough room. One decimal is shown: 123.46 free
// of 931.51 becomes "123.5 / 931.5 GB".
void MainWindow::showBackupSpace(const welcome::DiskSpaces &d)
{
    const QString free = QString::number(d.freeD, 'f', 1);
    const QString total = QString::number(d.totalD, 'f', 1);
    ui->label_73->setText(free + QStringLiteral(" / ") + total + QStringLiteral(" GB"));
    ui->label_73->setToolTip(QStringLiteral("Free Disc Space on D:/: ") + free +
                             QStringLiteral(" GB\nTotal Disc Space on D:/: ") + total +
                             QStringLiteral(" GB"));
}

void MainWindow::slotBackupFinished(bool success, int left)
{
    emit signalWriteLog(QStringLiteral("Backup finished"));
    // The worker runs the starts in order: this run is the oldest still waiting.
    const BackupRequester by = backupRequesters.isEmpty() ? BackupRequester() : backupRequesters.takeFirst();
    // With two starts queued, the first result leaves this true and the second makes it false.
    backupCopying = !backupRequesters.isEmpty();

    // Read anew, because the run has used space and the drive may have been pulled meanwhile.
    const welcome::DiskSpaces d = diskSpaceSource();
    if (d.backupDrivePresent && backupDriveFree() > backupstate::minimumFreeGiB) {
        ui->label_2->setStyleSheet(greenLabel);
        ui->label_2->setText(QStringLiteral("Drive D:/ ready for Backup"));
        showBackupSpace(d);
        ui->pushButton->setEnabled(true);
    } else {
        ui->label_2->setStyleSheet(redLabel);
        ui->label_2->setText(d.backupDrivePresent ? QStringLiteral("No free Disc Space on Backup Drive D:/")
                                                  : QStringLiteral("No Backup Drive D:/ detected"));
        ui->label_73->clear();
        ui->label_73->setToolTip(QString());
        ui->pushButton->setEnabled(false);
    }

    // Recordings still being written are taken by a follow-up of the same request a few minutes
    // later; after the last follow-up they wait for the next backup. A follow-up is promised only
    // once it is kept in the settings, where a restart of the program finds it.
    bool followUp = success && left > 0 && by.followUp < backupFollowUpsMax;
    bool notKept = false;
    BackupRequester next = by;
    // Works on a copy, as the old due time in by is still needed to find its entry. With a limit
    // of 3, runs numbered 0, 1 and 2 can get a follow-up and number 3 cannot.
    if (followUp) {
        ++next.followUp;
        // UTC text does not shift with the time zone or daylight saving. The same string also
        // serves as the mark that dropBackupFollowUp compares.
        next.due = QDateTime::currentDateTimeUtc().addMSecs(backupFollowUpMs).toString(Qt::ISODateWithMs);
        notKept = !keepBackupFollowUp(next);
        followUp = !notKept;
    }
    // When a follow-up was kept, its new due time has already replaced the entry of this run; only
    // without one is there an old entry to clear.
    if (!followUp)
        dropBackupFollowUp(by);
    QString leftText;
    // The minutes are rounded up, so a short wait never reads as 0: 300000 ms gives 5, 60001 ms
    // gives 2 and 2000 ms gives 1.
    if (success && left > 0) {
        leftText =
            QStringLiteral(" - %1 %2 still being written, left for the %3")
                .arg(left)
                .arg(left == 1 ? QStringLiteral("recording") : QStringLiteral("recordings"))
                .arg(
                    followUp
                        ? QStringLiteral("follow-up backup in %1 min").arg((backupFollowUpMs + 59999) / 60000)
                        : QStringLiteral("next backup"));
        if (notKept)
            leftText += QStringLiteral(" - ") + SettingsStore::notWrittenText;
    }
    const QString result =
        success ? QStringLiteral("Backup executed") : QStringLiteral("Backup error - Check Backup Drive D:/");
    emit signalWriteLog(result + leftText);
    statusBar()->showMessage(result + leftText, 5000);
    // This failed save has just been told in the result text; taking over the count keeps the
    // window's watch from telling it a second time.
    if (notKept)
        settingsFailuresTold = SettingsStore::failedSyncCount();
    if (by.toRemoteLog)
        writeRemoteLogfile(result + leftText);
    // A run that left recordings out counts as well. It has to be set before slotBackupChanged
    // below, which publishes it.
    if (success)
        lastBackupTime = QDateTime::currentDateTime();
    // Carries the same due time as the kept entry, so the run can clear that entry later. The
    // timer ends with the window; after that only the settings know of the follow-up.
    if (followUp)
        QTimer::singleShot(backupFollowUpMs, this, [this, next] { startUnattendedBackup(next); });
    reportBackupToRequester(by, success, leftText);
    slotBackupChanged();
}

// Without a connection the state is dropped here, not queued.
void MainWindow::slotBackupChanged()
{
    slotDiscSpaceChanged();
    if (!mqttConnected())
        return;
    const welcome::DiskSpaces d = diskSpaceSource();
    emit sendMqttMessage(
        QStringLiteral("backup"),
        statemessages::backupJson(d.backupDrivePresent, backupDriveFree(), ui->groupBox_backup->isChecked(),
                                  ui->timeEdit_backup->time(), lastBackupTime));
}

// ---- drive events ----

void MainWindow::createUsbEventHandler()
{
    // The handler has to exist before the monitors are connected, since their lambdas dereference
    // it. usbChangeMonitor must have been made by then; only the volume monitor is created here.
    usbEventHandler = new MyUsbEventHandler(this);
    connect(usbEventHandler, &MyUsbEventHandler::usbDriveInserted, this, &MainWindow::onUsbDevInserted);
    connect(usbEventHandler, &MyUsbEventHandler::usbDriveRemoved, this, &MainWindow::onUsbDevRemoved);
    connect(usbEventHandler, &MyUsbEventHandler::usbUsgTypeChanged, this, &MainWindow::onUsbDevChanged);
    // instance() gives the dispatcher of the calling thread, so this has to run in the window's
    // thread.
    QAbstractEventDispatcher::instance()->installNativeEventFilter(usbEventHandler);

    // This system sends no device-change messages: the device and volume monitors are turned into
    // them, so that every change takes the one road through the handler.
    connect(usbChangeMonitor, &usb::ChangeMonitor::devicesChanged, this,
            [this] { devicechange::sendNodesChanged(*usbEventHandler); });
    volumeMonitor = new VolumeMonitor(QString(), this);
    connect(volumeMonitor, &VolumeMonitor::volumesChanged, this, [this](quint32 mounted, quint32 removed) {
        devicechange::sendVolumes(*usbEventHandler, mounted, removed);
    });
}

void MainWindow::onUsbDevInserted(QString driveletter)
{
    emit signalWriteLog(QStringLiteral("USB Device Inserted"));
    qCDebug(lcBackupMain) << "USB Device Inserted";
    // The letter comes without a colon. Other drives are logged and otherwise ignored.
    if (driveletter != QLatin1String("D"))
        return;
    const double free = backupDriveFree();
    emit signalWriteLog(QStringLiteral("Inserted Backup Drive D:/"));
    statusBar()->showMessage(QStringLiteral("Inserted Backup Drive D:/"), 5000);
    if (!(free > backupstate::minimumFreeGiB)) {
        ui->label_2->setStyleSheet(redLabel);
        ui->label_2->setText(QStringLiteral("No free Disc Space on Backup Drive D:/"));
        ui->label_73->clear();
        ui->label_73->setToolTip(QString());
        ui->pushButton->setEnabled(false);
        // Opening the backup folder needs no free space, so this button works on a full drive too.
        ui->pushButton_3->setEnabled(true);
    } else {
        ui->label_2->setStyleSheet(greenLabel);
        ui->label_2->setText(QStringLiteral("Drive D:/ ready for Backup"));
        showBackupSpace(diskSpaceSource());
        ui->pushButton->setEnabled(true);
        ui->pushButton_3->setEnabled(true);
    }
    slotDiscSpaceChanged();
    slotBackupChanged();
}

// Shows the drive as gone from the event alone, without reading the disk spaces first. A backup
// still running is not stopped here; its result arrives through slotBackupFinished.
void MainWindow::onUsbDevRemoved(QString driveletter)
{
    emit signalWriteLog(QStringLiteral("USB Device Removed"));
    qCDebug(lcBackupMain) << "USB Device Removed";
    if (driveletter != QLatin1String("D"))
        return;
    emit signalWriteLog(QStringLiteral("Removed Backup Drive D"));
    statusBar()->showMessage(QStringLiteral("Removed Backup Drive D"), 5000);
    ui->label_2->setStyleSheet(redLabel);
    ui->label_2->setText(QStringLiteral("No Backup Drive D:/ detected"));
    ui->label_73->clear();
    ui->pushButton->setEnabled(false);
    ui->pushButton_3->setEnabled(false);
    emit signalWriteLog(QStringLiteral("Removed Backup Drive D:/"));
    statusBar()->showMessage(QStringLiteral("Removed Backup Drive D:/"), 5000);
    slotDiscSpaceChanged();
    slotBackupChanged();
}

// ---- opening logs and folders ----

void MainWindow::setDesktopOpener(std::function<bool(const QUrl &)> opener)
{
    // An empty function brings back the desktop's own opener.
    openDesktopUrl = std::move(opener);
}

bool MainWindow::openWithDesktop(const QString &localPath)
{
    // fromLocalFile keeps "#", "%" and spaces of a path as they are.
    const QUrl url = QUrl::fromLocalFile(localPath);
    return openDesktopUrl ? openDesktopUrl(url) : winsys::openWithDesktop(url);
}

// The prefix ends with an opening quote that the texts here close, as in "Log file
// 'conditionlog.txt' does not exist". Existence is looked up only after opening has failed, to
// choose between the two messages, which name the path as given and not the mapped one.
void MainWindow::openLogTarget(const QString &prefix, const QString &path)
{
    const QString local = drives::localPath(path);
    if (openWithDesktop(local))
        return;
    const QString text = QFileInfo::exists(local)
                             ? prefix + path + QStringLiteral("' exists, but the desktop could not open it")
                             : prefix + path + QStringLiteral("' does not exist");
    QMessageBox::information(this, QStringLiteral("Information"), text);
}

void MainWindow::on_pushButton_20_clicked()
{
    // The name is joined without a separator, here and in the slots below, so baseDirectory has to
    // end with a slash.
    openLogTarget(QStringLiteral("Recording times file '"), baseDirectory + QStringLiteral("rectimelog.txt"));
}

void MainWindow::on_pushButton_24_clicked()
{
    openLogTarget(QStringLiteral("Log file '"), baseDirectory + QStringLiteral("conditionlog.txt"));
}

void MainWindow::on_pushButton_36_clicked()
{
    // Each channel's log lies in the folder of the same name: a name0 of "A1" gives "A1/A1.LOG"
    // below the base directory.
    openLogTarget(QStringLiteral("Log file '"),
                  baseDirectory + name0 + QLatin1Char('/') + name0 + QStringLiteral(".LOG"));
}

void MainWindow::on_pushButton_6_clicked()
{
    openLogTarget(QStringLiteral("Log file '"),
                  baseDirectory + name1 + QLatin1Char('/') + name1 + QStringLiteral(".LOG"));
}

void MainWindow::on_pushButton_7_clicked()
{
    openLogTarget(QStringLiteral("Log file '"),
                  baseDirectory + name2 + QLatin1Char('/') + name2 + QStringLiteral(".LOG"));
}

void MainWindow::on_pushButton_9_clicked()
{
    openLogTarget(QStringLiteral("Log file '"),
                  baseDirectory + name3 + QLatin1Char('/') + name3 + QStringLiteral(".LOG"));
}

void MainWindow::on_pushButton_37_clicked()
{
    openLogTarget(QStringLiteral("Reference file '"), baseDirectory + QStringLiteral("reference.txt"));
}

void MainWindow::on_pushButton_openBaseDirectory_clicked()
{
    openLogTarget(QStringLiteral("Directory '"), baseDirectory);
}

void MainWindow::openRemoteLog()
{
    openLogTarget(QStringLiteral("Remotelog file '"), baseDirectory + QStringLiteral("remotelog.txt"));
}

void MainWindow::on_pushButton_3_clicked()
{
    const QString local = drives::localPath(backupFolder);
    // The folder is made by the worker during a backup, so a fresh drive does not have it yet. A
    // plain file of that name is refused as well.
    if (!QFileInfo(local).isDir()) {
        auto *box =
            new QMessageBox(QMessageBox::Information, QStringLiteral("Information"),
                            QStringLiteral("Backup Directory on Drive D:/ does not exist.\nPlease run "
                                           "Backup to create Backup Directory."));
        // Frees the box when the user closes it; unlike showPassingInformation, no timer does so
        // here.
        box->setAttribute(Qt::WA_DeleteOnClose);
        box->setModal(false);
        box->show();
        return;
    }
    if (!openWithDesktop(local))
        qCDebug(lcBackupMain) << "The desktop did not open" << local;
}
