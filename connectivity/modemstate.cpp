#include "connectivity/modemstate.h"

namespace modemstate {

const QString green = QStringLiteral("QLabel { color : rgb(122,184,0);}");
const QString orange = QStringLiteral("QLabel { color : orange;}");
const QString red = QStringLiteral("QLabel { color : red;}");

int signalPercent(quint32 value)
{
    if (value == 99)
        return 0;
    return int(double(value) * 100.0 / 31.0);
}

QString signalPicture(int percent)
{
    int q = 5;
    if (percent <= 0 || percent > 100)
        q = 0;
    else if (percent < 20)
        q = 1;
    else if (percent < 40)
        q = 2;
    else if (percent < 60)
        q = 3;
    else if (percent < 80)
        q = 4;
    return QStringLiteral(":/images/quality%1.png").arg(q);
}

QString dataClassName(quint32 dataClass)
{
    switch (dataClass) {
    case 1:
        return QStringLiteral("GPRS");
    case 2:
        return QStringLiteral("EDGE");
    case 4:
        return QStringLiteral("UMTS");
    case 8:
    case 16:
    case 0x80000000u:
        return QStringLiteral("HSPA");
    case 32:
        return QStringLiteral("LTE");
    default:
        return QString();
    }
}

namespace {

DataClassLook look(const QString &code, const QString &letter, const QString &name)
{
    return {code, letter, QStringLiteral("Cellular Data Connection: ") + name};
}

} // namespace

DataClassLook dataClassLook(const QString &name)
{
    if (name.contains(QLatin1String("HSPA")))
        return look(QStringLiteral("HSPA"), QStringLiteral("H"), QStringLiteral("HSPA"));
    if (name.contains(QLatin1String("UMTS")))
        return look(QStringLiteral("3G"), QStringLiteral("3G"), QStringLiteral("UMTS"));
    if (name.contains(QLatin1String("EDGE")))
        return look(QStringLiteral("EDGE"), QStringLiteral("E"), QStringLiteral("EDGE"));
    if (name.contains(QLatin1String("GPRS")))
        return look(QStringLiteral("G"), QStringLiteral("G"), QStringLiteral("GPRS"));
    if (name.contains(QLatin1String("LTE")))
        return look(QStringLiteral("4G"), QStringLiteral("4G"), QStringLiteral("LTE"));
    return {};
}

DataClassLook letterForCode(const QString &code)
{
    if (code.contains(QLatin1Char('H')))
        return look(QStringLiteral("HSPA"), QStringLiteral("H"), QStringLiteral("HSPA"));
    if (code.contains(QLatin1String("3G")))
        return look(QStringLiteral("3G"), QStringLiteral("3G"), QStringLiteral("UMTS"));
    if (code.contains(QLatin1Char('E')))
        return look(QStringLiteral("EDGE"), QStringLiteral("E"), QStringLiteral("EDGE"));
    if (code.contains(QLatin1String("4G")))
        return look(QStringLiteral("4G"), QStringLiteral("4G"), QStringLiteral("LTE"));
    if (code.contains(QLatin1Char('G')))
        return look(QStringLiteral("G"), QStringLiteral("G"), QStringLiteral("GPRS"));
    return {};
}

DataClassLook letterForRegistration(const QString &name)
{
    if (name.contains(QLatin1String("HSPA")))
        return look(QStringLiteral("HSPA"), QStringLiteral("H"), QStringLiteral("HSPA"));
    if (name.contains(QLatin1String("UMTS")))
        return look(QStringLiteral("3G"), QStringLiteral("3G"), QStringLiteral("UMTS"));
    if (name.contains(QLatin1String("EDGE")))
        return look(QStringLiteral("EDGE"), QStringLiteral("E"), QStringLiteral("EDGE"));
    if (name.contains(QLatin1String("LTE")))
        return look(QStringLiteral("4G"), QStringLiteral("4G"), QStringLiteral("LTE"));
    if (name.contains(QLatin1String("GPRS")))
        return look(QStringLiteral("G"), QStringLiteral("G"), QStringLiteral("GPRS"));
    return {};
}

int resetPulseMs(const QString &manufacturer, const QString &model)
{
    if (manufacturer == QLatin1String("Huawei Technologies Co., Ltd.") &&
        model == QLatin1String("HUAWEI Mobile Broadband Module"))
        return 75;
    if (manufacturer == QLatin1String("SIMCOM INCORPORATED") && model == QLatin1String("SIMCOM_SIM7600CE"))
        return 200;
    return 550;
}

Presentation presentation(Row row, const QString &provider, const QString &dataClass)
{
    const QString redIcon = QStringLiteral(":/images/SIMEdit_red.png");
    switch (row) {
    case Row::ModemMissing:
        return {QStringLiteral("Modem not available"), QStringLiteral("Modem\nnot available"), red, redIcon, 2};
    case Row::RadioOff:
        return {QStringLiteral("Modem turned off"), QStringLiteral("Modem\nturned off"), red, redIcon, 2};
    case Row::NoSim:
        return {QStringLiteral("No SIM inserted"), QStringLiteral("No SIM inserted"),
                QStringLiteral("QLabel { color : rgb(130,130,130);}"),
                QStringLiteral(":/images/SIMEdit_notInserted_gray.png"), 3};
    case Row::NotActivated:
        return {QStringLiteral("SIM account not active"), QStringLiteral("SIM account\nnot active"), red, redIcon, 2};
    case Row::Locked:
        return {QStringLiteral("SIM locked"), QStringLiteral("SIM locked"), red, redIcon, 2};
    case Row::NotRegistered:
        return {QStringLiteral("No cellular network connection"), QStringLiteral("No cellular\nnetwork connection"),
                orange, QStringLiteral(":/images/SIMEdit_orange.png"), 1};
    case Row::Registered:
        return {QString(), dataClass.isEmpty() ? provider : provider + QStringLiteral("\n(") + dataClass + QLatin1Char(')'),
                green, QStringLiteral(":/images/SIMEdit_green.png"), 0};
    }
    return {};
}

} // namespace modemstate
