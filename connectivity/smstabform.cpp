/*
 * Builds the SMS tab by hand and keeps its fields, the settings store and the rest of the station
 * in step. User edits arrive in the on_... slots, which connectSlotsByName binds by object name;
 * the program uses the set... methods. Both ways write the store first, which may put the old
 * value back into the field, and then emitStatus or emitRemote announce what the fields now hold.
 * The service centre number and the credit code are stored without a signal. The credit test runs
 * on a thread of the USSD pool and comes back to the GUI thread through creditWatcher.
 */
#include "connectivity/smstabform.h"

#include "app/elidedlabel.h"
#include "app/settings/settingkeys.h"
#include "app/settings/settingedit.h"
#include "app/settings/settingsstore.h"
#include "connectivity/ussdconsoledialog.h"
#include "connectivity/ussdrequest.h"
#include "platform/system/waiting.h"

#include <QCheckBox>
#include <QFutureWatcher>
#include <QGridLayout>
#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QRegularExpressionValidator>
#include <QSignalBlocker>
#include <QSpacerItem>
#include <QTimeEdit>
#include <QThreadPool>
#include <QtConcurrent>

namespace {

// Placeholder only: an example of the international form the field takes.
const QString smscExample = QStringLiteral("+491710760000");
// Shows the list form that the validators of both number fields accept: each number with a leading
// +, separated by ';' and without spaces.
const QString numbersPlaceholder = QStringLiteral("+4917012345678;...");

// Gives the widget its object name at creation, because connectSlotsByName later looks up children
// by that name. The parent owns the widget, so nobody deletes it by hand.
template <typename T>
T *named(QWidget *parent, const char *name)
{
    auto *w = new T(parent);
    w->setObjectName(QLatin1String(name));
    return w;
}

QLabel *caption(QWidget *parent, const char *name, const QString &text)
{
    auto *l = named<QLabel>(parent, name);
    l->setText(text);
    return l;
}

// QLineEdit does not take ownership of its validator, so the parent passed here has to keep it
// alive as long as the field.
QRegularExpressionValidator *validator(QObject *parent, const char *pattern)
{
    return new QRegularExpressionValidator(QRegularExpression(QLatin1String(pattern)), parent);
}

} // namespace

