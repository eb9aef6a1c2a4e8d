/*
 * Answers from the kernel's mount table whether a folder is itself a mount point. isMounted reads
 * the whole table anew on each call and passes it to mountPoints, which can equally be given any
 * text in that format. Both sides are cleaned before the comparison, so a trailing slash makes no
 * difference.
 */
#include "platform/drives/mounttable.h"

#include <QDir>
#include <QFile>

namespace mounttable {

namespace {

QByteArray unescape(const QByteArray &field)
{
    QByteArray out;
    out.reserve(field.size());
    for (int i = 0; i < field.size(); ++i) {
        // Needs three more characters after the backslash: "\040" is octal for 32, a space.
        // Anything that is not an octal number below 256 is copied unchanged, backslash included.
        if (field.at(i) == '\\' && i + 3 < field.size()) {
            bool ok = false;
            const int code = field.mid(i + 1, 3).toInt(&ok, 8);
            if (ok && code < 256) {
                out.append(char(code));
                i += 3;
                continue;
            }
        }
        out.append(field.at(i));
    }
    return out;
}

} // namespace

QString mountInfoPath()
{
    return QStringLiteral("/proc/self/mountinfo");
}

QStringList mountPoints(const QByteArray &mountInfo)
{
    QStringList points;
    const QList<QByteArray> lines = mountInfo.split('\n');
    for (const QByteArray &line : lines) {
        const QList<QByteArray> fields = line.split(' ');
        // Also skips the empty piece that split leaves after the last newline.
        if (fields.size() < 5)
            continue;
        points << QDir::cleanPath(QFile::decodeName(unescape(fields.at(4))));
    }
    return points;
}

bool isMounted(const QString &folder)
{
    QFile file(mountInfoPath());
    if (!file.open(QIODevice::ReadOnly))
        return false;
    return mountPoints(file.readAll()).contains(QDir::cleanPath(folder));
}

} // namespace mounttable
