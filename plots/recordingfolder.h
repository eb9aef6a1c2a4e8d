#pragma once

#include <QByteArray>
#include <QString>

#include <atomic>
#include <functional>

// Reading a channel folder of a busy station, which holds a few hundred thousand recordings
// after a year: one directory pass, no sorting, no QFileInfo per file.
namespace recordingfolder {

// Whether a file name (native bytes) is a recording's: it ends in ".wav" in any letter case and
// is not hidden. The one rule of every listing and count of recordings.
bool isRecordingName(const char *name);

// Calls found with the encoded path and the native name of every recording of folder (a plain
// file, or a link to one, with a recording's name), in directory order; path is valid during the
// call only. A missing folder has none; a set stop flag ends the pass early. other, where given,
// is called with every other name of the folder but "." and "..".
void forEachWavFile(const QString &folder, const std::atomic<bool> *stop,
                    const std::function<void(const QByteArray &path, const char *name)> &found,
                    const std::function<void(const QByteArray &path, const char *name)> &other = {});

// The same with each recording's inode number as the directory tells it.
void forEachWavEntry(const QString &folder, const std::atomic<bool> *stop,
                     const std::function<void(const QByteArray &path, const char *name, quint64 inode)> &found);

// Calls found with the native name and creation time (milliseconds since the epoch) of every
// recording of folder whose creation time is known, in directory order. A missing folder has
// none; a set stop flag ends the pass early.
void forEachRecording(const QString &folder, const std::atomic<bool> *stop,
                      const std::function<void(const QByteArray &name, qint64 createdMs)> &found);

// What the plots keep of every recording they counted, so that a recording reported twice
// counts once: the name itself, as the file system spells it, so that no two names share it.
QByteArray nameKey(const QString &fileName);

} // namespace recordingfolder