SmsTabForm::SmsTabForm(QWidget *parent) : QWidget(parent)
{
    // SmsState travels in the two settings signals. Registering it lets those signals also cross
    // threads through a queued connection, which must be able to copy the argument.
    qRegisterMetaType<SmsState>("SmsState");
    setObjectName(QStringLiteral("SmsTabForm"));
    setWindowTitle(tr("Form"));
    resize(729, 523);
    auto *grid = new QGridLayout(this);

    // Daily status SMS.
    groupBox_statusSms = named<QGroupBox>(this, "groupBox_statusSms");
    groupBox_statusSms->setTitle(tr("Daily Status SMS"));
    groupBox_statusSms->setCheckable(true);
    // A group box made checkable starts checked, so it is unchecked here to agree with the initial
    // SmsOff of m_statusSmsState. While it is unchecked, Qt disables everything inside it, the
    // test button included.
    groupBox_statusSms->setChecked(false);
    auto *status = new QGridLayout(groupBox_statusSms);
    status->addWidget(caption(groupBox_statusSms, "label_16", tr("Receiver Number(s):")), 0, 0);
    lineEdit_statusSmsNumber = named<QLineEdit>(groupBox_statusSms, "lineEdit_statusSmsNumber");
    lineEdit_statusSmsNumber->setPlaceholderText(numbersPlaceholder);
    lineEdit_statusSmsNumber->setToolTip(
        tr("<html><head/><body><p>Receiver's Number(s) for Daily Status SMS.</p><p>Multiple Numbers devided by ';' "
           "are possible. Please input the number(s) in the international format beginning with + (e.g. +49... for a "
           "German provider).</p></body></html>"));
    status->addWidget(lineEdit_statusSmsNumber, 0, 1, 1, 2);
    auto *sendTime = caption(groupBox_statusSms, "label_17", tr("Send Time:"));
    sendTime->setMaximumHeight(100);
    status->addWidget(sendTime, 1, 0);
    timeEdit_statusSms = named<QTimeEdit>(groupBox_statusSms, "timeEdit_statusSms");
    timeEdit_statusSms->setTime(QTime(12, 0));
    status->addWidget(timeEdit_statusSms, 1, 1);
    status->addItem(new QSpacerItem(40, 20, QSizePolicy::Expanding, QSizePolicy::Minimum), 1, 2);
    status->addWidget(caption(groupBox_statusSms, "label_6", tr("Format:")), 3, 0);
    // Both radio buttons need the same parent: Qt makes them exclude each other only among
    // siblings.
    radioButton = named<QRadioButton>(groupBox_statusSms, "radioButton");
    radioButton->setText(tr("Human Readable"));
    radioButton->setToolTip(tr("Send Status SMS in 'Human Readable Interpretation' Format"));
    radioButton->setChecked(true);
    radioButton_2 = named<QRadioButton>(groupBox_statusSms, "radioButton_2");
    radioButton_2->setText(tr("Comma Separated Values"));
    radioButton_2->setToolTip(tr("Send Status SMS in 'Comma Separated Values' Format"));
    status->addWidget(radioButton, 3, 1);
    status->addWidget(radioButton_2, 4, 1);
    status->addItem(new QSpacerItem(40, 20, QSizePolicy::Expanding, QSizePolicy::Minimum), 6, 1);
    pushButton_sendTestStatusSms = named<QPushButton>(groupBox_statusSms, "pushButton_sendTestStatusSms");
    pushButton_sendTestStatusSms->setText(tr("Send Test SMS"));
    pushButton_sendTestStatusSms->setToolTip(tr("Send Test Status SMS now"));
    status->addWidget(pushButton_sendTestStatusSms, 6, 2);
    grid->addWidget(groupBox_statusSms, 0, 0);

    // Remote SMS.
    groupBox_smsRemote = named<QGroupBox>(this, "groupBox_smsRemote");
    groupBox_smsRemote->setTitle(tr("Remote SMS"));
    groupBox_smsRemote->setCheckable(true);
    groupBox_smsRemote->setChecked(false);
    auto *remote = new QGridLayout(groupBox_smsRemote);
    remote->addWidget(caption(groupBox_smsRemote, "label_86", tr("Security Number(s):")), 0, 0);
    lineEdit_remoteSmsNumber = named<QLineEdit>(groupBox_smsRemote, "lineEdit_remoteSmsNumber");
    lineEdit_remoteSmsNumber->setPlaceholderText(numbersPlaceholder);
    lineEdit_remoteSmsNumber->setToolTip(
        tr("<html><head/><body><p>Security Number(s) for SMS Remote.Only these number(s) are allowed to remotely "
           "control Vespera via SMS.</p><p> Multiple Numbers devided by ';' are possible. Please input the number(s) "
           "in the international format beginning with + (e.g. +49... for a German provider).</p></body></html>"));
    remote->addWidget(lineEdit_remoteSmsNumber, 0, 1);
    checkBox_remoteSmsFeedback = named<QCheckBox>(groupBox_smsRemote, "checkBox_remoteSmsFeedback");
    checkBox_remoteSmsFeedback->setText(tr("SMS Feedback"));
    checkBox_remoteSmsFeedback->setToolTip(tr("Enable Feedback SMS for SMS Remote Commands"));
    remote->addWidget(checkBox_remoteSmsFeedback, 1, 1);
    auto *mobileCaption = caption(groupBox_smsRemote, "label_3", tr("Mobile Number:"));
    mobileCaption->setStyleSheet(QStringLiteral("color: rgb(90, 90, 90);"));
    mobileCaption->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
    remote->addWidget(mobileCaption, 2, 0);
    label_mobileNumber = named<QLabel>(groupBox_smsRemote, "label_mobileNumber");
    remote->addWidget(label_mobileNumber, 2, 1);
    grid->addWidget(groupBox_smsRemote, 1, 0);

    // Advanced settings.
    groupBox = named<QGroupBox>(this, "groupBox");
    groupBox->setTitle(tr("Advanced Settings"));
    auto *advanced = new QGridLayout(groupBox);
    auto *smscCaption = caption(groupBox, "label", tr("Number of Short Message Service Center (SMSC):"));
    smscCaption->setToolTip(tr("The SMSC is a part if the  GSM mobile telephone network.\nIts purpose is to store, "
                               "forward and deliver SMS messages.\nTo enable SMS sending please input the SMSC number "
                               "of your SIM card provider."));
    advanced->addWidget(smscCaption, 0, 0);
    lineEdit_smsc = named<QLineEdit>(groupBox, "lineEdit_smsc");
    lineEdit_smsc->setPlaceholderText(smscExample);
    lineEdit_smsc->setToolTip(
        tr("<html><head/><body><p>The SMSC is a part if the GSM mobile telephone network. Its purpose is to store, "
           "forward and deliver SMS messages. To enable SMS sending please input the SMSC number of your SIM card "
           "provider.</p><p>Please input the number in the international format beginning with + (e.g. +49... for a "
           "German provider).</p></body></html>"));
    advanced->addWidget(lineEdit_smsc, 0, 1, 1, 2);
    advanced->addWidget(caption(groupBox, "label_2", tr("Code for USSD Credit Request:")), 1, 0);
    lineEdit_ussdCredit = named<QLineEdit>(groupBox, "lineEdit_ussdCredit");
    lineEdit_ussdCredit->setPlaceholderText(QStringLiteral("*100#"));
    lineEdit_ussdCredit->setToolTip(
        tr("USSD-Code for prepaid credit request.\n\nThis request will be used to send your current SIM card credit in "
           "the daily status SMS and mail.\nIf you do not want to include the SIM card credit in the status messages, "
           "leave this field empty."));
    advanced->addWidget(lineEdit_ussdCredit, 1, 1, 1, 2);
    auto *consoleRow = new QHBoxLayout;
    pushButton_ussdConsole = named<QPushButton>(groupBox, "pushButton_ussdConsole");
    pushButton_ussdConsole->setText(tr("USSD Console"));
    consoleRow->addWidget(pushButton_ussdConsole);
    consoleRow->addItem(new QSpacerItem(40, 20, QSizePolicy::Expanding, QSizePolicy::Minimum));
    advanced->addLayout(consoleRow, 2, 0);
    // A long answer of the network gives way with "..." (whole in the tool tip).
    label_creditResult = named<ElidedLabel>(groupBox, "label_creditResult");
    advanced->addWidget(label_creditResult, 2, 1);
    pushButton_testCreditCode = named<QPushButton>(groupBox, "pushButton_testCreditCode");
    pushButton_testCreditCode->setText(tr("Test Credit Code"));
    advanced->addWidget(pushButton_testCreditCode, 2, 2);
    // One watcher serves all credit tests. It is connected before it gets its first future, so
    // that no finished signal can be missed.
    creditWatcher = new QFutureWatcher<QString>(this);
    connect(creditWatcher, &QFutureWatcher<QString>::finished, this, &SmsTabForm::slotUssdFinished);
    grid->addWidget(groupBox, 2, 0);
    grid->addItem(new QSpacerItem(20, 40, QSizePolicy::Minimum, QSizePolicy::Expanding), 3, 0);

    // One number and up to ten more, so at most eleven. "+4917;+4918" is complete, while "+4917;"
    // is only an intermediate state that the user may type through.
    lineEdit_statusSmsNumber->setValidator(validator(this, "^[+][0-9]+([;][+][0-9]+){0,10}$"));
    lineEdit_remoteSmsNumber->setValidator(validator(this, "^[+][0-9]+([;][+][0-9]+){0,10}$"));
    lineEdit_smsc->setValidator(validator(this, "^[+][0-9]+$"));
    // Prefix (*, **, #, ## or *#), digits, then either # or one more group of digits between * and
    // #. "*100#" and "*100*1#" match; "*100*1*2#" with its third group does not.
    lineEdit_ussdCredit->setValidator(validator(this, "^([*]{1,2}|[#]{1,2}|[*][#])([0-9]+)([#]|[*][0-9]+[#])$"));

    // Each call places its second widget right after its first, so the chain has to be built from
    // front to back. A new field must be linked in between its two neighbours.
    setTabOrder(groupBox_statusSms, lineEdit_statusSmsNumber);
    setTabOrder(lineEdit_statusSmsNumber, timeEdit_statusSms);
    setTabOrder(timeEdit_statusSms, radioButton);
    setTabOrder(radioButton, radioButton_2);
    setTabOrder(radioButton_2, pushButton_sendTestStatusSms);
    setTabOrder(pushButton_sendTestStatusSms, groupBox_smsRemote);
    setTabOrder(groupBox_smsRemote, lineEdit_remoteSmsNumber);
    setTabOrder(lineEdit_remoteSmsNumber, checkBox_remoteSmsFeedback);
    setTabOrder(checkBox_remoteSmsFeedback, lineEdit_smsc);
    setTabOrder(lineEdit_smsc, lineEdit_ussdCredit);
    setTabOrder(lineEdit_ussdCredit, pushButton_ussdConsole);
    setTabOrder(pushButton_ussdConsole, pushButton_testCreditCode);

    // Binds on_<object name>_<signal> slots to the children, so it must come after all widgets are
    // created and named. Renaming a widget or a slot alone cuts the connection without a compile
    // error. Being last also keeps the start values above, such as 12:00 and the checked radio
    // button, from running the slots and overwriting stored settings.
    QMetaObject::connectSlotsByName(this);
}

