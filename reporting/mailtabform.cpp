/*
 * Builds the mail settings page by hand and ties its widgets to stored settings. The constructor
 * creates and names the widgets, then lets Qt connect the slots by those names. A user edit runs a
 * slot that stores it and, for the daily mail's settings, emits a summary read from the widgets.
 * The public setters, except the password's, change the widget and then run the same storing step,
 * because the signals for clicks and typing do not fire for changes made by code.
 */
#include "reporting/mailtabform.h"

#include "app/settings/settingkeys.h"
#include "app/settings/settingedit.h"
#include "app/settings/settingsstore.h"

#include <QCheckBox>
#include <QComboBox>
#include <QGridLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QSpacerItem>
#include <QStandardItemModel>
#include <QTimeEdit>
#include <QVBoxLayout>

// The widgets belong to their Qt parents, so deleting this struct destroys none of them. The
// pointers have no initial values: setUpForm has to fill them before any other method runs.
struct MailTabForm::Ui
{
    QGroupBox *groupBox_statusMail;
    QLineEdit *lineEdit_statusMailAddress;
    QTimeEdit *timeEdit_statusMailTime;
    QCheckBox *checkBox_referenceLog, *checkBox_filesLog, *checkBox_conditionLog, *checkBox_remoteLog,
        *checkBox_rectimeLog, *checkBox_screenshot;
    QPushButton *pushButton_sendTestStatusMail;
    QGroupBox *groupBox;
    QRadioButton *radioButton, *radioButton_2;
    QLineEdit *lineEdit_serverName, *lineEdit_userName, *lineEdit_password, *lineEdit_sender;
    QComboBox *comboBox_authentication, *comboBox_port;
};

namespace {

// Returns the pointer so that creating and naming fit into one expression. connectSlotsByName
// looks widgets up by this name, so a different spelling leaves the slot unconnected.
template <typename W> W *named(W *widget, const char *name)
{
    widget->setObjectName(QString::fromLatin1(name));
    return widget;
}

QLabel *rightLabel(const QString &text, const char *name)
{
    auto *label = named(new QLabel(text), name);
    label->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
    return label;
}

// Qt breaks long tooltips into lines only for rich text. An angle bracket or ampersand in the text
// is read as markup.
QString tip(const QString &text)
{
    return QStringLiteral("<html><head/><body><p>") + text + QStringLiteral("</p></body></html>");
}

} // namespace

// connectSlotsByName searches the existing children, so setUpForm has to come first. The signals
// sent while the combo boxes are being filled then reach no slot, and building the form stores
// nothing.
MailTabForm::MailTabForm(QWidget *parent) : QWidget(parent), ui(new Ui)
{
    setUpForm();
    QMetaObject::connectSlotsByName(this);
}

MailTabForm::~MailTabForm()
{
    delete ui;
}

