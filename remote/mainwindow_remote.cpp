// The main window's side of remote control: the MQTT tab and worker, and the state publishers.

#include "app/mainwindow.h"
#include "app/workerthreads.h"
#include "connectivity/cellulartabform.h"
#include "monitoring/recordercontrol.h"
#include "platform/network/networkadapters.h"
#include "remote/mqttcommands.h"
#include "remote/mqtttabform.h"
#include "remote/mqttthread.h"
#include "remote/statemessages.h"
#include "reporting/infotabform.h"

#include "ui_mainwindow.h"

#include <QLoggingCategory>
#include <QScrollArea>
#include <QThread>
#include <QTimer>

// Connects the main window to MQTT: it builds the settings page, starts the worker in its own
// thread and publishes the station's state as messages. The window and the tab form give the
// worker its orders through signals, and its results come back the same way. The publishers gather
// current values from members and widgets, and drop the update when there is no connection. To
// make up for that, mqttServerConnected() sends the current states again in a fixed order. The
// triggering flags and their "known" marks carry the channel states across a lost connection.
Q_LOGGING_CATEGORY(lcRemote, "vespera.remote")

void MainWindow::createMqttTabForm()
{
    // Needs infoTabForm and cellularTabForm to exist already, because connecting to a null
    // receiver fails with only a warning. The worker is wired to this form later, so this method
    // has to run before createMqttWorker().
    mqttTabForm = new MqttTabForm(this);
    // The page is shorter than the form on small screens and with the tablet font: it scrolls.
    auto *scroll = new QScrollArea(this);
    scroll->setFrameShape(QFrame::NoFrame);
    // Lets the form fill the width of the page. Without it the form would keep its own size inside
    // the scroll area.
    scroll->setWidgetResizable(true);
    scroll->setWidget(mqttTabForm);
    ui->verticalLayout_mqttTab->addWidget(scroll);
    connect(mqttTabForm, &MqttTabForm::writeMqttPassword, this, &MainWindow::slotWritePassword);
    connect(mqttTabForm, &MqttTabForm::mqttSettingsChanged, infoTabForm, &InfoTabForm::setMqtt);
    // The Wi-Fi tab's is made with the hotspot controller.
    connect(mqttTabForm, &MqttTabForm::sendInit, cellularTabForm, &CellularTabForm::getUpdate);
}

// Wires everything before the thread starts, so that no early signal of the worker is missed. The
// tab form and recorderControl must exist by now, as both are connected here.
void MainWindow::createMqttWorker()
{
    QThread *thread = threads->create(QStringLiteral("MQTT"));
    // Created without a parent, because Qt does not move an object that has one to another thread.
    auto *worker = new MqttThread(QStringLiteral("vigil/") + ethernetMacAddress());
    // A plain call is fine here only because the worker's thread is not running yet; later orders
    // go through signals.
    worker->setMaxRequestLength(mqttcommands::maxRequestLength);
    mqttThread = worker;
    connect(thread, &QThread::started, worker, &MqttThread::init);
    connect(this, &MainWindow::sendMqttMessage, worker, &MqttThread::sendMessage);
    connect(this, &MainWindow::sendMqttResponse, worker, &MqttThread::sendResponseMessage);
    connect(this, &MainWindow::sendMqttFile, worker, &MqttThread::sendFile);
    connect(this, &MainWindow::sendMqttResponseFile, worker, &MqttThread::sendResponseFile);
    connect(worker, &MqttThread::connected, this, &MainWindow::mqttServerConnected);
    connect(worker, &MqttThread::disconnected, this, &MainWindow::mqttServerDisconnected);
    connect(worker, &MqttThread::commandReceived, this, &MainWindow::mqttCommandReceived);
    // With the window as context the removal runs in the window's thread, not in the worker's. A
    // file released without a held removal is ignored.
    connect(worker, &MqttThread::fileReleased, this, [this](const QString &filename) {
        const auto it = mqttHeldRemovals.find(filename);
        if (it == mqttHeldRemovals.end())
            return;
        // The entry is copied out and erased before the call, so a removal that changes
        // mqttHeldRemovals itself cannot invalidate the iterator or lose a new entry of the same
        // name.
        const std::function<void()> removal = it.value();
        mqttHeldRemovals.erase(it);
        removal();
    });
    connect(worker, &MqttThread::stateChanged, mqttTabForm, &MqttTabForm::setConnectionState);
    connect(worker, &MqttThread::logMessage, mqttTabForm, &MqttTabForm::writeLogMessage);
    connect(worker, &MqttThread::error, mqttTabForm, &MqttTabForm::writeLogError);
    connect(mqttTabForm, &MqttTabForm::connectHost, worker, &MqttThread::connectHost);
    connect(mqttTabForm, &MqttTabForm::disconnectHost, worker, &MqttThread::disconnectHost);
    connect(mqttTabForm, &MqttTabForm::subscribe, worker, &MqttThread::subscribeTopic);
    connect(mqttTabForm, &MqttTabForm::unsubscribe, worker, &MqttThread::unsubscribeTopic);
    threads->move(worker, thread);
    thread->start();

    // The monitoring state as the recorder control changes it; a stop ends every recording.
    connect(recorderControl, &RecorderControl::stateChanged, this, &MainWindow::slotRecordingStateChanged);
    connect(recorderControl, &RecorderControl::monitoringFlagChanged, this,
            [this] { slotRecordingStateChanged(); });
    connect(recorderControl, &RecorderControl::monitoringEnded, this, [this] { clearMqttTriggering(); });

    auto *meteoroTimer = new QTimer(this);
    connect(meteoroTimer, &QTimer::timeout, this, &MainWindow::slotMeteoroChanged);
    // 60000 ms: the weather values go out once a minute while connected, whether they changed or
    // not.
    meteoroTimer->start(60000);

    createMqttCommandInterpreter();
}