// The widgets, validators and creditWatcher go with the form as its children. A credit query still
// running is not waited for; its answer is dropped.
SmsTabForm::~SmsTabForm() = default;

// Takes the code as it stands in the field at the click. The text is copied into the task, so
// typing on does not change a running query, and the window stays responsive while the network
// answers.
void SmsTabForm::on_pushButton_testCreditCode_clicked()
{
    // A query still running loses the watcher: only the latest answer is shown.
    creditWatcher->setFuture(
        QtConcurrent::run(ussdRequestPool(), sendUssdRequest, lineEdit_ussdCredit->text()));
}

// Runs in the GUI thread once the query is done, so it may touch the labels.
void SmsTabForm::slotUssdFinished()
{
    // Does not block here, since the future has already finished.
    const QString answer = creditWatcher->result();
    if (answer.startsWith(QLatin1String("USSD-Error"))) {
        label_creditResult->setText(answer);
        label_creditResult->setStyleSheet(QStringLiteral("QLabel { color : red;}"));
        return;
    }
    // Every answer without the error prefix is taken as a credit message, and only the number
    // found in it is shown.
    label_creditResult->setText(QStringLiteral("Credit: ") + extractFirstNumber(answer));
    label_creditResult->setStyleSheet(QStringLiteral("QLabel { color : rgb(122,184,0);}"));
}

