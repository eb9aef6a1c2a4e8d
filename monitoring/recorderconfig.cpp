/*
 * Keeps the recorder's normal and bird configuration files usable and writes the station's keys
 * into them. A main file may have a _temp snapshot and a _backup copy beside it and has a default
 * in the program folder; repairRecorderConfigs chooses among them and reports whether a default
 * was used, which writeStartupRecorderKeys needs to know. StagedConfigDefaults resets the whole
 * set in two steps, a trial in its constructor and the change in commit. The default texts are
 * generated here as well and have to satisfy checkRecorderConfigFile.
 */
#include "monitoring/recorderconfig.h"

#include "monitoring/stationnames.h"

#include "monitoring/inibatch.h"
#include "platform/files/atomicrewrite.h"
#include "platform/files/checkedsave.h"
#include "platform/ini/inifiles.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QRegularExpression>
#include <QTextStream>

#include <cmath>

Q_LOGGING_CATEGORY(lcRecorderConfig, "vespera.monitoring.recorderconfig")

namespace {

const QString configuration = QStringLiteral("Configuration");

// Lines below this count belong to a cut-off or foreign file.
constexpr int minimumLines = 899;

} // namespace

// QFile::copy does not overwrite, so an existing target has to be removed first.
bool replaceFile(const QString &source, const QString &target)
{
    if (QFileInfo::exists(target))
        QFile::remove(target);
    const bool copied = QFile::copy(source, target);
    if (!copied)
        qCWarning(lcRecorderConfig) << "cannot copy" << source << "to" << target;
    return copied;
}

RecorderConfigFiles::RecorderConfigFiles(const QString &appDataFolder, const QString &programFolder)
    : m_appData(appDataFolder), m_program(programFolder)
{
}

// Indexes 0 to 4 are the normal files and those from 5 on the bird files, which count from 0
// again: 7 gives recorderconfigbird2.
QString RecorderConfigFiles::baseName(int index)
{
    return index < 5 ? QStringLiteral("recorderconfig%1").arg(index)
                     : QStringLiteral("recorderconfigbird%1").arg(index - 5);
}

QString RecorderConfigFiles::mainPath(int index) const
{
    return m_appData + QLatin1Char('/') + baseName(index) + QStringLiteral(".ini");
}

QString RecorderConfigFiles::tempPath(int index) const
{
    return tempPathOf(mainPath(index));
}

QString RecorderConfigFiles::backupPath(int index) const
{
    return m_appData + QLatin1Char('/') + baseName(index) + QStringLiteral("_backup.ini");
}

// Must name the files as writeDefaultRecorderConfigs does; index 6 gives
// defaultrecorderconfigbird1.ini in the program folder.
QString RecorderConfigFiles::defaultPath(int index) const
{
    return m_program + QStringLiteral("/default") + baseName(index) + QStringLiteral(".ini");
}

QString RecorderConfigFiles::tempPathOf(const QString &mainPath)
{
    QString path = mainPath;
    return path.insert(qMax(0, path.size() - 4), QStringLiteral("_temp"));
}

QStringList RecorderConfigFiles::normalFiles() const
{
    QStringList files;
    for (int i = 0; i < 5; ++i)
        files << mainPath(i);
    return files;
}

QStringList RecorderConfigFiles::birdFiles() const
{
    QStringList files;
    for (int i = 5; i < count; ++i)
        files << mainPath(i);
    return files;
}

QStringList RecorderConfigFiles::allFiles() const
{
    return normalFiles() + birdFiles();
}

