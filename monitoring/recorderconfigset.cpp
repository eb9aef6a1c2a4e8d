/*
 * Keeps ten recorder INI files usable by copying whole files between four roles: main, snapshot,
 * backup and default. The path methods turn an index from 0 to 9 into a file name, and the copying
 * methods loop over that index. The object remembers nothing about the files, so each decision
 * comes from what exists on disk and passes the validity check. A monitoring run takes a snapshot,
 * may restore from it and then removes it; the start-up repair uses whatever a previous run left.
 * The free functions at the end turn channel levels into recorder keys and write them into the
 * main files.
 */
#include "monitoring/recorderconfigset.h"

#include "platform/ini/inifiles.h"

#include <QFile>
#include <QLoggingCategory>
#include <QRegularExpression>
#include <QTextStream>

#include <cmath>

Q_LOGGING_CATEGORY(lcRecorderConfig, "vespera.monitoring.config")

RecorderConfigSet::RecorderConfigSet(const QString &dataFolder, const QString &defaultsFolder,
                                     std::function<void(const QString &)> log)
    : m_data(dataFolder)
    , m_defaults(defaultsFolder)
    , m_log(std::move(log))
{
}

// Bird files restart their numbering at 0: index 7 gives "recorderconfigbird2".
QString RecorderConfigSet::fileBaseName(int index)
{
    return index < 5 ? QStringLiteral("recorderconfig%1").arg(index)
                     : QStringLiteral("recorderconfigbird%1").arg(index - 5);
}

QString RecorderConfigSet::mainPath(int index) const
{
    return m_data + QLatin1Char('/') + fileBaseName(index) + QStringLiteral(".ini");
}

QString RecorderConfigSet::tempPath(int index) const
{
    return tempPathOf(mainPath(index));
}

QString RecorderConfigSet::backupPath(int index) const
{
    return m_data + QLatin1Char('/') + fileBaseName(index) + QStringLiteral("_backup.ini");
}

QString RecorderConfigSet::defaultPath(int index) const
{
    return m_defaults + QStringLiteral("/default") + fileBaseName(index) + QStringLiteral(".ini");
}

// Relies on a three-letter extension plus its dot: "recorderconfig0.ini" becomes
// "recorderconfig0_temp.ini".
QString RecorderConfigSet::tempPathOf(const QString &mainPath)
{
    return mainPath.left(mainPath.size() - 4) + QStringLiteral("_temp") + mainPath.right(4);
}

QStringList RecorderConfigSet::recorderConfigFiles() const
{
    QStringList files;
    for (int i = 0; i < Count; ++i)
        files << mainPath(i);
    return files;
}

QStringList RecorderConfigSet::recorderConfigFilesNormal() const
{
    // Depends on the list order, with the normal files at 0-4 and the bird files at 5-9.
    return recorderConfigFiles().mid(0, 5);
}

QStringList RecorderConfigSet::recorderConfigFilesBird() const
{
    return recorderConfigFiles().mid(5, 5);
}

std::optional<RecorderConfigSet::Selection> RecorderConfigSet::selectConfig(int usgState, bool birdMonitoring)
{
    int index = -1;
    switch (usgState) {
    case 0:
    case -1:
    case -2:
        // Zero and the two negative values fall back to the first normal file, even with bird
        // monitoring on, and keep their value.
        return Selection{0, usgState};
    case 1:
    case 2:
    case 3:
    case 4:
        index = usgState - 1;
        break;
    case 100:
        index = 4;
        break;
    default:
        return std::nullopt;
    }
    if (!birdMonitoring)
        return Selection{index, usgState};
    // With bird monitoring, value 3 gives index 7 and state 203, while 100 gives index 9 and state
    // 210.
    return Selection{index + 5, usgState == 100 ? 210 : 200 + usgState};
}

