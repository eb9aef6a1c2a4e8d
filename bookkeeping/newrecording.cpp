/*
 * Judges a post-processed recording: whether the detector was on when it was made, whether the
 * deletion mode removes it, and what its information record says. The functions work on their
 * arguments alone and touch no file; a Deletion is only a decision with the lines for each
 * outcome. The species text carries the analysis result through: "No Call", empty, or anything
 * else, which counts as a call.
 */
#include "bookkeeping/newrecording.h"

#include <QJsonDocument>
#include <QJsonObject>

namespace newrecording {

namespace {
const QString noCall = QStringLiteral("No Call");
const QString analysisFailedLine = QStringLiteral("Post Process finished - Analysis failed, File not deleted");
}

// A spell excludes its start and includes its end: for (1000, 2000) a birth at 1000 is outside,
// one at 2000 inside.
bool madeWhileOn(qint64 bornMs, const DetectorSpells &spells, int *earlierIndex)
{
    // Reset first, so that -1 also stands for a recording of the spell under way.
    if (earlierIndex)
        *earlierIndex = -1;
    if (bornMs < 0)
        return spells.on;
    // An unknown switch-on time is -1, which every known birth time exceeds, so all such
    // recordings then count as made while on.
    if (spells.on && bornMs > spells.onSinceMs)
        return true;
    for (int i = 0; i < spells.earlier.size(); ++i) {
        if (bornMs > spells.earlier.at(i).first && bornMs <= spells.earlier.at(i).second) {
            if (earlierIndex)
                *earlierIndex = i;
            return true;
        }
    }
    return false;
}

Deletion deletionFor(int mode, bool aiOn, const QString &species)
{
    // The defaults mean "keep, no line"; modes 1 and 2 without AI and unknown modes return them
    // unchanged.
    Deletion d;
    switch (mode) {
    case 0:
        d.keptLine = QStringLiteral("Post Process finished - File deletion deactivated");
        break;
    case 1:
        if (!aiOn)
            break;
        if (species.isEmpty()) {
            // Nothing is known about calls: neither a call file nor a file without calls.
            d.keptLine = analysisFailedLine;
        } else if (species == noCall) {
            d.remove = true;
            d.removedLine = QStringLiteral("Post Process finished - No Call File deleted");
            d.failedLine = QStringLiteral("Post Process finished - No Call File could not be deleted");
        } else {
            d.keptLine = QStringLiteral("Post Process finished - Call File not deleted");
        }
        break;
    case 2:
        if (!aiOn)
            break;
        if (species == noCall) {
            d.keptLine = QStringLiteral("Post Process finished - No Call File not deleted");
        } else if (species.isEmpty()) {
            // The analysis failed: nothing is known about calls, so the recording stays.
            d.keptLine = analysisFailedLine;
        } else {
            d.remove = true;
            d.removedLine = QStringLiteral("Post Process finished - Call File deleted");
            d.failedLine = QStringLiteral("Post Process finished - Call File could not be deleted");
        }
        break;
    case 3:
        // With AI off an empty species is no failure, so the file is removed.
        if (aiOn && species.isEmpty()) {
            // The analysis failed: the recording stays so that it can be analysed again.
            d.keptLine = analysisFailedLine;
            break;
        }
        d.remove = true;
        d.removedLine = QStringLiteral("Post Process finished - File deleted");
        d.failedLine = QStringLiteral("Post Process finished - File could not be deleted");
        break;
    default:
        break;
    }
    return d;
}

QString fileInfoJson(const QString &path, int channel, const QDateTime &date, int sampleRate,
                     int bitsPerSample, float length, const QString &species)
{
    QJsonObject o;
    // Without a slash lastIndexOf gives -1, and mid(0) keeps the whole text.
    o.insert(QStringLiteral("filename"), path.mid(path.lastIndexOf(QLatin1Char('/')) + 1));
    o.insert(QStringLiteral("channel"), channel);
    o.insert(QStringLiteral("date"), date.toString(QStringLiteral("yyyy-MM-dd hh:mm:ss")));
    o.insert(QStringLiteral("samplerate"), sampleRate);
    o.insert(QStringLiteral("bits"), bitsPerSample);
    o.insert(QStringLiteral("length"), static_cast<double>(length));
    o.insert(QStringLiteral("species"),
             species.isEmpty() ? QStringLiteral("AI Call Detector Deactivated") : species);
    return QString::fromUtf8(QJsonDocument(o).toJson(QJsonDocument::Indented));
}

} // namespace newrecording
