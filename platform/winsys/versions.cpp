/*
 * Compares dotted version texts, reads a program's version from the text file beside it and
 * converts wide text to the locale's 8-bit encoding. The functions keep no state between calls.
 */
#include "platform/winsys/versions.h"

#include <QFile>
#include <QLoggingCategory>
#include <QStringList>

#include <cstdlib>

Q_LOGGING_CATEGORY(lcPlatformWinsys, "vespera.winsys")

bool isVersionAtLeast(const QString &version, const QString &minimum)
{
    QStringList have = version.split(QLatin1Char('.'), Qt::KeepEmptyParts);
    QStringList need = minimum.split(QLatin1Char('.'), Qt::KeepEmptyParts);
    // The shorter list is padded with zeros, so "1.2" and "1.2.0" are equal.
    while (have.size() < need.size())
        have.append(QStringLiteral("0"));
    while (need.size() < have.size())
        need.append(QStringLiteral("0"));
    for (int i = 0; i < have.size(); ++i) {
        const int a = have.at(i).toInt(nullptr, 10);
        const int b = need.at(i).toInt(nullptr, 10);
        // The first differing part decides, as a number: "1.10" is at least "1.9" because 10 > 9,
        // although it sorts lower as text.
        if (a != b)
            return a > b;
    }
    return true;
}

QString versionFileOf(const QString &filePath)
{
    QString base = filePath;
    if (base.endsWith(QLatin1String(".exe"), Qt::CaseInsensitive))
        base.chop(4);
    return base + QStringLiteral(".version");
}

QString fileProductVersion(const QString &filePath)
{
    QFile file(versionFileOf(filePath));
    if (!file.open(QIODevice::ReadOnly)) {
        qCDebug(lcPlatformWinsys) << "Error in GetFileVersionInfo";
        return QString();
    }
    const QString version = QString::fromUtf8(file.readLine(256)).trimmed();
    qCDebug(lcPlatformWinsys).noquote() << "Version: " + version;
    return version;
}

std::string toNarrowString(const wchar_t *text)
{
    char buffer[512];
    // wcstombs writes no terminating zero when it fills the space given, so the string is built
    // from the returned length.
    const std::size_t length = std::wcstombs(buffer, text, sizeof buffer - 1);
    if (length == static_cast<std::size_t>(-1))
        return std::string();
    return std::string(buffer, length);
}