// A file is usable when it has at least 899 lines and a basedirectory line that starts with a
// station drive. The key must stand at the start of its line in lower case; the section it belongs
// to is not looked at.
bool RecorderConfigFiles::checkRecorderConfigFile(const QString &path) const
{
    if (writeLog)
        writeLog(QStringLiteral("Check Reorder Configuration File - ") + path);
    QFile file(path);
    if (!file.exists() || !file.open(QIODevice::ReadOnly | QIODevice::Text))
        return false;
    const QString keyPart = QStringLiteral("basedirectory=");
    QTextStream in(&file);
    int passes = 0;
    bool baseDirectorySeen = false;
    while (true) {
        ++passes;
        if (in.atEnd())
            break;
        const QString line = in.readLine();
        // Cuts at the first backslash, then at the first slash, so "basedirectory=C:\Vigil\"
        // leaves "basedirectory=C:". Without a separator indexOf gives -1, and left(-1) returns
        // the whole text.
        QString head = line.left(line.indexOf(QLatin1Char('\\')));
        head = head.left(head.indexOf(QLatin1Char('/')));
        // A drive path, optionally quoted, by the settings page's rule; "C:" alone is enough.
        if (!baseDirectorySeen && head.startsWith(keyPart)) {
            QString value = head.mid(keyPart.size());
            if (value.startsWith(QLatin1Char('"')))
                value.remove(0, 1);
            baseDirectorySeen = stationnames::startsWithStationDrive(value);
        }
    }
    if (!baseDirectorySeen) {
        qCDebug(lcRecorderConfig).noquote() << "baseDirError " + path;
        return false;
    }
    // The last pass only finds the end of the file, so passes is one more than the lines read: 899
    // lines make 900 passes.
    return passes >= minimumLines + 1;
}

// Returns true when a default was put in place of at least one file, so that the caller knows
// calibration keys may have to be written again. The flag stays set even if a snapshot replaces
// that default in the second loop.
bool RecorderConfigFiles::repairRecorderConfigs()
{
    QDir().mkpath(m_appData);
    // Copies staged by a program killed during a rewrite of the files.
    removeStaleRewrites(m_appData);
    bool defaultsCopied = false;
    for (int i = 0; i < count; ++i) {
        if (!QFileInfo::exists(mainPath(i))) {
            replaceFile(defaultPath(i), mainPath(i));
            defaultsCopied = true;
        }
    }
    for (int i = 0; i < count; ++i) {
        // A usable snapshot comes before the main file, even when that is usable too: it holds the
        // state from before a change that was not concluded by removing the snapshot.
        if (checkRecorderConfigFile(tempPath(i))) {
            replaceFile(tempPath(i), mainPath(i));
        } else if (checkRecorderConfigFile(mainPath(i))) {
            continue;
        } else if (checkRecorderConfigFile(backupPath(i))) {
            replaceFile(backupPath(i), mainPath(i));
        } else {
            // The default carries the factory calibration keys: the station's own go back in
            // with the start-up keys.
            replaceFile(defaultPath(i), mainPath(i));
            defaultsCopied = true;
        }
    }
    // Must follow the loop, which reads the snapshots. If they stayed, the next repair would put
    // them over newer main files.
    removeRecorderConfigSnapshots();
    return defaultsCopied;
}

// Only the active file gets a snapshot, and an older one is replaced. Backups are made just for
// files that have none yet, so an existing backup survives; backupFromSnapshots is what renews
// them.
void RecorderConfigFiles::makeRecorderConfigSnapshot(const QString &activeConfig)
{
    replaceFile(activeConfig, tempPathOf(activeConfig));
    for (int i = 0; i < count; ++i) {
        if (!QFileInfo::exists(backupPath(i)))
            QFile::copy(mainPath(i), backupPath(i));
    }
}

// After this, repairRecorderConfigs no longer finds a snapshot of this file to go back to, so the
// changes made to it since stay in force.
void RecorderConfigFiles::removeActiveRecorderConfigSnapshot(const QString &activeConfig)
{
    QFile::remove(tempPathOf(activeConfig));
}

// Copies back each snapshot present and leaves it in place; removeRecorderConfigSnapshots is a
// separate step.
void RecorderConfigFiles::restoreRecorderConfigsFromSnapshots()
{
    for (int i = 0; i < count; ++i) {
        if (QFileInfo::exists(tempPath(i)))
            replaceFile(tempPath(i), mainPath(i));
    }
}

void RecorderConfigFiles::removeRecorderConfigSnapshots()
{
    for (int i = 0; i < count; ++i)
        QFile::remove(tempPath(i));
}

