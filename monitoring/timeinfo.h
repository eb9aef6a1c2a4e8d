#pragma once

#include <QByteArray>
#include <QDateTime>
#include <QString>
#include <QTimeZone>

// The "timeinfo" message for MQTT clients: today's local sunset and sunrise ("hh:mm"), the
// station location and the clock's time zone at the given moment, as indented JSON.
QByteArray timeInfoMessage(const QString &sunset, const QString &sunrise, double longitude, double latitude,
                           const QDateTime &now, const QTimeZone &zone = QTimeZone::systemTimeZone());
