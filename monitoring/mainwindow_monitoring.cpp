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
#include "monitoring/recorderchecks.h"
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

#include <functional>
#include <vector>

namespace {

// A hidden widget is also held to zero size, so that it takes no room in the layout; showing it
// has to lift that limit again, or it would stay at 0 by 0.
void setShownWithSize(QWidget *widget, bool shown)
{
    widget->setVisible(shown);
    widget->setMaximumSize(shown ? QSize(16777215, 16777215) : QSize(0, 0));
}

void applyLine(QLabel *label, const recordingtime::Line &line)
{
    label->setText(line.text);
    // An unset style or tool tip leaves what the label had from the previous refresh.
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

// The date is read once and used for all four values, so a call around midnight cannot mix two
// days.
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
    // T is the type of the widget's value: a time is one value here although the store keeps it as
    // two keys.
    std::function<T(const SettingsStore &)> read;
    std::function<void(SettingsStore &, const T &)> write;
};

// The lambdas keep a reference to the setting, not a copy, so the setting has to outlive the key.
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

// Makes writes as one change of the recorder's configuration, which every file takes whole or
// not at all (a batch). False when a file did not take it. Inside an outer batch the writes wait
// for that batch, whose owner checks them.
template <typename Writes> bool configWritten(Writes writes)
{
    const quint64 failed = privateprofile::failedWriteCount();
    {
        // The batch has its own block because the writes are made when it is destroyed: the
        // failure count tells the result only after that.
        const IniWriteBatch batch;
        writes();
    }
    return privateprofile::failedWriteCount() == failed;
}

// A period edit changes the store and the recorder's configuration together or neither. The
// store goes first, so a refused value never reaches the recorder; a configuration that does not
// take the value gets the old one again where it did, and the store is taken back. The widgets
// are then set back to what both hold. Returns the refusal to tell, empty when the edit held.
template <typename T, typename WriteConfig, typename Show>
QString editPeriod(const T &value, const PeriodKey<T> &key, WriteConfig writeConfig,
                   std::initializer_list<QObject *> widgets, Show show)
{
    SettingsStore store;
    // Read before the write, as the widget already shows the new value and the take-back needs the
    // old one.
    const T before = key.read(store);
    key.write(store, value);
    if (!store.sync()) {
        settingedit::setBack(widgets, show, key.read(store));
        return SettingsStore::notWrittenText;
    }
    // Within the batch of applyRemotePeriods this passes at once, since the files are written
    // later; a failure is then found after that batch and undone by RemotePeriodEdits.
    if (configWritten([&] { writeConfig(value); }))
        return QString();
    // Say the files refuse a start moved from 20:00 to 21:00: 20:00 goes to the files again, then
    // to the store, and the time edit returns to 20:00.
    configWritten([&] { writeConfig(before); });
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
    // Taken before the edit starts and used for the old value as well as the new one, so a
    // take-back writes this switch beside the same state of the other period.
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
        // Both paths start out equal; a later device change in onUsbDevChanged moves only
        // activeRecorderConfig.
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
    // Called directly because the blocked signal did not run it; without the blocker it would run
    // twice whenever the index really changes.
    on_comboBox_vigilType_currentIndexChanged(index);
}

void MainWindow::setUpIdValidator()
{
    ui->lineEdit_id->setValidator(
        new QRegularExpressionValidator(QRegularExpression(stationnames::idValidatorPattern()), this));
    // A cancelled dialog returns an empty string, which on_pushButton_setBaseDirectory_clicked
    // takes as no change.
    chooseFolder = [this](const QString &start) {
        return QFileDialog::getExistingDirectory(this, tr("Set base directory"), start,
                                                 QFileDialog::ShowDirsOnly);
    };
}

void MainWindow::setUpRecorderConfigPaths()
{
    QDir().mkpath(configFolder());
    // The edits below write to these lists, so this has to run before the first of them: on an
    // empty list, value(0) in periodModeEdit would give an empty source name.
    const RecorderConfigPaths paths = recorderConfigPaths(configFolder());
    recorderConfigFilesNormal = paths.normal;
    recorderConfigFilesBird = paths.bird;
    recorderConfigFiles = paths.all;
}

// setChecked signals only a real change: with a stored off and an unticked box nothing runs.
void MainWindow::restoreBirdMonitoring()
{
    // Ticking the switch runs the device-change handling, which applies the bird form.
    ui->checkBox_birdMonitoring->setChecked(SettingsStore().value(settingkeys::birdMonitoring));
}

// ---- recording periods ----

bool MainWindow::absoluteModeShown() const
{
    // Entry 0 is the absolute mode; periodModeEdit and applyRemotePeriods rely on the same
    // numbers, 0 for absolute and 1 for relative.
    return ui->comboBox_2->currentIndex() == 0;
}

// One pair of group boxes is shown at a time: 12 and 13 in absolute mode, 4 and 5 in relative
// mode. The mode is read from the list, so the list must have its final index before this runs.
void MainWindow::showPeriodMode()
{
    const bool relative = !absoluteModeShown();
    setShownWithSize(ui->groupBox_12, !relative);
    setShownWithSize(ui->groupBox_13, !relative);
    setShownWithSize(ui->groupBox_4, relative);
    setShownWithSize(ui->groupBox_5, relative);
}

// Serves a user's choice and a remote request alike. For the user's choice the list already shows
// the index, and setting it changes nothing; for a remote request this is what moves the list. The
// signal is blocked because its slot calls this method again.
QString MainWindow::periodModeEdit(int index)
{
    QComboBox *mode = ui->comboBox_2;
    {
        const QSignalBlocker block(mode);
        mode->setCurrentIndex(index);
    }
    const bool relative = index != 0;
    const periods::Timetable table(recorderConfigFiles, recorderConfigFilesNormal.value(0));
    // The mode is the files' alone: the whole table in every file, or the old mode stays.
    const bool written = configWritten([&] {
        if (relative) {
            table.writeRelativeTable(ui->spinBox_21->value(), ui->spinBox_19->value());
            return;
        }
        periods::AbsolutePeriods p;
        p.period1On = ui->groupBox_12->isChecked();
        p.start0 = ui->timeEdit_start0->time();
        p.stop0 = ui->timeEdit_stop0->time();
        p.period2On = ui->groupBox_13->isChecked();
        p.start1 = ui->timeEdit_start1->time();
        p.stop1 = ui->timeEdit_stop1->time();
        p.micTestOn = ui->groupBox_17->isChecked();
        table.writeAbsoluteTable(p, testWindowHalfWidth);
    });
    if (!written) {
        const QSignalBlocker block(mode);
        // Back to the other of the two modes: a refused change to 1 shows 0 again. This comes
        // before showPeriodMode, so the group boxes match the mode that stayed.
        mode->setCurrentIndex(relative ? 0 : 1);
    }
    showPeriodMode();
    return written ? QString() : configNotWrittenText;
}

// The box is set first because the edit of the other period reads it. When a remote request turns
// both periods on from off, the first call writes period 1 on with the other off, and the second
// writes period 2 on with the other on.
QString MainWindow::periodSwitchEdit(int period, bool on)
{
    QGroupBox *box = period == 1 ? ui->groupBox_12 : ui->groupBox_13;
    const QGroupBox *other = period == 1 ? ui->groupBox_13 : ui->groupBox_12;
    {
        const QSignalBlocker block(box);
        box->setChecked(on);
    }
    return editPeriodSwitch(recorderConfigFiles, box, other, period,
                            period == 1 ? settingkeys::enable00Absolute : settingkeys::enable01Absolute, on);
}

// Control and keys are picked by the same two tests and have to agree: the start of period 1 is
// timeEdit_start0 with hfrom00Absolute and mfrom00Absolute, the stop of period 2 is timeEdit_stop1
// with hto01Absolute and mto01Absolute. Any period but 1 counts as 2.
QString MainWindow::periodTimeEdit(int period, bool start, const QTime &time)
{
    using namespace settingkeys;
    QTimeEdit *edit = period == 1 ? (start ? ui->timeEdit_start0 : ui->timeEdit_stop0)
                                  : (start ? ui->timeEdit_start1 : ui->timeEdit_stop1);
    const Setting<int> &hour =
        period == 1 ? (start ? hfrom00Absolute : hto00Absolute) : (start ? hfrom01Absolute : hto01Absolute);
    const Setting<int> &minute =
        period == 1 ? (start ? mfrom00Absolute : mto00Absolute) : (start ? mfrom01Absolute : mto01Absolute);
    {
        const QSignalBlocker block(edit);
        edit->setTime(time);
    }
    return editPeriodTime(recorderConfigFiles, edit, time, hour, minute, period, start);
}

QString MainWindow::periodOffsetEdit(bool start, int minutes)
{
    QSpinBox *box = start ? ui->spinBox_21 : ui->spinBox_19;
    {
        // setValue would otherwise run the box's slot, and with it a second edit of the same
        // offset.
        const QSignalBlocker block(box);
        box->setValue(minutes);
    }
    const QStringList &files = recorderConfigFiles;
    // The box limits the offset: the files and the store get what it shows.
    return editPeriod(
        box->value(), intKey(start ? settingkeys::startDelayRelativ : settingkeys::stopDelayRelativ),
        [&files, start](int value) {
            const periods::Timetable table(files, QString());
            if (start)
                table.writeStartOffset(value);
            else
                table.writeStopOffset(value);
        },
        {box}, [box](int value) { box->setValue(value); });
}

namespace {

// The edits of one remote request, each through its control's edit road. The first refusal ends
// them; a take-back undoes the edits made, newest first, so that the store and the files keep
// the old periods.
class RemotePeriodEdits
{
public:
    // shown is the control's value before the edit, wanted the one asked for. Equal values make no
    // edit and no take-back, and after a refusal further calls return at once. A refused edit is
    // not listed for take-back, because its own road has already put the old value back.
    template <typename T, typename Edit> void make(const T &shown, const T &wanted, Edit edit)
    {
        if (!m_refusal.isEmpty() || shown == wanted)
            return;
        m_refusal = edit(wanted);
        // edit and shown are copied into the closure, since it may run after the lambda that
        // called make has returned.
        if (m_refusal.isEmpty())
            m_takeBack.push_back([edit, shown] { edit(shown); });
    }

