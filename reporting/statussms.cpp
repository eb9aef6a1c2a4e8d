/*
 * Turns a station snapshot into the text of the status SMS, and judges the SIM label and the
 * receiver list before anything is sent. Small functions format the single values, one list fixes
 * their order, and both the labelled and the CSV form are built from that list. Nothing here keeps
 * state, so the functions can be called in any order.
 */
#include "reporting/statussms.h"

#include <QDateTime>

#include <cmath>

namespace statussms {

namespace {

QString hhmm(const QTime &t)
{
    return t.toString(QStringLiteral("HH:mm"));
}

} // namespace

QString monitoring(const statusmail::StationState &s)
{
    // The order of the cases decides: a stopped station reports "stopped" whatever its times are,
    // and with delays in use the two period switches are not looked at.
    if (!s.monitoringRunning)
        return QStringLiteral("stopped");
    if (s.timesMode == 1)
        return QStringLiteral("%1/%2").arg(s.sunsetDelay).arg(s.sunriseDelay);
    const QString p1 = hhmm(s.start0) + QLatin1Char('-') + hhmm(s.stop0);
    const QString p2 = hhmm(s.start1) + QLatin1Char('-') + hhmm(s.stop1);
    if (s.period1On && s.period2On)
        return p1 + QStringLiteral(" and ") + p2;
    if (s.period1On)
        return p1;
    if (s.period2On)
        return p2;
    return QStringLiteral("ungated");
}

QString referenceLevels(const QString &value, const std::array<double, 4> &expected)
{
    return statusmail::referenceLevels(value, expected, QStringLiteral("/"));
}

QString dateText(const QString &text, bool csv)
{
    // Empty or differently formatted text gives an invalid QDateTime and so "N/A". Both output
    // forms drop the seconds.
    const QDateTime t = QDateTime::fromString(text, QStringLiteral("yyyy-MM-dd hh:mm:ss"));
    if (!t.isValid())
        return QStringLiteral("N/A");
    return t.toString(csv ? QStringLiteral("yyyyMMdd hh:mm") : QStringLiteral("dd.MM.yy hh:mm"));
}

QString signalLevel(const QString &simLabel, int strength)
{
    static const std::pair<const char *, const char *> codes[] = {
        {"No cellular\nnetwork connection", "0"}, {"Modem\nnot available", "MNA"},
        {"Modem\nturned off", "MTO"},             {"SIM locked", "LOS"},
        {"No SIM inserted", "NOS"},               {"SIM account\nnot active", "NAS"}};
    // The first text found inside the label wins, so "SIM locked" gives "LOS" even when the
    // strength is 60. The line breaks belong to the compared texts; a label worded or wrapped
    // differently falls through to the number.
    for (const auto &code : codes) {
        if (simLabel.contains(QLatin1String(code.first)))
            return QLatin1String(code.second);
    }
    return QString::number(strength);
}

QString online(bool online, const QString &cellularStatus, const QString &dataClass)
{
    if (!online)
        return QStringLiteral("off");
    // Online without a connected mobile link means that something else carries the traffic, and
    // all of that is reported as "LAN".
    if (cellularStatus != QLatin1String("Connected"))
        return QStringLiteral("LAN");
    return dataClass;
}

QString battery(float voltage)
{
    // NaN stands for no reading. Otherwise two decimals with a point in any locale: 12.6 gives
    // "12.60".
    if (std::isnan(voltage))
        return QStringLiteral("N/A");
    return QString::number(double(voltage), 'f', 2);
}

QStringList values(const statusmail::StationState &s, const QString &credit, bool csv)
{
    // The position is the meaning: text() pairs these values with its labels by index, so a value
    // added or moved here needs the same change there. The file counts are copied first because
    // remove() changes the string it is called on.
    return {s.stationId,
            monitoring(s),
            referenceLevels(s.reflevelLastValue, s.expectedLevels),
            dateText(s.reflevelLastDate, csv),
            dateText(s.filesLastDate, csv),
            QString(s.filesLast24h).remove(QLatin1Char(' ')),
            QString(s.filesSinceStart).remove(QLatin1Char(' ')),
            QString::number(s.freeC, 'f', 3),
            QString::number(s.freeD, 'f', 3),
            signalLevel(s.simLabel, s.signalStrength),
            online(s.internetOnline, s.cellularStatus, s.cellularDataClass),
            statusmail::hotspotStatus(s.wifiState),
            credit.isEmpty() ? QStringLiteral("N/A") : credit,
            battery(s.batteryVoltage)};
}

QString text(const statusmail::StationState &s, const QString &credit, bool humanReadable)
{
    QStringList v = values(s, credit, !humanReadable);
    if (humanReadable) {
        static const char *const labels[] = {"ID:",  "MON:", "LRL:", "LRD:", "LFD:", "F24:",  "FT:",
                                             "FC:",  "FD:",  "SL:",  "WWW:", "WIFI:", "CC:", "BV:"};
        QStringList lines;
        // The loop runs over the values, so a value without a label would read past the end of the
        // array.
        for (int i = 0; i < v.size(); ++i)
            lines << QLatin1String(labels[i]) + v.at(i);
        return lines.join(QLatin1Char('\n'));
    }
    // A ";" inside a value would shift every later field; the reader counts on fourteen.
    QString t;
    // Each value is followed by ";", the last one too, so a reader that splits there gets an empty
    // piece at the end. The loop variable is a copy because replace() works in place.
    for (QString value : v)
        t += value.replace(QLatin1Char(';'), QLatin1Char(',')) + QLatin1Char(';');
    return t;
}

ModemCondition modemCondition(const QString &simLabel)
{
    // The same two texts stand in the table of signalLevel(); a changed label has to be changed in
    // both places.
    if (simLabel.contains(QLatin1String("No cellular\nnetwork connection")) ||
        simLabel.contains(QLatin1String("Modem\nnot available")))
        return ModemCondition::NoNetwork;
    return statusmail::modemUsable(simLabel) ? ModemCondition::Ready : ModemCondition::Problem;
}

ReceiverCheck checkReceivers(const QString &text, QString *cleaned)
{
    if (text.isEmpty())
        return ReceiverCheck::Empty;
    QString t = text;
    // One trailing ";" is allowed: "+1;+2;" is cleaned to "+1;+2". "+1;;+2" has an empty part and
    // is invalid, and so is ";" alone, which leaves one empty part. Spaces are not trimmed, so
    // "+1; +2" fails as well.
    if (t.endsWith(QLatin1Char(';')))
        t.chop(1);
    for (const QString &part : t.split(QLatin1Char(';'))) {
        if (part.isEmpty() || !part.startsWith(QLatin1Char('+')))
            return ReceiverCheck::Invalid;
    }
    // Written only on success and only when asked for; after a failure the caller's string is
    // unchanged.
    if (cleaned)
        *cleaned = t;
    return ReceiverCheck::Ok;
}

QString receiverWarning(ReceiverCheck check)
{
    switch (check) {
    case ReceiverCheck::Empty:
        return QStringLiteral("Empty SMS Receiver Number!");
    case ReceiverCheck::Invalid:
        return QStringLiteral("Empty or invalid SMS Receiver Number!");
    case ReceiverCheck::Ok:
        break;
    }
    return QString();
}

} // namespace statussms
