// Page navigation, the plot pages, the application-wide key filter and the welcome page's
// disk-space, recordings and microphone-test panels.

#include "app/mainwindow.h"
#include "app/settings/generalstate.h"
#include "calibration/mictest.h"
#include "plots/spectrogramplotform.h"

#include "ui_mainwindow.h"

#include <QKeyEvent>
#include <QListWidget>
#include <QLoggingCategory>

#include <cmath>

// The category is named so that its output can be switched by a Qt logging rule on
// vespera.app.welcome without touching the other categories.
Q_LOGGING_CATEGORY(lcWelcome, "vespera.app.welcome")

namespace {

// These colours carry the verdict: green for good, orange for a warning, red for an error, and
// grey where nothing is judged or known.
const QString okStyle = QStringLiteral("QLabel { color : rgb(122,184,0);}");
const QString warningStyle = QStringLiteral("QLabel { color : rgb(255,165,0);}");
const QString errorStyle = QStringLiteral("QLabel { color : red;}");
const QString notJudgedStyle = QStringLiteral("QLabel { color : rgb(130,130,130);}");
const QString noInfoStyle = QStringLiteral("QLabel {color: rgb(130, 130, 130);}");
const QString filesOkStyle = QStringLiteral("QLabel {color : rgb(122,184,0);}");
const QString filesWarningStyle = QStringLiteral("QLabel {color : rgb(255,165,0);}");

// Both slots that receive a date as text parse it with this pattern. Text that does not match
// gives an invalid QDateTime, which they show as "No Info".
const QString timeFormat = QStringLiteral("yyyy-MM-dd hh:mm:ss");

// Channel labels beyond the fourth list item all land on channel 4.
int channelIndex(int item)
{
    // Items 0, 1 and 2 map to themselves, while items 3 and 6 both give 3. The result therefore
    // fits the four-element label arrays, provided the item is not negative.
    return item < 3 ? item : 3;
}

// The channel counts from 1 here. The verdict is passed in rather than worked out from the recent
// count, so the tooltip agrees with the label colour that the caller derives from the same flag.
QString filesToolTip(int channel, bool ok, const QString &total, const QString &recent)
{
    const QString prefix = channel == 1 && !ok
                               ? QStringLiteral("<b>Channel 1:</b><br>In total ")
                               : QStringLiteral("<b>Channel %1:</b><br> In total ").arg(channel);
    const QString files = channel <= 2 ? QStringLiteral(" recorded Files in last 24h.")
                                       : QStringLiteral(" recorded files in last 24h.");
    const QString ending =
        ok ? files : files + QStringLiteral("<br><b>WARNING:</b> Number of Files in last 24h is low.");
    return prefix + total + QStringLiteral(" recorded Files and +") + recent + ending;
}

// The deviation is only formatted here, to one decimal. Whether it is within limits is decided by
// the caller and arrives as ok, so the 6dB in the text has to be kept in step with that check.
QString micToolTip(int channel, bool ok, double deviation)
{
    QString prefix = QStringLiteral("<b>Channel %1:</b><br> Microphone Sensitivity deviates ").arg(channel);
    if (ok && channel >= 3)
        prefix = QStringLiteral("<b>Channel %1:</b><br>Microphone Sensitivity deviates ").arg(channel);
    QString ending = QStringLiteral(" dB from calibration value.");
    if (!ok) {
        ending += channel == 1 ? QStringLiteral(" <br><b>ERROR:</b> Deviation outside 6dB limits.")
                               : QStringLiteral("<br><b>ERROR:</b> Deviation outside 6dB limits.");
    }
    return prefix + QString::number(deviation, 'f', 1) + ending;
}

} // namespace

// ---- page navigation ----

void MainWindow::navigateTo(int row, QTabWidget *tabs, int tab)
{
    // item() returns null for a row the list does not have; then only the tab is changed.
    if (QListWidgetItem *item = ui->listWidget->item(row)) {
        ui->listWidget->setCurrentItem(item);
        // setCurrentItem does not emit itemClicked, so the signal is sent by hand to run whatever
        // is connected to a real click on the entry.
        emit ui->listWidget->itemClicked(item);
    }
    tabs->setCurrentIndex(tab);
}

// Qt connects these slots by their on_object_signal names, so renaming a button or its slot breaks
// the link. The numbers passed on are positions in the navigation list and in the tab widget, and
// must follow any reordering in the form.
void MainWindow::on_pushButton_editId_clicked()
{
    navigateTo(4, ui->tabWidget_preferences, 0);
}

void MainWindow::on_pushButton_diskEdit_clicked()
{
    navigateTo(4, ui->tabWidget_preferences, 2);
}