// Answers from the tab form's copy of the state, which follows the worker's stateChanged signal.
// Before the form exists the answer is "not connected".
bool MainWindow::mqttConnected() const
{
    return mqttTabForm && mqttTabForm->state() == MqttClient::Connected;
}

bool MainWindow::mqttSendWavsEnabled() const
{
    return mqttTabForm && mqttTabForm->mqttSendWavsEnabled();
}

// Resets the channels that are marked as triggering and leaves the others alone. If only index 2
// is set, a single "0" goes out on "monitoring/triggering/ch3", since the topics count from 1.
void MainWindow::clearMqttTriggering()
{
    // A stop during a recording would otherwise leave "1" retained on the broker.
    for (int i = 0; i < 4; ++i) {
        if (!mqttTriggering[static_cast<size_t>(i)])
            continue;
        mqttTriggering[static_cast<size_t>(i)] = false;
        // Set also while offline: the mark makes mqttServerConnected() send the "0" that could not
        // go out now.
        mqttTriggeringKnown[static_cast<size_t>(i)] = true;
        if (mqttConnected())
            emit sendMqttMessage(QStringLiteral("monitoring/triggering/ch") + QString::number(i + 1),
                                 QStringLiteral("0"));
    }
}

// Puts off deleting a file until the worker reports it as released. The name must be spelled
// exactly as fileReleased will give it, or the removal is not found. Without a worker no such
// signal can come, so the removal runs at once.
void MainWindow::holdRemovalForMqtt(const QString &filename, std::function<void()> removal)
{
    if (!mqttThread) {
        removal();
        return;
    }
    mqttHeldRemovals.insert(filename, std::move(removal));
}

// Takes a snapshot of members, recorder control and widgets, so it has to run in the window's
// thread. A null recorderControl is allowed: the failure then keeps the default of the struct.
void MainWindow::slotRecordingStateChanged()
{
    if (!mqttConnected())
        return;
    statemessages::RecordingState s;
    s.usgReinitialising = recorderControl && recorderControl->usgReinitialising();
    if (recorderControl)
        s.recorderFailure = recorderControl->recorderFailure();
    s.usgState = usgState;
    s.editionType = vigilType;
    s.disableMonitoringChecks = disableMonitoringChecks;
    // "on" only once the recorder has taken its commands.
    s.monitoringRunning = monitoringIsRunning && !(recorderControl && recorderControl->starting());
    for (size_t i = 0; i < 4; ++i) {
        s.testsigLevels[i] = calibration[i].testsigLevel;
        s.referenceLevels[i] = calibration[i].referenceSignalLevel;
    }
    // The period settings are read from the widgets at the moment of sending, so the message shows
    // what the window shows.
    s.periodMode = ui->comboBox_2->currentIndex();
    s.period1On = ui->groupBox_12->isChecked();
    s.period2On = ui->groupBox_13->isChecked();
    s.start1 = ui->timeEdit_start0->time();
    s.stop1 = ui->timeEdit_stop0->time();
    s.start2 = ui->timeEdit_start1->time();
    s.stop2 = ui->timeEdit_stop1->time();
    s.relativeStart = ui->spinBox_21->value();
    s.relativeStop = ui->spinBox_19->value();
    s.baseDirectory = baseDirectory;
    s.names = {{name0, name1, name2, name3}};
    emit sendMqttMessage(QStringLiteral("monitoring/state"), statemessages::recordingStateJson(s));
}