    const QString &refusal() const { return m_refusal; }

    // Going backwards, each edit finds the controls as they were right after it was first made.
    // refusal may refer to m_refusal itself, as when the store refused, and the assignment then
    // changes nothing.
    void takeBack(const QString &refusal)
    {
        m_refusal = refusal;
        for (auto it = m_takeBack.rbegin(); it != m_takeBack.rend(); ++it)
            (*it)();
        m_takeBack.clear();
    }

private:
    QString m_refusal;
    std::vector<std::function<void()>> m_takeBack;
};

} // namespace

QString MainWindow::applyRemotePeriods(int request)
{
    // The list fills RemotePeriods by position, so it has to keep the order of that struct's
    // members: hour before minute, from before to, period 00 before 01.
    return applyRemotePeriods(request, {remoteHfrom00, remoteMfrom00, remoteHto00, remoteMto00, remoteHfrom01,
                                        remoteMfrom01, remoteHto01, remoteMto01});
}

// Runs a remote request through the same edits as the user's controls and returns the first
// refusal, empty when all held. The edits share one batch; they are taken back inside it when the
// store refuses one, and after it when the files turn out not to have been written. The label is
// refreshed in either case.
QString MainWindow::applyRemotePeriods(int request, const recorderchecks::RemotePeriods &p)
{
    using recorderchecks::RemoteRequest;
    const auto kind = static_cast<RemoteRequest>(request);
    // A request that is none of the three kinds tested here leaves all flags false, which means
    // absolute mode with both periods off.
    const bool relative = kind == RemoteRequest::Relative;
    const bool period1 = kind == RemoteRequest::OnePeriod || kind == RemoteRequest::TwoPeriods;
    const bool period2 = kind == RemoteRequest::TwoPeriods;
    RemotePeriodEdits edits;
    // The wanted offset is clamped as the box would clamp it, so that the comparison uses a value
    // the box can show: with a maximum of 60 and the box at 60, a request for 90 makes no edit.
    const auto offset = [&edits, this](QSpinBox *box, bool start, int minutes) {
        edits.make(box->value(), qBound(box->minimum(), minutes, box->maximum()),
                   [this, start](int value) { return periodOffsetEdit(start, value); });
    };
    const auto time = [&edits, this](QTimeEdit *edit, int period, bool start, int hour, int minute) {
        // QTime takes hours 0 to 23 and minutes 0 to 59: a request for 24:00 is invalid, so that
        // edit keeps its time while the rest of the request goes on.
        const QTime wanted(hour, minute);
        if (wanted.isValid())
            edits.make(edit->time(), wanted,
                       [this, period, start](const QTime &t) { return periodTimeEdit(period, start, t); });
    };
    // Taken before the batch opens and compared after it has closed, which is when the files are
    // written.
    const quint64 failed = privateprofile::failedWriteCount();
    {
        // One change of the files for the whole request: every file takes it, or none does.
        const IniWriteBatch batch;
        // The mode goes first because periodModeEdit writes the whole table from the controls as
        // they stand; the edits after it replace just the values that differ.
        edits.make(ui->comboBox_2->currentIndex(), relative ? 1 : 0,
                   [this](int index) { return periodModeEdit(index); });
        // A relative request carries its offsets in two minute fields, mfrom00 for the start and
        // mto00 for the stop; the hours and the second period are not read.
        if (relative) {
            // The period switches are left as they are.
            offset(ui->spinBox_21, true, p.mfrom00);
            offset(ui->spinBox_19, false, p.mto00);
        } else {
            edits.make(ui->groupBox_12->isChecked(), period1,
                       [this](bool on) { return periodSwitchEdit(1, on); });
            edits.make(ui->groupBox_13->isChecked(), period2,
                       [this](bool on) { return periodSwitchEdit(2, on); });
            // The times of a period that is to be off are left alone, in the controls as in the
            // store.
            if (period1) {
                time(ui->timeEdit_start0, 1, true, p.hfrom00, p.mfrom00);
                time(ui->timeEdit_stop0, 1, false, p.hto00, p.mto00);
            }
            if (period2) {
                time(ui->timeEdit_start1, 2, true, p.hfrom01, p.mfrom01);
                time(ui->timeEdit_stop1, 2, false, p.hto01, p.mto01);
            }
        }
        // The store refused one: the files get the old values back before they are written.
        if (!edits.refusal().isEmpty())
            edits.takeBack(edits.refusal());
    }
    // Reached only when the store took the edits but the closed batch failed. After a take-back
    // inside the batch the refusal is already set, so nothing is undone twice.
    if (edits.refusal().isEmpty() && privateprofile::failedWriteCount() != failed) {
        // No file changed: the store and the controls go back to what the files hold, in a change
        // of the files that finds them holding it.
        const IniWriteBatch batch;
        edits.takeBack(configNotWrittenText);
    }
    setRecordingTimeLabel();
    return edits.refusal();
}

void MainWindow::on_comboBox_2_currentIndexChanged(int index)
{
    periodEdited(periodModeEdit(index));
}

// A refused edit has put its control back, so the label still fits and only the status bar
// changes.
void MainWindow::periodEdited(const QString &refusal)
{
    if (refusal.isEmpty())
        setRecordingTimeLabel();
    else
        messageStatusBar(refusal);
}

void MainWindow::on_groupBox_12_clicked(bool checked)
{
    periodEdited(periodSwitchEdit(1, checked));
}

void MainWindow::on_groupBox_13_clicked(bool checked)
{
    periodEdited(periodSwitchEdit(2, checked));
}

// The control names count from 0 and the period argument from 1: start0 and stop0 belong to period
// 1, start1 and stop1 to period 2.
void MainWindow::on_timeEdit_start0_userTimeChanged(const QTime &time)
{
    periodEdited(periodTimeEdit(1, true, time));
}

void MainWindow::on_timeEdit_stop0_userTimeChanged(const QTime &time)
{
    periodEdited(periodTimeEdit(1, false, time));
}

void MainWindow::on_timeEdit_start1_userTimeChanged(const QTime &time)
{
    periodEdited(periodTimeEdit(2, true, time));
}

void MainWindow::on_timeEdit_stop1_userTimeChanged(const QTime &time)
{
    periodEdited(periodTimeEdit(2, false, time));
}

// Spin box 21 is the start offset, hence true, and 19 the stop offset.
void MainWindow::on_spinBox_21_valueChanged(int value)
{
    periodEdited(periodOffsetEdit(true, value));
}

void MainWindow::on_spinBox_19_valueChanged(int value)
{
    periodEdited(periodOffsetEdit(false, value));
}

// The click has already changed the box, so a refusal sets it to the opposite of checked. The
// test-at-start box is touched only once the files have taken both changes.
void MainWindow::on_groupBox_17_clicked(bool checked)
{
    QGroupBox *test = ui->groupBox_17;
    QCheckBox *atStart = ui->checkBox_2;
    const periods::Timetable table(recorderConfigFiles, QString());
    // Switched off, the test at start goes off with it, in the same change of the files.
    const bool written = configWritten([&] {
        table.writeMicTest(checked, absoluteModeShown());
        if (!checked && atStart->isChecked())
            table.writeTestAutorun(false);
    });
    if (!written) {
        const QSignalBlocker block(test);
        test->setChecked(!checked);
        messageStatusBar(configNotWrittenText);
        return;
    }
    if (!checked) {
        // Without the blocker, on_checkBox_2_stateChanged would write the test at start a second
        // time.
        const QSignalBlocker block(atStart);
        atStart->setChecked(false);
    }
    atStart->setEnabled(checked);
    slotMicTestChanged();
}

void MainWindow::on_timeEdit_testsignal_userTimeChanged(const QTime &time)
{
    const QString source = recorderConfigFilesNormal.value(0);
    const QString section = QStringLiteral("Configuration");
    // The edit already shows the new time, so the old one is read from the first normal file, and
    // before the write, which would replace it.
    const QTime before(readIniInt(source, section, QStringLiteral("TestSignal_hour"), 0),
                       readIniInt(source, section, QStringLiteral("TestSignal_min"), 0));
    const bool written = configWritten([&] {
        periods::Timetable(recorderConfigFiles, source)
            .writeTestTime(time, absoluteModeShown(), testWindowHalfWidth);
    });
    if (!written) {
        settingedit::setBack(
            {ui->timeEdit_testsignal}, [this](const QTime &t) { ui->timeEdit_testsignal->setTime(t); },
            before);
        messageStatusBar(configNotWrittenText);
        return;
    }
    slotMicTestChanged();
}

void MainWindow::on_checkBox_2_stateChanged(int state)
{
    // Anything but unticked counts as on, so a refused on goes back to off and a refused off to
    // on.
    const bool on = state != Qt::Unchecked;
    if (!configWritten([&] { periods::Timetable(recorderConfigFiles, QString()).writeTestAutorun(on); })) {
        QCheckBox *box = ui->checkBox_2;
        settingedit::setBack(
            {box}, [box](bool shown) { box->setChecked(shown); }, !on);
        messageStatusBar(configNotWrittenText);
        return;
    }
    slotMicTestChanged();
}

void MainWindow::on_checkBox_birdMonitoring_stateChanged(int state)
{
    // The recorder set follows only what the store holds: a switch it refuses is set back first.
    // The restore at start-up shows the stored switch and stores nothing.
    const bool on = state == Qt::Checked;
    QCheckBox *box = ui->checkBox_birdMonitoring;
    // When box and store agree, the second test is skipped and the device handling still runs,
    // which is how the restore at start-up applies the bird form.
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
    // open returns at once and the box outlives this call, so it is made on the heap and deletes
    // itself when closed.
    box->setAttribute(Qt::WA_DeleteOnClose);
    box->setObjectName(QStringLiteral("monitoringRefusalBox"));
    box->open();
}

// channel must be 1 to 4, as it indexes both arrays less one: channel 1 is lineEdit_ch1 with
// name0. names holds pointers, so assigning to name changes the member itself, which until then
// keeps the last accepted name for a refused text to fall back to.
void MainWindow::channelNameEdited(int channel)
{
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
    // The recordings' folder is the name the files hold: a name they do not take is not in force.
    if (!configWritten([&] {
            stationnames::writeChannelName(recorderConfigFilesNormal, recorderConfigFilesBird, channel, text);
        })) {
        const QSignalBlocker block(field);
        field->setText(name);
        messageStatusBar(configNotWrittenText);
        return;
    }
    // Assigned before the calls below: setFilenumberThread carries all four names, and
    // loadFileNumbers follows it so that the load works with the new ones.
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

// Runs for each change the user types, so a half-typed id may be refused and a later one taken;
// setText does not cause this signal.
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
    // The dialog works with local paths and the station with drive paths, so the start folder is
    // converted one way and the chosen folder the other.
    const QString chosen = chooseFolder(drives::localPath(baseDirectory));
    if (chosen.isEmpty())
        return;
    applyBaseDirectory(drives::drivePath(chosen));
}

void MainWindow::applyBaseDirectory(const QString &chosenPath)
{
    const IniWriteBatch batch;
    // Normalised first, so that the text checked is also the text kept, shown and written.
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
    // Opened first and so destroyed last: the key writes of this slot, and of what it calls, go
    // out together at the end.
    const IniWriteBatch batch;
    const double latitude = ui->doubleSpinBox_5->value();
    showSunTimes(latitude, ui->doubleSpinBox_6->value());
    setRecordingTimeLabel();
    setPlotLatitude(latitude);
    writeIniDouble(recorderConfigFiles, QStringLiteral("TimeTable"), QStringLiteral("Latitude"), latitude);
}

// The counterpart of on_doubleSpinBox_5_valueChanged: a change to the steps of one belongs in the
// other.
void MainWindow::on_doubleSpinBox_6_valueChanged(double)
{
    const IniWriteBatch batch;
    const double longitude = ui->doubleSpinBox_6->value();
    showSunTimes(ui->doubleSpinBox_5->value(), longitude);
    setRecordingTimeLabel();
    setPlotLongitude(longitude);
    writeIniDouble(recorderConfigFiles, QStringLiteral("TimeTable"), QStringLiteral("Longitude"), longitude);
}

// setValue runs on_doubleSpinBox_5_valueChanged when the value changes, which repeats several
// steps; they are also here for a box that already showed the value. The slot's batch opens inside
// this one, so its writes wait for the end of this method.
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
    // Sunset goes before sunrise and longitude before latitude; each pair shares a type, so a swap
    // would compile unnoticed.
    const QByteArray text =
        timeInfoMessage(s.sunsetText, s.sunriseText, longitude, latitude, QDateTime::currentDateTime());
    emit sendMqttMessage(QStringLiteral("timeinfo"), QString::fromUtf8(text));
}

