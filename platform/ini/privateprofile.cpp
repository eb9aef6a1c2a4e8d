#include "platform/ini/privateprofile.h"

#include "platform/drives/drives.h"
#include "platform/ini/inidocument.h"

#include <QFile>
#include <QLoggingCategory>
#include <QSaveFile>

Q_LOGGING_CATEGORY(lcPlatformIni, "vespera.ini")

namespace privateprofile {

namespace {

QString localFile(QString file)
{
    file.replace(QLatin1Char('\\'), QLatin1Char('/'));
    return drives::localPath(file);
}

QString unquoted(const QString &value)
{
    if (value.size() >= 2) {
        const QChar first = value.front();
        if ((first == QLatin1Char('"') || first == QLatin1Char('\'')) && value.back() == first)
            return value.mid(1, value.size() - 2);
    }
    return value;
}

bool hasLineBreak(const QString &text)
{
    return text.contains(QLatin1Char('\n')) || text.contains(QLatin1Char('\r')) || text.contains(QChar(0));
}

} // namespace

QString readString(const QString &section, const QString &key, const QString &defaultValue,
                   const QString &file, int bufferChars)
{
    QString result;
    QFile in(localFile(file));
    std::optional<QString> stored;
    if (in.open(QIODevice::ReadOnly))
        stored = IniDocument(in.readAll()).value(section, key);
    if (stored) {
        result = unquoted(*stored);
    } else {
        result = defaultValue;
        while (result.endsWith(QLatin1Char(' ')))
            result.chop(1);
    }
    if (bufferChars <= 0)
        return QString();
    if (result.size() > bufferChars - 1)
        result.truncate(bufferChars - 1);
    return result;
}

bool writeString(const QString &section, const QString &key, const QString &value, const QString &file,
                 const std::function<void()> &beforeCommit)
{
    const QString path = localFile(file);
    if (hasLineBreak(section) || hasLineBreak(key) || hasLineBreak(value) || key.contains(QLatin1Char('=')) ||
        section.contains(QLatin1Char(']'))) {
        qCWarning(lcPlatformIni) << "Refused to write a name or value with a line break into" << path;
        return false;
    }

    IniDocument document;
    QFile in(path);
    if (in.exists()) {
        if (!in.open(QIODevice::ReadOnly))
            return false;
        document = IniDocument(in.readAll());
        in.close();
    }
    document.setValue(section, key, value);

    QSaveFile out(path);
    if (!out.open(QIODevice::WriteOnly))
        return false;
    const QByteArray bytes = document.toBytes();
    if (out.write(bytes) != bytes.size()) {
        out.cancelWriting();
        return false;
    }
    if (beforeCommit)
        beforeCommit();
    return out.commit();
}

} // namespace privateprofile
