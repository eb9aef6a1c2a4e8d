/*
 * Builds the cellular tab and keeps the connection state, the last error and the signal strength
 * behind it. A click or tryConnect emits a connect or disconnect request and enters an in-between
 * state, which lasts until setConnected, setDisconnected or setError settles it. Every change of
 * state ends in report, which sends the whole picture in one signal. Provider and connection type
 * have no members of their own: their labels hold them.
 */
#include "connectivity/cellulartabform.h"

#include "app/settings/settingkeys.h"
#include "app/settings/settingsstore.h"

#include <QGridLayout>
#include <QLabel>
#include <QPushButton>
#include <QSpacerItem>

namespace {

const QString captionStyle = QStringLiteral("color: rgb(90, 90, 90);");
const QString greenStyle = QStringLiteral("QLabel { color : rgb(122,184,0);}");
const QString orangeStyle = QStringLiteral("QLabel { color : orange;}");

// The parent owns the label. The object name lets it be found by name.
QLabel *namedLabel(QWidget *parent, const char *name, const QString &text = QString())
{
    auto *l = new QLabel(text, parent);
    l->setObjectName(QLatin1String(name));
    return l;
}

} // namespace

CellularTabForm::CellularTabForm(QWidget *parent) : QWidget(parent)
{
    // Registered under this name so that the state can also travel through queued connections.
    qRegisterMetaType<WwanState>("WwanState");
    setObjectName(QStringLiteral("CellularTabForm"));
    setWindowTitle(tr("Form"));
    resize(400, 300);
    auto *outer = new QGridLayout(this);
    // Widens only the left and right margins; top and bottom keep the style's values.
    outer->setContentsMargins(50, outer->contentsMargins().top(), 50, outer->contentsMargins().bottom());
    auto *values = new QGridLayout;
    label_2 = namedLabel(this, "label_2", tr("Connection Status:"));
    label = namedLabel(this, "label", tr("Provider:"));
    label_3 = namedLabel(this, "label_3", tr("Connection Type:"));
    label_4 = namedLabel(this, "label_4", tr("Mobile Number:"));
    label_5 = namedLabel(this, "label_5", tr("IMEI:"));
    label_cellularStatus = namedLabel(this, "label_cellularStatus");
    label_cellularProvider = namedLabel(this, "label_cellularProvider");
    label_connectionType = namedLabel(this, "label_connectionType");
    label_mobileNumber = namedLabel(this, "label_mobileNumber");
    label_imei = namedLabel(this, "label_imei");
    // Both arrays are matched by row, so a new line needs an entry at the same place in each and a
    // larger loop bound.
    QLabel *captions[] = {label_2, label, label_3, label_4, label_5};
    QLabel *valueLabels[] = {label_cellularStatus, label_cellularProvider, label_connectionType, label_mobileNumber,
                             label_imei};
    for (int row = 0; row < 5; ++row) {
        captions[row]->setStyleSheet(captionStyle);
        captions[row]->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
        valueLabels[row]->setAlignment(Qt::AlignLeft | Qt::AlignVCenter);
        values->addWidget(captions[row], row, 0);
        values->addWidget(valueLabels[row], row, 1);
    }
    label_cellularProvider->setStyleSheet(captionStyle);
    outer->addLayout(values, 0, 0);
    auto *buttons = new QGridLayout;
    pushButton_cellularConnect = new QPushButton(tr("Connect"), this);
    pushButton_cellularConnect->setObjectName(QStringLiteral("pushButton_cellularConnect"));
    pushButton_resetModem = new QPushButton(tr("Reset Modem"), this);
    pushButton_resetModem->setObjectName(QStringLiteral("pushButton_resetModem"));
    buttons->addWidget(pushButton_cellularConnect, 0, 0);
    buttons->addWidget(pushButton_resetModem, 1, 0);
    outer->addLayout(buttons, 0, 1);
    outer->addItem(new QSpacerItem(20, 40, QSizePolicy::Minimum, QSizePolicy::Expanding), 1, 0);
    // Connects the on_<object name>_<signal> slots. It has to run after the buttons exist and have
    // their object names, otherwise clicks go nowhere.
    QMetaObject::connectSlotsByName(this);
}

