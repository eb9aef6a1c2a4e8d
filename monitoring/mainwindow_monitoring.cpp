// The main window's monitoring-control slots: recording periods, channel names, id and base
// directory, station location and sun times, the recording-time label, the edition switch
// and the USB device changes. The logic behind them lives in the vespera_monitoring library.

#include "app/mainwindow.h"

#include "monitoring/recordercontrol.h"

#include "app/settings/settingedit.h"
#include "app/settings/settingsstore.h"
#include "connectivity/cellulartabform.h"
#include "connectivity/smstabform.h"
#include "connectivity/wifitabform.h"
#include "monitoring/configpaths.h"
#include "monitoring/controllog.h"
#include "monitoring/edition.h"
#include "monitoring/recordingperiods.h"
#include "monitoring/recordingtimelabel.h"
#include "monitoring/stationnames.h"
#include "monitoring/suntimes.h"
#include "monitoring/timeinfo.h"
#include "monitoring/usgset.h"
#include "reporting/infotabform.h"
#include "platform/drives/drives.h"
#include "platform/ini/inifiles.h"
#include "platform/ini/privateprofile.h"
#include "platform/usb/usbchangemonitor.h"
#include "platform/usb/usbdevices.h"
#include "plots/spectrogramplotform.h"

#include "ui_mainwindow.h"

#include <QDate>
#include <QDir>
#include <QFileDialog>
#include <QMessageBox>
#include <QRegularExpressionValidator>
#include <QTimer>

namespace {

void setShownWithSize(QWidget *widget, bool shown)
{
    widget->setVisible(shown);
    widget->setMaximumSize(shown ? QSize(16777215, 16777215) : QSize(0, 0));
}

void applyLine(QLabel *label, const recordingtime::Line &line)
{
    label->setText(line.text);
    if (line.styleSet)
        label->setStyleSheet(line.styleSheet);
    if (line.toolTipSet)
        label->setToolTip(line.toolTip);
}

// Today's local sunrise and sunset for the location, seconds kept; invalid on a day without.
struct SunTimes
{
    QTime sunrise;
    QTime sunset;
    QString sunriseText;
    QString sunsetText;
};

SunTimes todaysSunTimes(double latitude, double longitude)
{
    const QDate today = QDate::currentDate();
    const float rise =
        calcSunrise(today.year(), today.month(), today.day(), float(latitude), float(longitude));
    const float set = calcSunset(today.year(), today.month(), today.day(), float(latitude), float(longitude));
    SunTimes s;
    s.sunrise = sunTimeToLocal(rise, today).time();
    s.sunset = sunTimeToLocal(set, today).time();
    s.sunriseText = sunTimeText(rise, today);
    s.sunsetText = sunTimeText(set, today);
    return s;
}

QString configFolder()
{
    return recorderConfigFolder();
}

// How a period edit reads and writes its keys in the store.
template <typename T> struct PeriodKey
{
    std::function<T(const SettingsStore &)> read;
    std::function<void(SettingsStore &, const T &)> write;
};

PeriodKey<bool> flagKey(const Setting<bool> &setting)
{
    return {[&setting](const SettingsStore &s) { return s.value(setting); },
            [&setting](SettingsStore &s, bool on) { s.setValue(setting, on); }};
}

PeriodKey<int> intKey(const Setting<int> &setting)
{
    return {[&setting](const SettingsStore &s) { return s.value(setting); },
            [&setting](SettingsStore &s, int value) { s.setValue(setting, value); }};
}

PeriodKey<QTime> timeKeys(const Setting<int> &hour, const Setting<int> &minute)
{
    return {[&hour, &minute](const SettingsStore &s) { return s.time(hour, minute); },
            [&hour, &minute](SettingsStore &s, const QTime &t) { s.setTime(hour, minute, t); }};
}

const QString configNotWrittenText = QStringLiteral("Recorder configuration cannot be written");

// A period edit changes the store and the recorder's configuration together or neither. The
// store goes first, so a refused value never reaches the recorder; a configuration that does not
// take the value gets the old one again where it did, and the store is taken back. The widgets
// are then set back to what both hold. Returns the refusal to tell, empty when the edit held.
template <typename T, typename WriteConfig, typename Show>
QString editPeriod(const T &value, const PeriodKey<T> &key, WriteConfig writeConfig,
                   std::initializer_list<QObject *> widgets, Show show)
{
    SettingsStore store;
    const T before = key.read(store);
    key.write(store, value);
    if (!store.sync()) {
        settingedit::setBack(widgets, show, key.read(store));
        return SettingsStore::notWrittenText;
    }
    const quint64 failed = privateprofile::failedWriteCount();
    {
        const IniWriteBatch batch;
        writeConfig(value);
    }
    if (privateprofile::failedWriteCount() == failed)
        return QString();
    {
        const IniWriteBatch batch;
        writeConfig(before);
    }
    key.write(store, before);
    store.sync();
    settingedit::setBack(widgets, show, key.read(store));
    return configNotWrittenText;
}

QString editPeriodTime(const QStringList &files, QTimeEdit *edit, const QTime &time, const Setting<int> &hour,
                       const Setting<int> &minute, int period, bool start)
{
    return editPeriod(
        time, timeKeys(hour, minute),
        [&files, period, start](const QTime &t) {
            const periods::Timetable table(files, QString());
            if (start)
                table.writePeriodStart(period, t);
            else
                table.writePeriodStop(period, t);
        },
        {edit}, [edit](const QTime &t) { edit->setTime(t); });
}

QString editPeriodSwitch(const QStringList &files, QGroupBox *box, const QGroupBox *other, int period,
                         const Setting<bool> &setting, bool checked)
{
    const bool otherOn = other->isChecked();
    return editPeriod(
        checked, flagKey(setting),
        [&files, period, otherOn](bool on) {
            periods::Timetable(files, QString()).writePeriodSwitch(period, on, otherOn);
        },
        {box}, [box](bool on) { box->setChecked(on); });
}

} // namespace

