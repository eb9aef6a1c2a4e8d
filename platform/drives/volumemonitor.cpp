/*
 * Watches the station root and, when a backup mount point is set, the mount table, and reports
 * which drive letters came or went. Both sources only trigger check(), which takes a new bit mask
 * from presentDrives and compares it with the one kept in m_last. A signal therefore describes the
 * difference between two looks, and a change undone between them goes unreported.
 */
#include "platform/drives/volumemonitor.h"

#include "platform/drives/drives.h"
#include "platform/drives/mounttable.h"
#include "platform/station/stationroot.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QFileSystemWatcher>
#include <QLoggingCategory>
#include <QSocketNotifier>

#include <fcntl.h>
#include <unistd.h>

Q_LOGGING_CATEGORY(lcVolumes, "vespera.drives.volumes")

VolumeMonitor::VolumeMonitor(const QString &stationRoot, QObject *parent)
    : QObject(parent), m_root(stationRoot.isEmpty() ? StationRoot::path() : stationRoot)
{
    // Drives present at the start form the baseline and are not announced as mounted.
    m_last = presentDrives();
    m_watcher = new QFileSystemWatcher(this);
    if (QFileInfo(m_root).isDir())
        m_watcher->addPath(m_root);
    connect(m_watcher, &QFileSystemWatcher::directoryChanged, this, [this] { check(); });

    if (!drives::backupMountPoint().isEmpty()) {
        // The kernel marks the mount table as changed with an exceptional condition on the file.
        m_mountInfoFd =
            ::open(QFile::encodeName(mounttable::mountInfoPath()).constData(), O_RDONLY | O_CLOEXEC);
        // Without the descriptor the monitor still runs, but a mount or unmount is noticed only
        // when something else calls check().
        if (m_mountInfoFd < 0) {
            qCWarning(lcVolumes) << "Cannot watch the mount table";
        } else {
            m_mountNotifier = new QSocketNotifier(m_mountInfoFd, QSocketNotifier::Exception, this);
            connect(m_mountNotifier, &QSocketNotifier::activated, this, [this] { check(); });
        }
    }
}

VolumeMonitor::~VolumeMonitor()
{
    // The notifier goes before its descriptor is closed. Left to the QObject parent it would be
    // deleted only after this body, and would meanwhile watch a closed descriptor.
    delete m_mountNotifier;
    if (m_mountInfoFd >= 0)
        ::close(m_mountInfoFd);
}

quint32 VolumeMonitor::presentDrives() const
{
    const QString mountPoint = drives::backupMountPoint();
    quint32 mask = 0;
    for (int i = 0; i < 26; ++i) {
        const QChar letter(QLatin1Char(char('A' + i)));
        // The system drive is no removable volume (its folder may only appear with the first recording).
        if (letter == QLatin1Char('C'))
            continue;
        // With a backup mount point set, a folder D in the station root does not count; the volume
        // has to be mounted.
        const bool present = (letter == QLatin1Char('D') && !mountPoint.isEmpty())
                                 ? mounttable::isMounted(mountPoint)
                                 : QFileInfo(m_root + QLatin1Char('/') + letter).isDir();
        if (present)
            mask |= quint32(1) << i;
    }
    return mask;
}

void VolumeMonitor::check()
{
    // The root may have been created after the start.
    if (m_watcher->directories().isEmpty() && QFileInfo(m_root).isDir())
        m_watcher->addPath(m_root);
    // Taken after the watch is in place, so a folder created in between is either seen here or
    // triggers another check.
    const quint32 now = presentDrives();
    // If D: (bit 3) was replaced by E: (bit 4), the masks are 8 before and 16 now, giving mounted
    // 16 and removed 8.
    const quint32 mounted = now & ~m_last;
    const quint32 removed = m_last & ~now;
    // Stored before the signal, so a slot that calls check() again finds no difference and does
    // not repeat the report.
    m_last = now;
    if (mounted || removed) {
        qCDebug(lcVolumes) << "Drives mounted" << Qt::hex << mounted << "removed" << removed;
        emit volumesChanged(mounted, removed);
    }
}
