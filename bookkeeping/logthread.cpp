#include "bookkeeping/logthread.h"

#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileInfo>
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
    QDir().mkpath(QFileInfo(filename).absolutePath());
    QFile file(filename);
    const bool existed = file.exists();
    if (!file.open(QIODevice::Append | QIODevice::Text)) {
        qCDebug(lcReference).noquote() << "Log File to write could not be opened -" << data;
        return;
    }
    QByteArray bytes;
    if (!existed)
        bytes += initialFileText.toUtf8();
    bytes += data.toUtf8();
    if (file.write(bytes) != bytes.size() || !file.flush()) {
        qCDebug(lcReference).noquote() << "Log File to write could not be written -" << data;
        return;
    }
    qCDebug(lcReference).noquote() << "Log File written -" << data;
}
