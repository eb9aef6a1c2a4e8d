#pragma once

#include <QByteArray>
#include <QFile>
#include <QString>

#include <sys/mount.h>
#include <unistd.h>

// A folder that really refuses writes, or a small file system of its own that can be taken away
// while a test runs. Permission bits do not stop root, so as root both are mounts; a machine
// that refuses mounts gives an object that is not active (the test then skips).
class MountedFolder
{
public:
    MountedFolder(const MountedFolder &) = delete;
    MountedFolder &operator=(const MountedFolder &) = delete;
    ~MountedFolder() { release(); }

    // Nothing mounted, nothing changed.
    static MountedFolder none() { return MountedFolder(QString()); }

    // folder refuses every write until release().
    static MountedFolder readOnly(const QString &folder)
    {
        MountedFolder m(folder);
        const QByteArray path = QFile::encodeName(folder);
        if (::geteuid() != 0) {
            m.m_chmod = QFile::permissions(folder);
            m.m_active = QFile::setPermissions(folder, QFile::ReadOwner | QFile::ExeOwner);
        } else if (::mount(path.constData(), path.constData(), nullptr, MS_BIND, nullptr) == 0) {
            m.m_mounted = true;
            m.m_active = ::mount(nullptr, path.constData(), nullptr, MS_BIND | MS_REMOUNT | MS_RDONLY, nullptr) == 0;
        }
        return m;
    }

    // A tmpfs of sizeKiB mounted on folder (which must exist).
    static MountedFolder tmpfs(const QString &folder, int sizeKiB)
    {
        MountedFolder m(folder);
        const QByteArray path = QFile::encodeName(folder);
        const QByteArray options = "size=" + QByteArray::number(sizeKiB) + "k";
        m.m_mounted = ::mount("tmpfs", path.constData(), "tmpfs", 0, options.constData()) == 0;
        m.m_active = m.m_mounted;
        return m;
    }

    bool active() const { return m_active; }

    // Unmounts even while files are open in it (a drive pulled out).
    void release()
    {
        if (m_mounted)
            ::umount2(QFile::encodeName(m_folder).constData(), MNT_DETACH);
        else if (m_chmod)
            QFile::setPermissions(m_folder, m_chmod);
        m_mounted = false;
        m_chmod = {};
        m_active = false;
    }

    MountedFolder(MountedFolder &&other) noexcept
        : m_folder(other.m_folder), m_mounted(other.m_mounted), m_active(other.m_active), m_chmod(other.m_chmod)
    {
        other.m_mounted = false;
        other.m_active = false;
        other.m_chmod = {};
    }

private:
    explicit MountedFolder(const QString &folder) : m_folder(folder) {}

    QString m_folder;
    bool m_mounted = false;
    bool m_active = false;
    QFile::Permissions m_chmod;
};