void MainWindow::chooseStartupRecorderConfig()
{
    // The bird form of a single device follows when the settings load restores the switch.
    const QString file = usgset::configFileName(usgState);
    if (!file.isEmpty()) {
        activeRecorderConfig = configFolder() + file;
        runningRecorderConfig = activeRecorderConfig;
    }
}

void MainWindow::createUsbChangeMonitor()
{
    // Its changes reach onUsbDevChanged through the device-change handler (createUsbEventHandler).
    usbChangeMonitor = usb::createChangeMonitor(this);
}

void MainWindow::selectStoredGeneration()
{
    // The handler runs also when the list already shows the stored entry.
    const int index = edition::indexForGeneration(SettingsStore().value(settingkeys::vigilGeneration));
    {
        const QSignalBlocker blocker(ui->comboBox_vigilType);
        ui->comboBox_vigilType->setCurrentIndex(index);
    }
    on_comboBox_vigilType_currentIndexChanged(index);
}

void MainWindow::setUpIdValidator()
{
    ui->lineEdit_id->setValidator(
        new QRegularExpressionValidator(QRegularExpression(stationnames::idValidatorPattern()), this));
    chooseFolder = [this](const QString &start) {
        return QFileDialog::getExistingDirectory(this, tr("Set base directory"), start,
                                                 QFileDialog::ShowDirsOnly);
    };
}

void MainWindow::setUpRecorderConfigPaths()
{
    QDir().mkpath(configFolder());
    const RecorderConfigPaths paths = recorderConfigPaths(configFolder());
    recorderConfigFilesNormal = paths.normal;
    recorderConfigFilesBird = paths.bird;
    recorderConfigFiles = paths.all;
}

void MainWindow::restoreBirdMonitoring()
{
    // Ticking the switch runs the device-change handling, which applies the bird form.
    ui->checkBox_birdMonitoring->setChecked(SettingsStore().value(settingkeys::birdMonitoring));
}

// ---- recording periods ----

bool MainWindow::absoluteModeShown() const
{
    return ui->comboBox_2->currentIndex() == 0;
}