// The temperature and precipitation buttons and their two icon buttons share one target, tab 3 of
// the preferences, so a move of that tab concerns four slots.
void MainWindow::on_pushButton_temperature_clicked()
{
    navigateTo(4, ui->tabWidget_preferences, 3);
}

void MainWindow::on_pushButton_precipitation_clicked()
{
    navigateTo(4, ui->tabWidget_preferences, 3);
}

void MainWindow::on_pushButton_tempIcon_clicked()
{
    navigateTo(4, ui->tabWidget_preferences, 3);
}

void MainWindow::on_pushButton_rainIcon_clicked()
{
    navigateTo(4, ui->tabWidget_preferences, 3);
}

void MainWindow::on_pushButton_battery_clicked()
{
    navigateTo(4, ui->tabWidget_preferences, 4);
}

void MainWindow::on_pushButton_batteryIcon_clicked()
{
    navigateTo(4, ui->tabWidget_preferences, 4);
}

// The monitoring shortcuts use list row 2 together with tabWidget_monitoring. Row and tab widget
// have to be changed as a pair, because navigateTo does not check that they belong together.
void MainWindow::on_pushButton_editPeriods_clicked()
{
    navigateTo(2, ui->tabWidget_monitoring, 0);
}

void MainWindow::on_pushButton_micEdit_clicked()
{
    navigateTo(2, ui->tabWidget_monitoring, 1);
}

void MainWindow::on_pushButton_editCalibration_clicked()
{
    navigateTo(2, ui->tabWidget_monitoring, 2);
}

void MainWindow::on_pushButton_simIcon_clicked()
{
    navigateTo(1, ui->tabWidget_connectivity, 3);
}

// The stop signal goes out on every page change, before the page is tested, so header loading is
// also told to stop when the user leaves the plots.
void MainWindow::on_stackedWidget_currentChanged(int index)
{
    emit spectroStopFileHeaderLoading();
    if (index != 5)
        return;
    // Entering the page does not change the tab index, so on_tabWidget_currentChanged stays silent
    // and the visible plot has to be refreshed from here.
    refreshPlotTab(ui->tabWidget->currentIndex());
}

// Loading is told to stop before the new tab is refreshed; in the opposite order the signal could
// cut off work that the refresh had just started.
void MainWindow::on_tabWidget_currentChanged(int index)
{
    emit spectroStopFileHeaderLoading();
    refreshPlotTab(index);
}

// Both indexes must match, since the tab widget keeps its current tab while another page is shown.
// The data slots ask this before redrawing; a plot that was hidden is refreshed by the page and
// tab handlers when it comes into view.
bool MainWindow::statisticsTabShown(int tab) const
{
    return ui->stackedWidget->currentIndex() == 5 && ui->tabWidget->currentIndex() == tab;
}

void MainWindow::refreshPlotTab(int index)
{
    qCDebug(lcWelcome) << "Refresh plot tab" << index;
    // Valid indexes are 0 to 5, one for each of the six plot forms. A tab widget without tabs
    // reports -1, which is dropped here.
    if (index >= 0 && index <= 5)
        refreshOwnPlot(index);
}

// Refreshes the plot at tab 1 directly; the current page and tab are not changed here.
void MainWindow::openSpectrogramTab()
{
    refreshPlotTab(1);
}

void MainWindow::initializePlots()
{
    emit signalWriteLog(QStringLiteral("Initialize Plots"));
    // The six plot forms, in tab order.
    createReferencePlot();
    // The window is the parent at first, and adding the form to the grid hands it to the widget
    // that carries the layout, so Qt deletes it and no explicit delete is needed.
    spectrogramPlotForm = new SpectrogramPlotForm(this);
    ui->gridLayout_spectrogramPlot->addWidget(spectrogramPlotForm, 0, 0);
    // Connected before init(), so a stop request from the page or tab handler already reaches the
    // form while it is being set up.
    connect(this, &MainWindow::spectroStopFileHeaderLoading, spectrogramPlotForm,
            &SpectrogramPlotForm::stopFileHeaderLoading);
    spectrogramPlotForm->init();
    createHistoryPlots();
}

