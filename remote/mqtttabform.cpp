/*
 * Keeps the widgets of the MQTT tab, the stored settings and the state of the connection in step.
 * It opens no connection itself: connectHost and disconnectHost go out as signals, and the outcome
 * returns through setConnectionState(), which sets locks, button label, log and retry timers. The
 * setters put values into the widgets and, except for the password, store them; the on_... slots
 * do the same for user edits. setMqttChecked(true) connects at once with what the fields hold, so
 * the other values must be set before it.
 */
#include "remote/mqtttabform.h"

#include "app/settings/settingkeys.h"
#include "app/settings/settingedit.h"
#include "app/settings/settingsstore.h"
#include "remote/outsidetext.h"

#include "ui_mqtttabform.h"

#include <QDateTime>
#include <QFileDialog>
#include <QMessageBox>
#include <QScrollBar>
#include <QSignalBlocker>
#include <QTimer>

namespace {

// The limit applies to the message before HTML escaping, so the line handed to the view can be
// longer: one "<" becomes the four characters "&lt;".
constexpr int logLineChars = 1200;

} // namespace

MqttTabForm::MqttTabForm(QWidget *parent) : QWidget(parent), ui(new Ui::MqttTabForm)
{
    // Queued signal connections can only carry these enums once they are registered as meta types.
    qRegisterMetaType<MqttClient::ClientState>("MqttClient::ClientState");
    qRegisterMetaType<MqttClient::ProtocolVersion>("MqttClient::ProtocolVersion");
    ui->setupUi(this);
    // Beyond 500 blocks the view drops its oldest lines, so the log cannot grow without end on a
    // station that runs for months.
    ui->logEdit->setMaximumBlockCount(500);
    {
        // The initial state is no setting: the stored values are loaded after this.
        const QSignalBlocker blocker(ui->comboBox_mqttVersion);
        // Index 2 stands for MQTT 5.0 in emitConnect(). setupUi() has already connected the on_...
        // slots by name, so without the blocker this line would run storeVersion(2) over the saved
        // choice.
        ui->comboBox_mqttVersion->setCurrentIndex(2);
    }
    applyEnabling();
}

MqttTabForm::~MqttTabForm()
{
    delete ui;
}

// Both values are milliseconds. They are read when a timer starts, so a change leaves timers that
// are already running as they are.
void MqttTabForm::setSupervisionIntervals(int connectLimit, int reconnectDelay)
{
    connectLimitMs = connectLimit;
    reconnectDelayMs = reconnectDelay;
}

bool MqttTabForm::mqttEnabled() const
{
    return ui->groupBox_mqtt->isChecked();
}

bool MqttTabForm::mqttSendWavsEnabled() const
{
    return ui->checkBox_sendWavs->isChecked();
}

QString MqttTabForm::mqttServername() const
{
    return ui->lineEdit_servername->text();
}

int MqttTabForm::mqttPort() const
{
    return ui->spinBox_port->value();
}

// Reports the widgets as they stand, so call it after a store call, which may have set a refused
// change back.
void MqttTabForm::announce()
{
    emit mqttSettingsChanged(ui->groupBox_mqtt->isChecked(), clientState, ui->lineEdit_servername->text(),
                             ui->checkBox_mqttRemote->isChecked(), ui->checkBox_sendWavs->isChecked());
}

void MqttTabForm::emitConnect()
{
    const bool encrypted = ui->comboBox_authentication->currentIndex() != 0;
    // The certificate path is passed on only when encryption and the self-signed box are both on;
    // in every other case the receiver gets an empty string, even if a path is stored.
    const QString cert = encrypted && ui->checkBox_selfSignedCert->isChecked() ? certificatePath : QString();
    const int index = ui->comboBox_mqttVersion->currentIndex();
    // Any index other than 0 and 1 ends as MQTT 5.0, including -1 for a combo box without a
    // selection.
    const MqttClient::ProtocolVersion version = index == 0   ? MqttClient::MQTT_3_1
                                                : index == 1 ? MqttClient::MQTT_3_1_1
                                                             : MqttClient::MQTT_5_0;
    emit connectHost(ui->lineEdit_servername->text(), ui->spinBox_port->value(),
                     ui->lineEdit_username->text(), ui->lineEdit_password->text(),
                     ui->lineEdit_clientId->text(), encrypted, cert, version, true);
}