void MainWindow::on_comboBox_2_currentIndexChanged(int index)
{
    // One replacement of each file for the whole change.
    const IniWriteBatch batch;
    const periods::Timetable table(recorderConfigFiles, recorderConfigFilesNormal.value(0));
    const bool relative = index != 0;
    setShownWithSize(ui->groupBox_12, !relative);
    setShownWithSize(ui->groupBox_13, !relative);
    setShownWithSize(ui->groupBox_4, relative);
    setShownWithSize(ui->groupBox_5, relative);
    if (relative) {
        table.writeRelativeTable(ui->spinBox_21->value(), ui->spinBox_19->value());
    } else {
        periods::AbsolutePeriods p;
        p.period1On = ui->groupBox_12->isChecked();
        p.start0 = ui->timeEdit_start0->time();
        p.stop0 = ui->timeEdit_stop0->time();
        p.period2On = ui->groupBox_13->isChecked();
        p.start1 = ui->timeEdit_start1->time();
        p.stop1 = ui->timeEdit_stop1->time();
        p.micTestOn = ui->groupBox_17->isChecked();
        table.writeAbsoluteTable(p, testWindowHalfWidth);
    }
    setRecordingTimeLabel();
}

void MainWindow::periodEdited(const QString &refusal)
{
    if (refusal.isEmpty())
        setRecordingTimeLabel();
    else
        messageStatusBar(refusal);
}

void MainWindow::on_groupBox_12_clicked(bool checked)
{
    periodEdited(editPeriodSwitch(recorderConfigFiles, ui->groupBox_12, ui->groupBox_13, 1,
                                  settingkeys::enable00Absolute, checked));
}

void MainWindow::on_groupBox_13_clicked(bool checked)
{
    periodEdited(editPeriodSwitch(recorderConfigFiles, ui->groupBox_13, ui->groupBox_12, 2,
                                  settingkeys::enable01Absolute, checked));
}

void MainWindow::on_timeEdit_start0_userTimeChanged(const QTime &time)
{
    periodEdited(editPeriodTime(recorderConfigFiles, ui->timeEdit_start0, time, settingkeys::hfrom00Absolute,
                                settingkeys::mfrom00Absolute, 1, true));
}

void MainWindow::on_timeEdit_stop0_userTimeChanged(const QTime &time)
{
    periodEdited(editPeriodTime(recorderConfigFiles, ui->timeEdit_stop0, time, settingkeys::hto00Absolute,
                                settingkeys::mto00Absolute, 1, false));
}

void MainWindow::on_timeEdit_start1_userTimeChanged(const QTime &time)
{
    periodEdited(editPeriodTime(recorderConfigFiles, ui->timeEdit_start1, time, settingkeys::hfrom01Absolute,
                                settingkeys::mfrom01Absolute, 2, true));
}

void MainWindow::on_timeEdit_stop1_userTimeChanged(const QTime &time)
{
    periodEdited(editPeriodTime(recorderConfigFiles, ui->timeEdit_stop1, time, settingkeys::hto01Absolute,
                                settingkeys::mto01Absolute, 2, false));
}

void MainWindow::on_spinBox_21_valueChanged(int value)
{
    QSpinBox *box = ui->spinBox_21;
    const QStringList &files = recorderConfigFiles;
    periodEdited(editPeriod(
        value, intKey(settingkeys::startDelayRelativ),
        [&files](int minutes) { periods::Timetable(files, QString()).writeStartOffset(minutes); }, {box},
        [box](int minutes) { box->setValue(minutes); }));
}

void MainWindow::on_spinBox_19_valueChanged(int value)
{
    QSpinBox *box = ui->spinBox_19;
    const QStringList &files = recorderConfigFiles;
    periodEdited(editPeriod(
        value, intKey(settingkeys::stopDelayRelativ),
        [&files](int minutes) { periods::Timetable(files, QString()).writeStopOffset(minutes); }, {box},
        [box](int minutes) { box->setValue(minutes); }));
}

void MainWindow::on_groupBox_17_clicked(bool checked)
{
    const IniWriteBatch batch;
    periods::Timetable(recorderConfigFiles, QString()).writeMicTest(checked, absoluteModeShown());
    if (!checked) {
        ui->checkBox_2->setChecked(false); // runs its handler when it was ticked
        ui->checkBox_2->setEnabled(false);
    } else {
        ui->checkBox_2->setEnabled(true);
    }
    slotMicTestChanged();
}

