// Desktop and tablet view of the main form, and the About box.
#include "app/aboutdialog.h"
#include "app/mainwindow.h"

#include "ui_mainwindow.h"

#include <QApplication>
#include <QLoggingCategory>
#include <QSettings>

#include <cmath>

Q_LOGGING_CATEGORY(lcMainView, "vespera.app.view")

namespace {

// The landscape picture is 4.76 times as wide as it is high; its height is the width divided by
// that ratio, rounded up. Whole numbers keep exact quotients (476 -> 100) from rounding up by one.
int landscapeHeightFor(int width)
{
    return (width * 100 + 475) / 476;
}

struct ViewSizes
{
    int fontPoints;
    QSize editIcon;       // picture buttons of the welcome page
    QSize navigation;     // navigation list grid and icons, monitoring tool buttons
    QSize indicatorIcon;  // UltraSoundGate and file pictures
    QSize sunIcon;
    QSize statusCorner;
    int panelMargin;
    int stripHeight;
    int signalWidth;
    int cellularWidth;
    int internetWidth;
    int hotspotWidth;
    int batteryIcon;
    int batteryNarrow;    // no charger data yet
    int batteryWide;      // charger reporting
    int aboutButtonWidth;
    const char *pixelStyle;
    const char *idStyle;
    const char *stateStyle;
};

const ViewSizes desktopSizes{8,  QSize(70, 35),   QSize(75, 50),  QSize(35, 35), QSize(26, 13),
                             QSize(50, 50), 6, 30, 20, 15, 15, 35, 16, 20, 50, 30,
                             "QWidget{font: 8pt};",
                             "font-weight: bold; color: rgb(60, 60, 60);font-size: 20px;",
                             "font-weight: bold; font-size: 16px;"};
const ViewSizes tabletSizes{12, QSize(116, 58), QSize(115, 75), QSize(58, 58), QSize(40, 20),
                            QSize(80, 80), 12, 50, 40, 30, 28, 55, 30, 50, 70, 60,
                            "QWidget{font: 12pt};",
                            "font-weight: bold; color: rgb(60, 60, 60);font-size: 30px;",
                            "font-weight: bold; font-size: 24px;"};

} // namespace

void MainWindow::setView()
{
    qCDebug(lcMainView) << "Set View";

    QSettings settings;
    const QString view = settings.value(QStringLiteral("view"), QStringLiteral("pc")).toString();
    const bool desktop = view == QLatin1String("pc");
    const ViewSizes &s = desktop ? desktopSizes : tabletSizes;

    QFont font = QApplication::font();
    font.setPointSize(s.fontPoints);
    QApplication::setFont(font);
    if (!desktop) {
        ui->centralWidget->setFont(font);
        ui->statusBar->setFont(font);
    }
    ui->centralWidget->setStyleSheet(QString::fromLatin1(s.pixelStyle));
    ui->statusBar->setStyleSheet(QString::fromLatin1(s.pixelStyle));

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
    ui->frame->setMaximumHeight(s.stripHeight);
    ui->label_generalState->setMaximumSize(s.statusCorner);
    ui->label_id->setStyleSheet(QString::fromLatin1(s.idStyle));
    ui->widget_state->setStyleSheet(QString::fromLatin1(s.stateStyle));
    ui->label_usgIcon->setMaximumSize(s.indicatorIcon);
    ui->pushButton_rainIcon->setIconSize(s.editIcon);
    ui->pushButton_tempIcon->setIconSize(s.editIcon);
    ui->pushButton_simIcon->setIconSize(s.editIcon);
    ui->pushButton_batteryIcon->setIconSize(s.editIcon);
    ui->groupBox->layout()->setContentsMargins(s.panelMargin, s.panelMargin, s.panelMargin, s.panelMargin);
    ui->pushButton_editPeriods->setIconSize(s.editIcon);
    ui->label_sunsetIcon->setMaximumSize(s.sunIcon);
    ui->label_sunriseIcon->setMaximumSize(s.sunIcon);
    ui->label_fileIcon->setMaximumSize(s.indicatorIcon);
    ui->pushButton_micEdit->setIconSize(s.editIcon);
    ui->pushButton_editCalibration->setIconSize(s.editIcon);
    ui->pushButton_diskEdit->setIconSize(s.editIcon);
    ui->groupBox_8->layout()->setContentsMargins(s.panelMargin, s.panelMargin, s.panelMargin, s.panelMargin);
    ui->label_signalstrength->setMaximumWidth(s.signalWidth);
    ui->label_61->setMaximumWidth(s.cellularWidth);
    ui->label_55->setMaximumWidth(s.internetWidth);
    ui->label_53->setMaximumWidth(s.hotspotWidth);

    ui->pushButton_battery->setIconSize(QSize(s.batteryIcon, s.batteryIcon));
    const int batteryWidth = std::isnan(batteryVoltage) ? s.batteryNarrow : s.batteryWide;
    ui->pushButton_battery->setMinimumWidth(batteryWidth);
    ui->pushButton_battery->setMaximumWidth(batteryWidth);

    ui->listWidget->setGridSize(s.navigation);
    ui->listWidget->setIconSize(s.navigation);

    // A changed index re-enters on_comboBox_view_currentIndexChanged, which stores the same view
    // and runs this function once more; there the index no longer changes.
    if (desktop) {
        ui->comboBox_view->setCurrentIndex(0);
        ui->comboBox_view->setToolTip(
            QStringLiteral("Change to Tablet Mode to control program by touch device"));
    } else {
        ui->comboBox_view->setCurrentIndex(1);
        ui->comboBox_view->setToolTip(
            QStringLiteral("Change to Desktop Mode to control Vespera by desktop pc"));
    }

    ui->toolButton_play->setIconSize(s.navigation);
    ui->toolButton_showRecorder->setIconSize(s.navigation);
    ui->toolButton_showRecorder->setVisible(!desktop && recorderWindowAvailable());

    ui->pushButton_5->setMinimumWidth(s.aboutButtonWidth);

    ui->label_74->setStyleSheet(QStringLiteral("font-weight: bold; color: rgb(90, 90, 90)"));
    ui->label_83->setStyleSheet(QStringLiteral("font-weight: bold; color : rgb(122,184,0)"));

    // Plot forms: referencePlotForm, spectrogramPlotForm, filesBarChartPlotForm, activityPlotForm,
    // temperaturePlotForm and precipitationPlotForm each get setView(desktop ? "pc" : "tab") here,
    // in this order, once the plots exist.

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
    QSettings settings;
    settings.setValue(QStringLiteral("view"), index == 1 ? QStringLiteral("tab") : QStringLiteral("pc"));
    settings.sync();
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
    // The recorder process and its stop flag arrive with monitoring control; until then no
    // recorder can run, so there is no window to bring forward.
    return false;
}
