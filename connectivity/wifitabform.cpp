/*
 * Keeps the hotspot's state together with the label, fields and button that show it. A click on
 * the button emits a start or stop request; connected, disconnected, startFailed or stopFailed
 * bring the outcome and set the controls to match. Changes of state are announced through
 * wifiStateChanged, after the state itself is set. SSID edits go to the settings store at once,
 * while passwords leave through writeWifiPassword. The on_... slots are connected by their names
 * in setupUi, so renaming one of them or its widget cuts the connection.
 */
#include "connectivity/wifitabform.h"
#include "ui_wifitabform.h"

#include "app/settings/credentialkeys.h"
#include "app/settings/settingedit.h"
#include "app/settings/settingsstore.h"
#include "platform/network/networkadapters.h"

#include <QMessageBox>
#include <QRegularExpression>
#include <QRegularExpressionValidator>

namespace {

const QString redStyle = QStringLiteral("color: rgb(255, 0, 0);");

} // namespace

WifiTabForm::WifiTabForm(QWidget *parent)
    : QWidget(parent), ui(new Ui::WifiTabForm), hotspotAddress([] { return hotspotIpAddress(); })
{
    ui->setupUi(this);
    state = 5;
    ui->label_wifiState->setStyleSheet(QStringLiteral("color: rgb(130, 130, 130);"));
    ui->label_wifiState->setText(QStringLiteral("Initializing WIFI adapter..."));
    // Admits 1 to 25 of the listed characters; a space is not among them. The lower limits, 4 for
    // the SSID and 8 for the password, cannot be enforced while the user is still typing and are
    // checked when the hotspot is started.
    validator = new QRegularExpressionValidator(
        QRegularExpression(QStringLiteral("^([0-9]|[A-Z]|[a-z]|[\\[\\]$@^`,:?=\\-+_#!/%;.~{}\\|]){1,25}$")), this);
    ui->lineEdit_wifiSsid->setValidator(validator);
    ui->lineEdit_wifiPassword->setValidator(validator);
}

WifiTabForm::~WifiTabForm()
{
    delete ui;
}

void WifiTabForm::setHotspotAddressSource(std::function<QString()> source)
{
    // An empty function is allowed: the callers test for it and treat it as no address.
    hotspotAddress = std::move(source);
}

QString WifiTabForm::wifiSsid() const
{
    return ui->lineEdit_wifiSsid->text();
}

QString WifiTabForm::wifiPassword() const
{
    return ui->lineEdit_wifiPassword->text();
}

WifiState WifiTabForm::wifiState() const
{
    return state;
}

QString WifiTabForm::statusMessage() const
{
    return ui->label_wifiState->text();
}

// Records whether the hotspot is on. The sync writes it out at once instead of at some later time.
void WifiTabForm::storeOn(bool on)
{
    SettingsStore store;
    store.setValue(settingkeys::wifiHotspotOn, on);
    store.sync();
}

// setText does not raise textEdited, which reports the user's typing only, so the value has to be
// stored here explicitly.
bool WifiTabForm::setWifiSsid(const QString &ssid)
{
    ui->lineEdit_wifiSsid->setText(ssid);
    return storeSsid(ssid);
}

bool WifiTabForm::storeSsid(const QString &ssid)
{
    // A name the store refuses is set back at once: the hotspot starts with what the store holds.
    return settingedit::storeText(settingkeys::wifiHotspotSsid, ui->lineEdit_wifiSsid, ssid);
}

void WifiTabForm::setWifiPassword(const QString &password)
{
    ui->lineEdit_wifiPassword->setText(password);
    // The field now shows a value that was set, not typed; the next keystroke turns this on again.
    passwordTyped = false;
    emit writeWifiPassword(credentialkeys::hotspotPassword, password);
}

void WifiTabForm::setFieldsEnabled(bool enabled)
{
    ui->lineEdit_wifiSsid->setEnabled(enabled);
    ui->lineEdit_wifiPassword->setEnabled(enabled);
}

