// The main window's calibration: loading and applying the four channels' calibration, the
// calibration dialog, the calibration summary and the end of a remote microphone test.

#include "app/mainwindow.h"
#include "app/settings/settingsstore.h"
#include "calibration/calibrationdialog.h"
#include "calibration/mictest.h"
#include "monitoring/recorderconfig.h"
#include "platform/usb/usbdevices.h"

#include "ui_mainwindow.h"

#include <QFileInfo>
#include <QIcon>
#include <QLocale>
#include <QRegularExpression>
#include <QTimer>

namespace {

// Each set maps the same cases to colours: green for a calibrated channel, red for one in use
// without a calibration, black for one that is neither. The welcome lines take grey instead, for
// every channel not in use.
const QString greenValues = QStringLiteral("QLabel { color : rgb(122,184,0);}");
const QString redValues = QStringLiteral("QLabel { color : red;}");
const QString blackValues = QStringLiteral("QLabel { color : black;}");
const QString greenStatus = QStringLiteral("QLabel { color : rgb(122,184,0); font-weight: bold; }");
const QString redStatus = QStringLiteral("QLabel { color : red; font-weight: bold; }");
const QString blackStatus = QStringLiteral("QLabel { color : black; font-weight: bold; }");
const QString greenWelcome = QStringLiteral("QLabel { color : rgb(122,184,0);  }");
const QString redWelcome = QStringLiteral("QLabel { color : red;  }");
const QString greyWelcome = QStringLiteral("QLabel { color : rgb(130,130,130);  }");

// Channels in use by the device set value; -1 when the value is not a known one.
int channelsInUse(int usgState)
{
    // Zero means that no usable device set is there, which setCalibrationLabel treats as its own
    // case. It must stay apart from -1, for which that method leaves the colours alone.
    if (usgState >= -2 && usgState <= 0)
        return 0;
    const int channels = usb::channelsOfDeviceSet(usgState);
    return channels > 0 ? channels : -1;
}

// Channels of a recorder configuration ("recorderconfig2.ini": three, "recorderconfig4.ini": four);
// four for a name that is not one of the ten.
int channelsOfConfiguration(const QString &path)
{
    // The optional "bird" and the digits 0 to 4 make up the ten accepted names. The anchors reject
    // anything longer, such as a copy with a suffix.
    static const QRegularExpression name(QStringLiteral("^recorderconfig(?:bird)?([0-4])\\.ini$"));
    const QRegularExpressionMatch match = name.match(QFileInfo(path).fileName());
    // The digit plus one is the channel count, capped at four: 0 gives 1, 2 gives 3, 3 gives 4,
    // and 4 would give 5 but is cut to 4.
    return match.hasMatch() ? qMin(match.captured(1).toInt() + 1, 4) : 4;
}

// The decimal sign follows the system's locale, so the result is for display and not for parsing:
// 94.0 may come out as "94,0".
QString oneDecimal(double value)
{
    return QLocale::system().toString(value, 'f', 1);
}

} // namespace

// Fills the members only. The recorder files and the labels are not touched here, so the summary
// needs a setCalibrationLabel call after it.
void MainWindow::loadCalibration()
{
    const ChannelCalibrations loaded = calibration::loadCalibrationSettings();
    for (size_t i = 0; i < 4; ++i)
        calibration[i] = loaded[i];
    // The variable counts only if it parses as an integer above zero. "2000" gives a lock of two
    // seconds, while "abc", "0" or an unset variable gives the default.
    bool ok = false;
    const int lockMs = qEnvironmentVariableIntValue("VESPERA_MICTEST_LOCK_MS", &ok);
    micTestLockMs = ok && lockMs > 0 ? lockMs : mictest::remoteLockMs;
}

// Index 0 is channel 1. The order matters because mictest matches these levels by position with
// the parts of the recorder's level text.
std::array<double, 4> MainWindow::correctedTestsigLevels() const
{
    return {{calibration[0].corrected_testsigLevel, calibration[1].corrected_testsigLevel,
             calibration[2].corrected_testsigLevel, calibration[3].corrected_testsigLevel}};
}

// ---- applying a calibration ----

