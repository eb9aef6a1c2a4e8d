// MainWindow: settings load and migration, passwords in the credential store, status bar and
// status corner, and the periodic routine with its repeat locks.

#include "app/mainwindow.h"
#include "app/elidedlabel.h"
#include "portal/roosttabform.h"
#include "remote/mqtttabform.h"
#include "app/settings/credentialkeys.h"
#include "app/settings/credentialstore.h"
#include "app/settings/generalstate.h"
#include "app/settings/passwordmigration.h"
#include "app/settings/periodicroutine.h"
#include "app/settings/sensorportcheck.h"
#include "app/settings/settingsmigration.h"
#include "app/settings/settingsstore.h"
#include "platform/serial/serialports.h"
#include "connectivity/wifitabform.h"
#include "reporting/mailtabform.h"

#include "ui_mainwindow.h"

#include <QCoreApplication>
#include <QLabel>
#include <QLoggingCategory>
#include <QPixmap>
#include <QRegularExpression>
#include <QSignalBlocker>
#include <QStandardPaths>
#include <QStatusBar>
#include <QTimer>

#include <algorithm>
#include <memory>
#include <utility>

Q_LOGGING_CATEGORY(lcMainStatus, "vespera.mainwindow")

namespace {

QString installationDefaultPassword()
{
    const QString value = qEnvironmentVariable("VESPERA_DEFAULT_PASSWORD");
    static const QRegularExpression eightDigits(QStringLiteral("^\\d{8}$"));
    if (value.isEmpty())
        return QString();
    if (!eightDigits.match(value).hasMatch()) {
        qCWarning(lcMainStatus) << "The installation's default password is not eight digits; none is used";
        return QString();
    }
    return value;
}

QString appDataFolder()
{
    return QStandardPaths::writableLocation(QStandardPaths::AppDataLocation);
}

} // namespace

// What the periodic routine reads from and calls on the main window.
class MainWindowRoutineHost : public RoutineHost
{
public:
    explicit MainWindowRoutineHost(MainWindow &w)
        : w(w)
    {
    }

    int roostMode() const override
    {
        return w.roostTabForm->roostMode();
    }
    QTime roostTime() const override
    {
        return w.roostTabForm->roostTime();
    }
    int wifiState() const override
    {
        return w.wifiTabForm ? w.wifiTabForm->wifiState() : 5;
    }
    bool monitoringIsRunning() const override { return w.monitoringIsRunning; }

    void writeLog(const QString &text) override { emit w.signalWriteLog(text); }
    void roostStatusTimeout() override { w.roostStatusTimeout(); }
    void resetModemSlot2() override { w.resetModemSlot2(); }
    void backup() override { w.backup(); }
    void setRecordingTimeLabel() override { w.setRecordingTimeLabel(); }
    void statusSMS() override { w.statusSMS(); }
    void statusMail() override { w.statusMail(); }
    void restartHotSpot() override
    {
        w.restartHotSpotSteps();
    }
    void restartFileWatcher() override
    {
        qCDebug(lcMainStatus) << "Restart File Watcher...";
        emit w.activateFileWatchers();
    }
    void recConfigFileBackup() override { w.recConfigFileBackup(); }

private:
    MainWindow &w;
};

namespace {

QString credentialWriteFailedText(const QString &key, const QString &error)
{
    return QStringLiteral("Cannot store %1 in the credential store: %2").arg(key, error);
}

// The reads whose failure the user is told of: the tabs' passwords, the portal's database
// accounts while the portal is in use, and the default mail account's while the status mail goes
// through that account.
QVector<PasswordReadResult> failuresToTell(const QVector<PasswordReadResult> &results)
{
    QVector<PasswordReadResult> told;
    SettingsStore store;
    const bool portalOn = store.value(settingkeys::roostMode) != 0;
    const bool defaultMailAccount = store.value(settingkeys::mailSmtpDefaultServer);
    for (const PasswordReadResult &r : results) {
        if (credentialkeys::isTabPassword(r.key) || (credentialkeys::isRoostDbPassword(r.key) && portalOn) ||
            (r.key == credentialkeys::defaultSmtpPassword && defaultMailAccount))
            told << r;
    }
    return told;
}

} // namespace

