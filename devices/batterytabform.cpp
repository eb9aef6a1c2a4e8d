/*
 * Shows one set of charger values at a time and turns button clicks into requests to connect or
 * disconnect. setData fills the labels and picks the three pictures; setDisconnected replaces them
 * with "N/A" and the pictures for no connection. The button's caption doubles as the connection
 * state: a click only emits a signal, and the caption follows when setConnected or setDisconnected
 * is called.
 */
#include "devices/batterytabform.h"

#include "ui_batterytabform.h"

#include <QMessageBox>
#include <QScrollArea>

#include <cmath>

namespace {

// A number with its unit and no space between; "N/A" for a value the charger did not send.
QString withUnit(float value, int decimals, const char *unit)
{
    // Without this test a missing value would be shown as "nan" with its unit. A value of 13.2
    // with two decimals and "V" gives "13.20V".
    if (std::isnan(value))
        return QStringLiteral("N/A");
    return QString::number(double(value), 'f', decimals) + QLatin1String(unit);
}

QString batteryPicture(float V)
{
    // NaN is tested first because it fails every comparison below and would end up as the full
    // battery.
    if (std::isnan(V))
        return QStringLiteral(":/images/Battery_big_notConnected.png");
    // Each limit belongs to the higher step: 12 V is orange, 12.5 V green and 13.5 V full, while
    // 11.9 V is still red.
    if (V < 12)
        return QStringLiteral(":/images/Battery_big_red.png");
    if (V < 12.5f)
        return QStringLiteral(":/images/Battery_big_orange.png");
    if (V < 13.5f)
        return QStringLiteral(":/images/Battery_big_green.png");
    return QStringLiteral(":/images/Battery_big_full.png");
}

} // namespace

BatteryTabForm::BatteryTabForm(QWidget *parent) : QWidget(parent), ui(new Ui::BatteryTabForm)
{
    // setupUi also connects on_pushButton_connect_clicked by its name, so renaming only the button
    // or only the slot would cut the click off without a compile error.
    ui->setupUi(this);
    // The scroll area only appears when the tab is too small; let the tab page show through.
    ui->scrollArea->viewport()->setAutoFillBackground(false);
    ui->scrollAreaWidgetContents->setAutoFillBackground(false);
    solarIconPath = QStringLiteral(":/images/Solar_notConnected.png");
    batteryIconPath = QStringLiteral(":/images/Battery_big_notConnected.png");
    loadIconPath = QStringLiteral(":/images/Vigil_notConnected.png");
    ui->label_OR->clear();
}

BatteryTabForm::~BatteryTabForm()
{
    delete ui;
}

void BatteryTabForm::on_pushButton_connect_clicked()
{
    if (ui->pushButton_connect->text() == QLatin1String("Connect"))
        emit connect();
    else
        emit disconnect();
}

void BatteryTabForm::setIcons(const QString &solar, const QString &battery, const QString &load)
{
    solarIconPath = solar;
    batteryIconPath = battery;
    loadIconPath = load;
    ui->label_solarIcon->setPixmap(QPixmap(solar));
    ui->label_batteryIcon->setPixmap(QPixmap(battery));
    ui->label_loadIcon->setPixmap(QPixmap(load));
}

void BatteryTabForm::setData(float V, float I, float VPV, float PPV, QString CS, QString OR, QString ERR,
                             QString LOAD, float IL, float MPT, float YT, float MPY, float YY)
{
    ui->label_VPV->setText(withUnit(VPV, 2, "V"));
    ui->label_PPV->setText(withUnit(PPV, 0, "W"));
    ui->label_MPT->setText(withUnit(MPT, 0, "W"));
    ui->label_MPY->setText(withUnit(MPY, 0, "W"));
    ui->label_YT->setText(withUnit(YT, 0, "Wh"));
    ui->label_YY->setText(withUnit(YY, 0, "Wh"));
    ui->label_V->setText(withUnit(V, 2, "V"));
    ui->label_I->setText(withUnit(I, 2, "A"));
    ui->label_CS->setText(CS);
    if (CS == QLatin1String("Off"))
        ui->label_OR->setText(OR);
    else if (CS == QLatin1String("Fault"))
        ui->label_OR->setText(ERR);
    else
        ui->label_OR->clear();
    // NaN in either factor makes the product NaN, which is shown as "N/A". With 12.5 V and 2 A the
    // label reads "25W".
    const float loadPower = V * IL;
    ui->label_IL->setText(withUnit(IL, 2, "A"));
    ui->label_PL->setText(withUnit(loadPower, 0, "W"));
    ui->label_LOAD->setText(LOAD);
    // A missing panel power is not above 100 and so gives the orange picture. The load needs its
    // own NaN test, since NaN < 1 is false and would pick green.
    setIcons(PPV > 100 ? QStringLiteral(":/images/Solar_green.png")
                       : QStringLiteral(":/images/Solar_orange.png"),
             batteryPicture(V),
             loadPower < 1 || std::isnan(loadPower) ? QStringLiteral(":/images/Vigil_orange.png")
                                                    : QStringLiteral(":/images/Vigil_green.png"));
}

void BatteryTabForm::setConnected()
{
    ui->pushButton_connect->setText(QStringLiteral("Disconnect"));
}

void BatteryTabForm::setDisconnected()
{
    ui->pushButton_connect->setText(QStringLiteral("Connect"));
    for (QLabel *label :
         {ui->label_VPV, ui->label_PPV, ui->label_MPT, ui->label_MPY, ui->label_YT, ui->label_YY, ui->label_V,
          ui->label_I, ui->label_CS, ui->label_IL, ui->label_PL, ui->label_LOAD})
        label->setText(QStringLiteral("N/A"));
    ui->label_OR->clear();
    setIcons(QStringLiteral(":/images/Solar_notConnected.png"),
             QStringLiteral(":/images/Battery_notConnected.png"),
             QStringLiteral(":/images/Vigil_notConnected.png"));
}

void BatteryTabForm::comError(QString ErrorString)
{
    QMessageBox box(QMessageBox::Critical, QStringLiteral("Error"), ErrorString, QMessageBox::Ok, this);
    box.setObjectName(QStringLiteral("batteryErrorBox"));
    // exec returns only once the box is closed, but it runs an event loop of its own, so other
    // slots, setData included, can run meanwhile.
    box.exec();
}
