/*
 * Declares a Qt page that is fed entirely through slots and gives back a single signal, the
 * request to open the log. Callers pass finished values, and the page neither fetches nor checks
 * them. A slot writes straight to the labels of its own row, so reports for different rows can
 * arrive in any order once the page is constructed.
 */
#pragma once

#include "connectivity/cellularstates.h"
#include "platform/mqtt/mqttclient.h"

#include <QStringList>
#include <QTime>
#include <QWidget>

class QGridLayout;
class QLabel;
class QPushButton;

// The read-only information page: one row per reporting and connection function, then the
// station's network identity. Each row changes only when its owner reports through a slot.
class InfoTabForm : public QWidget
{
    Q_OBJECT

public:
    explicit InfoTabForm(QWidget *parent = nullptr);
    ~InfoTabForm() override;

    // The receiver text as shown: at most 45 characters, else its first 45 and "...".
    static QString shortReceivers(const QString &user);

public slots:
    // The other arguments matter only for SmsOn, so the defaults let a caller report the other
    // states with the state alone. The same holds for setRemoteSms.
    void setStatusSms(SmsState state, QTime time = QTime(), bool csvFormat = false, QString user = QString());
    void setRemoteSms(SmsState state, bool feedback = false, QString user = QString());
    void setStatusMail(bool enabled, QTime time, QStringList attachments, QString user);
    void setCellular(WwanState state, QString provider, QString dataClass, int signalStrength, QString error);
    // state: 0 to 3 editions without hotspot, 4 started, 5 stopped, 6 error.
    void setWifi(int state, QString ssid = QString(), QString password = QString(), QString error = QString());
    // continuous decides whether time is used; an empty update hides the text of the last update.
    void setRoost(bool enabled, bool continuous, QTime time, QString update);
    void setMqtt(bool enabled, MqttClient::ClientState state, QString hostname, bool remote, bool sendWavs);
    void setLanIp(QString lanIp, QString style);
    void setMac(QString mac, QString style);
    void setWifiIp(QString wifiIp, QString style);
    void setImei(QString imei, QString style);
    void setMobileNumber(QString mobileNumber, QString style);

signals:
    void openLog();

private slots:
    // The name is part of the wiring: Qt's connection by name needs on_, the button's object name
    // and the signal name.
    void on_pushButton_openLog_clicked();

private:
    QLabel *iconLabel(const QString &name, const QString &pixmap, int maxSize);
    QLabel *textLabel(const QString &name, const QString &text = QString());
    void showReceivers(QLabel *person, QLabel *receivers, const QString &user);
    static void setIcon(QLabel *label, const QString &pixmap);
    static void setTips(const QString &tip, std::initializer_list<QLabel *> labels);

    QGridLayout *gridLayout_3 = nullptr;
    // These pointers have no initial value; the constructor assigns them all before a slot can
    // run. The labels are children of the page, which deletes them, so they must not be deleted
    // separately.
    QLabel *label_iconStatusSms, *label_labelStatusSms, *label_iconStatusSmsTime, *label_statusSmsTime,
        *label_iconStatusSmsFormat, *label_iconStatusSmsUser, *label_statusSmsUser;
    QLabel *label_iconRemoteSms, *label_labelRemoteSms, *label_iconRemoteSmsFeedback, *label_iconRemoteSmsUser,
        *label_remoteSmsUser;
    QLabel *label_iconStatusMail, *label_labelStatusMail, *label_iconStatusMailTime, *label_statusMailTime,
        *label_iconStatusMailAttachment, *label_iconStatusMailUser, *label_statusMailUser;
    QLabel *label_iconCellular, *label_labelCellular, *label_cellularLabel;
    QLabel *label_iconWifi, *label_labelWifi, *label_wifiSsidLabel, *label_wifiSsid;
    QLabel *label_iconRoost, *label_labelRoost, *label_iconRoostMode, *label_roostTime,
        *label_roostLastUpdateLabel, *label_roostLastUpdate;
    QLabel *label_iconMqtt, *label_labelMqtt, *label_iconMqttRemote, *label_iconMqttSendWavs,
        *label_mqttHostnameLabel, *label_mqttHostname;
    QLabel *label_lanIp, *label_wifiIp, *label_imei, *label_mobileNumber, *label_mac;
    QPushButton *pushButton_openLog;
};
