#include "platform/station/stationstate.h"

#include "platform/files/atomicrewrite.h"
#include "platform/files/syscalls.h"
#include "platform/station/stationroot.h"

#include <QDeadlineTimer>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QHash>
#include <QLockFile>
#include <QLoggingCategory>
#include <QMutex>
#include <QRandomGenerator>
#include <QRegularExpression>
#include <QSet>
#include <QStringList>
#include <QSysInfo>
#include <QTemporaryFile>
#include <QThread>

#include <atomic>
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <dirent.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

Q_LOGGING_CATEGORY(lcStationState, "vespera.station")

using filesyscalls::systemError;

namespace {

std::atomic<bool> renameFlagsAvailable{true};

int renameWithFlags(const char *from, const char *to, unsigned int flags)
{
    if (!renameFlagsAvailable) {
        errno = EINVAL;
        return -1;
    }
    return ::renameat2(AT_FDCWD, from, AT_FDCWD, to, flags);
}

// A waiter that has not looked at the line for this long has stopped (a process stopped while it
// waits) and keeps no place in it.
constexpr qint64 WaiterActiveMs = 500;

// The writers waiting for the lock, in the order they came, so that writers that each hold it
// briefly all get it in time: each waiter has a file beside the lock, named by the moment it came,
// locked (flock) while it lives and touched at each of its looks, and only the first live and
// active waiter tries the lock file. Writers without a place (QSettings) still come in between.
// Where a place cannot be had, the waiter tries as they do.
class WaitingLine
{
public:
    explicit WaitingLine(const QString &lockPath)
    {
        const QFileInfo lock(lockPath);
        m_folder = QFile::encodeName(lock.absolutePath()) + '/';
        m_prefix = "." + QFile::encodeName(lock.fileName()) + ".wait-";
        static std::atomic<quint64> number{0};
        struct timespec now;
        ::clock_gettime(CLOCK_MONOTONIC, &now);
        // Fixed width, so that the names sort as the moments do.
        m_name = m_prefix +
                 QByteArray::number(qint64(now.tv_sec) * 1000000000 + now.tv_nsec).rightJustified(20, '0') +
                 '-' + QByteArray::number(::getpid()) + '-' + QByteArray::number(++number);
        // Locked before it takes its place, so that no other waiter takes it for one that ended;
        // under its first name it sorts after every place and is not looked at.
        const QByteArray fresh = m_folder + m_prefix + "new-" + m_name.mid(m_prefix.size());
        m_fd = ::open(fresh.constData(), O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
        if (m_fd < 0)
            return;
        if (::flock(m_fd, LOCK_EX | LOCK_NB) != 0 ||
            ::rename(fresh.constData(), (m_folder + m_name).constData()) != 0) {
            ::unlink(fresh.constData());
            ::close(m_fd);
            m_fd = -1;
        }
    }
    ~WaitingLine() { leave(); }
    WaitingLine(const WaitingLine &) = delete;
    WaitingLine &operator=(const WaitingLine &) = delete;

    // Whether no live, active waiter came before this one; takes the places of ended ones away.
    bool first()
    {
        if (m_fd < 0)
            return true;
        ::futimens(m_fd, nullptr);
        DIR *dir = ::opendir(m_folder.constData());
        if (!dir)
            return true;
        struct timespec now;
        ::clock_gettime(CLOCK_REALTIME, &now);
        bool first = true;
        while (const struct dirent *entry = ::readdir(dir)) {
            const QByteArray name(entry->d_name);
            if (!name.startsWith(m_prefix) || name >= m_name)
                continue;
            const QByteArray path = m_folder + name;
            const int fd = ::open(path.constData(), O_RDONLY | O_CLOEXEC);
            if (fd < 0)
                continue;
            struct stat st;
            if (::flock(fd, LOCK_EX | LOCK_NB) == 0) {
                ::unlink(path.constData()); // its waiter has ended
            } else if (::fstat(fd, &st) == 0) {
                const qint64 sinceMs = (qint64(now.tv_sec) - st.st_mtim.tv_sec) * 1000 +
                                       (now.tv_nsec - st.st_mtim.tv_nsec) / 1000000;
                if (sinceMs < WaiterActiveMs)
                    first = false;
            }
            ::close(fd);
            if (!first)
                break;
        }
        ::closedir(dir);
        return first;
    }

private:
    void leave()
    {
        if (m_fd < 0)
            return;
        ::unlink((m_folder + m_name).constData());
        ::close(m_fd);
        m_fd = -1;
    }

    QByteArray m_folder;
    QByteArray m_prefix;
    QByteArray m_name;
    int m_fd = -1;
};

// A write's turn at the file: the lock file, which the writers of this process take as every
// other writer does, waited for in the waiting line until bound (Qt's own waiting backs off to
// seconds between tries). Where it is not had in time, failure() says what holds it.
class WriteTurn
{
public:
    WriteTurn(const QString &lockPath, const QDeadlineTimer &bound) : m_lockPath(lockPath), m_lock(lockPath)
    {
        // A writer that came later does not go before one that waits.
        WaitingLine line(lockPath);
        for (bool first = line.first();; first = line.first()) {
            if (first) {
                if (m_lock.tryLock(0))
                    return;
                if (m_lock.error() != QLockFile::LockFailedError) {
                    m_failure = QStringLiteral("its lock %1 cannot be made").arg(m_lockPath);
                    if (m_lock.error() == QLockFile::PermissionError)
                        m_failure += QStringLiteral(": permission denied");
                    return;
                }
            }
            const qint64 left = bound.remainingTime();
            if (left == 0) {
                m_failure = holderText();
                return;
            }
            // The first tries often; the others look now and then, to keep their places.
            const int pauseMs = first ? 1 : 2 + int(QRandomGenerator::global()->bounded(4));
            QThread::msleep(ulong(qMin<qint64>(pauseMs, left)));
        }
    }
    ~WriteTurn() { release(); }
    void release()
    {
        if (m_lock.isLocked())
            m_lock.unlock();
    }
    WriteTurn(const WriteTurn &) = delete;
    WriteTurn &operator=(const WriteTurn &) = delete;