QString MainWindow::calibrateChannels(const CalibrationValues (&c)[4])
{
    // Six values per channel, channel after channel. Since int and double convert into each other
    // silently, two swapped arguments would still compile.
    return calibrate(c[0].integratedRef, c[0].testsigLevel, c[0].referenceSignalLevel,
                     c[0].triggerLevelThreshold, c[0].cableLength, c[0].cableType, c[1].integratedRef,
                     c[1].testsigLevel, c[1].referenceSignalLevel, c[1].triggerLevelThreshold,
                     c[1].cableLength, c[1].cableType, c[2].integratedRef, c[2].testsigLevel,
                     c[2].referenceSignalLevel, c[2].triggerLevelThreshold, c[2].cableLength, c[2].cableType,
                     c[3].integratedRef, c[3].testsigLevel, c[3].referenceSignalLevel,
                     c[3].triggerLevelThreshold, c[3].cableLength, c[3].cableType);
}

// Applies a calibration as a whole or not at all: correct the levels, write the recorder keys,
// save the settings, and only then change the member array and refresh the window. Returns an
// empty string on success and otherwise the text that calibrationFailed has already shown. The
// dialog reaches it through sigCalib, other code also through calibrateChannels.
QString MainWindow::calibrate(int integratedRef, double testsigLevel, double referenceSignalLevel,
                              double triggerLevelThreshold, int cableLength, int cableType,
                              int integratedRef1, double testsigLevel1, double referenceSignalLevel1,
                              double triggerLevelThreshold1, int cableLength1, int cableType1,
                              int integratedRef2, double testsigLevel2, double referenceSignalLevel2,
                              double triggerLevelThreshold2, int cableLength2, int cableType2,
                              int integratedRef3, double testsigLevel3, double referenceSignalLevel3,
                              double triggerLevelThreshold3, int cableLength3, int cableType3)
{
    emit signalWriteLog(QStringLiteral("Calibrate"));
    // Read once, so that the logged trigger levels, the recorder keys and a possible rollback are
    // all worked out for the same recorder.
    const bool current = recorderIsCurrent();

    ChannelCalibrations passed;
    // Takes the channel counted from 1 and stores it at index channel - 1.
    auto fill = [&passed](int channel, int ref, double testsig, double reference, double trigger, int length,
                          int type) {
        CalibrationValues &v = passed[static_cast<size_t>(channel - 1)];
        v.integratedRef = ref;
        v.testsigLevel = testsig;
        v.referenceSignalLevel = reference;
        v.triggerLevelThreshold = trigger;
        v.cableLength = length;
        v.cableType = type;
        // Has to follow the assignments above, as it works on the filled structure. The corrected
        // levels are read from it below and later by the microphone test.
        calibration::applyCableCorrection(v);
    };
    fill(1, integratedRef, testsigLevel, referenceSignalLevel, triggerLevelThreshold, cableLength, cableType);
    fill(2, integratedRef1, testsigLevel1, referenceSignalLevel1, triggerLevelThreshold1, cableLength1,
         cableType1);
    fill(3, integratedRef2, testsigLevel2, referenceSignalLevel2, triggerLevelThreshold2, cableLength2,
         cableType2);
    fill(4, integratedRef3, testsigLevel3, referenceSignalLevel3, triggerLevelThreshold3, cableLength3,
         cableType3);

    // Logged before anything is written, so the values can be found in the log even when a write
    // fails.
    for (int n = 1; n <= 4; ++n) {
        const CalibrationValues &v = passed[static_cast<size_t>(n - 1)];
        const calibration::TriggerLevel t = calibration::triggerLevel(v, current);
        // The logged names count from 0 while the heading counts from 1: the values of channel 1
        // appear as fullscaleSPL0 and fpegel0.
        const QString k = QString::number(n - 1);
        qCDebug(lcCalibration).noquote() << "Kalibrierwerte Channel" << n;
        qCDebug(lcCalibration) << "testsigLevel" << v.testsigLevel;
        qCDebug(lcCalibration) << "referenceSignalLevel" << v.referenceSignalLevel;
        qCDebug(lcCalibration) << "corrected_testsigLevel" << v.corrected_testsigLevel;
        qCDebug(lcCalibration) << "corrected_referenceSignalLevel" << v.corrected_referenceSignalLevel;
        qCDebug(lcCalibration) << "triggerLevelThreshold" << v.triggerLevelThreshold;
        qCDebug(lcCalibration) << "cableLength" << v.cableLength;
        qCDebug(lcCalibration) << "cableType" << v.cableType;
        qCDebug(lcCalibration).noquote() << "fullscaleSPL" + k << t.fullscaleSPL;
        qCDebug(lcCalibration).noquote() << "fpegel" + k + "dB" << t.dB;
        qCDebug(lcCalibration).noquote() << "fpegel" + k << t.fpegel;
    }

    // The recorder keys first: a calibration the recorder does not get is not kept either.
    const privateprofile::WriteOutcome written =
        calibration::writeRecorderCalibrationKeys(*recorderConfigSet, passed, current);
    // Leaving here keeps the member array and the settings store as they were, because neither has
    // been changed yet.
    if (!written.ok())
        return calibrationFailed(QStringLiteral("recorder configuration '%1' could not be written")
                                     .arg(QFileInfo(written.file).fileName()));

    // The member array still holds the old calibration at this point. The copy has the type that
    // the recorder writer takes for the rollback.
    ChannelCalibrations kept;
    for (size_t i = 0; i < 4; ++i)
        kept[i] = calibration[i];
    bool stored = true;
    // The store call stands before "&& stored", so one failed channel does not keep the later ones
    // from being tried. Undefined channels are passed over, which leaves their saved values in
    // place.
    for (int n = 1; n <= 4; ++n) {
        const CalibrationValues &v = passed[static_cast<size_t>(n - 1)];
        if (calibration::isDefined(v))
            stored = calibration::storeCalibrationSettings(n, v) && stored;
    }
    if (!stored) {
        // The recorder files and the settings store go back to the calibration still in use.
        for (int n = 1; n <= 4; ++n) {
            if (calibration::isDefined(passed[static_cast<size_t>(n - 1)]))
                calibration::storeCalibrationSettings(n, kept[static_cast<size_t>(n - 1)]);
        }
        // The recorder already has the new keys at this point, so they are written again from the
        // old values, for all four channels.
        calibration::writeRecorderCalibrationKeys(*recorderConfigSet, kept, current);
        return calibrationFailed(QStringLiteral("settings could not be saved"));
    }
    // Reached only after the recorder files and the settings have both been written. From here on
    // the labels, emitCalibInit and correctedTestsigLevels see the new values.
    for (int n = 1; n <= 4; ++n) {
        const CalibrationValues &v = passed[static_cast<size_t>(n - 1)];
        if (calibration::isDefined(v))
            calibration[n - 1] = v;
    }

    setCalibrationLabel();
    // A channel left at "Not defined" keeps its calibration: an open dialog shows what is now in
    // force, so that it says what the summary says.
    if (calibrationDialog) {
        emitCalibInit();
        calibrationDialog->setLabels();
    }
    // These refreshes come after the member array has changed; run earlier, they could still show
    // the old calibration.
    setStartButton();
    setUSGLeds();
    slotRecordingStateChanged();
    slotCalibrationChanged();
    return QString();
}

