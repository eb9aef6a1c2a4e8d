#include "bookkeeping/filenumberthread.h"

#include "bookkeeping/filechecker.h"
#include "bookkeeping/newrecording.h"
#include "bookkeeping/recordingcounts.h"
#include "bookkeeping/referencelevels.h"
#include "platform/files/atomicrewrite.h"
#include "platform/files/filetimes.h"
#include "platform/files/folderwatch.h"
#include "platform/openfiles/openfiles.h"
#include "plots/recordingfolder.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QFileSystemWatcher>
#include <QLoggingCategory>
#include <QSet>
#include <QThread>
#include <QTimer>

#include <algorithm>

#include <fcntl.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

Q_DECLARE_LOGGING_CATEGORY(lcReference)

namespace {

QString withSlash(QString path)
{
    if (!path.endsWith(QLatin1Char('/')))
        path += QLatin1Char('/');
    return path;
}

qint64 clockNs(clockid_t clock)
{
    struct timespec ts;
    ::clock_gettime(clock, &ts);
    return qint64(ts.tv_sec) * 1000000000 + ts.tv_nsec;
}

// Now, in nanoseconds since the epoch, returned once every time the file system gives a file from
// then on is at or after it: its times come from a clock that runs up to one tick behind.
qint64 fileClockReached()
{
    const qint64 now = clockNs(CLOCK_REALTIME);
    for (int i = 0; i < 100 && clockNs(CLOCK_REALTIME_COARSE) < now; ++i)
        ::usleep(1000);
    return now;
}

} // namespace

FilenumberThread::FilenumberThread(QObject *parent)
    : QObject(parent)
    , referenceWatcher(new QFileSystemWatcher(this))
    , channelWatcher1(new FolderWatch(this))
    , channelWatcher2(new FolderWatch(this))
    , channelWatcher3(new FolderWatch(this))
    , channelWatcher4(new FolderWatch(this))
    , monitorTimer(new QTimer(this))
{
    connect(referenceWatcher, &QFileSystemWatcher::fileChanged, this, &FilenumberThread::referenceFileChanged);
    connect(channelWatcher1, &FolderWatch::directoryChanged, this, &FilenumberThread::files1Changed);
    connect(channelWatcher2, &FolderWatch::directoryChanged, this, &FilenumberThread::files2Changed);
    connect(channelWatcher3, &FolderWatch::directoryChanged, this, &FilenumberThread::files3Changed);
    connect(channelWatcher4, &FolderWatch::directoryChanged, this, &FilenumberThread::files4Changed);
    monitorTimer->setInterval(5000);
    connect(monitorTimer, &QTimer::timeout, this, &FilenumberThread::monitorWatchers);
    monitorTimer->start();

    countStop = std::make_shared<std::atomic<bool>>(false);
    countThread = new QThread(this);
    countThread->setObjectName(QStringLiteral("recording count"));
    counter = new RecordingCounter(countStop);
    counter->moveToThread(countThread);
    connect(countThread, &QThread::finished, counter, &QObject::deleteLater);
    connect(counter, &RecordingCounter::counted, this, &FilenumberThread::countDone);
    countThread->start();
    countTimer = new QTimer(this);
    countTimer->setSingleShot(true);
    connect(countTimer, &QTimer::timeout, this, &FilenumberThread::startCount);
}

FilenumberThread::~FilenumberThread()
{
    // A count under way ends at its next file.
    countStop->store(true);
    countThread->quit();
    countThread->wait();
}

QList<int> FilenumberThread::channelsInUse(int channelNumber)
{
    switch (channelNumber) {
    case 1:
    case 201:
        return {1};
    case 2:
    case 202:
        return {1, 2};
    case 3:
    case 203:
        return {1, 2, 3};
    case 4:
    case 100:
    case 204:
    case 210:
        return {1, 2, 3, 4};
    default:
        return {};
    }
}

void FilenumberThread::set(QString basedirectory, QString name0, QString name1, QString name2, QString name3,
                           int channelNumber)
{
    this->basedirectory = std::move(basedirectory);
    this->name0 = std::move(name0);
    this->name1 = std::move(name1);
    this->name2 = std::move(name2);
    this->name3 = std::move(name3);
    this->channelNumber = channelNumber;
}

QString FilenumberThread::channelName(int channel) const
{
    switch (channel) {
    case 1:
        return name0;
    case 2:
        return name1;
    case 3:
        return name2;
    default:
        return name3;
    }
}

