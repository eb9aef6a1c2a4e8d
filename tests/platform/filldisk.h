#pragma once

#include <QByteArray>
#include <QFile>
#include <QString>

// Fills the file system that holds folder with the file "filler" in it, so that no byte is free,
// then gives back freePages pages of 4 KiB: the nearly full disk of a station.
inline bool fillDisk(const QString &folder, int freePages = 0)
{
    QFile filler(folder + QStringLiteral("/filler"));
    if (!filler.open(QIODevice::WriteOnly | QIODevice::Unbuffered))
        return false;
    const QByteArray block(4096, 'f');
    while (filler.write(block) == block.size()) {
    }
    while (filler.write("f", 1) == 1) {
    }
    return filler.resize(qMax<qint64>(0, filler.size() - qint64(freePages) * 4096));
}
