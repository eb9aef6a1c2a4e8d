#pragma once

#include "platform/serial/serialports.h"

#include <QByteArray>
#include <QString>
#include <QWidget>

class QConsole;

namespace Ui {
class ComSettingsTabForm;
}

// The weather sensor's settings tab: the input mode, the serial port with its details,
// Connect / Disconnect, and a console that shows what the sensor sends and sends what the user
// types. It never touches the port or the settings: it asks the main window through signals.
class ComSettingsTabForm : public QWidget
{
    Q_OBJECT

public:
    // Lines the console keeps; older ones are dropped as new ones come.
    static constexpr int transcriptBlocks = 3000;

    // lister: the serial ports offered (serialports::available when empty).
    explicit ComSettingsTabForm(QWidget *parent = nullptr, SerialPortLister lister = {});
    ~ComSettingsTabForm() override;

    QConsole *console() const { return comConsole; }
    // Text of the Connect / Disconnect button.
    QString connectButtonText() const;

signals:
    void signalOpenCom(QString portName);
    void signalCloseCom();
    void signalWriteDataCom(QByteArray data);
    void signalLogModeChanged(int mode);
    void signalDisableMonitoringChecksChanged(bool enable);

private slots:
    void on_comboBox_currentIndexChanged(int index);
    void on_pushButton_clicked();
    void on_checkBox_disableMonitoringChecks_stateChanged(int state);
    void on_comboBox_input_currentIndexChanged(int index);
    void on_pushButton_refresh_clicked();

public slots:
    void comRawData(QString rawData);
    void writeData(QString data);
    void comOpened();
    void comError(QString ErrorString);
    // The open port failed and is closed: the tab shows it closed, with the ports listed now and
    // portName chosen (see setPortName).
    void comFailed(QString portName);
    // The ports listed now, portName chosen (see setPortName).
    void refreshPorts(QString portName);
    void setConditionLogMode(int mode);
    // Selects the entry of that exact name; a name not listed is added as an entry whose details
    // all read "N/A" (the port not present); an empty name selects none.
    void setPortName(QString name);
    void setDisableMonitoringChecks(bool enable);
    int getConditionLogMode();
    QString getPortName();
    bool getDisableMonitoringChecks();
    void setEnabled(bool enable);

private:
    // The port closed: a port may be chosen and connected again.
    void showClosed();
    void fillPortList();
    void clearPortDetails();
    void printLine(const QString &text);

    Ui::ComSettingsTabForm *ui;
    int inputMode = 0;
    QConsole *comConsole = nullptr;
    QString rawDataBuffer;
    SerialPortLister lister;
};
