#pragma once

#include <QMutex>
#include <QObject>
#include <QSet>
#include <QString>
#include <QStringList>

// The recording-time log writer, in a thread of its own. "rectimelog.txt" and its twin
// "backup_rectimelog.txt" in the monitoring base directory always receive the same content;
// every request reads the first sound copy and rewrites both through save files, so a reader
// or a killed program never sees a half-written copy.
class RecTimesLogThread : public QObject
{
    Q_OBJECT

public:
    RecTimesLogThread();

    // The four header lines of a new log, each with its line end.
    QString headerText() const { return initialFileText; }
    QString mainFileName() const { return filename; }
    QString backupFileName() const { return backupFilename; }

    // True when the first 25 characters of text are a stamp "yyyy-MM-ddThh:mm:ss+hh:mm".
    static bool startsWithStamp(const QString &text);
    // A whole entry: time stamp, tab, an action of the log's vocabulary, and the info that action
    // carries, so that a line cut anywhere short of its end does not count.
    static bool isCompleteEntry(const QString &line);
    // The heartbeat lines are the only ones that a later entry replaces.
    static bool isHeartbeat(const QString &line);

public slots:
    // Adds one entry; logText normally ends with its own line end, and one more is added.
    void appendToRecTimeLog(QString baseDirectory, QString logText);
    // Closes an unfinished previous run with "monitoring aborted"; never creates a log.
    void replaceLastLineInRecTimeLog(QString baseDirectory);

signals:
    // A copy could not be written (told once until it is written again, which is told too), or an
    // unsound history was put aside; for the status bar.
    void problem(QString text);

private:
    enum class Request
    {
        Append,
        Replace
    };
    enum class WriteResult
    {
        Written,
        NotOpened,
        NotWritten
    };

    void append2file(const QString &filename, const QString &backupFilename, const QString &data,
                     const QString &initialFileText);
    void replaceInFile(const QString &filename, const QString &backupFilename,
                       const QString &initialFileText);
    // The lines of the first sound copy, each ending with "\n", or an empty list.
    QStringList loadLineList(const QString &filename, const QString &backupFilename);
    // Renames copies that hold an unsound history, so that a new log does not replace it.
    void keepUnsoundCopies(const QString &filename, const QString &backupFilename);
    void writeBoth(const QString &filename, const QString &backupFilename, const QStringList &lines,
                   Request request, const QString &data);
    static WriteResult writeCopy(const QString &path, const QStringList &lines);

    QString initialFileText;
    QString filename;
    QString backupFilename;
    QMutex mutex;
    QSet<QString> failingCopies; // paths whose last write failed
};
