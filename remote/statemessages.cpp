/*
 * Turns plain values of the station into JSON texts, one function for each message. Each function
 * fills a QJsonObject and hands it to text for writing; measured values pass through number first.
 * Nothing is kept from one call to the next. Keys stay in the object even when there is nothing to
 * report, with an empty string, null or a marker such as -1 as their value, so a receiver finds
 * the same set of keys each time.
 */
#include "remote/statemessages.h"
#include "platform/usb/usbdevices.h"
#include "bookkeeping/backupstate.h"

#include <QDateTime>
#include <QJsonDocument>
#include <QJsonObject>
#include <QStringList>

#include <cmath>

namespace statemessages {

namespace {

// Serves for writing dates and also for reading them in micTestResultsJson, so a change here also
// changes which date texts are accepted there.
const QString timeFormat = QStringLiteral("yyyy-MM-dd hh:mm:ss");

QString text(const QJsonObject &o)
{
    // The Qt writer sorts the keys and writes non-finite numbers as null.
    return QString::fromUtf8(QJsonDocument(o).toJson(QJsonDocument::Indented));
}

// Makes the null explicit, so that a reading without a finite value keeps its key.
QJsonValue number(double v)
{
    return std::isfinite(v) ? QJsonValue(v) : QJsonValue(QJsonValue::Null);
}

// Halves round away from zero: -2.25 becomes -22.5, then -23, then -2.3. NaN stays NaN and ends as
// null in number.
double roundTenth(double v)
{
    return std::round(v * 10.0) / 10.0;
}

// The channels whose calibration the state checks, by device set.
int checkedChannels(int usgState)
{
    // An unknown or unusable set is checked as four channels.
    const int channels = usb::channelsOfDeviceSet(usgState);
    // The result bounds an index into the four-element level arrays of recordingStateJson, so it
    // must not exceed 4.
    return channels > 0 ? channels : 4;
}

} // namespace

QString recordingStateJson(const RecordingState &s)
{
    QJsonObject o;
    const bool absolute = s.periodMode == 0;
    const auto period = [](const QTime &a, const QTime &b) {
        return a.toString(QStringLiteral("hh:mm")) + QLatin1Char('-') + b.toString(QStringLiteral("hh:mm"));
    };
    // The period mode decides which keys are filled: mode 0 uses "abs1" and "abs2" for the periods
    // switched on, any other mode uses "rel" alone, for example "-30/15".
    o.insert(QStringLiteral("abs1"), absolute && s.period1On ? period(s.start1, s.stop1) : QString());
    o.insert(QStringLiteral("abs2"), absolute && s.period2On ? period(s.start2, s.stop2) : QString());
    o.insert(QStringLiteral("rel"), absolute ? QString()
                                             : QString::number(s.relativeStart) + QLatin1Char('/') +
                                                   QString::number(s.relativeStop));
    o.insert(QStringLiteral("dir"), s.baseDirectory);
    for (int i = 0; i < 4; ++i)
        o.insert(QStringLiteral("name%1").arg(i + 1), s.names[static_cast<size_t>(i)]);

    QString state;
    QString error;
    QString usgs;
    // The first condition that holds decides. The device errors come before monitoringRunning, so
    // a usgState of -1 or -2 reports an error even while monitoring runs, and usgs stays empty in
    // the error branches up to the last else.
    if (s.usgReinitialising) {
        state = QStringLiteral("error");
        error = s.recorderFailure.isEmpty() ? QStringLiteral("Reinitializing UltraSoundGate(s)") : s.recorderFailure;
    } else if (s.usgState == -1) {
        state = QStringLiteral("error");
        error = QStringLiteral("UltraSoundGate 416Hnbm and 116Hnbm connected");
    } else if (s.usgState == -2) {
        state = QStringLiteral("error");
        error = QStringLiteral("No UltraSoundGate usable by the recorder program connected");
    } else if (s.usgState == 0 && (s.editionType == QLatin1String("R") || !s.disableMonitoringChecks)) {
        // With edition "R" a usgState of 0 ends here regardless of disableMonitoringChecks; other
        // editions can pass on to the last branch, where usgs becomes "0".
        state = QStringLiteral("error");
        error = QStringLiteral("No UltraSoundGates connected");
    } else {
        usgs = QString::number(s.usgState);
        if (s.monitoringRunning) {
            // Calibration is not examined while monitoring runs; it can only turn "off" into
            // "error".
            state = QStringLiteral("on");
        } else {
            // One channel with either level still at its default of -100 or -1 is enough to fail.
            // Channels beyond the device set are left out, so their defaults do no harm.
            bool failing = false;
            for (int i = 0; i < checkedChannels(s.usgState); ++i)
                failing = failing || s.testsigLevels[static_cast<size_t>(i)] == -100.0 ||
                          s.referenceLevels[static_cast<size_t>(i)] == -1.0;
            state = failing ? QStringLiteral("error") : QStringLiteral("off");
            if (failing)
                error = QStringLiteral("Invalid Calibration");
        }
    }
    o.insert(QStringLiteral("state"), state);
    o.insert(QStringLiteral("error"), error);
    o.insert(QStringLiteral("usgs"), usgs);
    return text(o);
}

QString calibrationJson(const ChannelCalibrations &c)
{
    QJsonObject o;
    for (int i = 0; i < 4; ++i) {
        const CalibrationValues &v = c[static_cast<size_t>(i)];
        QJsonObject ch;
        // The three integers travel as strings, while the levels below travel as numbers; a
        // receiver has to read them differently.
        ch.insert(QStringLiteral("cableLength"), QString::number(v.cableLength));
        ch.insert(QStringLiteral("cableType"), QString::number(v.cableType));
        ch.insert(QStringLiteral("integratedRef"), QString::number(v.integratedRef));
        ch.insert(QStringLiteral("referenceFs"), number(v.testsigLevel));
        ch.insert(QStringLiteral("referenceSpl"), number(v.referenceSignalLevel));
        ch.insert(QStringLiteral("triggerLevel"), number(v.triggerLevelThreshold));
        o.insert(QStringLiteral("ch%1").arg(i + 1), ch);
    }
    return text(o);
}

QString fileNumbersJson(const QString &sinceStart, const QString &last24h, const QString &newest)
{
    // Splitting an empty string still gives one empty part, which is why at(0) is valid here and
    // in the date below.
    const QStringList abs = sinceStart.split(QStringLiteral(" / "));
    const QStringList day = last24h.split(QStringLiteral(" / "));
    const auto count = [](const QStringList &parts, int i) {
        // -1 means that there is no count, as distinct from a count of 0: "12 / 7" gives 12, 7, -1
        // and -1.
        if (i >= parts.size() || (i == 0 && parts.at(0).isEmpty()))
            return -1;
        return parts.at(i).toInt(); // not a number: 0
    };
    QJsonObject o;
    for (int i = 0; i < 4; ++i) {
        QJsonObject ch;
        ch.insert(QStringLiteral("abs"), count(abs, i));
        ch.insert(QStringLiteral("24h"), count(day, i));
        o.insert(QStringLiteral("ch%1").arg(i + 1), ch);
    }
    // The date depends on sinceStart alone; last24h has no influence on it.
    o.insert(QStringLiteral("date"), abs.at(0).isEmpty() ? QString() : newest);
    return text(o);
}

QString micTestJson(bool enabled, bool atStart, const QTime &time)
{
    QJsonObject o;
    // A disabled test never reports a start-up run, whatever atStart says.
    o.insert(QStringLiteral("atstart"), atStart && enabled);
    o.insert(QStringLiteral("state"), enabled ? QStringLiteral("enabled") : QStringLiteral("disabled"));
    o.insert(QStringLiteral("time"), time.toString(QStringLiteral("hh:mm")));
    return text(o);
}

QString micTestResultsJson(const QString &levels, const QString &date, const std::array<double, 4> &corrected)
{
    const QStringList parts = levels.split(QLatin1Char(';'));
    QJsonObject o;
    for (int i = 0; i < 4; ++i) {
        QJsonObject ch;
        // The test for empty levels is needed because the split still gives one part, which would
        // read as a level of 0 for the first channel.
        if (levels.isEmpty() || i >= parts.size() || parts.at(i) == QLatin1String("-")) {
            ch.insert(QStringLiteral("abs"), QJsonValue::Null);
            ch.insert(QStringLiteral("rel"), QJsonValue::Null);
        } else {
            // replace changes the string in place, so it works on a copy of the list's entry. It
            // lets a decimal comma read as a point.
            QString part = parts.at(i);
            const double v = part.replace(QLatin1Char(','), QLatin1Char('.')).toDouble();
            ch.insert(QStringLiteral("abs"), number(roundTenth(v)));
            // The difference is taken before rounding: -20.04 against -18.48 gives -1.56 and thus
            // -1.6, while the rounded -20.0 would give -1.5.
            ch.insert(QStringLiteral("rel"), number(roundTenth(v - corrected[static_cast<size_t>(i)])));
        }
        o.insert(QStringLiteral("ch%1").arg(i + 1), ch);
    }
    // Reading the date and writing it again acts as a check: text that does not fit timeFormat
    // becomes an empty string.
    const QDateTime when = QDateTime::fromString(date, timeFormat);
    o.insert(QStringLiteral("date"), when.isValid() ? when.toString(timeFormat) : QString());
    return text(o);
}

QString meteoroJson(const QString &editionType, int mode, double temperature, double precipitation,
                    const QString &wmo)
{
    // Edition "R" overrides the arguments, so readings passed in for it do not reach the message.
    const bool r = editionType == QLatin1String("R");
    QJsonObject o;
    o.insert(QStringLiteral("mode"), r ? -1 : mode);
    o.insert(QStringLiteral("prec"), r ? QJsonValue(QJsonValue::Null) : number(precipitation));
    o.insert(QStringLiteral("temp"), r ? QJsonValue(QJsonValue::Null) : number(temperature));
    o.insert(QStringLiteral("wmo"), r ? QStringLiteral("XX") : wmo);
    return text(o);
}

QString batteryJson(float mpt, float mpy, float ppv, float v, float yt, float yy)
{
    QJsonObject o;
    // Widening a float to double keeps its exact value, so 12.3f appears with extra digits, about
    // 12.3000002.
    o.insert(QStringLiteral("mpt"), number(double(mpt)));
    o.insert(QStringLiteral("mpy"), number(double(mpy)));
    o.insert(QStringLiteral("ppv"), number(double(ppv)));
    o.insert(QStringLiteral("v"), number(double(v)));
    o.insert(QStringLiteral("yt"), number(double(yt)));
    o.insert(QStringLiteral("yy"), number(double(yy)));
    return text(o);
}

QString backupJson(bool backupDrivePresent, double freeGiBD, bool enabled, const QTime &time,
                   const QDateTime &lastBackup)
{
    // A missing drive is reported before the free space is looked at. The space test is written as
    // a negated "greater than", so NaN counts as no space, and so does exactly the minimum.
    QString error;
    if (!backupDrivePresent)
        error = QStringLiteral("No Backup Drive D:/ inserted");
    else if (!(freeGiBD > backupstate::minimumFreeGiB))
        error = QStringLiteral("No free Disc Space on Backup Drive D:/");
    QJsonObject o;
    o.insert(QStringLiteral("error"), error);
    o.insert(QStringLiteral("lastdate"), lastBackup.isValid() ? lastBackup.toString(timeFormat) : QString());
    // An error outranks the switch: even a disabled backup reports "error" when the drive is
    // missing or full.
    o.insert(QStringLiteral("state"), !error.isEmpty() ? QStringLiteral("error")
                                      : enabled        ? QStringLiteral("enabled")
                                                       : QStringLiteral("disabled"));
    o.insert(QStringLiteral("time"), time.toString(QStringLiteral("hh:mm")));
    return text(o);
}

QString cellularStateJson(int state, const QString &provider, const QString &dataClass, int signal,
                          const QString &error)
{
    static const char *const names[] = {"connected", "disconnected", "disconnecting", "connecting"};
    // The range is tested before names is indexed; each value outside 0 to 3 ends as "error".
    const QString s = state >= 0 && state <= 3 ? QString::fromLatin1(names[state]) : QStringLiteral("error");
    const bool connected = state == 0;
    const bool failed = s == QLatin1String("error");
    QJsonObject o;
    o.insert(QStringLiteral("dataclass"), connected ? dataClass : QString());
    o.insert(QStringLiteral("error"), failed ? error : QString());
    o.insert(QStringLiteral("provider"), connected ? provider : QString());
    // Unlike provider and dataclass, the signal is also reported while disconnected or changing
    // state; only an error sets it to 0.
    o.insert(QStringLiteral("signal"), failed ? 0 : signal);
    o.insert(QStringLiteral("state"), s);
    return text(o);
}

QString wifiStateJson(int state, const QString &ssid, const QString &error, const QString &generationCode)
{
    QString err;
    // State 0 builds its own text and ignores the error argument. States 4 and 5 leave err empty,
    // and the remaining states pass error on.
    if (state == 0) {
        // Any code other than "2R" and "R" is reported as "3R".
        const QString kind = generationCode == QLatin1String("2R")  ? QStringLiteral("2R")
                             : generationCode == QLatin1String("R") ? QStringLiteral("R")
                                                                    : QStringLiteral("3R");
        err = QStringLiteral("WIFI-Hotspot Error: WIFI not available for Vigil ") + kind;
    } else if (state != 4 && state != 5) {
        err = error;
    }
    QJsonObject o;
    o.insert(QStringLiteral("error"), err);
    // The key stays with an empty value, so the shape of the message does not change.
    o.insert(QStringLiteral("pw"), QString());
    o.insert(QStringLiteral("ssid"), ssid);
    o.insert(QStringLiteral("state"), state == 4   ? QStringLiteral("on")
                                      : state == 5 ? QStringLiteral("off")
                                                   : QStringLiteral("error"));
    return text(o);
}

} // namespace statemessages