// The only place that sets state 4. The fields are locked while the hotspot runs, so they keep
// showing the SSID and password it was started with.
void WifiTabForm::connected()
{
    storeOn(true);
    state = 4;
    errorText.clear();
    ui->label_wifiState->setToolTip(QString());
    ui->label_wifiState->setStyleSheet(QStringLiteral("color: rgb(122, 184, 0);"));
    // The address may not be known yet; the status line then leaves it out.
    const QString address = hotspotAddress ? hotspotAddress() : QString();
    ui->label_wifiState->setText(address.isEmpty() ? QStringLiteral("WIFI-Hotspot started")
                                                   : QStringLiteral("WIFI-Hotspot started (IP: ") + address +
                                                         QLatin1Char(')'));
    setFieldsEnabled(false);
    ui->pushButton_wifiStart->setText(QStringLiteral("Stop"));
    ui->pushButton_wifiStart->setEnabled(true);
    emit wifiStateChanged(state, wifiSsid(), wifiPassword(), QString());
}

// Serves both an ordinary stop (state 5) and a failure (state 6). The controls come back in both
// cases, so the user can try again after an error.
void WifiTabForm::disconnected(bool error)
{
    storeOn(false);
    ui->label_wifiState->setToolTip(QString());
    if (error) {
        state = 6;
        errorText = QStringLiteral("WIFI-Hotspot Error: Maybe WIFI turned off or not available");
        ui->label_wifiState->setStyleSheet(redStyle);
        ui->label_wifiState->setText(errorText);
    } else {
        state = 5;
        errorText.clear();
        ui->label_wifiState->setStyleSheet(QStringLiteral("color: orange;"));
        ui->label_wifiState->setText(QStringLiteral("WIFI-Hotspot stopped"));
    }
    setFieldsEnabled(true);
    ui->pushButton_wifiStart->setText(QStringLiteral("Start"));
    ui->pushButton_wifiStart->setEnabled(true);
    // After an error the signal carries the text and no SSID or password; after a stop it carries
    // both and no text.
    if (error)
        emit wifiStateChanged(state, QString(), QString(), errorText);
    else
        emit wifiStateChanged(state, wifiSsid(), wifiPassword(), QString());
}

void WifiTabForm::startFailed(const QString &reason, bool reasonShown)
{
    ui->label_wifiState->setStyleSheet(redStyle);
    // A reason the user can mend stands alone: the whole line does not fit the label.
    ui->label_wifiState->setText(reasonShown ? reason : QStringLiteral("WIFI-Hotspot could not be started"));
    ui->label_wifiState->setToolTip(reason);
    // States 4 to 6 belong to a device that has the hotspot; with 0 to 3 the controls must stay
    // locked after a refused start as well.
    const bool available = state >= 4;
    setFieldsEnabled(available);
    ui->pushButton_wifiStart->setText(QStringLiteral("Start"));
    ui->pushButton_wifiStart->setEnabled(available);
}

// Leaves state and the stored switch alone, since nothing has stopped. The button is usable only
// in state 4, where a click means stop.
void WifiTabForm::stopFailed(const QString &reason)
{
    ui->label_wifiState->setStyleSheet(redStyle);
    ui->label_wifiState->setText(QStringLiteral("WIFI-Hotspot could not be stopped"));
    ui->label_wifiState->setToolTip(reason);
    setFieldsEnabled(false);
    ui->pushButton_wifiStart->setText(QStringLiteral("Stop"));
    ui->pushButton_wifiStart->setEnabled(state == 4);
}

