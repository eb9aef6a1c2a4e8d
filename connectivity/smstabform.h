/*
 * Declares a form whose widgets are the working copy of the SMS settings. The getters read the
 * widgets directly, while the two SmsState members are kept beside them, because a check mark
 * cannot express "not available". Setters and private slots meet in the same store functions,
 * followed by emitStatus or emitRemote.
 */
#pragma once

#include "app/settings/settingkeys.h"
#include "connectivity/cellularstates.h"

#include <QString>
#include <QTime>
#include <QWidget>

class QCheckBox;
class QGroupBox;
class QLabel;
class QLineEdit;
class QPushButton;
class QRadioButton;
class QTimeEdit;
template <typename T> class QFutureWatcher;

// The settings tab of everything the station does by SMS: the daily status SMS, the SMS remote
// control and the advanced settings (service centre, USSD credit code, USSD console). Each
// change is stored at once and announced with a signal.
class SmsTabForm : public QWidget
{
    Q_OBJECT

public:
    explicit SmsTabForm(QWidget *parent = nullptr);
    ~SmsTabForm() override;

    // The setters write to the store as well as to the field, so calling one is a real change of
    // the setting and not just a matter of display.
    void setStatusSmsEnabled(bool on);
    void setStatusSmsNumber(const QString &numbers);
    void setStatusSmsTime(const QTime &time);
    void setStatusSmsFormat(bool humanReadable);
    void setRemoteSmsEnabled(bool on);
    void setRemoteSmsFeedback(bool on);
    void setSecurityNumbers(const QString &numbers);
    void setSmsc(const QString &smsc);
    void setCreditUssdCode(const QString &code);
    void setMobileNumber(const QString &text, const QString &styleSheet);
    // Can switch the tab off but not on again; call it after the other setters.
    void setVigilType(const QString &vigilType, const QString &vigilGeneration);

    QString smsc() const;
    bool statusSmsEnabled() const;
    QString statusSmsNumber() const;
    QTime statusSmsTime() const;
    bool statusSmsHumanReadable() const;
    QString creditUssdCode() const;
    bool remoteSmsEnabled() const;
    bool remoteSmsFeedback() const;
    QString securityNumbers() const;
    // May be SmsNotAvailable while statusSmsEnabled() still returns true.
    SmsState statusSmsState() const { return m_statusSmsState; }
    SmsState remoteSmsState() const { return m_remoteSmsState; }

signals:
    void sendTestSms();
    // user holds the text of the number field, possibly several numbers separated by ';'.
    // csvFormat is false for the human readable form.
    void statusSmsSettingsChanged(SmsState state, QTime time, bool csvFormat, QString user);
    void remoteSmsSettingsChanged(SmsState state, bool feedback, QString user);

private slots:
    // Bound by name: the middle part must equal the object name given in the constructor.
    void on_timeEdit_statusSms_userTimeChanged(const QTime &time);
    void on_lineEdit_statusSmsNumber_textEdited(const QString &text);
    void on_groupBox_statusSms_clicked(bool checked);
    void on_radioButton_toggled(bool checked);
    void on_radioButton_2_toggled(bool checked);
    void on_pushButton_sendTestStatusSms_clicked();
    void on_groupBox_smsRemote_clicked(bool checked);
    void on_checkBox_remoteSmsFeedback_stateChanged(int state);
    void on_lineEdit_remoteSmsNumber_textEdited(const QString &text);
    void on_lineEdit_smsc_textEdited(const QString &text);
    void on_lineEdit_ussdCredit_textEdited(const QString &text);
    void on_pushButton_testCreditCode_clicked();
    void on_pushButton_ussdConsole_clicked();
    void slotUssdFinished();

private:
    void emitStatus();
    void emitRemote();
    // The store functions pass on the result of settingedit. The slots and setters ignore it, as
    // they read the fields again afterwards.
    bool storeStatusTime(const QTime &time);
    bool storeStatusOn(bool on);
    bool storeFormat(bool humanReadable);
    bool storeRemoteOn(bool on);
    bool storeFeedback(bool on);

    QGroupBox *groupBox_statusSms, *groupBox_smsRemote, *groupBox;
    QLineEdit *lineEdit_statusSmsNumber, *lineEdit_remoteSmsNumber, *lineEdit_smsc, *lineEdit_ussdCredit;
    QTimeEdit *timeEdit_statusSms;
    QRadioButton *radioButton, *radioButton_2;
    QPushButton *pushButton_sendTestStatusSms, *pushButton_ussdConsole, *pushButton_testCreditCode;
    QCheckBox *checkBox_remoteSmsFeedback;
    QLabel *label_mobileNumber, *label_creditResult;
    SmsState m_statusSmsState = SmsOff;
    SmsState m_remoteSmsState = SmsOff;
    // Holds the latest credit query; a new test replaces the former one.
    QFutureWatcher<QString> *creditWatcher = nullptr;
};
