#pragma once

#include "connectivity/cellularstates.h"

#include <QString>
#include <QWidget>

class QGridLayout;
class QLabel;
class QPushButton;

// The tab of the mobile data connection: status, provider, connection type, the modem's number
// and IMEI, Connect/Disconnect and Reset Modem. It does no modem work: its buttons ask the main
// window, whose modem slots drive the tab back through the setters. Every change of state,
// provider, connection type, signal strength or error goes out as cellularChanged.
class CellularTabForm : public QWidget
{
    Q_OBJECT

public:
    explicit CellularTabForm(QWidget *parent = nullptr);
    ~CellularTabForm() override;

signals:
    void connectCellular();
    void disconnectCellular();
    void resetModem();
    void cellularChanged(WwanState state, QString provider, QString dataClass, int signalStrength, QString error);

public slots:
    QString statusLabel() const;
    QString providerLabel() const;
    QString connectionTypeLabel() const;
    QString mobileNumberLabel() const;
    QString imeiLabel() const;
    WwanState state() const { return m_state; }
    QString errorString() const { return m_error; }
    void setStatusLabel(const QString &text, const QString &styleSheet);
    void setProviderLabel(const QString &text, const QString &styleSheet);
    void setConnectionTypeLabel(const QString &text, const QString &styleSheet);
    void setMobileNumberLabel(const QString &text, const QString &styleSheet);
    void setImeiLabel(const QString &text, const QString &styleSheet);
    void setSignalStrength(int percent);
    void setConnected();
    void setDisconnected();
    void setError(const QString &error);
    void setVigilType(const QString &vigilType, const QString &vigilGeneration);
    void setResetModemButtonEnabled(bool enable);
    void getUpdate();
    // A connect (or disconnect) asked from outside the tab, made in the direction asked, never by
    // the button's toggle: a connect while disconnected connects; a disconnect while connected, or
    // while disconnected with the connection wished (wished: "wwan/connected" is "true" or "try"),
    // disconnects and withdraws the wish. Anything else changes nothing.
    void tryConnect(bool connect, bool wished);
    // Why tryConnect would not carry out a connect (or disconnect) asked now: the opposite change
    // under way, or no connection to be had; empty when it would, or when the change asked for is
    // under way already.
    QString changeRefusal(bool connect) const;

private slots:
    void on_pushButton_cellularConnect_clicked();
    void on_pushButton_resetModem_clicked();

private:
    void startConnect();
    void startDisconnect();
    void report();
    void showProviderRows(bool shown);

    QLabel *label_2, *label, *label_3, *label_4, *label_5;
    QLabel *label_cellularStatus, *label_cellularProvider, *label_connectionType, *label_mobileNumber, *label_imei;
    QPushButton *pushButton_cellularConnect, *pushButton_resetModem;
    WwanState m_state = WwanDisconnected;
    QString m_error;
    int m_signalStrength = 0;
};
