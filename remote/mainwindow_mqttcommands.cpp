// The main window's MQTT command interpreter: the language and its checks live in mqttcommands;
// here the station's facts are gathered and the accepted commands are carried out through the
// roads the other subsystems offer.

#include "app/mainwindow.h"
#include "app/settings/credentialkeys.h"
#include "app/settings/credentialstore.h"
#include "app/settings/periodicroutine.h"
#include "app/settings/settingsstore.h"
#include "bookkeeping/runbackupthread.h"
#include "calibration/calibrationdialog.h"
#include "monitoring/recorderchecks.h"
#include "monitoring/recordercontrol.h"
#include "monitoring/recordingperiods.h"
#include "monitoring/stationnames.h"
#include "platform/dde/ddeclient.h"
#include "platform/drives/drives.h"
#include "platform/ini/inifiles.h"
#include "platform/system/power.h"
#include "platform/winsys/versions.h"
#include "remote/mqttcommands.h"
#include "connectivity/wifitabform.h"
#include "remote/mqtttabform.h"

#include "ui_mainwindow.h"

#include <QDir>
#include <QFileInfo>
#include <QSet>
#include <QTemporaryFile>
#include <QLoggingCategory>
#include <QSignalBlocker>
#include <QTimer>

Q_LOGGING_CATEGORY(lcMqttCommands, "vespera.remote.commands")

using mqttcommands::Decision;
using mqttcommands::Keyword;
using mqttcommands::Texts;

namespace {

const QString backupTarget = QStringLiteral("D:/Vigil_Backup/");

} // namespace

void MainWindow::createMqttCommandInterpreter()
{
    // Every backup start (button, daily time, MQTT, follow-up) goes through this signal; the copy
    // counts as running until the worker reports its end (slotBackupFinished).
    connect(this, &MainWindow::signalRunBackup, this, [this] { backupCopying = true; });
}

void MainWindow::reportBackupToRequester(const BackupRequester &by, bool success, const QString &leftText)
{
    if (by.topic.isEmpty())
        return;
    // The run was made: what came of it is told, not that it did not run.
    if (success)
        reportMqtt({QStringLiteral("Backup by MQTT executed") + leftText,
                    QStringLiteral("Backup by MQTT executed") + leftText, QString()},
                   by.topic, by.correlationData);
    else
        reportMqtt({QStringLiteral("Backup by MQTT failed - Backup error - Check Backup Drive D:/"),
                    QStringLiteral("Backup by MQTT failed - Backup error - Check Backup Drive D:/"),
                    QStringLiteral("ERROR - Backup error - Check Backup Drive D:/")},
                   by.topic, by.correlationData);
}

void MainWindow::mqttCommandReceived(QString message, QString responseTopic, QByteArray correlationData,
                                     bool validText)
{
    const QString topic = responseTopic.isEmpty() ? QStringLiteral("response") : responseTopic;
    mqttcommands::StationFacts facts;
    gatherMqttFacts(facts);
    const Decision d = mqttcommands::decide(message, facts, validText);
    if (d.keyword == Keyword::None) {
        // Nothing in the logs: anyone on the broker can send anything.
        emit sendMqttResponse(topic, d.texts.reply, correlationData);
        return;
    }
    if (d.refused) {
        reportMqtt(d.texts, topic, correlationData);
        return;
    }
    executeMqttCommand(d, topic, correlationData);
}

void MainWindow::gatherMqttFacts(mqttcommands::StationFacts &facts) const
{
    facts.editionType = vigilType;
    facts.recorderRunning = recorderControl && recorderControl->recorderRunning();
    facts.stopInProgress = recorderControl && recorderControl->recorderStopping();
    facts.restarting = monitoringRestarting();
    facts.micTestEnabled = ui->groupBox_17->isChecked();
    facts.micTestLock = micTestLock;
    facts.recorderVersion = fileProductVersion(drives::localPath(recorderPath));
    facts.recorderRunsMicTest = isVersionAtLeast(facts.recorderVersion, QStringLiteral("4.3.8.0"));
    facts.backupDrivePresent = diskSpaceSource().backupDrivePresent;
    facts.backupDriveFreeGiB = backupDriveFree();
    // Only a run that copies now refuses: the daily lock is for the daily start.
    facts.backupBusy = backupCopying;
    facts.modemResetLock = resetModemMutex;
    facts.usgResetIdle = ui->pushButton_22->isEnabled();
    facts.outputsUnavailable = outputsUnavailable();
}

