// Writes the recording-time, condition and remote logs in an endless loop, as a monitoring run
// does, until it is killed. Prints "ready" once the first entry is in.
#include "bookkeeping/conditionlog.h"
#include "bookkeeping/rectimeplan.h"
#include "bookkeeping/rectimeslogthread.h"
#include "platform/ini/inifiles.h"

#include <QCoreApplication>
#include <QDateTime>
#include <QLoggingCategory>

#include <cstdio>

// Appends to three logs as fast as it can, so that a kill is likely to land inside a write. The
// clock is only simulated: it starts at the present and moves on 60 seconds per round without
// sleeping.
int main(int argc, char *argv[])
{
    QCoreApplication app(argc, argv);
    QLoggingCategory::setFilterRules(QStringLiteral("vespera.*.debug=false"));
    if (argc < 2)
        return 2;
    const QString dir = QString::fromLocal8Bit(argv[1]);
    const QString rule(64, QLatin1Char('%'));
    const QString remoteHeader = rule + "\naction log\n" + rule + "\ndatetime\taction\n";
    RecTimesLogThread log;
    QDateTime t = QDateTime::currentDateTime();
    log.appendToRecTimeLog(dir, rectimeplan::stamp(t) + "\tmonitoring started\tungated\n");
    std::printf("ready\n");
    // A piped stdout is buffered in full, and the endless loop never exits to flush it, so a
    // waiting parent would not see the line.
    std::fflush(stdout);
    for (int i = 0;; ++i) {
        t = t.addSecs(60);
        const QString plain = t.toString("yyyy-MM-dd hh:mm:ss");
        // Rounds 0, 5, 10 and so on log a start, the four between log running.
        log.appendToRecTimeLog(dir, rectimeplan::stamp(t) + (i % 5 == 0 ? "\tacoustic recording started\n"
                                                                        : "\tacoustic recording running\n"));
        appendTextFile(dir + "/conditionlog.txt", plain + "\t12.0\t0.10\n", conditionlog::conditionHeader());
        appendTextFile(dir + "/remotelog.txt",
                       plain + "\tReboot by MQTT " + QString(300, QLatin1Char('x')) + "\n", remoteHeader);
    }
}
