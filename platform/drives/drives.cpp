/*
 * Translates between drive-letter paths and folders under the station root, and measures the space
 * on those drives. driveFolder decides which folder a letter means, and localPath and driveSpace
 * both go through it, so a backup mount point redirects D: for both. drivePath looks only at the
 * station root, so a path under a separate backup mount point is not turned back into D: form.
 * Nothing is cached: environment, mount table and file system are asked on each call.
 */
#include "platform/drives/drives.h"

#include "platform/drives/mounttable.h"
#include "platform/station/stationroot.h"

#include <QDir>
#include <QFileInfo>

#include <sys/statvfs.h>

namespace drives {

QString backupMountPoint()
{
    const QString env = qEnvironmentVariable("VESPERA_BACKUP_MOUNT_POINT");
    return env.isEmpty() ? QString() : QDir::cleanPath(env);
}

QString driveFolder(QChar letter, const QString &stationRoot)
{
    // The backup mount point wins even when the caller passes a station root of its own.
    if (letter.toUpper() == QLatin1Char('D') && !backupMountPoint().isEmpty())
        return backupMountPoint();
    const QString root = stationRoot.isEmpty() ? StationRoot::path() : stationRoot;
    return root + QLatin1Char('/') + letter.toUpper();
}

QString localPath(const QString &path, const QString &stationRoot)
{
    // The colon must end the path or be followed by a slash: "D:" and "d:\x" count as drive paths,
    // "D:x" and "ab:/x" do not.
    const bool hasDrive =
        path.size() >= 2 && path.at(1) == QLatin1Char(':') && path.at(0).isLetter() &&
        path.at(0).unicode() < 128 &&
        (path.size() == 2 || path.at(2) == QLatin1Char('/') || path.at(2) == QLatin1Char('\\'));
    if (!hasDrive)
        return path;
    QString rest = path.mid(2);
    rest.replace(QLatin1Char('\\'), QLatin1Char('/'));
    // A bare "D:" means the top of the drive and becomes "<root>/D/".
    if (rest.isEmpty())
        rest = QStringLiteral("/");
    return driveFolder(path.at(0), stationRoot) + rest;
}

QString drivePath(const QString &local, const QString &stationRoot)
{
    const QString root = QDir::cleanPath(stationRoot.isEmpty() ? StationRoot::path() : stationRoot);
    const QString path = QDir::cleanPath(local);
    // The added slash keeps a neighbour such as "/st2/D" from matching the root "/st".
    if (!path.startsWith(root + QLatin1Char('/')))
        return local;
    const QString inside = path.mid(root.size() + 1); // "D/Data" or "D"
    const QChar letter = inside.at(0);
    // Only capitals count, because driveFolder names its folders with the upper-case letter.
    if (letter.unicode() < 'A' || letter.unicode() > 'Z')
        return local;
    if (inside.size() == 1)
        return QString(letter) + QStringLiteral(":/");
    // A folder such as "Data" in the root merely begins with a capital and is no drive.
    if (inside.at(1) != QLatin1Char('/'))
        return local;
    QString result = QString(letter) + QLatin1Char(':') + inside.mid(1);
    // cleanPath removed a trailing slash, which is put back so that "<root>/D/Data/" gives
    // "D:/Data/".
    if (local.endsWith(QLatin1Char('/')))
        result += QLatin1Char('/');
    return result;
}

Space driveSpace(QChar letter, const QString &stationRoot)
{
    // Each early return below hands this back as it is: not present, with both sizes 0.
    Space space;
    const QString folder = driveFolder(letter, stationRoot);
    if (!QFileInfo(folder).isDir())
        return space;
    // A mount point without its volume is an empty folder of another drive.
    if (folder == backupMountPoint() && !mounttable::isMounted(folder))
        return space;
    struct statvfs fs;
    if (statvfs(QFile::encodeName(folder).constData(), &fs) != 0)
        return space;
    space.present = true;
    // Block counts are in units of f_frsize; both factors are widened first so that the product is
    // formed in 64 bits.
    space.available = quint64(fs.f_bavail) * quint64(fs.f_frsize);
    space.total = quint64(fs.f_blocks) * quint64(fs.f_frsize);
    return space;
}

double toGiB(quint64 bytes)
{
    return double(bytes) / 1024.0 / 1024.0 / 1024.0;
}

} // namespace drives

double freeDiskSpaceC()
{
    return drives::toGiB(drives::driveSpace(QLatin1Char('C')).available);
}

double freeDiskSpaceD()
{
    return drives::toGiB(drives::driveSpace(QLatin1Char('D')).available);
}

double totalDiskSpaceC()
{
    return drives::toGiB(drives::driveSpace(QLatin1Char('C')).total);
}

double totalDiskSpaceD()
{
    return drives::toGiB(drives::driveSpace(QLatin1Char('D')).total);
}