// The one way out for a failed calibration: log, status bar and, if open, the dialog get the same
// text, which is also returned so that calibrate can pass it on.
QString MainWindow::calibrationFailed(const QString &reason)
{
    const QString text = calibration::failurePrefix() + reason;
    emit signalWriteLog(text);
    messageStatusBar(text);
    // A settings save that failed on the way is told in this text.
    settingsFailuresTold = SettingsStore::failedSyncCount();
    // Null unless on_pushButton_31_clicked is running its dialog; calibrate can also be called
    // without one.
    if (calibrationDialog)
        calibrationDialog->showCalibrationFailure(text);
    return text;
}

// ---- calibration dialog ----

void MainWindow::emitCalibInit()
{
    // After the recorder flag and the channel count come the values in the order of calibrate's
    // parameters, six per channel. The dialog's init slot has to be connected first, or it misses
    // them.
    const CalibrationValues *c = calibration;
    emit sigCalibInit(
        recorderIsCurrent(), 4, c[0].integratedRef, c[0].testsigLevel, c[0].referenceSignalLevel,
        c[0].triggerLevelThreshold, c[0].cableLength, c[0].cableType, c[1].integratedRef, c[1].testsigLevel,
        c[1].referenceSignalLevel, c[1].triggerLevelThreshold, c[1].cableLength, c[1].cableType,
        c[2].integratedRef, c[2].testsigLevel, c[2].referenceSignalLevel, c[2].triggerLevelThreshold,
        c[2].cableLength, c[2].cableType, c[3].integratedRef, c[3].testsigLevel, c[3].referenceSignalLevel,
        c[3].triggerLevelThreshold, c[3].cableLength, c[3].cableType);
}