void MainWindow::setUpSettings()
{
    defaultPassword = installationDefaultPassword();
    // The system's ports and, on the simulated station, the simulated devices' ports.
    listSerialPorts = [] { return serialports::names(serialports::available()); };
    // A save that failed anywhere (a tab's setter, a worker) is told in the status bar once the
    // action that made it is over, unless that action told it itself; a burst of them, once.
    settingsFailuresTold = SettingsStore::failedSyncCount();
    connect(
        &SettingsSaveFailures::instance(), &SettingsSaveFailures::saveFailed, this,
        [this] {
            const quint64 failed = SettingsStore::failedSyncCount();
            if (failed == settingsFailuresTold)
                return;
            if (statusBar()->currentMessage().contains(SettingsStore::notWrittenText))
                settingsFailuresTold = failed;
            else
                messageStatusBar(SettingsStore::notWrittenText);
        },
        Qt::QueuedConnection);
}

void MainWindow::createRoutineTimer()
{
    routineClock = std::make_shared<SystemRoutineClock>();
    repeatLocks = new RepeatLocks(*routineClock, this);
    periodicRoutine = std::make_shared<PeriodicRoutine>(*routineClock, *repeatLocks);
    thirtySecTimer = new QTimer(this);
    thirtySecTimer->setInterval(PeriodicRoutine::intervalMs);
    connect(thirtySecTimer, &QTimer::timeout, this, &MainWindow::thirtySecRoutine);
    thirtySecTimer->start();
}

void MainWindow::migrateSettings()
{
    const QString folder = appDataFolder();
    const QString oldFile = folder + QLatin1Char('/') + settingsmigration::oldFileName;
    QVector<PendingPassword> migrated;
    {
        SettingsStore store;
        migrated = settingsmigration::migrateOldFile(store, folder, defaultPassword).passwords;
    }

    credentialStore = new CredentialStore(credentialkeys::service, this);
    connect(credentialStore, &CredentialStore::writeFailed, this, [this](const QString &key, const QString &error) {
        // A tab's own writes tell their failure themselves, once for a run of them.
        if (tabPasswords.value(key).pending > 0)
            return;
        messageStatusBar(credentialWriteFailedText(key, error));
    });
    passwordsNotRead = std::make_shared<QVector<PasswordReadResult>>();
    passwordsNotReadWhileTyped = std::make_shared<QVector<PasswordReadResult>>();
    connect(credentialStore, &CredentialStore::readRoundFinished, this,
            [this](const QVector<PasswordReadResult> &results) {
                // An entry whose typed or stored password the store took, or that the store
                // answered late, before the round ended is not on its default; nor is one whose
                // typed password is still being stored.
                QVector<PasswordReadResult> notRead;
                for (const PasswordReadResult &r : results) {
                    const bool failed =
                        r.status == PasswordReadStatus::Locked || r.status == PasswordReadStatus::Failed;
                    const TabPassword t = tabPasswords.value(r.key);
                    if (!failed || t.known || roostDbPasswordsTakenUp.contains(r.key) ||
                        (r.key == credentialkeys::defaultSmtpPassword && defaultSmtpPasswordTakenUp))
                        continue;
                    if (t.pending > 0)
                        *passwordsNotReadWhileTyped << r;
                    else
                        notRead << r;
                }
                *passwordsNotRead << notRead;
                reportPasswordReadFailures(notRead);
            });
    // A slow store (a keyring on a loaded machine) answers after the start has gone on with the
    // defaults: its passwords are taken up then, unless the entry has been written since.
    connect(credentialStore, &CredentialStore::readAnsweredLate, this,
            [this](const PasswordReadResult &r) {
                // Asked again after a failure, the store says it is locked: the entry stays on its
                // default, now told with that reason.
                if (r.status == PasswordReadStatus::Locked) {
                    passwordStillNotRead(r);
                    return;
                }
                if (credentialkeys::isRoostDbPassword(r.key)) {
                    onRoostDbPasswordReadLate(r);
                    return;
                }
                if (r.key == credentialkeys::defaultSmtpPassword) {
                    onDefaultSmtpPasswordReadLate(r);
                    return;
                }
                const TabPassword t = tabPasswords.value(r.key);
                if (!credentialkeys::isTabPassword(r.key) || t.known || t.pending > 0)
                    return;
                emit signalWriteLog(QStringLiteral("Password read from the credential store after all: ") + r.key);
                if (r.key == credentialkeys::smtpPassword) {
                    onSmtpPasswordRead(r);
                } else if (r.key == credentialkeys::roostPassword) {
                    onRoostPasswordRead(r);
                } else if (r.key == credentialkeys::mqttPassword) {
                    // The connection started at the bound; its next connect uses the password.
                    const PasswordForTab p = passwordForTab(r, QString(), false);
                    if (readPasswordShown(r.key, p, mqttTabForm->mqttPasswordTyped()))
                        mqttTabForm->setMqttPassword(p.text);
                } else if (r.key == credentialkeys::hotspotPassword) {
                    const bool running = ui->label_53->text() == QLatin1String("WIFI");
                    const QString before = hotspotPassword();
                    onHotspotPasswordRead(r);
                    // A hotspot that runs with the default gets the stored password.
                    if (running && hotspotPassword() != before)
                        restartHotSpotSteps();
                }
                passwordNoLongerDefault(r.key);
            });

    SettingsStore store;
    const QVector<PendingPassword> pending =
        settingsmigration::pendingPasswords(store, oldFile, migrated, defaultPassword);
    movePasswordsToCredentialStore(*credentialStore, oldFile, pending);
}