bool MainWindow::monitoringRestarting() const
{
    if (!recorderControl)
        return false;
    const RecorderControl::Phase phase = recorderControl->phase();
    return phase == RecorderControl::Phase::Ending || phase == RecorderControl::Phase::RestartPause;
}

void MainWindow::reportMqtt(const Texts &texts, const QString &topic, const QByteArray &correlationData)
{
    writeRemoteLogfile(texts.log);
    messageStatusBar(texts.status);
    if (!texts.reply.isEmpty())
        emit sendMqttResponse(topic, texts.reply, correlationData);
}

QString MainWindow::unwritableRecorderConfig() const
{
    // Tried, not judged from the permission bits: those do not tell what root may do.
    QSet<QString> foldersTried;
    for (const QString &file : recorderConfigFiles) {
        const QString local = drives::localPath(file);
        const QFileInfo info(local);
        const QString folder = info.absolutePath();
        if (!foldersTried.contains(folder)) {
            // The files are replaced through a new file beside them: the folder must take one.
            QTemporaryFile probe(folder + QStringLiteral("/.vespera-write-probe-XXXXXX"));
            if (!probe.open())
                return file;
            foldersTried.insert(folder);
        }
        if (!info.exists())
            continue;
        QFile existing(local);
        if (!info.isFile() || !existing.open(QIODevice::WriteOnly | QIODevice::Append))
            return file;
    }
    return QString();
}

// One wifi_start on its way: what it asks, who hears the answer, and what held before it, so that
// a refusal leaves everything as it was.
struct MainWindow::HotspotRequest
{
    Decision d;
    QString topic;
    QByteArray correlationData;
    QString ssidBefore;
    // What the credential store held: an entry the request created is removed again.
    enum class Entry
    {
        Unknown,
        Missing,
        Found
    } entryBefore = Entry::Unknown;
    QString storedBefore;
    QStringList notSetBack;
};

void MainWindow::startHotspotByMqtt(const Decision &d, const QString &topic,
                                    const QByteArray &correlationData)
{
    auto r = std::make_shared<HotspotRequest>();
    r->d = d;
    r->topic = topic;
    r->correlationData = correlationData;
    r->ssidBefore = wifiTabForm->wifiSsid();
    if (wifiTabForm->wifiState() == 4) {
        // Stopped before anything is stored: a stop the platform refuses needs nothing taken back.
        const QString stopWhy = stopWLAN();
        if (!stopWhy.isEmpty())
            return refuseHotspotRequest(r, stopWhy);
        storeHotspotRequest(r, [this, r](const QString &why) {
            if (!why.isEmpty()) {
                refuseHotspotRequest(r, why);
                // Refused, so the hotspot runs again as it did, after the access point's pause.
                QTimer::singleShot(2000, this, [this] { restartHotspotAsBefore(); });
                return;
            }
            reportMqtt(r->d.texts, r->topic, r->correlationData);
            // The access point needs a moment after its stop before it takes a new start; a
            // refusal then follows the answer.
            QTimer::singleShot(2000, this, [this, r] {
                messageStatusBar(QStringLiteral("WIFI-HotSpot will be started"));
                const QString why = startWLAN(wifiTabForm->wifiSsid(), hotspotPassword());
                if (why.isEmpty())
                    return;
                // Refused by its start: the request's values are taken back and the hotspot runs
                // again as it did, as after a refusal at once.
                takeBackHotspotRequest(r, [this, r, why] {
                    refuseHotspotRequest(r, why);
                    restartHotspotAsBefore();
                });
            });
        });
        return;
    }
    storeHotspotRequest(r, [this, r](const QString &why) {
        if (!why.isEmpty())
            return refuseHotspotRequest(r, why);
        const QString startWhy = startWLAN(wifiTabForm->wifiSsid(), hotspotPassword());
        if (startWhy.isEmpty())
            return reportMqtt(r->d.texts, r->topic, r->correlationData);
        // Refused at once: nothing of the request stays, and the answer comes once it is undone.
        takeBackHotspotRequest(r, [this, r, startWhy] { refuseHotspotRequest(r, startWhy); });
    });
}

