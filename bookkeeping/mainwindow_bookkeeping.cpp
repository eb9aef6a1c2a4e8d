// MainWindow: the program log writer and file watcher workers, the hand-off of each new
// recording, the remote log and the condition mean (the other logs: mainwindow_logs.cpp).

#include "app/mainwindow.h"
#include "app/workerthreads.h"
#include "ai/postprocessform.h"
#include "bookkeeping/filenumberthread.h"
#include "bookkeeping/logthread.h"
#include "bookkeeping/newrecording.h"
#include "platform/drives/drives.h"
#include "platform/files/filetimes.h"
#include "platform/ini/inifiles.h"
#include "platform/station/stationstate.h"
#include "remote/outsidetext.h"

#include "ui_mainwindow.h"

#include <QElapsedTimer>
#include <QFile>
#include <QFont>
#include <QLabel>
#include <QLoggingCategory>
#include <QMessageBox>
#include <QMutexLocker>
#include <QStatusBar>
#include <QThread>
#include <QTimer>

#include <cmath>
#include <memory>
#include <utility>

Q_LOGGING_CATEGORY(lcHandOff, "vespera.bookkeeping.handoff")

namespace {

// Refusals of the station state's writes closer than this in time are one spell of one cause.
constexpr qint64 stationRefusalSpellMs = 60000;

} // namespace

void MainWindow::createLogWorker()
{
    QThread *thread = threads->create(QStringLiteral("program log"));
    auto *worker = new LogThread;
    connect(this, &MainWindow::signalWriteLog, worker, &LogThread::writeLog);
    threads->move(worker, thread);
    thread->start();
    // A write of the simulated devices' state that failed loses a device's change: told in the
    // status bar and the remote log, whichever thread wrote, through this window's thread. An
    // edit that does not land refuses every write (a blinking LED's too): refusals of one cause
    // that follow each other within a minute are told there once, the rest in the program log.
    struct LastRefusal
    {
        QString cause;
        QElapsedTimer since;
    };
    auto last = std::make_shared<LastRefusal>();
    StationState::setFailureReport(this, [this, last](const QString &text) {
        QMetaObject::invokeMethod(
            this,
            [this, last, text] {
                // The change named differs from write to write; the file and the failure do not.
                const int file = text.indexOf(QStringLiteral(" to /"));
                const QString cause = file >= 0 ? text.mid(file) : text;
                const bool again = cause == last->cause && last->since.isValid() &&
                                   last->since.elapsed() < stationRefusalSpellMs;
                last->cause = cause;
                last->since.start();
                // The values written may come from outside (a hotspot name), and a port word
                // names a dozen outputs: the changes are bounded, the file and the reason kept.
                const QString line = file >= 0 ? outsidetext::excerpt(text.left(file), 160) +
                                                     outsidetext::excerpt(cause)
                                               : outsidetext::excerpt(text);
                if (again) {
                    emit signalWriteLog(line);
                    return;
                }
                // Beside what the status bar shows: the failure of the action that made the
                // write (a hotspot stop, a modem connection) stays readable before its cause.
                showBesideStatus(line);
                writeRemoteLogfile(line);
            },
            Qt::QueuedConnection);
    });
}