void MailTabForm::setUpForm()
{
    setObjectName(QStringLiteral("MailTabForm"));
    resize(677, 512);
    setWindowTitle(tr("Form"));
    auto *verticalLayout = named(new QVBoxLayout(this), "verticalLayout");
    verticalLayout->setContentsMargins(0, 0, 0, 9);

    ui->groupBox_statusMail = named(new QGroupBox(tr("Daily Status Mail")), "groupBox_statusMail");
    // A checkable group box disables its contents while unchecked, so the test button, too, can be
    // used only while the daily mail is on.
    ui->groupBox_statusMail->setCheckable(true);
    ui->groupBox_statusMail->setChecked(false);
    auto *grid8 = named(new QGridLayout(ui->groupBox_statusMail), "gridLayout_8");
    for (int c = 1; c <= 3; ++c)
        grid8->setColumnStretch(c, 1);
    grid8->addWidget(rightLabel(tr("Receiver Address(es):"), "label_37"), 0, 0);
    ui->lineEdit_statusMailAddress = named(new QLineEdit, "lineEdit_statusMailAddress");
    ui->lineEdit_statusMailAddress->setToolTip(tr("Receiver's Mail Address(es) for Daily Status "
                                                  "Mail.\nMultiple Addresses devided by ';' are possible."));
    ui->lineEdit_statusMailAddress->setPlaceholderText(
        QStringLiteral("first@example.org;second@example.org"));
    grid8->addWidget(ui->lineEdit_statusMailAddress, 0, 1, 1, 3);
    grid8->addWidget(rightLabel(tr("Send Time:"), "label_38"), 1, 0);
    auto *timeRow = named(new QHBoxLayout, "horizontalLayout_2");
    ui->timeEdit_statusMailTime = named(new QTimeEdit, "timeEdit_statusMailTime");
    timeRow->addWidget(ui->timeEdit_statusMailTime);
    timeRow->addItem(new QSpacerItem(40, 20, QSizePolicy::Expanding, QSizePolicy::Minimum));
    grid8->addLayout(timeRow, 1, 1, 1, 3);
    grid8->addWidget(rightLabel(tr("Attachments:"), "label_7"), 2, 0);
    ui->checkBox_referenceLog = named(new QCheckBox(tr("References-Log")), "checkBox_referenceLog");
    ui->checkBox_referenceLog->setToolTip(tip(tr("Attach Reference-Log-File to Status Mail")));
    ui->checkBox_filesLog = named(new QCheckBox(tr("Files-Log")), "checkBox_filesLog");
    ui->checkBox_filesLog->setToolTip(tip(tr("Attach Files-Log-File to Status Mail")));
    ui->checkBox_conditionLog = named(new QCheckBox(tr("Conditions-Log")), "checkBox_conditionLog");
    ui->checkBox_conditionLog->setToolTip(tip(tr("Attach Condition-Log-File to Status Mail")));
    ui->checkBox_remoteLog = named(new QCheckBox(tr("Remote-Log")), "checkBox_remoteLog");
    ui->checkBox_remoteLog->setToolTip(tip(tr("Attach Remote-Log-File to Status Mail")));
    ui->checkBox_rectimeLog = named(new QCheckBox(tr("RecTime-Log")), "checkBox_rectimeLog");
    ui->checkBox_screenshot = named(new QCheckBox(tr("Screenshot")), "checkBox_screenshot");
    grid8->addWidget(ui->checkBox_referenceLog, 2, 1);
    grid8->addWidget(ui->checkBox_filesLog, 2, 2);
    grid8->addWidget(ui->checkBox_conditionLog, 2, 3);
    grid8->addWidget(ui->checkBox_remoteLog, 3, 1);
    grid8->addWidget(ui->checkBox_rectimeLog, 3, 2);
    grid8->addWidget(ui->checkBox_screenshot, 3, 3);
    auto *buttonRow = named(new QHBoxLayout, "horizontalLayout_4");
    buttonRow->addItem(new QSpacerItem(40, 20, QSizePolicy::Expanding, QSizePolicy::Minimum));
    ui->pushButton_sendTestStatusMail =
        named(new QPushButton(tr("Send Test Mail")), "pushButton_sendTestStatusMail");
    ui->pushButton_sendTestStatusMail->setToolTip(tr("Send Test Status Mail now"));
    buttonRow->addWidget(ui->pushButton_sendTestStatusMail);
    grid8->addLayout(buttonRow, 5, 0, 1, 4);
    verticalLayout->addWidget(ui->groupBox_statusMail);

    ui->groupBox = named(new QGroupBox(tr("Advanced Settings")), "groupBox");
    auto *grid = named(new QGridLayout(ui->groupBox), "gridLayout");
    ui->radioButton = named(new QRadioButton(tr("Use default SMTP Server (recommended)")), "radioButton");
    ui->radioButton->setChecked(true);
    ui->radioButton_2 = named(new QRadioButton(tr("Use alternative SMTP Server")), "radioButton_2");
    grid->addWidget(ui->radioButton, 0, 0);
    grid->addWidget(ui->radioButton_2, 0, 1);
    auto *grid3 = named(new QGridLayout, "gridLayout_3");
    ui->lineEdit_serverName = named(new QLineEdit, "lineEdit_serverName");
    ui->lineEdit_serverName->setEchoMode(QLineEdit::NoEcho);
    ui->lineEdit_userName = named(new QLineEdit, "lineEdit_userName");
    ui->lineEdit_password = named(new QLineEdit, "lineEdit_password");
    ui->lineEdit_password->setEchoMode(QLineEdit::Password);
    ui->lineEdit_sender = named(new QLineEdit, "lineEdit_sender");
    ui->comboBox_authentication = named(new QComboBox, "comboBox_authentication");
    // storeAuthentication saves the index of the item, so reordering or inserting items would
    // change the meaning of values already stored.
    ui->comboBox_authentication->addItems({tr("None"), tr("SSL"), tr("STARTTLS")});
    ui->comboBox_port = named(new QComboBox, "comboBox_port");
    // showPort, smtpPort and setPort465Enabled rely on these positions. A further fixed item would
    // also need a larger standardPorts.
    ui->comboBox_port->addItems({tr("25 (default)"), tr("465"), tr("587")});
    const struct
    {
        const char *label;
        QString text;
        QWidget *field;
    } rows[] = {{"label_2", tr("SMTP Server Address:"), ui->lineEdit_serverName},
                {"label_3", tr("Username:"), ui->lineEdit_userName},
                {"label_4", tr("Password:"), ui->lineEdit_password},
                {"label_6", tr("Sender Address:"), ui->lineEdit_sender},
                {"label_5", tr("Authentication:"), ui->comboBox_authentication},
                {"label", tr("Port:"), ui->comboBox_port}};
    int row = 0;
    for (const auto &r : rows) {
        grid3->addWidget(rightLabel(r.text, r.label), row, 0);
        grid3->addWidget(r.field, row, 1);
        ++row;
    }
    grid->addLayout(grid3, 1, 0, 1, 2);
    verticalLayout->addWidget(ui->groupBox);
    verticalLayout->addItem(new QSpacerItem(20, 40, QSizePolicy::Minimum, QSizePolicy::Expanding));

    // The loop links neighbours, so 18 widgets make 17 calls. It comes last because setTabOrder
    // needs widgets of the same window, which they are only once the layouts have adopted them.
    QWidget *order[] = {ui->groupBox_statusMail,
                        ui->lineEdit_statusMailAddress,
                        ui->timeEdit_statusMailTime,
                        ui->checkBox_referenceLog,
                        ui->checkBox_filesLog,
                        ui->checkBox_conditionLog,
                        ui->checkBox_remoteLog,
                        ui->checkBox_rectimeLog,
                        ui->checkBox_screenshot,
                        ui->pushButton_sendTestStatusMail,
                        ui->radioButton,
                        ui->radioButton_2,
                        ui->lineEdit_serverName,
                        ui->lineEdit_userName,
                        ui->lineEdit_password,
                        ui->lineEdit_sender,
                        ui->comboBox_authentication,
                        ui->comboBox_port};
    for (size_t i = 1; i < sizeof(order) / sizeof(order[0]); ++i)
        setTabOrder(order[i - 1], order[i]);
}

