#pragma once

#include <QString>
#include <QStringList>

// The four channel names (folder names below the base directory), the detector id (prefix of
// every recording's file name) and the base directory. They become folder names, file names
// and INI values and can also be set by remote commands, so each is checked before it is
// used: the checks return an empty text for an acceptable value, else the message to show.
namespace stationnames {

// Characters a Windows file name cannot hold; the id field's validator refuses them too.
extern const QString forbiddenNameCharacters;
// Pattern for the id field's validator: any text free of the characters above and of controls.
QString idValidatorPattern();

// The one drive rule for a base directory, shared by the settings page and the check of the
// recorder configuration files: a capital drive letter and ":" at the start.
bool startsWithStationDrive(const QString &path);
// The base directory as it is stored: a lower-case drive letter in capitals (drive letters
// name the same drive either way) and a trailing "/".
QString normalisedBaseDirectory(const QString &path);

QString channelNameProblem(const QString &name);
QString detectorIdProblem(const QString &id);
QString baseDirectoryProblem(const QString &path);

// The "prefix" value of an id: id + "_|", or id + "|" when it already ends in "_".
QString prefixForId(const QString &id);
// The path with a trailing "/" (a drive root such as "E:/" is left as it is).
QString withTrailingSlash(const QString &path);

// Writers into section "Configuration" ("FileNameMode" for the prefix). Channel k (1 to 4)
// is "name" + (k - 1) in the normal files and "name" + (2k - 2) and its "_bird" twin
// "name" + (2k - 1) in the bird files.
void writeChannelName(const QStringList &normalFiles, const QStringList &birdFiles, int channel,
                      const QString &name);
void writePrefix(const QStringList &files, const QString &id);
void writeBaseDirectory(const QStringList &files, const QString &path);

} // namespace stationnames