void MainWindow::on_timeEdit_testsignal_userTimeChanged(const QTime &time)
{
    const IniWriteBatch batch;
    periods::Timetable(recorderConfigFiles, recorderConfigFilesNormal.value(0))
        .writeTestTime(time, absoluteModeShown(), testWindowHalfWidth);
    slotMicTestChanged();
}

void MainWindow::on_checkBox_2_stateChanged(int state)
{
    const IniWriteBatch batch;
    periods::Timetable(recorderConfigFiles, QString()).writeTestAutorun(state != Qt::Unchecked);
    slotMicTestChanged();
}

void MainWindow::on_checkBox_birdMonitoring_stateChanged(int state)
{
    // The recorder set follows only what the store holds: a switch it refuses is set back first.
    // The restore at start-up shows the stored switch and stores nothing.
    const bool on = state == Qt::Checked;
    QCheckBox *box = ui->checkBox_birdMonitoring;
    if (on != SettingsStore().value(settingkeys::birdMonitoring) &&
        !settingedit::store(settingkeys::birdMonitoring, on, {box},
                            [box](bool stored) { box->setChecked(stored); })) {
        messageStatusBar(SettingsStore::notWrittenText);
        return;
    }
    onUsbDevChanged();
}

// ---- channel names, detector id, base directory ----

void MainWindow::showRefusal(const QString &text)
{
    messageStatusBar(text);
    // Not modal: a refused value must not stop the event loop of an unattended station.
    auto *box = new QMessageBox(QMessageBox::Warning, QStringLiteral("Warning"), text, QMessageBox::Ok, this);
    box->setAttribute(Qt::WA_DeleteOnClose);
    box->setObjectName(QStringLiteral("monitoringRefusalBox"));
    box->open();
}

void MainWindow::channelNameEdited(int channel)
{
    const IniWriteBatch batch;
    QLineEdit *const fields[] = {ui->lineEdit_ch1, ui->lineEdit_ch2, ui->lineEdit_ch3, ui->lineEdit_ch4};
    QString *const names[] = {&name0, &name1, &name2, &name3};
    QLineEdit *field = fields[channel - 1];
    QString &name = *names[channel - 1];
    const QString text = field->text();
    const QString problem = stationnames::channelNameProblem(text);
    if (!problem.isEmpty()) {
        field->setText(name);
        showRefusal(problem);
        return;
    }
    stationnames::writeChannelName(recorderConfigFilesNormal, recorderConfigFilesBird, channel, text);
    name = text;
    slotRecordingStateChanged();
    emit setFilenumberThread(baseDirectory, name0, name1, name2, name3, usgState);
    emit loadFileNumbers();
}

void MainWindow::on_lineEdit_ch1_editingFinished()
{
    channelNameEdited(1);
}

void MainWindow::on_lineEdit_ch2_editingFinished()
{
    channelNameEdited(2);
}

void MainWindow::on_lineEdit_ch3_editingFinished()
{
    channelNameEdited(3);
}

void MainWindow::on_lineEdit_ch4_editingFinished()
{
    channelNameEdited(4);
}

void MainWindow::on_lineEdit_id_textEdited(const QString &text)
{
    const IniWriteBatch batch;
    const QString problem = stationnames::detectorIdProblem(text);
    if (!problem.isEmpty()) {
        // Typed into the field, so the status bar says it; the files keep the last good id.
        messageStatusBar(problem);
        return;
    }
    stationnames::writePrefix(recorderConfigFiles, text);
    setWindowTitle(QStringLiteral("Vespera - ") + text);
    ui->label_id->setText(QStringLiteral("ID: ") + text);
    slotIdChanged();
}

void MainWindow::on_pushButton_setBaseDirectory_clicked()
{
    const QString chosen = chooseFolder(drives::localPath(baseDirectory));
    if (chosen.isEmpty())
        return;
    applyBaseDirectory(drives::drivePath(chosen));
}

