/*
 * Keeps the key, type, default and flag form of the settings in one table and turns each row into
 * a typed constant. VESPERA_SETTINGS applies the macro it is given to every row;
 * VESPERA_DECLARE_SETTING makes each row an inline const Setting in namespace settingkeys, which
 * callers pass around instead of a key string. channelSetting() derives the settings of the
 * further channels from the constant of channel 1. The table macro stays defined after its use
 * here, so other code can expand the same rows for another purpose and stay in step with them.
 */
#pragma once

#include <QString>
#include <QStringList>
#include <QVariant>
#include <QVector>

// How a flag is written. Readers accept every form (SettingsStore::parseFlag); writers keep the
// form the key has always had, because other tools and older versions read these keys too.
enum class FlagStorage {
    // Rows for strings, numbers and lists name this form too, because the table macro needs a
    // fifth argument in every row. wwan/connected is such a row: its default is the text "true",
    // but its type is QString, so it is handled as a string and not as a flag.
    Bool,    // true / false
    // Used for the switches of the SMS feedback and format, the status mail attachments, the plot
    // centring and the two absolute monitoring times. Changing a row to another form changes what
    // is written under a key that others may read.
    Text,    // "1" / "0"
    // Used by backup/on, monitoringIsRunning and birdMonitoring.
    Integer, // 1 / 0
};

// Describes a setting but does not hold its current value, which stays in the store under the key.
// T ties the key to one type: settingedit::store() deduces it from both the setting and the value,
// so passing a double for a Setting<int> does not compile.
template <typename T>
struct Setting
{
    // The full key, with its group before the first slash. A key without a slash, such as "view",
    // belongs to no group, and settingsfile::serialize() puts it under [General].
    QString name;
    // Has the type T itself, and the table fills it by brace initialisation, which refuses
    // narrowing: 0.8 in an int row is a compile error instead of a silent 0.
    T defaultValue;
    // Lets a Setting be built from a name and a default alone; the table rows state the form each
    // time.
    FlagStorage flagStorage = FlagStorage::Bool;
};

