#include "remote/mqtttabform.h"

#include "app/settings/settingkeys.h"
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

constexpr int logLineChars = 1200;

} // namespace

MqttTabForm::MqttTabForm(QWidget *parent) : QWidget(parent), ui(new Ui::MqttTabForm)
{
    qRegisterMetaType<MqttClient::ClientState>("MqttClient::ClientState");
    qRegisterMetaType<MqttClient::ProtocolVersion>("MqttClient::ProtocolVersion");
    ui->setupUi(this);
    ui->logEdit->setMaximumBlockCount(500);
    {
        // The initial state is no setting: the stored values are loaded after this.
        const QSignalBlocker blocker(ui->comboBox_mqttVersion);
        ui->comboBox_mqttVersion->setCurrentIndex(2);
    }
    applyEnabling();
}

MqttTabForm::~MqttTabForm()
{
    delete ui;
}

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

void MqttTabForm::announce()
{
    emit mqttSettingsChanged(ui->groupBox_mqtt->isChecked(), clientState, ui->lineEdit_servername->text(),
                             ui->checkBox_mqttRemote->isChecked(), ui->checkBox_sendWavs->isChecked());
}

void MqttTabForm::emitConnect()
{
    const bool encrypted = ui->comboBox_authentication->currentIndex() != 0;
    const QString cert = encrypted && ui->checkBox_selfSignedCert->isChecked() ? certificatePath : QString();
    const int index = ui->comboBox_mqttVersion->currentIndex();
    const MqttClient::ProtocolVersion version = index == 0   ? MqttClient::MQTT_3_1
                                                : index == 1 ? MqttClient::MQTT_3_1_1
                                                             : MqttClient::MQTT_5_0;
    emit connectHost(ui->lineEdit_servername->text(), ui->spinBox_port->value(),
                     ui->lineEdit_username->text(), ui->lineEdit_password->text(),
                     ui->lineEdit_clientId->text(), encrypted, cert, version, true);
}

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
    if (on) {
        applyAuthenticationRule();
    } else {
        ui->checkBox_selfSignedCert->setEnabled(false);
        ui->pushButton_certFile->setEnabled(false);
    }
}

void MqttTabForm::setMqttServername(QString name)
{
    ui->lineEdit_servername->setText(name);
    SettingsStore().setValue(settingkeys::mqttHostname, name);
}

void MqttTabForm::setMqttPort(int port)
{
    ui->spinBox_port->setValue(port);
    SettingsStore().setValue(settingkeys::mqttPort, port);
}

void MqttTabForm::setMqttUsername(QString name)
{
    ui->lineEdit_username->setText(name);
    SettingsStore().setValue(settingkeys::mqttUsername, name);
}

void MqttTabForm::setMqttPassword(QString password)
{
    ui->lineEdit_password->setText(password);
}

void MqttTabForm::setMqttClientId(QString id)
{
    ui->lineEdit_clientId->setText(id);
    SettingsStore().setValue(settingkeys::mqttClientId, id);
}

void MqttTabForm::setMqttAuthentication(int index)
{
    ui->comboBox_authentication->setCurrentIndex(index);
    SettingsStore().setValue(settingkeys::mqttAuthentication, index);
    ui->pushButton_certFile->setEnabled(index != 0);
}

void MqttTabForm::setMqttSelfSigned(bool on)
{
    ui->checkBox_selfSignedCert->setChecked(on);
    ui->pushButton_certFile->setEnabled(on);
    SettingsStore().setValue(settingkeys::mqttSelfSigned, on);
}

void MqttTabForm::setMqttCertFilename(QString path)
{
    certificatePath = path;
    SettingsStore().setValue(settingkeys::mqttCertFilename, path);
}

void MqttTabForm::setMqttProtocolVersion(int index)
{
    ui->comboBox_mqttVersion->setCurrentIndex(index);
    SettingsStore().setValue(settingkeys::mqttVersion, index);
}

void MqttTabForm::setMqttRemoteChecked(bool on)
{
    ui->checkBox_mqttRemote->setChecked(on);
    SettingsStore().setValue(settingkeys::mqttRemote, on);
    announce();
}

void MqttTabForm::setMqttSendWavsChecked(bool on)
{
    SettingsStore store;
    store.setValue(settingkeys::mqttSendWavs, on);
    // A change whose save failed is taken back by the store: the tab shows what is in force.
    ui->checkBox_sendWavs->setChecked(store.value(settingkeys::mqttSendWavs));
    announce();
}

void MqttTabForm::setMqttChecked(bool on)
{
    ui->groupBox_mqtt->setChecked(on);
    applyEnabling();
    if (on && !ui->lineEdit_servername->text().isEmpty()) {
        emitConnect();
        reconnectWanted = true;
    } else if (!on) {
        reconnectWanted = false;
        emit disconnectHost();
    }
    SettingsStore().setValue(settingkeys::mqttOn, on);
    announce();
}

