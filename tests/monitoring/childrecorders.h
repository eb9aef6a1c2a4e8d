#pragma once

#include "platform/dde/ddeclient.h"

#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QDir>
#include <QFile>
#include <QList>
#include <QThread>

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

// A process that exists and has not ended (a killed one is a zombie until it is reaped).
inline bool processAlive(qint64 pid)
{
    QFile stat(QStringLiteral("/proc/%1/stat").arg(pid));
    if (pid <= 0 || !stat.open(QIODevice::ReadOnly))
        return false;
    const QByteArray line = stat.readAll();
    const int close = line.lastIndexOf(')');
    return close > 0 && close + 2 < line.size() && line.at(close + 2) != 'Z' && line.at(close + 2) != 'X';
}

// One command to the recorder stand-in of process pid. On a loaded machine the stand-in offers its
// DDE service later than a test's short start wait; the command waits for it while the recorder
// lives, so that only the failure a test injects ends a start.
inline bool sendWhenOffered(qint64 pid, const QString &command)
{
    QDeadlineTimer deadline(20000);
    while (!sendDdeCommand(QStringLiteral("RECORDER"), QStringLiteral("main"), command)) {
        if (!processAlive(pid) || deadline.hasExpired())
            return false;
        QThread::msleep(5);
    }
    return true;
}