void MainWindow::storeHotspotRequest(const std::shared_ptr<HotspotRequest> &r,
                                     std::function<void(const QString &why)> done)
{
    if (r->d.password.isEmpty()) {
        // A refused SSID is kept out of the store by the store itself.
        const bool stored = r->d.ssid.isEmpty() || wifiTabForm->setWifiSsid(r->d.ssid);
        return done(stored ? QString() : SettingsStore::notWrittenText);
    }
    // The password is in force only once the credential store holds it: a refused one is never
    // used. The settings store refuses more rarely: the SSID comes second, so that the password
    // seldom has to be written twice.
    const auto passwordStored = [this, r, done](bool ok, const QString &) {
        if (!ok)
            return done(QStringLiteral("Password not stored"));
        {
            const QSignalBlocker blocker(wifiTabForm);
            wifiTabForm->setWifiPassword(r->d.password);
        }
        if (r->d.ssid.isEmpty() || wifiTabForm->setWifiSsid(r->d.ssid))
            return done(QString());
        setHotspotPasswordBack(r, [done] { done(SettingsStore::notWrittenText); });
    };
    // What the credential store holds now, so that a take-back leaves it just so.
    credentialStore->readPassword(
        credentialkeys::hotspotPassword, [this, r, passwordStored, done](const PasswordReadResult &read) {
            switch (read.status) {
            case PasswordReadStatus::Found:
                r->entryBefore = HotspotRequest::Entry::Found;
                r->storedBefore = read.password;
                break;
            case PasswordReadStatus::Missing:
                r->entryBefore = HotspotRequest::Entry::Missing;
                break;
            case PasswordReadStatus::Locked:
                // A locked keyring takes no write either.
                return done(QStringLiteral("Password not stored"));
            case PasswordReadStatus::Failed:
                // A take-back could not know what to restore: nothing is written.
                return done(QStringLiteral("Password not stored - the credential store did not answer"));
            }
            writeTabPassword(credentialkeys::hotspotPassword, r->d.password, passwordStored);
        });
}

void MainWindow::takeBackHotspotRequest(const std::shared_ptr<HotspotRequest> &r, std::function<void()> done)
{
    if (!r->d.ssid.isEmpty() && !wifiTabForm->setWifiSsid(r->ssidBefore))
        r->notSetBack << QStringLiteral("SSID not set back: ") + SettingsStore::notWrittenText;
    if (r->d.password.isEmpty())
        return done();
    setHotspotPasswordBack(r, std::move(done));
}

void MainWindow::setHotspotPasswordBack(const std::shared_ptr<HotspotRequest> &r, std::function<void()> done)
{
    const auto back = [this, r, done](bool ok, const QString &error) {
        if (!ok) {
            // The request's password stays stored and in force; the field shows it already.
            r->notSetBack << QStringLiteral("password not set back: ") + error;
            return done();
        }
        // The store holds again what the request read from it: that is in force, as a read
        // at the start would have made it.
        TabPassword &t = tabPasswords[credentialkeys::hotspotPassword];
        t.inForce = r->entryBefore == HotspotRequest::Entry::Found ? r->storedBefore : defaultPassword;
        t.known = true;
        {
            const QSignalBlocker blocker(wifiTabForm);
            wifiTabForm->setWifiPassword(t.inForce);
        }
        passwordNoLongerDefault(credentialkeys::hotspotPassword);
        done();
    };
    switch (r->entryBefore) {
    case HotspotRequest::Entry::Missing:
        removeTabPassword(credentialkeys::hotspotPassword, back);
        return;
    case HotspotRequest::Entry::Found:
        writeTabPassword(credentialkeys::hotspotPassword, r->storedBefore, back);
        return;
    case HotspotRequest::Entry::Unknown:
        // Nothing is written without the entry's earlier state (storeHotspotRequest).
        done();
        return;
    }
}