// Index 0 means no encryption. The self-signed box needs encryption, and the file button needs
// both encryption and a ticked self-signed box.
void MqttTabForm::applyAuthenticationRule()
{
    const bool tls = ui->comboBox_authentication->currentIndex() != 0;
    ui->checkBox_selfSignedCert->setEnabled(tls);
    ui->pushButton_certFile->setEnabled(tls && ui->checkBox_selfSignedCert->isChecked());
}

void MqttTabForm::applyEnabling()
{
    // The fields follow the MQTT box; only a connection under way or standing locks them.
    const bool on = ui->groupBox_mqtt->isChecked();
    setAdvancedEnabled(on && clientState == MqttClient::Disconnected);
    // setAdvancedEnabled(false) has just disabled the button along with the fields. While
    // connected it must work as "Disconnect"; while connecting it stays disabled.
    if (on && clientState == MqttClient::Connected)
        ui->pushButton_connect->setEnabled(true);
}

void MqttTabForm::setAdvancedEnabled(bool on)
{
    for (QWidget *w :
         {static_cast<QWidget *>(ui->pushButton_connect), static_cast<QWidget *>(ui->lineEdit_servername),
          static_cast<QWidget *>(ui->spinBox_port), static_cast<QWidget *>(ui->lineEdit_username),
          static_cast<QWidget *>(ui->lineEdit_password), static_cast<QWidget *>(ui->lineEdit_clientId),
          static_cast<QWidget *>(ui->comboBox_authentication)})
        w->setEnabled(on);
    ui->comboBox_mqttVersion->setEnabled(on);
    // The certificate widgets are not simply switched on with the rest, because they also depend
    // on the chosen authentication.
    if (on) {
        applyAuthenticationRule();
    } else {
        ui->checkBox_selfSignedCert->setEnabled(false);
        ui->pushButton_certFile->setEnabled(false);
    }
}

// Every edit is stored before anything acts on it: a change the store refuses is set back in its
// widget, so the connection and the requests only ever follow what the store holds.
bool MqttTabForm::storePort(int port)
{
    return settingedit::store(settingkeys::mqttPort, port, {ui->spinBox_port},
                              [this](int stored) { ui->spinBox_port->setValue(stored); });
}

bool MqttTabForm::storeAuthentication(int index)
{
    return settingedit::store(settingkeys::mqttAuthentication, index, {ui->comboBox_authentication},
                              [this](int stored) { ui->comboBox_authentication->setCurrentIndex(stored); });
}

bool MqttTabForm::storeSelfSigned(bool on)
{
    const bool held = settingedit::store(settingkeys::mqttSelfSigned, on, {ui->checkBox_selfSignedCert},
                                         [this](bool stored) { ui->checkBox_selfSignedCert->setChecked(stored); });
    // Reads the box instead of the argument, since a refused change has just been set back there.
    ui->pushButton_certFile->setEnabled(ui->checkBox_selfSignedCert->isEnabled() &&
                                        ui->checkBox_selfSignedCert->isChecked());
    return held;
}

bool MqttTabForm::storeCertFilename(const QString &path)
{
    // The path has no widget of its own, hence the empty list; a refused path is set back in
    // certificatePath, which emitConnect() and the file dialog read.
    return settingedit::store(settingkeys::mqttCertFilename, path, {},
                              [this](const QString &stored) { certificatePath = stored; });
}

bool MqttTabForm::storeVersion(int index)
{
    return settingedit::store(settingkeys::mqttVersion, index, {ui->comboBox_mqttVersion},
                              [this](int stored) { ui->comboBox_mqttVersion->setCurrentIndex(stored); });
}

bool MqttTabForm::storeRemote(bool on)
{
    return settingedit::store(settingkeys::mqttRemote, on, {ui->checkBox_mqttRemote},
                              [this](bool stored) { ui->checkBox_mqttRemote->setChecked(stored); });
}

