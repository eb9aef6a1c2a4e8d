#pragma once

#include <QString>
#include <QWidget>

namespace Ui {
class BatteryTabForm;
}

// The solar charger's tab: every value of the charger, with pictures for panel, battery and
// load, and the Connect / Disconnect button. It only shows what it is given and asks the main
// window through its signals.
class BatteryTabForm : public QWidget
{
    Q_OBJECT

public:
    explicit BatteryTabForm(QWidget *parent = nullptr);
    ~BatteryTabForm() override;

    // The icons last set, for tests and the status reports.
    QString solarIcon() const { return solarIconPath; }
    QString batteryIcon() const { return batteryIconPath; }
    QString loadIcon() const { return loadIconPath; }

signals:
    void connect();
    void disconnect();

public slots:
    void setData(float V, float I, float VPV, float PPV, QString CS, QString OR, QString ERR, QString LOAD,
                 float IL, float MPT, float YT, float MPY, float YY);
    void setConnected();
    void setDisconnected();
    void comError(QString ErrorString);

private slots:
    void on_pushButton_connect_clicked();

private:
    void setIcons(const QString &solar, const QString &battery, const QString &load);

    Ui::BatteryTabForm *ui;
    QString solarIconPath, batteryIconPath, loadIconPath;
};
