#pragma once

#include "devices/chargervalues.h"

#include <QString>
#include <QStringList>

#include <optional>

// The SMS command language of the station without any station behind it: the phrase table that
// turns a received text into a canonical command, and the checks and texts that the main
// window's executor needs. QtCore only.
namespace smscommands {

// The canonical command of one received text; the text itself when no phrase matches. Nothing
// (std::nullopt) for a start-monitoring message whose periods do not read or are out of range.
std::optional<QString> recognize(const QString &text);

// A USSD code that the station may send: "*", "**", "#", "##" or "*#", digits, then "#" or "*"
// digits "#".
bool isValidUssdCode(const QString &code);
// A phone number as the SMS tab takes it: "+" and digits.
bool isValidPhoneNumber(const QString &number);
// The sender is one of the ";"-separated security numbers (a leading "+" of an entry is ignored,
// case is ignored, empty entries are skipped).
bool isSecurityNumber(const QString &senderNumber, const QString &securityNumbers);

struct Calibration
{
    int integratedRef = 0;
    double referenceFs = -100;
    double referenceSpl = -1;
    double triggerLevel = 0;
    int cableLength = 0;
    int cableType = 0;
};

// The reply to "send calibration": the four channels' values.
QString calibrationText(const Calibration channels[4]);
// The reply to "send battery info" (values must be known: V not NaN).
QString batteryText(const ChargerValues &v);
// "Temperature: ...\nPrecipitation: ..." for the edition type code.
QString conditionText(const QString &editionType, double temperature, double precipitation);

// The reasons a "set calibration" request can be refused, in the order they are checked.
enum class CalibrationRefusal
{
    None,
    Channel,
    Parameter,
    ReferenceFs,
    ReferenceSpl,
    TriggerLevel,
    CableLength,
    CableType,
    MonitoringRunning
};
struct CalibrationRequest
{
    QString parameterText; // after "set calibration ", "," replaced by "."
    CalibrationRefusal refusal = CalibrationRefusal::None;
    int channel = 0;       // 1 to 4
    Calibration values;
};
// Reads the parameters of a "set calibration " command (monitoringRunning is the last check).
CalibrationRequest parseCalibration(const QString &command, bool monitoringRunning);
// The three forms of a refusal's reason: remote log, status bar (after "due to ") and reply
// (after "failed - ").
QString refusalLogText(CalibrationRefusal refusal);
QString refusalStatusText(CalibrationRefusal refusal);
QString refusalReplyText(CalibrationRefusal refusal);

} // namespace smscommands
