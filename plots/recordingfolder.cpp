#include "plots/recordingfolder.h"

#include "platform/files/filetimes.h"

#include <QFile>
#include <QHash>

#include <dirent.h>
#include <sys/stat.h>

#include <cstring>

namespace recordingfolder {

quint64 nameKey(const QString &fileName)
{
    return (quint64(qHash(fileName, 0x9e3779b9U)) << 32) | quint64(qHash(fileName, 0x7f4a7c15U));
}

void forEachWavFile(const QString &folder, const std::atomic<bool> *stop,
                    const std::function<void(const QByteArray &path, const char *name)> &found)
{
    QByteArray path = QFile::encodeName(folder);
    if (!path.endsWith('/'))
        path.append('/');
    DIR *dir = ::opendir(path.constData());
    if (!dir)
        return;
    const int folderLength = path.size();
    while (const dirent *entry = ::readdir(dir)) {
        if (stop && stop->load(std::memory_order_relaxed))
            break;
        const size_t length = std::strlen(entry->d_name);
        if (length < 4)
            continue;
        const char *suffix = entry->d_name + length - 4;
        if (std::strcmp(suffix, ".wav") != 0 && std::strcmp(suffix, ".WAV") != 0)
            continue;
        path.truncate(folderLength);
        path.append(entry->d_name, int(length));
        if (entry->d_type != DT_REG) {
            struct stat st;
            if ((entry->d_type != DT_UNKNOWN && entry->d_type != DT_LNK) ||
                ::stat(path.constData(), &st) != 0 || !S_ISREG(st.st_mode))
                continue;
        }
        found(path, entry->d_name);
    }
    ::closedir(dir);
}

void forEachRecording(const QString &folder, const std::atomic<bool> *stop,
                      const std::function<void(const QString &name, qint64 createdMs)> &found)
{
    forEachWavFile(folder, stop, [&found](const QByteArray &path, const char *name) {
        const qint64 created = filetimes::creationMSecs(path.constData());
        if (created >= 0)
            found(QFile::decodeName(name), created);
    });
}

} // namespace recordingfolder
