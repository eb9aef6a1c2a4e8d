#pragma once

#include <QString>
#include <QWidget>

#include <functional>

namespace Ui {
class WifiTabForm;
}
class QRegularExpressionValidator;

// The hotspot's state for the whole program: 0 to 3 not available (R, 2R, 3R, Q), 4 started,
// 5 stopped, 6 error.
using WifiState = int;

// Settings tab of the Wi-Fi hotspot: SSID and password, start and stop, and the hotspot's state,
// which the rest of the program reads from here. The tab never talks to the access point: it asks
// the main window through its signals and is told the outcome through connected and disconnected.
class WifiTabForm : public QWidget
{
    Q_OBJECT

public:
    explicit WifiTabForm(QWidget *parent = nullptr);
    ~WifiTabForm() override;

    // Where the tab reads the hotspot's address; the system's adapters unless replaced.
    void setHotspotAddressSource(std::function<QString()> source);

signals:
    void startWifiHotspot();
    void stopWifiHotspot();
    void wifiStateChanged(int state, QString ssid, QString password, QString error);
    void writeWifiPassword(QString key, QString password);

public slots:
    QString wifiSsid() const;
    QString wifiPassword() const;
    WifiState wifiState() const;
    QString statusMessage() const;
    // False when the store refused the SSID: the field then shows the one it holds.
    bool setWifiSsid(const QString &ssid);
    // Also hands the password to the credential store (writeWifiPassword): callers that only
    // show a stored password block the tab's signals.
    void setWifiPassword(const QString &password);
    // Whether the password field shows what the user typed since it was last set, a password
    // too short to be stored included.
    bool wifiPasswordTyped() const { return passwordTyped; }
    void connected();
    void disconnected(bool error);
    // The platform refused a start and will not answer it: the controls come back, the state and
    // the stored switch stay as they were. The reason is the tooltip, or the status text when it
    // is the user's to mend.
    void startFailed(const QString &reason, bool reasonShown = false);
    // The platform refused a stop: the hotspot runs on, the Stop button comes back.
    void stopFailed(const QString &reason);
    void setVigilType(const QString &vigilType, const QString &vigilGeneration);
    void getUpdate();
    void on_lineEdit_wifiSsid_textEdited(const QString &text);
    void on_lineEdit_wifiPassword_textEdited(const QString &text);
    void on_pushButton_wifiStart_clicked();

private:
    void setFieldsEnabled(bool enabled);
    void showStartRefusal(const QString &why);
    void storeOn(bool on);
    bool storeSsid(const QString &ssid);

    Ui::WifiTabForm *ui;
    WifiState state = 5;
    QString errorText;
    bool passwordTyped = false;
    QRegularExpressionValidator *validator = nullptr;
    std::function<QString()> hotspotAddress;
};
