#pragma once

#include <QString>
#include <QtGlobal>

// The value tables of the modem view: signal strength, data class and the presentation of the
// modem and SIM states on the welcome page.
namespace modemstate {

// Percent from the modem's signal value 0..31; 99 (unknown) gives 0.
int signalPercent(quint32 value);
// Picture of the signal-strength label for a percentage.
QString signalPicture(int percent);
// "GPRS", "EDGE", "UMTS", "HSPA", "LTE" or empty; the value is compared as a whole.
QString dataClassName(quint32 dataClass);

// Short code and the welcome page's letter for a data-class name (tested as substrings in the
// order HSPA, UMTS, EDGE, GPRS, LTE).
struct DataClassLook
{
    QString code;    // "HSPA", "3G", "EDGE", "G", "4G" or empty
    QString letter;  // "H", "3G", "E", "G", "4G" or empty
    QString tooltip; // "Cellular Data Connection: ..." or empty
};
DataClassLook dataClassLook(const QString &name);
// The letter from the stored short code, as a completed connection shows it (tested in the
// order H, 3G, E, 4G, G).
DataClassLook letterForCode(const QString &code);
// The letter from a data-class name after a registration (order HSPA, UMTS, EDGE, LTE, GPRS).
DataClassLook letterForRegistration(const QString &name);

enum class Row { ModemMissing, RadioOff, NoSim, NotActivated, Locked, NotRegistered, Registered };

struct Presentation
{
    QString tabError; // the cellular tab's error text; empty for a registered modem
    QString simText;  // text of label_SimStatus
    QString style;
    QString icon;
    int panel;
};
// Rows (a) to (f); the registered row takes the provider and data-class name.
Presentation presentation(Row row, const QString &provider = QString(), const QString &dataClass = QString());

// How long the modem's supply is cut for a reset: 75 ms for the Huawei module, 200 ms for the
// SIMCOM SIM7600CE, 550 ms for any other (both texts must match).
int resetPulseMs(const QString &manufacturer, const QString &model);

extern const QString green;
extern const QString orange;
extern const QString red;

} // namespace modemstate
