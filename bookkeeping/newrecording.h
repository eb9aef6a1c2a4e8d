#pragma once

#include <QDateTime>
#include <QString>

// Rules of the hand-off of a post-processed recording: its file information and whether the
// user's deletion mode removes it.
namespace newrecording {

// What the deletion mode does with one post-processed recording, and the debug lines for each
// outcome (empty: none).
struct Deletion
{
    bool remove = false;
    QString keptLine;
    QString removedLine;
    QString failedLine;
};

// mode: 0 keep, 1 delete files without calls, 2 delete files with calls, 3 delete every file.
// A recording whose analysis failed (AI on, empty species) is never removed by any mode.
Deletion deletionFor(int mode, bool aiOn, const QString &species);

// The file-information JSON: indented, members in key order, ending with a line break.
QString fileInfoJson(const QString &path, int channel, const QDateTime &date, int sampleRate,
                     int bitsPerSample, float length, const QString &species);

} // namespace newrecording