// ---- helpers ----

void MailTabForm::setAccountFieldsEnabled(bool enabled)
{
    // The casts give the braced list one element type. The port box is not in it and stays usable
    // with either server.
    for (QWidget *w :
         {static_cast<QWidget *>(ui->lineEdit_serverName), static_cast<QWidget *>(ui->lineEdit_userName),
          static_cast<QWidget *>(ui->lineEdit_password), static_cast<QWidget *>(ui->lineEdit_sender),
          static_cast<QWidget *>(ui->comboBox_authentication)})
        w->setEnabled(enabled);
}

// Changes only how the fields are drawn: NoEcho hides even the length, while text() still returns
// the content. A shown password keeps its masking characters.
void MailTabForm::showAccountFields(bool shown)
{
    ui->lineEdit_serverName->setEchoMode(shown ? QLineEdit::Normal : QLineEdit::NoEcho);
    ui->lineEdit_userName->setEchoMode(shown ? QLineEdit::Normal : QLineEdit::NoEcho);
    ui->lineEdit_sender->setEchoMode(shown ? QLineEdit::Normal : QLineEdit::NoEcho);
    ui->lineEdit_password->setEchoMode(shown ? QLineEdit::Password : QLineEdit::NoEcho);
}

// Item 1 is 465. Disabling it keeps the user from choosing it, but not setCurrentIndex, and it
// does not move the box off that item, so callers do that themselves.
void MailTabForm::setPort465Enabled(bool enabled)
{
    if (auto *model = qobject_cast<QStandardItemModel *>(ui->comboBox_port->model()))
        model->item(1)->setEnabled(enabled);
}

