/*
 * Extracts the last two records of a tab-separated text file in a single pass, keeping just the
 * current and the preceding line's values. The device set value then selects which level fields
 * are joined into the result. If the file cannot be opened, both times read "Not available" and
 * the levels stay empty.
 */
#include "bookkeeping/referencelevels.h"

#include <QFile>
#include <QLoggingCategory>
#include <QMap>
#include <QStringList>
#include <QTextStream>

Q_LOGGING_CATEGORY(lcReference, "vespera.bookkeeping")

namespace {

const QString NotAvailable = QStringLiteral("Not available");
// Must cover each field that referenceLevelFields can return; one missing here would never be
// read.
constexpr int AllLevelFields[] = {2, 4, 6, 8, 10, 14};

struct Record
{
    QString time;
    QMap<int, QString> levels;
};

// A field without a value still gives an empty part, so positions stay aligned with fields.
QString joinLevels(const Record &r, const QVector<int> &fields)
{
    QStringList parts;
    for (int f : fields)
        parts << r.levels.value(f);
    return parts.join(QLatin1Char(';'));
}

} // namespace

// The order of the fields is the order of the levels in the joined text.
QVector<int> referenceLevelFields(int usgState)
{
    switch (usgState) {
    case 1:
    case 201:
        return {2};
    case 2:
        return {2, 4};
    case 3:
        return {2, 4, 6};
    case 4:
    case 100:
        return {2, 4, 6, 8};
    case 202:
        return {2, 6};
    case 203:
        return {2, 6, 10};
    case 204:
    case 210:
        return {2, 6, 10, 14};
    default:
        return {};
    }
}

ReferenceLevels readReferenceLevels(const QString &path, int usgState)
{
    ReferenceLevels result;
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly | QIODevice::Text)) {
        qCDebug(lcReference).noquote() << "Failed to open reference.txt -" << file.errorString();
        result.lastTime = NotAvailable;
        result.secondLastTime = NotAvailable;
        return result;
    }

    Record latest;
    Record previous;
    QTextStream in(&file);
    in.setCodec("UTF-8");
    bool header = true;
    while (!in.atEnd()) {
        const QString line = in.readLine();
        // The first line is skipped whatever it holds.
        if (header) {
            header = false;
            continue;
        }
        if (line.isEmpty())
            continue;
        // Shift before overwriting; clearing the levels keeps a short line from inheriting older
        // values.
        previous = latest;
        latest.levels.clear();
        QString normalised = line;
        normalised.replace(QLatin1Char(','), QLatin1Char('.'));
        const QStringList fields = normalised.split(QLatin1Char('\t'));
        latest.time = fields.at(0).left(19);
        for (int f : AllLevelFields) {
            // A line of five fields supplies levels 2 and 4 only.
            if (fields.size() > f)
                latest.levels[f] = fields.at(f);
        }
    }
    file.close();
    // Absent and empty fields both become "-".
    for (int f : AllLevelFields) {
        if (latest.levels.value(f).isEmpty())
            latest.levels[f] = QStringLiteral("-");
    }

    if (usgState == 0 || usgState == -1 || usgState == -2) {
        result.lastTime = NotAvailable;
        result.secondLastTime = NotAvailable;
        return result;
    }
    const QVector<int> fields = referenceLevelFields(usgState);
    // An unknown set value leaves the levels empty but still reports the times.
    if (!fields.isEmpty()) {
        result.lastLevel = joinLevels(latest, fields);
        result.secondLastLevel = joinLevels(previous, fields);
    }
    result.lastTime = latest.time;
    result.secondLastTime = previous.time;
    return result;
}
