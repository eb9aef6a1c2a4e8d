/*
 * Builds the record of one status run from plain input values, turning them into the codes and
 * texts the portal shows. collectRoostStatus fills the record with the help of small functions
 * that put fixed texts in place of missing values; it touches no widget and no database. Counts
 * and sums are not copied: pointTo aims the record's pointers at the caller's PortalSyncCache, so
 * what the status worker writes through them is there for the next run. The cache must therefore
 * outlive the record and its copies.
 */
#include "portal/roostrecord.h"

#include <QStringList>
#include <QtMath>

namespace {

// Sent as the time of the last reference or the last file when the inputs have none.
const QString noDate = QStringLiteral("1000-01-01 00:00:00");

QString periodText(bool on, const QTime &start, const QTime &stop)
{
    // A period that is off gives an empty text, whatever its times are.
    if (!on)
        return QString();
    return start.toString(QStringLiteral("HH:mm")) + QStringLiteral(" - ") + stop.toString(QStringLiteral("HH:mm"));
}

bool editionWithoutSensors(const QString &vigilType)
{
    return vigilType == QLatin1String("R") || vigilType == QLatin1String("init");
}

QString conditionText(const QString &vigilType, double value)
{
    // The edition is asked before the value: without sensors even a valid number is reported as
    // not available.
    if (editionWithoutSensors(vigilType))
        return QStringLiteral("Not available");
    if (qIsNaN(value))
        return QStringLiteral("NAN");
    return QString::number(value, 'g', 6);
}

} // namespace

// Copies of the record share these pointers, so a write through any copy changes the cache itself.
void RoostStatusRecord::pointTo(PortalSyncCache &cache)
{
    countCondition = &cache.countCondition;
    sumTemperature = &cache.sumTemperature;
    sumPrecipitation = &cache.sumPrecipitation;
    countReference = &cache.countReference;
    sumReference = &cache.sumReference;
    countAcoustic24 = &cache.countAcoustic24;
    sumAcoustic24 = &cache.sumAcoustic24;
    sumAcousticLast24 = &cache.sumAcousticLast24;
    countAcoustic = &cache.countAcoustic;
    sumAcoustic = &cache.sumAcoustic;
    countAcoustic2 = &cache.countAcoustic2;
    sumAcoustic2 = &cache.sumAcoustic2;
    countAcoustic3 = &cache.countAcoustic3;
    sumAcoustic3 = &cache.sumAcoustic3;
    countAcoustic4 = &cache.countAcoustic4;
    sumAcoustic4 = &cache.sumAcoustic4;
}

// One null pointer is enough for false. The status worker then refuses the run, because the syncs
// use the pointers without a check of their own.
bool RoostStatusRecord::hasCache() const
{
    return countCondition && sumTemperature && sumPrecipitation && countReference && sumReference &&
           countAcoustic24 && sumAcoustic24 && sumAcousticLast24 && countAcoustic && sumAcoustic && countAcoustic2 &&
           sumAcoustic2 && countAcoustic3 && sumAcoustic3 && countAcoustic4 && sumAcoustic4;
}

RoostStatusRecord collectRoostStatus(const RoostStatusInputs &in, PortalSyncCache &cache)
{
    RoostStatusRecord r;
    r.database = in.database;
    r.IP = in.hotspotIp;
    // Started (4) is sent as "1", stopped (5) as "0" and every other state as "2".
    r.WIFI = in.wifiState == 5 ? QStringLiteral("0") : in.wifiState == 4 ? QStringLiteral("1") : QStringLiteral("2");
    r.monitoring = in.monitoringRunning ? QStringLiteral("1") : QStringLiteral("0");
    // Any other mode leaves both period texts empty.
    if (in.periodMode == 0) {
        r.periode1 = periodText(in.period1On, in.start1, in.stop1);
        r.periode2 = periodText(in.period2On, in.start2, in.stop2);
    } else if (in.periodMode == 1) {
        r.periode1 = QStringLiteral("relative to sun (%1/%2)").arg(in.startOffset).arg(in.stopOffset);
        r.periode2 = in.periodSummary;
    }
    r.lastref_time = in.reflevelLastDate.isEmpty() || in.reflevelLastDate == QLatin1String("Not available")
                         ? noDate
                         : in.reflevelLastDate;
    r.lastref_value = in.reflevelLastValue.isEmpty() ? QStringLiteral("NAN") : in.reflevelLastValue;
    r.lastfile_time =
        in.filesLastDate.isEmpty() || in.filesLastDate == QLatin1String("N/A") ? noDate : in.filesLastDate;
    r.last_24 = in.filesLast24h;
    r.condition_log = editionWithoutSensors(in.vigilType) ? QStringLiteral("2") : QStringLiteral("3");
    r.intervall_log = QStringLiteral("600");
    r.current_temp = conditionText(in.vigilType, in.temperature);
    r.current_rain = conditionText(in.vigilType, in.precipitation);

    // The first label text that names an unusable modem or SIM decides.
    static const struct
    {
        const char *text;
        const char *type;
    } unusable[] = {{"Modem\nnot available", "MNA"}, {"Modem\nturned off", "MTO"}, {"SIM locked", "LOS"},
                    {"No SIM inserted", "NOS"}, {"SIM account\nnot active", "NAS"}};
    r.signal_strength = QString::number(in.signalStrength);
    r.signal_type = in.dataClass;
    // This text overrules the table above: when the label contains it, signal strength and data
    // class are sent as they are, even if one of the listed texts is there too.
    if (!in.simStatus.contains(QStringLiteral("No cellular\nnetwork connection"))) {
        for (const auto &u : unusable) {
            if (in.simStatus.contains(QLatin1String(u.text))) {
                r.signal_strength = QStringLiteral("-1");
                r.signal_type = QLatin1String(u.type);
                break;
            }
        }
    }

    r.condition_log_filename = in.baseDirectory + QStringLiteral("conditionlog.txt");
    // A calibrated level of -100, the default of the inputs, makes the reference 0 whatever the
    // corrected level says: calibrated -100 and corrected 12 give 0.
    const auto refValue = [&in](size_t i) {
        return in.calibratedTestsigLevel[i] == -100 ? 0.0 : in.correctedTestsigLevel[i];
    };
    r.refValue = refValue(0);
    r.refValue2 = refValue(1);
    r.refValue3 = refValue(2);
    r.refValue4 = refValue(3);
    r.referenceFolder = in.baseDirectory + QStringLiteral("reference.txt");
    // The base ends with a slash, so "D:/x/" and the name "a" give "D:/x/a/".
    r.basedirectory = in.baseDirectory + in.names[0] + QLatin1Char('/');
    r.basedirectory2 = in.baseDirectory + in.names[1] + QLatin1Char('/');
    r.basedirectory3 = in.baseDirectory + in.names[2] + QLatin1Char('/');
    r.basedirectory4 = in.baseDirectory + in.names[3] + QLatin1Char('/');
    r.pointTo(cache);
    r.mutexReference = false;
    r.teleNumber = in.mobileNumberLabel.contains(QStringLiteral("Information not available")) ? QString()
                                                                                               : in.mobileNumberLabel;
    // 200 is sent as one channel. Other states go out unchanged, negative ones too, and the status
    // worker reads them as a channel count.
    r.channelNumber = in.usgState == 200 ? 1 : in.usgState;
    r.channelNames = QStringList{in.names[0], in.names[1], in.names[2], in.names[3]}.join(QLatin1Char(';'));
    r.roostPassword = in.roostPassword;
    r.roostPasswordKnown = in.roostPasswordKnown;
    r.roostType = in.roostMode;
    return r;
}
