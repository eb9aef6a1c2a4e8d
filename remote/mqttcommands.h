#pragma once

#include <QString>
#include <QStringList>
#include <QTime>

// The MQTT command language of the station, without any station behind it: keyword matching,
// the key=value arguments, the checks in their order and the texts of every refusal and
// acceptance. The main window gathers the facts of the station, asks decide() and carries out
// what it accepted.
namespace mqttcommands {

enum class Keyword
{
    None,
    WifiStart,
    WifiStop,
    Reboot,
    MictestRun,
    MictestSet,
    BackupRun,
    BackupSet,
    ModemReset,
    UsgReset,
    RecorderKill,
    LocationSet,
    CalibrationSet,
    MonitoringStop,
    MonitoringStart,
    IdSet,
    MonitoringSet,
    MonitoringLoadQcs,
    MqttSet,
    MeteorologGet,
    RemotelogGet,
    RectimelogGet,
    MictestlogGet
};

// The texts of one handled request: remote-log line, status-bar text and reply.
struct Texts
{
    QString log;
    QString status;
    QString reply;
};

// What the checks read of the station at the moment the request is handled.
struct StationFacts
{
    QString editionType = QStringLiteral("init");
    bool recorderRunning = false;  // the recorder process is Running
    bool stopInProgress = false;   // a stop of monitoring waits for the recorder to end
    bool restarting = false;       // the recorder's end is handled, or monitoring waits for its restart
    bool micTestEnabled = false;   // the daily microphone test is switched on
    bool micTestLock = false;      // a microphone test runs
    QString recorderVersion;       // product version of the recorder program, empty when unknown
    bool recorderRunsMicTest = false; // that version is at least 4.3.8.0
    bool backupDrivePresent = false;
    double backupDriveFreeGiB = 0;
    bool backupBusy = false;       // a backup is copying
    bool modemResetLock = false;   // a modem reset runs
    bool usgResetIdle = true;      // the UltraSoundGate reset button is enabled
    QString outputsUnavailable;    // why the station's outputs cannot be switched; empty when they can
};

enum class StartMode
{
    Ungated,
    OnePeriod,
    TwoPeriods,
    Relative
};

struct Decision
{
    Keyword keyword = Keyword::None;
    bool refused = false;
    // Refusal or acceptance texts. Keyword::None: only the reply "Invalid Request". A log
    // retrieval has no reply text: the file is the answer.
    Texts texts;

    // wifi_start: empty when not given.
    QString ssid, password;
    // mictest_set and backup_set: -1 when not given.
    int enable = -1;
    int atstart = -1;
    QTime time; // invalid when not given
    // location_set
    double latitude = 0, longitude = 0;
    // calibration_set, monitoring_set (ch)
    int channel = 0;
    int integratedRef = 0;
    double referenceFs = 0, referenceSpl = 96, triggerLevel = 0;
    int cableLength = 0, cableType = 0;
    // id_set
    QString id;
    // monitoring_set: the directory with a trailing "/" (empty for the channel-name form)
    QString directory;
    QString channelName;
    // mqtt_set
    bool sendWavs = false;
    // monitoring_start: hfrom, mfrom, hto, mto of each period; delays in minutes.
    StartMode mode = StartMode::Ungated;
    int period1[4] = {0, 0, 0, 0};
    int period2[4] = {0, 0, 0, 0};
    int startDelay = 0, stopDelay = 0;
    // *_get: the log file in the base directory
    QString fileName;
};

// Longer requests are refused with their command's "Invalid Argument" texts.
constexpr int maxRequestLength = 512;

// The keyword whose text is a prefix of command (any case); tested in the fixed order.
Keyword matchKeyword(const QString &command);
QString keywordText(Keyword keyword);

// The parts of a request: split at every blank, empty parts kept.
QStringList splitParts(const QString &command);

// Checks a request against the station's facts. Every check that needs no action is made here,
// in the order of the command; the window adds only what needs the file system. A request whose
// bytes were not valid UTF-8 (validText false) is refused with its command's "Invalid Argument".
Decision decide(const QString &command, const StationFacts &facts, bool validText = true);

// "hh:mm" with hours 0-23 and minutes 0-59; invalid otherwise.
QTime parseClockTime(const QString &text);
// A decimal number with "." as the only decimal sign; false for anything else ("49,45", "1e",
// "nan" and "inf" included).
bool parseNumber(const QString &text, double &value);

// A base directory that a remote request may choose: an absolute folder on a station drive
// ("C:/..." or "D:/...", any capital letter), no "." or ".." parts, no characters that a
// folder name cannot hold. Returned with a trailing "/"; empty when refused.
QString remoteBaseDirectory(const QString &dir);

// Texts of the refusals that the window finds while acting.
Texts invalidDirTexts();
Texts configurationNotWritable(Keyword keyword);
Texts actionFailed(Keyword keyword, const QString &reason);
// monitoring_stop refused by the monitoring's phase: why ("Monitoring is starting", ...).
Texts stopRefused(const QString &why);
// The hotspot and the modem are not part of this build.
Texts hotspotUnavailable(bool start);
Texts modemUnavailable();

} // namespace mqttcommands