QString FilenumberThread::channelPath(int channel) const
{
    return withSlash(withSlash(basedirectory) + channelName(channel));
}

QString FilenumberThread::referencePath() const
{
    return withSlash(basedirectory) + QStringLiteral("reference.txt");
}

QStringList &FilenumberThread::fileList(int channel)
{
    switch (channel) {
    case 1:
        return fileList1;
    case 2:
        return fileList2;
    case 3:
        return fileList3;
    default:
        return fileList4;
    }
}

FolderWatch *FilenumberThread::channelWatcher(int channel) const
{
    switch (channel) {
    case 1:
        return channelWatcher1;
    case 2:
        return channelWatcher2;
    case 3:
        return channelWatcher3;
    default:
        return channelWatcher4;
    }
}

QStringList FilenumberThread::listChannel(int channel, const QString &dir, bool tell, QVector<quint64> *inodes)
{
    QStringList names;
    QSet<QByteArray> &odd = unnamable[channel - 1];
    QSet<QByteArray> oddNow;
    recordingfolder::forEachWavEntry(dir, nullptr, [&](const QByteArray &, const char *native, quint64 inode) {
        const QString name = QFile::decodeName(native);
        if (QFile::encodeName(name) == native) {
            names.append(name);
            if (inodes)
                inodes->append(inode);
            return;
        }
        // A byte the file system's encoding does not know: the name cannot reach the file again.
        const QByteArray raw(native);
        oddNow.insert(raw);
        if (tell && !odd.contains(raw))
            emit fileCheckFailed(QStringLiteral("New recording ") + dir + name +
                                 QStringLiteral(" not analysed: its name is not valid UTF-8"));
    });
    odd = oddNow;
    return names;
}

static void clearWatcher(QFileSystemWatcher *w)
{
    if (!w->files().isEmpty())
        w->removePaths(w->files());
    if (!w->directories().isEmpty())
        w->removePaths(w->directories());
}

void FilenumberThread::activateWatchers()
{
    clearWatcher(referenceWatcher);
    if (QFileInfo::exists(referencePath()))
        referenceWatcher->addPath(referencePath());
    const QList<int> inUse = channelsInUse(channelNumber);
    // One start for all channels, before the first is listed: a recording finished in one channel
    // while another's large folder is listed is new, not one of the start's old files.
    const qint64 startNs = fileClockReached();
    for (int k = 1; k <= 4; ++k) {
        channelWatcher(k)->clear();
        if (!inUse.contains(k))
            continue;
        const QString path = channelPath(k);
        if (QFileInfo(path).isDir()) {
            // Rewrites killed before their rename leave their temporary files here.
            removeStaleRewrites(path);
            watchFolder(k, path);
            takeBaseline(k, path, startNs);
        } else {
            forgetChannel(k);
        }
    }
    watchersActive = true;
}

void FilenumberThread::deactivateWatchers()
{
    watchersActive = false;
    watchedFolders.clear();
    clearWatcher(referenceWatcher);
    for (int k = 1; k <= 4; ++k) {
        channelWatcher(k)->clear();
        forgetChannel(k);
    }
}

namespace {

QPair<quint64, quint64> folderKey(const QString &path)
{
    struct stat info;
    if (::stat(QFile::encodeName(path).constData(), &info) != 0 || !S_ISDIR(info.st_mode))
        return {0, 0};
    return {quint64(info.st_dev), quint64(info.st_ino)};
}

} // namespace

void FilenumberThread::watchFolder(int channel, const QString &path)
{
    channelWatcher(channel)->addPath(path);
    watchedFolders.insert(path, folderKey(path));
}

bool FilenumberThread::stillWatchedFolder(const QString &path) const
{
    const QPair<quint64, quint64> now = folderKey(path);
    return now != QPair<quint64, quint64>(0, 0) && watchedFolders.value(path) == now;
}

void FilenumberThread::forgetChannel(int channel)
{
    fileList(channel).clear();
    knownInodes[channel - 1].clear();
    baselineHeld[channel - 1] = false;
    lostWithFolder[channel - 1].clear();
    oldFiles[channel - 1].clear();
}

void FilenumberThread::files1Changed(QString dir)
{
    filesChanged(1, dir);
}
void FilenumberThread::files2Changed(QString dir)
{
    filesChanged(2, dir);
}
void FilenumberThread::files3Changed(QString dir)
{
    filesChanged(3, dir);
}
void FilenumberThread::files4Changed(QString dir)
{
    filesChanged(4, dir);
}

