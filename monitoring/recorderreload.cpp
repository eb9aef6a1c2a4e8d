/*
 * Carries the user's settings across a return to the factory configurations. One key table drives
 * both directions: the reader stores each integer under its key name, and the writer replays that
 * list into all configurations together with location, prefix, base directory and channel names.
 * The read has to happen before the files are replaced, since afterwards it would return factory
 * values. Two helpers convert between a station id and the file-name prefix that holds it.
 */
#include "monitoring/recorderreload.h"

#include "monitoring/recorderconfigset.h"
#include "platform/ini/inifiles.h"

namespace {

const QString configuration = QStringLiteral("Configuration");

// The kept integer keys with the values that stand in for missing ones, in writing order.
QList<QPair<QString, int>> keptIntegerKeys()
{
    QList<QPair<QString, int>> keys{{QStringLiteral("start0"), 0},   {QStringLiteral("end0"), 0},
                                    {QStringLiteral("triggerand"), 0}, {QStringLiteral("enable00"), 0},
                                    {QStringLiteral("enable01"), 0}};
    for (const char *period : {"00", "01"}) {
        for (const char *key : {"hfrom", "mfrom", "hto", "mto"})
            keys.append({QLatin1String(key) + QLatin1String(period), 0});
    }
    keys.append({QStringLiteral("enable02"), 1});
    keys.append({QStringLiteral("hfrom02"), 11});
    keys.append({QStringLiteral("mfrom02"), 57});
    keys.append({QStringLiteral("hto02"), 12});
    keys.append({QStringLiteral("mto02"), 3});
    for (int p = 3; p <= 6; ++p) {
        for (const char *key : {"hfrom", "mfrom", "hto", "mto"})
            keys.append({QStringLiteral("%1%2").arg(QLatin1String(key)).arg(p, 2, 10, QLatin1Char('0')), -1});
    }
    keys.append({QStringLiteral("TestSignal_hour"), 12});
    keys.append({QStringLiteral("TestSignal_min"), 0});
    keys.append({QStringLiteral("TestSignal_button1"), 1});
    keys.append({QStringLiteral("TestSignal_refsignallevel"), 1});
    keys.append({QStringLiteral("TestSignal_autorun"), 1});
    return keys;
}

} // namespace

KeptRecorderSettings readKeptRecorderSettings(const QString &recorderConfig0)
{
    KeptRecorderSettings kept;
    const QList<QPair<QString, int>> keys = keptIntegerKeys();
    for (const auto &key : keys)
        kept.configuration.append({key.first, readIniInt(recorderConfig0, configuration, key.first, key.second)});
    kept.latitude = readIniDouble(recorderConfig0, QStringLiteral("TimeTable"), QStringLiteral("Latitude"), 51);
    kept.longitude = readIniDouble(recorderConfig0, QStringLiteral("TimeTable"), QStringLiteral("Longitude"), 9);
    kept.prefix =
        readIniString(recorderConfig0, QStringLiteral("FileNameMode"), QStringLiteral("prefix"), QStringLiteral("Vigil"));
    return kept;
}

void writeChannelNames(const RecorderConfigSet &set, const QStringList &names)
{
    // Names after the fourth are ignored, and with fewer than four the remaining keys keep what
    // the files hold. Index 1 goes to name1 in normal files and to name2 and name3 in bird files.
    for (int ch = 0; ch < names.size() && ch < 4; ++ch) {
        writeIniString(set.recorderConfigFilesNormal(), configuration, QStringLiteral("name%1").arg(ch), names.at(ch));
        writeIniString(set.recorderConfigFilesBird(), configuration, QStringLiteral("name%1").arg(2 * ch),
                       names.at(ch));
        writeIniString(set.recorderConfigFilesBird(), configuration, QStringLiteral("name%1").arg(2 * ch + 1),
                       names.at(ch) + QStringLiteral("_bird"));
    }
}

void writeBackRecorderSettings(const RecorderConfigSet &set, const KeptRecorderSettings &kept,
                               const QString &baseDirectory, const QStringList &channelNames)
{
    const QStringList all = set.recorderConfigFiles();
    writeIniString(all, configuration, QStringLiteral("basedirectory"), baseDirectory);
    writeChannelNames(set, channelNames);
    for (const auto &key : kept.configuration)
        writeIniInt(all, configuration, key.first, key.second);
    writeIniDouble(all, QStringLiteral("TimeTable"), QStringLiteral("Latitude"), kept.latitude);
    writeIniDouble(all, QStringLiteral("TimeTable"), QStringLiteral("Longitude"), kept.longitude);
    writeIniString(all, QStringLiteral("FileNameMode"), QStringLiteral("prefix"), kept.prefix);
}

QString stationIdFromPrefix(const QString &prefix)
{
    // This longer mark must be tested first: "Vigil_|" also ends with "|", and the test below
    // would leave "Vigil_".
    if (prefix.endsWith(QLatin1String("_|")))
        return prefix.left(prefix.size() - 2);
    if (prefix.endsWith(QLatin1Char('|')))
        return prefix.left(prefix.size() - 1);
    return prefix;
}

QString prefixFromStationId(const QString &stationId)
{
    // An id that already ends with "_" gets the bar alone, which avoids a doubled underscore;
    // "Vigil" becomes "Vigil_|".
    return stationId + (stationId.endsWith(QLatin1Char('_')) ? QStringLiteral("|") : QStringLiteral("_|"));
}