// An empty text means success, otherwise it is the error message. No station keys are written, so
// the files hold the plain defaults afterwards.
QString RecorderConfigFiles::resetRecorderConfigsToDefaults()
{
    StagedConfigDefaults staged(*this);
    return staged.error().isEmpty() ? staged.commit() : staged.error();
}

// One file of the trial. The bytes are kept beside the staged copy because commit hands them to
// the batch after the copy is gone.
struct StagedConfigDefaults::Staged
{
    explicit Staged(const QString &path) : save(path), target(path), name(QFileInfo(path).fileName()) {}
    CheckedSave save;
    QString target;
    QString name;
    QByteArray bytes;
};

// Tries the whole reset without changing a main file: each target must accept writing, each
// default must be readable and each copy must fit on the disk. The first failure ends the loop and
// stays in m_error, which makes commit refuse.
StagedConfigDefaults::StagedConfigDefaults(const RecorderConfigFiles &files)
{
    removeStaleRewrites(QFileInfo(files.mainPath(0)).absolutePath());
    for (int i = 0; i < RecorderConfigFiles::count && m_error.isEmpty(); ++i) {
        const QString target = files.mainPath(i);
        auto staged = std::make_unique<Staged>(target);
        // A file the folder lets be replaced may itself refuse (immutable): asked before any
        // file changes, not found out halfway through the renames.
        const QFileInfo info(target);
        QFile existing(target);
        // Append keeps the contents, where WriteOnly alone would empty the file. A missing target
        // is not opened, since that would create it.
        if (info.exists() && (!info.isFile() || !existing.open(QIODevice::WriteOnly | QIODevice::Append))) {
            m_error = QStringLiteral("recorder configuration '%1' cannot be written").arg(staged->name);
            break;
        }
        existing.close();
        QFile source(files.defaultPath(i));
        if (!source.open(QIODevice::ReadOnly)) {
            m_error = QStringLiteral("default recorder configuration '%1' cannot be read")
                          .arg(QFileInfo(source.fileName()).fileName());
            break;
        }
        staged->bytes = source.readAll();
        // readAll returns whatever it got before an error, so without this check a shortened
        // default could be staged.
        if (source.error() != QFileDevice::NoError) {
            m_error = QStringLiteral("default recorder configuration '%1' cannot be read")
                          .arg(QFileInfo(source.fileName()).fileName());
            break;
        }
        // On the disk before anything changes: a disk that cannot take the ten is found out here.
        if (!staged->save.open() || !staged->save.write(staged->bytes) || !staged->save.prepare()) {
            qCWarning(lcRecorderConfig) << "cannot stage the default of" << target << ":"
                                        << staged->save.errorString();
            m_error = QStringLiteral("recorder configuration '%1' cannot be written").arg(staged->name);
            break;
        }
        m_staged.push_back(std::move(staged));
    }
    // All or nothing: the copies staged before the failure are dropped too.
    if (!m_error.isEmpty())
        m_staged.clear();
}

// Defined here because deleting through unique_ptr needs the complete Staged type, which only this
// file has.
StagedConfigDefaults::~StagedConfigDefaults() = default;

// Good for one call: the staged files are cleared on the way, so a second call would have no
// contents to give to the batch. The keys are written while the batch is open, so that they reach
// the files together with the defaults.
QString StagedConfigDefaults::commit(const std::function<void()> &writeStationKeys)
{
    if (!m_error.isEmpty())
        return m_error;
    QVector<QPair<QString, QByteArray>> contents;
    for (const std::unique_ptr<Staged> &staged : m_staged)
        contents.append({staged->target, staged->bytes});
    // Their room on the disk is for the batch's own staged copies.
    m_staged.clear();
    // Failures are recognised by comparing this count before and after, so it has to be read
    // before the batch begins.
    const quint64 failedBefore = privateprofile::failedWriteCount();
    bool seeded = false;
    {
        // The batch replaces the ten together, each staged anew with the station's keys in it.
        const IniWriteBatch batch;
        seeded = privateprofile::setBatchContents(contents);
        if (seeded && writeStationKeys)
            writeStationKeys();
    }
    // Checked only after the block, when the batch has ended. Without seeded contents the
    // station's keys were not written either.
    if (!seeded)
        return QStringLiteral("recorder configuration cannot be read");
    if (privateprofile::failedWriteCount() == failedBefore)
        return QString();
    const privateprofile::WriteOutcome failed = privateprofile::lastFailedWrite();
    qCWarning(lcRecorderConfig) << "cannot replace" << failed.file << ":" << failed.reason;
    return QStringLiteral("recorder configuration '%1' cannot be written").arg(QFileInfo(failed.file).fileName());
}

