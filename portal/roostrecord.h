#pragma once

#include <QMetaType>
#include <QString>
#include <QTime>

#include <array>

// What the status worker last knew of the per-station portal tables. A count of -1 means
// "read it from the database first". Lives in the main window; after construction only the
// status worker reads and writes it.
struct PortalSyncCache
{
    qint64 countCondition = -1;
    double sumTemperature = 0;
    double sumPrecipitation = 0;
    qint64 countReference = -1;
    double sumReference = 0;
    qint64 countAcoustic24 = -1;
    qint64 sumAcoustic24 = 0;
    qint64 sumAcousticLast24 = 0;
    qint64 countAcoustic = -1;
    double sumAcoustic = 0;
    qint64 countAcoustic2 = -1;
    double sumAcoustic2 = 0;
    qint64 countAcoustic3 = -1;
    double sumAcoustic3 = 0;
    qint64 countAcoustic4 = -1;
    double sumAcoustic4 = 0;
};

// The 48 values of one status run, in the order the portal worker takes them. Texts are the
// forms the portal shows; the pointers point into the main window's PortalSyncCache.
struct RoostStatusRecord
{
    int database = 2;
    QString IP;
    QString WIFI;
    QString monitoring;
    QString periode1;
    QString periode2;
    QString lastref_time;
    QString lastref_value;
    QString lastfile_time;
    QString last_24;
    QString condition_log;
    QString intervall_log;
    QString current_temp;
    QString current_rain;
    QString signal_strength;
    QString signal_type;
    QString condition_log_filename;
    qint64 *countCondition = nullptr;
    double *sumTemperature = nullptr;
    double *sumPrecipitation = nullptr;
    double refValue = 0;
    double refValue2 = 0;
    double refValue3 = 0;
    double refValue4 = 0;
    QString referenceFolder;
    qint64 *countReference = nullptr;
    double *sumReference = nullptr;
    QString basedirectory;
    QString basedirectory2;
    QString basedirectory3;
    QString basedirectory4;
    qint64 *countAcoustic24 = nullptr;
    qint64 *sumAcoustic24 = nullptr;
    qint64 *sumAcousticLast24 = nullptr;
    qint64 *countAcoustic = nullptr;
    double *sumAcoustic = nullptr;
    qint64 *countAcoustic2 = nullptr;
    double *sumAcoustic2 = nullptr;
    qint64 *countAcoustic3 = nullptr;
    double *sumAcoustic3 = nullptr;
    qint64 *countAcoustic4 = nullptr;
    double *sumAcoustic4 = nullptr;
    bool mutexReference = false;
    QString teleNumber;
    int channelNumber = 0;
    QString channelNames;
    QString roostPassword;
    // False while the portal password is not known (its credential-store read failed or has not
    // come back): the station's row then keeps the password it has, never an empty or default one.
    bool roostPasswordKnown = false;
    int roostType = 1;

    // Points the 16 cache fields at the members of cache.
    void pointTo(PortalSyncCache &cache);
    // Whether every cache pointer is set.
    bool hasCache() const;
};
Q_DECLARE_METATYPE(RoostStatusRecord)

// What the main window knows when it collects a status record.
struct RoostStatusInputs
{
    int database = 2;
    QString hotspotIp;
    int wifiState = 5; // 4 started, 5 stopped, anything else not usable
    bool monitoringRunning = false;
    int periodMode = 0; // 0 absolute periods, 1 relative to the sun
    bool period1On = false;
    QTime start1, stop1;
    bool period2On = false;
    QTime start2, stop2;
    int startOffset = 0;
    int stopOffset = 0;
    QString periodSummary; // label_83
    QString reflevelLastDate;
    QString reflevelLastValue;
    QString filesLastDate;
    QString filesLast24h;
    QString vigilType;
    double temperature = 0;
    double precipitation = 0;
    QString simStatus; // label_SimStatus
    int signalStrength = 0;
    QString dataClass;
    QString baseDirectory; // ends with "/"
    std::array<QString, 4> names;
    std::array<double, 4> calibratedTestsigLevel{{-100, -100, -100, -100}};
    std::array<double, 4> correctedTestsigLevel{{0, 0, 0, 0}};
    QString mobileNumberLabel;
    int usgState = 0;
    QString roostPassword;
    bool roostPasswordKnown = false;
    int roostMode = 1;
};

// The status record as the portal expects it, with its cache pointers aimed at cache.
RoostStatusRecord collectRoostStatus(const RoostStatusInputs &in, PortalSyncCache &cache);
