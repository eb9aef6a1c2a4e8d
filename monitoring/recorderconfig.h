#pragma once

#include <QLoggingCategory>
#include <QString>
#include <QStringList>

#include <array>
#include <functional>
#include <memory>
#include <vector>

Q_DECLARE_LOGGING_CATEGORY(lcRecorderConfig)

// The recorder's ten configuration files (five normal, five for bird monitoring), each with a
// "_temp" snapshot taken when monitoring starts, a "_backup" known-good copy and a factory
// default beside the program. Every file operation deletes its target first: a copy never
// overwrites. The reset to the defaults is the exception: it replaces the ten files in one go.
class RecorderConfigFiles
{
public:
    static constexpr int count = 10;

    // appDataFolder holds the main, temporary and backup copies; programFolder the defaults.
    RecorderConfigFiles(const QString &appDataFolder, const QString &programFolder);

    // Program-log lines ("Check Reorder Configuration File - ...") go here when set.
    std::function<void(const QString &)> writeLog;

    // "recorderconfig0" ... "recorderconfig4", "recorderconfigbird0" ... "recorderconfigbird4".
    static QString baseName(int index);
    static bool isBird(int index) { return index >= 5; }

    QString mainPath(int index) const;
    QString tempPath(int index) const;
    QString backupPath(int index) const;
    QString defaultPath(int index) const;
    // A main path with "_temp" before its last four characters (".ini").
    static QString tempPathOf(const QString &mainPath);

    QStringList normalFiles() const;
    QStringList birdFiles() const;
    QStringList allFiles() const;

    // A configuration is valid when it has a base-directory line with a capital drive letter
    // and at least 899 lines.
    bool checkRecorderConfigFile(const QString &path) const;

    // Start-up repair: missing main files from their defaults, then each main file from a
    // valid snapshot, else kept when valid, else from a valid backup, else from its default;
    // all snapshots removed. True when any main file now is a default copy (missing or
    // invalid before), whose calibration keys must be written again.
    bool repairRecorderConfigs();

    void makeRecorderConfigSnapshot(const QString &activeConfig);
    void removeActiveRecorderConfigSnapshot(const QString &activeConfig);
    void restoreRecorderConfigsFromSnapshots();
    void removeRecorderConfigSnapshots();
    // Every main file replaced by its default; empty, or why not (then no file changed, unless a
    // replacement itself failed halfway).
    QString resetRecorderConfigsToDefaults();
    // The nightly step: every valid snapshot replaces its backup.
    void backupFromSnapshots();

private:
    QString m_appData;
    QString m_program;
};

// The ten defaults written beside their main files, each on the disk, before any main file is
// replaced: a default that cannot be read or a file that cannot be written leaves all ten as they
// were. Nothing is replaced until commit(); what was not committed is removed at the end. Copies
// that a killed program left beside the main files are removed first.
class StagedConfigDefaults
{
public:
    explicit StagedConfigDefaults(const RecorderConfigFiles &files);
    ~StagedConfigDefaults();
    StagedConfigDefaults(const StagedConfigDefaults &) = delete;
    StagedConfigDefaults &operator=(const StagedConfigDefaults &) = delete;

    // Empty when all ten are staged; else the first reason, and nothing is staged.
    QString error() const { return m_error; }
    // Every default in place of its main file, with the keys that writeStationKeys writes into
    // the main files (through the INI writers, in one batch) already in it: no moment, not even a
    // kill between the renames, leaves a bare default in place of a station's file. All ten are
    // replaced or none; empty, or why not. Called outside any INI batch.
    QString commit(const std::function<void()> &writeStationKeys = {});

private:
    struct Staged;
    std::vector<std::unique_ptr<Staged>> m_staged;
    QString m_error;
};

// Replaces target by source (target deleted first); false when the copy failed.
bool replaceFile(const QString &source, const QString &target);

// One channel's calibration as the recorder keys need it: levels in dB SPL, test signal in dBFS.
struct ChannelLevels
{
    double testsigLevel = -100.0;       // -100: not calibrated
    double referenceSignalLevel = -1.0; // -1: not calibrated
    double triggerThreshold = 0.0;
};

bool isCalibrated(const ChannelLevels &levels);

struct DerivedLevels
{
    double fpegel = 0.0;       // trigger level, percent of full scale
    double fullscalespl = 0.0; // dB SPL at full scale
};
// recorderIsCurrent: the recorder program is at least the minimum version; older ones need the
// trigger 20 dB lower.
DerivedLevels derivedLevels(const ChannelLevels &levels, bool recorderIsCurrent);

// "fpegel" and "fullscalespl" of every calibrated channel (normal files under k-1, bird files
// under 2k-2 and 2k-1), each channel's keys into the normal then the bird files.
void writeCalibrationKeys(const RecorderConfigFiles &files, const std::array<ChannelLevels, 4> &channels,
                          bool recorderIsCurrent);
// "TrgCal" "level" and "ref" of channel 1 into all ten files; nothing when channel 1 is not
// calibrated.
void writeTrgCalKeys(const RecorderConfigFiles &files, const ChannelLevels &channel1);

// Keys written at every start-up; the calibration keys (stored levels) only when a default was
// copied in.
void writeStartupRecorderKeys(const RecorderConfigFiles &files, bool defaultsCopied,
                              const std::array<ChannelLevels, 4> &storedLevels, bool recorderIsCurrent);

// The text of a default configuration file: the keys the station uses plus the recorder's own
// settings, at least 899 lines.
QString defaultRecorderConfigText(int index);
// Writes the ten defaults into folder; false when one could not be written.
bool writeDefaultRecorderConfigs(const QString &folder);
