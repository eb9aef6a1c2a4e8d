#pragma once

#include <QDateTime>
#include <QPair>
#include <QString>
#include <QVector>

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

// The detector's switch as the store keeps it: on or off, since when it is on (milliseconds since
// the epoch; -1 when not known), and the earlier spells it was on (from, to) whose recordings may
// still wait for it.
struct DetectorSpells
{
    bool on = false;
    qint64 onSinceMs = -1;
    QVector<QPair<qint64, qint64>> earlier;
};

// The one decision of the side of the detector's switch a recording lies on, asked by the hand-on
// of a new recording, by its publication and by the work-off at a start: the detector runs on a
// recording created while it was on, after the switch-on of the spell under way or after the start
// of an earlier spell up to its end. bornMs: the recording's creation time (-1 when not known: the
// switch as it is now decides). earlierIndex: the earlier spell it lies in, else -1.
bool madeWhileOn(qint64 bornMs, const DetectorSpells &spells, int *earlierIndex = nullptr);

// mode: 0 keep, 1 delete files without calls, 2 delete files with calls, 3 delete every file.
// A recording whose analysis failed (AI on, empty species) is never removed by any mode.
Deletion deletionFor(int mode, bool aiOn, const QString &species);

// The file-information JSON: indented, members in key order, ending with a line break.
QString fileInfoJson(const QString &path, int channel, const QDateTime &date, int sampleRate,
                     int bitsPerSample, float length, const QString &species);

} // namespace newrecording