    bool taken() const { return m_failure.isEmpty(); }
    QString failure() const { return m_failure; }

private:
    QString holderText() const
    {
        qint64 pid = 0;
        QString host;
        QString program;
        QString holder;
        if (!m_lock.getLockInfo(&pid, &host, &program) || pid <= 0)
            return QStringLiteral("its lock %1 is not had in the %2 ms a write waits, other writes waiting "
                                  "before it; it is left as it is")
                .arg(m_lockPath)
                .arg(StationState::WriteWaitMs);
        holder = QStringLiteral(" by process %1").arg(pid);
        if (!program.isEmpty())
            holder += QStringLiteral(" (%1)").arg(program);
        if (!host.isEmpty() && host != QSysInfo::machineHostName())
            holder += QStringLiteral(" on %1").arg(host);
        return QStringLiteral("its lock %1 is held%2 longer than a write waits (%3 ms); it is left as it is")
            .arg(m_lockPath, holder)
            .arg(StationState::WriteWaitMs);
    }

    QString m_lockPath;
    QLockFile m_lock;
    QString m_failure;
};

// What this process knows of each station file: the content it last read with keys (readers go
// on with it while an edit is on its way), and the edit on its way it found last, with the moment
// until which that edit may land.
struct FileMemory
{
    QHash<QString, QVariant> values;
    FileIdentity source;
    bool hasContent = false;
    bool editOnItsWay = false;
    FileIdentity found; // emptied, or gone (invalid)
    QDeadlineTimer landing;
};

QMutex &memoryMutex()
{
    static QMutex mutex;
    return mutex;
}

QHash<QString, FileMemory> &memories()
{
    static QHash<QString, FileMemory> files;
    return files;
}

// Until when the edit that left the file as found may land: counted from the first look at it by
// any reader or writer of this process, so that it holds them up once, not each in turn.
QDeadlineTimer landingDeadline(const QString &path, const FileIdentity &found)
{
    QMutexLocker locker(&memoryMutex());
    FileMemory &memory = memories()[path];
    if (!memory.editOnItsWay || memory.found != found) {
        memory.editOnItsWay = true;
        memory.found = found;
        memory.landing = QDeadlineTimer(StationState::EditLandingWaitMs);
    }
    return memory.landing;
}

void contentFound(const QString &path)
{
    QMutexLocker locker(&memoryMutex());
    const auto it = memories().find(path);
    if (it != memories().end())
        it->editOnItsWay = false;
}

bool hasRemembered(const QString &path)
{
    QMutexLocker locker(&memoryMutex());
    return memories().value(path).hasContent;
}

void forget(const QString &path)
{
    QMutexLocker locker(&memoryMutex());
    memories().remove(path);
}

// The key as the settings keep it: no empty sections.
QString normalisedKey(const QString &key)
{
    return key.split(QLatin1Char('/'), Qt::SkipEmptyParts).join(QLatin1Char('/'));
}

QVariant rememberedValue(const QString &path, const QString &key, const QVariant &otherwise)
{
    QMutexLocker locker(&memoryMutex());
    const auto it = memories().constFind(path);
    if (it == memories().cend() || !it->hasContent)
        return otherwise;
    return it->values.value(normalisedKey(key), otherwise);
}

// Keeps what a read found in the file, unless it was read from this very file before.
void remember(const QString &path, const FileIdentity &read, const QSettings &settings, const QStringList &keys)
{
    {
        QMutexLocker locker(&memoryMutex());
        FileMemory &memory = memories()[path];
        memory.editOnItsWay = false;
        // The content is at least as new as the identity, which was taken before the read.
        if (memory.hasContent && read.isValid() && memory.source == read)
            return;
    }
    QHash<QString, QVariant> values;
    for (const QString &k : keys)
        values.insert(k, settings.value(k));
    QMutexLocker locker(&memoryMutex());
    FileMemory &memory = memories()[path];
    memory.values = std::move(values);
    memory.source = read;
    memory.hasContent = true;
}

// The value of key in content read from the file at path.
QVariant valueOfContent(const QString &path, const QByteArray &content, const FileIdentity &read, const QString &key,
                        const QVariant &defaultValue)
{
    {
        QMutexLocker locker(&memoryMutex());
        const auto memory = memories().constFind(path);
        if (memory != memories().cend() && memory->hasContent && read.isValid() && memory->source == read)
            return memory->values.value(normalisedKey(key), defaultValue);
    }
    QTemporaryFile copy;
    if (!copy.open() || copy.write(content) != content.size() || !copy.flush()) {
        qCWarning(lcStationState).noquote() << "Cannot read" << path << "from a copy:" << copy.errorString();
        return rememberedValue(path, key, defaultValue);
    }
    const QSettings settings(copy.fileName(), QSettings::IniFormat);
    // Content without keys is kept too, so that it is not copied at every read.
    remember(path, read, settings, settings.allKeys());
    return settings.value(key, defaultValue);
}

QMutex &failureReportMutex()
{
    static QMutex mutex;
    return mutex;
}

struct FailureReport
{
    const void *owner = nullptr;
    std::function<void(const QString &)> report;
};

FailureReport &failureReport()
{
    static FailureReport report;
    return report;
}

void reportFailure(const QString &text)
{
    qCWarning(lcStationState).noquote() << text;
    QMutexLocker locker(&failureReportMutex());
    if (failureReport().report)
        failureReport().report(text);
}

QString valueText(const QVariant &value)
{
    return value.userType() == QMetaType::QStringList ? value.toStringList().join(QLatin1Char(','))
                                                      : value.toString();
}

bool readAll(int fd, QByteArray *bytes)
{
    char buffer[4096];
    for (;;) {
        const ssize_t n = ::read(fd, buffer, sizeof buffer);
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0)
            return false;
        if (n == 0)
            return true;
        bytes->append(buffer, int(n));
    }
}

bool writeAll(int fd, const QByteArray &bytes)
{
    const char *p = bytes.constData();
    size_t left = size_t(bytes.size());
    while (left > 0) {
        const ssize_t n = ::write(fd, p, left);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            return false;
        p += n;
        left -= size_t(n);
    }
    return true;
}

// The file at path as it is now: its bytes and its identity (invalid when there is none).
bool readFile(const QString &path, QByteArray *bytes, FileIdentity *identity)
{
    bytes->clear();
    *identity = FileIdentity();
    const int fd = ::open(QFile::encodeName(path).constData(), O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        return errno == ENOENT;
    *identity = FileIdentity::ofDescriptor(fd);
    const bool ok = identity->isValid() && readAll(fd, bytes);
    ::close(fd);
    return ok;
}

QString scratchPrefix(const QString &fileName)
{
    return QStringLiteral(".") + fileName + QStringLiteral(".write-");
}

// Left beside the file by the first write that found or made content in it, so that every
// process, also one started later, knows that a missing file is no new station's.
QString contentTrace(const QString &folder, const QString &fileName)
{
    return folder + QStringLiteral("/.") + fileName + QStringLiteral(".had-content");
}

bool leaveContentTrace(const QByteArray &trace)
{
    if (::access(trace.constData(), F_OK) == 0)
        return true;
    const int fd = ::open(trace.constData(), O_WRONLY | O_CREAT | O_CLOEXEC, 0666);
    return fd >= 0 && ::close(fd) == 0;
}

// A trace that cannot be looked at counts as there.
bool traced(const QByteArray &trace)
{
    return ::access(trace.constData(), F_OK) == 0 || errno != ENOENT;
}

constexpr int LandingPollMs = 20;

enum class Base { Read, NotLanded, Unreadable };

// Reads the file as the base of a change. An empty file (an edit in place between its truncation
// and its new bytes), or a missing one that had content (an edit between the removal and the new
// file), is read again until the edit has landed or its deadline has passed.
// The edit is waited for until the write's bound at the latest. path names the station file as
// readers know it, file the one read (where path links to).
Base readBase(const QString &path, const QString &file, const QByteArray &trace, const QDeadlineTimer &bound,
              QDeadlineTimer *landing, QByteArray *bytes, FileIdentity *identity)
{
    for (;;) {
        if (!readFile(file, bytes, identity))
            return Base::Unreadable;
        if (!bytes->isEmpty()) {
            contentFound(path);
            return Base::Read;
        }
        if (!identity->isValid() && !traced(trace))
            return Base::Read;
        if (landing->isForever())
            *landing = landingDeadline(path, *identity);
        if (landing->hasExpired() || bound.hasExpired())
            return Base::NotLanded;
        QThread::msleep(LandingPollMs);
    }
}

// Puts the file at from in at to where no file is at to; else false with errno (EEXIST where one
// is).
bool putIfFree(const QByteArray &from, const QByteArray &to)
{
    if (renameWithFlags(from.constData(), to.constData(), RENAME_NOREPLACE) == 0)
        return true;
    if (errno != EINVAL && errno != ENOSYS)
        return false;
    // A second name is given only where none is.
    if (::link(from.constData(), to.constData()) == 0) {
        ::unlink(from.constData());
        return true;
    }
    if (errno != EPERM && errno != EOPNOTSUPP && errno != ENOSYS)
        return false;
    // Without links either, only the plain rename is left: a file that comes in between the look
    // and the rename is replaced.
    struct stat st;
    if (::lstat(to.constData(), &st) == 0) {
        errno = EEXIST;
        return false;
    }
    return errno == ENOENT && ::rename(from.constData(), to.constData()) == 0;
}

enum class Placing { Placed, Again, Failed };

// Where the names cannot be exchanged: the file goes aside under a name of ours, and ours takes
// the file's name only while it is free, so an edit renamed in meanwhile is never replaced.
Placing placeAside(const QByteArray &scratchName, const QByteArray &name, const FileIdentity &expected,
                   QString *error)
{
    const QByteArray aside = scratchName + "-out";
    if (::rename(name.constData(), aside.constData()) != 0) {
        if (errno == ENOENT)
            return Placing::Again;
        *error = systemError();
        return Placing::Failed;
    }
    if (FileIdentity::ofPath(QFile::decodeName(aside)) != expected) {
        // An edit came in between the look and the rename: it goes back, unless a newer one has
        // come in since.
        if (!putIfFree(aside, name)) {
            if (errno != EEXIST) {
                *error = QStringLiteral("an edit made meanwhile cannot be put back from %1: %2")
                             .arg(QFile::decodeName(aside), systemError());
                return Placing::Failed;
            }
            ::unlink(aside.constData());
        }
        return Placing::Again;
    }
    if (putIfFree(scratchName, name)) {
        ::unlink(aside.constData());
        return Placing::Placed;
    }
    if (errno == EEXIST) {
        // An edit came in while the name was free: it is the newest.
        ::unlink(aside.constData());
        return Placing::Again;
    }
    *error = systemError();
    if (!putIfFree(aside, name)) {
        if (errno == EEXIST)
            ::unlink(aside.constData());
        else
            *error += QStringLiteral(" (the file read is kept as %1)").arg(QFile::decodeName(aside));
    }
    return Placing::Failed;
}

// Scratch files (and what QSettings made beside them) of writers of this file that have ended.
void removeScratchOfEndedWriters(const QString &folder, const QString &fileName)
{
    static QMutex mutex;
    static QSet<QString> cleaned;
    {
        QMutexLocker locker(&mutex);
        if (cleaned.contains(folder + fileName))
            return;
        cleaned.insert(folder + fileName);
    }
    const QRegularExpression pattern(QStringLiteral("^") +
                                     QRegularExpression::escape(scratchPrefix(fileName)) +
                                     QStringLiteral("(\\d+)-"));
    const QDir dir(folder);
    const QStringList names = dir.entryList(QDir::Files | QDir::Hidden | QDir::System);
    for (const QString &name : names) {
        const QRegularExpressionMatch m = pattern.match(name);
        if (!m.hasMatch())
            continue;
        const pid_t pid = pid_t(m.captured(1).toLongLong());
        if (pid > 0 && (::kill(pid, 0) == 0 || errno == EPERM))
            continue;
        QFile::remove(dir.filePath(name));
    }
}

} // namespace

StationState::StationState(const QString &rootPath)
    : m_settings((rootPath.isEmpty() ? StationRoot::path() : rootPath) + QStringLiteral("/station.ini"),
                 QSettings::IniFormat)
{
}

QString StationState::filePath() const
{
    return m_settings.fileName();
}

QVariant StationState::value(const QString &key, const QVariant &defaultValue)
{
    // An emptied file, or a gone one that had content, is an edit on its way (or, where names
    // cannot be exchanged, a write that has the file aside): read as such, the station would look
    // as if its devices were unplugged. The edit is waited for as a write waits, and where it does
    // not land in time the content read last goes on.
    const QFileInfo info(filePath());
    const QString path = info.absoluteFilePath();
    const QByteArray trace = QFile::encodeName(contentTrace(info.absolutePath(), info.fileName()));
    QDeadlineTimer landing(QDeadlineTimer::Forever);
    for (;;) {
        const FileIdentity seen = FileIdentity::ofPath(path);
        m_settings.sync(); // pick up changes made by other processes
        const QStringList keys = m_settings.allKeys();
        if (!keys.isEmpty()) {
            remember(path, seen, m_settings, keys);
            return m_settings.value(key, defaultValue);
        }
        QByteArray bytes;
        FileIdentity read;
        if (!readFile(path, &bytes, &read))
            return m_settings.value(key, defaultValue);
        if (!bytes.isEmpty()) {
            // The settings missed content: a file gone between their look and their read (a
            // write had it aside) keeps them from reading it again until it changes in size or
            // time. Read from a copy.
            return valueOfContent(path, bytes, read, key, defaultValue);
        }
        if (!read.isValid() && !traced(trace)) {
            // A new station, or one taken away on purpose.
            forget(path);
            return m_settings.value(key, defaultValue);
        }
        if (read.isValid() && !traced(trace) && !hasRemembered(path))
            return m_settings.value(key, defaultValue); // empty, as far as anyone knows
        if (landing.isForever())
            landing = landingDeadline(path, read);
        if (landing.hasExpired())
            return rememberedValue(path, key, m_settings.value(key, defaultValue));
        QThread::msleep(LandingPollMs);
    }
}

bool StationState::setValue(const QString &key, const QVariant &value)
{
    return write(key + QLatin1Char('=') + valueText(value), [&key, &value](QSettings &s) {
        s.setValue(key, value);
        return true;
    });
}

bool StationState::setValues(const QList<QPair<QString, QVariant>> &values, const QStringList &removals)
{
    QStringList what;
    for (const auto &v : values)
        what << v.first + QLatin1Char('=') + valueText(v.second);
    for (const QString &key : removals)
        what << key + QStringLiteral(" removed");
    return write(what.join(QStringLiteral(", ")), [&values, &removals](QSettings &s) {
        for (const auto &v : values)
            s.setValue(v.first, v.second);
        for (const QString &key : removals)
            s.remove(key);
        return true;
    });
}

bool StationState::sync()
{
    m_settings.sync();
    return m_settings.status() == QSettings::NoError;
}

bool StationState::remove()
{
    const QFileInfo info(filePath());
    const QString path = info.absoluteFilePath();
    QString failure;
    bool turnTaken = false;
    {
        const WriteTurn turn(path + QStringLiteral(".lock"), QDeadlineTimer(WriteWaitMs));
        turnTaken = turn.taken();
        if (!turnTaken) {
            failure = turn.failure();
        } else {
            // The trace first: a file left without it only loses the wait for an edit on its way.
            const QByteArray trace = QFile::encodeName(contentTrace(info.absolutePath(), info.fileName()));
            if ((::unlink(trace.constData()) != 0 && errno != ENOENT) ||
                (::unlink(QFile::encodeName(path).constData()) != 0 && errno != ENOENT) ||
                !filesyscalls::syncFolder(info.absolutePath()))
                failure = systemError();
        }
    }
    // What was read of it belongs to the station that is gone; one that could not be touched is
    // still there.
    if (turnTaken)
        forget(path);
    if (failure.isEmpty())
        return true;
    reportFailure(QStringLiteral("Cannot remove %1: %2").arg(path, failure));
    return false;
}

bool StationState::write(const QString &what, const std::function<bool(QSettings &)> &change)
{
    QString failure;
    if (place(change, &failure))
        return true;
    reportFailure(QStringLiteral("Cannot write %1 to %2: %3")
                      .arg(what, QFileInfo(filePath()).absoluteFilePath(), failure));
    return false;
}

bool StationState::place(const std::function<bool(QSettings &)> &change, QString *failure)
{
    // QSettings' own write would read the file, merge, and rename its copy over the file: a
    // tester's file renamed over it in between would be replaced by the old content. So the
    // change is made on a copy of the file as read, and that copy goes in only while the file is
    // still the one read; the exchange of the two names then shows which file went out, and a
    // tester's that came in at the last moment is read and the change made on it again.
    // A tester's edit in place leaves the file empty until its new bytes land, and those go into
    // the file it opened: a copy made from the empty file would be all the station has, and the
    // edit would land in a file that went out. So an empty file, or a gone one that had content,
    // is waited for, and an edit begun in place at the last moment gets its file back.
    // A station.ini that is a symbolic link is changed where it links to, in that file's folder,
    // so the link stays; the lock and the mark that it had content go with the name readers use.
    const QDeadlineTimer bound(WriteWaitMs);
    const QFileInfo station(filePath());
    const QString stationPath = station.absoluteFilePath();
    const QByteArray trace = QFile::encodeName(contentTrace(station.absolutePath(), station.fileName()));
    const auto fail = [failure](const QString &what) {
        *failure = what;
        return false;
    };

    // Writers that use QSettings (the tests, a tester's script) wait for this one, as it waits
    // for them.
    WriteTurn turn(stationPath + QStringLiteral(".lock"), bound);
    if (!turn.taken())
        return fail(turn.failure());
    const QFileInfo linkOrFile(stationPath);
    const QString path = linkOrFile.isSymLink() ? linkOrFile.canonicalFilePath() : stationPath;
    if (path.isEmpty())
        return fail(QStringLiteral("it is a symbolic link to %1, which leads to no file; it is left as it is")
                        .arg(linkOrFile.symLinkTarget()));
    const QFileInfo info(path);
    const QString folder = info.absolutePath();
    const QByteArray name = QFile::encodeName(path);
    removeScratchOfEndedWriters(folder, info.fileName());

    static std::atomic<quint64> scratchNumber{0};
    QByteArray base;
    FileIdentity expected;
    bool baseRead = false;
    bool placed = false;
    QDeadlineTimer landing(QDeadlineTimer::Forever);
    for (int attempt = 0; attempt < 1000 && !placed; ++attempt) {
        if (!baseRead) {
            switch (readBase(stationPath, path, trace, bound, &landing, &base, &expected)) {
            case Base::Unreadable:
                return fail(QStringLiteral("it cannot be read: ") + systemError());
            case Base::NotLanded:
                // Waited for up to the same time, by the edit's own wait or the write's.
                if (expected.isValid())
                    return fail(QStringLiteral("it is empty, an edit in place that has not ended in %1 ms; "
                                               "it is left as it is")
                                    .arg(EditLandingWaitMs));
                return fail(QStringLiteral("it had content and is gone, and no new one has come in %1 ms "
                                           "(removed on purpose, it goes with %2)")
                                .arg(EditLandingWaitMs)
                                .arg(QFile::decodeName(trace)));
            case Base::Read:
                break;
            }
        }
        baseRead = false;

        const QString scratch = folder + QLatin1Char('/') + scratchPrefix(info.fileName()) +
                                QString::number(::getpid()) + QLatin1Char('-') +
                                QString::number(++scratchNumber);
        const QByteArray scratchName = QFile::encodeName(scratch);
        const auto removeScratch = [&scratchName] { ::unlink(scratchName.constData()); };
        {
            const int fd = ::open(scratchName.constData(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
            if (fd < 0)
                return fail(systemError());
            // The file keeps its permissions.
            struct stat old;
            const bool written =
                writeAll(fd, base) && (!expected.isValid() || ::stat(name.constData(), &old) != 0 ||
                                       ::fchmod(fd, old.st_mode & 07777) == 0);
            const QString error = systemError();
            if (::close(fd) != 0 || !written) {
                removeScratch();
                return fail(error);
            }
        }
        {
            QSettings copy(scratch, QSettings::IniFormat);
            if (!change(copy)) {
                removeScratch();
                return true;
            }
            if (copy.allKeys().isEmpty()) {
                // Readers and writers would take it for an edit in place on its way.
                removeScratch();
                return fail(QStringLiteral("it would be left without keys; remove it instead"));
            }
            copy.sync();
            if (copy.status() != QSettings::NoError) {
                removeScratch();
                return fail(QStringLiteral("its new content cannot be written"));
            }
        }
        {
            const int fd = ::open(scratchName.constData(), O_RDONLY | O_CLOEXEC);
            // Readers (QSettings) see a change by size and time in milliseconds: the new file
            // must not bear the time of the one it replaces.
            const FileIdentity made = FileIdentity::ofDescriptor(fd);
            bool ok = made.isValid();
            if (ok && expected.isValid() && made.modifiedNs / 1000000 <= expected.modifiedNs / 1000000) {
                const qint64 ns = (expected.modifiedNs / 1000000 + 1) * 1000000;
                const struct timespec times[2] = {{0, UTIME_OMIT},
                                                  {time_t(ns / 1000000000), long(ns % 1000000000)}};
                ok = ::futimens(fd, times) == 0;
            }
            ok = ok && ::fsync(fd) == 0;
            const QString error = systemError();
            if (fd >= 0)
                ::close(fd);
            if (!ok) {
                removeScratch();
                return fail(error);
            }
        }
        const FileIdentity ours = FileIdentity::ofPath(scratch);

        if (FileIdentity::ofPath(path) != expected) {
            // Edited since it was read: start again from the edit.
            removeScratch();
            continue;
        }
        if (!expected.isValid()) {
            // No file yet: ours goes in only where none has come meanwhile.
            if (putIfFree(scratchName, name)) {
                placed = true;
                continue;
            }
            const QString error = systemError();
            const bool taken = errno == EEXIST;
            removeScratch();
            if (taken)
                continue;
            return fail(error);
        }
        // The two names are exchanged, and the scratch name then holds the file that went out.
        if (renameWithFlags(scratchName.constData(), name.constData(), RENAME_EXCHANGE) != 0) {
            if (errno != EINVAL && errno != ENOSYS) {
                const QString error = systemError();
                removeScratch();
                return fail(error);
            }
            QString error;
            const Placing placing = placeAside(scratchName, name, expected, &error);
            if (placing == Placing::Placed) {
                placed = true;
                continue;
            }
            removeScratch();
            if (placing == Placing::Failed)
                return fail(error);
            continue;
        }
        const FileIdentity out = FileIdentity::ofPath(scratch);
        if (out == expected) {
            removeScratch();
            placed = true;
            continue;
        }
        // A tester's file came in between the check and the exchange.
        const bool read = readFile(scratch, &base, &expected);
        const QString error = systemError();
        if (read && !base.isEmpty()) {
            // Renamed in, or written in place and ended: the newest edit, and the change is made
            // again on it.
            removeScratch();
            expected = ours;
            baseRead = true;
            continue;
        }
        if (!read) {
            removeScratch();
            return fail(QStringLiteral("an edit made meanwhile cannot be read: ") + error);
        }
        // An edit in place has begun on it: it goes back, for its bytes to land in it.
        if (renameWithFlags(scratchName.constData(), name.constData(), RENAME_EXCHANGE) != 0)
            return fail(QStringLiteral("an edit begun meanwhile cannot be put back from %1: %2")
                            .arg(scratch, systemError()));
        if (FileIdentity::ofPath(scratch) == ours) {
            removeScratch();
        } else if (::rename(scratchName.constData(), name.constData()) != 0) {
            // A file renamed in since is newer than the edit begun in place, as it would have
            // been without us.
            return fail(QStringLiteral("an edit made meanwhile cannot be put back from %1: %2")
                            .arg(scratch, systemError()));
        }
    }
    if (!placed)
        return fail(QStringLiteral("it keeps changing"));
    // What our writes leave has keys.
    if (!leaveContentTrace(trace))
        return fail(QStringLiteral("it is written, but the mark that it had content cannot be left: ") +
                    systemError());
    // The file is in: the next writer may go on while the disk takes the folder's change.
    turn.release();
    if (!filesyscalls::syncFolder(folder))
        return fail(systemError());
    return true;
}

bool StationState::initialiseDefaults(const QString &binDir)
{
    return write(QStringLiteral("the keys of a new station"), [&binDir](QSettings &s) {
        bool changed = false;
        auto setDefault = [&s, &changed](const QString &key, const QVariant &v) {
            if (!s.contains(key)) {
                s.setValue(key, v);
                changed = true;
            }
        };
        setDefault(QStringLiteral("iowarrior/connected"), true);
        setDefault(QStringLiteral("iowarrior/productId"), 0x1501);
        setDefault(QStringLiteral("iowarrior/edition"), QStringLiteral("R+"));
        setDefault(QStringLiteral("usg/devices"), QStringLiteral("single"));
        // The serial devices; their pseudo-terminals are named by the serial simulation.
        setDefault(QStringLiteral("charger/connected"), true);
        setDefault(QStringLiteral("weather/connected"), true);
        setDefault(QStringLiteral("station/binDir"), binDir);
        // A station on a LAN with internet access, as most are; the modem is a second road.
        setDefault(QStringLiteral("network/lan"), true);
        if (!s.contains(hardwareAddressKey())) {
            // Locally administered and unicast, so it never poses as a vendor's address.
            quint64 bits = QRandomGenerator::system()->generate64();
            QStringList pairs;
            for (int i = 0; i < 6; ++i, bits >>= 8) {
                const uint byte = i == 0 ? ((bits & 0xFC) | 0x02) : (bits & 0xFF);
                pairs << QStringLiteral("%1").arg(byte, 2, 16, QLatin1Char('0')).toUpper();
            }
            setDefault(hardwareAddressKey(), pairs.join(QLatin1Char(':')));
        }
        return changed;
    });
}

QString StationState::hardwareAddressKey()
{
    return QStringLiteral("network/hardwareAddress");
}

void StationState::setRenameFlagsAvailable(bool available)
{
    renameFlagsAvailable = available;
}

void StationState::setFailureReport(const void *owner, std::function<void(const QString &)> report)
{
    QMutexLocker locker(&failureReportMutex());
    failureReport() = FailureReport{owner, std::move(report)};
}

void StationState::clearFailureReport(const void *owner)
{
    QMutexLocker locker(&failureReportMutex());
    if (failureReport().owner == owner)
        failureReport() = FailureReport();
}
