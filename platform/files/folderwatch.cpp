/*
 * Tells through directoryChanged that a folder's entries have changed, with inotify where it can
 * and by comparing the folder's identity on a timer where it cannot. addPath puts a path either
 * into watchOf and its reverse byWatch, or into polledPaths, which holds the last look at it.
 * readEvents and poll gather the affected paths, update these maps and only then emit. A deleted
 * folder gets a last signal and is dropped, so it must be added again to be watched.
 */
#include "platform/files/folderwatch.h"

#include <QFile>
#include <QFileInfo>
#include <QLoggingCategory>
#include <QSet>
#include <QSocketNotifier>
#include <QTimer>

#include <cerrno>
#include <cstring>
#include <ctime>

#include <sys/inotify.h>
#include <unistd.h>

Q_LOGGING_CATEGORY(lcFolderWatch, "vespera.files.folderwatch")

namespace {

// The entries of the folder, and the folder itself going or moving; not writes into its files.
constexpr quint32 folderEvents =
    IN_ATTRIB | IN_CREATE | IN_DELETE | IN_MOVED_FROM | IN_MOVED_TO | IN_DELETE_SELF | IN_MOVE_SELF | IN_ONLYDIR;

qint64 nowNs()
{
    struct timespec t;
    ::clock_gettime(CLOCK_REALTIME, &t);
    return qint64(t.tv_sec) * 1000000000 + t.tv_nsec;
}

} // namespace

FolderWatch::FolderWatch(QObject *parent)
    : FolderWatch(Mode::Auto, parent)
{
}

FolderWatch::FolderWatch(Mode mode, QObject *parent)
    : QObject(parent)
    , mode(mode)
    , pollTimer(new QTimer(this))
{
    pollTimer->setInterval(PollIntervalMs);
    connect(pollTimer, &QTimer::timeout, this, &FolderWatch::poll);
}

bool FolderWatch::haveInotify()
{
    if (inotifyFd >= 0)
        return true;
    if (mode == Mode::Polling)
        return false;
    // Taken with the first folder, in the thread that watches: a watch that is never used holds
    // none of the user's few instances.
    inotifyFd = ::inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
    if (inotifyFd < 0) {
        const int error = errno;
        qCWarning(lcFolderWatch).noquote()
            << QStringLiteral("No inotify instance (%1): folders are polled").arg(QString::fromLocal8Bit(strerror(error)));
        return false;
    }
    notifier = new QSocketNotifier(inotifyFd, QSocketNotifier::Read, this);
    connect(notifier, &QSocketNotifier::activated, this, &FolderWatch::readEvents);
    return true;
}

FolderWatch::~FolderWatch()
{
    if (inotifyFd >= 0) {
        // The notifier goes first, since it must not outlive the descriptor it watches; closing
        // the instance ends its watches.
        delete notifier;
        ::close(inotifyFd);
    }
}

// A folder's modification time moves when entries are added, removed or renamed, which is what
// polling can see. A path that is no folder keeps the invalid identity.
FolderWatch::Look FolderWatch::look(const QString &path)
{
    Look l;
    if (!QFileInfo(path).isDir())
        return l;
    l.identity = FileIdentity::ofPath(path);
    // Times in whole seconds (or two, on FAT) hide a change made in the same second; finer ones
    // one made within the kernel's clock tick.
    const bool coarse = l.identity.modifiedNs % 1000000000 == 0;
    const qint64 margin = coarse ? 2000000000LL : 100000000LL;
    // A folder changed 40 ms before this look could change again under the same time stamp, so
    // with the 100 ms margin the look is marked and poll tells the folder once more.
    l.tooSoon = nowNs() - l.identity.modifiedNs < margin;
    return l;
}

