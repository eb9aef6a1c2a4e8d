/*
 * Keeps a 32-bit attribute mask with the file itself, as decimal text in an extended attribute.
 * Both functions report failure through their result, and a failed read leaves the caller's value
 * untouched.
 */
#include "platform/fileattributes/fileattributes.h"

#include <QFile>

#include <cerrno>
#include <sys/xattr.h>

namespace fileattributes {

namespace {

constexpr const char *attributeName = "user.vespera.attributes";

} // namespace

bool read(const QString &path, quint32 *attributes)
{
    const QByteArray local = QFile::encodeName(path);
    char buffer[16] = {};
    // The largest value, 4294967295, has ten digits and fits. A stored text longer than 15 bytes
    // makes the call fail, and read returns false.
    const ssize_t size = ::getxattr(local.constData(), attributeName, buffer, sizeof(buffer) - 1);
    if (size < 0) {
        // A file without the attribute has no bits set; any other failure is a failure.
        if (errno != ENODATA)
            return false;
        *attributes = 0;
        return true;
    }
    bool ok = false;
    const quint32 value = QByteArray(buffer, static_cast<int>(size)).toUInt(&ok);
    if (!ok)
        return false;
    *attributes = value;
    return true;
}

bool write(const QString &path, quint32 attributes)
{
    const QByteArray local = QFile::encodeName(path);
    const QByteArray value = QByteArray::number(attributes);
    // Flags of 0 create the attribute or replace an existing one.
    return ::setxattr(local.constData(), attributeName, value.constData(), static_cast<size_t>(value.size()),
                      0) == 0;
}

} // namespace fileattributes
