// The main window's plot pages: the reference-level, files-per-day, activity, temperature and
// precipitation forms, their refreshes and views, and the opening of the spectrogram viewer.

#include "app/mainwindow.h"
#include "platform/drives/drives.h"
#include "plots/activityplotform.h"
#include "plots/conditionplotforms.h"
#include "plots/filesbarchartplotform.h"
#include "plots/referenceplotform.h"
#include "plots/spectrogramplotform.h"

#include "ui_mainwindow.h"

namespace {

// The plot forms read folders; "C:/..." becomes the station root's folder here.
QString localFolder(const QString &baseDirectory)
{
    return drives::localPath(baseDirectory);
}

} // namespace

// The member is set before refreshOwnPlot runs, because that method skips a form whose pointer is
// still null. init also comes first, so the form is built when its first update arrives.
void MainWindow::createReferencePlot()
{
    referencePlotForm = new ReferencePlotForm(this);
    ui->verticalLayout_referencePlot->insertWidget(0, referencePlotForm);
    referencePlotForm->init();
    refreshOwnPlot(0);
}

// Each form goes through the same steps: created, put at the top of its page's layout, initialised
// and then refreshed by its own index. The indices 2 to 5 must match the cases in refreshOwnPlot,
// or a new form would stay without data.
void MainWindow::createHistoryPlots()
{
    filesBarChartPlotForm = new FilesBarChartPlotForm(this);
    ui->verticalLayout_filesBarChart->insertWidget(0, filesBarChartPlotForm);
    filesBarChartPlotForm->init(name0, name1, name2, name3);
    refreshOwnPlot(2);

    activityPlotForm = new ActivityPlotForm(this);
    // The starting position is set before the edit signals are connected, so setting it cannot
    // come back to the main window as an edit by the user.
    activityPlotForm->setLatitude(ui->doubleSpinBox_5->value());
    activityPlotForm->setLongitude(ui->doubleSpinBox_6->value());
    connect(activityPlotForm, &ActivityPlotForm::latitudeEdited, this, &MainWindow::latitudeEdited);
    connect(activityPlotForm, &ActivityPlotForm::longitudeEdited, this, &MainWindow::longitudeEdited);
    ui->verticalLayout_activityPlot->insertWidget(0, activityPlotForm);
    activityPlotForm->init(name0, name1, name2, name3);
    refreshOwnPlot(3);

    temperaturePlotForm = new TemperaturePlotForm(this);
    ui->verticalLayout_temperaturePlot->insertWidget(0, temperaturePlotForm);
    temperaturePlotForm->init();
    refreshOwnPlot(4);

    precipitationPlotForm = new PrecipitationPlotForm(this);
    ui->verticalLayout_precipitationPlot->insertWidget(0, precipitationPlotForm);
    precipitationPlotForm->init();
    refreshOwnPlot(5);
}

// Index 0 is the reference plot, 1 the spectrogram viewer, 2 files per day, 3 activity, 4
// temperature and 5 precipitation. Other indices, and forms not created yet, are passed over
// without a message, so callers need not check first.
void MainWindow::refreshOwnPlot(int index)
{
    // Until the recorder settings name the base directory there is nothing to read: the forms
    // keep their hints instead of reading folders relative to the working directory.
    if (baseDirectory.isEmpty())
        return;
    const QString base = localFolder(baseDirectory);
    switch (index) {
    case 0:
        if (referencePlotForm)
            referencePlotForm->update(usgState, base, name0, name1, name2, name3, calibration[0].integratedRef,
                                      calibration[0].testsigLevel, calibration[1].integratedRef,
                                      calibration[1].testsigLevel, calibration[2].integratedRef,
                                      calibration[2].testsigLevel, calibration[3].integratedRef,
                                      calibration[3].testsigLevel);
        break;
    case 1:
        // Neither createReferencePlot nor createHistoryPlots makes this form, so its pointer can
        // still be null after both have run.
        if (spectrogramPlotForm)
            spectrogramPlotForm->openSpectrogramTab(usgState, base, name0, name1, name2, name3);
        break;
    case 2:
        if (filesBarChartPlotForm)
            filesBarChartPlotForm->update(usgState, base, name0, name1, name2, name3);
        break;
    case 3:
        if (activityPlotForm)
            activityPlotForm->update(usgState, base, name0, name1, name2, name3);
        break;
    case 4:
        // The file name is appended without a separator, so base has to end in "/" here.
        // Temperature and precipitation read the same log.
        if (temperaturePlotForm)
            temperaturePlotForm->update(base + QStringLiteral("conditionlog.txt"));
        break;
    case 5:
        if (precipitationPlotForm)
            precipitationPlotForm->update(base + QStringLiteral("conditionlog.txt"));
        break;
    default:
        break;
    }
}

// Tells the forms their view by name, "pc" for the desktop and "tab" otherwise. The spectrogram
// viewer is not among them.
void MainWindow::setOwnPlotViews(bool desktop)
{
    const QString view = desktop ? QStringLiteral("pc") : QStringLiteral("tab");
    if (referencePlotForm)
        referencePlotForm->setView(view);
    if (filesBarChartPlotForm)
        filesBarChartPlotForm->setView(view);
    if (activityPlotForm)
        activityPlotForm->setView(view);
    if (temperaturePlotForm)
        temperaturePlotForm->setView(view);
    if (precipitationPlotForm)
        precipitationPlotForm->setView(view);
}

// Before the activity form exists the value is dropped; createHistoryPlots takes the starting
// latitude from doubleSpinBox_5 instead.
void MainWindow::setPlotLatitude(double latitude)
{
    if (activityPlotForm)
        activityPlotForm->setLatitude(latitude);
}

void MainWindow::setPlotLongitude(double longitude)
{
    if (activityPlotForm)
        activityPlotForm->setLongitude(longitude);
}

// The setting is not kept here and createHistoryPlots passes none on, so it takes effect only when
// the form already exists.
void MainWindow::setPlotCenterNight(bool checked)
{
    if (activityPlotForm)
        activityPlotForm->setCenterNight(checked);
}

void MainWindow::setPlotLocationEnabled(bool enabled)
{
    if (!activityPlotForm)
        return;
    activityPlotForm->enableLatitude(enabled);
    activityPlotForm->enableLongitude(enabled);
}

// Hands one finished recording to the two charts that count recordings, so that the files-per-day
// chart can add it to the counts it holds without going through the folders again. The file name
// is passed on as given, without localFolder.
void MainWindow::addRecordingToPlots(const QString &filename, int channel)
{
    if (activityPlotForm)
        activityPlotForm->addRecording(filename, channel);
    if (filesBarChartPlotForm)
        filesBarChartPlotForm->addRecording(filename, channel);
}