bool MqttTabForm::storeOn(bool on)
{
    return settingedit::store(settingkeys::mqttOn, on, {ui->groupBox_mqtt},
                              [this](bool stored) { ui->groupBox_mqtt->setChecked(stored); });
}

void MqttTabForm::setMqttServername(QString name)
{
    // setText() does not emit textEdited, so the slot for typed text stays quiet and the value has
    // to be stored here.
    ui->lineEdit_servername->setText(name);
    settingedit::storeText(settingkeys::mqttHostname, ui->lineEdit_servername, name);
}

void MqttTabForm::setMqttPort(int port)
{
    {
        // Without the blocker a changed value would be stored twice, by the valueChanged slot and
        // again below; an unchanged value emits no signal, so the call below is needed as well.
        const QSignalBlocker blocker(ui->spinBox_port);
        ui->spinBox_port->setValue(port);
    }
    storePort(port);
}

void MqttTabForm::setMqttUsername(QString name)
{
    ui->lineEdit_username->setText(name);
    settingedit::storeText(settingkeys::mqttUsername, ui->lineEdit_username, name);
}

// Only shows the password and stores nothing. Writing it is left to the slot for typed text, which
// setText() does not trigger.
void MqttTabForm::setMqttPassword(QString password)
{
    passwordTyped = false;
    ui->lineEdit_password->setText(password);
}

void MqttTabForm::setMqttClientId(QString id)
{
    ui->lineEdit_clientId->setText(id);
    settingedit::storeText(settingkeys::mqttClientId, ui->lineEdit_clientId, id);
}

void MqttTabForm::setMqttAuthentication(int index)
{
    // Must be read before the combo box is set, otherwise the comparison would no longer see the
    // old index.
    const bool changed = ui->comboBox_authentication->currentIndex() != index;
    {
        const QSignalBlocker blocker(ui->comboBox_authentication);
        ui->comboBox_authentication->setCurrentIndex(index);
    }
    storeAuthentication(index);
    if (changed)
        applyAuthenticationRule();
    ui->pushButton_certFile->setEnabled(ui->comboBox_authentication->currentIndex() != 0);
}

void MqttTabForm::setMqttSelfSigned(bool on)
{
    ui->checkBox_selfSignedCert->setChecked(on);
    storeSelfSigned(on);
    ui->pushButton_certFile->setEnabled(ui->checkBox_selfSignedCert->isChecked());
}

void MqttTabForm::setMqttCertFilename(QString path)
{
    certificatePath = path;
    storeCertFilename(path);
}

void MqttTabForm::setMqttProtocolVersion(int index)
{
    {
        const QSignalBlocker blocker(ui->comboBox_mqttVersion);
        ui->comboBox_mqttVersion->setCurrentIndex(index);
    }
    storeVersion(index);
}

void MqttTabForm::setMqttRemoteChecked(bool on)
{
    // setChecked() does not emit clicked, so nothing is subscribed or unsubscribed here;
    // setConnectionState() reads the box at the next connection.
    ui->checkBox_mqttRemote->setChecked(on);
    storeRemote(on);
    announce();
}

void MqttTabForm::setMqttSendWavsChecked(bool on)
{
    ui->checkBox_sendWavs->setChecked(on);
    settingedit::store(settingkeys::mqttSendWavs, on, {ui->checkBox_sendWavs},
                       [this](bool stored) { ui->checkBox_sendWavs->setChecked(stored); });
    announce();
}

void MqttTabForm::setMqttChecked(bool on)
{
    ui->groupBox_mqtt->setChecked(on);
    storeOn(on);
    // Takes no argument because storeOn() may have set the box back; what follows goes by the box.
    followMqttBox();
}

void MqttTabForm::followMqttBox()
{
    const bool on = ui->groupBox_mqtt->isChecked();
    applyEnabling();
    // With an empty server name the box may be on, but no connection is requested and no
    // reconnecting is started.
    if (on && !ui->lineEdit_servername->text().isEmpty()) {
        emitConnect();
        reconnectWanted = true;
    } else if (!on) {
        // Cleared before the request, because the Disconnected state that follows would otherwise
        // start the reconnect timer.
        reconnectWanted = false;
        emit disconnectHost();
    }
    announce();
}

