#include "bookkeeping/filechecker.h"

#include <QFile>
#include <QFileInfo>
#include <QTimer>

FileChecker::FileChecker(QString filename, int channel, qint64 giveUpAfterMs)
    : filename(std::move(filename))
    , channel(channel)
    , lastSize(QFileInfo(this->filename).size())
    , giveUpAfterMs(giveUpAfterMs)
{
    age.start();
    QTimer::singleShot(LookIntervalMs, this, &FileChecker::checkFile);
}

void FileChecker::checkFile()
{
    const QFileInfo info(filename);
    if (!info.exists()) {
        emit fileCheckAbandoned(filename, channel, QStringLiteral("the file is gone"));
        deleteLater();
        return;
    }
    const qint64 size = info.size();
    if (size != 0 && size == lastSize) {
        QFile file(filename);
        if (file.open(QIODevice::ReadOnly)) {
            file.close();
            emit fileWritingFinished(filename, channel);
            deleteLater();
            return;
        }
    }
    if (age.elapsed() > giveUpAfterMs) {
        emit fileCheckAbandoned(filename, channel, QStringLiteral("the file did not settle"));
        deleteLater();
        return;
    }
    lastSize = size;
    QTimer::singleShot(LookIntervalMs, this, &FileChecker::checkFile);
}