// The single table of the settings store: identifier, type, key, default, flag form.
// Per-channel keys are listed under the name of channel 1; channelSetting() adds the suffix.
#define VESPERA_SETTINGS(X)                                                                       \
    X(smsSmsc, QString, "sms/smsc", QString(), Bool)                                              \
    X(smsCreditUssd, QString, "sms/creditUssd", QString(), Bool)                                  \
    X(smsRemoteOn, bool, "smsRemote/on", false, Bool)                                             \
    X(smsRemoteFeedback, bool, "smsRemote/feedback", true, Text)                                  \
    X(smsRemoteSecNumbers, QString, "smsRemote/secNumbers", QString(), Bool)                      \
    X(statusSmsNumber, QString, "statusSms/number", QString(), Bool)                              \
    X(statusSmsOn, bool, "statusSms/on", false, Bool)                                             \
    X(statusSmsHour, int, "statusSms/hour", 13, Bool)                                             \
    X(statusSmsMin, int, "statusSms/min", 0, Bool)                                                \
    X(statusSmsFormat, bool, "statusSms/format", true, Text)                                      \
    X(statusSmsRetryDue, QString, "statusSms/retryDue", QString(), Bool)                          \
    X(statusSmsRetryNumber, int, "statusSms/retryNumber", 0, Bool)                                \
    X(statusSmsRetryUnsent, QStringList, "statusSms/retryUnsent", QStringList(), Bool)            \
    X(mailSmtpDefaultServer, bool, "mail/smtpDefaultServer", true, Bool)                          \
    X(mailSmtpServer, QString, "mail/smtpServer", QString(), Bool)                                \
    X(mailSmtpUsername, QString, "mail/smtpUsername", QString(), Bool)                            \
    X(mailSmtpSender, QString, "mail/smtpSender", QString(), Bool)                                \
    X(mailSmtpAuthentication, int, "mail/smtpAuthentication", 0, Bool)                            \
    X(mailSmtpPort, int, "mail/smtpPort", 25, Bool)                                               \
    X(mailDefaultSmtpServer, QString, "mail/defaultSmtpServer", QStringLiteral("localhost"), Bool) \
    X(mailDefaultSmtpUsername, QString, "mail/defaultSmtpUsername", QString(), Bool)              \
    X(mailDefaultSmtpSender, QString, "mail/defaultSmtpSender", QStringLiteral("vigil@localhost"), Bool) \
    X(statusMailAddress, QString, "statusMail/address", QString(), Bool)                          \
    X(statusMailOn, bool, "statusMail/on", false, Bool)                                           \
    X(statusMailHour, int, "statusMail/hour", 14, Bool)                                           \
    X(statusMailMin, int, "statusMail/min", 0, Bool)                                              \
    X(statusMailRectimeslog, bool, "statusMail/rectimeslog", false, Text)                         \
    X(statusMailScreenshot, bool, "statusMail/screenshot", false, Text)                           \
    X(statusMailFileslog, bool, "statusMail/fileslog", false, Text)                               \
    X(statusMailReferenceslog, bool, "statusMail/referenceslog", false, Text)                     \
    X(statusMailConditionslog, bool, "statusMail/conditionslog", false, Text)                     \
    X(statusMailRemotelog, bool, "statusMail/remotelog", false, Text)                             \
    X(wifiHotspotSsid, QString, "wifiHotspot/ssid", QStringLiteral("Vigil"), Bool)                \
    X(wifiHotspotOn, bool, "wifiHotspot/on", true, Bool)                                          \
    X(wwanConnected, QString, "wwan/connected", QStringLiteral("true"), Bool)                     \
    X(backupOn, bool, "backup/on", false, Integer)                                                \
    X(backupHour, int, "backup/hour", 16, Bool)                                                   \
    X(backupMin, int, "backup/min", 0, Bool)                                                      \
    X(backupFollowUpDue, QString, "backup/followUpDue", QString(), Bool)                          \
    X(backupFollowUpNumber, int, "backup/followUpNumber", 0, Bool)                                \
    X(roostMode, int, "roost/mode", 0, Bool)                                                      \
    X(roostHour, int, "roost/hour", 15, Bool)                                                     \
    X(roostMin, int, "roost/min", 0, Bool)                                                        \
    X(roostDatabase, int, "roost/database", 2, Bool)                                              \
    X(roostPrimaryHost, QString, "roost/primaryHost", QString(), Bool)                            \
    X(roostFallbackHost, QString, "roost/fallbackHost", QString(), Bool)                          \
    X(roostPort, int, "roost/port", 3306, Bool)                                                   \
    X(roostPrimaryUser, QString, "roost/primaryUser", QString(), Bool)                            \
    X(roostFallbackUser, QString, "roost/fallbackUser", QString(), Bool)                          \
    X(roostPrimaryDatabase, QString, "roost/primaryDatabase", QString(), Bool)                    \
    X(roostFallbackDatabase, QString, "roost/fallbackDatabase", QString(), Bool)                  \
    X(plotCenterNight, bool, "plot/centerNight", false, Text)                                     \
    X(conditionLogMode, int, "conditionLog/mode", 0, Bool)                                        \
    X(conditionLogComPortName, QString, "conditionLog/comPortName", QStringLiteral("COM3"), Bool) \
    X(hfrom00Absolute, int, "monitoringTimes/hfrom00Absolute", 0, Bool)                           \
    X(mfrom00Absolute, int, "monitoringTimes/mfrom00Absolute", 0, Bool)                           \
    X(hto00Absolute, int, "monitoringTimes/hto00Absolute", 0, Bool)                               \
    X(mto00Absolute, int, "monitoringTimes/mto00Absolute", 0, Bool)                               \
    X(enable00Absolute, bool, "monitoringTimes/enable00Absolute", false, Text)                    \
    X(hfrom01Absolute, int, "monitoringTimes/hfrom01Absolute", 0, Bool)                           \
    X(mfrom01Absolute, int, "monitoringTimes/mfrom01Absolute", 0, Bool)                           \
    X(hto01Absolute, int, "monitoringTimes/hto01Absolute", 0, Bool)                               \
    X(mto01Absolute, int, "monitoringTimes/mto01Absolute", 0, Bool)                               \
    X(enable01Absolute, bool, "monitoringTimes/enable01Absolute", false, Text)                    \
    X(startDelayRelativ, int, "monitoringTimes/startDelayRelativ", 0, Bool)                       \
    X(stopDelayRelativ, int, "monitoringTimes/stopDelayRelativ", 0, Bool)                         \
    X(calibrationIntegratedRef, int, "calibration/integratedRef", 1, Bool)                        \
    X(calibrationTestsigLevel, double, "calibration/testsigLevel", -100.0, Bool)                  \
    X(calibrationTriggerLevelThreshold, double, "calibration/triggerLevelThreshold", 37.0, Bool)  \
    X(calibrationReferenceSignalLevel, double, "calibration/referenceSignalLevel", -1.0, Bool)    \
    X(calibrationCableLength, int, "calibration/cableLength", 2, Bool)                            \
    X(calibrationCableType, int, "calibration/cableType", 0, Bool)                                \
    X(mqttOn, bool, "mqtt/on", false, Bool)                                                       \
    X(mqttHostname, QString, "mqtt/hostname", QString(), Bool)                                    \
    X(mqttPort, int, "mqtt/port", 1883, Bool)                                                     \
    X(mqttUsername, QString, "mqtt/username", QString(), Bool)                                    \
    X(mqttClientId, QString, "mqtt/clientId", QString(), Bool)                                    \
    X(mqttAuthentication, int, "mqtt/authentication", 0, Bool)                                    \
    X(mqttSelfSigned, bool, "mqtt/selfSigned", false, Bool)                                       \
    X(mqttCertFilename, QString, "mqtt/certFilename", QString(), Bool)                            \
    X(mqttVersion, int, "mqtt/version", 2, Bool)                                                  \
    X(mqttRemote, bool, "mqtt/remote", false, Bool)                                               \
    X(mqttSendWavs, bool, "mqtt/sendWavs", false, Bool)                                           \
    X(aiOn, bool, "ai/on", false, Bool)                                                           \
    X(aiOnSince, QString, "ai/onSince", QString(), Bool)                                          \
    X(aiOnSpells, QStringList, "ai/onSpells", QStringList(), Bool)                                \
    X(aiDetectorStep, int, "ai/detectorStep", 4, Bool)                                            \
    X(aiMinimumCallDistance, int, "ai/minimumCallDistance", 40, Bool)                             \
    X(aiDetectionThreshold, double, "ai/detectionThreshold", 0.8, Bool)                           \
    X(aiDeleteFiles, int, "ai/deleteFiles", 0, Bool)                                              \
    X(aiDeactivatedSpecies, QStringList, "ai/deactivatedSpecies", QStringList(), Bool)            \
    X(vigilGeneration, QString, "VigilGeneration", QStringLiteral("3R"), Bool)                    \
    X(view, QString, "view", QStringLiteral("pc"), Bool)                                          \
    X(monitoringIsRunning, bool, "monitoringIsRunning", false, Integer)                           \
    X(disableMonitoringChecks, bool, "disableMonitoringChecks", false, Bool)                      \
    X(birdMonitoring, bool, "birdMonitoring", false, Integer)                                     \
    X(remoteLogFilename, QString, "remoteLogFilename", QString(), Bool)