void MainWindow::loadSettings()
{
    using namespace settingkeys;
    SettingsStore store;
    emit signalWriteLog(QStringLiteral("Load Settings Vespera"));

    // The SMS tab: service centre, credit code, remote control, then the status SMS.
    loadSmsSettings();

    store.setValue(remoteLogFilename, remoteLogFilenameValue);

    // The mail tab's account, the SMTP password read, then the status-mail settings.
    loadMailSettings();

    wifiTabForm->setWifiSsid(store.value(wifiHotspotSsid));
    credentialStore->readPassword(credentialkeys::hotspotPassword,
                                  [this](const PasswordReadResult &r) { onHotspotPasswordRead(r); });

    ui->groupBox_backup->setChecked(store.value(backupOn));
    ui->timeEdit_backup->setTime(store.time(backupHour, backupMin));

    roostTabForm->setRoostMode(store.value(settingkeys::roostMode));
    roostTabForm->setRoostTime(store.time(roostHour, roostMin));
    credentialStore->readPassword(credentialkeys::roostPassword,
                                  [this](const PasswordReadResult &r) { onRoostPasswordRead(r); });
    roostDatabase = store.value(settingkeys::roostDatabase);

    setPlotCenterNight(store.value(settingkeys::plotCenterNight));

    monitoringIsRunning = store.value(settingkeys::monitoringIsRunning);
    for (QWidget *w : {static_cast<QWidget *>(ui->groupBox_12), static_cast<QWidget *>(ui->groupBox_13),
                       static_cast<QWidget *>(ui->groupBox_17), ui->tab_birdMonitoring})
        w->setEnabled(true);
    // checkBox_birdMonitoring is restored from birdMonitoring by restoreBirdMonitoring() right after.

    conditionLogMode = store.value(settingkeys::conditionLogMode);
    comPortName = store.value(conditionLogComPortName);
    disableMonitoringChecks = store.value(settingkeys::disableMonitoringChecks);

    switch (checkSensorPort(conditionLogMode, comPortName, listSerialPorts)) {
    case SensorPortCheck::Present:
        emit signalOpenSensorComPort(comPortName);
        break;
    case SensorPortCheck::Missing:
        messageStatusBar(QStringLiteral("Cannot connect Precipitation Sensor COM port"));
        break;
    case SensorPortCheck::NotNeeded:
        break;
    }

    mqttTabForm->setMqttServername(store.value(settingkeys::mqttHostname));
    mqttTabForm->setMqttPort(store.value(settingkeys::mqttPort));
    mqttTabForm->setMqttUsername(store.value(settingkeys::mqttUsername));
    mqttTabForm->setMqttClientId(store.value(settingkeys::mqttClientId));
    mqttTabForm->setMqttAuthentication(store.value(settingkeys::mqttAuthentication));
    mqttTabForm->setMqttSelfSigned(store.value(settingkeys::mqttSelfSigned));
    mqttTabForm->setMqttCertFilename(store.value(settingkeys::mqttCertFilename));
    mqttTabForm->setMqttProtocolVersion(store.value(settingkeys::mqttVersion));
    mqttTabForm->setMqttRemoteChecked(store.value(settingkeys::mqttRemote));
    mqttTabForm->setMqttSendWavsChecked(store.value(settingkeys::mqttSendWavs));
    credentialStore->readPassword(credentialkeys::mqttPassword,
                                  [this](const PasswordReadResult &r) { onMqttPasswordRead(r); });

    loadAiSettings();

    setCalibrationLabel();
}