// Runs the calibration dialog from creation to deletion. The dialog does not apply anything to the
// window itself: its sigCalib calls calibrate while exec is still running, and results come back
// through calibrationDialog.
void MainWindow::on_pushButton_31_clicked()
{
    auto *dialog = new CalibrationDialog(this);
    // Set before exec, since calibrate and calibrationFailed use this pointer to refresh the open
    // dialog or to show a failure in it.
    calibrationDialog = dialog;
    connect(this, &MainWindow::sigCalibInit, dialog, &CalibrationDialog::init);
    connect(dialog, &CalibrationDialog::sigCalib, this, &MainWindow::calibrate);

    QStringList values;
    for (const CalibrationValues &c : calibration) {
        values << QString::number(c.integratedRef) << QString::number(c.testsigLevel)
               << QString::number(c.referenceSignalLevel) << QString::number(c.triggerLevelThreshold)
               << QString::number(c.cableLength) << QString::number(c.cableType);
    }
    qCDebug(lcCalibration).noquote() << values.join(QLatin1Char(' '));
    // Must follow the connect above, because a signal is not kept for slots connected later.
    emitCalibInit();

    const bool desktop = ui->comboBox_view->currentIndex() == 0;
    dialog->setStyleSheet(desktop ? QStringLiteral("QWidget{font: 8pt};")
                                  : QStringLiteral("QWidget{font: 12pt};"));
    dialog->setFixedSize(desktop ? QSize(650, 460) : QSize(800, 600));
    // Blocks here but keeps handling events, so calibrate, timers and device changes can run
    // before it returns.
    dialog->exec();
    // Cleared so that a later calibrate does not reach the deleted dialog. Deleting it also
    // removes its connections.
    calibrationDialog = nullptr;
    delete dialog;
}

// ---- calibration summary ----