void MainWindow::slotCalibrationChanged()
{
    if (!mqttConnected())
        return;
    ChannelCalibrations c;
    for (size_t i = 0; i < 4; ++i)
        c[i] = calibration[i];
    emit sendMqttMessage(QStringLiteral("monitoring/calibration"), statemessages::calibrationJson(c));
}

void MainWindow::slotFilenumbersChanged()
{
    if (!mqttConnected())
        return;
    emit sendMqttMessage(QStringLiteral("monitoring/filenumbers"),
                         statemessages::fileNumbersJson(filesSinceStart, filesLast24h, filesLastDate));
}

void MainWindow::slotMicTestChanged()
{
    if (!mqttConnected())
        return;
    emit sendMqttMessage(QStringLiteral("monitoring/mictest"),
                         statemessages::micTestJson(ui->groupBox_17->isChecked(), ui->checkBox_2->isChecked(),
                                                    ui->timeEdit_testsignal->time()));
}

void MainWindow::slotReferenceChanged()
{
    // This one asks the client itself (its state copy is safe to read from here).
    if (!mqttThread || mqttThread->state() != MqttClient::Connected)
        return;
    emit sendMqttMessage(
        QStringLiteral("monitoring/mictestresults"),
        statemessages::micTestResultsJson(reflevelLastValue, reflevelLastDate, correctedTestsigLevels()));
}

void MainWindow::slotIdChanged()
{
    if (!mqttConnected())
        return;
    emit sendMqttMessage(QStringLiteral("id"), ui->lineEdit_id->text());
}

// The values come only as arguments here, so mqttServerConnected() has nothing to repeat them from
// and does not send this topic.
void MainWindow::slotCellularChanged(int state, QString provider, QString dataClass, int signalStrength,
                                     QString error)
{
    if (!mqttConnected())
        return;
    qCDebug(lcRemote) << "Send Cellular State";
    emit sendMqttMessage(QStringLiteral("connectivity/cellular_state"),
                         statemessages::cellularStateJson(state, provider, dataClass, signalStrength, error));
}

void MainWindow::slotMeteoroChanged()
{
    if (!mqttConnected())
        return;
    emit sendMqttMessage(QStringLiteral("meteoro"),
                         statemessages::meteoroJson(vigilType, conditionLogMode, currentTemperature,
                                                    currentPrecipitation, currentWmoCode));
}

void MainWindow::slotBatteryChanged()
{
    if (!mqttConnected())
        return;
    const ChargerValues &c = chargerValues;
    emit sendMqttMessage(QStringLiteral("battery"),
                         statemessages::batteryJson(c.MPT, c.MPY, c.PPV, c.V, c.YT, c.YY));
}

void MainWindow::mqttServerConnected(QString hostname)
{
    // Lets the next loss be logged again.
    mqttLossTold = false;
    writeRemoteLogfile(QStringLiteral("Connection to MQTT server ") + hostname +
                       QStringLiteral(" established"));
    // The retained state topics in their fixed order.
    slotMicTestChanged();
    slotRecordingStateChanged();
    slotCalibrationChanged();
    slotIdChanged();
    slotTimeInfoChanged();
    slotDiscSpaceChanged();
    slotBackupChanged(); // publishes "discspace" again, then "backup"
    slotBatteryChanged();
    slotMeteoroChanged();
    slotFilenumbersChanged();
    slotReferenceChanged();
    // The triggering state as it is now: a "0" sent into a link that had died unnoticed (QoS 0)
    // would leave the broker's retained "1" until the next recording.
    for (size_t i = 0; i < mqttTriggeringKnown.size(); ++i) {
        // A channel whose state was never set since the program started is skipped, because a "0"
        // for it would be a guess. With only index 1 known and triggering, one message goes out:
        // "1" on ch2.
        if (mqttTriggeringKnown[i])
            emit sendMqttMessage(QStringLiteral("monitoring/triggering/ch") + QString::number(i + 1),
                                 mqttTriggering[i] ? QStringLiteral("1") : QStringLiteral("0"));
    }
}

void MainWindow::mqttServerDisconnected()
{
    // Every failed reconnect attempt ends here too.
    if (mqttLossTold)
        return;
    // Stays set until mqttServerConnected() clears it, so a long outage with many attempts writes
    // one line to the remote log.
    mqttLossTold = true;
    writeRemoteLogfile(QStringLiteral("Connection to MQTT server disconnected"));
}