void MainWindow::reportPasswordReadFailures(const QVector<PasswordReadResult> &results)
{
    // The reads of a start end together; their failures are told in one message: the program log
    // and the status bar, and a lasting line at the status bar's right that no later message
    // replaces (its tool tip holds the whole text when the line is cut).
    const QString text = describeReadFailures(failuresToTell(results));
    if (text.isEmpty())
        return;
    messageStatusBar(text);
    showPasswordsNotReadLine(text);
}

void MainWindow::showPasswordsNotReadLine(const QString &text)
{
    auto *lasting = statusBar()->findChild<ElidedLabel *>(QStringLiteral("label_passwordsNotRead"));
    if (!lasting) {
        lasting = new ElidedLabel(statusBar());
        lasting->setObjectName(QStringLiteral("label_passwordsNotRead"));
        lasting->setStyleSheet(QStringLiteral("QLabel { color : rgb(255,165,0);}"));
        lasting->setMaximumWidth(480);
        statusBar()->addPermanentWidget(lasting);
    }
    lasting->setText(text);
}

void MainWindow::passwordBackOnDefault(const PasswordReadResult &notRead)
{
    if (!passwordsNotRead)
        return;
    *passwordsNotRead << notRead;
    // The refused write has been told on the status bar; the read's failure goes to the log and
    // the lasting line.
    const QString told = describeReadFailures(failuresToTell({notRead}));
    if (told.isEmpty())
        return;
    emit signalWriteLog(told);
    showPasswordsNotReadLine(describeReadFailures(failuresToTell(*passwordsNotRead)));
}

void MainWindow::passwordStillNotRead(const PasswordReadResult &result)
{
    if (!passwordsNotRead || !passwordsNotReadWhileTyped)
        return;
    const QString before = describeReadFailures(failuresToTell(*passwordsNotRead));
    for (QVector<PasswordReadResult> *notRead : {passwordsNotRead.get(), passwordsNotReadWhileTyped.get()}) {
        for (PasswordReadResult &r : *notRead) {
            if (r.key == result.key)
                r = result;
        }
    }
    const QString text = describeReadFailures(failuresToTell(*passwordsNotRead));
    // Only an entry the line names: one in force since is not named again.
    if (text == before)
        return;
    emit signalWriteLog(describeReadFailures(failuresToTell({result})));
    showPasswordsNotReadLine(text);
}

void MainWindow::passwordNoLongerDefault(const QString &key)
{
    if (!passwordsNotRead || passwordsNotRead->isEmpty())
        return;
    const QString before = describeReadFailures(failuresToTell(*passwordsNotRead));
    passwordsNotRead->erase(std::remove_if(passwordsNotRead->begin(), passwordsNotRead->end(),
                                           [&key](const PasswordReadResult &f) { return f.key == key; }),
                            passwordsNotRead->end());
    const QString text = describeReadFailures(failuresToTell(*passwordsNotRead));
    if (text == before)
        return;
    // The status bar's own copy of the line, while it still shows; a notice told beside it
    // ("line - notice") stays.
    const QString shown = statusBar()->currentMessage();
    if (!before.isEmpty() && shown.startsWith(before)) {
        const QString beside = shown.mid(before.size());
        const QString now =
            text.isEmpty() && beside.startsWith(QLatin1String(" - ")) ? beside.mid(3) : text + beside;
        if (now.isEmpty())
            statusBar()->clearMessage();
        else
            statusBar()->showMessage(now, statusMessageMs);
    }
    auto *lasting = statusBar()->findChild<ElidedLabel *>(QStringLiteral("label_passwordsNotRead"));
    if (!lasting)
        return;
    if (text.isEmpty()) {
        statusBar()->removeWidget(lasting);
        delete lasting;
    } else {
        lasting->setText(text);
    }
}

void MainWindow::onSmtpPasswordRead(const PasswordReadResult &result)
{
    const PasswordForTab p = passwordForTab(result, QString(), false);
    if (readPasswordShown(result.key, p, mailTabForm->smtpPasswordTyped()))
        mailTabForm->setSmtpPassword(p.text);
}

void MainWindow::onHotspotPasswordRead(const PasswordReadResult &result)
{
    // Only a user's edit writes the hotspot password: the default is used for this run when
    // nothing could be read, and never stored.
    const PasswordForTab p = passwordForTab(result, defaultPassword, false);
    if (readPasswordShown(result.key, p, wifiTabForm->wifiPasswordTyped())) {
        // The tab would hand what it is given to the credential store.
        const QSignalBlocker blocker(wifiTabForm);
        wifiTabForm->setWifiPassword(p.text);
    }
    hotspotPasswordRead = true;
    if (hotspotStartPending) {
        hotspotStartPending = false;
        startHotspotWithStoredPassword();
    }
}

