/*
 * Shows the portal settings and stores each edit at once. User edits and the set slots for mode
 * and time meet in storeMode and storeTime, which write to the settings store, put the widgets
 * back when a value is refused, and then report the state by signal. The password takes another
 * path: it is emitted for the credential store, and only two flags are kept here about where its
 * text comes from.
 */
#include "portal/roosttabform.h"

#include "app/settings/settingedit.h"
#include "app/settings/settingsstore.h"

#include "ui_roosttabform.h"

RoostTabForm::RoostTabForm(QWidget *parent)
    : QWidget(parent), ui(new Ui::RoostTabForm)
{
    ui->setupUi(this);
    ui->gridLayout_roost->setColumnStretch(2, 1);
}

RoostTabForm::~RoostTabForm()
{
    delete ui;
}

int RoostTabForm::roostMode() const
{
    // With the group unchecked the radio buttons keep their choice, but the mode is 0.
    if (!ui->groupBox_roost->isChecked())
        return 0;
    return ui->radioButton_continuous->isChecked() ? 1 : 2;
}

QTime RoostTabForm::roostTime() const
{
    return ui->timeEdit_roost->time();
}

QString RoostTabForm::roostPassword() const
{
    return ui->lineEdit_roostPassword->text();
}

void RoostTabForm::report()
{
    // The last argument is the time of the last successful run, not the text of the status label.
    emit roostChanged(ui->groupBox_roost->isChecked(), ui->radioButton_continuous->isChecked(),
                      ui->timeEdit_roost->time(), lastUpdate);
}

// Every edit is stored before anything acts on it: a mode or time the store refuses is set back
// in the tab, and the portal follows the mode in force.
void RoostTabForm::storeMode(int mode)
{
    settingedit::store(settingkeys::roostMode, mode,
                       {ui->groupBox_roost, ui->radioButton_continuous, ui->radioButton_daily, ui->timeEdit_roost},
                       [this](int stored) { showMode(stored); });
    // Both signals come after the store, so a receiver that reads the settings finds the mode in
    // force there.
    report();
    // The mode in force, as stored (an unknown stored mode is passed on as it is).
    emit roostModeChanged(SettingsStore().value(settingkeys::roostMode));
}

void RoostTabForm::showMode(int mode)
{
    if (mode != 0) {
        ui->groupBox_roost->setChecked(true);
        // A mode other than 0 and 1 is shown as daily.
        ui->radioButton_continuous->setChecked(mode == 1);
        ui->radioButton_daily->setChecked(mode != 1);
        ui->timeEdit_roost->setEnabled(mode != 1);
    } else {
        // Off is shown with continuous preselected, so checking the group afterwards gives mode 1.
        ui->groupBox_roost->setChecked(false);
        ui->radioButton_continuous->setChecked(true);
        ui->timeEdit_roost->setEnabled(false);
    }
}

void RoostTabForm::storeTime(const QTime &time)
{
    settingedit::storeTime(settingkeys::roostHour, settingkeys::roostMin, time, {ui->timeEdit_roost},
                           [this](const QTime &stored) { ui->timeEdit_roost->setTime(stored); });
    report();
}

void RoostTabForm::on_groupBox_roost_clicked(bool checked)
{
    int mode = 0;
    if (checked) {
        mode = ui->radioButton_continuous->isChecked() ? 1 : 2;
        ui->timeEdit_roost->setEnabled(mode == 2);
    }
    storeMode(mode);
}

void RoostTabForm::on_radioButton_continuous_clicked(bool checked)
{
    // While the group is off, mode 0 wins over the button.
    const int mode = !ui->groupBox_roost->isChecked() ? 0 : checked ? 1 : 2;
    ui->timeEdit_roost->setEnabled(false);
    storeMode(mode);
}

void RoostTabForm::on_radioButton_daily_clicked(bool checked)
{
    const int mode = !ui->groupBox_roost->isChecked() ? 0 : checked ? 2 : 1;
    ui->timeEdit_roost->setEnabled(true);
    storeMode(mode);
}

void RoostTabForm::on_timeEdit_roost_userTimeChanged(const QTime &time)
{
    storeTime(time);
}

void RoostTabForm::on_lineEdit_roostPassword_textEdited(const QString &text)
{
    // Typed text counts as known at once, without an answer from the credential store.
    passwordKnown = true;
    passwordTyped = true;
    emit writeRoostPassword(QStringLiteral("roost/password"), text);
}

void RoostTabForm::setRoostMode(int mode)
{
    // setChecked emits no clicked signal, so showing the mode does not store it; that takes the
    // second call.
    showMode(mode);
    storeMode(mode);
}

void RoostTabForm::setRoostTime(QTime time)
{
    ui->timeEdit_roost->setTime(time);
    storeTime(time);
}

void RoostTabForm::setRoostPassword(QString password, bool read)
{
    // setText emits no textEdited signal, so a password set by the program is not sent back to the
    // credential store.
    ui->lineEdit_roostPassword->setText(password);
    passwordKnown = read;
    passwordTyped = false;
}

void RoostTabForm::setRoostStatusLabel(QString status, QString style)
{
    ui->label_roostStatus->setText(status);
    ui->label_roostStatus->setStyleSheet(style);
    report();
}

void RoostTabForm::setRoostLastUpdate(QString time)
{
    lastUpdate = time;
    report();
}

void RoostTabForm::setRoostMacLabel(QString mac)
{
    ui->label_mac->setText(mac);
}