void MainWindow::applyBaseDirectory(const QString &chosenPath)
{
    const IniWriteBatch batch;
    const QString path = stationnames::normalisedBaseDirectory(chosenPath);
    const QString problem = stationnames::baseDirectoryProblem(path);
    if (!problem.isEmpty()) {
        showRefusal(problem);
        return;
    }
    baseDirectory = path;
    ui->label_baseDirectory_2->setText(path);
    stationnames::writeBaseDirectory(recorderConfigFiles, path);
    slotRecordingStateChanged();
    emit setFilenumberThread(baseDirectory, name0, name1, name2, name3, usgState);
    emit loadFileNumbers();
    emit loadReference();
    emit signalSensorBaseDirectory(path);
}

// ---- station location and sun times ----

void MainWindow::showSunTimes(double latitude, double longitude)
{
    const SunTimes s = todaysSunTimes(latitude, longitude);
    ui->label_82->setText(s.sunriseText);
    ui->label_79->setText(s.sunsetText);
    ui->label_82->setStyleSheet(recordingtime::greenStyle);
    ui->label_79->setStyleSheet(recordingtime::greenStyle);
}

void MainWindow::on_doubleSpinBox_5_valueChanged(double)
{
    const IniWriteBatch batch;
    const double latitude = ui->doubleSpinBox_5->value();
    showSunTimes(latitude, ui->doubleSpinBox_6->value());
    setRecordingTimeLabel();
    setPlotLatitude(latitude);
    writeIniDouble(recorderConfigFiles, QStringLiteral("TimeTable"), QStringLiteral("Latitude"), latitude);
}

void MainWindow::on_doubleSpinBox_6_valueChanged(double)
{
    const IniWriteBatch batch;
    const double longitude = ui->doubleSpinBox_6->value();
    showSunTimes(ui->doubleSpinBox_5->value(), longitude);
    setRecordingTimeLabel();
    setPlotLongitude(longitude);
    writeIniDouble(recorderConfigFiles, QStringLiteral("TimeTable"), QStringLiteral("Longitude"), longitude);
}

void MainWindow::latitudeEdited(double latitude)
{
    const IniWriteBatch batch;
    const double longitude = ui->doubleSpinBox_6->value();
    ui->doubleSpinBox_5->setValue(latitude);
    showSunTimes(latitude, longitude);
    setRecordingTimeLabel();
    writeIniDouble(recorderConfigFiles, QStringLiteral("TimeTable"), QStringLiteral("Latitude"), latitude);
    if (statisticsTabShown(3))
        refreshPlotTab(3);
}

void MainWindow::longitudeEdited(double longitude)
{
    const IniWriteBatch batch;
    const double latitude = ui->doubleSpinBox_5->value();
    ui->doubleSpinBox_6->setValue(longitude);
    showSunTimes(latitude, longitude);
    setRecordingTimeLabel();
    writeIniDouble(recorderConfigFiles, QStringLiteral("TimeTable"), QStringLiteral("Longitude"), longitude);
    if (statisticsTabShown(3))
        refreshPlotTab(3);
}

void MainWindow::slotTimeInfoChanged()
{
    // Without a broker connection nothing is sent and nothing is queued.
    if (!mqttConnected())
        return;
    const double latitude = ui->doubleSpinBox_5->value();
    const double longitude = ui->doubleSpinBox_6->value();
    const SunTimes s = todaysSunTimes(latitude, longitude);
    const QByteArray text =
        timeInfoMessage(s.sunsetText, s.sunriseText, longitude, latitude, QDateTime::currentDateTime());
    emit sendMqttMessage(QStringLiteral("timeinfo"), QString::fromUtf8(text));
}

// ---- recording-time label ----

