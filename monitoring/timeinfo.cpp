/*
 * Packs two finished time texts, the coordinates and the zone's state into one JSON object and
 * returns it as UTF-8 bytes.
 */
#include "monitoring/timeinfo.h"

#include <QJsonDocument>
#include <QJsonObject>

QByteArray timeInfoMessage(const QString &sunset, const QString &sunrise, double longitude, double latitude,
                           const QDateTime &now, const QTimeZone &zone)
{
    QJsonObject o;
    o.insert(QStringLiteral("set"), sunset);
    o.insert(QStringLiteral("rise"), sunrise);
    o.insert(QStringLiteral("long"), longitude);
    o.insert(QStringLiteral("lat"), latitude);
    // Daylight flag and zone name are both taken at the same moment, so they can't contradict each
    // other around a clock change.
    o.insert(QStringLiteral("daylightsaving"), zone.isDaylightTime(now));
    o.insert(QStringLiteral("timezone"), zone.displayName(now));
    return QJsonDocument(o).toJson(QJsonDocument::Indented);
}