// Every edit is stored before anything acts on it: a change the store refuses is set back in
// its widget, so the mail always uses what the store holds.
bool MailTabForm::storeBox(const Setting<bool> &setting, QAbstractButton *box, bool on)
{
    // setChecked does not send clicked, so setting the box back does not run its slot again.
    return settingedit::store(setting, on, {box}, [box](bool stored) { box->setChecked(stored); });
}

bool MailTabForm::storeStatusMailOn(bool on)
{
    return settingedit::store(settingkeys::statusMailOn, on, {ui->groupBox_statusMail},
                              [this](bool stored) { ui->groupBox_statusMail->setChecked(stored); });
}

// One flag covers both radio buttons: true stands for radioButton, false for radioButton_2. The
// list names the widgets whose state or value applyDefaultServer may change.
bool MailTabForm::storeDefaultServer(bool on)
{
    // The whole account block follows the choice in force.
    return settingedit::store(settingkeys::mailSmtpDefaultServer, on,
                              {ui->radioButton, ui->radioButton_2, ui->comboBox_authentication, ui->comboBox_port},
                              [this](bool stored) { applyDefaultServer(stored); });
}

bool MailTabForm::storeAuthentication(int index)
{
    return settingedit::store(settingkeys::mailSmtpAuthentication, index, {ui->comboBox_authentication},
                              [this](int stored) { ui->comboBox_authentication->setCurrentIndex(stored); });
}

// Stores the port number and not the item's index, so a port outside the standard three keeps its
// value.
bool MailTabForm::storePort(int port)
{
    return settingedit::store(settingkeys::mailSmtpPort, port, {ui->comboBox_port},
                              [this](int stored) { showPort(stored); });
}

// ---- summary ----

void MailTabForm::sendStatusMailChange()
{
    // The captions come from tr(), so the receiver gets text in the current language, not fixed
    // identifiers.
    QStringList attachments;
    for (QCheckBox *box : {ui->checkBox_referenceLog, ui->checkBox_filesLog, ui->checkBox_conditionLog,
                           ui->checkBox_remoteLog, ui->checkBox_rectimeLog, ui->checkBox_screenshot}) {
        if (box->isChecked())
            attachments << box->text();
    }
    // Reads the widgets because they hold the stored value again after a refused edit. Callers
    // therefore have to store first and emit second.
    emit statusMailSettingsChanged(ui->groupBox_statusMail->isChecked(), ui->timeEdit_statusMailTime->time(),
                                   attachments, ui->lineEdit_statusMailAddress->text());
}

// ---- user edits ----

void MailTabForm::on_groupBox_statusMail_clicked(bool checked)
{
    storeStatusMailOn(checked);
    sendStatusMailChange();
}

// textEdited comes with every change the user types, so half-typed addresses are stored and
// announced too.
void MailTabForm::on_lineEdit_statusMailAddress_textEdited(const QString &text)
{
    settingedit::storeText(settingkeys::statusMailAddress, ui->lineEdit_statusMailAddress, text);
    sendStatusMailChange();
}