void MainWindow::setRecordingTimeLabel()
{
    emit signalWriteLog(QStringLiteral("Set Recording Time Label"));
    recordingtime::Input in;
    in.modeText = ui->comboBox_2->currentText();
    in.period1On = ui->groupBox_12->isChecked();
    in.period2On = ui->groupBox_13->isChecked();
    in.start0 = ui->timeEdit_start0->time();
    in.stop0 = ui->timeEdit_stop0->time();
    in.start1 = ui->timeEdit_start1->time();
    in.stop1 = ui->timeEdit_stop1->time();
    in.startDelay = ui->spinBox_21->value();
    in.stopDelay = ui->spinBox_19->value();
    in.usgState = usgState;
    const bool relative = !in.modeText.contains(QStringLiteral("Absolute"));
    if (relative) {
        const SunTimes s = todaysSunTimes(ui->doubleSpinBox_5->value(), ui->doubleSpinBox_6->value());
        in.sunrise = s.sunrise;
        in.sunset = s.sunset;
    }
    const recordingtime::View v = recordingtime::compute(in);

    ui->label_sunsetIcon->setVisible(v.sunIconsVisible);
    ui->label_sunriseIcon->setVisible(v.sunIconsVisible);
    if (relative) {
        ui->label_82->setText(v.sunriseText);
        ui->label_79->setText(v.sunsetText);
        ui->label_82->setStyleSheet(recordingtime::greenStyle);
        ui->label_79->setStyleSheet(recordingtime::greenStyle);
    }
    ui->label_83->setText(v.summary);
    applyLine(ui->label_periods1, v.line1);
    applyLine(ui->label_periods2, v.line2);
    recordingTimePanelState = v.panelState;
    ui->pushButton_editPeriods->setIcon(QIcon(v.editIcon));
    setGeneralStateIndicator();
    slotTimeInfoChanged();
}

// ---- edition ----

void MainWindow::applyEditionTexts(const QString &type, bool colourSensorTexts)
{
    const edition::Kind kind = edition::kindOf(type);
    infoTabForm->setWifiIp(edition::wifiIpText(kind, generationCode), edition::greyStyle);
    ui->label_13->setText(edition::sensorText(kind, generationCode));
    ui->label_13->setStyleSheet(edition::greyStyle);
    ui->label_14->setText(edition::sensorText(kind, generationCode));
    if (colourSensorTexts)
        ui->label_14->setStyleSheet(edition::greyStyle);
}

void MainWindow::onVigilTypeChanged(const QString &type)
{
    emit signalWriteLog(QStringLiteral("Vigil type changed"));
    const edition::Kind kind = edition::kindOf(type);
    const edition::Features f = edition::featuresOf(kind);

    if (f.startModem)
        initializeMbn();
    if (f.requestAdcReading)
        emit signalGetIOWADCData();

    if (kind == edition::Kind::Q) {
        cellularTabForm->setVigilType(QStringLiteral("Q"), generationCode);
        smsTabForm->setVigilType(QStringLiteral("Q"), generationCode);
        ui->label_SimStatus->setText(edition::simNotAvailable);
        ui->pushButton_simIcon->setIcon(QIcon(QStringLiteral(":/images/SIMnoEdit_gray.png")));
        ui->pushButton_simIcon->setEnabled(false);
        ui->label_61->hide();
        ui->label_signalstrength->hide();
        cellularSignalStrength = 0;
        cellularDataClass.clear();
        smsTabForm->setMobileNumber(edition::notAvailable3Q, edition::greyStyle);
        infoTabForm->setMobileNumber(edition::notAvailable3Q, edition::greyStyle);
        infoTabForm->setImei(edition::notAvailable3Q, edition::greyStyle);
    }
    wifiTabForm->setVigilType(type, generationCode);
    if (kind == edition::Kind::RPlus) {
        restoreHotspotForEdition();
    } else {
        applyEditionTexts(type, true);
    }
    ui->pushButton_24->setEnabled(f.sensorWidgetsEnabled);
    setSensorTabEnabled(f.sensorWidgetsEnabled);
    for (QPushButton *button : {ui->pushButton_temperature, ui->pushButton_precipitation,
                                ui->pushButton_tempIcon, ui->pushButton_rainIcon})
        button->setEnabled(f.sensorWidgetsEnabled);
    ui->pushButton_tempIcon->setIcon(QIcon(f.temperatureIcon));
    ui->pushButton_rainIcon->setIcon(QIcon(f.precipitationIcon));
}

