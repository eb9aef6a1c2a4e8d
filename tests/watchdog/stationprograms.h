#pragma once

#include <QHash>
#include <QProcess>
#include <QProcessEnvironment>
#include <QString>
#include <QStringList>
#include <QVariantMap>
#include <QTemporaryDir>

#include <functional>
#include <memory>
#include <vector>

// A private station on which the real Vespera, VesperaWatchdog and recorder stand-in run, with
// short check intervals. Every process of the station is ended when it goes, also after a
// failed test: processes started detached are found by their station root. A test killed at its
// time limit ends nothing itself: a reaper outside its process tree, which waits for the test's
// end, then ends the station's processes and removes its folder.
class StationPrograms
{
public:
    // rootName: the station root, absolute or in the test's folder.
    StationPrograms(int checkIntervalMs, int hungTimeoutMs,
                    const QString &rootName = QStringLiteral("station"));
    ~StationPrograms();

    bool isValid() const { return dir.isValid(); }
    QString stationRoot() const { return root; }
    QString logPath() const;
    // XDG_CONFIG_HOME of the station's programs.
    QString configFolder() const;
    // Vespera's settings file of the station.
    QString settingsFile() const;
    // Writes these values into Vespera's settings file before a start; false when they did not
    // reach it.
    bool storeSettings(const QVariantMap &values) const;

    void setEnvironment(const QString &name, const QString &value) { environment.insert(name, value); }
    // The folder the test starts the programs in; VESPERA_STATION_ROOT may then be relative to it.
    void setWorkingDirectory(const QString &path) { workingDirectory = path; }
    // The folder the station's own files are in (the station root is below it).
    QString folder() const { return dir.path(); }
    // A variable only that program gets when the test starts it (a restarted program inherits
    // the watchdog's environment instead).
    void setEnvironmentOf(const QString &program, const QString &name, const QString &value)
    {
        ownEnvironment[program].insert(name, value);
    }

    QProcess *startVespera();
    // A script (such as the one `make run` uses) with the station's environment.
    QProcess *startScript(const QString &path, const QStringList &arguments);
    void removeEnvironment(const QString &name) { environment.remove(name); }
    // The recorder stand-in, as a monitoring Vespera would have started it.
    QProcess *startRecorder();
    // A watchdog of the test's own, whose debug output the test reads.
    QProcess *startWatchdog();

    // Live processes of the station with that executable name.
    QList<quint32> pids(const QString &name) const;
    // The main window of that process answered its heartbeat, within answerWaitMs.
    bool answers(quint32 pid) const;
    static constexpr int answerWaitMs = 30000;

    // The watchdog's log messages without their time stamps, from line `from` on.
    QStringList logMessages(int from = 0) const;
    // How many checks the test's own watchdog has begun.
    int checksBegun();
    QByteArray watchdogDebugOutput();

    void endAll();

    static bool waitFor(const std::function<bool()> &condition, int timeoutMs);

private:
    QProcess *start(const QString &program, const QString &path = QString(),
                    const QStringList &arguments = QStringList());

    QTemporaryDir dir;
    QString root;
    QString workingDirectory;
    QProcessEnvironment environment;
    QHash<QString, QProcessEnvironment> ownEnvironment;
    std::vector<std::unique_ptr<QProcess>> children;
    QByteArray watchdogOutput;
    QProcess *ownWatchdog = nullptr;
    // The reaper's input: it acts once this is closed, by the test or by the test's end.
    int reaperInput = -1;
};

// The parent of a process (-1 when it is gone).
qint64 parentOf(quint32 pid);
