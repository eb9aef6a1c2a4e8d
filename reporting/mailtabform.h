/*
 * A form widget that shows the settings of a daily mail and its SMTP account and keeps them up to
 * date. Its owner fills it through the setters, reads it through the getters and hears of changes
 * through signals, while the widgets themselves stay private. A setter stores its value as a user
 * edit would, except the one for the password, which only shows it. The slots are connected by
 * name during construction.
 */
#pragma once

#include "app/settings/settingkeys.h"

#include <QStringList>
#include <QTime>
#include <QWidget>

class QAbstractButton;
class QCheckBox;
class QComboBox;
class QGroupBox;
class QLineEdit;
class QPushButton;
class QRadioButton;
class QTimeEdit;

// Settings tab of the daily status mail and its SMTP account. Every change is stored at once;
// the password goes out through writeSmtpPassword and never into the settings store.
class MailTabForm : public QWidget
{
    Q_OBJECT

public:
    explicit MailTabForm(QWidget *parent = nullptr);
    ~MailTabForm() override;

    void setStatusMailEnabled(bool on);
    void setStatusMailAddress(const QString &text);
    void setStatusMailTime(const QTime &time);
    void setReferenceLog(bool on);
    void setFilesLog(bool on);
    void setConditionLog(bool on);
    void setRemoteLog(bool on);
    void setRectimeLog(bool on);
    void setScreenshot(bool on);
    void setSmtpDefaultServer(bool on);
    void setSmtpServer(const QString &text);
    void setSmtpUserName(const QString &text);
    void setSmtpSender(const QString &text);
    void setSmtpAuthentication(int index);
    // Accepts 1 to 65535; any other number is shown and stored as 25.
    void setSmtpPort(int port);
    void setSmtpPassword(const QString &text);

    bool statusMailEnabled() const;
    QString statusMailAddress() const;
    QTime statusMailTime() const;
    bool referenceLog() const;
    bool filesLog() const;
    bool conditionLog() const;
    bool remoteLog() const;
    bool rectimeLog() const;
    bool screenshot() const;
    bool smtpDefaultServer() const;
    QString smtpServer() const;
    QString smtpUserName() const;
    QString smtpSender() const;
    QString smtpPassword() const;
    // Whether the password field shows what the user typed since it was last set.
    bool smtpPasswordTyped() const { return passwordTyped; }
    int smtpAuthentication() const;
    int smtpPort() const;

signals:
    void sendTestMail();
    // Sent after each user edit or setter call that concerns the daily mail, even if the value is
    // the same as before. attachments holds the captions of the ticked boxes, and user carries the
    // text of the address field.
    void statusMailSettingsChanged(bool enabled, QTime time, QStringList attachments, QString user);
    void writeSmtpPassword(QString key, QString password);

private slots:
    // These names follow Qt's on_object_signal pattern and must match the object names given in
    // setUpForm. Renaming one side alone breaks the connection without a compile error.
    void on_groupBox_statusMail_clicked(bool checked);
    void on_lineEdit_statusMailAddress_textEdited(const QString &text);
    void on_timeEdit_statusMailTime_userTimeChanged(const QTime &time);
    void on_checkBox_referenceLog_clicked(bool checked);
    void on_checkBox_filesLog_clicked(bool checked);
    void on_checkBox_conditionLog_clicked(bool checked);
    void on_checkBox_remoteLog_clicked(bool checked);
    void on_checkBox_rectimeLog_clicked(bool checked);
    void on_checkBox_screenshot_clicked(bool checked);
    void on_radioButton_clicked(bool checked);
    void on_radioButton_2_clicked(bool checked);
    void on_lineEdit_serverName_textEdited(const QString &text);
    void on_lineEdit_userName_textEdited(const QString &text);
    void on_lineEdit_sender_textEdited(const QString &text);
    void on_lineEdit_password_textEdited(const QString &text);
    void on_comboBox_authentication_currentIndexChanged(int index);
    void on_comboBox_port_currentIndexChanged(int index);
    void on_pushButton_sendTestStatusMail_clicked();
    void sendStatusMailChange();

private:
    // The items "25 (default)", "465" and "587"; a stored port of another number follows them.
    static constexpr int standardPorts = 3;
    // Defined in the .cpp, so users of this header do not need the widget headers.
    struct Ui;
    // Only typing in the password field sets this to true, and only setSmtpPassword resets it.
    bool passwordTyped = false;
    void setUpForm();
    void setAccountFieldsEnabled(bool enabled);
    void showAccountFields(bool shown);
    void setPort465Enabled(bool enabled);
    void applyDefaultServer(bool on);
    void showPort(int port);
    bool storeBox(const Setting<bool> &setting, QAbstractButton *box, bool on);
    bool storeStatusMailOn(bool on);
    bool storeDefaultServer(bool on);
    bool storeAuthentication(int index);
    bool storePort(int port);

    // Owned by the form: created in the constructor, deleted in the destructor.
    Ui *ui;
};