// Sees key presses before the watched object does. Returning true consumes the key; anything not
// handled here goes on to the base class.
bool MainWindow::eventFilter(QObject *watched, QEvent *event)
{
    if (event->type() == QEvent::KeyPress) {
        const auto *key = static_cast<QKeyEvent *>(event);
        // Escape leaves the tablet view, which is index 1. Setting index 0 triggers
        // on_comboBox_view_currentIndexChanged, which stores "pc" and applies the view, so nothing
        // more is needed here. In the desktop view Escape is offered to the spectrogram form like
        // other keys.
        if (key->key() == Qt::Key_Escape && ui->comboBox_view->currentIndex() == 1) {
            ui->comboBox_view->setCurrentIndex(0);
            return true;
        }
        if (spectrogramPlotForm && spectrogramPlotForm->keyEvent(watched, event))
            return true;
    }
    return QMainWindow::eventFilter(watched, event);
}

// ---- welcome page panels ----

void MainWindow::setDiskSpaceSource(std::function<welcome::DiskSpaces()> source)
{
    // slotDiscSpaceChanged calls the source without testing it, and calling an empty std::function
    // throws, so a source must be set before that slot runs.
    diskSpaceSource = std::move(source);
}

void MainWindow::setPanelClock(std::function<QDateTime()> clock)
{
    // Supplies "now" for the age texts and for the 24 and 48 hour limits of the microphone test,
    // so both panels follow the same clock.
    panelClock = std::move(clock);
}

// Judges both drives from a single reading and gathers the result in diskPanelState, which starts
// at 0 and is raised with 1 for a warning or 2 for an error. The main drive always counts; the
// backup drive counts only while its group box is checked.
void MainWindow::slotDiscSpaceChanged()
{
    const welcome::DiskSpaces d = diskSpaceSource();
    diskPanelState = 0;
    const bool backupOn = ui->groupBox_backup->isChecked();
    QLabel *main = ui->label_diskSpace_1;
    QLabel *backup = ui->label_diskSpace_2;

    main->setText(QStringLiteral("Main: ") + QString::number(d.freeC, 'f', 1) + QStringLiteral(" GB free"));
    if (d.backupDrivePresent)
        backup->setText(QStringLiteral("Backup: ") + QString::number(d.freeD, 'f', 1) +
                        QStringLiteral(" GB free"));
    else
        backup->setText(QStringLiteral("No Backup drive"));

    // The limits are exclusive: 5.1 is good, exactly 5.0 is already a warning, and exactly 2.0 is
    // an error.
    if (d.freeC > 5) {
        main->setStyleSheet(okStyle);
        main->setToolTip(QString());
    } else if (d.freeC > 2) {
        main->setStyleSheet(warningStyle);
        main->setToolTip(QStringLiteral("<b>WARNING:</b> Less than 5GB Main Disk Space remaining."));
        diskPanelState = welcome::raised(diskPanelState, 1);
    } else {
        diskPanelState = welcome::raised(diskPanelState, 2);
        main->setStyleSheet(errorStyle);
        main->setToolTip(QStringLiteral("<b>ERROR:</b> Less than 2GB Main Disk Space remaining."));
    }

    // A missing drive is an error only if backup is switched on; otherwise the text stays grey and
    // the panel state is left alone.
    if (!d.backupDrivePresent) {
        if (backupOn) {
            backup->setStyleSheet(errorStyle);
            backup->setToolTip(QStringLiteral("<b>ERROR:</b> No Backup Drive detected."));
            diskPanelState = welcome::raised(diskPanelState, 2);
        } else {
            backup->setToolTip(QString());
            backup->setStyleSheet(notJudgedStyle);
        }
    } else if (d.freeD > 5) {
        backup->setToolTip(QString());
        // With backup off the free space is still shown, but in grey, because it has no influence
        // on the panel.
        backup->setStyleSheet(backupOn ? okStyle : notJudgedStyle);
    } else if (d.freeD > 2) {
        if (backupOn) {
            backup->setStyleSheet(warningStyle);
            backup->setToolTip(QStringLiteral("<b>WARNING:</b> Less than 5GB Backup Disk Space remaining."));
            diskPanelState = welcome::raised(diskPanelState, 1);
        } else {
            backup->setStyleSheet(notJudgedStyle);
        }
    } else if (backupOn) {
        diskPanelState = welcome::raised(diskPanelState, 2);
        backup->setStyleSheet(errorStyle);
        backup->setToolTip(QStringLiteral("<b>ERROR:</b> Less than 2GB Backup Disk Space remaining."));
    } else {
        backup->setToolTip(QString());
        backup->setStyleSheet(notJudgedStyle);
    }

    // Icon and general indicator come after both drives have been judged, so that they do not show
    // a half-finished state.
    ui->pushButton_diskEdit->setIcon(QIcon(welcome::diskPicture(diskPanelState)));
    setGeneralStateIndicator();

    // The message is built from the same reading as the labels, so the published figures and the
    // page agree.
    if (mqttConnected())
        emit sendMqttMessage(QStringLiteral("discspace"), welcome::discSpaceJson(d));
}

