/*
 * Turns the text of one remote request into a Decision: which command it is, whether it is
 * refused, the values it carries and the texts for log, status and reply. decide finds the keyword
 * by its prefix, turns away overlong or badly decoded text, splits the rest at blanks and passes
 * the parts to the function of that command. That function checks arguments and station facts in
 * turn and returns at the first failure, so a refusal names one reason. No request leaves state
 * behind for the next, and carrying a decision out is left to the caller.
 */
#include "remote/mqttcommands.h"

#include "monitoring/stationnames.h"

#include <QHash>
#include <QLocale>
#include <QRegularExpression>

namespace mqttcommands {

namespace {

// One row serves both directions: matchKeyword goes from text to keyword, keywordText goes back. A
// text must not be the beginning of a later row's text, or the later command could not be reached:
// a row "mictest" ahead of "mictest_run" would take both.
struct KeywordEntry
{
    Keyword keyword;
    const char *text;
};

// The order of the prefix test: the first match decides.
const KeywordEntry keywordTable[] = {
    {Keyword::WifiStart, "wifi_start"},
    {Keyword::WifiStop, "wifi_stop"},
    {Keyword::Reboot, "reboot"},
    {Keyword::MictestRun, "mictest_run"},
    {Keyword::MictestSet, "mictest_set"},
    {Keyword::BackupRun, "backup_run"},
    {Keyword::BackupSet, "backup_set"},
    {Keyword::ModemReset, "modem_reset"},
    {Keyword::UsgReset, "usg_reset"},
    {Keyword::RecorderKill, "recorder_kill"},
    {Keyword::LocationSet, "location_set"},
    {Keyword::CalibrationSet, "calibration_set"},
    {Keyword::MonitoringStop, "monitoring_stop"},
    {Keyword::MonitoringStart, "monitoring_start"},
    {Keyword::IdSet, "id_set"},
    {Keyword::MonitoringSet, "monitoring_set"},
    {Keyword::MonitoringLoadQcs, "monitoring_loadqcs"},
    {Keyword::MqttSet, "mqtt_set"},
    {Keyword::MeteorologGet, "meteorolog_get"},
    {Keyword::RemotelogGet, "remotelog_get"},
    {Keyword::RectimelogGet, "rectimelog_get"},
    {Keyword::MictestlogGet, "mictestlog_get"},
};

// Starts the reply of each refusal, so the sender can tell it from an accepted command by its
// first characters. The reply "Invalid Request" to an unknown keyword goes without it.
const QString errorPrefix = QStringLiteral("ERROR - ");

// Texts takes log, status and reply in this order. This covers the usual case in which log and
// status read alike; where they differ, the three strings are listed in braces and their order
// matters.
Texts same(const QString &log, const QString &reply)
{
    return {log, log, reply};
}

QString quotedName(const QString &name)
{
    return QLatin1Char('"') + name + QLatin1Char('"');
}

// Empty for a keyword that does not fetch a log. The names do not all follow from the keywords:
// meteorolog_get means conditionlog.txt and mictestlog_get means reference.txt, so the file must
// be looked up here and not derived.
QString logFileOf(Keyword keyword)
{
    switch (keyword) {
    case Keyword::MeteorologGet:
        return QStringLiteral("conditionlog.txt");
    case Keyword::RemotelogGet:
        return QStringLiteral("remotelog.txt");
    case Keyword::RectimelogGet:
        return QStringLiteral("rectimelog.txt");
    case Keyword::MictestlogGet:
        return QStringLiteral("reference.txt");
    default:
        return QString();
    }
}

// Beginning of the log and status text of a refusal of each command.
QString refusalPrefix(Keyword keyword)
{
    // With no default branch, a compiler can warn about a Keyword that is not listed. A keyword
    // without a text here would have refusals whose log and status begin with the bare reason.
    switch (keyword) {
    case Keyword::WifiStart:
        return QStringLiteral("WIFI-HotSpot cannot be started by MQTT command - ");
    case Keyword::WifiStop:
        return QStringLiteral("WIFI-HotSpot cannot be stopped by MQTT command - ");
    case Keyword::Reboot:
        return QStringLiteral("Vigil cannot reboot by MQTT command - ");
    case Keyword::MictestRun:
        return QStringLiteral("Cannot run Microphone Test by MQTT command - ");
    case Keyword::MictestSet:
        return QStringLiteral("Cannot set Microphone Test Settings by MQTT command - ");
    case Keyword::BackupRun:
        return QStringLiteral("Cannot run Backup by MQTT command - ");
    case Keyword::BackupSet:
        return QStringLiteral("Cannot set Backup Settings by MQTT command - ");
    case Keyword::ModemReset:
        return QStringLiteral("Cannot reset Modem by MQTT command - ");
    case Keyword::UsgReset:
        return QStringLiteral("Cannot reset UltraSoundGate by MQTT command - ");
    case Keyword::RecorderKill:
        return QStringLiteral("Cannot kill RECORDER by MQTT command - ");
    case Keyword::LocationSet:
        return QStringLiteral("Cannot set Location by MQTT command - ");
    case Keyword::CalibrationSet:
        return QStringLiteral("Cannot set Calibration by MQTT command - ");
    case Keyword::MonitoringStop:
        return QStringLiteral("Cannot stop Monitoring by MQTT command - ");
    case Keyword::MonitoringStart:
        return QStringLiteral("Start Monitoring by MQTT - Error - ");
    case Keyword::IdSet:
        return QStringLiteral("ID cannot be set by MQTT command - ");
    case Keyword::MonitoringSet:
        return QStringLiteral("Cannot set Monitoring Settings by MQTT command - ");
    case Keyword::MonitoringLoadQcs:
        return QStringLiteral("Cannot load QCS Settings by MQTT command - ");
    case Keyword::MqttSet:
        return QStringLiteral("Cannot set MQTT Settings by MQTT command - ");
    case Keyword::MeteorologGet:
    case Keyword::RemotelogGet:
    case Keyword::RectimelogGet:
    case Keyword::MictestlogGet:
        // One wording for four keywords, with the file name filled in: remotelog_get gives Cannot
        // send "remotelog.txt" by MQTT command, followed by the reason.
        return QStringLiteral("Cannot send ") + quotedName(logFileOf(keyword)) +
               QStringLiteral(" by MQTT command - ");
    case Keyword::None:
        break;
    }
    return QString();
}

// For a request whose parts cannot be taken at all: an unknown key, an argument on a command that
// has none, or text that decide turns away before splitting it.
Texts invalidArgument(Keyword keyword)
{
    return same(refusalPrefix(keyword) + QStringLiteral("Invalid Argument"),
                errorPrefix + QStringLiteral("Invalid Argument"));
}

// key=value parts from the second part on. False at the first part with none of the keys.
bool readArguments(const QStringList &parts, const QStringList &keys, QHash<QString, QString> &values,
                   bool trimAndSkipEmpty = false)
{
    // Part 0 is the keyword, so a request without arguments returns true and leaves values as it
    // was; a caller that needs an argument must test for it. Entries put into values before the
    // call act as defaults until a part replaces them.
    for (int i = 1; i < parts.size(); ++i) {
        QString part = parts.at(i);
        // Without this option two blanks in a row make an empty part, which matches no key and
        // fails the request. With it such parts are passed over, and tabs or a line end around a
        // part are cut off.
        if (trimAndSkipEmpty) {
            part = part.trimmed();
            if (part.isEmpty())
                continue;
        }
        bool known = false;
        for (const QString &key : keys) {
            // The keys include their "=", so the value is the rest of the part and may itself
            // contain "=". It is stored under the spelling in keys, whatever case was sent:
            // "SSID=Cave7" is found as "ssid=". A key sent twice keeps its last value. After
            // "ssid=" alone, a lookup gives empty text, just as for a key that was not sent.
            if (part.startsWith(key, Qt::CaseInsensitive)) {
                values.insert(key, part.mid(key.size()));
                known = true;
                break;
            }
        }
        if (!known)
            return false;
    }
    return true;
}

bool parseDecimalInt(const QString &text, int &value)
{
    // Digits with an optional sign, nothing around them: the value also goes into texts.
    static const QRegularExpression form(QStringLiteral("\\A[+-]?\\d{1,9}\\z"));
    // Nine digits reach 999999999 at most, which a 32-bit int can hold, so toInt cannot overflow.
    // Empty text fails here too, and value is then left untouched.
    if (!form.match(text).hasMatch())
        return false;
    bool ok = false;
    value = text.toInt(&ok, 10);
    return ok;
}

// "", "0" or "1" -> -1, 0, 1; anything else false.
bool parseSwitch(const QString &text, int &value)
{
    // -1 keeps "not sent" apart from "switched off", which mictest_set needs in order to see
    // whether enable was given.
    if (text.isEmpty())
        value = -1;
    else if (text == QLatin1String("0"))
        value = 0;
    else if (text == QLatin1String("1"))
        value = 1;
    else
        return false;
    return true;
}

// The pattern is put together by the caller, so the expression is built on each call instead of
// being kept as a static one as in parseDecimalInt.
bool wholeMatch(const QString &pattern, const QString &text)
{
    // Anchored like a validator's Acceptable: "$" alone would also accept a final line end.
    const QRegularExpression re(QRegularExpression::anchoredPattern(pattern));
    return re.match(text).hasMatch();
}

// Matches one permitted character. The outer parentheses are needed: callers append a count such
// as {2,25}, which then applies to the whole list of alternatives and not just to the last class.
// A blank, quotes, "&" and the backslash are not in the set.
const QString hotspotSigns = QStringLiteral("([0-9]|[A-Z]|[a-z]|[\\[\\]$@^`,:?=\\-+_#!/%;.~{}\\|])");

// A recorder that is still being stopped counts as running, so commands that test this stay
// refused until the stop is over.
bool monitoringRuns(const StationFacts &f)
{
    return f.recorderRunning || f.stopInProgress;
}

QString twoDigits(int n)
{
    // Width 2, filled up with zeros in front: 7 gives "07".
    return QStringLiteral("%1").arg(n, 2, 10, QLatin1Char('0'));
}

// The four numbers are from hour, from minute, to hour and to minute, as parsePeriod stores them:
// {20, 5, 6, 30} gives "20:05-06:30".
QString periodText(const int p[4])
{
    return twoDigits(p[0]) + QLatin1Char(':') + twoDigits(p[1]) + QLatin1Char('-') + twoDigits(p[2]) +
           QLatin1Char(':') + twoDigits(p[3]);
}

// First and last five characters of a period value, each "hh:mm".
bool parsePeriod(const QString &value, int p[4])
{
    // What stands between the two times is not looked at: "20:00-06:00" gives 20, 0, 6, 0. The
    // times are not compared with each other, so a period may run past midnight.
    const QTime from = QTime::fromString(value.left(5), QStringLiteral("hh:mm"));
    const QTime to = QTime::fromString(value.right(5), QStringLiteral("hh:mm"));
    if (!from.isValid() || !to.isValid())
        return false;
    // Written only once both times are valid; a failed call leaves p as it was.
    p[0] = from.hour();
    p[1] = from.minute();
    p[2] = to.hour();
    p[3] = to.minute();
    return true;
}

// The prefix is a parameter because some commands use a wording here that differs from their
// refusalPrefix.
Texts monitoringIsRunning(const QString &prefix)
{
    return same(prefix + QStringLiteral("Monitoring is running"), errorPrefix + QStringLiteral("Monitoring is running"));
}

// Works on a copy and returns it, so a check can end its function with one return. The keyword and
// the values read so far stay in the result, which means a refused Decision may hold an
// out-of-range channel or latitude: test refused before using a value.
Decision refused(Decision d, const Texts &texts)
{
    d.refused = true;
    d.texts = texts;
    return d;
}

// The accepted texts are built by the caller in advance and dropped on a refusal. Even a trailing
// blank counts as an argument, since splitParts then yields a second, empty part: "reboot " is
// refused.
Decision withoutArguments(Decision d, const QStringList &parts, const Texts &accepted)
{
    if (parts.size() > 1)
        return refused(d, invalidArgument(d.keyword));
    d.texts = accepted;
    return d;
}

Decision decideWifiStart(Decision d, const QStringList &parts, const StationFacts &f)
{
    const QString prefix = refusalPrefix(d.keyword);
    // Tested ahead of the arguments, so a station without the hotspot gives this answer even to a
    // malformed request; decideWifiStop has the two checks the other way round. The edition "init"
    // is treated like "R".
    if (f.editionType == QLatin1String("R") || f.editionType == QLatin1String("init"))
        return refused(d, {QStringLiteral("Start WIFI-Hotspot by MQTT - Error - Not available for Vigil R"),
                           prefix + QStringLiteral("WIFI not available for Vigil R"),
                           errorPrefix + QStringLiteral("WIFI not available for Vigil R")});
    const QString ssidKey = QStringLiteral("ssid="), passwordKey = QStringLiteral("password=");
    QHash<QString, QString> v;
    if (!readArguments(parts, {ssidKey, passwordKey}, v))
        return refused(d, invalidArgument(d.keyword));
    d.ssid = v.value(ssidKey);
    d.password = v.value(passwordKey);
    // Both arguments are optional: an empty one skips its check and stays empty in the Decision.
    // Otherwise the SSID needs 2 to 25 of the permitted characters and the password 8 to 25.
    if (!d.ssid.isEmpty() && !wholeMatch(hotspotSigns + QStringLiteral("{2,25}"), d.ssid))
        return refused(d, same(prefix + QStringLiteral("Invalid SSID"), errorPrefix + QStringLiteral("Invalid SSID")));
    if (!d.password.isEmpty() && !wholeMatch(hotspotSigns + QStringLiteral("{8,25}"), d.password))
        return refused(d, same(prefix + QStringLiteral("Invalid Password"),
                               errorPrefix + QStringLiteral("Invalid Password")));
    d.texts = {QStringLiteral("Start WIFI-Hotspot by MQTT"), QStringLiteral("WIFI-HotSpot will be started by MQTT command"),
               QStringLiteral("Starting WIFI-HotSpot")};
    return d;
}

Decision decideWifiStop(Decision d, const QStringList &parts, const StationFacts &f)
{
    if (parts.size() > 1)
        return refused(d, invalidArgument(d.keyword));
    if (f.editionType == QLatin1String("R") || f.editionType == QLatin1String("init"))
        return refused(d, {QStringLiteral("Stop WIFI-Hotspot by MQTT - Error - Not available for Vigil R"),
                           refusalPrefix(d.keyword) + QStringLiteral("WIFI not available for Vigil R"),
                           errorPrefix + QStringLiteral("WIFI not available for Vigil R")});
    d.texts = {QStringLiteral("Stop WIFI-Hotspot by MQTT"), QStringLiteral("WIFI-HotSpot will be stopped by MQTT command"),
               QStringLiteral("Stopping WIFI-HotSpot")};
    return d;
}

// The checks go from the setting to the state of the recorder and then to the test itself. Their
// order decides which reason the sender reads when several apply, for example "disabled" rather
// than "stopped" on a station where both are true.
Decision decideMictestRun(Decision d, const QStringList &parts, const StationFacts &f)
{
    const QString prefix = refusalPrefix(d.keyword);
    if (parts.size() > 1)
        return refused(d, invalidArgument(d.keyword));
    if (!f.micTestEnabled)
        return refused(d, same(prefix + QStringLiteral("Microphone Test is disabled"),
                               errorPrefix + QStringLiteral("Microphone Test disabled")));
    // During an end or the pause before its restart the recorder is coming back: say so.
    if (f.restarting)
        return refused(d, same(prefix + QStringLiteral("Monitoring is restarting"),
                               errorPrefix + QStringLiteral("Monitoring is restarting")));
    // A restart has been answered above, so a stop still in progress here is reported like a
    // recorder that has already stopped.
    if (!f.recorderRunning || f.stopInProgress)
        return refused(d, same(prefix + QStringLiteral("Monitoring is stopped"),
                               errorPrefix + QStringLiteral("Monitoring stopped")));
    if (f.micTestLock)
        return refused(d, same(prefix + QStringLiteral("Test is already running"),
                               errorPrefix + QStringLiteral("Microphone Test already running")));
    if (!f.recorderRunsMicTest)
        return refused(d, same(prefix + QStringLiteral("Not supported by RECORDER version ") + f.recorderVersion,
                               errorPrefix + QStringLiteral("Microphone Test not supported by RECORDER version ") +
                                   f.recorderVersion));
    d.texts = {QStringLiteral("Run Microphone Test by MQTT"), QStringLiteral("Run Microphone Test by MQTT command"),
               QStringLiteral("Running Microphone Test")};
    return d;
}

// The checks shared by mictest_set and backup_set: the arguments, a missing one, time, enable.
bool readTimedSwitch(Decision &d, const QStringList &parts, const QStringList &keys, QHash<QString, QString> &v)
{
    const QString prefix = refusalPrefix(d.keyword);
    // On false, d is already the finished refusal and the caller returns it as it is. The list in
    // keys must contain "time=" and "enable=" in exactly this spelling, because the lookups below
    // use it.
    if (!readArguments(parts, keys, v)) {
        d = refused(d, invalidArgument(d.keyword));
        return false;
    }
    // Catches a request that has nothing but the keyword, which readArguments accepts.
    if (parts.size() < 2) {
        d = refused(d, same(prefix + QStringLiteral("Missing Argument"), errorPrefix + QStringLiteral("Missing Argument")));
        return false;
    }
    const QString time = v.value(QStringLiteral("time="));
    // An empty or absent time is no error and leaves d.time alone, so the switch can be sent by
    // itself: "backup_set enable=1" passes with no time.
    if (!time.isEmpty()) {
        d.time = parseClockTime(time);
        if (!d.time.isValid()) {
            d = refused(d, same(prefix + QStringLiteral("Invalid Time"), errorPrefix + QStringLiteral("Invalid Time")));
            return false;
        }
    }
    if (!parseSwitch(v.value(QStringLiteral("enable=")), d.enable)) {
        d = refused(d, same(prefix + QStringLiteral("Invalid Enable Argument"),
                            errorPrefix + QStringLiteral("Invalid Enable Argument")));
        return false;
    }
    return true;
}

Decision decideMictestSet(Decision d, const QStringList &parts, const StationFacts &f)
{
    const QString prefix = refusalPrefix(d.keyword);
    QHash<QString, QString> v;
    if (!readTimedSwitch(d, parts, {QStringLiteral("time="), QStringLiteral("enable="), QStringLiteral("atstart=")}, v))
        return d;
    const QString atstart = v.value(QStringLiteral("atstart="));
    // Tests whether enable was sent, not what it says: "mictest_set atstart=1" is refused here,
    // while "mictest_set enable=0 atstart=1" goes on. readTimedSwitch must have set d.enable
    // before this line.
    if (!atstart.isEmpty() && d.enable < 0)
        return refused(d, same(prefix + QStringLiteral("Atstart Argument requires Enable Argument"),
                               errorPrefix + QStringLiteral("Atstart Argument requires Enable Argument")));
    if (!parseSwitch(atstart, d.atstart))
        return refused(d, same(prefix + QStringLiteral("Invalid Atstart Argument"),
                               errorPrefix + QStringLiteral("Invalid Atstart Argument")));
    // Comes after the argument checks, so a faulty argument is reported as such even while the
    // recorder runs.
    if (monitoringRuns(f))
        return refused(d, monitoringIsRunning(QStringLiteral("Cannot set Microphone Test by MQTT command - ")));
    d.texts = {QStringLiteral("Microphone Test is set by MQTT"), QStringLiteral("Microphone Test is set by MQTT command"),
               QStringLiteral("Setting Microphone Test")};
    return d;
}

Decision decideBackupRun(Decision d, const QStringList &parts, const StationFacts &f)
{
    const QString prefix = refusalPrefix(d.keyword);
    if (parts.size() > 1)
        return refused(d, invalidArgument(d.keyword));
    // Presence is settled before the free space is judged; in the other order an absent drive
    // could be reported as a full one.
    if (!f.backupDrivePresent)
        return refused(d, same(prefix + QStringLiteral("No backup drive D:/ detected"),
                               errorPrefix + QStringLiteral("No backup drive D:/ detected")));
    // 0.005 GiB is a little over 5 MiB. Written as a negated ">", the test also refuses a NaN,
    // which a plain "<=" would let pass.
    if (!(f.backupDriveFreeGiB > 0.005))
        return refused(d, same(prefix + QStringLiteral("No free disc space on backup drive D:/"),
                               errorPrefix + QStringLiteral("No free disc space on backup drive D:/")));
    // A second copy into the same folder would race the first one.
    if (f.backupBusy)
        return refused(d, same(prefix + QStringLiteral("Backup is already running"),
                               errorPrefix + QStringLiteral("Backup already running")));
    d.texts = {QStringLiteral("Run Backup by MQTT"), QStringLiteral("Run Backup by MQTT command"),
               QStringLiteral("Running Backup")};
    return d;
}

// Takes no station facts: unlike mictest_set, this command is accepted while monitoring runs.
Decision decideBackupSet(Decision d, const QStringList &parts)
{
    QHash<QString, QString> v;
    if (!readTimedSwitch(d, parts, {QStringLiteral("time="), QStringLiteral("enable=")}, v))
        return d;
    d.texts = {QStringLiteral("Backup is set by MQTT"), QStringLiteral("Backup is set by MQTT command"),
               QStringLiteral("Setting Backup")};
    return d;
}

Decision decideModemReset(Decision d, const QStringList &parts, const StationFacts &f)
{
    if (parts.size() > 1)
        return refused(d, invalidArgument(d.keyword));
    // The lock turns away a second reset while the first is still at work. It is tested ahead of
    // the outputs, so a repeated request gets this reason first.
    if (f.modemResetLock)
        return refused(d, same(refusalPrefix(d.keyword) + QStringLiteral("Modem Reset already executing"),
                               errorPrefix + QStringLiteral("Modem Reset already executing")));
    // The string is empty when there is no obstacle and otherwise holds the reason, which goes
    // word for word into the texts.
    if (!f.outputsUnavailable.isEmpty())
        return refused(d, actionFailed(d.keyword, f.outputsUnavailable));
    d.texts = {QStringLiteral("Reset Modem by MQTT"), QStringLiteral("Reset Modem by MQTT command"),
               QStringLiteral("Resetting Modem")};
    return d;
}

Decision decideUsgReset(Decision d, const QStringList &parts, const StationFacts &f)
{
    const QString prefix = refusalPrefix(d.keyword);
    if (parts.size() > 1)
        return refused(d, invalidArgument(d.keyword));
    // Tested ahead of the reset's own state, so as long as monitoring runs or is being stopped,
    // the sender reads that reason even if a reset is also under way.
    if (monitoringRuns(f))
        return refused(d, {prefix + QStringLiteral("Monitoring is running"),
                           QStringLiteral("Cannot rest UltraSoundGate by MQTT command - Monitoring is running"),
                           errorPrefix + QStringLiteral("Monitoring is running")});
    // The sense is opposite to modemResetLock: here true means that a new reset may begin.
    if (!f.usgResetIdle)
        return refused(d, same(prefix + QStringLiteral("UltraSoundGate Reset already executing"),
                               errorPrefix + QStringLiteral("UltraSoundGate Reset already executing")));
    if (!f.outputsUnavailable.isEmpty())
        return refused(d, actionFailed(d.keyword, f.outputsUnavailable));
    d.texts = {QStringLiteral("Reset UltraSoundGate by MQTT"), QStringLiteral("Reset UltraSoundGate by MQTT command"),
               QStringLiteral("Resetting UltraSoundGate")};
    return d;
}

Decision decideRecorderKill(Decision d, const QStringList &parts, const StationFacts &f)
{
    if (parts.size() > 1)
        return refused(d, invalidArgument(d.keyword));
    // Looks at recorderRunning alone and not at monitoringRuns, so a recorder that is being
    // stopped but still runs can be killed.
    if (!f.recorderRunning)
        return refused(d, same(refusalPrefix(d.keyword) + QStringLiteral("RECORDER is not running"),
                               errorPrefix + QStringLiteral("RECORDER is not running")));
    d.texts = {QStringLiteral("Kill RECORDER by MQTT"), QStringLiteral("Kill RECORDER by MQTT command"),
               QStringLiteral("Killing RECORDER")};
    return d;
}

Decision decideLocationSet(Decision d, const QStringList &parts, const StationFacts &f)
{
    const QString prefix = refusalPrefix(d.keyword);
    const QString latKey = QStringLiteral("lat="), longKey = QStringLiteral("long=");
    QHash<QString, QString> v;
    if (!readArguments(parts, {latKey, longKey}, v))
        return refused(d, invalidArgument(d.keyword));
    // Both coordinates are needed, and an empty one counts as missing: "location_set lat=52.5"
    // ends here.
    if (v.value(latKey).isEmpty() || v.value(longKey).isEmpty())
        return refused(d, same(prefix + QStringLiteral("Missing Argument"), errorPrefix + QStringLiteral("Missing Argument")));
    // parseNumber fills d.latitude for the range test, so it has to stand on the left of the "||".
    // The limits belong to the range: 90 passes, 90.1 is refused. The longitude below follows the
    // same pattern.
    if (!parseNumber(v.value(latKey), d.latitude) || !(d.latitude >= -90 && d.latitude <= 90))
        return refused(d, same(prefix + QStringLiteral("Invalid Latitude"), errorPrefix + QStringLiteral("Invalid Latitude")));
    if (!parseNumber(v.value(longKey), d.longitude) || !(d.longitude >= -180 && d.longitude <= 180))
        return refused(d, same(prefix + QStringLiteral("Invalid Longitude"), errorPrefix + QStringLiteral("Invalid Longitude")));
    if (monitoringRuns(f))
        return refused(d, monitoringIsRunning(prefix));
    d.texts = {QStringLiteral("Location is set by MQTT"), QStringLiteral("Location is set by MQTT command"),
               QStringLiteral("Setting Location")};
    return d;
}

Decision decideCalibrationSet(Decision d, const QStringList &parts, const StationFacts &f)
{
    const QString prefix = refusalPrefix(d.keyword);
    // Holds d by reference, so a refusal carries the values read up to the moment of the call. The
    // same words follow both prefixes.
    const auto fail = [&](const QString &what) {
        return refused(d, same(prefix + what, errorPrefix + what));
    };
    const QString ch = QStringLiteral("ch="), trigger = QStringLiteral("triggerLevel="),
                  spl = QStringLiteral("referenceSpl="), fs = QStringLiteral("referenceFs="),
                  integrated = QStringLiteral("integratedRef="), length = QStringLiteral("cableLength="),
                  type = QStringLiteral("cableType=");
    QHash<QString, QString> v;
    // Cable length and cable type may be left out: the "0" entered here stays when no part names
    // the key. A part with nothing after the "=", such as "cableLength=", replaces it with empty
    // text and is refused further down.
    v.insert(length, QStringLiteral("0"));
    v.insert(type, QStringLiteral("0"));
    // The last argument allows extra blanks between the parts of this command, which the other
    // commands refuse.
    if (!readArguments(parts, {ch, trigger, spl, fs, integrated, length, type}, v, true))
        return refused(d, invalidArgument(d.keyword));
    if (v.value(ch).isEmpty())
        return fail(QStringLiteral("Missing ch Argument"));
    // Channels count from 1 to 4, so 0 is refused as well as 5. The same range applies in
    // monitoring_set.
    if (!parseDecimalInt(v.value(ch), d.channel) || d.channel < 1 || d.channel > 4)
        return fail(QStringLiteral("Invalid ch Argument"));
    if (v.value(integrated).isEmpty())
        return fail(QStringLiteral("Missing integratedRef Argument"));
    // Read ahead of referenceSpl, because its value decides whether that argument is needed.
    if (!parseDecimalInt(v.value(integrated), d.integratedRef) || (d.integratedRef != 0 && d.integratedRef != 1))
        return fail(QStringLiteral("Invalid integratedRef Argument"));
    if (v.value(fs).isEmpty())
        return fail(QStringLiteral("Missing referenceFs Argument"));
    // The lower limit is included, the upper one is not: -100 and -20 pass, 0 is refused.
    if (!parseNumber(v.value(fs), d.referenceFs) || !(d.referenceFs >= -100 && d.referenceFs < 0))
        return fail(QStringLiteral("Invalid referenceFs Argument"));
    // With integratedRef=1 the sender must supply referenceSpl, above 0 and up to 200; if it is
    // absent, parseNumber fails on the empty text and the reply says invalid, not missing. With
    // integratedRef=0 the value is fixed at 96, and a referenceSpl that was sent is ignored
    // without being checked.
    if (d.integratedRef == 1) {
        if (!parseNumber(v.value(spl), d.referenceSpl) || !(d.referenceSpl > 0 && d.referenceSpl <= 200))
            return fail(QStringLiteral("Invalid referenceSpl Argument"));
    } else {
        d.referenceSpl = 96;
    }
    if (v.value(trigger).isEmpty())
        return fail(QStringLiteral("Missing triggerLevel Argument"));
    if (!parseNumber(v.value(trigger), d.triggerLevel) || !(d.triggerLevel > 0 && d.triggerLevel <= 200))
        return fail(QStringLiteral("Invalid triggerLevel Argument"));
    // Whole numbers from 0 to 200 only: "12.5" does not fit the form of parseDecimalInt and is
    // refused.
    if (!parseDecimalInt(v.value(length), d.cableLength) || d.cableLength < 0 || d.cableLength > 200)
        return fail(QStringLiteral("Invalid cableLength Argument"));
    if (!parseDecimalInt(v.value(type), d.cableType) || (d.cableType != 0 && d.cableType != 1))
        return fail(QStringLiteral("Invalid cableType Argument"));
    // As in location_set, the running recorder is the last reason tested, after each argument has
    // been found valid.
    if (monitoringRuns(f))
        return refused(d, monitoringIsRunning(prefix));
    d.texts = {QStringLiteral("Calibration is set by MQTT"), QStringLiteral("Calibration is set by MQTT command"),
               QStringLiteral("Setting Calibration")};
    return d;
}

Decision decideIdSet(Decision d, const QStringList &parts, const StationFacts &f)
{
    const QString prefix = refusalPrefix(d.keyword);
    const QString key = QStringLiteral("id=");
    QHash<QString, QString> v;
    if (!readArguments(parts, {key}, v))
        return refused(d, invalidArgument(d.keyword));
    d.id = v.value(key);
    // Tested ahead of detectorIdProblem, so that an absent ID is reported as missing and not as
    // invalid. An ID cannot contain a blank, since splitParts would cut it there.
    if (d.id.isEmpty())
        return refused(d, same(prefix + QStringLiteral("Missing Argument"), errorPrefix + QStringLiteral("Missing Argument")));
    // The file-name characters, and control characters, which the INI line and the file names of
    // the recordings cannot carry either.
    if (!stationnames::detectorIdProblem(d.id).isEmpty())
        return refused(d, same(prefix + QStringLiteral("Invalid ID Argument"),
                               errorPrefix + QStringLiteral("Invalid ID Argument")));
    if (monitoringRuns(f))
        return refused(d, monitoringIsRunning(QStringLiteral("Cannot set ID by MQTT command - ")));
    d.texts = {QStringLiteral("ID is set by MQTT"), QStringLiteral("ID is set by MQTT command"), QStringLiteral("Setting ID")};
    return d;
}

// Two forms share this command: dir alone sets the base directory, ch together with name sets the
// name of one channel. Other mixes are refused, such as ch without name or dir with name. An empty
// value counts as absent, so "monitoring_set dir=C:/rec ch=" is taken as the first form.
Decision decideMonitoringSet(Decision d, const QStringList &parts, const StationFacts &f)
{
    const QString setSet = QStringLiteral("Cannot set set Monitoring Settings by MQTT command - ");
    const QString dirKey = QStringLiteral("dir="), chKey = QStringLiteral("ch="), nameKey = QStringLiteral("name=");
    QHash<QString, QString> v;
    if (!readArguments(parts, {dirKey, chKey, nameKey}, v))
        return refused(d, invalidArgument(d.keyword));
    const QString dir = v.value(dirKey), ch = v.value(chKey), name = v.value(nameKey);
    if (dir.isEmpty() && ch.isEmpty() && name.isEmpty())
        return refused(d, same(setSet + QStringLiteral("Missing Argument"), errorPrefix + QStringLiteral("Missing Argument")));
    // Stands before the values are examined, unlike in location_set or id_set: while monitoring
    // runs, even an unusable directory is answered with "Monitoring is running".
    if (monitoringRuns(f))
        return refused(d, monitoringIsRunning(refusalPrefix(d.keyword)));
    if (!dir.isEmpty() && ch.isEmpty() && name.isEmpty()) {
        // Empty text is how remoteBaseDirectory reports a refusal. On success the Decision carries
        // the normalised path, not the text as sent.
        d.directory = remoteBaseDirectory(dir);
        if (d.directory.isEmpty())
            return refused(d, invalidDirTexts());
        d.texts = {QStringLiteral("Monitoring Directory is set by MQTT"),
                   QStringLiteral("Monitoring Directory is set by MQTT command"),
                   QStringLiteral("Setting Monitoring Directory")};
        return d;
    }
    // What gets past this line has ch and name set and no dir, so the rest can use both without
    // testing them again.
    if (!dir.isEmpty() || ch.isEmpty() || name.isEmpty())
        return refused(d, same(setSet + QStringLiteral("Invalid Arguments"), errorPrefix + QStringLiteral("Invalid Arguments")));
    if (!parseDecimalInt(ch, d.channel) || d.channel < 1 || d.channel > 4)
        return refused(d, same(QStringLiteral("Cannot set Calibration by MQTT command - Invalid ch Argument"),
                               errorPrefix + QStringLiteral("Invalid ch Argument")));
    // The name becomes a folder below the base directory and an INI value: the same rule as the
    // channel field of the form.
    if (!stationnames::channelNameProblem(name).isEmpty())
        return refused(d, same(setSet + QStringLiteral("Invalid name Argument"),
                               errorPrefix + QStringLiteral("Invalid name Argument")));
    d.channelName = name;
    // The texts show ch as it was sent, while d.channel holds the number: "ch=02" is announced as
    // channel 02 and stored as 2.
    d.texts = {QStringLiteral("Channel Name of Channel ") + ch + QStringLiteral(" is set by MQTT"),
               QStringLiteral("Channel Name of Channel ") + ch + QStringLiteral(" is set by MQTT command"),
               QStringLiteral("Setting Name of Channel ") + ch};
    return d;
}

Decision decideMqttSet(Decision d, const QStringList &parts)
{
    const QString setSet = QStringLiteral("Cannot set set MQTT Settings by MQTT command - ");
    const QString key = QStringLiteral("sendWavs=");
    QHash<QString, QString> v;
    if (!readArguments(parts, {key}, v))
        return refused(d, invalidArgument(d.keyword));
    const QString value = v.value(key);
    // This is the only argument of the command, so an empty value is an error here and does not
    // mean "leave as it is", as it does in parseSwitch.
    if (value.isEmpty())
        return refused(d, same(setSet + QStringLiteral("Missing Argument"), errorPrefix + QStringLiteral("Missing Argument")));
    if (value != QLatin1String("0") && value != QLatin1String("1"))
        return refused(d, same(setSet + QStringLiteral("Invalid sendWavs Argument"),
                               errorPrefix + QStringLiteral("Invalid sendWavs Argument")));
    // Only "0" and "1" get this far, so one comparison settles both.
    d.sendWavs = value == QLatin1String("1");
    if (d.sendWavs)
        d.texts = same(QStringLiteral("WAV sending is activated by MQTT"), QStringLiteral("Activating WAV sending"));
    else
        d.texts = same(QStringLiteral("WAV sending is deactivated by MQTT"), QStringLiteral("Deactivating WAV sending"));
    return d;
}

Decision decideMonitoringStop(Decision d, const QStringList &parts)
{
    if (parts.size() > 1)
        return refused(d, invalidArgument(d.keyword));
    // Whether there is anything to stop is the recorder control's to decide (stopRefused).
    d.texts = {QStringLiteral("Stop Monitoring by MQTT"), QStringLiteral("Stop Monitoring by MQTT command"),
               QStringLiteral("Stopping Monitoring")};
    return d;
}

Decision decideMonitoringStart(Decision d, const QStringList &parts)
{
    // Two blanks after "Error -" in these texts, as the station has always written them.
    const QString wide = QStringLiteral("Start Monitoring by MQTT - Error -  ");
    const QString p1Key = QStringLiteral("period1="), p2Key = QStringLiteral("period2="),
                  relKey = QStringLiteral("relPeriod=");
    QHash<QString, QString> v;
    if (!readArguments(parts, {p1Key, p2Key, relKey}, v))
        return refused(d, invalidArgument(d.keyword));
    // An argument that is absent or empty arrives here as empty text; which of the three are
    // filled decides the mode further down.
    const QString p1 = v.value(p1Key), p2 = v.value(p2Key), rel = v.value(relKey);
    // relPeriod cannot be combined with a period. Settling this first lets the choice of the mode
    // below test rel alone.
    if (!rel.isEmpty() && (!p1.isEmpty() || !p2.isEmpty()))
        return refused(d, same(wide + QStringLiteral("Invalid Arguments"), errorPrefix + QStringLiteral("Invalid Arguments")));
    if (!p1.isEmpty() && !parsePeriod(p1, d.period1))
        return refused(d, same(wide + QStringLiteral("Invalid period1 Argument"),
                               errorPrefix + QStringLiteral("Invalid period1 Argument")));
    if (!p2.isEmpty() && !parsePeriod(p2, d.period2))
        return refused(d, same(wide + QStringLiteral("Invalid period2 Argument"),
                               errorPrefix + QStringLiteral("Invalid period2 Argument")));
    if (!rel.isEmpty()) {
        // Exactly one slash is required: "-30/15" gives startDelay -30 and stopDelay 15, while
        // "30" and "1/2/3" are refused.
        const QStringList delays = rel.split(QLatin1Char('/'));
        if (delays.size() != 2)
            return refused(d, same(wide + QStringLiteral("Invalid relPeriod Argument"),
                                   errorPrefix + QStringLiteral("Invalid relPeriod Argument")));
        // Not a number counts as 0; the delay fields hold them to -720..720.
        d.startDelay = delays.at(0).toInt();
        d.stopDelay = delays.at(1).toInt();
    }
    // The start check, and whether the start waits for the devices, are the recorder control's.
    if (!rel.isEmpty()) {
        // The texts are made from the numbers as read, not from the text as sent: "relPeriod=x/15"
        // is announced as 0/15.
        d.mode = StartMode::Relative;
        const QString delays = QString::number(d.startDelay) + QLatin1Char('/') + QString::number(d.stopDelay);
        d.texts = same(QStringLiteral("Start Monitoring relativ to Sunset and Sunrise with ") + delays +
                           QStringLiteral(" by MQTT"),
                       QStringLiteral("Starting Monitoring relativ to Sunset and Sunrise with ") + delays);
    } else if (!p1.isEmpty() && !p2.isEmpty()) {
        // Both periods are shown in the two-digit form of periodText, in the order period1,
        // period2, even if period2 is the earlier one.
        d.mode = StartMode::TwoPeriods;
        const QString both = periodText(d.period1) + QStringLiteral(" and ") + periodText(d.period2);
        d.texts = same(QStringLiteral("Start Monitoring by MQTT: ") + both, QStringLiteral("Starting Monitoring with ") + both);
    } else if (!p1.isEmpty() || !p2.isEmpty()) {
        d.mode = StartMode::OnePeriod;
        // In the mode OnePeriod the period is found in period1, whichever key was used. A lone
        // period2=22:00-04:30 ends up as period1 {22, 0, 4, 30} and period2 {0, 0, 0, 0}. The text
        // below reads period1, so the move has to come first.
        if (p1.isEmpty()) {
            for (int i = 0; i < 4; ++i) {
                d.period1[i] = d.period2[i];
                d.period2[i] = 0;
            }
        }
        d.texts = same(QStringLiteral("Start Monitoring by MQTT: ") + periodText(d.period1),
                       QStringLiteral("Starting Monitoring with ") + periodText(d.period1));
    } else {
        // Also reached when keys are sent without values: "monitoring_start period1=" starts
        // ungated, just like the bare keyword.
        d.mode = StartMode::Ungated;
        d.texts = same(QStringLiteral("Start Monitoring ungated by MQTT"), QStringLiteral("Starting Monitoring ungated"));
    }
    return d;
}

Decision decideLoadQcs(Decision d, const QStringList &parts, const StationFacts &f)
{
    const QString prefix = refusalPrefix(d.keyword);
    if (parts.size() > 1)
        return refused(d, invalidArgument(d.keyword));
    // Refused during a stop in progress as well, since monitoringRuns counts it as running.
    if (monitoringRuns(f))
        return refused(d, {prefix + QStringLiteral("Monitoring is running"),
                           QStringLiteral("Cannot load QCS Settingss by MQTT command - Monitoring is running"),
                           errorPrefix + QStringLiteral("Monitoring is running")});
    d.texts = {QStringLiteral("Load QCS Settings by MQTT"), QStringLiteral("Load QCS Settings by MQTT command"),
               QStringLiteral("Loading QCS Settings")};
    return d;
}

Decision decideLogFile(Decision d, const QStringList &parts)
{
    // Set before the argument check, so a refused request carries the file name too.
    d.fileName = logFileOf(d.keyword);
    if (parts.size() > 1)
        return refused(d, invalidArgument(d.keyword));
    const QString q = quotedName(d.fileName);
    // The reply is left empty, unlike in the other accepted decisions; only log and status get a
    // text.
    d.texts = {QStringLiteral("Send ") + q + QStringLiteral(" by MQTT"),
               QStringLiteral("Send ") + q + QStringLiteral(" by MQTT command"), QString()};
    return d;
}

} // namespace

// Looks only at the beginning of the request, in any letter case. Letters that follow the keyword
// without a blank stay in part 0, which the argument checks do not read. A blank in front of the
// keyword prevents the match.
Keyword matchKeyword(const QString &command)
{
    for (const KeywordEntry &e : keywordTable) {
        if (command.startsWith(QLatin1String(e.text), Qt::CaseInsensitive))
            return e.keyword;
    }
    return Keyword::None;
}

// Gives the lower-case spelling of the table, not the one received. Keyword::None has no row and
// yields empty text.
QString keywordText(Keyword keyword)
{
    for (const KeywordEntry &e : keywordTable) {
        if (e.keyword == keyword)
            return QLatin1String(e.text);
    }
    return QString();
}

// Empty parts are kept, so doubled and trailing blanks show up in the result: "id_set  id=A" with
// two blanks gives three parts, the middle one empty, and is refused by readArguments. Even an
// empty command yields one part.
QStringList splitParts(const QString &command)
{
    return command.split(QLatin1Char(' '), Qt::KeepEmptyParts);
}

// An invalid QTime signals failure. The pattern fixes the shape at two digits, colon, two digits;
// the conversion then checks the range, so "24:10" fits the pattern and still comes back invalid,
// and "7:05" fails at the pattern.
QTime parseClockTime(const QString &text)
{
    static const QRegularExpression form(QStringLiteral("\\A\\d\\d:\\d\\d\\z"));
    if (!form.match(text).hasMatch())
        return QTime();
    return QTime::fromString(text, QStringLiteral("hh:mm"));
}

bool parseNumber(const QString &text, double &value)
{
    // Digits with at most one ".", an optional sign in front: no exponent, no group separator,
    // no names of infinities.
    static const QRegularExpression form(QStringLiteral("\\A[+-]?(\\d+\\.?\\d*|\\.\\d+)\\z"));
    // The form admits "5", "12." and ".5", but not a lone ".", a decimal comma as in "1,5" or
    // "1e3".
    if (!form.match(text).hasMatch())
        return false;
    bool ok = false;
    // The C locale reads "." as the decimal sign whatever the system is set to. A row of digits
    // too long for a double fails in the line below. value may be overwritten even then, so
    // callers must go by the return value.
    value = QLocale::c().toDouble(text, &ok);
    return ok && qIsFinite(value);
}

// Returns the path in normalised form, or empty text if it cannot be used as a base directory;
// callers must test for empty before storing the result.
QString remoteBaseDirectory(const QString &dir)
{
    QString path = dir;
    // Done first, so the test below needs to know only one kind of slash: "D:\rec" becomes
    // "D:/rec" and passes, "D:rec" does not. The length is tested ahead of at(2), which requires
    // an index inside the string.
    path.replace(QLatin1Char('\\'), QLatin1Char('/'));
    // "C:" alone names the working folder of drive C: on the station, not its root.
    if (path.size() < 3 || path.at(2) != QLatin1Char('/'))
        return QString();
    // Normalised before the problem check, so the path that is checked is also the one returned.
    path = stationnames::normalisedBaseDirectory(path);
    if (!stationnames::baseDirectoryProblem(path).isEmpty())
        return QString();
    return path;
}

Texts invalidDirTexts()
{
    return same(QStringLiteral("Cannot set set Monitoring Settings by MQTT command - Invalid dir Argument"),
                errorPrefix + QStringLiteral("Invalid dir Argument"));
}

// The reason follows directly, because the prefixes already end in " - ". For the keyword
// usg_reset and the reason "X" the log reads "Cannot reset UltraSoundGate by MQTT command - X" and
// the reply "ERROR - X".
Texts actionFailed(Keyword keyword, const QString &reason)
{
    return same(refusalPrefix(keyword) + reason, errorPrefix + reason);
}

// Log and status begin differently here, which is why neither same nor actionFailed is used; the
// reason is appended to all three texts.
Texts stopRefused(const QString &why)
{
    return {refusalPrefix(Keyword::MonitoringStop) + why,
            QStringLiteral("Monitoring cannot be stopped by MQTT command - ") + why, errorPrefix + why};
}

// The keyword picks the prefix, so one reason serves whichever command needs the configuration
// written.
Texts configurationNotWritable(Keyword keyword)
{
    return actionFailed(keyword, QStringLiteral("Recorder configuration cannot be written"));
}

// start must tell which of the two commands is being answered, because starting and stopping have
// different prefixes; the reason is the same for both.
Texts hotspotUnavailable(bool start)
{
    return actionFailed(start ? Keyword::WifiStart : Keyword::WifiStop, QStringLiteral("WIFI-HotSpot not available"));
}

Texts modemUnavailable()
{
    return actionFailed(Keyword::ModemReset, QStringLiteral("Modem not available"));
}

// validText tells whether the request was decoded without loss; false leads to a refusal for a
// known keyword, however well the rest would parse.
Decision decide(const QString &command, const StationFacts &facts, bool validText)
{
    Decision d;
    // Found ahead of the other checks, so that a refusal for length or bad text can already name
    // its command.
    d.keyword = matchKeyword(command);
    if (d.keyword == Keyword::None) {
        // Only the reply is filled and the Decision is not marked as refused, so a caller has to
        // recognise this case by Keyword::None. Log and status get no text.
        d.texts.reply = QStringLiteral("Invalid Request");
        return d;
    }
    // No request of the language comes near this; a longer one would only carry values that no
    // folder, file name or INI line of the station can hold.
    // Replacement characters would reach the file names and files that the request sets.
    if (command.size() > maxRequestLength || !validText)
        return refused(d, invalidArgument(d.keyword));
    // Split only after the length test, so an overlong request is not cut into parts at all.
    const QStringList parts = splitParts(command);
    // Commands that depend on the state of the station receive facts; the others, such as mqtt_set
    // or monitoring_stop, are decided by their parts alone.
    switch (d.keyword) {
    case Keyword::None:
        return d;
    case Keyword::WifiStart:
        return decideWifiStart(d, parts, facts);
    case Keyword::WifiStop:
        return decideWifiStop(d, parts, facts);
    case Keyword::Reboot:
        return withoutArguments(d, parts, {QStringLiteral("Reboot by MQTT"), QStringLiteral("Vigil will reboot by MQTT command"),
                                           QStringLiteral("Rebooting")});
    case Keyword::MictestRun:
        return decideMictestRun(d, parts, facts);
    case Keyword::MictestSet:
        return decideMictestSet(d, parts, facts);
    case Keyword::BackupRun:
        return decideBackupRun(d, parts, facts);
    case Keyword::BackupSet:
        return decideBackupSet(d, parts);
    case Keyword::ModemReset:
        return decideModemReset(d, parts, facts);
    case Keyword::UsgReset:
        return decideUsgReset(d, parts, facts);
    case Keyword::RecorderKill:
        return decideRecorderKill(d, parts, facts);
    case Keyword::LocationSet:
        return decideLocationSet(d, parts, facts);
    case Keyword::CalibrationSet:
        return decideCalibrationSet(d, parts, facts);
    case Keyword::MonitoringStop:
        return decideMonitoringStop(d, parts);
    case Keyword::MonitoringStart:
        return decideMonitoringStart(d, parts);
    case Keyword::IdSet:
        return decideIdSet(d, parts, facts);
    case Keyword::MonitoringSet:
        return decideMonitoringSet(d, parts, facts);
    case Keyword::MonitoringLoadQcs:
        return decideLoadQcs(d, parts, facts);
    case Keyword::MqttSet:
        return decideMqttSet(d, parts);
    case Keyword::MeteorologGet:
    case Keyword::RemotelogGet:
    case Keyword::RectimelogGet:
    case Keyword::MictestlogGet:
        return decideLogFile(d, parts);
    }
    // Reached by a Keyword that has no case above. A new command therefore needs a row in
    // keywordTable, a text in refusalPrefix and a case here; without the case its Decision would
    // leave with no texts and not marked as refused.
    return d;
}

} // namespace mqttcommands
