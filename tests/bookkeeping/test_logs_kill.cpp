// A program killed at random moments while it writes the logs: each log holds whole lines only,
// the recording-time log stays sound in both copies, and the next start marks the abort.
#include "bookkeeping/conditionlog.h"
#include "bookkeeping/rectimeslogthread.h"

#include <QProcess>
#include <QRandomGenerator>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QtTest>

#include <csignal>

namespace {

// Splits a log at its newlines and drops the piece after the last one: "a\nb\n" splits into "a",
// "b" and "", and returns "a" and "b". An unfinished tail would be dropped the same way, so the
// flag is what tells a caller about it. An empty file gives no lines. A file that cannot be opened
// gives none either and leaves the flag as the caller set it.
QStringList linesOf(const QString &path, bool *endsWithNewline)
{
    QFile f(path);
    if (!f.open(QIODevice::ReadOnly))
        return {};
    const QByteArray bytes = f.readAll();
    *endsWithNewline = bytes.endsWith('\n');
    QStringList lines = QString::fromUtf8(bytes).split('\n');
    lines.removeLast();
    return lines;
}

} // namespace

class TestLogsKill : public QObject
{
    Q_OBJECT

private slots:
    void killedWriterLeavesWholeLines();
};

void TestLogsKill::killedWriterLeavesWholeLines()
{
    QTemporaryDir dir;
    const QString writer = QStringLiteral(VESPERA_TEST_BIN_DIR "/logs_kill_writer");
    const QString rule(64, '%');
    const QRegularExpression recLine("^\\d{4}-\\d\\d-\\d\\dT\\d\\d:\\d\\d:\\d\\d[+-]\\d\\d:\\d\\d\\t"
                                     "(monitoring started\\tungated|acoustic recording started|"
                                     "acoustic recording running|monitoring aborted)$");
    const QRegularExpression conditionLine("^\\d{4}-\\d\\d-\\d\\d \\d\\d:\\d\\d:\\d\\d\\t12\\.0\\t0\\.10$");
    // Anchored at both ends, with a long text of 300 letters, so a line cut short or run together
    // with its neighbour cannot match.
    const QRegularExpression remoteLine(
        "^\\d{4}-\\d\\d-\\d\\d \\d\\d:\\d\\d:\\d\\d\\tReboot by MQTT x{300}$");
    int previousRemoteLines = 0;

    // The rounds share one folder, so each writer after the first starts on the logs a killed one
    // left, with the abort line already added.
    for (int round = 0; round < 12; ++round) {
        QProcess p;
        p.start(writer, {dir.path()});
        QVERIFY(p.waitForStarted(5000));
        QVERIFY(p.waitForReadyRead(10000));
        // Waits 1 to 39 ms, since the upper bound is excluded. The writer has already sent output
        // by then, and SIGKILL gives it no chance to flush or tidy up.
        QTest::qWait(QRandomGenerator::global()->bounded(1, 40));
        ::kill(static_cast<pid_t>(p.processId()), SIGKILL);
        QVERIFY(p.waitForFinished(5000));

        for (const QString name : {"rectimelog.txt", "backup_rectimelog.txt"}) {
            bool newline = false;
            QStringList lines = linesOf(dir.filePath(name), &newline);
            QVERIFY2(newline, qPrintable(name));
            QVERIFY(lines.size() >= 5);
            QCOMPARE(lines.mid(0, 4),
                     QStringList({rule, "Recording times log", rule, "datetime\taction\tinfo"}));
            // A log ending in two newlines yields an empty last entry, which the pattern for
            // records would reject.
            if (lines.last().isEmpty())
                lines.removeLast();
            for (int i = 4; i < lines.size(); ++i)
                QVERIFY2(recLine.match(lines.at(i)).hasMatch(), qPrintable(name + ": " + lines.at(i)));
        }
        bool newline = false;
        QStringList lines = linesOf(dir.filePath("conditionlog.txt"), &newline);
        // The kill may come before this log has any content, so no lines is accepted here, unlike
        // for the recording-time log.
        if (!lines.isEmpty()) {
            QVERIFY(newline);
            QCOMPARE(lines.mid(0, 4).join('\n') + '\n', conditionlog::conditionHeader());
            for (int i = 4; i < lines.size(); ++i)
                QVERIFY2(conditionLine.match(lines.at(i)).hasMatch(), qPrintable(lines.at(i)));
        }
        lines = linesOf(dir.filePath("remotelog.txt"), &newline);
        if (!lines.isEmpty()) {
            QVERIFY(newline);
            QCOMPARE(lines.mid(0, 4), QStringList({rule, "action log", rule, "datetime\taction"}));
            for (int i = 4; i < lines.size(); ++i)
                QVERIFY2(remoteLine.match(lines.at(i)).hasMatch(), qPrintable(lines.at(i)));
            // The count may only grow from round to round; a smaller one would mean the log was
            // begun anew.
            QVERIFY(lines.size() >= previousRemoteLines);
            previousRemoteLines = lines.size();
        }

        // The next start: the last heartbeat or event becomes the abort, with its time stamp.
        bool unused = false;
        const QStringList before = linesOf(dir.filePath("rectimelog.txt"), &unused);
        QString last = before.last().isEmpty() ? before.at(before.size() - 2) : before.last();
        RecTimesLogThread log;
        log.replaceLastLineInRecTimeLog(dir.path());
        const QStringList after = linesOf(dir.filePath("rectimelog.txt"), &unused);
        // The stamp is 25 characters: 10 for the date, the T, 8 for the time and 6 for the offset.
        QCOMPARE(after.last(), last.left(25) + "\tmonitoring aborted");
        const QStringList twin = linesOf(dir.filePath("backup_rectimelog.txt"), &unused);
        QCOMPARE(twin, after);
        // A heartbeat is replaced in place, so the count stays the same, less a blank last line: 7
        // lines ending in a blank become 6.
        if (RecTimesLogThread::isHeartbeat(last))
            QCOMPARE(after.size(), before.size() - (before.last().isEmpty() ? 1 : 0));
    }
    // Every round added to the log instead of starting it anew.
    QVERIFY(QDir(dir.path()).entryList({"*.corrupt-*"}, QDir::Files | QDir::Hidden).isEmpty());
}

QTEST_GUILESS_MAIN(TestLogsKill)
#include "test_logs_kill.moc"
