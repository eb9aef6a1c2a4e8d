#pragma once

#include <QList>
#include <QPair>
#include <QSettings>
#include <QString>
#include <QStringList>
#include <QVariant>

#include <functional>

// The state of the simulated devices, kept in "station.ini" of the station root so that a
// person or a test can plug devices in or out while Vespera runs. Every read goes to the file.
// Testers edit the file as they like (in place, or a new file renamed over it): a write of ours
// changes only its own keys in the file as it is at that moment, so it never takes back an edit
// made meanwhile. An empty file, or a missing one that had content, is an edit on its way and
// never the base of a write: the write waits for the edit to land, and refuses if it does not.
// A reader waits for it too, and else goes on with what this process read last; each edit on its
// way is waited for once in the process, by whoever finds it first. Writers take turns under the
// lock file "station.ini.lock" beside it (Qt's QLockFile, as QSettings takes it), in the order
// they came. A station.ini that is a symbolic link is written where it links to, and stays a
// link.
class StationState
{
public:
    // How long a reader or a write waits for an edit on its way to land.
    static constexpr int EditLandingWaitMs = 3000;
    // How long a write waits in all (for the lock, for the other writes of this process and for
    // an edit on its way) before it refuses: a write on the window's thread never stalls it longer.
    static constexpr int WriteWaitMs = EditLandingWaitMs;

    explicit StationState(const QString &rootPath = QString());

    QString filePath() const;

    QVariant value(const QString &key, const QVariant &defaultValue = QVariant());
    // False when the file could not be written.
    bool setValue(const QString &key, const QVariant &value);
    // Sets values (in order) and then removes keys in one write of the file, so that no reader
    // sees some of them without the others. False when the file could not be written.
    bool setValues(const QList<QPair<QString, QVariant>> &values,
                   const QStringList &removals = QStringList());
    bool sync();
    // Takes the file away on purpose, as a new station has none: the next write makes it anew.
    // False when it cannot.
    bool remove();

    // Writes the keys of a new station where they are missing; a station without a hardware
    // address gets a random locally administered one. False when the file could not be written.
    bool initialiseDefaults(const QString &binDir);

    // The simulated station's own hardware address, "XX:XX:XX:XX:XX:XX": its portal key.
    static QString hardwareAddressKey();

    // Writes as on a file system whose rename has no flags (a FUSE root), so that this way can
    // be tried where the flags exist.
    static void setRenameFlagsAvailable(bool available);

    // Where a write or removal that failed is told besides the debug output (the program log);
    // called on the failing writer's thread, after it has let go of the file, and must not use
    // the station state itself. One at a time: owner stands for whoever set it, and only it
    // clears it.
    static void setFailureReport(const void *owner, std::function<void(const QString &)> report);
    static void clearFailureReport(const void *owner);

private:
    // Applies change (which tells whether it changed anything) to the file as it is on the disk;
    // what names the change in the report of a failure.
    bool write(const QString &what, const std::function<bool(QSettings &)> &change);
    bool place(const std::function<bool(QSettings &)> &change, QString *failure);

    QSettings m_settings;
};
