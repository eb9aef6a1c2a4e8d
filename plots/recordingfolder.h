#pragma once

#include <QByteArray>
#include <QString>

#include <atomic>
#include <functional>

// Reading a channel folder of a busy station, which holds a few hundred thousand recordings
// after a year: one directory pass, no sorting, no QFileInfo per file.
namespace recordingfolder {

// Calls found with the encoded path and the name of every plain file "*.wav" or "*.WAV" of
// folder (a link to one counts), in directory order; path is valid during the call only. A
// missing folder has none; a set stop flag ends the pass early.
void forEachWavFile(const QString &folder, const std::atomic<bool> *stop,
                    const std::function<void(const QByteArray &path, const char *name)> &found);

// Calls found with the name and creation time (milliseconds since the epoch) of every plain
// file "*.wav" or "*.WAV" of folder whose creation time is known, in directory order. A missing
// folder has none; a set stop flag ends the pass early.
void forEachRecording(const QString &folder, const std::atomic<bool> *stop,
                      const std::function<void(const QString &name, qint64 createdMs)> &found);

// A 64-bit key of a file name: what the plots keep of every recording they counted, so that a
// recording reported twice counts once.
quint64 nameKey(const QString &fileName);

} // namespace recordingfolder