void MainWindow::createFileWatcherWorker()
{
    QThread *thread = threads->create(QStringLiteral("file watcher"));
    auto *worker = new FilenumberThread;
    qRegisterMetaType<QList<int>>("QList<int>");
    qRegisterMetaType<QVector<QPair<qint64, qint64>>>("QVector<QPair<qint64,qint64>>");
    // The watcher works on local folders: "C:/..." becomes the station root's folder here, in the
    // worker's thread.
    connect(
        this, &MainWindow::setFilenumberThread, worker,
        [worker](QString basedirectory, QString n0, QString n1, QString n2, QString n3, int channelNumber) {
            worker->set(drives::localPath(basedirectory), n0, n1, n2, n3, channelNumber);
        });
    connect(this, &MainWindow::activateFileWatchers, worker, &FilenumberThread::activateWatchers);
    // Queued after the activation, whose baseline takes the recordings of the time the program was
    // down or hung as known; once a run, with the detector on, whose log tells what was analysed
    // and since when the detector is on.
    connect(this, &MainWindow::activateFileWatchers, this, [this, worker, handedOn = false]() mutable {
        if (handedOn || !postProcessForm->postProcessAiEnabled())
            return;
        handedOn = true;
        const qint64 aiOnSince = PostProcessForm::aiOnSinceMs();
        // Kept by an older version without the time: from now on it is known.
        if (aiOnSince < 0 && PostProcessForm::storeAiSwitch(true))
            aiOnSinceGivenMs = PostProcessForm::aiOnSinceMs();
        // Earlier spells of the detector on whose recordings a start that ended too soon, or one
        // with the detector off, left waiting.
        const QVector<QPair<qint64, qint64>> earlier = PostProcessForm::aiOnSpells();
        QMetaObject::invokeMethod(
            worker, [worker, aiOnSince, earlier] { worker->handOnUnanalysed(aiOnSince, earlier); },
            Qt::QueuedConnection);
    });
    connect(worker, &FilenumberThread::earlierSpellsAnalysed, this, &PostProcessForm::dropAiOnSpells);
    // They wait behind every new recording; the remote log says how many there are, and when they
    // are worked off.
    connect(worker, &FilenumberThread::notAnalysedFound, this,
            [this](QStringList paths, QList<int> channels) {
                writeRemoteLogfile(
                    QStringLiteral("AI Call Detector: %1 recordings made while the program was not "
                                   "analysing are analysed after new recordings")
                        .arg(paths.size()));
                // Each was chosen as made while the detector was on: a switch-off since does not
                // move it to the other side.
                emit signalPostProcessLater(
                    baseDirectory, paths, channels, true, postProcessForm->postProcessAiDetectionThreshold(),
                    postProcessForm->postProcessAiMinCallDistance(), postProcessForm->postProcessAiStep());
            });
    connect(this, &MainWindow::deactivateFileWatchers, worker, &FilenumberThread::deactivateWatchers);
    connect(this, &MainWindow::loadReference, worker, &FilenumberThread::getLastReference);
    connect(this, &MainWindow::loadFileNumbers, worker, &FilenumberThread::newFileInfosAllChannels);
    connect(worker, &FilenumberThread::newReferenceValue, this, &MainWindow::slotNewReferenceLevel);
    connect(worker, &FilenumberThread::newFileInfos, this, &MainWindow::slotNewFileInfos);
    connect(worker, &FilenumberThread::newFileWritten, this, &MainWindow::slotNewFileWritten);
    connect(worker, &FilenumberThread::newFileWriting, this, &MainWindow::slotNewFileWriting);
    connect(worker, &FilenumberThread::fileCheckFailed, this, &MainWindow::messageStatusBar);
    connect(worker, &FilenumberThread::writerStateFallback, this, [this](const QString &message) {
        emit signalWriteLog(message);
        messageStatusBar(message);
    });
    threads->move(worker, thread);
    thread->start();
}

void MainWindow::writeRemoteLogfile(QString action)
{
    // Before the recorder settings name the base directory there is no place for the log yet.
    if (baseDirectory.isEmpty()) {
        qCDebug(lcHandOff).noquote() << "No base directory for the remote log:" << action;
        return;
    }
    bool written = false;
    {
        QMutexLocker lock(&logFileMutex);
        const QString rule(64, QLatin1Char('%'));
        const QString header =
            rule + QStringLiteral("\naction log\n") + rule + QStringLiteral("\ndatetime\taction\n");
        // One line per entry, whatever the caller passes: outside text must not add lines of its own.
        written =
            appendTextFile(drives::localPath(baseDirectory + QStringLiteral("remotelog.txt")),
                           QDateTime::currentDateTime().toString(QStringLiteral("yyyy-MM-dd hh:mm:ss")) +
                               QLatin1Char('\t') + outsidetext::oneLine(action) + QLatin1Char('\n'),
                           header);
    }
    if (written == !remoteLogFailing)
        return;
    remoteLogFailing = !written;
    const QString notice = written ? QStringLiteral("Remote log written again")
                                   : QStringLiteral("Remote log could not be written");
    emit signalWriteLog(notice);
    // While lines are lost the status bar says so lastingly: no later text replaces it.
    auto *lasting = statusBar()->findChild<QLabel *>(QStringLiteral("label_remoteLogFailing"));
    if (!lasting && !written) {
        lasting = new QLabel(statusBar());
        lasting->setObjectName(QStringLiteral("label_remoteLogFailing"));
        lasting->setStyleSheet(QStringLiteral("QLabel { color : red;}"));
        lasting->setText(notice);
        statusBar()->addPermanentWidget(lasting);
    }
    if (lasting)
        lasting->setVisible(!written);
    // Told once in the status bar too, after the text of the action that wrote the line (shown in
    // this same turn: a remote command shows its own right after its line), else beside what
    // is shown.
    remoteLogNotice = notice;
    QTimer::singleShot(0, this, [this] {
        if (remoteLogNotice.isEmpty())
            return;
        const QString pending = std::exchange(remoteLogNotice, QString());
        const QString shown = statusBar()->currentMessage();
        statusBar()->showMessage(shown.isEmpty() ? pending : shown + QStringLiteral(" - ") + pending,
                                 statusMessageMs);
    });
}

