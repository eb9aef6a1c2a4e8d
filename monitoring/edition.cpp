/*
 * Turns the station's type code and generation into the texts, icons and switches its pages show.
 * Callers first map the code to a Kind with kindOf and then ask the other functions, which keep no
 * state and depend only on their arguments. An unknown code or generation gets a default rather
 * than an error.
 */
#include "monitoring/edition.h"

namespace edition {

const QString greyStyle = QStringLiteral("QLabel { color: rgb(130, 130, 130);}");
const QString greenStyle = QStringLiteral("QLabel { color : rgb(122,184,0);}");
const QString redStyle = QStringLiteral("QLabel { color : red;}");
const QString notAvailable3Q = QStringLiteral("Not available for Vigil 3Q");
const QString simNotAvailable = QStringLiteral("Not available\nfor Vigil 3Q");

// A code not yet reported, "init", also ends as RPlus, so the two text functions below return
// nothing for it.
Kind kindOf(const QString &type)
{
    if (type == QLatin1String("R"))
        return Kind::R;
    if (type == QLatin1String("Q"))
        return Kind::Q;
    return Kind::RPlus;
}

QString generationForIndex(int index)
{
    if (index == 0)
        return QStringLiteral("R");
    if (index == 1)
        return QStringLiteral("2R");
    return QStringLiteral("3R");
}

// The way back from generationForIndex: an unknown text gives 2, which maps to "3R", so a round
// trip through both normalises it.
int indexForGeneration(const QString &generation)
{
    if (generation == QLatin1String("R"))
        return 0;
    if (generation == QLatin1String("2R"))
        return 1;
    return 2;
}

namespace {

// The edition name a type-R station of the generation carries; 3R for anything unknown.
QString typeRName(const QString &generation)
{
    if (generation == QLatin1String("R") || generation == QLatin1String("2R"))
        return generation;
    return QStringLiteral("3R");
}

bool olderGeneration(const QString &generation)
{
    return generation == QLatin1String("R") || generation == QLatin1String("2R");
}

} // namespace

// An R station of generation 2R gets "Not available for Vigil 2R", a Q station of it plain "Not
// available"; RPlus gets an empty string.
QString wifiIpText(Kind kind, const QString &generation)
{
    switch (kind) {
    case Kind::R:
        return QStringLiteral("Not available for Vigil ") + typeRName(generation);
    case Kind::Q:
        return olderGeneration(generation) ? QStringLiteral("Not available") : notAvailable3Q;
    case Kind::RPlus:
        break;
    }
    return QString();
}

QString sensorText(Kind kind, const QString &generation)
{
    switch (kind) {
    case Kind::R:
        return QStringLiteral("Not available\nfor Vigil ") + typeRName(generation);
    case Kind::Q:
        return olderGeneration(generation) ? QStringLiteral("Not\navailable")
                                           : QStringLiteral("Not available\nfor Vigil 3Q");
    case Kind::RPlus:
        break;
    }
    return QString();
}

// An R station starts the modem but keeps its sensor widgets off; Q does neither.
Features featuresOf(Kind kind)
{
    Features f;
    f.startModem = kind != Kind::Q;
    f.requestAdcReading = kind == Kind::RPlus;
    f.sensorWidgetsEnabled = kind == Kind::RPlus;
    f.temperatureIcon = f.sensorWidgetsEnabled ? QStringLiteral(":/images/TempEdit_gray.png")
                                               : QStringLiteral(":/images/TempnoEdit_gray.png");
    f.precipitationIcon = f.sensorWidgetsEnabled ? QStringLiteral(":/images/RainEdit_gray.png")
                                                 : QStringLiteral(":/images/RainnoEdit_gray.png");
    return f;
}

} // namespace edition
