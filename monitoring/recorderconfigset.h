#pragma once

#include <QString>
#include <QStringList>
#include <QTime>
#include <QVector>

#include <functional>
#include <optional>

// The recorder's ten configurations (five UltraSoundGate sets, each in a normal and a bird
// variant) with their temporary, backup and default copies. The main files and copies live in
// the application-data folder, the defaults in the program's folder. Copies never overwrite:
// each replacement deletes its target first.
class RecorderConfigSet
{
public:
    static constexpr int Count = 10; // indices 0-4 normal, 5-9 bird

    // log receives the texts meant for the program log.
    RecorderConfigSet(const QString &dataFolder, const QString &defaultsFolder,
                      std::function<void(const QString &)> log = {});

    QString mainPath(int index) const;
    QString tempPath(int index) const;
    QString backupPath(int index) const;
    QString defaultPath(int index) const;
    static QString fileBaseName(int index); // "recorderconfig0" ... "recorderconfigbird4"
    // The main path with "_temp" before its last four characters.
    static QString tempPathOf(const QString &mainPath);

    QStringList recorderConfigPaths() const { return recorderConfigFiles(); }
    QStringList recorderConfigFiles() const;       // all ten, normal first
    QStringList recorderConfigFilesNormal() const; // the five normal files
    QStringList recorderConfigFilesBird() const;   // the five bird files

    struct Selection
    {
        int index = 0;    // configuration chosen
        int usgState = 0; // the device-set value, turned into 201-204 or 210 for bird files
    };
    // The configuration for a device-set value; none for values that select no file.
    static std::optional<Selection> selectConfig(int usgState, bool birdMonitoring);

    // True when the file is a configuration the recorder can use: a base-directory line with a
    // drive ("basedirectory=C:..." or "basedirectory=\"C:...") and at least 899 lines.
    bool checkRecorderConfigFile(const QString &path) const;

    // Start-up repair: missing main files come from the defaults; each configuration returns
    // to its valid temporary copy, keeps a valid main file, or is replaced by its valid backup
    // or else its default. Temporary copies are removed. True when any main file now holds a
    // default, so that the calibration keys must be written again.
    bool repairRecorderConfigs() const;

    // The keys written at every start-up (channel switches).
    void writeStartupChannelKeys() const;

    // At a monitoring start: the active file's temporary copy, and backups where missing.
    void makeRecorderConfigSnapshot(const QString &activeMainPath) const;
    void removeActiveRecorderConfigSnapshot(const QString &activeMainPath) const;
    // After the recorder ended: main files back from their temporary copies; copies removed.
    void restoreRecorderConfigsFromSnapshots() const;
    void removeRecorderConfigSnapshots() const;
    // Every main file replaced by its default, in table order (deleteAllFirst: the ten deletes
    // before the ten copies). Temporary copies go first: a snapshot taken before the reset must
    // not bring the old configuration back when the recorder's end is handled afterwards.
    void resetRecorderConfigsToDefaults(bool deleteAllFirst = false) const;

    // The nightly backup: when due (recorder running, no stop in progress, 02:05 and no lock)
    // every valid temporary copy replaces its backup. Returns true when it ran, so that the
    // caller sets its lock. Writes its log line on every call.
    bool recConfigFileBackup(const QTime &now, bool recorderRunning, bool recorderStopping, bool locked) const;

private:
    static bool replaceFile(const QString &source, const QString &target);
    void log(const QString &text) const;

    QString m_data;
    QString m_defaults;
    std::function<void(const QString &)> m_log;
};

// The recorder's levels for one channel from its calibration.
struct CalibrationKeys
{
    double fpegel = 0.0;       // trigger level in percent of full scale
    double fullscalespl = 0.0; // dB SPL at full scale
};
// referenceLevel and testSignalLevel as the caller judges them (stored or cable-corrected);
// older recorders (recorderVersionOk false) need the trigger 20 dB lower.
CalibrationKeys calibrationKeys(double referenceLevel, double testSignalLevel, double triggerThreshold,
                                bool recorderVersionOk);
// An uncalibrated channel has reference level -1 or test-signal level -100.
bool isChannelCalibrated(double referenceLevel, double testSignalLevel);
// The calibration levels of one channel as a writer judges them (stored or cable-corrected).
struct ChannelLevels
{
    double referenceLevel = -1.0;   // dB SPL; -1 uncalibrated
    double testSignalLevel = -100.0; // dBFS; -100 uncalibrated
    double triggerThreshold = 0.0;  // dB SPL
};
// "TrgCal" "level" and "ref" of channel 1 into all ten files, and the keys of every calibrated
// channel (channels[0] is channel 1).
void writeCalibrationToConfigs(const RecorderConfigSet &set, const QVector<ChannelLevels> &channels,
                               bool recorderVersionOk);
// Writes channel's (1-4) keys: index channel-1 in the normal files, 2*channel-2 and 2*channel-1
// in the bird files.
void writeCalibrationKeys(const RecorderConfigSet &set, int channel, const CalibrationKeys &keys);