bool RecorderConfigSet::checkRecorderConfigFile(const QString &path) const
{
    log(QStringLiteral("Check Reorder Configuration File - ") + path);
    QFile file(path);
    if (!file.exists() || !file.open(QIODevice::ReadOnly | QIODevice::Text))
        return false;
    static const QRegularExpression baseDirLine(QStringLiteral("^basedirectory=\"?[A-Z]:.*$"));
    QTextStream in(&file);
    int passes = 0;
    bool baseDirSeen = false;
    for (;;) {
        // Counts the failing read at the end of the file too, so passes ends one above the number
        // of lines: 899 lines give 900.
        ++passes;
        QString line;
        if (!in.readLineInto(&line))
            break;
        // Only the text before the first slash or backslash is tested, so a quoted C:\data is cut
        // to basedirectory="C: and still matches. A network path loses everything after the equals
        // sign and does not match.
        line = line.section(QLatin1Char('\\'), 0, 0).section(QLatin1Char('/'), 0, 0);
        if (baseDirLine.match(line).hasMatch())
            baseDirSeen = true;
    }
    if (!baseDirSeen) {
        qCDebug(lcRecorderConfig).noquote() << "baseDirError " + path;
        return false;
    }
    return passes >= 900;
}

// QFile::copy refuses an existing target, hence the delete first. When the copy then fails, the
// old target is already gone.
bool RecorderConfigSet::replaceFile(const QString &source, const QString &target)
{
    QFile::remove(target);
    return QFile::copy(source, target);
}

bool RecorderConfigSet::repairRecorderConfigs() const
{
    bool defaultsCopied = false;
    for (int i = 0; i < Count; ++i) {
        if (!QFile::exists(mainPath(i))) {
            QFile::copy(defaultPath(i), mainPath(i));
            // Stays set even if a valid snapshot replaces this default in the next loop; the
            // caller then simply writes the calibration keys again.
            defaultsCopied = true;
        }
    }
    for (int i = 0; i < Count; ++i) {
        // The snapshot wins over a main file that is itself valid, so a snapshot left on disk
        // undoes later changes to the main file.
        if (checkRecorderConfigFile(tempPath(i))) {
            replaceFile(tempPath(i), mainPath(i));
        } else if (!checkRecorderConfigFile(mainPath(i))) {
            if (checkRecorderConfigFile(backupPath(i))) {
                replaceFile(backupPath(i), mainPath(i));
            } else {
                replaceFile(defaultPath(i), mainPath(i));
                // The default holds no calibration of this station.
                defaultsCopied = true;
            }
        }
    }
    // Must follow the loop, which still reads the snapshots.
    removeRecorderConfigSnapshots();
    return defaultsCopied;
}

// The normal files get one key; the bird files get the same key and two more.
void RecorderConfigSet::writeStartupChannelKeys() const
{
    writeIniInt(recorderConfigFiles(), QStringLiteral("enablesoundcards"), QStringLiteral("channels"), 1);
    writeIniInt(recorderConfigFilesBird(), QStringLiteral("enabledecimation"), QStringLiteral("channels"), 1);
    writeIniInt(recorderConfigFilesBird(), QStringLiteral("enablefilesizech"), QStringLiteral("channels"), 1);
}

void RecorderConfigSet::makeRecorderConfigSnapshot(const QString &activeMainPath) const
{
    replaceFile(activeMainPath, tempPathOf(activeMainPath));
    // Existing backups are left alone here; only recConfigFileBackup renews them. The main file is
    // copied unchecked, which is why the repair validates a backup before using it.
    for (int i = 0; i < Count; ++i) {
        if (!QFile::exists(backupPath(i)))
            QFile::copy(mainPath(i), backupPath(i));
    }
}

// Once this snapshot is gone, a later restore skips the file and its main copy stays as it is.
void RecorderConfigSet::removeActiveRecorderConfigSnapshot(const QString &activeMainPath) const
{
    QFile::remove(tempPathOf(activeMainPath));
}

// Goes by existence alone, without the validity check, and leaves the snapshots in place. Call it
// before removeRecorderConfigSnapshots, or there is nothing left to restore.
void RecorderConfigSet::restoreRecorderConfigsFromSnapshots() const
{
    for (int i = 0; i < Count; ++i) {
        if (QFile::exists(tempPath(i)))
            replaceFile(tempPath(i), mainPath(i));
    }
}

void RecorderConfigSet::removeRecorderConfigSnapshots() const
{
    for (int i = 0; i < Count; ++i)
        QFile::remove(tempPath(i));
}