bool FilenumberThread::bornBefore(const QString &path, qint64 ms)
{
    struct statx sx;
    if (::statx(AT_FDCWD, QFile::encodeName(path).constData(), 0, STATX_BTIME, &sx) != 0 ||
        !(sx.stx_mask & STATX_BTIME))
        return false;
    return qint64(sx.stx_btime.tv_sec) * 1000 + sx.stx_btime.tv_nsec / 1000000 < ms;
}

bool FilenumberThread::madeOrWrittenSince(const QString &path, qint64 ns)
{
    const QByteArray native = QFile::encodeName(path);
    struct statx sx;
    if (::statx(AT_FDCWD, native.constData(), 0, STATX_BTIME | STATX_MTIME, &sx) != 0)
        return false;
    const auto at = [](const struct statx_timestamp &t) { return qint64(t.tv_sec) * 1000000000 + t.tv_nsec; };
    const qint64 born = (sx.stx_mask & STATX_BTIME) ? at(sx.stx_btime) : at(sx.stx_mtime);
    if (born < ns && at(sx.stx_mtime) < ns)
        return false;
    // The detector's rewrite, a new file that keeps its recording's creation time, follows the
    // report of that recording: it is not a new one.
    return filetimes::recordedCreationMSecs(native.constData()) < 0;
}

void FilenumberThread::filesChanged(int channel, const QString &dir)
{
    QVector<quint64> inodes;
    const qint64 now = QDateTime::currentMSecsSinceEpoch();
    const QStringList current = listChannel(channel, dir, true, &inodes);
    QStringList &known = fileList(channel);
    QSet<quint64> &knownIno = knownInodes[channel - 1];
    QSet<QString> &lost = lostWithFolder[channel - 1];
    if (channelWatcher(channel)->directories().contains(dir) && !stillWatchedFolder(dir)) {
        // The watch followed the folder that was here (moved away, or replaced): it is dropped,
        // and a folder that stands here now is the channel's.
        channelWatcher(channel)->removePath(dir);
        watchedFolders.remove(dir);
        if (QFileInfo(dir).isDir())
            watchFolder(channel, dir);
    }
    if (current.isEmpty() && !QFileInfo(dir).isDir()) {
        // The folder went away (renamed, or its drive gone): what it held stays known, so that
        // on its return only what came meanwhile is new.
        if (!known.isEmpty())
            newFileInfosAllChannels();
        return;
    }
    // Every name that was not there before, also when as many others went meanwhile (a recording
    // removed by the deletion mode while the next one starts); a known file under a new name is
    // not a new recording.
    const QSet<QString> before(known.cbegin(), known.cend());
    // The file system's clock runs a few milliseconds behind: a margin keeps a file born just
    // after the last look new.
    const qint64 previousLook = lastLookMs[channel - 1] - 20;
    lastLookMs[channel - 1] = now;
    for (int i = 0; i < current.size(); ++i) {
        if (lost.contains(current.at(i)) && !checking.contains(dir + current.at(i))) {
            watchNewFile(channel, dir, current.at(i));
            continue;
        }
        if (before.contains(current.at(i)))
            continue;
        // A file system gives a removed file's inode to the next new one: only a file born
        // before the last look is a known one renamed.
        if (knownIno.contains(inodes.at(i)) && bornBefore(dir + current.at(i), previousLook))
            continue;
        watchNewFile(channel, dir, current.at(i));
    }
    lost.clear();
    if (current.size() < known.size())
        newFileInfosAllChannels();
    known = current;
    knownIno = QSet<quint64>(inodes.cbegin(), inodes.cend());
}

void FilenumberThread::takeBaseline(int channel, const QString &dir, qint64 startNs)
{
    QStringList &known = fileList(channel);
    QVector<quint64> inodes;
    lastLookMs[channel - 1] = startNs / 1000000;
    if (listingHook)
        listingHook(channel);
    known = listChannel(channel, dir, false, &inodes);
    knownInodes[channel - 1] = QSet<quint64>(inodes.cbegin(), inodes.cend());
    baselineHeld[channel - 1] = true;
    lostWithFolder[channel - 1].clear();
    QSet<QString> &old = oldFiles[channel - 1];
    old.clear();
    // One look at the open files of every process this one can see, for the whole folder: the
    // recorder starts a recording before the watching starts, and a restart of the watching
    // comes in the middle of one. A file made or written since the watching began is new as
    // well, even when its writer closed it before that look: a listing of a large folder on a
    // busy machine takes long enough for a whole recording.
    const QSet<openfiles::FileKey> held = openfiles::filesOpenForWriting();
    for (const QString &name : qAsConst(known)) {
        const QString path = dir + name;
        if (checking.contains(path))
            continue;
        if ((!held.isEmpty() && held.contains(openfiles::fileKey(path))) || madeOrWrittenSince(path, startNs))
            watchNewFile(channel, dir, name);
        else
            old.insert(name);
    }
}