void MainWindow::on_comboBox_vigilType_currentIndexChanged(int index)
{
    // The generation in force is the stored one: a choice the store refuses is set back before
    // the IO-Warrior worker or the tabs are told. Showing the stored choice stores nothing.
    const QString generation = edition::generationForIndex(index);
    QComboBox *list = ui->comboBox_vigilType;
    const QString stored = SettingsStore().value(settingkeys::vigilGeneration);
    if (generation != edition::generationForIndex(edition::indexForGeneration(stored)) &&
        !settingedit::store(settingkeys::vigilGeneration, generation, {list}, [list](const QString &kept) {
            list->setCurrentIndex(edition::indexForGeneration(kept));
        })) {
        messageStatusBar(SettingsStore::notWrittenText);
        return;
    }
    generationCode = generation;
    emit signalSetIOWarriorVigilGeneration(generationCode);
    if (cellularTabForm)
        cellularTabForm->setVigilType(vigilType, generationCode);
    if (smsTabForm)
        smsTabForm->setVigilType(vigilType, generationCode);
    if (wifiTabForm)
        wifiTabForm->setVigilType(vigilType, generationCode);
    if (vigilType == QLatin1String("R") || vigilType == QLatin1String("Q"))
        applyEditionTexts(vigilType, false);
}

// ---- USB device changes ----

void MainWindow::onUsbDevChanged()
{
    emit signalWriteLog(QStringLiteral("Device changed"));
    qCDebug(lcMonitoringControl) << "Change device";

    usgset::ChangeInput in;
    in.storedState = usgState;
    in.scan = scanUltraSoundGates();
    in.monitoringIsRunning = monitoringIsRunning;
    in.startupPhase = startupPhase;
    // The station's own power cycle, a stop or an end under way: no change to follow.
    in.restartsOnChange = recorderControl->deviceChangeRestarts();
    in.birdMonitoring = ui->checkBox_birdMonitoring->isChecked();
    in.vigilType = vigilType;
    const usgset::ChangeOutcome out = usgset::evaluateChange(in);

    if (out.powerCycle) {
        // One schedule with the recorder's own restarts, which a stop can call off.
        recorderControl->beginPowerCycle(usgset::restartDelayMs);
        usgset::PowerCycleActions actions;
        // The recorder's end runs recorder_finished.
        actions.killRecorder = [this] { recorderControl->killRecorder(); };
        actions.recorderFinished = [this] { recorder_finished(0); };
        actions.usbPowerOff = [this] { setUsbPowerOff(); };
        actions.usbPowerOn = [this] { setUsbPowerOn(); };
        // The restart is the control's, scheduled above: no action of its own here.
        usgset::runPowerCycle(out, actions, [this](int ms, std::function<void()> action) {
            if (action)
                QTimer::singleShot(ms, this, action);
        });
    }

    usgState = out.newState;
    if (!out.configFileName.isEmpty())
        activeRecorderConfig = configFolder() + out.configFileName;

    setUSGConnectionLabel();
    setUSGLeds();
    setStartButton();
    slotRecordingStateChanged();
    setCalibrationLabel();
    setRecordingTimeLabel();

    emit setFilenumberThread(baseDirectory, name0, name1, name2, name3, usgState);
    emit loadFileNumbers();
    emit loadReference();

    // The plot of the statistics page's current tab follows the new set.
    if (ui->stackedWidget->currentIndex() == 5) {
        const int tab = ui->tabWidget->currentIndex();
        if (tab == 1) {
            // Skipped while the spectrogram form's tree-loading lock is set.
            if (spectrogramPlotForm && !spectrogramPlotForm->isLoadTreeWidgetsLocked()) {
                emit spectroStopFileHeaderLoading();
                QTimer::singleShot(500, this, &MainWindow::openSpectrogramTab);
            }
        } else if (tab == 0 || tab == 2 || tab == 3) {
            refreshPlotTab(tab);
        }
    }

    reconnectLostCharger();
    if (conditionLogMode >= 1 && conditionLogMode <= 3) {
        const bool found = listSerialPorts().contains(comPortName);
        const bool converter = isUsbSerialConverterPresent();
        if (sensorPortOpen() && !found && !converter)
            slotCloseComPort();
        else if (!sensorPortOpen() && found && converter)
            emit signalOpenSensorComPort(comPortName);
        qCDebug(lcMonitoringControl) << "Sensor port" << comPortName << "listed" << found << "converter"
                                     << converter;
    }
}
