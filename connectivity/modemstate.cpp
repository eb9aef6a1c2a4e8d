/*
 * Translates raw modem values into what the main window shows, and picks the length of the power
 * pulse for a reset. The functions keep no state, so the same arguments give the same answer. A
 * data class passes from number to name in dataClassName, and from name to short code, letter and
 * tooltip in dataClassLook; the stored code leads back to the same look through letterForCode. The
 * three look-ups share firstMatch and differ only in the order of their needles.
 */
#include "connectivity/modemstate.h"

namespace modemstate {

const QString green = QStringLiteral("QLabel { color : rgb(122,184,0);}");
const QString orange = QStringLiteral("QLabel { color : orange;}");
const QString red = QStringLiteral("QLabel { color : red;}");

int signalPercent(quint32 value)
{
    // Without this case 99 would come out as 319 percent.
    if (value == 99)
        return 0;
    // The fraction is cut off: 31 gives 100 and 15 gives 48. A value above 31 exceeds 100, which
    // signalPicture shows as no signal.
    return int(double(value) * 100.0 / 31.0);
}

QString signalPicture(int percent)
{
    int q = 5;
    // Anything outside 1 to 100 gets the empty picture. Each lower bound belongs to the higher
    // picture: 20 gives 2, and 80 to 100 give 5.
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
    // Compares whole values, not single bits: a combination such as 24 has no name and gives an
    // empty string.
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

enum class Kind { Hspa, Umts, Edge, Gprs, Lte };

DataClassLook look(Kind kind)
{
    const auto make = [](const char *code, const char *letter, const char *name) {
        return DataClassLook{QLatin1String(code), QLatin1String(letter),
                             QStringLiteral("Cellular Data Connection: ") + QLatin1String(name)};
    };
    switch (kind) {
    case Kind::Hspa:
        return make("HSPA", "H", "HSPA");
    case Kind::Umts:
        return make("3G", "3G", "UMTS");
    case Kind::Edge:
        return make("EDGE", "E", "EDGE");
    case Kind::Gprs:
        return make("G", "G", "GPRS");
    case Kind::Lte:
        return make("4G", "4G", "LTE");
    }
    return {};
}

struct Needle {
    const char *text;
    Kind kind;
};

// The first needle the text contains decides; each caller's order matters ("G" is in "4G").
template <size_t N>
DataClassLook firstMatch(const QString &text, const Needle (&needles)[N])
{
    for (const Needle &needle : needles) {
        if (text.contains(QLatin1String(needle.text)))
            return look(needle.kind);
    }
    return {};
}

} // namespace

DataClassLook dataClassLook(const QString &name)
{
    // No name here is part of another, so the order decides only when a text holds several of
    // them.
    static const Needle order[] = {
        {"HSPA", Kind::Hspa}, {"UMTS", Kind::Umts}, {"EDGE", Kind::Edge}, {"GPRS", Kind::Gprs}, {"LTE", Kind::Lte}};
    return firstMatch(name, order);
}

DataClassLook letterForCode(const QString &code)
{
    // "4G" has to stand before "G": otherwise the code "4G" would match "G" and show GPRS.
    static const Needle order[] = {
        {"H", Kind::Hspa}, {"3G", Kind::Umts}, {"E", Kind::Edge}, {"4G", Kind::Lte}, {"G", Kind::Gprs}};
    return firstMatch(code, order);
}

DataClassLook letterForRegistration(const QString &name)
{
    // LTE comes before GPRS here, so a text with both gives "4G", where dataClassLook gives "G".
    static const Needle order[] = {
        {"HSPA", Kind::Hspa}, {"UMTS", Kind::Umts}, {"EDGE", Kind::Edge}, {"LTE", Kind::Lte}, {"GPRS", Kind::Gprs}};
    return firstMatch(name, order);
}

int resetPulseMs(const QString &manufacturer, const QString &model)
{
    // Both strings have to match exactly; any other pair, also an empty one, gets the longest
    // pulse.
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
        // The first text is one line for the tab, the second may hold a line break for the welcome
        // page; connectWwanIfWished searches for the second.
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
        // No error text, as this is the good state. An empty data class drops the brackets too,
        // leaving the provider alone.
        return {QString(), dataClass.isEmpty() ? provider : provider + QStringLiteral("\n(") + dataClass + QLatin1Char(')'),
                green, QStringLiteral(":/images/SIMEdit_green.png"), 0};
    }
    return {};
}

} // namespace modemstate
