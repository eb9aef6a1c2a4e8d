#include "bookkeeping/filenumberthread.h"

#include "bookkeeping/filechecker.h"
#include "bookkeeping/referencelevels.h"
#include "platform/files/atomicrewrite.h"
#include "platform/files/filetimes.h"
#include "platform/openfiles/openfiles.h"

#include <QDir>
#include <QFileInfo>
#include <QFileSystemWatcher>
#include <QLoggingCategory>
#include <QSet>
#include <QTimer>

Q_DECLARE_LOGGING_CATEGORY(lcReference)

namespace {

QString withSlash(QString path)
{
    if (!path.endsWith(QLatin1Char('/')))
        path += QLatin1Char('/');
    return path;
}

const QStringList WavPatterns = {QStringLiteral("*.wav")};

} // namespace

FilenumberThread::FilenumberThread(QObject *parent)
    : QObject(parent)
    , referenceWatcher(new QFileSystemWatcher(this))
    , channelWatcher1(new QFileSystemWatcher(this))
    , channelWatcher2(new QFileSystemWatcher(this))
    , channelWatcher3(new QFileSystemWatcher(this))
    , channelWatcher4(new QFileSystemWatcher(this))
    , monitorTimer(new QTimer(this))
{
    connect(referenceWatcher, &QFileSystemWatcher::fileChanged, this, &FilenumberThread::referenceFileChanged);
    connect(channelWatcher1, &QFileSystemWatcher::directoryChanged, this, &FilenumberThread::files1Changed);
    connect(channelWatcher2, &QFileSystemWatcher::directoryChanged, this, &FilenumberThread::files2Changed);
    connect(channelWatcher3, &QFileSystemWatcher::directoryChanged, this, &FilenumberThread::files3Changed);
    connect(channelWatcher4, &QFileSystemWatcher::directoryChanged, this, &FilenumberThread::files4Changed);
    monitorTimer->setInterval(5000);
    connect(monitorTimer, &QTimer::timeout, this, &FilenumberThread::monitorWatchers);
    monitorTimer->start();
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

QFileSystemWatcher *FilenumberThread::channelWatcher(int channel) const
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

QStringList FilenumberThread::wavNames(const QString &dir)
{
    return QDir(dir).entryList(WavPatterns, QDir::Files, QDir::NoSort);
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
    for (int k = 1; k <= 4; ++k) {
        clearWatcher(channelWatcher(k));
        if (!inUse.contains(k))
            continue;
        const QString path = channelPath(k);
        if (QFileInfo(path).isDir()) {
            // Rewrites killed before their rename leave their temporary files here.
            removeStaleRewrites(path);
            channelWatcher(k)->addPath(path);
            takeBaseline(k, path);
        } else {
            fileList(k).clear();
        }
    }
    watchersActive = true;
}

void FilenumberThread::deactivateWatchers()
{
    watchersActive = false;
    clearWatcher(referenceWatcher);
    for (int k = 1; k <= 4; ++k) {
        clearWatcher(channelWatcher(k));
        fileList(k).clear();
    }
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

void FilenumberThread::filesChanged(int channel, const QString &dir)
{
    const QStringList current = wavNames(dir);
    QStringList &known = fileList(channel);
    if (current.size() > known.size()) {
        const QSet<QString> before(known.cbegin(), known.cend());
        for (const QString &name : current) {
            if (!before.contains(name))
                watchNewFile(channel, dir, name);
        }
    } else if (current.size() < known.size()) {
        newFileInfosAllChannels();
    }
    known = current;
}

void FilenumberThread::takeBaseline(int channel, const QString &dir)
{
    QStringList &known = fileList(channel);
    known = wavNames(dir);
    // One look at the open files of every process this one can see, for the whole folder: the
    // recorder starts a recording before the watching starts, and a restart of the watching
    // comes in the middle of one.
    const QSet<openfiles::FileKey> held = openfiles::filesOpenForWriting();
    if (held.isEmpty())
        return;
    for (const QString &name : qAsConst(known)) {
        const QString path = dir + name;
        if (!checking.contains(path) && held.contains(openfiles::fileKey(path)))
            watchNewFile(channel, dir, name);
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
            [this](const QString &file, int, const QString &reason) {
                checking.remove(file);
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
    // Counting re-lists every channel folder; a burst of finished recordings is counted once,
    // after its written reports.
    if (!countPending) {
        countPending = true;
        QTimer::singleShot(CountDelayMs, this, [this] {
            countPending = false;
            newFileInfosAllChannels();
        });
    }
}

void FilenumberThread::newFileInfosAllChannels()
{
    QString sinceStart, last24h, lastDate;
    getFilenumbers(sinceStart, last24h, lastDate);
    emit newFileInfos(sinceStart, last24h, lastDate);
}

void FilenumberThread::getFilenumbers(QString &sinceStart, QString &last24h, QString &lastDate)
{
    const QList<int> inUse = channelsInUse(channelNumber);
    if (inUse.isEmpty())
        return;
    QStringList totals, recents;
    QDateTime newest;
    for (int k : inUse) {
        QString total, recent;
        QDateTime latest;
        getFilenumbersFromDirectory(basedirectory + channelName(k) + QLatin1Char('/'), total, recent, latest);
        totals << total;
        recents << recent;
        if (latest.isValid() && (!newest.isValid() || latest > newest))
            newest = latest;
    }
    sinceStart = totals.join(QStringLiteral(" / "));
    last24h = recents.join(QStringLiteral(" / "));
    lastDate = newest.isValid() ? newest.toString(QStringLiteral("yyyy-MM-dd hh:mm:ss")) : QStringLiteral("N/A");
}

void FilenumberThread::getFilenumbersFromDirectory(QString directory, QString &sinceStart, QString &last24h,
                                                   QDateTime &lastDate)
{
    const QDateTime now = QDateTime::currentDateTime();
    const QDateTime limit(now.date().addDays(-1), now.time());
    // The counts open every channel folder at start-up, monitoring or not.
    removeStaleRewrites(directory);
    const QFileInfoList files = QDir(directory).entryInfoList(WavPatterns, QDir::Files, QDir::Time);
    if (files.isEmpty()) {
        sinceStart = QStringLiteral("0");
        last24h = QStringLiteral("0");
        lastDate = QDateTime();
        return;
    }
    int recent = 0;
    for (const QFileInfo &info : files) {
        if (filetimes::creationTime(info) > limit)
            ++recent;
    }
    sinceStart = QString::number(files.size());
    last24h = QString::number(recent);
    lastDate = filetimes::creationTime(files.first());
}

void FilenumberThread::monitorWatchers()
{
    if (!watchersActive)
        return;
    if (!referenceWatcher->files().contains(referencePath()) && QFileInfo::exists(referencePath()))
        referenceWatcher->addPath(referencePath());
    for (int k : channelsInUse(channelNumber)) {
        const QString path = channelPath(k);
        if (channelWatcher(k)->directories().contains(path))
            continue;
        if (QFileInfo(path).isDir()) {
            channelWatcher(k)->addPath(path);
            takeBaseline(k, path);
        } else {
            fileList(k).clear();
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
