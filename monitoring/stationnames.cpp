/*
 * Checks, normalises and stores the names that end up in paths and INI values. The checks return
 * the first problem found as a message and change nothing, and the writers store what they are
 * given without checking it, so a caller has to check first. A base directory should pass through
 * normalisedBaseDirectory before its check, because the check refuses a lower-case drive letter.
 */
#include "monitoring/stationnames.h"

#include "platform/ini/inifiles.h"

#include <QRegularExpression>

namespace stationnames {

const QString forbiddenNameCharacters = QStringLiteral("\\/:*?\"<>|");

namespace {

// Covers the ranges below 0x20 and from 0x7F to 0x9F, plus the Unicode line and paragraph
// separators U+2028 and U+2029, which also break a line.
bool isControl(QChar c)
{
    const ushort u = c.unicode();
    return u < 0x20 || (u >= 0x7F && u <= 0x9F) || u == 0x2028 || u == 0x2029;
}

bool hasControl(const QString &text)
{
    for (const QChar c : text) {
        if (isControl(c))
            return true;
    }
    return false;
}

// The INI layer trims values and drops a pair of enclosing quotes, so such a value would not
// come back as written.
bool survivesIniLine(const QString &text)
{
    // front() and back() need at least one character. Whether an empty value is acceptable is left
    // to the caller: names may be empty, the base directory may not.
    if (text.isEmpty())
        return true;
    if (text.front().isSpace() || text.back().isSpace())
        return false;
    // The length test lets a single quote character on its own pass, as it encloses nothing.
    // Double quotes need no test here because both callers refuse them among their forbidden
    // characters.
    return !(text.size() >= 2 && text.front() == QLatin1Char('\'') && text.back() == QLatin1Char('\''));
}

QString forbiddenListText()
{
    QStringList list;
    for (const QChar c : forbiddenNameCharacters)
        list << QString(c);
    return list.join(QLatin1Char(' '));
}

// endsChecked: whether the value stands alone on its INI line (a channel name) or has an end
// mark behind it (the id), where only a blank in front would be lost.
QString nameProblem(const QString &what, const QString &name, bool endsChecked = true)
{
    // Control characters are looked for first, so a line break gets its own message and not the
    // one about blanks at the ends.
    if (hasControl(name))
        return QStringLiteral("%1 must not contain control characters or line breaks.").arg(what);
    for (const QChar c : name) {
        if (forbiddenNameCharacters.contains(c))
            return QStringLiteral("%1 must not contain any of these characters: %2")
                .arg(what, forbiddenListText());
    }
    if (endsChecked && !survivesIniLine(name))
        return QStringLiteral("%1 must not begin or end with a blank or be enclosed in quotes.").arg(what);
    if (!endsChecked && !name.isEmpty() && name.front().isSpace())
        return QStringLiteral("%1 must not begin with a blank.").arg(what);
    return QString();
}

} // namespace

QString idValidatorPattern()
{
    return QStringLiteral("[^\\\\/:*?\"<>|\\x00-\\x1f\\x7f]*");
}

// Only capitals A to Z count, compared by code, so "c:/data" fails until it has been normalised.
bool startsWithStationDrive(const QString &path)
{
    return path.size() >= 2 && path.at(0) >= QLatin1Char('A') && path.at(0) <= QLatin1Char('Z') &&
           path.at(1) == QLatin1Char(':');
}

QString normalisedBaseDirectory(const QString &path)
{
    QString result = path;
    // The letter is tested against a to z before toUpper, so other text keeps its first character:
    // "c:/data" becomes "C:/data/".
    if (result.size() >= 2 && result.at(0) >= QLatin1Char('a') && result.at(0) <= QLatin1Char('z') &&
        result.at(1) == QLatin1Char(':'))
        result[0] = result.at(0).toUpper();
    return withTrailingSlash(result);
}

QString channelNameProblem(const QString &name)
{
    // The shared rules come first, then the two that concern channel names alone. An empty name
    // passes them all; the dots test needs its own isEmpty guard because there 0 dots would equal
    // size 0.
    const QString problem = nameProblem(QStringLiteral("A channel name"), name);
    if (!problem.isEmpty())
        return problem;
    // The portal gets the four names joined by ";".
    if (name.contains(QLatin1Char(';')))
        return QStringLiteral("A channel name must not contain \";\".");
    // ".", ".." and longer runs of dots would name the base folder or one above it.
    if (!name.isEmpty() && name.count(QLatin1Char('.')) == name.size())
        return QStringLiteral("A channel name must not consist of dots only.");
    return QString();
}

QString detectorIdProblem(const QString &id)
{
    return nameProblem(QStringLiteral("The Vigil ID"), id, false);
}

QString baseDirectoryProblem(const QString &path)
{
    const QString what = QStringLiteral("The data directory");
    if (path.isEmpty())
        return QStringLiteral("%1 must not be empty.").arg(what);
    if (hasControl(path))
        return QStringLiteral("%1 must not contain control characters or line breaks.").arg(what);
    if (!survivesIniLine(path))
        return QStringLiteral("%1 must not begin or end with a blank or be enclosed in quotes.").arg(what);
    // The recorder configuration check judges a file by this rule too: a directory it would
    // refuse must not be accepted here.
    const bool driveForm = startsWithStationDrive(path) && path.size() >= 3 &&
                           (path.at(2) == QLatin1Char('/') || path.at(2) == QLatin1Char('\\'));
    // A separator must follow the colon: "C:" and "C:data" are refused, since Windows reads such a
    // path relative to the drive's current folder.
    if (!driveForm)
        return QStringLiteral("%1 must be a folder on a station drive such as C:/Vigil/.").arg(what);
    // Skips the drive letter and its colon, so that the loop can refuse any further colon.
    const QString rest = path.mid(2);
    for (const QChar c : rest) {
        if (QStringLiteral(":*?\"<>|").contains(c))
            return QStringLiteral("%1 must not contain any of these characters: : * ? \" < > |").arg(what);
    }
    // Splits at both kinds of slash, so "C:/a\..\b" is caught too. Empty parts have to be skipped:
    // with 0 dots and size 0 they would count as dots only, and a path ending in "/" would be
    // refused. A bare drive root yields no parts and passes.
    static const QRegularExpression separators(QStringLiteral("[/\\\\]"));
    const QStringList parts = rest.split(separators, Qt::SkipEmptyParts);
    for (const QString &part : parts) {
        if (part.count(QLatin1Char('.')) == part.size())
            return QStringLiteral("%1 must not contain \".\" or \"..\" as a folder name.").arg(what);
    }
    return QString();
}

QString prefixForId(const QString &id)
{
    // The ids "A" and "A_" both give "A_|". The closing "|" can't occur in a checked id, so it
    // marks the end without ambiguity.
    return id.endsWith(QLatin1Char('_')) ? id + QLatin1Char('|') : id + QStringLiteral("_|");
}

QString withTrailingSlash(const QString &path)
{
    return path.endsWith(QLatin1Char('/')) ? path : path + QLatin1Char('/');
}

void writeChannelName(const QStringList &normalFiles, const QStringList &birdFiles, int channel,
                      const QString &name)
{
    const QString section = QStringLiteral("Configuration");
    writeIniString(normalFiles, section, QStringLiteral("name%1").arg(channel - 1), name);
    // Channel 3 is name2 in the normal files, and name4 with its twin name5 in the bird files.
    // Both sets are written on each call, so they agree whichever one is in use.
    writeIniString(birdFiles, section, QStringLiteral("name%1").arg(2 * channel - 2), name);
    writeIniString(birdFiles, section, QStringLiteral("name%1").arg(2 * channel - 1),
                   name + QStringLiteral("_bird"));
}

void writePrefix(const QStringList &files, const QString &id)
{
    writeIniString(files, QStringLiteral("FileNameMode"), QStringLiteral("prefix"), prefixForId(id));
}

// Stores the path exactly as passed; drive letter and trailing slash must already be normalised.
void writeBaseDirectory(const QStringList &files, const QString &path)
{
    writeIniString(files, QStringLiteral("Configuration"), QStringLiteral("basedirectory"), path);
}

} // namespace stationnames