// exec() runs its own event loop until the dialog closes, so the answer to a credit test started
// before can still arrive in slotUssdFinished meanwhile.
void SmsTabForm::on_pushButton_ussdConsole_clicked()
{
    UssdConsoleDialog dialog(this);
    dialog.exec();
}

// Reads the widgets and not the caller's values, so a field must be set and stored before this is
// called. The third argument is the CSV flag, the opposite of the human readable flag that
// storeFormat writes.
void SmsTabForm::emitStatus()
{
    emit statusSmsSettingsChanged(m_statusSmsState, timeEdit_statusSms->time(), radioButton_2->isChecked(),
                                  lineEdit_statusSmsNumber->text());
}

// Like emitStatus, it takes the fields as they stand after storing, together with the state that
// storeRemoteOn last read back.
void SmsTabForm::emitRemote()
{
    emit remoteSmsSettingsChanged(m_remoteSmsState, checkBox_remoteSmsFeedback->isChecked(),
                                  lineEdit_remoteSmsNumber->text());
}

// Every edit is stored before it is announced: a change the store refuses is set back in the
// field, so the station only ever acts on what the store holds.
bool SmsTabForm::storeStatusTime(const QTime &time)
{
    // One time is spread over two settings, hour and minute, but is put back into the field as a
    // whole.
    return settingedit::storeTime(settingkeys::statusSmsHour, settingkeys::statusSmsMin, time, {timeEdit_statusSms},
                                  [this](const QTime &stored) { timeEdit_statusSms->setTime(stored); });
}

bool SmsTabForm::storeStatusOn(bool on)
{
    const bool held = settingedit::store(settingkeys::statusSmsOn, on, {groupBox_statusSms},
                                         [this](bool stored) { groupBox_statusSms->setChecked(stored); });
    // Read back from the store instead of taken from the parameter: if switching on was refused,
    // the state stays SmsOff, in line with the box that was set back.
    m_statusSmsState = SettingsStore().value(settingkeys::statusSmsOn) ? SmsOn : SmsOff;
    return held;
}

// A single bool covers both buttons: true is human readable, false is CSV. Both are handed over
// because setting back the old value changes both.
bool SmsTabForm::storeFormat(bool humanReadable)
{
    return settingedit::store(settingkeys::statusSmsFormat, humanReadable, {radioButton, radioButton_2},
                              [this](bool stored) {
                                  radioButton->setChecked(stored);
                                  radioButton_2->setChecked(!stored);
                              });
}

bool SmsTabForm::storeRemoteOn(bool on)
{
    const bool held = settingedit::store(settingkeys::smsRemoteOn, on, {groupBox_smsRemote},
                                         [this](bool stored) { groupBox_smsRemote->setChecked(stored); });
    // Same rule as for the status SMS: the state follows the store and not the wish.
    m_remoteSmsState = SettingsStore().value(settingkeys::smsRemoteOn) ? SmsOn : SmsOff;
    return held;
}