void MainWindow::restartHotspotAsBefore()
{
    const QString why = startWLAN(wifiTabForm->wifiSsid(), hotspotPassword());
    if (!why.isEmpty())
        tellHotspotNotSetBack(QStringLiteral("hotspot not restarted: ") + why);
}

void MainWindow::refuseHotspotRequest(const std::shared_ptr<HotspotRequest> &r, const QString &why)
{
    reportMqtt(mqttcommands::actionFailed(Keyword::WifiStart, why), r->topic, r->correlationData);
    if (!r->notSetBack.isEmpty())
        tellHotspotNotSetBack(r->notSetBack.join(QStringLiteral("; ")));
}

void MainWindow::tellHotspotNotSetBack(const QString &what)
{
    const QString text = QStringLiteral("WIFI-HotSpot start by MQTT refused, ") + what;
    writeRemoteLogfile(text);
    messageStatusBar(text);
}

void MainWindow::executeMqttCommand(const Decision &d, const QString &topic, const QByteArray &correlationData)
{
    switch (d.keyword) {
    case Keyword::WifiStart:
        if (!wifiTabForm)
            return reportMqtt(mqttcommands::hotspotUnavailable(true), topic, correlationData);
        return startHotspotByMqtt(d, topic, correlationData);
    case Keyword::WifiStop:
        if (!wifiTabForm)
            return reportMqtt(mqttcommands::hotspotUnavailable(false), topic, correlationData);
        if (const QString why = stopWLAN(); !why.isEmpty())
            return reportMqtt(mqttcommands::actionFailed(Keyword::WifiStop, why), topic, correlationData);
        reportMqtt(d.texts, topic, correlationData);
        return;
    case Keyword::ModemReset:
        resetModemSlot2();
        reportMqtt(d.texts, topic, correlationData);
        return;
    case Keyword::Reboot:
        reportMqtt(d.texts, topic, correlationData);
        // The reply has 5 s to leave before the system goes down.
        QTimer::singleShot(5000, this, [this, topic, correlationData] {
            if (!rebootSystem())
                reportMqtt(mqttcommands::actionFailed(Keyword::Reboot,
                                                      QStringLiteral("Reboot refused by the system")),
                           topic, correlationData);
        });
        return;
    case Keyword::MictestRun:
        // Sent first: a recorder that does not take it runs no test, so no lock and no acceptance.
        if (!sendDdeCommand(QStringLiteral("RECORDER"), QStringLiteral("main"), QStringLiteral("alarm_actions"))) {
            qCDebug(lcMqttCommands) << "DDE Error";
            reportMqtt(mqttcommands::actionFailed(Keyword::MictestRun,
                                                  QStringLiteral("RECORDER did not take the test command")),
                       topic, correlationData);
            return;
        }
        acceptRemoteMicTest(QString());
        reportMqtt(d.texts, topic, correlationData);
        return;
    case Keyword::BackupRun: {
        ui->pushButton->setEnabled(false);
        repeatLocks->set(RepeatLock::backupLock);
        // Creates the backup folder (a failure shows in the worker's result) and starts the copy.
        BackupRequester by;
        by.topic = topic;
        by.correlationData = correlationData;
        runBackupNow(by);
        reportMqtt(d.texts, topic, correlationData);
        return;
    }
    case Keyword::UsgReset:
        disableButtonsOnUSGReset();
        setUsbPowerOff();
        QTimer::singleShot(5000, this, &MainWindow::setUsbPowerOn);
        QTimer::singleShot(10000, this, &MainWindow::enableButtonsAfterUSGReset);
        reportMqtt(d.texts, topic, correlationData);
        return;
    case Keyword::RecorderKill:
        // Its end takes the recorder's ordinary end handling.
        recorderControl->process()->kill();
        reportMqtt(d.texts, topic, correlationData);
        return;
    case Keyword::MonitoringStop:
        // Decided by the monitoring's phase, as every road's stop.
        switch (recorderControl->requestStop().outcome) {
        case RecorderControl::Outcome::Starting:
            return reportMqtt(mqttcommands::stopRefused(QStringLiteral("Monitoring is starting")), topic,
                              correlationData);
        case RecorderControl::Outcome::NotRunning:
            return reportMqtt(mqttcommands::stopRefused(QStringLiteral("Monitoring is not running")), topic,
                              correlationData);
        default:
            return reportMqtt(d.texts, topic, correlationData);
        }
    case Keyword::MonitoringStart: {
        using recorderchecks::RemoteRequest;
        using Outcome = RecorderControl::Outcome;
        RemoteRequest request = RemoteRequest::Ungated;
        recorderchecks::RemotePeriods periods;
        if (d.mode == mqttcommands::StartMode::Relative) {
            request = RemoteRequest::Relative;
            // The relative restart reads its delays from the minute fields.
            periods.mfrom00 = d.startDelay;
            periods.mto00 = d.stopDelay;
        } else {
            if (d.mode == mqttcommands::StartMode::OnePeriod)
                request = RemoteRequest::OnePeriod;
            else if (d.mode == mqttcommands::StartMode::TwoPeriods)
                request = RemoteRequest::TwoPeriods;
            periods = {d.period1[0], d.period1[1], d.period1[2], d.period1[3],
                       d.period2[0], d.period2[1], d.period2[2], d.period2[3]};
        }
        // The answer follows the outcome: a refusal instead of the start, or, when the start
        // comes later and cannot happen, after it on the same topic.
        const auto refused = [this, topic, correlationData](const RecorderControl::Result &r) {
            QString reason;
            switch (r.outcome) {
            case Outcome::Refused:
            case Outcome::PeriodsRefused:
            case Outcome::DevicesNotBack:
                reason = r.reason.startsWith(QLatin1String("ERROR - ")) ? r.reason.mid(8) : r.reason;
                break;
            case Outcome::Starting:
                reason = QStringLiteral("Monitoring is starting");
                break;
            case Outcome::Replaced:
                reason = QStringLiteral("Replaced by a later start request");
                break;
            case Outcome::CalledOff:
                reason = QStringLiteral("Called off by a stop");
                break;
            default:
                return false;
            }
            reportMqtt(mqttcommands::actionFailed(Keyword::MonitoringStart, reason), topic, correlationData);
            tellPeriodsKept(r);
            return true;
        };
        if (!refused(requestRemoteStart(static_cast<int>(request), periods, 10000, false, refused)))
            reportMqtt(d.texts, topic, correlationData);
        return;
    }
    case Keyword::MonitoringLoadQcs:
        if (const QString why = loadQCSRemote(); !why.isEmpty())
            return reportMqtt(mqttcommands::actionFailed(d.keyword, why), topic, correlationData);
        reportMqtt(d.texts, topic, correlationData);
        return;
    case Keyword::MqttSet: {
        const SettingsSaveWatch saves;
        mqttTabForm->setMqttSendWavsChecked(d.sendWavs);
        if (saves.failed())
            return reportMqtt(mqttcommands::actionFailed(d.keyword, SettingsStore::notWrittenText), topic,
                              correlationData);
        reportMqtt(d.texts, topic, correlationData);
        return;
    }
    case Keyword::MeteorologGet:
    case Keyword::RemotelogGet:
    case Keyword::RectimelogGet:
    case Keyword::MictestlogGet: {
        const QString file = baseDirectory + d.fileName;
        // A file that cannot be opened is refused as what it is. The remote log is the exception:
        // the request's own line makes it, and the worker tells what became of its read.
        QFile readable(drives::localPath(file));
        if (d.keyword != Keyword::RemotelogGet && !readable.open(QIODevice::ReadOnly))
            return reportMqtt(
                mqttcommands::actionFailed(d.keyword, QStringLiteral("Cannot open File ") + file), topic,
                correlationData);
        readable.close();
        // The log line comes first, so a remote log sent now already holds it.
        reportMqtt(d.texts, topic, correlationData);
        emit sendMqttResponseFile(topic, file, correlationData);
        return;
    }
    case Keyword::MictestSet:
    case Keyword::BackupSet:
    case Keyword::LocationSet:
    case Keyword::CalibrationSet:
    case Keyword::IdSet:
    case Keyword::MonitoringSet:
        executeMqttConfiguration(d, topic, correlationData);
        return;
    case Keyword::None:
        return;
    }
}

