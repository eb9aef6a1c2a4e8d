#include "plots/inserttreewidgetthread.h"

#include <QDateTime>
#include <QDir>
#include <QLocale>

#include "platform/files/filetimes.h"

InsertTreeWidgetThread::InsertTreeWidgetThread(QObject *parent) : QObject(parent) {}

QString InsertTreeWidgetThread::dateText(const QFileInfo &file)
{
    // The recording's creation time as every plot reads it, which a rewrite or a copy keeps.
    const QDateTime created = filetimes::creationTime(file);
    return created.isValid() ? created.toLocalTime().toString(QStringLiteral("dd/MM/yy hh:mm:ss")) : QString();
}

QString InsertTreeWidgetThread::sizeText(qint64 bytes)
{
    return QLocale().toString(double(bytes) / 1024.0 / 1000.0, 'f', 1) + QStringLiteral(" MB");
}

void InsertTreeWidgetThread::loadFolderInfo(QString folder)
{
    files = QDir(folder).entryInfoList({QStringLiteral("*.wav"), QStringLiteral("*.WAV")}, QDir::Files,
                                       QDir::Time);
    emit signalFolderListed();
    if (!files.isEmpty())
        getTreeWidgetItem(0, false);
}

void InsertTreeWidgetThread::getTreeWidgetItem(int i, bool stop)
{
    if (stop) {
        files.clear();
        return;
    }
    if (i < 0 || i >= files.size())
        return;
    const QFileInfo &file = files.at(i);
    emit signalGetTreeWidgetItem(i, file.fileName(), dateText(file), sizeText(file.size()));
}