// The time goes into two settings, hour and minute, in one call. setTime does not send
// userTimeChanged, so setting the stored time back does not run this slot again.
void MailTabForm::on_timeEdit_statusMailTime_userTimeChanged(const QTime &time)
{
    settingedit::storeTime(settingkeys::statusMailHour, settingkeys::statusMailMin, time,
                           {ui->timeEdit_statusMailTime},
                           [this](const QTime &stored) { ui->timeEdit_statusMailTime->setTime(stored); });
    sendStatusMailChange();
}

void MailTabForm::on_checkBox_referenceLog_clicked(bool checked)
{
    storeBox(settingkeys::statusMailReferenceslog, ui->checkBox_referenceLog, checked);
    sendStatusMailChange();
}

void MailTabForm::on_checkBox_filesLog_clicked(bool checked)
{
    storeBox(settingkeys::statusMailFileslog, ui->checkBox_filesLog, checked);
    sendStatusMailChange();
}

void MailTabForm::on_checkBox_conditionLog_clicked(bool checked)
{
    storeBox(settingkeys::statusMailConditionslog, ui->checkBox_conditionLog, checked);
    sendStatusMailChange();
}

void MailTabForm::on_checkBox_remoteLog_clicked(bool checked)
{
    storeBox(settingkeys::statusMailRemotelog, ui->checkBox_remoteLog, checked);
    sendStatusMailChange();
}

void MailTabForm::on_checkBox_rectimeLog_clicked(bool checked)
{
    storeBox(settingkeys::statusMailRectimeslog, ui->checkBox_rectimeLog, checked);
    sendStatusMailChange();
}

void MailTabForm::on_checkBox_screenshot_clicked(bool checked)
{
    storeBox(settingkeys::statusMailScreenshot, ui->checkBox_screenshot, checked);
    sendStatusMailChange();
}

// Qt unchecks the other button without a click of its own, so only the slot of the clicked button
// runs and has to set up the whole block.
void MailTabForm::on_radioButton_clicked(bool checked)
{
    setAccountFieldsEnabled(!checked);
    // The own account's values stay in the fields but are not shown.
    showAccountFields(false);
    // A changed index sends currentIndexChanged, so None is stored as the authentication too, and
    // an earlier SSL or STARTTLS choice is not kept.
    ui->comboBox_authentication->setCurrentIndex(0);
    // Leaves 465 before that item is disabled below: the box goes from item 1 to item 0, which is
    // port 25. Any other port stays as it is.
    if (checked && ui->comboBox_port->currentIndex() == 1)
        ui->comboBox_port->setCurrentIndex(0);
    setPort465Enabled(!checked);
    storeDefaultServer(checked);
}

// Opens the account fields but brings back no earlier authentication or port. The flag is stored
// inverted, as it tells whether the default server is used.
void MailTabForm::on_radioButton_2_clicked(bool checked)
{
    setAccountFieldsEnabled(checked);
    showAccountFields(true);
    setPort465Enabled(checked);
    storeDefaultServer(!checked);
}

void MailTabForm::on_lineEdit_serverName_textEdited(const QString &text)
{
    settingedit::storeText(settingkeys::mailSmtpServer, ui->lineEdit_serverName, text);
}

void MailTabForm::on_lineEdit_userName_textEdited(const QString &text)
{
    settingedit::storeText(settingkeys::mailSmtpUsername, ui->lineEdit_userName, text);
}

void MailTabForm::on_lineEdit_sender_textEdited(const QString &text)
{
    settingedit::storeText(settingkeys::mailSmtpSender, ui->lineEdit_sender, text);
}

// Runs for every edit, also when the field is emptied. passwordTyped is set before the signal, so
// a receiver asking smtpPasswordTyped already gets true.
void MailTabForm::on_lineEdit_password_textEdited(const QString &text)
{
    passwordTyped = true;
    emit writeSmtpPassword(QStringLiteral("mail/smtpPassword"), text);
}