void FilenumberThread::watchNewFile(int channel, const QString &dir, const QString &name)
{
    const QString path = dir + name;
    emit newFileWriting(path, channel);
    checking.insert(path);
    auto *checker = new FileChecker(path, channel);
    connect(checker, &FileChecker::fileWritingFinished, this, [this](const QString &file, int ch) {
        checking.remove(file);
        slotFileWritingFinished(file, ch);
    });
    connect(checker, &FileChecker::fileCheckAbandoned, this,
            [this, channel, dir, name](const QString &file, int, const QString &reason) {
                checking.remove(file);
                if (!QFileInfo(dir).isDir()) {
                    // Gone with its folder, not on its own: a return of the folder brings it back.
                    lostWithFolder[channel - 1].insert(name);
                    return;
                }
                emit fileCheckFailed(QStringLiteral("New recording ") + file + QStringLiteral(" given up: ") +
                                     reason);
            });
    connect(checker, &FileChecker::writerStateUnknown, this, [this] {
        if (fallbackTold)
            return;
        fallbackTold = true;
        emit writerStateFallback(QStringLiteral("No file lease on new recordings: each is handed on once no "
                                                "visible process writes it and it has been still for %1 s")
                                     .arg(FileChecker::UnknownWriterQuietMs / 1000));
    });
}

void FilenumberThread::slotFileWritingFinished(QString filename, int channel)
{
    qCDebug(lcReference).noquote() << filename << "Channel:" << channel;
    emit newFileWritten(filename, channel);
    newFileInfosAllChannels();
}

namespace {

struct AiLogRow
{
    QDateTime time;
    // As the row names it: "folder/name"; a failure's row names the bare file name, and since it
    // carries it in its last field as "folder/name" too, that is taken. Older failure rows have
    // only the bare name.
    QString name;
};

struct AiLogTail
{
    QList<AiLogRow> rows; // oldest first
};

// The recording a row of the AI log names (see AiLogRow).
QString rowName(const QList<QByteArray> &fields)
{
    QString name = QString::fromUtf8(fields.at(1));
    if (!name.contains(QLatin1Char('/'))) {
        const QString full = QString::fromUtf8(fields.last());
        if (full.endsWith(QLatin1Char('/') + name) && full.count(QLatin1Char('/')) == 1)
            name = full;
    }
    return name;
}

// The rows of the AI log's last bytes.
AiLogTail aiLogTail(const QString &path, qint64 bytes)
{
    AiLogTail tail;
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return tail;
    const qint64 from = std::max<qint64>(0, file.size() - bytes);
    if (!file.seek(from))
        return tail;
    QList<QByteArray> lines = file.read(bytes).split('\n');
    if (from > 0 && !lines.isEmpty())
        lines.removeFirst(); // begun before the part read
    for (const QByteArray &line : qAsConst(lines)) {
        const QList<QByteArray> fields = line.split('\t');
        if (fields.size() < 2)
            continue;
        const QDateTime time =
            QDateTime::fromString(QString::fromUtf8(fields.at(0)), QStringLiteral("yyyy-MM-dd hh:mm:ss"));
        if (!time.isValid())
            continue;
        tail.rows.append({time, rowName(fields)});
    }
    return tail;
}

// The recordings that rows of the whole AI log name, read once: "folder/name", and the bare names
// of older failure rows apart. A year of rows is read in well under a second, since no row's time
// is parsed.
struct AnalysedNames
{
    QSet<QString> named;
    QSet<QString> bare;
};

AnalysedNames analysedNames(const QString &path)
{
    AnalysedNames names;
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return names;
    while (!file.atEnd()) {
        QByteArray line = file.readLine();
        while (line.endsWith('\n') || line.endsWith('\r'))
            line.chop(1);
        // A row begins with its time, "yyyy-MM-dd hh:mm:ss"; the header lines do not.
        if (line.size() < 21 || line.at(4) != '-' || line.at(10) != ' ' || line.at(13) != ':' ||
            line.at(19) != '\t')
            continue;
        // The name is the second field; only a failure's row, which names the bare file, needs
        // its last field too.
        const int end = line.indexOf('\t', 20);
        QString name = QString::fromUtf8(line.constData() + 20, (end < 0 ? line.size() : end) - 20);
        if (!name.contains(QLatin1Char('/')))
            name = rowName(line.split('\t'));
        if (name.contains(QLatin1Char('/')))
            names.named.insert(name);
        else
            names.bare.insert(name);
    }
    return names;
}

} // namespace

