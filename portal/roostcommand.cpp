/*
 * Turns the text of the portal's command cell into a RoostCommand. parseRoostCommand tries the
 * fixed words first, then the start phrase with its offsets or periods, and last the two
 * monitoring words without arguments. Text that matches none comes back with kind None. A start
 * whose values are out of range keeps its kind but carries a problem text, which the caller must
 * look at before it uses the values.
 */
#include "portal/roostcommand.h"

namespace {

const QString startPhrase = QStringLiteral("Start monitoring: ");

// Past the end of the text mid() gives nothing, so a command cut short yields 0 for the pieces it
// lacks.
int piece(const QString &text, int position)
{
    // A piece that does not read as a decimal integer counts as 0.
    bool ok = false;
    const int v = text.mid(position, 2).toInt(&ok);
    return ok ? v : 0;
}

int integer(const QString &text)
{
    bool ok = false;
    const int v = text.trimmed().toInt(&ok);
    return ok ? v : 0;
}

bool validClock(int hour, int minute)
{
    return hour >= 0 && hour <= 23 && minute >= 0 && minute <= 59;
}

} // namespace

RoostCommand parseRoostCommand(const QString &command)
{
    RoostCommand c;
    if (command == QLatin1String("reboot")) {
        c.kind = RoostCommand::Reboot;
        return c;
    }
    if (command == QLatin1String("start wifi")) {
        c.kind = RoostCommand::StartWifi;
        return c;
    }
    if (command == QLatin1String("stop wifi")) {
        c.kind = RoostCommand::StopWifi;
        return c;
    }
    if (command.contains(startPhrase, Qt::CaseInsensitive)) {
        const bool hasAnd = command.contains(QLatin1String("and"), Qt::CaseInsensitive);
        const bool hasSlash = command.contains(QLatin1Char('/'));
        const QString t = command.mid(startPhrase.size());
        if (!hasAnd && hasSlash) {
            // Split at the first slash: "-30/15" gives startOffset -30 and stopOffset 15.
            c.kind = RoostCommand::StartRelative;
            const int slash = t.indexOf(QLatin1Char('/'));
            c.startOffset = integer(t.left(slash));
            c.stopOffset = integer(t.mid(slash + 1));
            // The same limits as the offset fields of the main form.
            if (c.startOffset < -720 || c.startOffset > 720 || c.stopOffset < -720 || c.stopOffset > 720)
                c.problem = QStringLiteral("Invalid offset Argument");
            return c;
        }
        if (!hasSlash) {
            c.kind = hasAnd ? RoostCommand::StartTwoPeriods : RoostCommand::StartOnePeriod;
            const int count = hasAnd ? 8 : 4;
            // Where the hours and minutes stand in "20:15-06:30 and 21:00-05:45": the first period
            // fills 0 to 10, " and " takes five characters, so the second begins at 16.
            static const int positions[8] = {0, 3, 6, 9, 16, 19, 22, 25};
            for (int i = 0; i < count; ++i)
                c.fields[i] = piece(t, positions[i]);
            if (!validClock(c.fields[0], c.fields[1]) || !validClock(c.fields[2], c.fields[3]))
                c.problem = QStringLiteral("Invalid period1 Argument");
            else if (hasAnd && (!validClock(c.fields[4], c.fields[5]) || !validClock(c.fields[6], c.fields[7])))
                c.problem = QStringLiteral("Invalid period2 Argument");
            return c;
        }
        return c; // both "and" and "/": no command
    }
    if (command == QLatin1String("start monitoring"))
        c.kind = RoostCommand::StartUngated;
    else if (command == QLatin1String("stop monitoring"))
        c.kind = RoostCommand::StopMonitoring;
    return c;
}