void MqttTabForm::setConnectionState(MqttClient::ClientState state)
{
    QString line = QStringLiteral("<b>") +
                   QDateTime::currentDateTime().toString(QStringLiteral("yyyy-MM-dd hh:mm:ss")) +
                   QStringLiteral(":</b> ");
    // Set before the switch, since applyEnabling() and announce() read it.
    clientState = state;
    switch (state) {
    case MqttClient::Disconnected:
        connectingPending = false;
        applyEnabling();
        // The label is more than display: on_pushButton_connect_clicked() compares this text to
        // choose its action, so both places must change together.
        ui->pushButton_connect->setText(QStringLiteral("Connect"));
        line += QStringLiteral("Disconnected from Host");
        // One timer per Disconnected state. If the next attempt fails too, its own Disconnected
        // state starts the next timer, so retries go on until reconnectWanted is cleared.
        if (reconnectWanted)
            QTimer::singleShot(reconnectDelayMs, this, &MqttTabForm::checkIfReconnectingRequired);
        break;
    case MqttClient::Connecting:
        ui->pushButton_connect->setText(QStringLiteral("Connecting"));
        applyEnabling();
        line += QStringLiteral("Connecting to Host...");
        // Marks the attempt as open for checkIfConnectingStucks(); both other branches clear it,
        // and the timer then does nothing.
        connectingPending = true;
        QTimer::singleShot(connectLimitMs, this, &MqttTabForm::checkIfConnectingStucks);
        break;
    default:
        connectingPending = false;
        ui->pushButton_connect->setText(QStringLiteral("Disconnect"));
        applyEnabling();
        line += QStringLiteral("Connected to \"") + ui->lineEdit_servername->text().toHtmlEscaped() +
                QLatin1Char('"');
        // A connection started by the button gets automatic reconnecting only from here on, after
        // it has once succeeded.
        reconnectWanted = true;
        // The subscription is requested anew on each connection, so a box ticked while offline
        // takes effect here.
        if (ui->checkBox_mqttRemote->isChecked())
            emit subscribe(requestTopic);
        emit sendInit();
        break;
    }
    appendLogLine(QStringLiteral("<p>") + line + QStringLiteral("</p>"));
    announce();
}

// The text is taken as HTML, so callers must escape whatever comes from outside, as the server
// name and the messages are.
void MqttTabForm::appendLogLine(const QString &html)
{
    ui->logEdit->appendHtml(html);
    ui->logEdit->verticalScrollBar()->setValue(ui->logEdit->verticalScrollBar()->maximum());
}

void MqttTabForm::writeLogMessage(QString message)
{
    // Messages carry text from the broker: shown as text, never as markup, on one bounded line
    // (the view's work in the GUI thread must not grow with what a client sends).
    appendLogLine(QStringLiteral("<p><b>") +
                  QDateTime::currentDateTime().toString(QStringLiteral("yyyy-MM-dd hh:mm:ss")) +
                  QStringLiteral(":</b> ") + outsidetext::excerpt(message, logLineChars).toHtmlEscaped() +
                  QStringLiteral("</p>"));
}

void MqttTabForm::writeLogError(QString error)
{
    writeLogMessage(QStringLiteral("ERROR - ") + error);
}

void MqttTabForm::checkIfConnectingStucks()
{
    if (!connectingPending)
        return;
    writeLogMessage(QStringLiteral("ERROR - Connecting not possible"));
    // reconnectWanted stays as it is, so a wanted connection is tried again once the Disconnected
    // state arrives.
    emit disconnectHost();
    connectingPending = false;
}

void MqttTabForm::checkIfReconnectingRequired()
{
    // Checked again because during the delay the user may have switched MQTT off or a new attempt
    // may have begun.
    if (!reconnectWanted || clientState != MqttClient::Disconnected)
        return;
    writeLogMessage(QStringLiteral("Reconnecting ") + ui->lineEdit_servername->text());
    emitConnect();
}

