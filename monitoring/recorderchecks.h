#pragma once

#include <QDateTime>
#include <QList>
#include <QString>

#include <array>

struct ChannelLevels;

// Decisions of monitoring control that need no process or widget: the start check, the start
// button and UltraSoundGate label tables, the recorder's channel log, the noon checks, the
// condition-save alignment and the checks of a remote period request.
namespace recorderchecks {

// ---- start check and start button ----

struct StartCheckInput
{
    bool usgInitialising = false;
    int usgState = 0;
    // Stored (not cable-corrected) levels of channels 1 to 4.
    std::array<double, 4> testsigLevel{{-100.0, -100.0, -100.0, -100.0}};
    std::array<double, 4> referenceSignalLevel{{-1.0, -1.0, -1.0, -1.0}};
};

extern const QString noUsgReason;       // "No Avisoft UltraSoundGate connected"
extern const QString unusableUsgReason; // no device the recorder can use

// Channels in use for a device set; other values count as four.
int channelsInUse(int usgState);
bool channelCalibrated(const StartCheckInput &input, int channel);
// "OK" or the reason why monitoring cannot start.
QString checkMonitoringStart(const StartCheckInput &input);
// The start paths go on with "OK", and on an R+ station with the checks disabled also without
// microphones.
bool startAllowed(const QString &reason, bool withoutMicrophonesAllowed);

struct StartButtonInput
{
    bool usgInitialising = false;
    bool defaultConfigLoading = false;
    bool usgReinitialising = false;
    // An error restart follows (the end before it, or its pause): the button stops it.
    bool restartPending = false;
    bool monitoringIsRunning = false;
    bool disableMonitoringChecks = false;
    bool editionRPlus = false;
    StartCheckInput check;
};

struct StartButtonState
{
    bool change = false; // false: leave button, label and panel state as they are
    bool enabled = false;
    QString toolTip;
    QString label;
    QString styleSheet;
    int panelState = 3;
};

StartButtonState startButtonState(const StartButtonInput &input);

struct UsgLabelState
{
    bool change = false;
    QString text;
    QString styleSheet;
    QString pixmap;
    int panelState = 0;
};

UsgLabelState usgConnectionLabel(int usgState, bool disableMonitoringChecks);

// ---- the recorder's channel log ----

struct LogEvent
{
    QDateTime time; // invalid when the stamp cannot be read
    QString event;
};

// Three-field lines after the first; opened false when the file cannot be read.
QList<LogEvent> readChannelLog(const QString &path, bool *opened = nullptr);
// Time of the last "Monitoring_started" line (invalid when none, or when that line's stamp is
// unreadable).
QDateTime lastMonitoringStart(const QList<LogEvent> &events);
// Four starts or stops within less than 10 s. Lines whose stamp cannot be read are left out:
// a garbled line is no evidence of a recorder that starts and stops.
bool startStopErrorDetected(const QList<LogEvent> &events);

struct TestSignalInput
{
    bool micTestEnabled = false;
    QString lastValue;
    QString lastDate;
    QString secondLastValue;
    QString secondLastDate;
    QString filesLast24h;
};

// Two identical reference levels a day apart and no recording for 24 hours.
bool testSignalErrorDetected(const TestSignalInput &input);

// ---- times ----

// The last start, whole seconds, minus 5 s.
QDateTime monitoringStartTime(const QDateTime &now);
// Milliseconds to the start of the next ten-minute slot plus 10 s.
qint64 conditionSaveIntervalMs(const QDateTime &now);

// ---- remote requests ----

enum class RemoteRequest
{
    Ungated,
    OnePeriod,
    TwoPeriods,
    Relative
};

struct RemotePeriods
{
    int hfrom00 = 0, mfrom00 = 0, hto00 = 0, mto00 = 0;
    int hfrom01 = 0, mfrom01 = 0, hto01 = 0, mto01 = 0;
};

// Empty when every value the request uses is acceptable, else the error reply for the first
// bad period. Relative offsets are limited to -720..720 by the form and always pass.
QString remoteRequestProblem(RemoteRequest request, const RemotePeriods &periods);

} // namespace recorderchecks