void RecorderConfigFiles::backupFromSnapshots()
{
    for (int i = 0; i < count; ++i) {
        if (checkRecorderConfigFile(tempPath(i)))
            replaceFile(tempPath(i), backupPath(i));
    }
}

// The exact comparison is intended: -1 and -100 are markers for "not set", not measured levels.
// Both values have to be present.
bool isCalibrated(const ChannelLevels &levels)
{
    return levels.referenceSignalLevel != -1.0 && levels.testsigLevel != -100.0;
}

// With ref 94, test signal -18 and threshold 69, d is 112 and x is 43, so fpegel is 100 *
// 10^(-40/20) = 1. For a recorder that is not current x drops to 23 and fpegel becomes 10. Meant
// for calibrated levels only, as the markers would give meaningless numbers.
DerivedLevels derivedLevels(const ChannelLevels &levels, bool recorderIsCurrent)
{
    const double d = levels.referenceSignalLevel - levels.testsigLevel;
    double x = d - levels.triggerThreshold;
    if (!recorderIsCurrent)
        x -= 20.0;
    DerivedLevels result;
    result.fpegel = 100.0 * std::pow(10.0, -(x - 3.0) / 20.0);
    result.fullscalespl = d;
    return result;
}

namespace {

// An uncalibrated channel is skipped, so its keys in the files keep their present values.
void addCalibrationKeys(IniBatch &batch, const RecorderConfigFiles &files,
                        const std::array<ChannelLevels, 4> &channels, bool recorderIsCurrent)
{
    for (int k = 1; k <= 4; ++k) {
        const ChannelLevels &levels = channels[static_cast<size_t>(k - 1)];
        if (!isCalibrated(levels))
            continue;
        const DerivedLevels derived = derivedLevels(levels, recorderIsCurrent);
        batch.setDouble(files.normalFiles(), configuration, QStringLiteral("fpegel%1").arg(k - 1),
                        derived.fpegel);
        batch.setDouble(files.normalFiles(), configuration, QStringLiteral("fullscalespl%1").arg(k - 1),
                        derived.fullscalespl);
        // A bird file holds two entries per microphone, and both get the same levels. Channel 3
        // goes to fpegel2 in the normal files but to fpegel4 and fpegel5 in the bird files,
        // matching the name keys of the default text.
        for (int index : {2 * k - 2, 2 * k - 1}) {
            batch.setDouble(files.birdFiles(), configuration, QStringLiteral("fpegel%1").arg(index),
                            derived.fpegel);
            batch.setDouble(files.birdFiles(), configuration, QStringLiteral("fullscalespl%1").arg(index),
                            derived.fullscalespl);
        }
    }
}

void addTrgCalKeys(IniBatch &batch, const RecorderConfigFiles &files, const ChannelLevels &channel1)
{
    // An uncalibrated channel 1 would put its markers (ref -1) into the recorder's calibration.
    if (!isCalibrated(channel1))
        return;
    batch.setDouble(files.allFiles(), QStringLiteral("TrgCal"), QStringLiteral("level"),
                    channel1.triggerThreshold);
    batch.setDouble(files.allFiles(), QStringLiteral("TrgCal"), QStringLiteral("ref"),
                    channel1.referenceSignalLevel);
}

} // namespace

void writeCalibrationKeys(const RecorderConfigFiles &files, const std::array<ChannelLevels, 4> &channels,
                          bool recorderIsCurrent)
{
    IniBatch batch;
    addCalibrationKeys(batch, files, channels, recorderIsCurrent);
    batch.commit();
}

void writeTrgCalKeys(const RecorderConfigFiles &files, const ChannelLevels &channel1)
{
    IniBatch batch;
    addTrgCalKeys(batch, files, channel1);
    batch.commit();
}