CellularTabForm::~CellularTabForm() = default;

QString CellularTabForm::statusLabel() const
{
    return label_cellularStatus->text();
}

QString CellularTabForm::providerLabel() const
{
    return label_cellularProvider->text();
}

QString CellularTabForm::connectionTypeLabel() const
{
    return label_connectionType->text();
}

QString CellularTabForm::mobileNumberLabel() const
{
    return label_mobileNumber->text();
}

QString CellularTabForm::imeiLabel() const
{
    return label_imei->text();
}

// Does not report, as the status text is not part of cellularChanged. The callers here set m_state
// as well and report once everything is in place.
void CellularTabForm::setStatusLabel(const QString &text, const QString &styleSheet)
{
    label_cellularStatus->setText(text);
    label_cellularStatus->setStyleSheet(styleSheet);
}

// Reports after the text is set, because report reads the provider from this label.
void CellularTabForm::setProviderLabel(const QString &text, const QString &styleSheet)
{
    label_cellularProvider->setText(text);
    label_cellularProvider->setStyleSheet(styleSheet);
    report();
}

void CellularTabForm::setConnectionTypeLabel(const QString &text, const QString &styleSheet)
{
    label_connectionType->setText(text);
    label_connectionType->setStyleSheet(styleSheet);
    report();
}

void CellularTabForm::setMobileNumberLabel(const QString &text, const QString &styleSheet)
{
    label_mobileNumber->setText(text);
    label_mobileNumber->setStyleSheet(styleSheet);
    // With its caption, which an error may have hidden.
    label_4->show();
    label_mobileNumber->show();
}

void CellularTabForm::setImeiLabel(const QString &text, const QString &styleSheet)
{
    label_imei->setText(text);
    label_imei->setStyleSheet(styleSheet);
}

void CellularTabForm::setSignalStrength(int percent)
{
    m_signalStrength = percent;
    report();
}

void CellularTabForm::showProviderRows(bool shown)
{
    for (QLabel *l : {label, label_cellularProvider, label_3, label_connectionType})
        l->setVisible(shown);
}

// Brings back the number rows that setError may have hidden, and clears the error before reporting
// so that listeners do not get an old one.
void CellularTabForm::setConnected()
{
    m_state = WwanConnected;
    setStatusLabel(tr("Connected"), greenStyle);
    pushButton_cellularConnect->setText(tr("Disconnect"));
    pushButton_cellularConnect->setEnabled(true);
    showProviderRows(true);
    label_4->show();
    label_mobileNumber->show();
    m_error.clear();
    report();
}

// Leaves the mobile number rows as they are; setConnected and setMobileNumberLabel are what show
// them again.
void CellularTabForm::setDisconnected()
{
    m_state = WwanDisconnected;
    setStatusLabel(tr("Disconnected"), orangeStyle);
    pushButton_cellularConnect->setText(tr("Connect"));
    pushButton_cellularConnect->setEnabled(true);
    showProviderRows(false);
    m_error.clear();
    report();
}

// The error text itself steers the display, by comparison with fixed English wording. Changing
// such a text at the caller changes the colour or the rows shown here.
void CellularTabForm::setError(const QString &error)
{
    m_state = WwanError;
    m_error = error;
    setStatusLabel(error, error == QLatin1String("No cellular network connection") ? orangeStyle
                                                                                    : QStringLiteral("QLabel { color : red;}"));
    pushButton_cellularConnect->setText(tr("Connect"));
    // Stays disabled until setConnected or setDisconnected enables it again.
    pushButton_cellularConnect->setEnabled(false);
    showProviderRows(false);
    // Without a modem or a SIM there is no number to show. Other errors show the rows, even if an
    // earlier error had hidden them.
    const bool numberShown = error != QLatin1String("Modem not available") && error != QLatin1String("No SIM inserted");
    label_4->setVisible(numberShown);
    label_mobileNumber->setVisible(numberShown);
    report();
}