void FilenumberThread::handOnUnanalysed(qint64 aiOnSinceMs,
                                        const QVector<QPair<qint64, qint64>> &earlierSpells)
{
    const QString logPath = withSlash(basedirectory) + QStringLiteral("aicalldetectorlog.txt");
    const QList<int> inUse = channelsInUse(channelNumber);
    // A bare name (an older failure row) is the row of the one channel whose folder holds a file of
    // that name; when several do, it is nobody's, and their recordings are analysed (again).
    const auto ownName = [&](const QString &name) -> QString {
        if (name.contains(QLatin1Char('/')))
            return name;
        QString owner;
        for (int k : inUse) {
            if (!QFileInfo::exists(channelPath(k) + name))
                continue;
            if (!owner.isEmpty())
                return QString();
            owner = channelName(k) + QLatin1Char('/') + name;
        }
        return owner;
    };
    struct Missed
    {
        qint64 bornMs;
        int channel;
        QString path;
    };
    QVector<Missed> missed;
    // Which earlier spells still have recordings waiting for the detector.
    QVector<bool> spellWaits(earlierSpells.size(), false);
    if (aiOnSinceMs >= 0) {
        // A recording is analysed when a row of its own names it, whatever was analysed after it:
        // the new recordings of a start overtake those that wait, and a start that ends before all
        // are worked off leaves some without a row behind newer ones that have one.
        const AnalysedNames analysed = analysedNames(logPath);
        const newrecording::DetectorSpells spells{true, aiOnSinceMs, earlierSpells};
        // A recording still being checked is handed on as a new one, by the same decision; its
        // spell is kept for it.
        for (const QString &path : qAsConst(checking)) {
            int spell = -1;
            newrecording::madeWhileOn(filetimes::creationMSecs(QFile::encodeName(path).constData()), spells,
                                      &spell);
            if (spell >= 0)
                spellWaits[spell] = true;
        }
        for (int k : inUse) {
            const QString dir = channelPath(k);
            const QString folder = channelName(k) + QLatin1Char('/');
            for (const QString &name : qAsConst(oldFiles[k - 1])) {
                const QString path = dir + name;
                if (checking.contains(path) || analysed.named.contains(folder + name) ||
                    (analysed.bare.contains(name) && ownName(name) == folder + name))
                    continue;
                // Made while the detector was off: not waiting for it.
                const qint64 born = filetimes::creationMSecs(QFile::encodeName(path).constData());
                int spell = -1;
                if (born < 0 || !newrecording::madeWhileOn(born, spells, &spell))
                    continue;
                missed.append({born, k, path});
                if (spell >= 0)
                    spellWaits[spell] = true;
            }
        }
        QVector<QPair<qint64, qint64>> analysedSpells;
        for (int i = 0; i < earlierSpells.size(); ++i)
            if (!spellWaits.at(i))
                analysedSpells << earlierSpells.at(i);
        if (!analysedSpells.isEmpty())
            emit earlierSpellsAnalysed(analysedSpells);
    } else {
        // Not known since when the detector is on: only what came after what it analysed last.
        const AiLogTail tail = aiLogTail(logPath, AiLogTailBytes);
        QSet<QString> analysed;
        QList<AiLogRow> rows;
        for (const AiLogRow &row : tail.rows) {
            const QString name = ownName(row.name);
            if (name.isEmpty())
                continue;
            analysed.insert(name);
            rows.append({row.time, name});
        }
        for (int k : inUse) {
            const QString dir = channelPath(k);
            const QString folder = channelName(k) + QLatin1Char('/');
            // The newest recording of this channel that was analysed.
            qint64 sinceMs = -1;
            for (auto row = rows.crbegin(); row != rows.crend() && sinceMs < 0; ++row) {
                if (!row->name.startsWith(folder))
                    continue;
                // Removed by the deletion mode: the row's time is close after its birth.
                const QDateTime born = filetimes::creationTime(dir + row->name.mid(folder.size()));
                sinceMs = (born.isValid() ? born : row->time).toMSecsSinceEpoch();
            }
            if (sinceMs < 0)
                continue;
            for (const QString &name : qAsConst(oldFiles[k - 1])) {
                const QString path = dir + name;
                if (checking.contains(path) || analysed.contains(folder + name))
                    continue;
                const QDateTime born = filetimes::creationTime(path);
                if (born.isValid() && born.toMSecsSinceEpoch() > sinceMs)
                    missed.append({born.toMSecsSinceEpoch(), k, path});
            }
        }
    }
    if (missed.isEmpty())
        return;
    std::stable_sort(missed.begin(), missed.end(), [](const Missed &a, const Missed &b) {
        return a.bornMs != b.bornMs ? a.bornMs < b.bornMs : a.path < b.path;
    });
    QStringList paths;
    QList<int> channels;
    for (const Missed &m : qAsConst(missed)) {
        qCDebug(lcReference).noquote() << "Not analysed yet:" << m.path;
        paths << m.path;
        channels << m.channel;
    }
    emit notAnalysedFound(paths, channels);
}

