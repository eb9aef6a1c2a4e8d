// Desktop and tablet view of the main form, and the About box.
#include "app/aboutdialog.h"
#include "app/mainwindow.h"
#include "app/settings/settingsstore.h"

#include "monitoring/recordercontrol.h"
#include "platform/drives/drives.h"

#include "ui_mainwindow.h"

#include <QApplication>
#include <QFileInfo>

#include <cmath>


namespace {

// The landscape picture is 4.76 times as wide as it is high; its height is the width divided by
// that ratio, rounded up. Whole numbers keep exact quotients (476 -> 100) from rounding up by one.
int landscapeHeightFor(int width)
{
    return (width * 100 + 475) / 476;
}

} // namespace

void MainWindow::setView()
{
    emit signalWriteLog(QStringLiteral("Set View"));

    const QString view = SettingsStore().value(settingkeys::view);
    const bool desktop = view == QLatin1String("pc");
    // Every size below is the desktop value or the tablet value.
    const auto pick = [desktop](auto desktopValue, auto tabletValue) {
        return desktop ? desktopValue : tabletValue;
    };

    QFont font = QApplication::font();
    font.setPointSize(pick(8, 12));
    QApplication::setFont(font);
    if (!desktop) {
        ui->centralWidget->setFont(font);
        ui->statusBar->setFont(font);
    }
    const QString fontStyle =
        pick(QStringLiteral("QWidget{font: 8pt};"), QStringLiteral("QWidget{font: 12pt};"));
    ui->centralWidget->setStyleSheet(fontStyle);
    ui->statusBar->setStyleSheet(fontStyle);
    // Widgets polished before this (those styled with a colour, pages not shown yet) keep the font
    // they resolved then; polishing them again gives every text the view's font.
    for (QWidget *w : ui->centralWidget->findChildren<QWidget *>()) {
        w->style()->unpolish(w);
        w->style()->polish(w);
    }

    // Each view sets only its own values: the tablet maxima of the navigation list and the
    // button frame stay in force after a switch back to the desktop view.
    if (desktop) {
        ui->listWidget->setMinimumSize(80, 300);
        ui->listWidget->setMaximumWidth(80);
        ui->frame_2->setMinimumWidth(80);
    } else {
        ui->listWidget->setMinimumSize(120, 480);
        ui->listWidget->setMaximumSize(120, 480);
        ui->frame_2->setMinimumWidth(120);
        ui->frame_2->setMaximumWidth(120);
    }
    ui->frame->setMaximumHeight(pick(30, 50));
    ui->label_generalState->setMaximumSize(pick(QSize(50, 50), QSize(80, 80)));
    ui->label_id->setStyleSheet(
        pick(QStringLiteral("font-weight: bold; color: rgb(60, 60, 60);font-size: 20px;"),
             QStringLiteral("font-weight: bold; color: rgb(60, 60, 60);font-size: 30px;")));
    ui->widget_state->setStyleSheet(pick(QStringLiteral("font-weight: bold; font-size: 16px;"),
                                         QStringLiteral("font-weight: bold; font-size: 24px;")));
    const QSize indicatorPicture = pick(QSize(35, 35), QSize(58, 58));
    const QSize editIcon = pick(QSize(70, 35), QSize(116, 58));
    const int panelMargin = pick(6, 12);
    ui->label_usgIcon->setMaximumSize(indicatorPicture);
    ui->pushButton_rainIcon->setIconSize(editIcon);
    ui->pushButton_tempIcon->setIconSize(editIcon);
    ui->pushButton_simIcon->setIconSize(editIcon);
    ui->pushButton_batteryIcon->setIconSize(editIcon);
    ui->groupBox->layout()->setContentsMargins(panelMargin, panelMargin, panelMargin, panelMargin);
    ui->pushButton_editPeriods->setIconSize(editIcon);
    ui->label_sunsetIcon->setMaximumSize(pick(QSize(26, 13), QSize(40, 20)));
    ui->label_sunriseIcon->setMaximumSize(pick(QSize(26, 13), QSize(40, 20)));
    ui->label_fileIcon->setMaximumSize(indicatorPicture);
    ui->pushButton_micEdit->setIconSize(editIcon);
    ui->pushButton_editCalibration->setIconSize(editIcon);
    ui->pushButton_diskEdit->setIconSize(editIcon);
    ui->groupBox_8->layout()->setContentsMargins(panelMargin, panelMargin, panelMargin, panelMargin);
    ui->label_signalstrength->setMaximumWidth(pick(20, 40));
    ui->label_61->setMaximumWidth(pick(15, 30));
    ui->label_55->setMaximumWidth(pick(15, 28));
    ui->label_53->setMaximumWidth(pick(35, 55));
    // Latitude and longitude keep room for their widest value and the degree sign in either font.
    for (QDoubleSpinBox *box : {ui->doubleSpinBox_5, ui->doubleSpinBox_6})
        box->setMinimumWidth(qMax(75, box->minimumSizeHint().width()));

    // The battery button widens once a charger has reported, to make room for its text.
    ui->pushButton_battery->setIconSize(pick(QSize(16, 16), QSize(30, 30)));
    const int batteryWidth = std::isnan(batteryVoltage) ? pick(20, 50) : pick(50, 70);
    ui->pushButton_battery->setMinimumWidth(batteryWidth);
    ui->pushButton_battery->setMaximumWidth(batteryWidth);

    const QSize navigation = pick(QSize(75, 50), QSize(115, 75));
    ui->listWidget->setGridSize(navigation);
    ui->listWidget->setIconSize(navigation);

    // A changed index re-enters on_comboBox_view_currentIndexChanged, which stores the same view
    // and runs this function once more; there the index no longer changes.
    ui->comboBox_view->setCurrentIndex(pick(0, 1));
    ui->comboBox_view->setToolTip(
        pick(QStringLiteral("Change to Tablet Mode to control program by touch device"),
             QStringLiteral("Change to Desktop Mode to control Vespera by desktop pc")));

    ui->toolButton_play->setIconSize(navigation);
    ui->toolButton_showRecorder->setIconSize(navigation);
    ui->toolButton_showRecorder->setVisible(!desktop && recorderWindowAvailable());

    ui->pushButton_5->setMinimumWidth(pick(30, 60));

    ui->label_74->setStyleSheet(QStringLiteral("font-weight: bold; color: rgb(90, 90, 90)"));
    ui->label_83->setStyleSheet(QStringLiteral("font-weight: bold; color : rgb(122,184,0)"));

    // Plot forms: each gets setView(desktop ? "pc" : "tab"); the spectrogram form's joins here.
    setOwnPlotViews(desktop);

    // The form's size limit is the desktop window's; in full screen the tablet view fills
    // whatever screen the station has.
    setMaximumSize(pick(QSize(1200, 800), QSize(QWIDGETSIZE_MAX, QWIDGETSIZE_MAX)));
    if (desktop)
        showNormal();
    else
        showFullScreen();

    // Taken once from the page stack's width now; a later resize does not change it.
    const int landscapeHeight = landscapeHeightFor(ui->stackedWidget->width());
    ui->label_42->setMaximumHeight(landscapeHeight);
    ui->label_42->setMinimumHeight(landscapeHeight);
}

void MainWindow::on_comboBox_view_currentIndexChanged(int index)
{
    SettingsStore store;
    store.setValue(settingkeys::view, index == 1 ? QStringLiteral("tab") : QStringLiteral("pc"));
    if (!store.sync())
        messageStatusBar(SettingsStore::notWrittenText);
    setView();
}

void MainWindow::on_pushButton_5_clicked()
{
    const bool smallLayout = ui->comboBox_view->currentIndex() == 0;
    AboutDialog box(this, versionMajor, versionMinor, versionPatch, buildDate, smallLayout);
    box.exec();
}

bool MainWindow::recorderWindowAvailable() const
{
    return recorderControl && recorderControl->recorderRunning() && !recorderControl->recorderStopping();
}
