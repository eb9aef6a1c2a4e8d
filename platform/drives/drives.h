#pragma once

#include <QString>
#include <QtGlobal>

// Drive letters of the station. "C:/" and "D:/" are the folders C/ and D/ of the station root;
// a drive whose folder is missing is absent (the backup drive D: may be unplugged).
namespace drives {

// Where a real backup volume is mounted (VESPERA_BACKUP_MOUNT_POINT); when set, that folder is
// drive D: and the drive is present only while a volume is mounted there. Empty when not set.
QString backupMountPoint();

// Folder that stands for the drive with the given letter ("C" -> <station root>/C).
QString driveFolder(QChar letter, const QString &stationRoot = QString());

// A path that starts with a drive letter ("C:/Vigil/x", "c:\\Vigil", "D:") mapped into the
// station root; every other path comes back unchanged. Back-slashes of drive paths become "/".
QString localPath(const QString &path, const QString &stationRoot = QString());

// The reverse of localPath: a folder inside a drive folder of the station root comes back in
// drive form ("<root>/D/Data" -> "D:/Data"); every other path comes back unchanged.
QString drivePath(const QString &localPath, const QString &stationRoot = QString());

struct Space
{
    bool present = false;  // the drive's folder exists and its file system answers
    quint64 available = 0; // bytes free for an unprivileged user
    quint64 total = 0;     // size of the file system in bytes
};

Space driveSpace(QChar letter, const QString &stationRoot = QString());

// Bytes as gibibytes, the unit of every size the program shows ("GB").
double toGiB(quint64 bytes);

} // namespace drives

// The station's two drives in GiB; an absent drive gives 0.0. Every call asks the system again.
double freeDiskSpaceC();
double freeDiskSpaceD();
double totalDiskSpaceC();
double totalDiskSpaceD();
