#pragma once

#include <QObject>
#include <QString>

class QFileSystemWatcher;
class QSocketNotifier;

// Tells when the volume of a drive letter comes or goes: a drive folder of the station root
// created or removed, or a volume mounted or unmounted at the backup mount point (drive D:).
// The system drive C: is never reported.
class VolumeMonitor : public QObject
{
    Q_OBJECT

public:
    explicit VolumeMonitor(const QString &stationRoot = QString(), QObject *parent = nullptr);
    ~VolumeMonitor() override;

    // Bit i stands for the letter 'A' + i.
    quint32 presentDrives() const;

    // Looks again now; the watchers call this on every change.
    void check();

signals:
    // One change may bring and take several letters at once.
    void volumesChanged(quint32 mounted, quint32 removed);

private:
    QString m_root;
    quint32 m_last = 0;
    QFileSystemWatcher *m_watcher = nullptr;
    int m_mountInfoFd = -1;
    QSocketNotifier *m_mountNotifier = nullptr;
};
