#include "plots/inserttreewidgetthread.h"

#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QLocale>

#include "platform/files/filetimes.h"
#include "plots/recordingfolder.h"

#include <sys/stat.h>

#include <algorithm>
#include <vector>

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

namespace {

struct Listed
{
    qint64 modifiedNs;
    QString name;
};

// The recordings of folder, most recently modified first (by name
// among equals): one directory pass and one sort, with every time read once. A year of a busy
// channel is 50,000 files, which a sorted QDir listing takes many seconds over.
QStringList newestFirst(const QString &folder)
{
    std::vector<Listed> listed;
    recordingfolder::forEachWavFile(folder, nullptr, [&listed](const QByteArray &path, const char *name) {
        struct stat st;
        if (::stat(path.constData(), &st) != 0)
            return;
        listed.push_back({qint64(st.st_mtim.tv_sec) * 1000000000 + st.st_mtim.tv_nsec, QFile::decodeName(name)});
    });
    std::sort(listed.begin(), listed.end(), [](const Listed &a, const Listed &b) {
        return a.modifiedNs != b.modifiedNs ? a.modifiedNs > b.modifiedNs : a.name < b.name;
    });
    QStringList names;
    names.reserve(int(listed.size()));
    for (Listed &l : listed)
        names.append(std::move(l.name));
    return names;
}

} // namespace

void InsertTreeWidgetThread::loadFolderInfo(QString folder)
{
    this->folder = folder;
    files = newestFirst(folder);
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
    const QFileInfo file(QDir(folder).filePath(files.at(i)));
    emit signalGetTreeWidgetItem(i, files.at(i), dateText(file), sizeText(file.size()));
}