// Sets availability from the device type. "R+" alone unlocks the controls; "R" with generation
// "2R" gives state 1, with "3R" state 2, and "Q" gives state 3. For these the fields use NoEcho,
// which hides even the length of what they hold.
void WifiTabForm::setVigilType(const QString &vigilType, const QString &vigilGeneration)
{
    const bool available = vigilType == QLatin1String("R+");
    setFieldsEnabled(available);
    ui->pushButton_wifiStart->setEnabled(available);

    QString text;
    QLineEdit::EchoMode echo = QLineEdit::NoEcho;
    if (vigilType == QLatin1String("R")) {
        if (vigilGeneration == QLatin1String("3R")) {
            state = 2;
            text = QStringLiteral("Not available for Vigil 3R");
        } else if (vigilGeneration == QLatin1String("2R")) {
            state = 1;
            text = QStringLiteral("Not available for Vigil 2R");
        } else if (vigilGeneration == QLatin1String("R")) {
            state = 0;
            text = QStringLiteral("Not available for Vigil R");
        } else {
            state = 1;
            text = QStringLiteral("Not available for Vigil 3R");
        }
    } else if (vigilType == QLatin1String("Q")) {
        state = 3;
        text = QStringLiteral("Not available for Vigil 3Q");
    } else {
        state = 5;
        echo = QLineEdit::Normal;
    }
    ui->lineEdit_wifiSsid->setEchoMode(echo);
    ui->lineEdit_wifiPassword->setEchoMode(echo);
    ui->label_wifiState->setText(text);
    emit wifiStateChanged(state, QString(), QString(), QString());
}

// Repeats the present state for a receiver that missed the earlier signals. Unlike disconnected,
// it sends the field contents along with an error text.
void WifiTabForm::getUpdate()
{
    emit wifiStateChanged(state, wifiSsid(), wifiPassword(), errorText);
}

void WifiTabForm::on_lineEdit_wifiSsid_textEdited(const QString &text)
{
    storeSsid(text);
}

void WifiTabForm::on_lineEdit_wifiPassword_textEdited(const QString &text)
{
    // Only a password the hotspot can take is stored (the field's rule, at least 8 characters):
    // the keystrokes on the way leave the stored one in force.
    passwordTyped = true;
    if (text.size() >= 8)
        emit writeWifiPassword(credentialkeys::hotspotPassword, text);
}

void WifiTabForm::showStartRefusal(const QString &why)
{
    QMessageBox box(QMessageBox::Critical, QStringLiteral("Error"), QStringLiteral("Cannot start hotspot"),
                    QMessageBox::Ok, this);
    box.setInformativeText(why);
    // Blocks until the user closes the box. Nothing has been changed before, so the Start button
    // is ready again afterwards.
    box.exec();
}

void WifiTabForm::on_pushButton_wifiStart_clicked()
{
    if (state == 4) {
        // With an address the tab shows "Stopping..." and leaves the rest to the answer. The
        // controls are set before the signal, because the answer can arrive while it is being
        // emitted and must not be overwritten.
        if (!(hotspotAddress ? hotspotAddress() : QString()).isEmpty()) {
            ui->pushButton_wifiStart->setText(QStringLiteral("Stopping..."));
            ui->pushButton_wifiStart->setEnabled(false);
            setFieldsEnabled(false);
            emit stopWifiHotspot();
        } else {
            emit stopWifiHotspot();
            // The answer may have come while the main window waited for the access point.
            if (state != 4)
                return;
            ui->label_wifiState->setStyleSheet(redStyle);
            ui->label_wifiState->setText(QStringLiteral("WIFI-Hotspot stopped"));
            setFieldsEnabled(true);
            ui->pushButton_wifiStart->setText(QStringLiteral("Start"));
            ui->pushButton_wifiStart->setEnabled(true);
        }
        return;
    }
    // An SSID of three characters is refused, one of four passes. The length is that of the
    // field's text, not of the stored value.
    if (wifiSsid().size() < 4) {
        showStartRefusal(QStringLiteral("The SSID must contain at least 4 characters"));
        return;
    }
    if (wifiPassword().size() < 8) {
        showStartRefusal(QStringLiteral("The password must contain at least 8 characters"));
        return;
    }
    // Disabled before the signal, so that a second click cannot start again during the wait;
    // connected, disconnected or startFailed gives the button back.
    ui->pushButton_wifiStart->setEnabled(false);
    emit startWifiHotspot();
}