// Unlike clicked and textEdited, currentIndexChanged is also sent when code changes the index, so
// setCurrentIndex ends up here as well.
void MailTabForm::on_comboBox_authentication_currentIndexChanged(int index)
{
    storeAuthentication(index);
}

// The index alone does not give the number of a port of the user's own, so smtpPort works it out.
void MailTabForm::on_comboBox_port_currentIndexChanged(int)
{
    storePort(smtpPort());
}

void MailTabForm::on_pushButton_sendTestStatusMail_clicked()
{
    emit sendTestMail();
}

// ---- setters ----

void MailTabForm::setStatusMailEnabled(bool on)
{
    // setChecked does not send clicked, so storing and announcing have to be called by hand.
    ui->groupBox_statusMail->setChecked(on);
    storeStatusMailOn(on);
    sendStatusMailChange();
}

// setText does not send textEdited, hence the direct call of the slot. The other text setters do
// the same, except setSmtpPassword.
void MailTabForm::setStatusMailAddress(const QString &text)
{
    ui->lineEdit_statusMailAddress->setText(text);
    on_lineEdit_statusMailAddress_textEdited(text);
}

void MailTabForm::setStatusMailTime(const QTime &time)
{
    ui->timeEdit_statusMailTime->setTime(time);
    on_timeEdit_statusMailTime_userTimeChanged(time);
}

void MailTabForm::setReferenceLog(bool on)
{
    ui->checkBox_referenceLog->setChecked(on);
    on_checkBox_referenceLog_clicked(on);
}

void MailTabForm::setFilesLog(bool on)
{
    ui->checkBox_filesLog->setChecked(on);
    on_checkBox_filesLog_clicked(on);
}

void MailTabForm::setConditionLog(bool on)
{
    ui->checkBox_conditionLog->setChecked(on);
    on_checkBox_conditionLog_clicked(on);
}

void MailTabForm::setRemoteLog(bool on)
{
    ui->checkBox_remoteLog->setChecked(on);
    on_checkBox_remoteLog_clicked(on);
}

void MailTabForm::setRectimeLog(bool on)
{
    ui->checkBox_rectimeLog->setChecked(on);
    on_checkBox_rectimeLog_clicked(on);
}

void MailTabForm::setScreenshot(bool on)
{
    ui->checkBox_screenshot->setChecked(on);
    on_checkBox_screenshot_clicked(on);
}

// Puts the whole account block into the state for one server choice. It does not store that
// choice, since storeDefaultServer calls it to go back to the stored one.
void MailTabForm::applyDefaultServer(bool on)
{
    setAccountFieldsEnabled(!on);
    showAccountFields(!on);
    if (on) {
        ui->comboBox_authentication->setCurrentIndex(0);
        if (ui->comboBox_port->currentIndex() == 1)
            ui->comboBox_port->setCurrentIndex(0);
    }
    setPort465Enabled(!on);
    // A checked exclusive button ignores setChecked(false). When on is false, the first call
    // therefore does nothing, and the second checks radioButton_2, which makes Qt uncheck
    // radioButton.
    ui->radioButton->setChecked(on);
    ui->radioButton_2->setChecked(!on);
}

void MailTabForm::setSmtpDefaultServer(bool on)
{
    applyDefaultServer(on);
    storeDefaultServer(on);
}

void MailTabForm::setSmtpServer(const QString &text)
{
    ui->lineEdit_serverName->setText(text);
    on_lineEdit_serverName_textEdited(text);
}

void MailTabForm::setSmtpUserName(const QString &text)
{
    ui->lineEdit_userName->setText(text);
    on_lineEdit_userName_textEdited(text);
}

void MailTabForm::setSmtpSender(const QString &text)
{
    ui->lineEdit_sender->setText(text);
    on_lineEdit_sender_textEdited(text);
}