void MainWindow::conditionMeanValue()
{
    emit signalWriteLog(QStringLiteral("Condition Mean"));
    const auto store = [this](QVector<float> &ring, double value) {
        if (ring.size() < 20)
            ring.append(static_cast<float>(value));
        else
            ring[conditionRingIndex] = static_cast<float>(value);
    };
    store(precipitationRing, currentPrecipitation);
    store(temperatureRing, currentTemperature);
    conditionRingIndex = conditionRingIndex >= 19 ? 0 : conditionRingIndex + 1;
}

void MainWindow::slotNewFileWriting(QString filename, int channel)
{
    Q_UNUSED(filename)
    // Channel 0 is published as channel 1.
    const int n = channel == 0 ? 1 : channel;
    if (n >= 1 && n <= 4) {
        mqttTriggering[static_cast<size_t>(n - 1)] = true;
        mqttTriggeringKnown[static_cast<size_t>(n - 1)] = true;
    }
    if (mqttConnected())
        emit sendMqttMessage(QStringLiteral("monitoring/triggering/ch") + QString::number(n), QStringLiteral("1"));
}

void MainWindow::slotNewFileWritten(QString filename, int channel)
{
    const int n = channel == 0 ? 1 : channel;
    if (n >= 1 && n <= 4) {
        mqttTriggering[static_cast<size_t>(n - 1)] = false;
        // The broker may still hold the "1" when this "0" is lost: the next connection sends it.
        mqttTriggeringKnown[static_cast<size_t>(n - 1)] = true;
    }
    if (mqttConnected())
        emit sendMqttMessage(QStringLiteral("monitoring/triggering/ch") + QString::number(n),
                             QStringLiteral("0"));
    addRecordingToPlots(filename, n);
    // The detector's side of the switch by when the recording was made, the parameters as the
    // post-processing page shows them at this moment.
    const bool runAi = detectorRunsOn(filename);
    const float detectionThreshold = postProcessForm->postProcessAiDetectionThreshold();
    const int minCallDist = postProcessForm->postProcessAiMinCallDistance();
    const int step = postProcessForm->postProcessAiStep();
    emit signalPostProcessFile(baseDirectory, filename, channel, runAi, detectionThreshold, minCallDist,
                               step);
}

void MainWindow::sendFileInfo(QString filename, int channel, QDateTime date, int sampleRate,
                              int bitsPerSample, float length, QString species)
{
    bool fileHanded = false;
    if (mqttConnected()) {
        const QString ch = QString::number(channel);
        if (!std::isnan(length))
            emit sendMqttMessage(QStringLiteral("monitoring/new/fileinfo/ch") + ch,
                                 newrecording::fileInfoJson(filename, channel, date, sampleRate,
                                                            bitsPerSample, length, species));
        if (mqttSendWavsEnabled()) {
            emit sendMqttFile(QStringLiteral("monitoring/new/file/ch") + ch, filename);
            fileHanded = true;
        }
    }

    const newrecording::Deletion d = newrecording::deletionFor(postProcessForm->postProcessAiDeleteFiles(),
                                                               detectorRunsOn(filename), species);
    if (!d.remove) {
        if (!d.keptLine.isEmpty())
            qCDebug(lcHandOff).noquote() << d.keptLine;
        return;
    }
    const auto removal = [this, filename, d] {
        if (QFile::remove(drives::localPath(filename))) {
            qCDebug(lcHandOff).noquote() << d.removedLine;
        } else {
            showDeletionWarning(filename);
            qCDebug(lcHandOff).noquote() << d.failedLine;
        }
    };
    // The MQTT worker reads the file only when it comes to it: the removal waits until then.
    if (fileHanded)
        holdRemovalForMqtt(filename, removal);
    else
        removal();
}

bool MainWindow::detectorRunsOn(const QString &path) const
{
    newrecording::DetectorSpells spells;
    spells.on = postProcessForm->postProcessAiEnabled();
    spells.onSinceMs = spells.on ? PostProcessForm::aiOnSinceMs() : -1;
    if (spells.onSinceMs == aiOnSinceGivenMs)
        spells.onSinceMs = -1;
    spells.earlier = PostProcessForm::aiOnSpells();
    return newrecording::madeWhileOn(
        filetimes::creationMSecs(QFile::encodeName(drives::localPath(path)).constData()), spells);
}

void MainWindow::showDeletionWarning(const QString &path)
{
    auto *box =
        new QMessageBox(QMessageBox::Warning, QStringLiteral("Warning"),
                        QStringLiteral("The File ") + path + QStringLiteral(" could not be deleted."));
    box->setAttribute(Qt::WA_DeleteOnClose);
    box->setModal(false);
    if (ui->comboBox_view->currentIndex() == 1)
        box->setFont(QFont(QStringLiteral("MS Shell Dlg 2"), 16));
    box->show();
    // Hidden after 30 s; the box itself goes when the window that raised it goes.
    QTimer::singleShot(30000, box, &QMessageBox::close);
    connect(this, &QObject::destroyed, box, [box] { delete box; });
}