void MainWindow::onRoostPasswordRead(const PasswordReadResult &result)
{
    const PasswordForTab p = passwordForTab(result, defaultPassword, false);
    // A password that could not be read never reaches the portal as the station's.
    if (readPasswordShown(result.key, p, roostTabForm->roostPasswordTyped()))
        roostTabForm->setRoostPassword(p.text, !p.reportFailure);
}

void MainWindow::onMqttPasswordRead(const PasswordReadResult &result)
{
    const PasswordForTab p = passwordForTab(result, QString(), false);
    if (readPasswordShown(result.key, p, mqttTabForm->mqttPasswordTyped()))
        mqttTabForm->setMqttPassword(p.text);
    // The connection starts only now that the password is known, with what the field holds.
    mqttTabForm->setMqttChecked(SettingsStore().value(settingkeys::mqttOn));
}

bool MainWindow::readPasswordShown(const QString &key, const PasswordForTab &p, bool typed)
{
    // What the user typed is newer than what the store held at the start, and its writes are
    // on their way: the read only stands behind it, for the case the store refuses them, unless
    // one of them has been stored already.
    if (typed && tabPasswords.value(key).known)
        return false;
    passwordInForce(key, p);
    return !typed;
}

void MainWindow::passwordInForce(const QString &key, const PasswordForTab &p)
{
    TabPassword &t = tabPasswords[key];
    t.inForce = p.text;
    t.known = !p.reportFailure;
}

void MainWindow::showTabPassword(const QString &key, const TabPassword &password)
{
    if (key == credentialkeys::smtpPassword) {
        mailTabForm->setSmtpPassword(password.inForce);
    } else if (key == credentialkeys::mqttPassword) {
        mqttTabForm->setMqttPassword(password.inForce);
    } else if (key == credentialkeys::roostPassword) {
        roostTabForm->setRoostPassword(password.inForce, password.known);
    } else if (key == credentialkeys::hotspotPassword) {
        // Shown only: the tab would hand it to the credential store again.
        const QSignalBlocker blocker(wifiTabForm);
        wifiTabForm->setWifiPassword(password.inForce);
    }
}

void MainWindow::slotWritePassword(QString key, QString password)
{
    if (!credentialkeys::isTabPassword(key))
        return;
    writeTabPassword(key, password);
}

void MainWindow::writeTabPassword(const QString &key, const QString &password,
                                  std::function<void(bool ok, const QString &error)> done)
{
    TabPassword &t = tabPasswords[key];
    // A run of edits (the keystrokes of one word) is told once when its writes fail.
    if (t.pending == 0)
        t.failed = false;
    ++t.pending;
    credentialStore->writePassword(key, password, [this, key, password, done](bool ok, const QString &error) {
        TabPassword &t = tabPasswords[key];
        --t.pending;
        if (ok) {
            t.inForce = password;
            t.known = true;
            passwordNoLongerDefault(key);
        } else if (done) {
            // The requester tells the refusal.
            emit signalWriteLog(credentialWriteFailedText(key, error));
        } else if (!t.failed) {
            t.failed = true;
            messageStatusBar(credentialWriteFailedText(key, error));
        }
        // The field holds what the credential store holds once the last write has answered: a
        // password it refused is never used by the station.
        const bool failed = t.failed || (!ok && done);
        if (t.pending == 0 && failed)
            showTabPassword(key, t);
        if (t.pending == 0 && passwordsNotReadWhileTyped) {
            QVector<PasswordReadResult> &waiting = *passwordsNotReadWhileTyped;
            const auto it = std::find_if(waiting.begin(), waiting.end(),
                                         [&key](const PasswordReadResult &r) { return r.key == key; });
            if (it != waiting.end()) {
                const PasswordReadResult notRead = *it;
                waiting.erase(it);
                if (!t.known)
                    passwordBackOnDefault(notRead);
            }
        }
        if (done)
            done(ok, error);
        startHotspotAfterLastWrite(key);
    });
}