void FilenumberThread::newFileInfosAllChannels()
{
    countWanted = true;
    if (countRunning || countTimer->isActive())
        return;
    // A burst of finished recordings or removals is counted once, after it; a slow count (a
    // large folder on a slow disk) spaces the counts further apart.
    const qint64 gap = std::max<qint64>(CountGapMs, 10 * lastCountMs);
    const qint64 since = sinceCountStart.isValid() ? sinceCountStart.elapsed() : gap;
    countTimer->start(int(std::max<qint64>(CountDelayMs, gap - since)));
}

QStringList FilenumberThread::countedFolders() const
{
    QStringList folders;
    for (int k : channelsInUse(channelNumber))
        folders << basedirectory + channelName(k) + QLatin1Char('/');
    return folders;
}

void FilenumberThread::startCount()
{
    if (!countWanted || countRunning)
        return;
    countWanted = false;
    countRunning = true;
    sinceCountStart.start();
    QMetaObject::invokeMethod(counter, [c = counter, folders = countedFolders()] { c->count(folders); });
}

void FilenumberThread::countDone(const QString &sinceStart, const QString &last24h, const QString &lastDate,
                                 qint64 tookMs)
{
    countRunning = false;
    lastCountMs = tookMs;
    emit newFileInfos(sinceStart, last24h, lastDate);
    if (countWanted)
        newFileInfosAllChannels();
}

void FilenumberThread::monitorWatchers()
{
    if (!watchersActive)
        return;
    if (!referenceWatcher->files().contains(referencePath()) && QFileInfo::exists(referencePath()))
        referenceWatcher->addPath(referencePath());
    for (int k : channelsInUse(channelNumber)) {
        const QString path = channelPath(k);
        if (channelWatcher(k)->directories().contains(path)) {
            if (stillWatchedFolder(path))
                continue;
            // Moved away or replaced: the folder at the path now counts as a folder come back.
            channelWatcher(k)->removePath(path);
            watchedFolders.remove(path);
        }
        if (QFileInfo(path).isDir()) {
            watchFolder(k, path);
            // A folder that comes back, or another one put in its place: what the channel has not
            // seen in it is new.
            if (baselineHeld[k - 1])
                filesChanged(k, path);
            else
                takeBaseline(k, path, fileClockReached());
        } else if (!baselineHeld[k - 1]) {
            forgetChannel(k);
        }
    }
}

void FilenumberThread::getLastReference()
{
    qCDebug(lcReference) << "Get last Reference";
    QString level, time, secondLevel, secondTime;
    getLastReferenceLevel(level, time, secondLevel, secondTime);
    emit newReferenceValue(level, time, secondLevel, secondTime);
}

void FilenumberThread::referenceFileChanged()
{
    qCDebug(lcReference) << "Reference File changed";
    getLastReference();
}

void FilenumberThread::getLastReferenceLevel(QString &lastreflevel, QString &lastreftime,
                                             QString &secondLastreflevel, QString &secondLastreftime)
{
    const ReferenceLevels r = readReferenceLevels(basedirectory + QStringLiteral("reference.txt"), channelNumber);
    lastreflevel += r.lastLevel;
    lastreftime = r.lastTime;
    secondLastreflevel += r.secondLastLevel;
    secondLastreftime = r.secondLastTime;
}
