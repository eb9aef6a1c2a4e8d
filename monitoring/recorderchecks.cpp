/*
 * Turns plain values such as the device state, stored channel levels, log lines and the clock into
 * decisions for monitoring control. Only readChannelLog touches a file; the other functions work
 * on their arguments and keep nothing between calls. The start check answers with a text that
 * startAllowed compares again, while the start button runs its own table over the same device
 * codes and calibration test, so the two have to be changed together. Log lines travel as a list
 * from readChannelLog into lastMonitoringStart and startStopErrorDetected.
 */
#include "monitoring/recorderchecks.h"
#include "platform/usb/usbdevices.h"

#include <QFile>
#include <QStringList>
#include <QTextStream>
#include <QTime>

namespace recorderchecks {

// startAllowed recognises this reason by its text, so checkMonitoringStart has to return this very
// constant.
const QString noUsgReason = QStringLiteral("No Avisoft UltraSoundGate connected");
const QString unusableUsgReason = QStringLiteral("No UltraSoundGate usable by RECORDER USGH connected");

namespace {

const QString grey = QStringLiteral("QLabel {color : rgb(130,130,130);}");
const QString green = QStringLiteral("QLabel {color : rgb(122,184,0);}");
const QString orange = QStringLiteral("QLabel {color : orange;}");
const QString red = QStringLiteral("QLabel {color : red;}");

// Accepts the device states whose channels can be checked for calibration. The states 0, -1 and -2
// have branches of their own in startButtonState, and a code missing here ends in its last branch,
// which leaves the button as it is.
bool isSingleOrFourChannelSet(int state)
{
    switch (state) {
    case 1:
    case 2:
    case 3:
    case 4:
    case 100:
    case 201:
    case 202:
    case 203:
    case 204:
    case 210:
        return true;
    default:
        return false;
    }
}

// Eight characters, as in 12:00:05, mean whole seconds. Any other length is read with
// milliseconds, first after a comma, then after a dot. A stamp that fits neither gives an invalid
// time.
QDateTime parseStamp(const QString &date, const QString &time)
{
    const QString text = date + QLatin1Char(' ') + time;
    if (time.size() == 8)
        return QDateTime::fromString(text, QStringLiteral("yyyy-MM-dd hh:mm:ss"));
    QDateTime stamp = QDateTime::fromString(text, QStringLiteral("yyyy-MM-dd hh:mm:ss,zzz"));
    if (!stamp.isValid())
        stamp = QDateTime::fromString(text, QStringLiteral("yyyy-MM-dd hh:mm:ss.zzz"));
    return stamp;
}

bool isStartOrStop(const QString &event)
{
    return event == QLatin1String("Monitoring_started") || event == QLatin1String("Monitoring_stopped");
}

bool validClockTime(int hour, int minute)
{
    return hour >= 0 && hour <= 23 && minute >= 0 && minute <= 59;
}

} // namespace

// The result is at least 1. With 0 the loops over the channels would not run, and a set would pass
// as calibrated without one level being looked at.
int channelsInUse(int usgState)
{
    // An unknown or unusable set is checked as four channels.
    const int channels = usb::channelsOfDeviceSet(usgState);
    return channels > 0 ? channels : 4;
}

// The channel counts from 1 and must lie in 1 to 4, as it indexes the four-element arrays
// directly. One marker, -100 for the test signal or -1 for the reference, is enough to make the
// channel uncalibrated.
bool channelCalibrated(const StartCheckInput &input, int channel)
{
    const size_t i = static_cast<size_t>(channel - 1);
    return input.testsigLevel[i] != -100.0 && input.referenceSignalLevel[i] != -1.0;
}

// The first obstacle found wins: initialising hides the device state, which in turn hides the
// calibration. One uncalibrated channel among those in use refuses the start; levels of channels
// beyond them are not looked at.
QString checkMonitoringStart(const StartCheckInput &input)
{
    if (input.usgInitialising)
        return QStringLiteral("UltraSoundGates are initializing");
    if (input.usgState == 0)
        return noUsgReason;
    if (input.usgState == -1)
        return QStringLiteral("Different Avisoft UltraSoundGates connected");
    if (input.usgState == -2)
        return unusableUsgReason;
    for (int ch = 1; ch <= channelsInUse(input.usgState); ++ch) {
        if (!channelCalibrated(input, ch))
            return QStringLiteral("Invalid Calibration");
    }
    return QStringLiteral("OK");
}

// The permission covers a missing device only. Different or unusable devices, a missing
// calibration and devices still initialising refuse the start regardless of it.
bool startAllowed(const QString &reason, bool withoutMicrophonesAllowed)
{
    return reason == QLatin1String("OK") || (withoutMicrophonesAllowed && reason == noUsgReason);
}

// The order of the cases is their priority: loading, reinitialising, running, and only then the
// device state. Outside a reinitialisation, a running recorder thus keeps its stop button even
// when a device vanishes or a calibration is lost.
StartButtonState startButtonState(const StartButtonInput &in)
{
    StartButtonState s;
    if (in.usgInitialising || in.defaultConfigLoading)
        return s;
    s.change = true;
    if (in.usgReinitialising) {
        s.enabled = in.restartPending;
        s.label = QStringLiteral("Reinitializing UltraSoundGate(s)...");
        s.styleSheet = grey;
        s.panelState = 3;
        s.toolTip = in.restartPending ? QStringLiteral("Stop Monitoring")
                                      : QStringLiteral("Please wait...Reinitializing UltraSoundGate(s)");
        return s;
    }
    if (in.monitoringIsRunning) {
        s.enabled = true;
        s.label = in.check.usgState == 0 ? QStringLiteral("Monitoring is running without microphones")
                                         : QStringLiteral("Monitoring is running");
        s.toolTip = QStringLiteral("Stop Monitoring");
        s.panelState = 0;
        s.styleSheet = green;
        return s;
    }
    const int state = in.check.usgState;
    // Both helpers fill s by reference, so a change to a single field has to come after the call,
    // as with the tool tip for starting without microphones.
    auto ready = [&s] {
        s.enabled = true;
        s.toolTip = QStringLiteral("Start Monitoring");
        s.label = QStringLiteral("Monitoring is not running");
        s.panelState = 1;
        s.styleSheet = orange;
    };
    auto refuse = [&s](const QString &toolTip, const QString &label) {
        s.enabled = false;
        s.toolTip = toolTip;
        s.label = label;
        s.panelState = 2;
        s.styleSheet = red;
    };
    if (state == 0) {
        if (in.disableMonitoringChecks && in.editionRPlus) {
            ready();
            s.toolTip = QStringLiteral("Start Monitoring without Microphones");
        } else {
            refuse(QStringLiteral("Monitoring cannot be started - No Avisoft UltraSoundGate connected"),
                   QStringLiteral("Please connect UltraSoundGate"));
        }
    } else if (isSingleOrFourChannelSet(state)) {
        bool calibrated = true;
        for (int ch = 1; ch <= channelsInUse(state); ++ch)
            calibrated = calibrated && channelCalibrated(in.check, ch);
        if (calibrated)
            ready();
        else
            refuse(QStringLiteral("Please calibrate Microphones"),
                   channelsInUse(state) == 1 ? QStringLiteral("Please calibrate Microphone")
                                             : QStringLiteral("Please calibrate Microphones"));
    } else if (state == -2) {
        refuse(QStringLiteral("Monitoring cannot be started - ") + unusableUsgReason,
               QStringLiteral("Please check UltraSoundGates"));
    } else if (state == -1) {
        refuse(QStringLiteral("Monitoring cannot be started - Different Avisoft UltraSoundGates connected"),
               QStringLiteral("Please check UltraSoundGates"));
    } else {
        // The other fields hold only their defaults here, so a caller has to look at change before
        // using them.
        s.change = false;
    }
    return s;
}

// With the checks disabled, a missing device is shown in grey with panel state 3 instead of red
// with 2. Different or unusable devices stay red whatever the flag says.
UsgLabelState usgConnectionLabel(int usgState, bool disableMonitoringChecks)
{
    const QString labelGreen = QStringLiteral("QLabel { color : rgb(122,184,0);}");
    const QString labelRed = QStringLiteral("QLabel { color : red;}");
    const QString usgGreen = QStringLiteral(":/images/USG_green.png");
    UsgLabelState s;
    s.change = true;
    auto connected = [&](const QString &text) {
        s.text = text;
        s.styleSheet = labelGreen;
        s.pixmap = usgGreen;
        s.panelState = 0;
    };
    switch (usgState) {
    case 0:
        s.text = QStringLiteral("No UltraSoundGate\nconnected");
        if (disableMonitoringChecks) {
            s.styleSheet = QStringLiteral("QLabel { color : rgb(130,130,130);}");
            s.pixmap = QStringLiteral(":/images/USG_notConnected_gray.png");
            s.panelState = 3;
        } else {
            s.styleSheet = labelRed;
            s.pixmap = QStringLiteral(":/images/USG_notConnected_red.png");
            s.panelState = 2;
        }
        break;
    case 1:
    case 201:
        connected(QStringLiteral("UltraSoundGate 116Hnbm\nconnected"));
        break;
    case 2:
    case 202:
        connected(QStringLiteral("2 UltraSoundGates 116Hnbm\nconnected"));
        break;
    case 3:
    case 203:
        connected(QStringLiteral("3 UltraSoundGates 116Hnbm\nconnected"));
        break;
    case 4:
    case 204:
        connected(QStringLiteral("4 UltraSoundGates 116Hnbm\nconnected"));
        break;
    case 100:
    case 210:
        connected(QStringLiteral("UltraSoundGate 416Hnbm\nconnected"));
        break;
    case -2:
        s.text = QStringLiteral("Error - No usable\nUltraSoundGate connected");
        s.styleSheet = labelRed;
        s.pixmap = QStringLiteral(":/images/USG_red.png");
        s.panelState = 2;
        break;
    case -1:
        s.text = QStringLiteral("Error - Different\nUltraSoundGates connected");
        s.styleSheet = labelRed;
        s.pixmap = QStringLiteral(":/images/USG_red.png");
        s.panelState = 2;
        break;
    default:
        // Panel state 0 is also what a connected device gives, so only change tells the two cases
        // apart.
        s.change = false;
        s.panelState = 0;
        break;
    }
    return s;
}

// An unreadable file and a log without usable lines both give an empty list; only opened tells
// them apart.
QList<LogEvent> readChannelLog(const QString &path, bool *opened)
{
    QList<LogEvent> events;
    QFile file(path);
    const bool ok = file.open(QIODevice::ReadOnly | QIODevice::Text);
    if (opened)
        *opened = ok;
    if (!ok)
        return events;
    QTextStream in(&file);
    bool first = true;
    // Outside input: a runaway log is read only as far as a sane size.
    constexpr int maxLines = 1000000;
    for (int n = 0; !in.atEnd() && n < maxLines; ++n) {
        const QString line = in.readLine();
        if (first) {
            first = false;
            continue;
        }
        if (line.isEmpty())
            continue;
        const QStringList fields = line.split(QLatin1Char('\t'));
        // A tab inside the event text makes four fields, and such a line is skipped as a whole.
        if (fields.size() != 3)
            continue;
        // A line with an unreadable stamp is kept with an invalid time. lastMonitoringStart needs
        // it: without the line it would report an older start as the last one.
        events.append(LogEvent{parseStamp(fields.at(0), fields.at(1)), fields.at(2)});
    }
    return events;
}

QDateTime lastMonitoringStart(const QList<LogEvent> &events)
{
    QDateTime found;
    for (const LogEvent &e : events) {
        if (e.event == QLatin1String("Monitoring_started"))
            found = e.time;
    }
    return found;
}

// The window slides along the log and ends on its last four events, so an earlier burst followed
// by four widely spaced ones no longer counts. Stamps at 12:00:00, :03, :06 and :09 span 9 s and
// give true; with the last at 12:00:10 the span is 10 s and the answer is false.
bool startStopErrorDetected(const QList<LogEvent> &events)
{
    QList<QDateTime> lastFour;
    for (const LogEvent &e : events) {
        if (!isStartOrStop(e.event) || !e.time.isValid())
            continue;
        lastFour.append(e.time);
        if (lastFour.size() > 4)
            lastFour.removeFirst();
    }
    if (lastFour.size() < 4)
        return false;
    return lastFour.first().secsTo(lastFour.last()) < 10;
}

bool testSignalErrorDetected(const TestSignalInput &in)
{
    // The levels are compared as text, so 54.1 and 54.10 count as different.
    if (!in.micTestEnabled || in.lastValue != in.secondLastValue)
        return false;
    // Zero files on one to four channels. The whole text must match, so "0 / 2" counts as a
    // recording.
    static const QStringList noRecordings{QStringLiteral("0"), QStringLiteral("0 / 0"),
                                          QStringLiteral("0 / 0 / 0"), QStringLiteral("0 / 0 / 0 / 0")};
    if (!noRecordings.contains(in.filesLast24h))
        return false;
    const QString format = QStringLiteral("yyyy-MM-dd hh:mm:ss");
    const QDateTime last = QDateTime::fromString(in.lastDate, format);
    const QDateTime secondLast = QDateTime::fromString(in.secondLastDate, format);
    if (!last.isValid() || !secondLast.isValid())
        return false;
    const qint64 span = secondLast.secsTo(last);
    // A day has 86400 s, and the limits 85801 and 86999 allow 599 s either way. After a test at
    // 12:00:00, one at 12:09:59 the next day still counts, one at 12:10:00 does not.
    return span >= 85801 && span - 85801 <= 1198;
}

// A call at 12:00:03.700 gives 11:59:58: the milliseconds go first, then the 5 s.
QDateTime monitoringStartTime(const QDateTime &now)
{
    const QDateTime whole = now.addMSecs(-now.time().msec());
    return whole.addSecs(-5);
}

qint64 conditionSaveIntervalMs(const QDateTime &now)
{
    const QDateTime whole = now.addMSecs(-now.time().msec());
    const int m = now.time().minute();
    const int s = now.time().second();
    // At 12:34:20.500 this adds 10 - 20 + 600 - 240 = 350 s to 12:34:20 and gives 12:40:10, which
    // is 349500 ms away. The shortest wait, from the last second of a slot, is still just over 10
    // s; the longest is 610 s.
    const QDateTime target = whole.addSecs(10 - s + 600 - 60 * (m % 10));
    return qAbs(now.msecsTo(target));
}

// Period 1 is checked first, so its error hides one in period 2. Only the clock ranges are
// checked: a period whose end lies before its start, such as 22:00 to 04:00, is accepted.
QString remoteRequestProblem(RemoteRequest request, const RemotePeriods &p)
{
    if (request == RemoteRequest::OnePeriod || request == RemoteRequest::TwoPeriods) {
        if (!validClockTime(p.hfrom00, p.mfrom00) || !validClockTime(p.hto00, p.mto00))
            return QStringLiteral("ERROR - Invalid period1 Argument");
    }
    if (request == RemoteRequest::TwoPeriods) {
        if (!validClockTime(p.hfrom01, p.mfrom01) || !validClockTime(p.hto01, p.mto01))
            return QStringLiteral("ERROR - Invalid period2 Argument");
    }
    return QString();
}

} // namespace recorderchecks
