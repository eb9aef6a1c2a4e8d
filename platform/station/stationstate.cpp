#include "platform/station/stationstate.h"

#include "platform/files/atomicrewrite.h"
#include "platform/files/syscalls.h"
#include "platform/station/stationroot.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QLockFile>
#include <QLoggingCategory>
#include <QMutex>
#include <QRandomGenerator>
#include <QRegularExpression>
#include <QSet>
#include <QStringList>

#include <atomic>
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <fcntl.h>
#include <sys/stat.h>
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

// The writers of this process, one after the other: the lock file's own waiting backs off for
// seconds.
QMutex &writersOfThisProcess()
{
    static QMutex mutex;
    return mutex;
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

// Scratch files (and what QSettings made beside them) of writers of this file that have ended.
void removeScratchOfEndedWriters(const QString &folder, const QString &fileName)
{
    static QSet<QString> cleaned;
    if (cleaned.contains(folder + fileName))
        return;
    cleaned.insert(folder + fileName);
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
    m_settings.sync(); // pick up changes made by other processes
    return m_settings.value(key, defaultValue);
}

bool StationState::setValue(const QString &key, const QVariant &value)
{
    return write([&key, &value](QSettings &s) {
        s.setValue(key, value);
        return true;
    });
}

bool StationState::sync()
{
    m_settings.sync();
    return m_settings.status() == QSettings::NoError;
}

bool StationState::write(const std::function<bool(QSettings &)> &change)
{
    // QSettings' own write would read the file, merge, and rename its copy over the file: a
    // tester's file renamed over it in between would be replaced by the old content. So the
    // change is made on a copy of the file as read, and that copy goes in only while the file is
    // still the one read; the exchange of the two names then shows which file went out, and a
    // tester's that came in at the last moment is read and the change made on it again.
    const QFileInfo info(filePath());
    const QString path = info.absoluteFilePath();
    const QString folder = info.absolutePath();
    const QByteArray name = QFile::encodeName(path);
    const auto fail = [&path](const QString &what) {
        qCWarning(lcStationState).noquote() << "Cannot write" << path << ":" << what;
        return false;
    };

    QMutexLocker inProcess(&writersOfThisProcess());
    // Writers that use QSettings (the tests, a tester's script) wait for this one, as it waits
    // for them.
    QLockFile lock(path + QStringLiteral(".lock"));
    if (!lock.lock())
        return fail(QStringLiteral("its lock file cannot be taken"));
    removeScratchOfEndedWriters(folder, info.fileName());

    static std::atomic<quint64> scratchNumber{0};
    QByteArray base;
    FileIdentity expected;
    bool baseRead = false;
    bool placed = false;
    for (int attempt = 0; attempt < 1000 && !placed; ++attempt) {
        if (!baseRead && !readFile(path, &base, &expected))
            return fail(QStringLiteral("it cannot be read: ") + systemError());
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
        // No file yet: ours goes in only where none has come meanwhile. Else the two names are
        // exchanged, and the scratch name then holds the file that went out.
        const unsigned int how = expected.isValid() ? RENAME_EXCHANGE : RENAME_NOREPLACE;
        if (renameWithFlags(scratchName.constData(), name.constData(), how) != 0) {
            if (errno == EEXIST) {
                removeScratch();
                continue;
            }
            // A file system without these: a file renamed in since the check above is lost.
            if ((errno != EINVAL && errno != ENOSYS) ||
                ::rename(scratchName.constData(), name.constData()) != 0) {
                const QString error = systemError();
                removeScratch();
                return fail(error);
            }
            placed = true;
        } else if (!expected.isValid() || FileIdentity::ofPath(scratch) == expected) {
            if (expected.isValid())
                removeScratch();
            placed = true;
        } else {
            // A tester's file came in between the check and the exchange: it is the newest edit,
            // and the change is made again on it.
            const bool read = readFile(scratch, &base, &expected);
            const QString error = systemError();
            removeScratch();
            if (!read)
                return fail(QStringLiteral("an edit made meanwhile cannot be read: ") + error);
            expected = ours;
            baseRead = true;
        }
    }
    if (!placed)
        return fail(QStringLiteral("it keeps changing"));
    if (!filesyscalls::syncFolder(folder))
        return fail(systemError());
    return true;
}

bool StationState::initialiseDefaults(const QString &binDir)
{
    return write([&binDir](QSettings &s) {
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
