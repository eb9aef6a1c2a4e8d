// MainWindow: the AI call detector's worker and its post-processing page, and the AI log.

#include "ai/aidetectorthread.h"
#include "ai/postprocessform.h"
#include "app/mainwindow.h"
#include "app/settings/settingsstore.h"
#include "app/workerthreads.h"
#include "platform/drives/drives.h"

#include "ui_mainwindow.h"

#include <QLabel>
#include <QThread>

// Has to run before createAiDetectorWorker, which connects the worker's log signal to this form,
// and before loadAiSettings, which fills its widgets.
void MainWindow::createPostProcessForm()
{
    postProcessForm = new PostProcessForm(this);
    ui->verticalLayout_postProcessPage->insertWidget(0, postProcessForm);
    connect(postProcessForm, &PostProcessForm::signalOpenAiDetectorLogFile, this,
            &MainWindow::openAiCallDetectorLogFile);
}

// Sets up the detector in its own thread. All connections are made before the thread starts; Qt
// picks direct or queued delivery when a signal is emitted, so those made before the move still
// respect the worker's later thread.
void MainWindow::createAiDetectorWorker()
{
    // Queued signals between threads can carry this list type once it is registered by name.
    qRegisterMetaType<QList<MyAiBatCall>>("QList<MyAiBatCall>");
    QThread *thread = threads->create(QStringLiteral("AI detector"));
    // Created without a parent, since Qt does not move an object that has one to another thread.
    auto *worker = new AiDetectorThread;
    connect(this, &MainWindow::signalPostProcessFile, worker, &AiDetectorThread::runPostProcess);
    connect(worker, &AiDetectorThread::postProcessFinished, this, &MainWindow::sendFileInfo);
    connect(worker, &AiDetectorThread::postProcessWriteLog, postProcessForm,
            &PostProcessForm::addAiDetectorLogEntry);
    connect(worker, &AiDetectorThread::postProcessFinished, this, &MainWindow::showRecordingSpecies);
    connect(worker, &AiDetectorThread::guanoWriteFailed, this, &MainWindow::messageStatusBar);
    connect(this, &MainWindow::signalPostProcessLater, worker, &AiDetectorThread::runPostProcessLater);
    // With this as context the lambda runs in the window's thread. For 12 recordings with 2
    // failures the line ends in "10 analysed, 2 failed".
    connect(worker, &AiDetectorThread::laterWorkedOff, this, [this](int count, int failed) {
        QString line =
            QStringLiteral("AI Call Detector: the %1 recordings not analysed before are worked off")
                .arg(count);
        if (failed > 0)
            line += QStringLiteral(": %1 analysed, %2 failed").arg(count - failed).arg(failed);
        writeRemoteLogfile(line);
    });
    threads->move(worker, thread);
    thread->start();
}

void MainWindow::loadAiSettings()
{
    using namespace settingkeys;
    SettingsStore store;
    postProcessForm->setAiEnabled(store.value(aiOn));
    // Read before reconcileAiSwitch, which may write the time. Only the state before and after
    // together show that the time was given just now, and then aiOnSinceGivenMs remembers it.
    const bool timeBefore = !store.value(aiOnSince).isEmpty();
    PostProcessForm::reconcileAiSwitch(store.value(aiOn));
    if (store.value(aiOn) && !timeBefore && !store.value(aiOnSince).isEmpty())
        aiOnSinceGivenMs = PostProcessForm::aiOnSinceMs();
    postProcessForm->setAiStep(store.value(aiDetectorStep));
    postProcessForm->setAiMinCallDistance(store.value(aiMinimumCallDistance));
    postProcessForm->setAiDetectionThreshold(float(store.value(aiDetectionThreshold)));
    postProcessForm->setAiDeleteFiles(store.value(aiDeleteFiles));
}

void MainWindow::showRecordingSpecies(QString filename, int channel, QDateTime date, int sampleRate,
                                      int bitsPerSample, float length, QString species)
{
    Q_UNUSED(date)
    Q_UNUSED(sampleRate)
    Q_UNUSED(bitsPerSample)
    Q_UNUSED(length)
    if (species.isEmpty())
        return;
    QLabel *const channels[4] = {ui->label_files_1, ui->label_files_2, ui->label_files_3, ui->label_files_4};
    // Channels count from 1; a number outside 1 to 4 goes to the nearest label, so 0 uses the
    // first and 7 the fourth.
    const int index = qBound(1, channel, 4) - 1;
    QLabel *label = channels[index];
    QString tip = label->toolTip();
    // The line of the previous recording is cut off before the new one is added, so the tooltip
    // does not grow. The search text must stay the same as the start of the line built below.
    const int old = tip.indexOf(QStringLiteral("<br><b>Last recording:</b>"));
    if (old >= 0)
        tip.truncate(old);
    // Without a slash lastIndexOf gives -1, and mid(0) keeps the whole name.
    lastSpeciesLine[index] = QStringLiteral("<br><b>Last recording:</b> ") +
                             filename.mid(filename.lastIndexOf(QLatin1Char('/')) + 1) +
                             QStringLiteral(" - ") + species;
    label->setToolTip(tip + lastSpeciesLine[index]);
}

// The file name is appended directly, so baseDirectory has to end with a separator.
void MainWindow::openAiCallDetectorLogFile()
{
    openLogTarget(QStringLiteral("Ai Call Detector Log File '"),
                  baseDirectory + QStringLiteral("aicalldetectorlog.txt"));
}
