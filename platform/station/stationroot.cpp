/*
 * Works out where the station's folder lies and fills it in on first use. Nothing is cached: each
 * path is built from the environment at the time of the call, so a changed variable or working
 * directory shows at once. The preparation runs in steps that each skip what is already there, so
 * it can be repeated at each start, and it stops at the first failure.
 */
#include "platform/station/stationroot.h"

#include "platform/station/stationstate.h"

#include <QDir>
#include <QFile>
#include <QStandardPaths>

namespace StationRoot {

QString path()
{
    const QString env = qEnvironmentVariable("VESPERA_STATION_ROOT");
    // An absolute value ignores the current folder; a relative one such as "run/../st", read in
    // /tmp, gives /tmp/st.
    if (!env.isEmpty())
        return QDir::cleanPath(QDir::current().absoluteFilePath(env));
    return QDir::homePath() + QStringLiteral("/.local/share/vespera-station");
}

void resolveAtStart()
{
    // Unset and empty alike leave the home folder's path in use, which does not depend on the
    // working directory.
    if (qEnvironmentVariableIsEmpty("VESPERA_STATION_ROOT"))
        return;
    qputenv("VESPERA_STATION_ROOT", QFile::encodeName(path()));
}

bool simulationEnabled()
{
    // An unset variable reads as an empty string, so simulation is on; so is it for "false" or
    // "00".
    return qEnvironmentVariable("VESPERA_SIMULATION") != QLatin1String("0");
}

bool prepare(const QString &binDir)
{
    QDir root(path());
    if (!root.mkpath(QStringLiteral("C")) || !root.mkpath(QStringLiteral("D")))
        return false;
    StationState state;
    // Only absent keys are set, and having none to add counts as success.
    if (!state.initialiseDefaults(binDir) || !state.sync())
        return false;

    QFile answers(ussdAnswerTableFile());
    if (!answers.exists()) {
        const QByteArray table = defaultUssdAnswers().toUtf8();
        if (!root.mkpath(QStringLiteral("modem")) || !answers.open(QIODevice::WriteOnly) ||
            answers.write(table) != table.size() || !answers.flush())
            return false;
    }

    QFile programs(installedProgramsFile());
    // An existing file keeps its InstallLocation even when binDir is now another folder.
    if (programs.exists())
        return true;
    if (!programs.open(QIODevice::WriteOnly))
        return false;
    // The recorder stand-in and the program itself (the watchdog starts it from there).
    const QString entry = QStringLiteral("[64-bit/RecorderUsgh]\n"
                                         "DisplayName=RECORDER USGH\n"
                                         "InstallLocation=%1/\n"
                                         "\n"
                                         "[64-bit/Vespera]\n"
                                         "DisplayName=Vespera\n"
                                         "InstallLocation=%1/\n")
                              .arg(QDir::cleanPath(binDir));
    const QByteArray bytes = entry.toUtf8();
    // The write is buffered, so a full disk may show only at the flush.
    return programs.write(bytes) == bytes.size() && programs.flush();
}

QString installedProgramsFile()
{
    return path() + QStringLiteral("/installed-programs.ini");
}

QString ussdAnswerTableFile(const QString &rootPath)
{
    return (rootPath.isEmpty() ? path() : rootPath) + QStringLiteral("/modem/ussd.txt");
}

QString defaultUssdAnswers()
{
    return QStringLiteral("*100#\tYour credit is 12,50 EUR\n");
}

} // namespace StationRoot
