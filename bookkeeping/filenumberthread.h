#pragma once

#include <QDateTime>
#include <QHash>
#include <QObject>
#include <QPair>
#include <QSet>
#include <QStringList>
#include <QVector>

#include <QElapsedTimer>

#include <atomic>
#include <functional>
#include <memory>

class FolderWatch;
class QFileSystemWatcher;
class QThread;
class QTimer;
class RecordingCounter;

// The file watcher: a worker in a thread of its own that watches the channel folders and the
// recorder's "reference.txt", reports each new recording twice (being written, written) and
// counts the recordings of the channels in use. Paths are local folder paths.
class FilenumberThread : public QObject
{
    Q_OBJECT

public:
    explicit FilenumberThread(QObject *parent = nullptr);
    ~FilenumberThread() override;

    // Called with the channel as the listing of a baseline begins, on the watcher's thread: lets a
    // test stand in for a listing so slow that recordings are made and finished while it runs.
    void setBaselineListingHook(std::function<void(int channel)> hook) { listingHook = std::move(hook); }

    // The channels (1..4) in use for a device set value.
    static QList<int> channelsInUse(int channelNumber);

public slots:
    void set(QString basedirectory, QString name0, QString name1, QString name2, QString name3,
             int channelNumber);
    void activateWatchers();
    void deactivateWatchers();
    // Asks for the counts; they follow in newFileInfos once counted in the counting thread.
    void newFileInfosAllChannels();
    void slotFileWritingFinished(QString filename, int channel);
    // Hands on, oldest first, in one notAnalysedFound, the recordings of the baseline that no row
    // of the AI log names and that were made while the detector was on: those written while the
    // program was down or hung, or handed on at an earlier start and not worked off before its end.
    // aiOnSinceMs (milliseconds since the epoch) is when the detector was last switched on, and
    // earlierSpells (from, to) are the spells it was on before whose recordings may still wait:
    // recordings made outside them are not handed on. Negative when not known: then only
    // recordings made after the newest one of their channel that the log's last rows name are
    // handed on, and none of a channel that they do not name.
    void handOnUnanalysed(qint64 aiOnSinceMs = -1, const QVector<QPair<qint64, qint64>> &earlierSpells = {});
    void getLastReference();
    void referenceFileChanged();

signals:
    void newFileWriting(QString filename, int channel);
    void newFileWritten(QString filename, int channel);
    void newFileInfos(QString filesSinceStart, QString filesLast24h, QString filesLastDate);
    // The recordings of handOnUnanalysed, oldest first, with their channels.
    void notAnalysedFound(QStringList filenames, QList<int> channels);
    // The earlier spells of handOnUnanalysed none of whose recordings waits any more.
    void earlierSpellsAnalysed(QVector<QPair<qint64, qint64>> spells);
    void newReferenceValue(QString reflevelLastValue, QString reflevelLastDate,
                           QString reflevelSecondLastValue, QString reflevelSecondLastDate);
    // A new recording that vanished or never settled.
    void fileCheckFailed(QString message);
    // Said once: the kernel's lease cannot tell whether a recording's writer still holds it, and
    // the settle test falls back on the writers this process can see and a quiet time.
    void writerStateFallback(QString message);

private slots:
    void files1Changed(QString dir);
    void files2Changed(QString dir);
    void files3Changed(QString dir);
    void files4Changed(QString dir);
    void monitorWatchers();
    void getLastReferenceLevel(QString &lastreflevel, QString &lastreftime, QString &secondLastreflevel,
                               QString &secondLastreftime);

private:
    void filesChanged(int channel, const QString &dir);
    void startCount();
    void countDone(const QString &sinceStart, const QString &last24h, const QString &lastDate, qint64 tookMs);
    QStringList countedFolders() const;
    // New names that no path of this program can spell (not valid in the file system's encoding)
    // are told once; the rest of the listing is returned.
    // The inode number of each name goes to inodes, in the same order.
    QStringList listChannel(int channel, const QString &dir, bool tell, QVector<quint64> *inodes = nullptr);
    // The channel's file list from the folder now; a recording still being written there, or made
    // or written since startNs (nanoseconds since the epoch, the watching's start), is not
    // baseline but reported like a new one.
    void takeBaseline(int channel, const QString &dir, qint64 startNs);
    // The channel has no baseline any more (not watched, or its folder missing at the start).
    void forgetChannel(int channel);
    void watchNewFile(int channel, const QString &dir, const QString &name);
    QString channelPath(int channel) const;
    // Watches the folder at path for the channel, and remembers which folder it is.
    void watchFolder(int channel, const QString &path);
    // Whether the folder at path is still the one its watch was set on; a folder moved away takes
    // the kernel's watch with it, and one put in its place is not watched.
    bool stillWatchedFolder(const QString &path) const;
    // Whether the file at path was created before ms (milliseconds since the epoch); false when
    // the file system cannot tell.
    static bool bornBefore(const QString &path, qint64 ms);
    // Whether the file at path was made or written at ns (nanoseconds since the epoch) or later,
    // and is not the detector's rewrite of a recording; false for a missing file.
    static bool madeOrWrittenSince(const QString &path, qint64 ns);
    QString referencePath() const;
    QString channelName(int channel) const;
    QStringList &fileList(int channel);
    FolderWatch *channelWatcher(int channel) const;

    QFileSystemWatcher *referenceWatcher;
    FolderWatch *channelWatcher1;
    FolderWatch *channelWatcher2;
    FolderWatch *channelWatcher3;
    FolderWatch *channelWatcher4;
    QTimer *monitorTimer;
    QString basedirectory;
    QString name0, name1, name2, name3;
    int channelNumber = 0;
    QStringList fileList1, fileList2, fileList3, fileList4;
    bool watchersActive = false;
    // The counting: at most one count at a time, in its own thread, and never more often than
    // the welcome page can show it (at least CountGapMs between two, more after a slow one).
    QThread *countThread = nullptr;
    RecordingCounter *counter = nullptr;
    std::shared_ptr<std::atomic<bool>> countStop;
    QTimer *countTimer = nullptr;
    bool countRunning = false;
    bool countWanted = false;
    QElapsedTimer sinceCountStart;
    qint64 lastCountMs = 0;
    // Names of recordings that cannot be handed on, per channel: each is told once.
    QSet<QByteArray> unnamable[4];
    // The inodes of each channel's file list: a new name for one of them is a rename, not a new
    // recording.
    QSet<quint64> knownInodes[4];
    // When each channel's file list was taken (milliseconds since the epoch).
    qint64 lastLookMs[4] = {0, 0, 0, 0};
    // Recordings whose settle test runs: a new baseline does not report them again.
    QSet<QString> checking;
    // Whether each channel's file list is a baseline taken of its folder: a folder that goes
    // away keeps it, and on its return only names it does not hold are new.
    bool baselineHeld[4] = {false, false, false, false};
    // Recordings whose settle test lost them with their folder: handed on again if it returns.
    QSet<QString> lostWithFolder[4];
    // The names each channel's baseline took as made before its watching began: the only ones
    // that may wait for the detector from a time the program did not watch.
    QSet<QString> oldFiles[4];
    std::function<void(int channel)> listingHook;
    bool fallbackTold = false;
    // The folder (device, inode) each watched channel path had when its watch was set.
    QHash<QString, QPair<quint64, quint64>> watchedFolders;
    static constexpr int CountDelayMs = 100;
    // How much of the AI log's end tells which recordings were analysed lately.
    static constexpr qint64 AiLogTailBytes = 1 << 20;

public:
    static constexpr int CountGapMs = 1000;
};