bool FolderWatch::addPath(const QString &path)
{
    if (watchOf.contains(path) || polledPaths.contains(path))
        return true;
    const Look now = look(path);
    if (!now.identity.isValid())
        return false;
    if (haveInotify()) {
        const QByteArray native = QFile::encodeName(path);
        const int wd = ::inotify_add_watch(inotifyFd, native.constData(), folderEvents);
        const int error = errno;
        if (wd >= 0) {
            byWatch.insert(wd, path);
            watchOf.insert(path, wd);
            return true;
        }
        // Only a lack of watches or kernel memory leads to polling; any other error, such as a
        // folder this process may not read, refuses the path.
        if (error != ENOSPC && error != ENOMEM)
            return false;
        qCWarning(lcFolderWatch).noquote() << "No inotify watch left for" << path << "- it is polled";
    }
    polledPaths.insert(path, now);
    pollTimer->start();
    return true;
}

bool FolderWatch::removePath(const QString &path)
{
    if (polledPaths.remove(path)) {
        if (polledPaths.isEmpty())
            pollTimer->stop();
        return true;
    }
    const auto it = watchOf.find(path);
    if (it == watchOf.end())
        return false;
    // Watches of one instance that name the same folder share one number.
    const int wd = it.value();
    watchOf.erase(it);
    byWatch.remove(wd);
    // byWatch names one path per number: another path that still has this number takes its place,
    // and the kernel's watch goes only with the last one.
    if (watchOf.key(wd).isEmpty())
        ::inotify_rm_watch(inotifyFd, wd);
    else
        byWatch.insert(wd, watchOf.key(wd));
    return true;
}

void FolderWatch::clear()
{
    for (const QString &path : directories())
        removePath(path);
}

QStringList FolderWatch::directories() const
{
    return watchOf.keys() + polledPaths.keys();
}

bool FolderWatch::polled(const QString &path) const
{
    return polledPaths.contains(path);
}

void FolderWatch::readEvents()
{
    alignas(struct inotify_event) char buffer[16384];
    // Sets, so that ten files created between two reads give one signal for their folder.
    QSet<int> changed;
    QSet<int> ended;
    for (;;) {
        const ssize_t n = ::read(inotifyFd, buffer, sizeof buffer);
        if (n <= 0)
            break;
        for (ssize_t at = 0; at < n;) {
            const auto *event = reinterpret_cast<const struct inotify_event *>(buffer + at);
            at += ssize_t(sizeof(struct inotify_event)) + event->len;
            // An overflow event carries the number -1, so it must be caught before the lookup in
            // byWatch.
            if (event->mask & IN_Q_OVERFLOW) {
                // Events were lost: every folder is told.
                for (auto it = byWatch.cbegin(); it != byWatch.cend(); ++it)
                    changed.insert(it.key());
                continue;
            }
            // The inotify_rm_watch in removePath still brings an IN_IGNORED for a number that
            // byWatch no longer has.
            if (!byWatch.contains(event->wd))
                continue;
            changed.insert(event->wd);
            if (event->mask & IN_IGNORED)
                ended.insert(event->wd);
        }
    }
    // Paths first, then the signals: a receiver may add or remove paths.
    QStringList paths;
    for (int wd : qAsConst(changed)) {
        const QString path = byWatch.value(wd);
        paths << path;
        if (ended.contains(wd)) {
            byWatch.remove(wd);
            watchOf.remove(path);
        }
    }
    for (const QString &path : qAsConst(paths))
        emit directoryChanged(path);
}

void FolderWatch::poll()
{
    QStringList paths;
    for (auto it = polledPaths.begin(); it != polledPaths.end();) {
        const Look now = look(it.key());
        // A look marked too soon is told even without a difference, then replaced by a fresh one,
        // until a look falls outside the margin.
        const bool tell = now.identity != it.value().identity || it.value().tooSoon;
        if (!tell) {
            ++it;
            continue;
        }
        paths << it.key();
        if (now.identity.isValid()) {
            it.value() = now;
            ++it;
        } else {
            it = polledPaths.erase(it);
        }
    }
    // Before the signals, so that a timer started by a receiver's addPath is not stopped again.
    if (polledPaths.isEmpty())
        pollTimer->stop();
    for (const QString &path : qAsConst(paths))
        emit directoryChanged(path);
}