// ---- recording-time label ----

void MainWindow::setRecordingTimeLabel()
{
    // The controls are gathered into one Input, compute decides, and the View it returns is shown.
    // No configuration is written here, so this can follow an edit whether it held or not. It ends
    // in slotTimeInfoChanged, so a refresh also sends the time information while the broker is
    // connected.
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
    // The mode comes from the entry's text here, while absoluteModeShown uses its index: entry 0
    // has to keep the word Absolute in its text, and entry 1 must not contain it.
    const bool relative = !in.modeText.contains(QStringLiteral("Absolute"));
    // In absolute mode the sun times are not computed and the two labels keep their last text.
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
    // A change of type asks for the grey style; a change of generation renews the text and leaves
    // the style as it is.
    if (colourSensorTexts)
        ui->label_14->setStyleSheet(edition::greyStyle);
}

// The features decide the modem, the ADC reading and the sensor widgets, the kind decides the
// texts. The tab forms are used without a null test, so they must exist before the first call.
void MainWindow::onVigilTypeChanged(const QString &type)
{
    emit signalWriteLog(QStringLiteral("Vigil type changed"));
    const edition::Kind kind = edition::kindOf(type);
    const edition::Features f = edition::featuresOf(kind);

    if (f.startModem)
        initializeMbn();
    if (f.requestAdcReading)
        emit signalGetIOWADCData();

    // The stored signal strength and data class are reset along with the widgets, so no reading
    // from an earlier type remains behind the hidden labels.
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
    // The text functions return empty strings for RPlus, so the hotspot display is restored
    // instead.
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
    // The stored text goes to an index and back before the comparison, so an unknown one counts as
    // 3R and choosing entry 2 over it writes nothing. With equal values the store is skipped and
    // the choice is still announced below, which selectStoredGeneration relies on.
    if (generation != edition::generationForIndex(edition::indexForGeneration(stored)) &&
        !settingedit::store(settingkeys::vigilGeneration, generation, {list}, [list](const QString &kept) {
            list->setCurrentIndex(edition::indexForGeneration(kept));
        })) {
        messageStatusBar(SettingsStore::notWrittenText);
        return;
    }
    generationCode = generation;
    emit signalSetIOWarriorVigilGeneration(generationCode);
    // A form that is still null is skipped, so the stored generation can be selected before the
    // tabs exist.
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
    // The set as it was before this change; usgState takes the new one only after the decision and
    // the start of a power cycle.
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
        actions.killRecorder = [this] { recorderControl->endRecorderForPowerCycle(); };
        actions.recorderFinished = [this] { recorder_finished(0); };
        actions.usbPowerOff = [this] { setUsbPowerOff(); };
        actions.usbPowerOn = [this] { setUsbPowerOn(); };
        // The restart is the control's, scheduled above: no action of its own here.
        usgset::runPowerCycle(out, actions, [this](int ms, std::function<void()> action) {
            // With the window as context, a pending action is dropped when the window is
            // destroyed. An empty action, such as the restart left unset above, is skipped.
            if (action)
                QTimer::singleShot(ms, this, action);
        });
    }

    // Set before the calls below, as setRecordingTimeLabel and setFilenumberThread take usgState
    // from the member. An empty configuration name leaves the active one as it was.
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
                // The stop is sent first and the tab opened half a second later, which leaves the
                // header loading time to end.
                emit spectroStopFileHeaderLoading();
                QTimer::singleShot(500, this, &MainWindow::openSpectrogramTab);
            }
        } else if (tab == 0 || tab == 2 || tab == 3) {
            refreshPlotTab(tab);
        }
    }

    reconnectLostCharger();
    if (conditionLogMode >= 1 && conditionLogMode <= 3) {
        // Port and converter are looked up separately, and an open port is given up only when both
        // are gone, a closed one opened only when both are there. With the port missing from the
        // list but a converter present, nothing changes.
        const bool found = listSerialPorts().contains(comPortName);
        const bool converter = isUsbSerialConverterPresent();
        if (sensorPortOpen() && !found && !converter)
            sensorPortUnplugged();
        else if (!sensorPortOpen() && found && converter)
            emit signalOpenSensorComPort(comPortName);
        qCDebug(lcMonitoringControl) << "Sensor port" << comPortName << "listed" << found << "converter"
                                     << converter;
    }
}
