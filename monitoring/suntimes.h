#pragma once

#include <QDate>
#include <QDateTime>
#include <QString>

class QTimeZone;

// Sunrise and sunset after the Almanac for Computers (1990), zenith 90.83 degrees, in the
// fixed mixture of float and double that every caller relies on for identical results.
// Latitude north positive, longitude east positive, in degrees. The result is in hours after
// 00:00 UT of the given calendar day (0 <= value < 24), or -1 when the sun does not rise (set)
// there on that day.
float calcSunrise(int year, int month, int day, float latitude, float longitude);
float calcSunset(int year, int month, int day, float latitude, float longitude);

// The moment of a sun time of the given day in local time: that day's 00:00 UTC plus the
// whole seconds of the value, with the offset and daylight-saving state valid at that moment.
// Invalid for a day without sunrise or sunset (negative value).
QDateTime sunTimeToLocal(float hoursUt, const QDate &date);
QDateTime sunTimeToZone(float hoursUt, const QDate &date, const QTimeZone &zone);

// "hh:mm" of sunTimeToLocal (seconds dropped), or "--:--" for a day without sunrise or sunset.
QString sunTimeText(float hoursUt, const QDate &date = QDate::currentDate());
