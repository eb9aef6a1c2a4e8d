/*
 * Reads and writes INI keys by whole files: a file is read within a size limit, parsed into an
 * IniDocument, changed there and replaced through CheckedSave. While a Batch lives, changes gather
 * in the thread's pending list, and reads of a held file are answered from it; the end of the
 * outermost Batch stages the changed files, then commits them one after the other. Outside a batch
 * the writers replace their files at once. Failed writes are recorded per thread, so that one at
 * the end of a batch can still be learnt.
 */
#include "platform/ini/privateprofile.h"

#include "platform/drives/drives.h"
#include "platform/files/checkedsave.h"
#include "platform/ini/inidocument.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QLoggingCategory>
#include <QVector>

#include <algorithm>
#include <memory>
#include <vector>
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

Q_LOGGING_CATEGORY(lcPlatformIni, "vespera.ini")

namespace privateprofile {

namespace {

// Pending files are matched by this local path, so a file name must be converted here before any
// lookup.
QString localFile(QString file)
{
    file.replace(QLatin1Char('\\'), QLatin1Char('/'));
    return drives::localPath(file);
}

// Takes off one pair, and only when both ends carry the same quote: 'a b' gives a b, while a lone
// quote stays.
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

enum class FileRead { Missing, Read, Refused };

// Reads the whole INI file. A FIFO, device or folder is refused before anything is read (a
// FIFO would block, /dev/zero never end), and so is a file above the size limit.
FileRead readFile(const QString &path, QByteArray &bytes)
{
    bytes.clear();
    const QByteArray name = QFile::encodeName(path);
    // Without O_NONBLOCK the open itself would wait on a FIFO that has no writer. The type is
    // checked on the open descriptor, so the file tested is the file read.
    const int fd = ::open(name.constData(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) {
        // ENOTDIR means that a parent in the path is no folder, so no file is there. Other errors
        // may hide an existing file, which must not be replaced as if it were new.
        if (errno == ENOENT || errno == ENOTDIR)
            return FileRead::Missing;
        qCWarning(lcPlatformIni) << "Cannot open INI file" << path << ::strerror(errno);
        return FileRead::Refused;
    }
    struct stat info;
    FileRead result = FileRead::Read;
    if (::fstat(fd, &info) != 0 || !S_ISREG(info.st_mode)) {
        qCWarning(lcPlatformIni) << "Refused INI file" << path << "as it is not a regular file";
        result = FileRead::Refused;
    } else if (info.st_size > maxFileBytes) {
        qCWarning(lcPlatformIni) << "Refused INI file" << path << "of" << qint64(info.st_size)
                                 << "bytes, more than the limit of" << maxFileBytes;
        result = FileRead::Refused;
    } else {
        // The file may grow while it is read: never more than the limit.
        bytes.resize(int(info.st_size) + 1);
        qint64 got = 0;
        for (;;) {
            if (got == bytes.size()) {
                // The buffer grows to the limit plus one byte at most; when that is full, the file
                // is too large.
                if (bytes.size() > maxFileBytes)
                    break;
                bytes.resize(int(std::min<qint64>(maxFileBytes + 1, bytes.size() * 2)));
            }
            const ssize_t n = ::read(fd, bytes.data() + got, size_t(bytes.size() - got));
            if (n < 0 && errno == EINTR)
                continue;
            if (n < 0) {
                qCWarning(lcPlatformIni) << "Cannot read INI file" << path << ::strerror(errno);
                result = FileRead::Refused;
                break;
            }
            if (n == 0)
                break;
            got += n;
        }
        bytes.resize(int(got));
        if (result == FileRead::Read && got > maxFileBytes) {
            qCWarning(lcPlatformIni) << "Refused INI file" << path << "as it grew beyond the limit of"
                                     << maxFileBytes << "bytes";
            result = FileRead::Refused;
        }
    }
    ::close(fd);
    if (result != FileRead::Read)
        bytes.clear();
    return result;
}

// One file as a batch or a writeFiles call holds it: before is what the disk had when it was
// loaded, document what it shall become. With existed false, undoing means removing the file.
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

// A batch gathers only the writes of its own thread and must end on the thread where it began,
// since its destructor counts down that thread's depth.
thread_local PendingWrites pending;
thread_local quint64 failedWrites = 0;
thread_local WriteOutcome lastFailure;

// A later success clears neither value, so a caller compares the count before and after its work
// to learn of a failure.
void countFailure(const WriteOutcome &outcome)
{
    ++failedWrites;
    lastFailure = outcome;
}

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

// Loads path for a batch; false when it cannot be read or a missing file could not be created
// (no folder).
bool loadFile(const QString &path, PendingFile &f)
{
    f.path = path;
    switch (readFile(path, f.before)) {
    case FileRead::Refused:
        return false;
    case FileRead::Read:
        f.existed = true;
        f.document = IniDocument(f.before);
        break;
    case FileRead::Missing:
        if (!QFileInfo(path).absoluteDir().exists())
            return false;
        break;
    }
    return true;
}

// The file's content as the batch holds it, loaded on first use; null when it cannot be loaded.
PendingFile *loadPending(const QString &path)
{
    if (PendingFile *f = pendingFile(path))
        return f;
    PendingFile f;
    if (!loadFile(path, f))
        return nullptr;
    pending.files.append(f);
    // The pointer holds only until the list next grows or is cleared: use it at once.
    return &pending.files.last();
}

// beforeCommit runs when the new bytes are staged but not yet in place, and not at all when
// staging fails. The observer is told only after a success.
bool replaceFile(const QString &path, const QByteArray &bytes, const std::function<void()> &beforeCommit)
{
    CheckedSave out(path);
    if (out.open() && out.write(bytes)) {
        if (beforeCommit)
            beforeCommit();
        out.commit();
    }
    if (!out.errorString().isEmpty()) {
        qCWarning(lcPlatformIni) << "Cannot write" << path << out.errorString();
        return false;
    }
    notifyRewrite(path);
    return true;
}

// Puts a replaced file back as it was before (or removes it when it was new).
void restoreFile(const PendingFile &f)
{
    const bool restored = f.existed ? replaceFile(f.path, f.before, {}) : QFile::remove(f.path);
    if (!restored)
        qCWarning(lcPlatformIni) << "Cannot put back" << f.path << "after a failed write";
}

// Every changed file staged beside itself first, then all renamed; a failed rename puts back the
// files replaced before it.
WriteOutcome replaceAll(const QVector<PendingFile> &files)
{
    struct Staged
    {
        const PendingFile *file;
        std::unique_ptr<CheckedSave> out;
    };
    std::vector<Staged> staged;
    for (const PendingFile &f : files) {
        const QByteArray bytes = f.document.toBytes();
        // A file whose bytes came out equal is not replaced and not announced; a new file is
        // staged even when empty.
        if (f.existed && bytes == f.before)
            continue;
        auto out = std::make_unique<CheckedSave>(f.path);
        if (!out->open() || !out->write(bytes))
            return WriteOutcome{f.path, out->errorString()};
        staged.push_back(Staged{&f, std::move(out)});
    }
    for (size_t i = 0; i < staged.size(); ++i) {
        if (!staged[i].out->commit()) {
            const WriteOutcome failed{staged[i].file->path, staged[i].out->errorString()};
            for (size_t j = 0; j < i; ++j)
                restoreFile(*staged[j].file);
            return failed;
        }
        notifyRewrite(staged[i].file->path);
    }
    return {};
}

void commitPending()
{
    // The list is emptied before the files are replaced: an observer called on the way may open a
    // Batch of its own, which must not commit these entries again. After a failure the changes are
    // dropped, not kept for another try.
    const QVector<PendingFile> files = pending.files;
    pending.files.clear();
    const WriteOutcome outcome = replaceAll(files);
    if (!outcome.ok()) {
        countFailure(outcome);
        qCWarning(lcPlatformIni) << "Cannot write" << outcome.file << outcome.reason;
    }
}

// Refuses what would not read back as written: key a=b with value 1 would give the line a=b=1,
// which reads as key a with value b=1.
bool writable(const QString &section, const QString &key, const QString &value)
{
    return !hasLineBreak(section) && !hasLineBreak(key) && !hasLineBreak(value) &&
           !key.contains(QLatin1Char('=')) && !section.contains(QLatin1Char(']'));
}

} // namespace

Batch::Batch()
{
    ++pending.depth;
}

Batch::~Batch()
{
    // With two nested batches the inner end takes depth from 2 to 1 and writes nothing. Callers
    // learn of a failed commit from failedWriteCount and lastFailedWrite.
    if (--pending.depth == 0)
        commitPending();
}

// Keys are set on copies, so a refusal returns with neither the disk nor the batch changed. Within
// a batch, success means only that the changes are held.
WriteOutcome writeFiles(const QVector<FileKeys> &files)
{
    // Loaded and checked whole before anything changes.
    QVector<PendingFile> loaded;
    for (const FileKeys &f : files) {
        const QString path = localFile(f.file);
        for (const FileKeys::Key &k : f.keys) {
            if (!writable(k.section, k.key, k.value)) {
                const WriteOutcome refused{path, QStringLiteral("a name or value holds a line break")};
                countFailure(refused);
                return refused;
            }
        }
        // A path listed twice shares one copy, so its later keys add to the earlier ones.
        auto same = std::find_if(loaded.begin(), loaded.end(),
                                 [&path](const PendingFile &l) { return l.path == path; });
        if (same == loaded.end()) {
            PendingFile copy;
            if (const PendingFile *held = pending.depth > 0 ? pendingFile(path) : nullptr) {
                copy = *held;
            } else if (!loadFile(path, copy)) {
                const WriteOutcome refused{path, QStringLiteral("cannot be read")};
                countFailure(refused);
                return refused;
            }
            loaded.append(copy);
            same = loaded.end() - 1;
        }
        for (const FileKeys::Key &k : f.keys)
            same->document.setValue(k.section, k.key, k.value);
    }

    if (pending.depth > 0) {
        for (const PendingFile &f : qAsConst(loaded)) {
            if (PendingFile *held = pendingFile(f.path))
                *held = f;
            else
                pending.files.append(f);
        }
        return {};
    }

    const WriteOutcome outcome = replaceAll(loaded);
    if (!outcome.ok()) {
        countFailure(outcome);
        qCWarning(lcPlatformIni) << "Cannot write" << outcome.file << outcome.reason;
    }
    return outcome;
}

// Needs an open batch. All files are loaded first, so false leaves the batch as it was. The new
// content replaces changes already held for a path, and a path given twice keeps the last.
bool setBatchContents(const QVector<QPair<QString, QByteArray>> &contents)
{
    if (pending.depth == 0)
        return false;
    QVector<PendingFile> loaded;
    for (const QPair<QString, QByteArray> &content : contents) {
        // What the disk holds stays the content to put back should the batch's replacement fail.
        PendingFile f;
        if (!loadFile(localFile(content.first), f))
            return false;
        f.document = IniDocument(content.second);
        loaded.append(f);
    }
    for (const PendingFile &f : qAsConst(loaded)) {
        if (PendingFile *held = pendingFile(f.path))
            *held = f;
        else
            pending.files.append(f);
    }
    return true;
}

WriteOutcome lastFailedWrite()
{
    return lastFailure;
}

quint64 failedWriteCount()
{
    return failedWrites;
}

void setRewriteObserver(std::function<void(const QString &localPath)> observer)
{
    rewriteObserver() = std::move(observer);
}

// A file read from the disk here does not join the batch. A missing or refused file gives the
// default too, which loses its trailing spaces but keeps its quotes.
QString readString(const QString &section, const QString &key, const QString &defaultValue,
                   const QString &file, int bufferChars)
{
    QString result;
    const QString path = localFile(file);
    std::optional<QString> stored;
    QByteArray bytes;
    if (const PendingFile *f = pending.depth > 0 ? pendingFile(path) : nullptr)
        stored = f->document.value(section, key);
    else if (readFile(path, bytes) == FileRead::Read)
        stored = IniDocument(bytes).value(section, key);
    if (stored) {
        result = unquoted(*stored);
    } else {
        result = defaultValue;
        while (result.endsWith(QLatin1Char(' ')))
            result.chop(1);
    }
    if (bufferChars <= 0)
        return QString();
    // One place is kept for the terminating null of a C buffer: 2048 gives at most 2047
    // characters, counted after unquoting.
    if (result.size() > bufferChars - 1)
        result.truncate(bufferChars - 1);
    return result;
}

// Within a batch the change is only held and beforeCommit is not called. Outside one the file is
// replaced at once, even when its content stays the same.
bool writeString(const QString &section, const QString &key, const QString &value, const QString &file,
                 const std::function<void()> &beforeCommit)
{
    const QString path = localFile(file);
    if (!writable(section, key, value)) {
        qCWarning(lcPlatformIni) << "Refused to write a name or value with a line break into" << path;
        countFailure(WriteOutcome{path, QStringLiteral("a name or value holds a line break")});
        return false;
    }

    if (pending.depth > 0) {
        PendingFile *f = loadPending(path);
        if (!f) {
            countFailure(WriteOutcome{path, QStringLiteral("cannot be read")});
            return false;
        }
        f->document.setValue(section, key, value);
        return true;
    }

    IniDocument document;
    QByteArray bytes;
    switch (readFile(path, bytes)) {
    case FileRead::Refused:
        countFailure(WriteOutcome{path, QStringLiteral("cannot be read")});
        return false;
    case FileRead::Read:
        document = IniDocument(bytes);
        break;
    case FileRead::Missing:
        break;
    }
    document.setValue(section, key, value);
    if (replaceFile(path, document.toBytes(), beforeCommit))
        return true;
    countFailure(WriteOutcome{path, QStringLiteral("cannot be written")});
    return false;
}

} // namespace privateprofile
