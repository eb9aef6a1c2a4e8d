/*
 * Declares the settings page between the user and the MQTT connection. The page holds no client of
 * its own: what it wants done leaves as signals, and the outcome comes back through
 * setConnectionState and the two log slots. MqttThread, the worker on the other side, never
 * reconnects by itself, so the timing of attempts and retries is kept here, in the supervision
 * fields and the two checkIf slots.
 */
#pragma once

#include "app/settings/settingkeys.h"
#include "platform/mqtt/mqttclient.h"

#include <QString>
#include <QWidget>

class QLineEdit;

namespace Ui {
class MqttTabForm;
}

// The MQTT page: broker settings, the switches for remote requests and new WAV files, the
// connection log, and the supervision of the connection (connect at start, reconnect after a
// loss, give up an attempt that hangs).
class MqttTabForm : public QWidget
{
    Q_OBJECT

public:
    explicit MqttTabForm(QWidget *parent = nullptr);
    ~MqttTabForm() override;

    // The two supervision delays, 10000 ms each unless a test shortens them.
    void setSupervisionIntervals(int connectLimitMs, int reconnectDelayMs);

signals:
    // Carries the same arguments in the same order as MqttThread::connectHost, so a change to one
    // list has to be made in the other. Everything is passed by value, which lets a queued
    // connection copy it to another thread.
    void connectHost(QString hostname, int port, QString username, QString password, QString clientId,
                     bool encrypted, QString certFilename, MqttClient::ProtocolVersion version,
                     bool autoKeepAlive);
    void disconnectHost();
    void subscribe(QString topic);
    void unsubscribe(QString topic);
    void sendInit();
    void writeMqttPassword(QString key, QString password);
    void mqttSettingsChanged(bool enabled, MqttClient::ClientState state, QString hostname, bool remote,
                             bool sendWavs);

public slots:
    // These getters are slots of a widget, and Qt allows widgets to be used only in the GUI
    // thread: another thread must not call them directly.
    bool mqttEnabled() const;
    bool mqttSendWavsEnabled() const;
    QString mqttServername() const;
    int mqttPort() const;
    MqttClient::ClientState state() const { return clientState; }
    // Whether the password field shows what the user typed since it was last set.
    bool mqttPasswordTyped() const { return passwordTyped; }
    void setMqttServername(QString name);
    void setMqttPort(int port);
    void setMqttUsername(QString name);
    void setMqttPassword(QString password);
    void setMqttClientId(QString id);
    void setMqttAuthentication(int index);
    void setMqttSelfSigned(bool on);
    void setMqttCertFilename(QString path);
    void setMqttProtocolVersion(int index);
    void setMqttRemoteChecked(bool on);
    void setMqttSendWavsChecked(bool on);
    void setMqttChecked(bool on);
    void setConnectionState(MqttClient::ClientState state);
    void writeLogMessage(QString message);
    void writeLogError(QString error);

private slots:
    // Qt's automatic connection finds slots by the pattern on_object_signal. Renaming a widget in
    // the form without its slot breaks the link with no compile error.
    void on_groupBox_mqtt_clicked(bool checked);
    void on_lineEdit_servername_textEdited(const QString &text);
    // Unlike textEdited and clicked, valueChanged and currentIndexChanged also fire when code sets
    // a new value, so this slot and the two combo box slots can run without any user action.
    void on_spinBox_port_valueChanged(int value);
    void on_pushButton_connect_clicked();
    void on_lineEdit_username_textEdited(const QString &text);
    void on_lineEdit_password_textEdited(const QString &text);
    void on_lineEdit_clientId_textEdited(const QString &text);
    void on_comboBox_authentication_currentIndexChanged(int index);
    void on_pushButton_certFile_clicked();
    void on_checkBox_selfSignedCert_clicked(bool checked);
    void on_checkBox_mqttRemote_clicked(bool checked);
    void on_checkBox_sendWavs_clicked(bool checked);
    void on_comboBox_mqttVersion_currentIndexChanged(int index);
    void checkIfConnectingStucks();
    void checkIfReconnectingRequired();

private:
    void emitConnect();
    void applyAuthenticationRule();
    void applyEnabling();
    void setAdvancedEnabled(bool on);
    void appendLogLine(const QString &html);
    void announce();
    void followMqttBox();
    bool storePort(int port);
    bool storeAuthentication(int index);
    bool storeSelfSigned(bool on);
    bool storeCertFilename(const QString &path);
    bool storeVersion(int index);
    bool storeRemote(bool on);
    bool storeOn(bool on);

    Ui::MqttTabForm *ui;
    QString certificatePath;
    // Starts with the same value as the copy in MqttThread, so both sides agree before the first
    // state change is signalled.
    MqttClient::ClientState clientState = MqttClient::Disconnected;
    bool reconnectWanted = false;
    bool connectingPending = false;
    bool passwordTyped = false;
    // Relative to the base topic. MqttThread::isOwnRequestTopic spells out the same word as base +
    // "/request", so the two have to stay equal.
    const QString requestTopic = QStringLiteral("request");
    int connectLimitMs = 10000;
    int reconnectDelayMs = 10000;
};
