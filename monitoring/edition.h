#pragma once

#include <QString>

// The station's edition: the type code the IO-Warrior reports ("R", "R+", "Q"; "init" until
// then) and the generation the user chose ("R", "2R", "3R"). These are the texts that follow
// from them.
namespace edition {

enum class Kind
{
    R,
    RPlus,
    Q
};

// "R" and "Q" by name; every other code is treated as R+.
Kind kindOf(const QString &type);

// Generation list: index 0 "R", 1 "2R", anything else "3R".
QString generationForIndex(int index);
// Entry of the generation list for a stored generation: "R" 0, "2R" 1, anything else 2.
int indexForGeneration(const QString &generation);

extern const QString greyStyle;       // the not-available texts
extern const QString greenStyle;      // a hotspot address
extern const QString redStyle;        // no hotspot address
extern const QString notAvailable3Q;  // mobile number, IMEI
extern const QString simNotAvailable; // SIM panel of a 3Q station

// Wi-Fi IP line of the information tab and the two sensor texts of the welcome page.
QString wifiIpText(Kind kind, const QString &generation);
QString sensorText(Kind kind, const QString &generation);

// What the switch does for an edition (widgets a dash in the summary are left out).
struct Features
{
    bool startModem = false;
    bool requestAdcReading = false;
    bool sensorWidgetsEnabled = false;
    QString temperatureIcon;
    QString precipitationIcon;
};
Features featuresOf(Kind kind);

} // namespace edition
