#pragma once

#include <QString>
#include <QTime>
#include <QWidget>

namespace Ui {
class RoostTabForm;
}

// The portal page: the link on or off, continuous or daily updating with its time, the portal
// password, the last update or failure, and the station's hardware address. Mode and time are
// stored at once; the password goes to the credential store through the main window.
class RoostTabForm : public QWidget
{
    Q_OBJECT

public:
    explicit RoostTabForm(QWidget *parent = nullptr);
    ~RoostTabForm() override;

signals:
    void roostModeChanged(int mode);
    void roostChanged(bool enabled, bool continuous, QTime time, QString update);
    void writeRoostPassword(QString key, QString password);

public slots:
    // 0 off, 1 continuous, 2 daily, derived from the widgets.
    int roostMode() const;
    QTime roostTime() const;
    QString roostPassword() const;
    void setRoostMode(int mode);
    void setRoostTime(QTime time);
    // read: whether the password comes from the credential store (or an open store without
    // it); a password that could not be read is shown as given but stays unknown.
    void setRoostPassword(QString password, bool read = true);
    // Whether the shown password is the station's: read from the store or entered here.
    bool roostPasswordKnown() const { return passwordKnown; }
    // Whether the password field shows what the user typed since it was last set.
    bool roostPasswordTyped() const { return passwordTyped; }
    void setRoostStatusLabel(QString status, QString style);
    // The time of the last successful status run, which the information tab shows; the status
    // label may show a failure meanwhile.
    void setRoostLastUpdate(QString time);
    void setRoostMacLabel(QString mac);

private slots:
    void on_groupBox_roost_clicked(bool checked);
    void on_radioButton_continuous_clicked(bool checked);
    void on_radioButton_daily_clicked(bool checked);
    void on_timeEdit_roost_userTimeChanged(const QTime &time);
    void on_lineEdit_roostPassword_textEdited(const QString &text);

private:
    void report();
    void storeMode(int mode);
    void showMode(int mode);
    void storeTime(const QTime &time);

    Ui::RoostTabForm *ui;
    QString lastUpdate;
    bool passwordKnown = false;
    bool passwordTyped = false;
};