void MainWindow::executeMqttConfiguration(const Decision &d, const QString &topic,
                                          const QByteArray &correlationData)
{
    const auto refuse = [&](const Texts &texts) { reportMqtt(texts, topic, correlationData); };
    const bool writesFiles = d.keyword == Keyword::LocationSet || d.keyword == Keyword::CalibrationSet ||
                             d.keyword == Keyword::IdSet || d.keyword == Keyword::MonitoringSet ||
                             (d.keyword == Keyword::MictestSet && (d.enable >= 0 || d.time.isValid()));
    // Checked before anything changes, so a file that cannot take the values leaves the station
    // as it was.
    if (writesFiles) {
        const QString unwritable = unwritableRecorderConfig();
        if (!unwritable.isEmpty()) {
            qCWarning(lcMqttCommands) << "Recorder configuration not writable:" << unwritable;
            return refuse(mqttcommands::configurationNotWritable(d.keyword));
        }
    }
    const quint64 failedBefore = privateprofile::failedWriteCount();
    const auto writesFailed = [failedBefore] { return privateprofile::failedWriteCount() != failedBefore; };

    switch (d.keyword) {
    case Keyword::MictestSet: {
        {
            const IniWriteBatch batch;
            const periods::Timetable table(recorderConfigFiles, recorderConfigFilesNormal.value(0));
            if (d.enable >= 0) {
                const bool on = d.enable == 1;
                ui->groupBox_17->setChecked(on);
                table.writeMicTest(on, absoluteModeShown());
                const bool atStart = on && d.atstart == 1;
                ui->checkBox_2->setChecked(atStart);
                ui->checkBox_2->setEnabled(on);
                table.writeTestAutorun(atStart);
            }
            if (d.time.isValid()) {
                ui->timeEdit_testsignal->setTime(d.time);
                table.writeTestTime(d.time, absoluteModeShown(), testWindowHalfWidth);
            }
        }
        if (writesFailed())
            return refuse(mqttcommands::configurationNotWritable(d.keyword));
        slotMicTestChanged();
        reportMqtt(d.texts, topic, correlationData);
        return;
    }
    case Keyword::BackupSet: {
        const SettingsSaveWatch saves;
        SettingsStore store;
        if (d.enable == 0) {
            ui->groupBox_backup->setChecked(false);
            store.setValue(settingkeys::backupOn, false);
            if (diskSpaceSource().backupDrivePresent) {
                ui->pushButton->setEnabled(true);
                ui->pushButton_3->setEnabled(true);
            }
        } else if (d.enable == 1) {
            // Unlike the group box, no drive is asked for: it may be plugged in before the time.
            ui->groupBox_backup->setChecked(true);
            store.setValue(settingkeys::backupOn, true);
        }
        if (d.time.isValid()) {
            ui->timeEdit_backup->setTime(d.time);
            store.setTime(settingkeys::backupHour, settingkeys::backupMin, d.time);
        }
        if (!store.sync() || saves.failed()) {
            // The store took the change back: so does the window.
            ui->groupBox_backup->setChecked(store.value(settingkeys::backupOn));
            ui->timeEdit_backup->setTime(store.time(settingkeys::backupHour, settingkeys::backupMin));
            return refuse(mqttcommands::actionFailed(d.keyword, SettingsStore::notWrittenText));
        }
        reportMqtt(d.texts, topic, correlationData);
        slotBackupChanged();
        return;
    }
    case Keyword::LocationSet: {
        {
            const IniWriteBatch batch;
            // The latitude field shows at most +-66; the files get the value as given.
            ui->doubleSpinBox_5->setValue(d.latitude);
            ui->doubleSpinBox_6->setValue(d.longitude);
            showSunTimes(d.latitude, d.longitude);
            setRecordingTimeLabel();
            setPlotLatitude(d.latitude);
            setPlotLongitude(d.longitude);
            writeIniDouble(recorderConfigFiles, QStringLiteral("TimeTable"), QStringLiteral("Latitude"), d.latitude);
            writeIniDouble(recorderConfigFiles, QStringLiteral("TimeTable"), QStringLiteral("Longitude"),
                           d.longitude);
        }
        if (writesFailed())
            return refuse(mqttcommands::configurationNotWritable(d.keyword));
        // The station's own sun times use what the field can hold: say so when that is not the
        // value asked for.
        Texts texts = d.texts;
        const double shown = ui->doubleSpinBox_5->value();
        if (shown != d.latitude) {
            const QString limited = QStringLiteral(" - Latitude limited to ") + QString::number(shown);
            texts.log += limited;
            texts.status += limited;
            texts.reply += limited;
        }
        reportMqtt(texts, topic, correlationData);
        return;
    }
    case Keyword::CalibrationSet: {
        // The outcome reaches the client through "monitoring/calibration" and "monitoring/state".
        reportMqtt(d.texts, topic, correlationData);
        CalibrationValues c[4] = {calibration[0], calibration[1], calibration[2], calibration[3]};
        CalibrationValues &v = c[d.channel - 1];
        v.integratedRef = d.integratedRef;
        v.testsigLevel = d.referenceFs;
        v.referenceSignalLevel = d.referenceSpl;
        v.triggerLevelThreshold = d.triggerLevel;
        v.cableLength = d.cableLength;
        v.cableType = d.cableType;
        const SettingsSaveWatch saves;
        const QString failure = calibrateChannels(c);
        if (!failure.isEmpty())
            return refuse(saves.failed() ? mqttcommands::actionFailed(d.keyword, SettingsStore::notWrittenText)
                                         : mqttcommands::configurationNotWritable(d.keyword));
        if (calibrationDialog) {
            emitCalibInit();
            calibrationDialog->setLabels();
        }
        return;
    }
    case Keyword::IdSet: {
        {
            const IniWriteBatch batch;
            stationnames::writePrefix(recorderConfigFiles, d.id);
        }
        if (writesFailed())
            return refuse(mqttcommands::configurationNotWritable(d.keyword));
        ui->lineEdit_id->setText(d.id);
        ui->label_id->setText(QStringLiteral("ID: ") + d.id);
        setWindowTitle(QStringLiteral("Vespera - ") + d.id);
        slotIdChanged();
        reportMqtt(d.texts, topic, correlationData);
        return;
    }
    case Keyword::MonitoringSet: {
        if (!d.directory.isEmpty()) {
            // Only on a drive the station has; the folder itself may be new.
            const QString drive = drives::localPath(d.directory.left(3));
            if (!QFileInfo(drive).isDir() || !QDir().mkpath(drives::localPath(d.directory)))
                return refuse(mqttcommands::invalidDirTexts());
            {
                const IniWriteBatch batch;
                stationnames::writeBaseDirectory(recorderConfigFiles, d.directory);
            }
            if (writesFailed())
                return refuse(mqttcommands::configurationNotWritable(d.keyword));
            baseDirectory = d.directory;
            ui->label_baseDirectory_2->setText(d.directory);
            emit signalSensorBaseDirectory(d.directory);
            slotRecordingStateChanged();
            emit setFilenumberThread(baseDirectory, name0, name1, name2, name3, usgState);
            emit loadFileNumbers();
            emit loadReference();
            reportMqtt(d.texts, topic, correlationData);
            return;
        }
        {
            const IniWriteBatch batch;
            stationnames::writeChannelName(recorderConfigFilesNormal, recorderConfigFilesBird, d.channel,
                                           d.channelName);
        }
        if (writesFailed())
            return refuse(mqttcommands::configurationNotWritable(d.keyword));
        QLineEdit *const fields[] = {ui->lineEdit_ch1, ui->lineEdit_ch2, ui->lineEdit_ch3, ui->lineEdit_ch4};
        QString *const names[] = {&name0, &name1, &name2, &name3};
        *names[d.channel - 1] = d.channelName;
        {
            // The field's own editing handler would write the files once more.
            const QSignalBlocker block(fields[d.channel - 1]);
            fields[d.channel - 1]->setText(d.channelName);
        }
        slotRecordingStateChanged();
        emit setFilenumberThread(baseDirectory, name0, name1, name2, name3, usgState);
        emit loadFileNumbers();
        reportMqtt(d.texts, topic, correlationData);
        return;
    }
    default:
        return;
    }
}