void MqttTabForm::on_groupBox_mqtt_clicked(bool checked)
{
    storeOn(checked);
    applyEnabling();
    // Asks the box, as storeOn() may have undone the click. Ticking it only unlocks the fields;
    // unlike followMqttBox(), connecting is left to the button.
    if (!ui->groupBox_mqtt->isChecked()) {
        reconnectWanted = false;
        emit disconnectHost();
    }
    announce();
}

void MqttTabForm::on_lineEdit_servername_textEdited(const QString &text)
{
    settingedit::storeText(settingkeys::mqttHostname, ui->lineEdit_servername, text);
}

void MqttTabForm::on_spinBox_port_valueChanged(int value)
{
    storePort(value);
}

void MqttTabForm::on_pushButton_connect_clicked()
{
    // "Connecting" matches neither branch, so a click in that state would do nothing.
    const QString text = ui->pushButton_connect->text();
    if (text == QLatin1String("Connect")) {
        if (ui->lineEdit_servername->text().isEmpty()) {
            auto *box = new QMessageBox(QMessageBox::Warning, QStringLiteral("Warning"),
                                        QStringLiteral("No Servername defined!"));
            // The box is not modal and show() returns at once, so it lives on the heap and deletes
            // itself when closed.
            box->setAttribute(Qt::WA_DeleteOnClose);
            box->setModal(false);
            box->show();
            // Closes an unattended warning after 30 seconds. With the box as context the timer
            // call lapses if the user closed it earlier.
            QTimer::singleShot(30000, box, &QMessageBox::close);
            return;
        }
        emitConnect();
    } else if (text == QLatin1String("Disconnect")) {
        reconnectWanted = false;
        emit disconnectHost();
    }
}

void MqttTabForm::on_lineEdit_username_textEdited(const QString &text)
{
    settingedit::storeText(settingkeys::mqttUsername, ui->lineEdit_username, text);
}

void MqttTabForm::on_lineEdit_password_textEdited(const QString &text)
{
    passwordTyped = true;
    // Emitted on each edit with the whole text, so the receiver sees the unfinished password as
    // well.
    emit writeMqttPassword(QStringLiteral("mqtt/password"), text);
}

void MqttTabForm::on_lineEdit_clientId_textEdited(const QString &text)
{
    settingedit::storeText(settingkeys::mqttClientId, ui->lineEdit_clientId, text);
}

void MqttTabForm::on_comboBox_authentication_currentIndexChanged(int index)
{
    storeAuthentication(index);
    // Follows the store call so that the rule goes by the index that was kept.
    applyAuthenticationRule();
}

void MqttTabForm::on_pushButton_certFile_clicked()
{
    const QString path = QFileDialog::getOpenFileName(
        this, QStringLiteral("Define Certificate Authority File"), certificatePath,
        QStringLiteral("Certificates (*.crt *.cert *.pem *.der)"));
    // The dialog returns an empty path when cancelled; the current certificate is then kept.
    if (path.isEmpty())
        return;
    certificatePath = path;
    storeCertFilename(path);
}

void MqttTabForm::on_checkBox_selfSignedCert_clicked(bool checked)
{
    storeSelfSigned(checked);
}

// Without a connection the click is only stored and announced; the subscription then waits for the
// next Connected state.
void MqttTabForm::on_checkBox_mqttRemote_clicked(bool checked)
{
    // The requests follow the switch only once the store has taken it.
    if (storeRemote(checked) && clientState == MqttClient::Connected) {
        if (checked)
            emit subscribe(requestTopic);
        else
            emit unsubscribe(requestTopic);
    }
    announce();
}

void MqttTabForm::on_checkBox_sendWavs_clicked(bool checked)
{
    setMqttSendWavsChecked(checked);
}

void MqttTabForm::on_comboBox_mqttVersion_currentIndexChanged(int index)
{
    // Does not touch a running connection; emitConnect() reads the combo box at the next attempt.
    storeVersion(index);
}
