#pragma once

// What the descriptors of a process refer to, for tests that check what a child would inherit.
#include <QDir>
#include <QFile>
#include <QMap>
#include <QSet>
#include <QString>
#include <QStringList>

#include <unistd.h>

namespace testdescriptors {

// What each descriptor of a process ("self" or a pid) refers to ("socket:[123]", "pipe:[45]", a
// path), by number.
inline QMap<int, QString> targets(const QString &pid)
{
    QMap<int, QString> found;
    const QString folder = QStringLiteral("/proc/%1/fd/").arg(pid);
    for (const QString &fd : QDir(folder).entryList(QDir::AllEntries | QDir::System | QDir::NoDotAndDotDot)) {
        char target[4096];
        const ssize_t n = ::readlink(QFile::encodeName(folder + fd).constData(), target, sizeof target);
        if (n > 0)
            found.insert(fd.toInt(), QString::fromLocal8Bit(target, int(n)));
    }
    return found;
}

// What the descriptors of this process refer to, whatever their numbers.
inline QSet<QString> ownTargets()
{
    QSet<QString> own;
    for (const QString &target : targets(QStringLiteral("self")))
        own.insert(target);
    return own;
}

// The sockets of this process that a child would inherit (no close-on-exec), by inode; all
// collects every socket seen.
inline QSet<QString> inheritableSockets(QSet<QString> *all = nullptr)
{
    QSet<QString> found;
    const QMap<int, QString> open = targets(QStringLiteral("self"));
    for (auto it = open.cbegin(); it != open.cend(); ++it) {
        if (!it.value().startsWith(QLatin1String("socket:[")))
            continue;
        if (all)
            all->insert(it.value());
        QFile info(QStringLiteral("/proc/self/fdinfo/%1").arg(it.key()));
        if (!info.open(QIODevice::ReadOnly))
            continue;
        for (const QByteArray &line : info.readAll().split('\n')) {
            if (line.startsWith("flags:") && !(line.mid(6).trimmed().toInt(nullptr, 8) & 02000000))
                found.insert(it.value());
        }
    }
    return found;
}

// What a child holds of this process: its descriptors above the standard three that refer to
// something this process holds too (a socket, a pipe, a file), except what the test runner
// handed us (ignore); empty when it holds nothing of ours.
inline QStringList heldOfOurs(const QString &childPid, const QSet<QString> &ignore)
{
    const QSet<QString> ours = ownTargets();
    QStringList held;
    const QMap<int, QString> child = targets(childPid);
    for (auto it = child.cbegin(); it != child.cend(); ++it) {
        if (it.key() > 2 && ours.contains(it.value()) && !ignore.contains(it.value()))
            held << QStringLiteral("%1 -> %2").arg(it.key()).arg(it.value());
    }
    return held;
}

} // namespace testdescriptors