bool SmsTabForm::storeFeedback(bool on)
{
    return settingedit::store(settingkeys::smsRemoteFeedback, on, {checkBox_remoteSmsFeedback},
                              [this](bool stored) { checkBox_remoteSmsFeedback->setChecked(stored); });
}

void SmsTabForm::on_timeEdit_statusSms_userTimeChanged(const QTime &time)
{
    storeStatusTime(time);
    // After a refused time the field already shows the stored one again, so the signal carries
    // that and not the parameter.
    emitStatus();
}

// textEdited comes with each change the user makes, but not from setText, which is why
// setStatusSmsNumber has to store and announce by itself.
void SmsTabForm::on_lineEdit_statusSmsNumber_textEdited(const QString &text)
{
    settingedit::storeText(settingkeys::statusSmsNumber, lineEdit_statusSmsNumber, text);
    emitStatus();
}

// clicked comes from the user only; setChecked, also when it sets a refused change back, does not
// lead here again.
void SmsTabForm::on_groupBox_statusSms_clicked(bool checked)
{
    storeStatusOn(checked);
    emitStatus();
}

void SmsTabForm::on_radioButton_toggled(bool checked)
{
    // The button that is checked now stores the choice; its partner's toggle says the same.
    if (!checked)
        return;
    storeFormat(true);
    emitStatus();
}

// Choosing CSV while human readable is on gives two toggles: radioButton with false, which returns
// at once, and this button with true, which stores false. So one choice is stored and announced
// once.
void SmsTabForm::on_radioButton_2_toggled(bool checked)
{
    if (!checked)
        return;
    storeFormat(false);
    emitStatus();
}

// Carries no settings; the receiver has them from statusSmsSettingsChanged or asks the getters.
void SmsTabForm::on_pushButton_sendTestStatusSms_clicked()
{
    emit sendTestSms();
}

void SmsTabForm::on_groupBox_smsRemote_clicked(bool checked)
{
    storeRemoteOn(checked);
    emitRemote();
}

// stateChanged also fires on setChecked, unlike the clicked signal of the group boxes.
// setRemoteSmsFeedback therefore blocks it.
void SmsTabForm::on_checkBox_remoteSmsFeedback_stateChanged(int state)
{
    storeFeedback(state == Qt::Checked);
    emitRemote();
}

void SmsTabForm::on_lineEdit_remoteSmsNumber_textEdited(const QString &text)
{
    settingedit::storeText(settingkeys::smsRemoteSecNumbers, lineEdit_remoteSmsNumber, text);
    emitRemote();
}

// No signal follows: whoever needs the number asks smsc() or reads the setting.
void SmsTabForm::on_lineEdit_smsc_textEdited(const QString &text)
{
    settingedit::storeText(settingkeys::smsSmsc, lineEdit_smsc, text);
}

// Also without a signal. The test button uses the text of the field, so a code can be tried right
// after typing it.
void SmsTabForm::on_lineEdit_ussdCredit_textEdited(const QString &text)
{
    settingedit::storeText(settingkeys::smsCreditUssd, lineEdit_ussdCredit, text);
}

// The check mark is set first, so that the store can still take it back; the signal comes last
// with the result. No blocker is needed, as setChecked does not emit clicked.
void SmsTabForm::setStatusSmsEnabled(bool on)
{
    groupBox_statusSms->setChecked(on);
    storeStatusOn(on);
    emitStatus();
}

void SmsTabForm::setStatusSmsNumber(const QString &numbers)
{
    lineEdit_statusSmsNumber->setText(numbers);
    settingedit::storeText(settingkeys::statusSmsNumber, lineEdit_statusSmsNumber, numbers);
    emitStatus();
}

// The field has to hold the new time before emitStatus, which reads it from there.
void SmsTabForm::setStatusSmsTime(const QTime &time)
{
    timeEdit_statusSms->setTime(time);
    storeStatusTime(time);
    emitStatus();
}

void SmsTabForm::setStatusSmsFormat(bool humanReadable)
{
    {
        // Without the blockers the toggled slots would store and announce the format, and the
        // lines below would do it a second time. The inner block ends them before storing.
        const QSignalBlocker first(radioButton);
        const QSignalBlocker second(radioButton_2);
        radioButton->setChecked(humanReadable);
        // For CSV this is the line that takes effect: Qt refuses to uncheck the checked button of
        // an exclusive pair, so the line above changes nothing, and checking radioButton_2 then
        // unchecks radioButton.
        radioButton_2->setChecked(!humanReadable);
    }
    storeFormat(humanReadable);
    emitStatus();
}

