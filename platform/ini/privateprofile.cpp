#include "platform/ini/privateprofile.h"

#include "platform/drives/drives.h"
#include "platform/ini/inidocument.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QLoggingCategory>
#include <QSaveFile>
#include <QVector>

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

struct PendingFile
{
    QString path;
    IniDocument document;
    QByteArray before;
    bool existed = false;
};

struct PendingWrites
{
    int depth = 0;
    QVector<PendingFile> files;
};

thread_local PendingWrites pending;

std::function<void(const QString &)> &rewriteObserver()
{
    static std::function<void(const QString &)> observer;
    return observer;
}

void notifyRewrite(const QString &path)
{
    if (rewriteObserver())
        rewriteObserver()(path);
}

PendingFile *pendingFile(const QString &path)
{
    for (PendingFile &f : pending.files) {
        if (f.path == path)
            return &f;
    }
    return nullptr;
}

// The file's content as the batch holds it, loaded on first use; null when it cannot be read
// or a missing file could not be created (no folder).
PendingFile *loadPending(const QString &path)
{
    if (PendingFile *f = pendingFile(path))
        return f;
    PendingFile f;
    f.path = path;
    QFile in(path);
    f.existed = in.exists();
    if (f.existed) {
        if (!in.open(QIODevice::ReadOnly))
            return nullptr;
        f.before = in.readAll();
        f.document = IniDocument(f.before);
    } else if (!QFileInfo(path).absoluteDir().exists()) {
        return nullptr;
    }
    pending.files.append(f);
    return &pending.files.last();
}

bool replaceFile(const QString &path, const QByteArray &bytes, const std::function<void()> &beforeCommit)
{
    QSaveFile out(path);
    if (!out.open(QIODevice::WriteOnly))
        return false;
    if (out.write(bytes) != bytes.size()) {
        out.cancelWriting();
        return false;
    }
    if (beforeCommit)
        beforeCommit();
    if (!out.commit())
        return false;
    notifyRewrite(path);
    return true;
}

void commitPending()
{
    const QVector<PendingFile> files = pending.files;
    pending.files.clear();
    for (const PendingFile &f : files) {
        const QByteArray bytes = f.document.toBytes();
        // A file that already holds every value is left alone.
        if (f.existed && bytes == f.before)
            continue;
        if (!replaceFile(f.path, bytes, {}))
            qCWarning(lcPlatformIni) << "Cannot write" << f.path;
    }
}

} // namespace

Batch::Batch()
{
    ++pending.depth;
}

Batch::~Batch()
{
    if (--pending.depth == 0)
        commitPending();
}

void setRewriteObserver(std::function<void(const QString &localPath)> observer)
{
    rewriteObserver() = std::move(observer);
}

QString readString(const QString &section, const QString &key, const QString &defaultValue,
                   const QString &file, int bufferChars)
{
    QString result;
    const QString path = localFile(file);
    std::optional<QString> stored;
    if (const PendingFile *f = pending.depth > 0 ? pendingFile(path) : nullptr) {
        stored = f->document.value(section, key);
    } else {
        QFile in(path);
        if (in.open(QIODevice::ReadOnly))
            stored = IniDocument(in.readAll()).value(section, key);
    }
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

    if (pending.depth > 0) {
        PendingFile *f = loadPending(path);
        if (!f)
            return false;
        f->document.setValue(section, key, value);
        return true;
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
    return replaceFile(path, document.toBytes(), beforeCommit);
}

} // namespace privateprofile