// The calibration is written again only when defaults were copied, since those carry factory
// values. It then goes into all files of the set, not just the replaced ones.
void writeStartupRecorderKeys(const RecorderConfigFiles &files, bool defaultsCopied,
                              const std::array<ChannelLevels, 4> &storedLevels, bool recorderIsCurrent)
{
    IniBatch batch;
    const QString channels = QStringLiteral("channels");
    batch.setInt(files.allFiles(), QStringLiteral("enablesoundcards"), channels, 1);
    // These two sections exist only in the bird defaults, hence the shorter file list.
    batch.setInt(files.birdFiles(), QStringLiteral("enabledecimation"), channels, 1);
    batch.setInt(files.birdFiles(), QStringLiteral("enablefilesizech"), channels, 1);
    if (defaultsCopied) {
        addTrgCalKeys(batch, files, storedLevels[0]);
        addCalibrationKeys(batch, files, storedLevels, recorderIsCurrent);
    }
    batch.commit();
}

// Builds the text from the index alone, so repeated calls give identical files. The basedirectory
// line and the padding at the end are what let it pass checkRecorderConfigFile.
QString defaultRecorderConfigText(int index)
{
    const bool bird = RecorderConfigFiles::isBird(index);
    QStringList lines;
    auto add = [&lines](const QString &key, const QString &value) {
        lines << key + QLatin1Char('=') + value;
    };
    auto addInt = [&add](const QString &key, int value) { add(key, QString::number(value)); };
    auto addDouble = [&add](const QString &key, double value) { add(key, QString::number(value, 'f', 6)); };

    lines << QStringLiteral("[Configuration]");
    add(QStringLiteral("basedirectory"), QStringLiteral("C:\\Vigil\\"));
    for (int ch = 0; ch < 4; ++ch) {
        const QString name = QStringLiteral("ch%1").arg(ch + 1);
        if (bird) {
            // Channel 1 gives name0=ch1 and name1=ch1_bird, the pairing that addCalibrationKeys
            // follows.
            add(QStringLiteral("name%1").arg(2 * ch), name);
            add(QStringLiteral("name%1").arg(2 * ch + 1), name + QStringLiteral("_bird"));
        } else {
            add(QStringLiteral("name%1").arg(ch), name);
        }
    }
    // Ungated recording with the daily microphone test at noon.
    addInt(QStringLiteral("start0"), 0);
    addInt(QStringLiteral("end0"), 0);
    addInt(QStringLiteral("triggerand"), 0);
    addInt(QStringLiteral("enable00"), 0);
    addInt(QStringLiteral("enable01"), 0);
    addInt(QStringLiteral("enable02"), 1);
    // From 11:57 to 12:03, which encloses the test signal set for 12:00 below. Period 2 is the
    // only one enabled above.
    const int period02[4] = {11, 57, 12, 3};
    for (int p = 0; p <= 6; ++p) {
        const QString n = QStringLiteral("0%1").arg(p);
        // Periods 0 and 1 are written as zeros, period 2 takes its times from the table, and 3 to
        // 6 get -1.
        const bool used = p <= 1;
        addInt(QStringLiteral("hfrom") + n, p == 2 ? period02[0] : used ? 0 : -1);
        addInt(QStringLiteral("mfrom") + n, p == 2 ? period02[1] : used ? 0 : -1);
        addInt(QStringLiteral("hto") + n, p == 2 ? period02[2] : used ? 0 : -1);
        addInt(QStringLiteral("mto") + n, p == 2 ? period02[3] : used ? 0 : -1);
    }
    addInt(QStringLiteral("TestSignal_hour"), 12);
    addInt(QStringLiteral("TestSignal_min"), 0);
    addInt(QStringLiteral("TestSignal_refsignallevel"), 1);
    addInt(QStringLiteral("TestSignal_button1"), 1);
    addInt(QStringLiteral("TestSignal_autorun"), 1);
    // Eight entries in each file, though a normal file takes calibration for the first four only.
    for (int ch = 0; ch < 8; ++ch) {
        addDouble(QStringLiteral("fpegel%1").arg(ch), 10.0);
        addDouble(QStringLiteral("fullscalespl%1").arg(ch), 112.0);
    }
    // The recorder's own settings, which the station leaves as they are.
    addInt(QStringLiteral("samplerate"), 250000);
    addInt(QStringLiteral("decimation"), bird ? 4 : 1);
    // Within each group of five the indexes 0 to 3 mean one to four channels, and the last means
    // four again.
    addInt(QStringLiteral("channelsinuse"), index % 5 == 4 ? 4 : index % 5 + 1);
    const char *const perChannel[] = {
        "gain",        "hpfilter",    "lpfilter",      "filterorder", "triggerlevel", "triggermode",
        "pretrigger",  "posttrigger", "holdtime",      "minevent",    "maxevent",     "maxfilesize",
        "dcremove",    "invert",      "bitspersample", "monitorvol",  "entropy",      "entropyon",
        "freqmin",     "freqmax",     "bandpass",      "notch",       "notchfreq",    "deadtime",
        "autogain",    "clipwarn",    "inputrange",    "phantom",     "coupling",     "ledmode",
        "spectrumon",  "fftsize",     "fftoverlap",    "fftwindow",   "displaymin",   "displaymax",
        "pulsefilter", "pulsemin",    "pulsemax",      "ratio",       "ratiomin",     "ratiomax"};
    int seed = 7;
    for (const char *family : perChannel) {
        for (int ch = 0; ch < 8; ++ch) {
            // A fixed sequence, not a random one: 7 * 31 + 11 = 228 gives gain0=28, and the next
            // step gives 100 and gain1=0. A family inserted in the middle shifts the sequence for
            // all that follow it.
            seed = (seed * 31 + 11) % 997;
            addInt(QLatin1String(family) + QString::number(ch), seed % 100);
        }
    }
    lines << QString() << QStringLiteral("[FileNameMode]");
    add(QStringLiteral("prefix"), QStringLiteral("Vigil_|"));
    addInt(QStringLiteral("mode"), 2);
    addInt(QStringLiteral("datetimeformat"), 1);
    lines << QString() << QStringLiteral("[TimeTable]");
    addDouble(QStringLiteral("Latitude"), 51.0);
    addDouble(QStringLiteral("Longitude"), 9.0);
    addInt(QStringLiteral("timezone"), 1);
    lines << QString() << QStringLiteral("[TrgCal]");
    addDouble(QStringLiteral("level"), 50.0);
    addDouble(QStringLiteral("ref"), 94.0);
    lines << QString() << QStringLiteral("[enablesoundcards]");
    addInt(QStringLiteral("channels"), 1);
    if (bird) {
        lines << QString() << QStringLiteral("[enabledecimation]");
        addInt(QStringLiteral("channels"), 1);
        lines << QString() << QStringLiteral("[enablefilesizech]");
        addInt(QStringLiteral("channels"), 1);
    }
    lines << QString() << QStringLiteral("[FrequencyBands]");
    int band = 0;
    // Fills the text up to 959 lines, 60 more than checkRecorderConfigFile asks for. Bird files
    // have more lines before this point and so get fewer bands. The numbers are padded to three
    // digits: band001=20250.
    while (lines.size() < minimumLines + 60) {
        addInt(QStringLiteral("band%1").arg(band, 3, 10, QLatin1Char('0')), 20000 + 250 * band);
        ++band;
    }
    return lines.join(QLatin1String("\r\n")) + QStringLiteral("\r\n");
}

bool writeDefaultRecorderConfigs(const QString &folder)
{
    QDir().mkpath(folder);
    bool ok = true;
    for (int i = 0; i < RecorderConfigFiles::count; ++i) {
        // The save stands before "&& ok" so that it runs even after an earlier failure; one file
        // that cannot be written does not keep the others from being tried.
        ok = saveWholeFile(folder + QStringLiteral("/default") + RecorderConfigFiles::baseName(i) +
                               QStringLiteral(".ini"),
                           defaultRecorderConfigText(i).toLatin1()) &&
             ok;
    }
    return ok;
}
