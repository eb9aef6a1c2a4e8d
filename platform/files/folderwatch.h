#pragma once

#include "platform/files/atomicrewrite.h"

#include <QHash>
#include <QObject>
#include <QStringList>

class QSocketNotifier;
class QTimer;

// Tells when the entries of a folder change (made, removed, renamed in or out), like
// QFileSystemWatcher's directoryChanged, with a fallback that stays cheap for a folder of a year's
// recordings. Without inotify (every instance of the user taken, or no watch left) Qt polls a
// folder by listing it every second; this one looks at the folder's own status four times a
// second (a new recording waits no longer than an analysis or two) and tells a change of its
// times or identity, which every change of its entries makes.
class FolderWatch : public QObject
{
    Q_OBJECT

public:
    enum class Mode {
        Auto,    // inotify where the kernel gives it, polling otherwise
        Polling, // polling only
    };

    explicit FolderWatch(QObject *parent = nullptr);
    explicit FolderWatch(Mode mode, QObject *parent = nullptr);
    ~FolderWatch() override;

    // False for a path that is not a folder or cannot be watched at all.
    bool addPath(const QString &path);
    bool removePath(const QString &path);
    void clear();
    QStringList directories() const;
    // Whether path is looked at by polling (no inotify for it).
    bool polled(const QString &path) const;

    static constexpr int PollIntervalMs = 250;

signals:
    // Once per batch of changes. A folder that is gone is no longer watched when this is told.
    void directoryChanged(const QString &path);

private:
    struct Look
    {
        // Invalid when the path holds no folder. Every change of the folder's entries changes its
        // modification time, and one put in its place has another identity.
        FileIdentity identity;
        // The look came so soon after the folder's last change that a further change could
        // still carry the same time: the next look tells a change anyway.
        bool tooSoon = false;
    };
    static Look look(const QString &path);
    bool haveInotify();
    void readEvents();
    void poll();

    Mode mode;
    int inotifyFd = -1;
    QSocketNotifier *notifier = nullptr;
    QTimer *pollTimer = nullptr;
    QHash<int, QString> byWatch;      // inotify watch -> path
    QHash<QString, int> watchOf;      // path -> inotify watch
    QHash<QString, Look> polledPaths; // path -> last look
};
