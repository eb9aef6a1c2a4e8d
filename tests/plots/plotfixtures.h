// Small fixture folders and logs for the plot tests: recordings with a given creation time,
// and the local time zone fixed to one with daylight-saving changes.
#pragma once

#include "platform/files/filetimes.h"

#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QTextStream>

#include <ctime>

namespace plotfixtures {

// Before the application object exists: every test runs in Central European time.
inline void useBerlinTime()
{
    qputenv("TZ", "Europe/Berlin");
    ::tzset();
}

// An empty "recording" created at the given local time (also its modification time).
inline bool makeRecording(const QString &folder, const QString &name, const QDateTime &created,
                          const QDateTime &modified = QDateTime())
{
    QDir().mkpath(folder);
    QFile f(QDir(folder).filePath(name));
    if (!f.open(QIODevice::WriteOnly))
        return false;
    f.write("RIFF");
    f.flush();
    const bool recorded = filetimes::recordCreationTime(f.handle(), created);
    f.setFileTime(modified.isValid() ? modified : created, QFileDevice::FileModificationTime);
    f.close();
    return recorded;
}

inline QDateTime at(int y, int mo, int d, int h, int mi, int s = 0)
{
    return QDateTime(QDate(y, mo, d), QTime(h, mi, s));
}

inline bool writeText(const QString &path, const QString &text)
{
    QFile f(path);
    if (!f.open(QIODevice::WriteOnly | QIODevice::Text))
        return false;
    QTextStream(&f) << text;
    return true;
}

} // namespace plotfixtures
