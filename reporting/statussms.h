#pragma once

#include "reporting/statusmail.h"

#include <QString>
#include <QStringList>

// The status SMS: fourteen values from the same snapshot as the status mail, in a labelled
// human-readable form or as ";"-terminated CSV.
namespace statussms {

// "stopped", "21:30-05:45", "... and ...", "ungated" or "30/-15".
QString monitoring(const statusmail::StationState &s);
// Levels with their deviation, joined by "/"; "N/A" for none, empty for more than four channels.
QString referenceLevels(const QString &value, const std::array<double, 4> &expected);
// "dd.MM.yy hh:mm" (human) or "yyyyMMdd hh:mm" (CSV) of a "yyyy-MM-dd hh:mm:ss" text, else "N/A".
QString dateText(const QString &text, bool csv);
// "0", "MNA", "MTO", "LOS", "NOS", "NAS" for the first failure text in the SIM label, else the
// signal strength in percent.
QString signalLevel(const QString &simLabel, int strength);
// "off", "LAN" or the data class of the mobile connection.
QString online(bool online, const QString &cellularStatus, const QString &dataClass);
QString battery(float voltage);

// The fourteen values in their order.
QStringList values(const statusmail::StationState &s, const QString &credit, bool csv);
QString text(const statusmail::StationState &s, const QString &credit, bool humanReadable);

// How the modem stands for a status SMS: ready, without network (worth a retry), or a modem or
// SIM problem.
enum class ModemCondition
{
    Ready,
    NoNetwork,
    Problem
};
ModemCondition modemCondition(const QString &simLabel);

enum class ReceiverCheck
{
    Ok,
    Empty,
    Invalid
};
// Empty text, or a part that is empty or lacks the leading "+"; cleaned is the text without one
// trailing ";".
ReceiverCheck checkReceivers(const QString &text, QString *cleaned);
QString receiverWarning(ReceiverCheck check);

} // namespace statussms