namespace settingkeys {

// Turns the row (statusSmsHour, int, "statusSms/hour", 13, Bool) into a Setting<int> named
// statusSmsHour with that key, the default 13 and FlagStorage::Bool. The key has to be a string
// literal for QStringLiteral, and the last column has to be the bare name of a FlagStorage value.
// A type or default with a comma outside parentheses would be split into two macro arguments.
// inline gives the program one object per setting, although many source files include this header;
// a plain const would give each of them its own copy.
#define VESPERA_DECLARE_SETTING(id, type, key, def, storage) \
    inline const Setting<type> id{QStringLiteral(key), def, FlagStorage::storage};
// Two rows with the same identifier fail to compile here, but two rows with the same key do not:
// both constants would then name one stored value, so keys have to be kept unique by hand.
VESPERA_SETTINGS(VESPERA_DECLARE_SETTING)
#undef VESPERA_DECLARE_SETTING

// The value the remote log's path is written with on every load; the program never reads it.
inline const QString remoteLogFilenameValue = QStringLiteral("C:/Vigil/Vespera_logs/remotelog.txt");

// Channel 1 has no suffix, channels 2 to 4 the suffixes "1" to "3".
template <typename T>
Setting<T> channelSetting(const Setting<T> &channelOne, int channel)
{
    // Works on a copy, so the shared constant keeps the name of channel 1. Default and flag form
    // are taken over unchanged, which means that the channels of a setting cannot differ in them.
    Setting<T> s = channelOne;
    // The suffix is one less than the channel and goes to the very end of the key: a key k gives
    // k, k1, k2 and k3 for channels 1 to 4. A number below 1 gives the name of channel 1, and
    // there is no upper limit here, so the range is up to the caller.
    if (channel > 1)
        s.name += QString::number(channel - 1);
    return s;
}

// One row of the table as plain data, for listing and checking the whole store.
struct SettingInfo
{
    QString name;
    // A QVariant, so that rows of different types fit into one vector.
    QVariant defaultValue;
    // Only the pointer is kept and copied with the row, so it has to point to text that outlives
    // the list, such as a string literal.
    const char *typeName;
};

// Returned by value, so a caller may sort or change the list without touching the typed constants.
QVector<SettingInfo> allSettings();

} // namespace settingkeys