// Acts only on type "Q" with generation "3R"; every other pair leaves the tab unchanged.
void CellularTabForm::setVigilType(const QString &vigilType, const QString &vigilGeneration)
{
    if (vigilType != QLatin1String("Q") || vigilGeneration != QLatin1String("3R"))
        return;
    // In this state tryConnect does nothing and changeRefusal gives its general answer.
    m_state = WwanNotAvailable;
    label_2->setText(tr("Cellular Data Connection:"));
    setStatusLabel(tr("Not availabe for Vigil 3Q"), QStringLiteral("QLabel { color: rgb(130, 130, 130);}"));
    pushButton_cellularConnect->hide();
    pushButton_resetModem->hide();
    showProviderRows(false);
    for (QLabel *l : {label_4, label_mobileNumber, label_5, label_imei})
        l->hide();
    report();
}

void CellularTabForm::setResetModemButtonEnabled(bool enable)
{
    pushButton_resetModem->setEnabled(enable);
}

void CellularTabForm::getUpdate()
{
    report();
}

void CellularTabForm::tryConnect(bool connect, bool wished)
{
    // Connecting needs a settled disconnected state, so a request while connecting, disconnecting
    // or in error is dropped without a word. changeRefusal gives the reason for some of these
    // cases.
    if (connect && m_state == WwanDisconnected)
        startConnect();
    // Disconnected with the wish on, a connect of the window's own may be under way: the wish is
    // withdrawn and the disconnect made all the same.
    else if (!connect && (m_state == WwanConnected || (m_state == WwanDisconnected && wished)))
        startDisconnect();
}

// An empty string means no objection. A request for what is already under way is not refused:
// connecting while connecting returns empty, disconnecting at that time returns a reason.
QString CellularTabForm::changeRefusal(bool connect) const
{
    switch (m_state) {
    case WwanConnected:
    case WwanDisconnected:
        return QString();
    case WwanConnecting:
        return connect ? QString() : QStringLiteral("Connection is being made");
    case WwanDisconnecting:
        return connect ? QStringLiteral("Connection is being closed") : QString();
    case WwanError:
        return m_error.isEmpty() ? QStringLiteral("No cellular network connection") : m_error;
    case WwanNotAvailable:
        // Leads to the general answer below, which also covers a value outside the enumeration.
        break;
    }
    return QStringLiteral("Cellular connection not available");
}

void CellularTabForm::on_pushButton_cellularConnect_clicked()
{
    // The button's caption decides the direction, so setConnected, setDisconnected and setError
    // have to keep it in step with the state. Both sides go through tr, which keeps the comparison
    // valid in a translated window.
    if (pushButton_cellularConnect->text() == tr("Disconnect"))
        startDisconnect();
    else
        startConnect();
}

void CellularTabForm::startConnect()
{
    pushButton_cellularConnect->setEnabled(false);
    setStatusLabel(tr("Connecting..."), QStringLiteral("QLabel { color : black;}"));
    // Set before the signal: a directly connected slot may settle the state at once, and setting
    // it afterwards would overwrite that result.
    m_state = WwanConnecting;
    emit connectCellular();
    SettingsStore store;
    // Records the attempt, not a success; startDisconnect replaces it with "false".
    store.setValue(settingkeys::wwanConnected, QStringLiteral("try"));
    store.sync();
    report();
}

// Mirrors startConnect, with the state again set before the signal. Through tryConnect it can also
// start from the disconnected state, to withdraw a stored wish.
void CellularTabForm::startDisconnect()
{
    pushButton_cellularConnect->setEnabled(false);
    setStatusLabel(tr("Disconnecting..."), QStringLiteral("QLabel { color : black;}"));
    m_state = WwanDisconnecting;
    emit disconnectCellular();
    SettingsStore store;
    store.setValue(settingkeys::wwanConnected, QStringLiteral("false"));
    store.sync();
    report();
}

void CellularTabForm::on_pushButton_resetModem_clicked()
{
    // Only passes the request on; state and labels stay as they are until a setter is called.
    emit resetModem();
}

// Sends the current values without checking whether anything changed, so listeners may get the
// same picture twice. Labels and members must be up to date before the call.
void CellularTabForm::report()
{
    emit cellularChanged(m_state, label_cellularProvider->text(), label_connectionType->text(), m_signalStrength,
                         m_error);
}