void MailTabForm::setSmtpAuthentication(int index)
{
    ui->comboBox_authentication->setCurrentIndex(index);
    on_comboBox_authentication_currentIndexChanged(index);
}

// Shows the port without calling storePort itself. The box never holds more than one item beyond
// the standard ones.
void MailTabForm::showPort(int port)
{
    QComboBox *combo = ui->comboBox_port;
    // A port of the user's own (a provider's 2525) is shown as an item of its own and used as
    // it is; a number that names no port at all becomes the default.
    if (port < 1 || port > 65535)
        port = 25;
    const int standard = port == 25 ? 0 : port == 465 ? 1 : port == 587 ? 2 : -1;
    // For 2525 with three items, a fourth is added at index 3. If 2526 follows, count is 4 and
    // that item is renamed. It stays in the list when a standard port is shown later.
    if (standard < 0) {
        if (combo->count() > standardPorts)
            combo->setItemText(standardPorts, QString::number(port));
        else
            combo->addItem(QString::number(port));
    }
    combo->setCurrentIndex(standard < 0 ? standardPorts : standard);
}

// Repeats the range check of showPort so that the number stored matches the one shown: 0 or 70000
// is shown and stored as 25.
void MailTabForm::setSmtpPort(int port)
{
    showPort(port);
    if (port < 1 || port > 65535)
        port = 25;
    // Needed besides the box's own slot: going from 2525 to 2526 only renames item 3, so the index
    // stays the same and currentIndexChanged is not sent.
    storePort(port);
}

// setText does not send textEdited, so a password set by code is not written out again and
// passwordTyped stays false.
void MailTabForm::setSmtpPassword(const QString &text)
{
    passwordTyped = false;
    ui->lineEdit_password->setText(text);
}

// ---- getters ----

bool MailTabForm::statusMailEnabled() const
{
    return ui->groupBox_statusMail->isChecked();
}
QString MailTabForm::statusMailAddress() const
{
    return ui->lineEdit_statusMailAddress->text();
}
QTime MailTabForm::statusMailTime() const
{
    return ui->timeEdit_statusMailTime->time();
}
bool MailTabForm::referenceLog() const
{
    return ui->checkBox_referenceLog->isChecked();
}
bool MailTabForm::filesLog() const
{
    return ui->checkBox_filesLog->isChecked();
}
bool MailTabForm::conditionLog() const
{
    return ui->checkBox_conditionLog->isChecked();
}
bool MailTabForm::remoteLog() const
{
    return ui->checkBox_remoteLog->isChecked();
}
bool MailTabForm::rectimeLog() const
{
    return ui->checkBox_rectimeLog->isChecked();
}
bool MailTabForm::screenshot() const
{
    return ui->checkBox_screenshot->isChecked();
}
bool MailTabForm::smtpDefaultServer() const
{
    // The two buttons exclude each other, so this one alone tells the choice.
    return ui->radioButton->isChecked();
}
QString MailTabForm::smtpServer() const
{
    return ui->lineEdit_serverName->text();
}
QString MailTabForm::smtpUserName() const
{
    return ui->lineEdit_userName->text();
}
QString MailTabForm::smtpSender() const
{
    return ui->lineEdit_sender->text();
}
QString MailTabForm::smtpPassword() const
{
    return ui->lineEdit_password->text();
}
int MailTabForm::smtpAuthentication() const
{
    return ui->comboBox_authentication->currentIndex();
}

// Inverse of showPort. The standard items go by position, since "25 (default)" is not a plain
// number and toInt would turn it into 0.
int MailTabForm::smtpPort() const
{
    const int index = ui->comboBox_port->currentIndex();
    // The caption of the extra item is just its number, so the text 2525 gives 2525.
    if (index >= standardPorts)
        return ui->comboBox_port->itemText(index).toInt();
    return index == 0 ? 25 : index == 1 ? 465 : 587;
}
