#include "bookkeeping/logthread.h"

#include "platform/ini/inifiles.h"

#include <QDateTime>
#include <QLoggingCategory>
#include <QStandardPaths>

Q_DECLARE_LOGGING_CATEGORY(lcReference)

LogThread::LogThread(const QString &filename)
    : filename(filename.isEmpty()
                   ? QStandardPaths::writableLocation(QStandardPaths::AppDataLocation) + QStringLiteral("/log.txt")
                   : filename)
    , initialFileText(textLogHeader(QStringLiteral("Vespera log"), QStringLiteral("datetime\taction")))
{
}

QString LogThread::textLogHeader(const QString &title, const QString &columns)
{
    const QString rule = QString(64, QLatin1Char('%'));
    return rule + QLatin1Char('\n') + title + QLatin1Char('\n') + rule + QLatin1Char('\n') + columns +
           QLatin1Char('\n');
}

void LogThread::writeLog(QString logText)
{
    const QDateTime now = QDateTime::currentDateTime();
    if (!logEnabled)
        return;
    write2file(filename, now.toString(QStringLiteral("dd.MM.yyyy hh:mm:ss")) + QLatin1Char('\t') + logText +
                             QLatin1Char('\n'),
               initialFileText);
}

void LogThread::write2file(QString filename, QString data, QString initialFileText)
{
    // The checked append of every log: a line the disk refuses is taken back whole, so the next
    // one never glues onto a cut one. A failure can only go to the debug output, once.
    const bool written = appendTextFile(filename, data, initialFileText);
    if (written == !failing)
        return;
    failing = !written;
    qCWarning(lcReference).noquote() << (written ? QStringLiteral("Program log written again:")
                                                 : QStringLiteral("Program log could not be written:"))
                                     << filename;
}