// The counts arrive as text with one entry per channel, separated by " / ". filesPanelState ends
// as 0 for good, 1 for a low count or 3 for no information.
void MainWindow::slotNewFileInfos(QString filesSinceStart, QString filesLast24h, QString filesLastDate)
{
    // The raw values are kept before any check, so they are stored even when monitoring is off.
    // The parameters hide the members of the same name, hence this->.
    this->filesSinceStart = filesSinceStart;
    this->filesLast24h = filesLast24h;
    this->filesLastDate = filesLastDate;
    const QDateTime last = QDateTime::fromString(filesLastDate, timeFormat);
    QLabel *const channels[4] = {ui->label_files_1, ui->label_files_2, ui->label_files_3, ui->label_files_4};
    // The counts are removed, but each channel keeps its species line as tooltip, since that does
    // not depend on the file counts.
    const auto noInfo = [&] {
        ui->label_filesTime->setText(QStringLiteral("No Info"));
        ui->label_filesTime->setStyleSheet(noInfoStyle);
        ui->label_filesTime->setToolTip(QString());
        filesPanelState = 3;
        for (int i = 0; i < 4; ++i) {
            channels[i]->clear();
            channels[i]->setToolTip(lastSpeciesLine[i]);
        }
    };

    if (!monitoringIsRunning) {
        noInfo();
    } else {
        filesPanelState = 0;
        emit signalWriteLog(QStringLiteral("Set welcome page monitoring status"));
        if (usgState == 0 && vigilType == QLatin1String("R+")) {
            noInfo();
        } else {
            // Cleared first because the lists may hold fewer than four entries, and the remaining
            // labels would otherwise keep old counts.
            for (int i = 0; i < 4; ++i) {
                channels[i]->clear();
                channels[i]->setToolTip(lastSpeciesLine[i]);
            }
            ui->label_filesTime->setToolTip(QString());
            // Splitting an empty string still yields one empty entry, which would put " (+)" on
            // the first label.
            if (!filesSinceStart.isEmpty()) {
                const QStringList totals = filesSinceStart.split(QStringLiteral(" / "));
                const QStringList recents = filesLast24h.split(QStringLiteral(" / "));
                // With totals "120 / 80" and recent counts "5 / 1", channel 1 shows "120 (+5)" in
                // green and channel 2 shows "80 (+1)" in orange, raising the panel state with 1.
                for (int i = 0; i < totals.size(); ++i) {
                    const int channel = channelIndex(i) + 1;
                    QLabel *label = channels[channel - 1];
                    // value() gives an empty string if the recent list is shorter than the totals;
                    // toInt() turns that into 0, so the channel is marked low.
                    const QString recent = recents.value(i);
                    label->setText(totals.at(i) + QStringLiteral(" (+") + recent + QStringLiteral(")"));
                    const bool ok = recent.toInt() >= 2;
                    label->setStyleSheet(ok ? filesOkStyle : filesWarningStyle);
                    label->setToolTip(filesToolTip(channel, ok, totals.at(i), recent) + lastSpeciesLine[channel - 1]);
                    if (!ok)
                        filesPanelState = welcome::raised(filesPanelState, 1);
                }
            }
            if (last.isValid()) {
                ui->label_filesTime->setText(welcome::relativeTimeText(last, panelClock()));
                ui->label_filesTime->setStyleSheet(filesOkStyle);
                ui->label_filesTime->setToolTip(QStringLiteral("Recording Time of last File"));
            } else {
                ui->label_filesTime->setText(QStringLiteral("No Info"));
                ui->label_filesTime->setStyleSheet(noInfoStyle);
                ui->label_filesTime->setToolTip(QString());
                // Assigned, not raised: without a readable date the panel reports no information,
                // even if a low count was found above.
                filesPanelState = 3;
            }
        }
    }

    ui->label_fileIcon->setPixmap(QPixmap(welcome::filesPicture(filesPanelState)));
    setGeneralStateIndicator();
    // The files-per-day chart is given each finished recording by the hand-off: reading its
    // folders again here would do so after every recording.
    if (statisticsTabShown(3))
        refreshPlotTab(3);
    slotFilenumbersChanged();
}