void MainWindow::startHotspotAfterLastWrite(const QString &key)
{
    if (key != credentialkeys::hotspotPassword || tabPasswords.value(key).pending > 0 || !hotspotStartAfterWrite)
        return;
    hotspotStartAfterWrite = false;
    startWLAN(wifiTabForm->wifiSsid(), hotspotPassword());
}

void MainWindow::removeTabPassword(const QString &key,
                                   std::function<void(bool ok, const QString &error)> done)
{
    ++tabPasswords[key].pending;
    credentialStore->removePassword(key, [this, key, done](bool ok, const QString &error) {
        --tabPasswords[key].pending;
        done(ok, error);
        startHotspotAfterLastWrite(key);
    });
}

void MainWindow::messageStatusBar(QString text)
{
    if (text.contains(SettingsStore::notWrittenText))
        settingsFailuresTold = SettingsStore::failedSyncCount();
    emit signalWriteLog(text);
    // The remote log's notice goes after the text of the action that wrote its line: a command
    // shows its own text right after its line is written.
    if (!remoteLogNotice.isEmpty())
        text += QStringLiteral(" - ") + std::exchange(remoteLogNotice, QString());
    statusBar()->showMessage(text, statusMessageMs);
}

void MainWindow::showBesideStatus(const QString &text)
{
    emit signalWriteLog(text);
    const QString shown = statusBar()->currentMessage();
    if (shown.contains(text))
        return;
    statusBar()->showMessage(shown.isEmpty() ? text : shown + QStringLiteral(" - ") + text, statusMessageMs);
}

void MainWindow::messageEventHandler(QString text)
{
    messageStatusBar(text);
    writeRemoteLogfile(text);
}

void MainWindow::setGeneralStateIndicator()
{
    PanelStates states;
    states.disk = diskPanelState;
    states.recordingTime = recordingTimePanelState;
    states.files = filesPanelState;
    states.micTest = micTestPanelState;
    states.cellular = cellularPanelState;
    states.calibration = calibrationPanelState;
    states.battery = batteryPanelState;
    states.monitoring = monitoringPanelState;
    states.usg = usgPanelState;
    ui->label_generalState->setPixmap(QPixmap(generalStatePicture(states)));
}

void MainWindow::thirtySecRoutine()
{
    MainWindowRoutineHost host(*this);
    periodicRoutine->run(host);
}

void MainWindow::updateRecordingTimeLabel()
{
    emit signalWriteLog(QStringLiteral("Update Recording time Label"));
    const QTime now = routineClock->now().time();
    if (now.hour() == 0 && now.minute() == 1)
        setRecordingTimeLabel();
}

void MainWindow::sperrSMS()
{
    repeatLocks->release(RepeatLock::smsLock);
}

void MainWindow::sperrMail()
{
    repeatLocks->release(RepeatLock::mailLock);
}

void MainWindow::sperrDailyRoost()
{
    repeatLocks->release(RepeatLock::dailyRoostLock);
}

void MainWindow::sperrBackup()
{
    repeatLocks->release(RepeatLock::backupLock);
}

void MainWindow::sperrRecConfigFileBackup()
{
    repeatLocks->release(RepeatLock::recConfigFileBackupLock);
}

void MainWindow::sperrRecorderError()
{
    repeatLocks->release(RepeatLock::recorderErrorLock);
}

void MainWindow::sperrRestartFileWatcher()
{
    repeatLocks->release(RepeatLock::restartFileWatcherLock);
}

void MainWindow::sperrRestartHotSpot()
{
    repeatLocks->release(RepeatLock::restartHotSpotLock);
}

void MainWindow::sperrMessages()
{
    repeatLocks->release(RepeatLock::messagesLock);
}

void MainWindow::messageWhenShown(const QString &text)
{
    messagesWhenShown << text;
    // Visible during construction is not up yet: the texts wait for the event loop.
    if (isVisible())
        QTimer::singleShot(0, this, &MainWindow::showMessagesWhenShown);
}

void MainWindow::showEvent(QShowEvent *event)
{
    QMainWindow::showEvent(event);
    if (!messagesWhenShown.isEmpty())
        QTimer::singleShot(0, this, &MainWindow::showMessagesWhenShown);
}

void MainWindow::showMessagesWhenShown()
{
    if (messagesWhenShown.isEmpty() || !isVisible())
        return;
    const QString text = messagesWhenShown.join(QLatin1Char(' '));
    messagesWhenShown.clear();
    messageStatusBar(text);
    // The status bar's next text replaces it: the box keeps it readable.
    showTimedWarning(text);
}