void MainWindow::setCalibrationLabel()
{
    // The order in values is microphone type, test-signal level, reference level, trigger
    // threshold, cable length, cable type. The indexes 0 to 5 below rely on it.
    struct Row
    {
        QLabel *values[6];
        QLabel *status;
        QLabel *welcome;
    };
    const Row rows[4] = {
        {{ui->label_micTypeCh1, ui->label_FsCh1, ui->label_SplCh1, ui->label_trigCh1, ui->label_lengthCh1,
          ui->label_cableTypeCh1},
         ui->label_calibStatusCh1,
         ui->label_calibration1},
        {{ui->label_micTypeCh2, ui->label_FsCh2, ui->label_SplCh2, ui->label_trigCh2, ui->label_lengthCh2,
          ui->label_cableTypeCh2},
         ui->label_calibStatusCh2,
         ui->label_calibration2},
        {{ui->label_micTypeCh3, ui->label_FsCh3, ui->label_SplCh3, ui->label_trigCh3, ui->label_lengthCh3,
          ui->label_cableTypeCh3},
         ui->label_calibStatusCh3,
         ui->label_calibration3},
        {{ui->label_micTypeCh4, ui->label_FsCh4, ui->label_SplCh4, ui->label_trigCh4, ui->label_lengthCh4,
          ui->label_cableTypeCh4},
         ui->label_calibStatusCh4,
         ui->label_calibration4},
    };

    // Filled in the first pass, which sets the texts, and read in the second, which sets the
    // colours.
    bool calibrated[4];
    for (int n = 1; n <= 4; ++n) {
        const CalibrationValues &c = calibration[n - 1];
        const Row &row = rows[n - 1];
        calibrated[n - 1] = calibration::isDefined(c);
        if (!calibrated[n - 1]) {
            for (QLabel *label : row.values)
                label->setText(QStringLiteral("Not defined"));
            const QString text = QStringLiteral("Channel %1 not calibrated").arg(n);
            row.status->setText(text);
            row.welcome->setText(text);
            // Removes the tooltip of an earlier calibration, which would otherwise still show its
            // values.
            row.welcome->setToolTip(QString());
            continue;
        }
        const QString fs = oneDecimal(c.testsigLevel);
        const QString spl = oneDecimal(c.referenceSignalLevel);
        const QString trigger = oneDecimal(c.triggerLevelThreshold);
        const QString length = QString::number(c.cableLength);
        row.values[0]->setText(c.integratedRef != 0 ? QStringLiteral("With Speaker")
                                                    : QStringLiteral("Without Speaker"));
        row.values[1]->setText(fs + QStringLiteral(" dBFS"));
        row.values[2]->setText(spl + QStringLiteral(" dBSPL"));
        row.values[3]->setText(trigger + QStringLiteral("dBSPL"));
        row.values[4]->setText(length + QStringLiteral(" m"));
        row.values[5]->setText(c.cableType == 0 ? QStringLiteral("Standard") : QStringLiteral("Offshore"));
        row.status->setText(QStringLiteral("Channel %1 calibrated").arg(n));
        // Here the length comes before the trigger threshold, unlike in the rows above. Levels of
        // -26 and 94, 10 m and a threshold of 80 give "-26.0|94.0|10|80.0" where the locale uses a
        // point.
        row.welcome->setText(fs + QLatin1Char('|') + spl + QLatin1Char('|') + length + QLatin1Char('|') +
                             trigger);
        row.welcome->setToolTip(
            QStringLiteral("<b>Calibration Channel %1:</b><br>FS Level of Reference Signal: ").arg(n) + fs +
            QStringLiteral(" dBFS<br>SPL of Reference Signal: ") + spl +
            QStringLiteral(" dBSPL<br>Cable Length: ") + length +
            QStringLiteral(" m<br>Level of Trigger Threshold: ") + trigger + QStringLiteral(" dBSPL"));
    }

    // Starts from 0 on each call, so a channel calibrated since the last one no longer counts.
    calibrationPanelState = 0;
    const int inUse = channelsInUse(usgState);
    // Without a usable device set, the channels the recorder's configuration in force names.
    const int configured = channelsOfConfiguration(activeRecorderConfig);
    // Skipped for -1: the labels then keep their previous colours and the state stays 0. With 0
    // the block runs, but no channel counts as used.
    if (inUse >= 0) {
        for (int n = 1; n <= 4; ++n) {
            const Row &row = rows[n - 1];
            const bool ok = calibrated[n - 1];
            const bool used = n <= inUse;
            // A calibrated channel is green here even when it is not in use; only the welcome line
            // turns grey for it.
            for (QLabel *label : row.values)
                label->setStyleSheet(ok ? greenValues : (used ? redValues : blackValues));
            row.status->setStyleSheet(ok ? greenStatus : (used ? redStatus : blackStatus));
            if (used) {
                row.welcome->setStyleSheet(ok ? greenWelcome : redWelcome);
                if (!ok)
                    calibrationPanelState = welcome::raised(calibrationPanelState, 2);
            } else {
                // With two channels in use, the lines of channels 3 and 4 are emptied. With none
                // in use and "recorderconfig2.ini" in force, channels 1 to 3 keep their texts and
                // only channel 4 is emptied.
                row.welcome->setStyleSheet(greyWelcome);
                // Without a usable device set the configured channels' lines keep their texts, only
                // greyed; lines of channels the station does not have would only repeat a value.
                if (inUse > 0 || n > configured)
                    row.welcome->clear();
            }
        }
        // Overrides whatever the loop found and leads to the gray icon below.
        if (inUse == 0)
            calibrationPanelState = 3;
    }

    QString icon = QStringLiteral(":/images/CalibrationBoldEdit_gray.png");
    if (calibrationPanelState == 0 || calibrationPanelState == 1)
        icon = QStringLiteral(":/images/CalibrationBoldEdit_green.png");
    else if (calibrationPanelState == 2)
        icon = QStringLiteral(":/images/CalibrationBoldEdit_red.png");
    ui->pushButton_editCalibration->setIcon(QIcon(icon));
    // Called last, once calibrationPanelState has its final value.
    setGeneralStateIndicator();
}

// ---- remote microphone test ----

bool MainWindow::acceptRemoteMicTest(const QString &smsRequester)
{
    // A second request during a running test is refused and does not replace the first requester,
    // who is still owed the answer.
    if (micTestLock)
        return false;
    micTestLock = true;
    micTestSmsRequester = smsRequester;
    // The timer alone ends the lock here, after 65 seconds unless the environment variable set
    // another time. With this window as context, it does not fire once the window is destroyed.
    QTimer::singleShot(micTestLockMs, this, &MainWindow::sperrMicrophoneTest);
    return true;
}

// Ends the remote test. The reply is built from the last level and date held at this moment, so a
// result arriving later is not in it.
void MainWindow::sperrMicrophoneTest()
{
    // An empty requester means that no answer is sent; the lock is released all the same.
    if (!micTestSmsRequester.isEmpty()) {
        const QString text = mictest::smsReply(reflevelLastValue, reflevelLastDate, correctedTestsigLevels());
        // SMS sending (connectivity) passes this on to sendSms with the SMS tab's service centre.
        emit micTestSmsReply(micTestSmsRequester, text);
    }
    micTestSmsRequester.clear();
    micTestLock = false;
}
