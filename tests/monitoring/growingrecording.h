#pragma once

// Recordings as their recorder leaves them: a WAV header whose sizes are written only when the
// recording is finished.

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QString>
#include <QtEndian>

// The data size that a WAV file's header gives (-1 when there is no such header).
inline qint64 headerDataSize(const QString &path)
{
    QFile f(path);
    if (!f.open(QIODevice::ReadOnly))
        return -1;
    const QByteArray header = f.read(44);
    if (header.size() < 44 || header.mid(36, 4) != "data")
        return -1;
    return qFromLittleEndian<quint32>(header.constData() + 40);
}

// A recording of the folder (ending in "/") that its recorder still writes: audio, but no sizes
// yet; empty when there is none.
inline QString growingRecording(const QString &folder)
{
    for (const QString &name : QDir(folder).entryList({QStringLiteral("*.wav")}, QDir::Files)) {
        const QString path = folder + name;
        if (QFileInfo(path).size() > 44 && headerDataSize(path) == 0)
            return path;
    }
    return QString();
}
