/*
 * Moves recorder settings between ini files and two structs. FileSettings holds what the form
 * shows, and writing it derives further keys from the period mode and the microphone test;
 * KeptSettings holds what survives a default reload and goes back just as it was read. Reading
 * takes a single file and replaces missing keys with fallbacks. Writing collects all changes in
 * one IniBatch, addressed to the normal files, the bird files or both, and ends with a single
 * commit. Channel names pass through a shared helper because the two kinds of file number them
 * differently.
 */
#include "monitoring/recordersettings.h"

#include "monitoring/recordingperiods.h"

#include "monitoring/inibatch.h"
#include "monitoring/recorderconfig.h"
#include "platform/ini/inifiles.h"

namespace recordersettings {

namespace {

const QString configuration = QStringLiteral("Configuration");
const QString fileNameMode = QStringLiteral("FileNameMode");
const QString timeTable = QStringLiteral("TimeTable");

// The literal zero makes the two-digit suffix, so period must be a single digit: "hfrom" and 2
// give "hfrom02".
QString periodKey(const char *family, int period)
{
    return QLatin1String(family) + QStringLiteral("0%1").arg(period);
}

// Leaves p.enable out. Callers set the enable key themselves, since its value may follow from the
// mode rather than from the period.
void writePeriod(IniBatch &batch, const QStringList &files, int period, const Period &p)
{
    batch.setInt(files, configuration, periodKey("hfrom", period), p.hfrom);
    batch.setInt(files, configuration, periodKey("mfrom", period), p.mfrom);
    batch.setInt(files, configuration, periodKey("hto", period), p.hto);
    batch.setInt(files, configuration, periodKey("mto", period), p.mto);
}

// One fallback serves all four time keys, and enable stays 0 in the result until the caller fills
// it.
Period readPeriod(const QString &path, int period, int fallback)
{
    Period p;
    p.hfrom = readIniInt(path, configuration, periodKey("hfrom", period), fallback);
    p.mfrom = readIniInt(path, configuration, periodKey("mfrom", period), fallback);
    p.hto = readIniInt(path, configuration, periodKey("hto", period), fallback);
    p.mto = readIniInt(path, configuration, periodKey("mto", period), fallback);
    return p;
}

} // namespace

// The fallbacks here are not those of readKeptSettings: a missing test hour gives 0 here and 12
// there.
FileSettings readFileSettings(const QString &path)
{
    FileSettings s;
    s.testHour = readIniInt(path, configuration, QStringLiteral("TestSignal_hour"), 0);
    s.testMinute = readIniInt(path, configuration, QStringLiteral("TestSignal_min"), 0);
    s.refSignalLevel = readIniInt(path, configuration, QStringLiteral("TestSignal_refsignallevel"), 1);
    s.autorun = readIniInt(path, configuration, QStringLiteral("TestSignal_autorun"), 1);
    s.start0 = readIniInt(path, configuration, QStringLiteral("start0"), 0);
    // Periods 02 to 06 are not read, because writeFileSettings computes 02 from the test time and
    // fills 03 to 06 with constants.
    for (int p = 0; p < 2; ++p) {
        s.periods[static_cast<size_t>(p)] = readPeriod(path, p, 0);
        s.periods[static_cast<size_t>(p)].enable = readIniInt(path, configuration, periodKey("enable", p), 0);
    }
    s.baseDirectory =
        readIniString(path, configuration, QStringLiteral("basedirectory"), QStringLiteral("C:/Vigil/"));
    const bool bird = path.contains(QLatin1String("bird"));
    for (int ch = 0; ch < 4; ++ch) {
        // The third channel (ch = 2) is read from name4 in a bird file and from name2 in a normal
        // one; if the key is missing, both give "ch3".
        const int key = bird ? 2 * ch : ch;
        s.channelNames[static_cast<size_t>(ch)] = readIniString(
            path, configuration, QStringLiteral("name%1").arg(key), QStringLiteral("ch%1").arg(ch + 1));
    }
    // Stored with its end mark, because writeFileSettings puts the same string back. Use
    // stationIdFromPrefix to get the id.
    s.prefix = readIniString(path, fileNameMode, QStringLiteral("prefix"), QStringLiteral("Vigil"));
    s.latitude = readIniDouble(path, timeTable, QStringLiteral("Latitude"), 51.0);
    s.longitude = readIniDouble(path, timeTable, QStringLiteral("Longitude"), 9.0);
    return s;
}

int decodeRelativeDelay(int hourKey, int minuteKey)
{
    return periods::decodeOffset(hourKey, minuteKey);
}

QString stationIdFromPrefix(const QString &prefix)
{
    // Test the two-character mark before the bare bar, otherwise "Vigil_|" would come out as
    // "Vigil_". A lone "_|" gives an empty id.
    if (prefix.endsWith(QLatin1String("_|")))
        return prefix.left(prefix.size() - 2);
    if (prefix.endsWith(QLatin1Char('|')))
        return prefix.left(prefix.size() - 1);
    return prefix;
}

// For 12:00 and a half width of 3 the window is 11:57 to 12:03. The enable member stays 0 and says
// nothing about whether the window is active; writeFileSettings decides that through enable02.
Period testSignalWindow(int hour, int minute, int halfWidth)
{
    const periods::TimeWindow w = periods::testWindow(hour, minute, halfWidth);
    Period p;
    p.hfrom = w.hfrom;
    p.mfrom = w.mfrom;
    p.hto = w.hto;
    p.mto = w.mto;
    return p;
}

namespace {

// Adds to the caller's batch without committing, so the names go out in the same commit as the
// caller's other settings.
void addChannelNames(IniBatch &batch, const RecorderConfigFiles &files, const std::array<QString, 4> &names)
{
    for (int ch = 0; ch < 4; ++ch) {
        const QString &name = names[static_cast<size_t>(ch)];
        batch.setString(files.normalFiles(), configuration, QStringLiteral("name%1").arg(ch), name);
        // The even key holds the plain name and the odd key after it the "_bird" name. For ch = 3
        // these are name6 and name7, next to name3 in the normal files.
        batch.setString(files.birdFiles(), configuration, QStringLiteral("name%1").arg(2 * ch), name);
        batch.setString(files.birdFiles(), configuration, QStringLiteral("name%1").arg(2 * ch + 1),
                        name + QStringLiteral("_bird"));
    }
}

} // namespace

void writeChannelNames(const RecorderConfigFiles &files, const std::array<QString, 4> &names)
{
    IniBatch batch;
    addChannelNames(batch, files, names);
    batch.commit();
}

// The mode comes from s.relative(). In relative mode s.periods is not used at all, so edits to it
// have no effect on the files. The triggerand key is not part of FileSettings and is left alone in
// both modes.
void writeFileSettings(const RecorderConfigFiles &files, const FileSettings &s, int testWindowHalfWidth)
{
    IniBatch batch;
    const QStringList all = files.allFiles();
    batch.setInt(all, configuration, QStringLiteral("TestSignal_hour"), s.testHour);
    batch.setInt(all, configuration, QStringLiteral("TestSignal_min"), s.testMinute);
    batch.setInt(all, configuration, QStringLiteral("TestSignal_refsignallevel"), s.refSignalLevel);
    // The fill value depends on the mode: -10000 is the delay that counts as 0 in relative mode,
    // and -1 is what the factory files hold for periods 03 to 06 with absolute times.
    const Period unusedRelative{-10000, -10000, -10000, -10000, 0};
    const Period unusedAbsolute{-1, -1, -1, -1, 0};
    if (s.relative()) {
        // Any non-zero start0 selects this branch, but the value written is 2 whatever was read,
        // always paired with end0=1.
        batch.setInt(all, configuration, QStringLiteral("start0"), 2);
        batch.setInt(all, configuration, QStringLiteral("end0"), 1);
        batch.setInt(all, configuration, QStringLiteral("enable01"), 0);
        writePeriod(batch, all, 1, unusedRelative);
        batch.setInt(all, configuration, QStringLiteral("enable02"), 0);
        writePeriod(batch, all, 2, unusedRelative);
        for (int p = 3; p <= 6; ++p)
            writePeriod(batch, all, p, unusedRelative);
    } else {
        batch.setInt(all, configuration, QStringLiteral("start0"), 0);
        // The window is recomputed from the test time on each write, even with the microphone test
        // off, so a changed test hour moves period 02 along with it.
        writePeriod(batch, all, 2, testSignalWindow(s.testHour, s.testMinute, testWindowHalfWidth));
        for (int p = 0; p < 2; ++p) {
            const Period &period = s.periods[static_cast<size_t>(p)];
            writePeriod(batch, all, p, period);
            // Reduces the flag to 0 or 1; an enable of 5 read from a file is written as 1.
            batch.setInt(all, configuration, periodKey("enable", p), period.enable != 0 ? 1 : 0);
        }
        batch.setInt(all, configuration, QStringLiteral("end0"), 0);
        for (int p = 3; p <= 6; ++p)
            writePeriod(batch, all, p, unusedAbsolute);
    }
    // Exactly 1 means the test is on. This block has the final say on enable02: it becomes 1 just
    // when the test is on and the periods are absolute, and it agrees with the 0 set above for
    // relative mode.
    if (s.refSignalLevel == 1) {
        batch.setInt(all, configuration, QStringLiteral("enable02"), s.relative() ? 0 : 1);
        batch.setInt(all, configuration, QStringLiteral("TestSignal_button1"), 1);
        batch.setInt(all, configuration, QStringLiteral("TestSignal_autorun"), s.autorun);
    } else {
        // With the test off, s.autorun is ignored and 0 is stored, so the next readFileSettings
        // returns autorun as 0.
        batch.setInt(all, configuration, QStringLiteral("enable02"), 0);
        batch.setInt(all, configuration, QStringLiteral("TestSignal_button1"), 0);
        batch.setInt(all, configuration, QStringLiteral("TestSignal_autorun"), 0);
    }
    batch.setString(all, configuration, QStringLiteral("basedirectory"), s.baseDirectory);
    addChannelNames(batch, files, s.channelNames);
    batch.setString(all, fileNameMode, QStringLiteral("prefix"), s.prefix);
    batch.setDouble(all, timeTable, QStringLiteral("Latitude"), s.latitude);
    batch.setDouble(all, timeTable, QStringLiteral("Longitude"), s.longitude);
    batch.commit();
}

// Each fallback repeats the default of the matching KeptSettings member, so an entry missing from
// the file ends up as in a fresh struct. Keep the two in step when changing either.
KeptSettings readKeptSettings(const QString &path)
{
    KeptSettings k;
    auto readInt = [&path](const QString &key, int fallback) {
        return readIniInt(path, configuration, key, fallback);
    };
    k.start0 = readInt(QStringLiteral("start0"), 0);
    k.end0 = readInt(QStringLiteral("end0"), 0);
    k.triggerand = readInt(QStringLiteral("triggerand"), 0);
    // The flags of periods 00 and 01 live in these separate members; the enable inside k.periods
    // stays 0.
    k.enable00 = readInt(QStringLiteral("enable00"), 0);
    k.enable01 = readInt(QStringLiteral("enable01"), 0);
    k.periods[0] = readPeriod(path, 0, 0);
    k.periods[1] = readPeriod(path, 1, 0);
    k.enable02 = readInt(QStringLiteral("enable02"), 1);
    // Read key by key because readPeriod takes one fallback for all four values, while this window
    // needs 11, 57, 12 and 3.
    k.period02.hfrom = readInt(QStringLiteral("hfrom02"), 11);
    k.period02.mfrom = readInt(QStringLiteral("mfrom02"), 57);
    k.period02.hto = readInt(QStringLiteral("hto02"), 12);
    k.period02.mto = readInt(QStringLiteral("mto02"), 3);
    // The array starts at period 03, hence the shift: period 03 is element 0 and period 06 is
    // element 3.
    for (int p = 3; p <= 6; ++p)
        k.periods03to06[static_cast<size_t>(p - 3)] = readPeriod(path, p, -1);
    k.testHour = readInt(QStringLiteral("TestSignal_hour"), 12);
    k.testMinute = readInt(QStringLiteral("TestSignal_min"), 0);
    k.testButton1 = readInt(QStringLiteral("TestSignal_button1"), 1);
    k.testRefSignalLevel = readInt(QStringLiteral("TestSignal_refsignallevel"), 1);
    k.testAutorun = readInt(QStringLiteral("TestSignal_autorun"), 1);
    k.latitude = readIniDouble(path, timeTable, QStringLiteral("Latitude"), 51.0);
    k.longitude = readIniDouble(path, timeTable, QStringLiteral("Longitude"), 9.0);
    k.prefix = readIniString(path, fileNameMode, QStringLiteral("prefix"), QStringLiteral("Vigil"));
    return k;
}

// Unlike writeFileSettings this derives nothing: the mode keys, the flags and the period 02 window
// go back as they were read, even if the window does not match the test time. Base directory and
// channel names are arguments because KeptSettings does not hold them.
void writeKeptSettings(const RecorderConfigFiles &files, const KeptSettings &k, const QString &baseDirectory,
                       const std::array<QString, 4> &channelNames)
{
    IniBatch batch;
    const QStringList all = files.allFiles();
    batch.setString(all, configuration, QStringLiteral("basedirectory"), baseDirectory);
    addChannelNames(batch, files, channelNames);
    batch.setInt(all, configuration, QStringLiteral("start0"), k.start0);
    batch.setInt(all, configuration, QStringLiteral("end0"), k.end0);
    batch.setInt(all, configuration, QStringLiteral("triggerand"), k.triggerand);
    batch.setInt(all, configuration, QStringLiteral("enable00"), k.enable00);
    batch.setInt(all, configuration, QStringLiteral("enable01"), k.enable01);
    writePeriod(batch, all, 0, k.periods[0]);
    writePeriod(batch, all, 1, k.periods[1]);
    batch.setInt(all, configuration, QStringLiteral("enable02"), k.enable02);
    writePeriod(batch, all, 2, k.period02);
    // Uses the same shift by 3 as readKeptSettings, so each period returns to the keys it came
    // from.
    for (int p = 3; p <= 6; ++p)
        writePeriod(batch, all, p, k.periods03to06[static_cast<size_t>(p - 3)]);
    batch.setInt(all, configuration, QStringLiteral("TestSignal_hour"), k.testHour);
    batch.setInt(all, configuration, QStringLiteral("TestSignal_min"), k.testMinute);
    batch.setInt(all, configuration, QStringLiteral("TestSignal_button1"), k.testButton1);
    batch.setInt(all, configuration, QStringLiteral("TestSignal_refsignallevel"), k.testRefSignalLevel);
    batch.setInt(all, configuration, QStringLiteral("TestSignal_autorun"), k.testAutorun);
    batch.setDouble(all, timeTable, QStringLiteral("Latitude"), k.latitude);
    batch.setDouble(all, timeTable, QStringLiteral("Longitude"), k.longitude);
    batch.setString(all, fileNameMode, QStringLiteral("prefix"), k.prefix);
    batch.commit();
}

} // namespace recordersettings