void MqttTabForm::setConnectionState(MqttClient::ClientState state)
{
    QString line = QStringLiteral("<b>") +
                   QDateTime::currentDateTime().toString(QStringLiteral("yyyy-MM-dd hh:mm:ss")) +
                   QStringLiteral(":</b> ");
    clientState = state;
    switch (state) {
    case MqttClient::Disconnected:
        connectingPending = false;
        applyEnabling();
        ui->pushButton_connect->setText(QStringLiteral("Connect"));
        line += QStringLiteral("Disconnected from Host");
        if (reconnectWanted)
            QTimer::singleShot(reconnectDelayMs, this, &MqttTabForm::checkIfReconnectingRequired);
        break;
    case MqttClient::Connecting:
        ui->pushButton_connect->setText(QStringLiteral("Connecting"));
        applyEnabling();
        line += QStringLiteral("Connecting to Host...");
        connectingPending = true;
        QTimer::singleShot(connectLimitMs, this, &MqttTabForm::checkIfConnectingStucks);
        break;
    default:
        connectingPending = false;
        ui->pushButton_connect->setText(QStringLiteral("Disconnect"));
        applyEnabling();
        line += QStringLiteral("Connected to \"") + ui->lineEdit_servername->text().toHtmlEscaped() +
                QLatin1Char('"');
        reconnectWanted = true;
        if (ui->checkBox_mqttRemote->isChecked())
            emit subscribe(requestTopic);
        emit sendInit();
        break;
    }
    appendLogLine(QStringLiteral("<p>") + line + QStringLiteral("</p>"));
    announce();
}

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
    emit disconnectHost();
    connectingPending = false;
}

void MqttTabForm::checkIfReconnectingRequired()
{
    if (!reconnectWanted || clientState != MqttClient::Disconnected)
        return;
    writeLogMessage(QStringLiteral("Reconnecting ") + ui->lineEdit_servername->text());
    emitConnect();
}

void MqttTabForm::on_groupBox_mqtt_clicked(bool checked)
{
    SettingsStore().setValue(settingkeys::mqttOn, checked);
    applyEnabling();
    if (!checked) {
        reconnectWanted = false;
        emit disconnectHost();
    }
    announce();
}

void MqttTabForm::on_lineEdit_servername_textEdited(const QString &text)
{
    SettingsStore().setValue(settingkeys::mqttHostname, text);
}

void MqttTabForm::on_spinBox_port_valueChanged(int value)
{
    SettingsStore().setValue(settingkeys::mqttPort, value);
}

void MqttTabForm::on_pushButton_connect_clicked()
{
    const QString text = ui->pushButton_connect->text();
    if (text == QLatin1String("Connect")) {
        if (ui->lineEdit_servername->text().isEmpty()) {
            auto *box = new QMessageBox(QMessageBox::Warning, QStringLiteral("Warning"),
                                        QStringLiteral("No Servername defined!"));
            box->setAttribute(Qt::WA_DeleteOnClose);
            box->setModal(false);
            box->show();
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
    SettingsStore().setValue(settingkeys::mqttUsername, text);
}

void MqttTabForm::on_lineEdit_password_textEdited(const QString &text)
{
    emit writeMqttPassword(QStringLiteral("mqtt/password"), text);
}

void MqttTabForm::on_lineEdit_clientId_textEdited(const QString &text)
{
    SettingsStore().setValue(settingkeys::mqttClientId, text);
}

void MqttTabForm::on_comboBox_authentication_currentIndexChanged(int index)
{
    applyAuthenticationRule();
    SettingsStore().setValue(settingkeys::mqttAuthentication, index);
}

void MqttTabForm::on_pushButton_certFile_clicked()
{
    const QString path = QFileDialog::getOpenFileName(
        this, QStringLiteral("Define Certificate Authority File"), certificatePath,
        QStringLiteral("Certificates (*.crt *.cert *.pem *.der)"));
    if (path.isEmpty())
        return;
    certificatePath = path;
    SettingsStore().setValue(settingkeys::mqttCertFilename, path);
}

void MqttTabForm::on_checkBox_selfSignedCert_clicked(bool checked)
{
    ui->pushButton_certFile->setEnabled(checked);
    SettingsStore().setValue(settingkeys::mqttSelfSigned, checked);
}

void MqttTabForm::on_checkBox_mqttRemote_clicked(bool checked)
{
    if (clientState == MqttClient::Connected) {
        if (checked)
            emit subscribe(requestTopic);
        else
            emit unsubscribe(requestTopic);
    }
    SettingsStore().setValue(settingkeys::mqttRemote, checked);
    announce();
}

void MqttTabForm::on_checkBox_sendWavs_clicked(bool checked)
{
    setMqttSendWavsChecked(checked);
}

void MqttTabForm::on_comboBox_mqttVersion_currentIndexChanged(int index)
{
    SettingsStore().setValue(settingkeys::mqttVersion, index);
}
