/*
 * Looks up a program's install folder by scanning the station's INI file of uninstall entries,
 * which is read and parsed afresh on each call. The one-argument form only supplies the station's
 * own file.
 */
#include "platform/winsys/installedprograms.h"

#include "platform/ini/inidocument.h"
#include "platform/station/stationroot.h"

#include <QFile>

QString findInstalledProgram(const QString &entriesFile, const QString &displayName)
{
    QFile file(entriesFile);
    if (!file.open(QIODevice::ReadOnly))
        return QString();
    const IniDocument entries(file.readAll());
    const QStringList sections = entries.sectionNames();
    // The outer loop runs over the views, so a 64-bit entry wins even when a 32-bit one stands
    // earlier in the file.
    for (const QLatin1String view : {QLatin1String("64-bit/"), QLatin1String("32-bit/")}) {
        for (const QString &section : sections) {
            if (!section.startsWith(view, Qt::CaseInsensitive))
                continue;
            if (entries.value(section, QStringLiteral("DisplayName")) != displayName)
                continue;
            // A matching entry without a location does not end the search; a later one may still
            // supply it.
            if (const auto location = entries.value(section, QStringLiteral("InstallLocation")))
                return *location;
        }
    }
    return QString();
}

QString findInstalledProgram(const QString &displayName)
{
    return findInstalledProgram(StationRoot::installedProgramsFile(), displayName);
}
