/*
 * Computes sunrise or sunset as hours of UT for one day and place, and turns such a value into a
 * date and time or a text. Both public calculations share sunTime and differ only in its rise
 * flag. A value of -1 stands for no event; the conversions turn it into an invalid QDateTime,
 * which ends as "--:--" in the text. Changing a float to a double, or the grouping of a sum, can
 * shift results.
 */
#include "monitoring/suntimes.h"

#include <QTimeZone>

#include <cmath>

namespace {

constexpr double D = 0.017453292519943295; // pi / 180
constexpr double D2 = 0.03490658503988659; // 2 pi / 180
constexpr double R = 57.29577951308232;    // 180 / pi
// Altitude -0.83 degrees (refraction and the sun's radius) in radians; its sine is taken in double.
constexpr double Altitude = -0.014486232791552934;

// Every line keeps its own precision on purpose: float unless a double is written out.
float sunTime(int year, int month, int day, float latitude, float longitude, bool rise)
{
    const float lngHour = float(double(longitude) / 15.0);

    // Day of the year; every fourth year is a leap year (no century rule).
    const float n1 = float(275 * month / 9);
    // Integer division makes n2 0 in January and February and 1 from March on; n3 is 1 in a leap
    // year, else 2. For 1 March that gives 91 - 2 + 1 - 30 = 60, or 61 in a leap year.
    const float n2 = float((month + 9) / 12);
    const float n3 = float(1.0 + std::floor((double(year - 4 * (year / 4)) + 2.0) / 3.0));
    const float n = ((n1 - n3 * n2) + float(day)) - 30.0f;

    // Estimates the event at 6 or 18 h local time and shifts it by longitude, one hour per 15
    // degrees, to get the day fraction for the sun's position.
    const float t = n + ((rise ? 6.0f : 18.0f) - lngHour) / 24.0f;
    const float meanAnomaly = float(double(t) * 0.9856 - 3.289);
    const float trueLongitude = float(std::fmod(
        ((1.916 * std::sin(meanAnomaly * D) + meanAnomaly) + 0.020 * std::sin(meanAnomaly * D2)) + 282.634,
        360.0));
    // Between -90 and 90; the quadrant adjustment below makes a shift into 0..360 unnecessary.
    const float rightAscension =
        float(std::fmod(std::atan(0.91764 * std::tan(trueLongitude * D)) * R, 360.0));

    const float sinDec = float(0.39782 * std::sin(trueLongitude * D));
    const float cosDec = std::cos(std::asin(sinDec));
    const float cosH =
        float((std::sin(Altitude) - sinDec * std::sin(latitude * D)) / (cosDec * std::cos(latitude * D)));
    // Outside -1 to 1 acos has no result: above 1 the sun stays below the horizon that day, below
    // -1 it stays above. Both cases return the same mark.
    if (cosH > 1.0f || cosH < -1.0f)
        return -1.0f;

    // atan loses the quadrant, so the right ascension is moved into that of the true longitude:
    // for 200 degrees atan gives about 18.5, and 180 - 0 + 18.5 = 198.5. Dividing by 15 turns
    // degrees into hours.
    const float raHours =
        ((std::floor(trueLongitude / 90.0f) * 90.0f - std::floor(rightAscension / 90.0f) * 90.0f) +
         rightAscension) /
        15.0f;
    // Sunrise lies before noon, so its angle is taken from 360: an acos of 90 degrees gives 18 h
    // for sunrise and 6 h for sunset.
    const float hourAngle = rise ? float(360.0 - double(std::acos(cosH)) * R) / 15.0f
                                 : float(double(std::acos(cosH)) * R) / 15.0f;
    const float localMeanTime = float(double(raHours + hourAngle) - double(t) * 0.06571 - 6.622);
    // fmod keeps the sign of its first argument, so -3 stays -3 and needs 24 added to become 21.
    float ut = float(std::fmod(double(localMeanTime - lngHour), 24.0));
    if (ut < 0.0f)
        ut = float(double(ut) + 24.0);
    return ut;
}

QDateTime sunTimeUtc(float hoursUt, const QDate &date)
{
    // Must come before the arithmetic, or the mark -1 would turn into 23:00 of the previous day.
    if (hoursUt < 0.0f || !date.isValid())
        return QDateTime();
    const float seconds = hoursUt * 3600.0f;
    // Fractions of a second are cut off, not rounded: 5.5 hours become 19800 s, that is 05:30:00
    // UTC.
    return QDateTime(date, QTime(0, 0), Qt::UTC).addSecs(qint64(std::trunc(seconds)));
}

} // namespace

float calcSunrise(int year, int month, int day, float latitude, float longitude)
{
    return sunTime(year, month, day, latitude, longitude, true);
}

float calcSunset(int year, int month, int day, float latitude, float longitude)
{
    return sunTime(year, month, day, latitude, longitude, false);
}

QDateTime sunTimeToLocal(float hoursUt, const QDate &date)
{
    return sunTimeUtc(hoursUt, date).toLocalTime();
}

QDateTime sunTimeToZone(float hoursUt, const QDate &date, const QTimeZone &zone)
{
    return sunTimeUtc(hoursUt, date).toTimeZone(zone);
}

QString sunTimeText(float hoursUt, const QDate &date)
{
    const QDateTime local = sunTimeToLocal(hoursUt, date);
    return local.isValid() ? local.toString(QStringLiteral("hh:mm")) : QStringLiteral("--:--");
}