// Shows how far the last microphone test lies from the calibration and how old it is. The panel
// takes the worse news from both: a channel outside its limit raises with 2, an old test with 1 or
// 2. The second-last values are only stored here.
void MainWindow::slotNewReferenceLevel(QString reflevelLastValue, QString reflevelLastDate,
                                       QString reflevelSecondLastValue, QString reflevelSecondLastDate)
{
    this->reflevelLastValue = reflevelLastValue;
    this->reflevelLastDate = reflevelLastDate;
    this->reflevelSecondLastValue = reflevelSecondLastValue;
    this->reflevelSecondLastDate = reflevelSecondLastDate;
    micTestPanelState = 0;
    const QDateTime last = QDateTime::fromString(reflevelLastDate, timeFormat);
    QLabel *const channels[4] = {ui->label_refValue_1, ui->label_refValue_2, ui->label_refValue_3,
                                 ui->label_refValue_4};
    QLabel *timeLabel = ui->label_refTime;
    // Also sets the panel state to 3, so the branches that call it need no state of their own.
    const auto clearAll = [&](const QString &timeText) {
        timeLabel->setText(timeText);
        timeLabel->setStyleSheet(noInfoStyle);
        timeLabel->setToolTip(QString());
        micTestPanelState = 3;
        for (QLabel *label : channels) {
            label->clear();
            label->setToolTip(QString());
        }
    };

    if (!monitoringIsRunning) {
        clearAll(QStringLiteral("No Info"));
    } else {
        emit signalWriteLog(QStringLiteral("Set welcome page monitoring status"));
        if (usgState == 0 && vigilType == QLatin1String("R+")) {
            clearAll(QStringLiteral("No Info"));
        } else if (!ui->groupBox_17->isChecked()) {
            clearAll(QStringLiteral("Microphone Test"));
            // Must follow clearAll, which empties this label. The time label and the first channel
            // together read "Microphone Test deactivated".
            channels[0]->setText(QStringLiteral("deactivated"));
            channels[0]->setStyleSheet(noInfoStyle);
        } else if (reflevelLastValue.isEmpty() || !last.isValid()) {
            clearAll(QStringLiteral("No Info"));
        } else {
            const QStringList levels = reflevelLastValue.split(QLatin1Char(';'));
            for (int i = 0; i < levels.size(); ++i) {
                const int channel = channelIndex(i) + 1;
                bool isNumber = false;
                const double level = levels.at(i).toDouble(&isNumber);
                // An entry that is not a number, or whose channel is not enabled, is skipped
                // without shifting the others: in "71.5;;70.2" the third value still belongs to
                // channel 3.
                if (!isNumber || !welcome::micTestChannelEnabled(usgState, channel))
                    continue;
                const double corrected = calibration[channel - 1].corrected_testsigLevel;
                const double deviation = mictest::pageDeviation(level, corrected);
                QLabel *label = channels[channel - 1];
                label->setText(QString::number(deviation, 'f', 1) + QStringLiteral(" dB"));
                // The limit is checked on the unrounded level, not on the one-decimal text shown
                // in the label.
                const bool ok = mictest::pageWithinLimit(level, corrected);
                if (!ok)
                    micTestPanelState = welcome::raised(micTestPanelState, 2);
                label->setStyleSheet(ok ? okStyle : QStringLiteral("QLabel { color : red;}"));
                label->setToolTip(micToolTip(channel, ok, deviation));
            }
            const QDateTime now = panelClock();
            timeLabel->setText(welcome::relativeTimeText(last, now));
            // A test 108000 seconds ago gives 30 hours and thus a warning. Exactly 24 hours is a
            // warning and exactly 48 an error; a date ahead of the clock gives a negative age and
            // counts as recent.
            const double hours = last.secsTo(now) / 3600.0;
            if (hours < 24) {
                timeLabel->setStyleSheet(okStyle);
                timeLabel->setToolTip(QStringLiteral("Time of last Microphone Test"));
            } else if (hours < 48) {
                micTestPanelState = welcome::raised(micTestPanelState, 1);
                timeLabel->setStyleSheet(warningStyle);
                timeLabel->setToolTip(QStringLiteral("Time of last Microphone Test.<br><b>WARNING:</b> More "
                                                     "than 24 hours since the last Microphone Test"));
            } else {
                micTestPanelState = welcome::raised(micTestPanelState, 2);
                timeLabel->setStyleSheet(errorStyle);
                timeLabel->setToolTip(QStringLiteral("Time of last Microphone Test.<br><b>ERROR:</b> More "
                                                     "than 48 hours since the last Microphone Test"));
            }
        }
    }

    if (statisticsTabShown(0))
        refreshPlotTab(0);
    // Set once all channels and the age have been judged, since each of them can still raise the
    // state.
    ui->pushButton_micEdit->setIcon(QIcon(welcome::micTestPicture(micTestPanelState)));
    setGeneralStateIndicator();
    slotReferenceChanged();
}
