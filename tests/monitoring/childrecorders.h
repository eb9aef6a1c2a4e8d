#pragma once

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QList>

// The live recorders started by this test process.
inline QList<qint64> childRecorders()
{
    QList<qint64> found;
    const QStringList entries = QDir(QStringLiteral("/proc")).entryList(QDir::Dirs | QDir::NoDotAndDotDot);
    for (const QString &entry : entries) {
        bool isPid = false;
        const qint64 pid = entry.toLongLong(&isPid);
        if (!isPid)
            continue;
        QFile stat(QStringLiteral("/proc/%1/stat").arg(pid));
        if (!stat.open(QIODevice::ReadOnly))
            continue;
        const QByteArray line = stat.readAll();
        const int close = line.lastIndexOf(')');
        if (close < 0 || !line.left(close).endsWith("(rec_usgh"))
            continue;
        const QList<QByteArray> fields = line.mid(close + 2).split(' ');
        if (fields.size() > 1 && fields.at(0) != "Z" &&
            fields.at(1).toLongLong() == QCoreApplication::applicationPid())
            found.append(pid);
    }
    return found;
}

// The recorder started by this test process (other tests may run recorders of their own); 0 if none.
inline qint64 childRecorderPid()
{
    const QList<qint64> found = childRecorders();
    return found.isEmpty() ? 0 : found.first();
}