void SmsTabForm::setRemoteSmsEnabled(bool on)
{
    groupBox_smsRemote->setChecked(on);
    storeRemoteOn(on);
    emitRemote();
}

void SmsTabForm::setRemoteSmsFeedback(bool on)
{
    {
        // Keeps stateChanged from running its slot, which would store and announce the same value
        // once more.
        const QSignalBlocker blocker(checkBox_remoteSmsFeedback);
        checkBox_remoteSmsFeedback->setChecked(on);
    }
    storeFeedback(on);
    emitRemote();
}

// setText does not emit textEdited, so storing and announcing are done here.
void SmsTabForm::setSecurityNumbers(const QString &numbers)
{
    lineEdit_remoteSmsNumber->setText(numbers);
    settingedit::storeText(settingkeys::smsRemoteSecNumbers, lineEdit_remoteSmsNumber, numbers);
    emitRemote();
}

// Stored without a signal, just as when the user types it.
void SmsTabForm::setSmsc(const QString &smsc)
{
    lineEdit_smsc->setText(smsc);
    settingedit::storeText(settingkeys::smsSmsc, lineEdit_smsc, smsc);
}

void SmsTabForm::setCreditUssdCode(const QString &code)
{
    lineEdit_ussdCredit->setText(code);
    settingedit::storeText(settingkeys::smsCreditUssd, lineEdit_ussdCredit, code);
}

// For display only: neither stored nor announced. The caller chooses the style together with the
// text.
void SmsTabForm::setMobileNumber(const QString &text, const QString &styleSheet)
{
    label_mobileNumber->setStyleSheet(styleSheet);
    label_mobileNumber->setText(text);
}

// Takes the whole tab out of use for this one pair of type and generation; any other pair leaves
// it as it is. There is no way back in here, so a later call with another pair does not enable it
// again.
void SmsTabForm::setVigilType(const QString &vigilType, const QString &vigilGeneration)
{
    if (vigilType != QLatin1String("Q") || vigilGeneration != QLatin1String("3R"))
        return;
    // Call this after setStatusSmsEnabled and setRemoteSmsEnabled: each of them sets its state
    // from the store and would replace SmsNotAvailable by SmsOn or SmsOff.
    m_statusSmsState = SmsNotAvailable;
    m_remoteSmsState = SmsNotAvailable;
    for (QGroupBox *g : {groupBox_statusSms, groupBox_smsRemote, groupBox})
        g->setEnabled(false);
    // NoEcho hides the text but does not delete it: text() and the signals below still deliver the
    // numbers, and the store is left untouched.
    for (QLineEdit *e : {lineEdit_statusSmsNumber, lineEdit_remoteSmsNumber, lineEdit_smsc, lineEdit_ussdCredit})
        e->setEchoMode(QLineEdit::NoEcho);
    // Tells the receivers that both functions are unavailable, whatever the boxes show.
    emitStatus();
    emitRemote();
}

QString SmsTabForm::smsc() const
{
    return lineEdit_smsc->text();
}

// This is the check mark alone. It can still be true after setVigilType, so use statusSmsState()
// to learn whether the function is available.
bool SmsTabForm::statusSmsEnabled() const
{
    return groupBox_statusSms->isChecked();
}

QString SmsTabForm::statusSmsNumber() const
{
    return lineEdit_statusSmsNumber->text();
}

QTime SmsTabForm::statusSmsTime() const
{
    return timeEdit_statusSms->time();
}

// The opposite sense of the csvFormat argument in statusSmsSettingsChanged.
bool SmsTabForm::statusSmsHumanReadable() const
{
    return radioButton->isChecked();
}

QString SmsTabForm::creditUssdCode() const
{
    return lineEdit_ussdCredit->text();
}

// As with statusSmsEnabled, this does not reflect SmsNotAvailable; remoteSmsState() does.
bool SmsTabForm::remoteSmsEnabled() const
{
    return groupBox_smsRemote->isChecked();
}

bool SmsTabForm::remoteSmsFeedback() const
{
    return checkBox_remoteSmsFeedback->isChecked();
}

// The raw text of the field: several numbers come as one string with ';' between them, and the
// caller has to split it.
QString SmsTabForm::securityNumbers() const
{
    return lineEdit_remoteSmsNumber->text();
}
