#pragma once

#include <QByteArray>
#include <QString>
#include <QStringList>

// The system's table of mounted volumes (/proc/self/mountinfo).
namespace mounttable {

QString mountInfoPath();

// Mount points of a mountinfo text (fifth field of each line), with the kernel's octal escapes
// ("\040" for a space) undone.
QStringList mountPoints(const QByteArray &mountInfo);

// True when a volume is mounted at exactly this folder now.
bool isMounted(const QString &folder);

} // namespace mounttable