void RecorderConfigSet::resetRecorderConfigsToDefaults(bool deleteAllFirst) const
{
    removeRecorderConfigSnapshots();
    if (deleteAllFirst) {
        for (int i = 0; i < Count; ++i)
            QFile::remove(mainPath(i));
    }
    for (int i = 0; i < Count; ++i)
        replaceFile(defaultPath(i), mainPath(i));
}

bool RecorderConfigSet::recConfigFileBackup(const QTime &now, bool recorderRunning, bool recorderStopping,
                                            bool locked) const
{
    log(QStringLiteral("RecConfigFile Backup"));
    // The window is one minute long, so the caller has to ask at least once within it; the lock
    // stops further runs in the same minute.
    if (!recorderRunning || recorderStopping || now.hour() != 2 || now.minute() != 5 || locked)
        return false;
    for (int i = 0; i < Count; ++i) {
        // A missing or invalid snapshot leaves the previous backup untouched.
        if (checkRecorderConfigFile(tempPath(i)))
            replaceFile(tempPath(i), backupPath(i));
    }
    return true;
}

void RecorderConfigSet::log(const QString &text) const
{
    // The callback is optional, and calling an empty std::function would throw.
    if (m_log)
        m_log(text);
}

// Example: reference 94, test signal -20 and threshold 71 give d = 114 and x = 43, so fpegel is
// 100 * 10^(-40/20) = 1 percent. For an older recorder x is 23 and fpegel 10 percent; fullscalespl
// stays 114 in both cases.
CalibrationKeys calibrationKeys(double referenceLevel, double testSignalLevel, double triggerThreshold,
                                bool recorderVersionOk)
{
    const double d = referenceLevel - testSignalLevel;
    double x = d - triggerThreshold;
    if (!recorderVersionOk)
        x -= 20.0;
    return {100.0 * std::pow(10.0, -(x - 3.0) / 20.0), d};
}

// One marker value is enough to rule the channel out. The exact comparison works because -1 and
// -100 are stored constants that a double represents exactly.
bool isChannelCalibrated(double referenceLevel, double testSignalLevel)
{
    return referenceLevel != -1.0 && testSignalLevel != -100.0;
}

void writeCalibrationKeys(const RecorderConfigSet &set, int channel, const CalibrationKeys &keys)
{
    const QString section = QStringLiteral("Configuration");
    const int normal = channel - 1;
    writeIniDouble(set.recorderConfigFilesNormal(), section, QStringLiteral("fpegel%1").arg(normal), keys.fpegel);
    writeIniDouble(set.recorderConfigFilesNormal(), section, QStringLiteral("fullscalespl%1").arg(normal),
                   keys.fullscalespl);
    // Each channel fills two neighbouring slots in the bird files: channel 3 writes index 2 in the
    // normal files, but 4 and 5 here.
    for (int index : {2 * channel - 2, 2 * channel - 1}) {
        writeIniDouble(set.recorderConfigFilesBird(), section, QStringLiteral("fpegel%1").arg(index), keys.fpegel);
        writeIniDouble(set.recorderConfigFilesBird(), section, QStringLiteral("fullscalespl%1").arg(index),
                       keys.fullscalespl);
    }
}

void writeCalibrationToConfigs(const RecorderConfigSet &set, const QVector<ChannelLevels> &channels,
                               bool recorderVersionOk)
{
    if (channels.isEmpty())
        return;
    const QStringList all = set.recorderConfigFiles();
    // Written whenever the list is not empty; the calibration test below applies only to the
    // per-channel keys.
    writeIniDouble(all, QStringLiteral("TrgCal"), QStringLiteral("level"), channels.first().triggerThreshold);
    writeIniDouble(all, QStringLiteral("TrgCal"), QStringLiteral("ref"), channels.first().referenceLevel);
    // Entries beyond the fourth are ignored, and a shorter list leaves the keys of the remaining
    // channels unchanged.
    for (int i = 0; i < channels.size() && i < 4; ++i) {
        const ChannelLevels &c = channels.at(i);
        if (isChannelCalibrated(c.referenceLevel, c.testSignalLevel))
            writeCalibrationKeys(set, i + 1,
                                 calibrationKeys(c.referenceLevel, c.testSignalLevel, c.triggerThreshold,
                                                 recorderVersionOk));
    }
}
