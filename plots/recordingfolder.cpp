/*
 * Lists the recordings of a folder. All three listings run through walk, which reads the
 * directory, sorts out what is no recording and hands the rest to a callback; forEachRecording
 * adds the creation time. The callbacks run inside the pass, so a slow one holds it up, and the
 * stop flag is looked at between entries.
 */
#include "plots/recordingfolder.h"

#include "platform/files/filetimes.h"

#include <QFile>

#include <dirent.h>
#include <sys/stat.h>

#include <cstring>
#include <strings.h>

namespace recordingfolder {

QByteArray nameKey(const QString &fileName)
{
    return QFile::encodeName(fileName);
}

bool isRecordingName(const char *name)
{
    const size_t length = std::strlen(name);
    // A name needs something before the suffix: a.wav passes, .wav alone does not.
    return length > 4 && name[0] != '.' && ::strcasecmp(name + length - 4, ".wav") == 0;
}

namespace {

void walk(const QString &folder, const std::atomic<bool> *stop,
          const std::function<void(const QByteArray &path, const char *name, quint64 inode)> &found,
          const std::function<void(const QByteArray &path, const char *name)> &other)
{
    QByteArray path = QFile::encodeName(folder);
    if (!path.endsWith('/'))
        path.append('/');
    DIR *dir = ::opendir(path.constData());
    if (!dir)
        return;
    // One buffer serves all entries: it is cut back to the folder part before each name is
    // appended.
    const int folderLength = path.size();
    while (const dirent *entry = ::readdir(dir)) {
        if (stop && stop->load(std::memory_order_relaxed))
            break;
        const size_t length = std::strlen(entry->d_name);
        if (!isRecordingName(entry->d_name)) {
            if (other && std::strcmp(entry->d_name, ".") != 0 && std::strcmp(entry->d_name, "..") != 0) {
                path.truncate(folderLength);
                path.append(entry->d_name, int(length));
                other(path, entry->d_name);
            }
            continue;
        }
        path.truncate(folderLength);
        path.append(entry->d_name, int(length));
        // The type from the directory saves a stat per file. Only an unknown type or a link needs
        // one; stat follows the link, so a link to a plain file counts. A folder named x.wav is
        // dropped.
        if (entry->d_type != DT_REG) {
            struct stat st;
            if ((entry->d_type != DT_UNKNOWN && entry->d_type != DT_LNK) ||
                ::stat(path.constData(), &st) != 0 || !S_ISREG(st.st_mode))
                continue;
        }
        found(path, entry->d_name, quint64(entry->d_ino));
    }
    ::closedir(dir);
}

} // namespace

void forEachWavFile(const QString &folder, const std::atomic<bool> *stop,
                    const std::function<void(const QByteArray &path, const char *name)> &found,
                    const std::function<void(const QByteArray &path, const char *name)> &other)
{
    walk(folder, stop, [&found](const QByteArray &path, const char *name, quint64) { found(path, name); }, other);
}

void forEachWavEntry(const QString &folder, const std::atomic<bool> *stop,
                     const std::function<void(const QByteArray &path, const char *name, quint64 inode)> &found)
{
    walk(folder, stop, found, {});
}

void forEachRecording(const QString &folder, const std::atomic<bool> *stop,
                      const std::function<void(const QByteArray &name, qint64 createdMs)> &found)
{
    forEachWavFile(folder, stop, [&found](const QByteArray &path, const char *name) {
        const qint64 created = filetimes::creationMSecs(path.constData());
        // A negative time means that it is not known.
        if (created >= 0)
            found(QByteArray(name), created);
    });
}

} // namespace recordingfolder
