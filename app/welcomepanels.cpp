/*
 * Supplies the welcome page's panels with disk figures, picture paths, time texts and the channel
 * rule of the microphone test. readDiskSpaces() fills the structure that discSpaceJson() turns
 * into a message; the other functions depend on their arguments alone.
 */
#include "app/welcomepanels.h"

#include "platform/drives/drives.h"

#include <QJsonDocument>
#include <QJsonObject>
#include <QJsonValue>

#include <cmath>

namespace welcome {

DiskSpaces readDiskSpaces()
{
    DiskSpaces d;
    d.freeC = freeDiskSpaceC();
    d.totalC = totalDiskSpaceC();
    d.backupDrivePresent = drives::driveSpace(QLatin1Char('D')).present;
    // Without the drive, freeD and totalD keep their NaN defaults, so check backupDrivePresent
    // before using them.
    if (d.backupDrivePresent) {
        d.freeD = freeDiskSpaceD();
        d.totalD = totalDiskSpaceD();
    }
    return d;
}

// Joins stem and colour suffix: state 1 with the disk stem gives
// ":/images/DiskSpaceBoldEdit_orange.png". Negative states and those above 2 get the grey picture.
static QString pictureByState(const QString &stem, int state)
{
    switch (state) {
    case 0:
        return stem + QStringLiteral("_green.png");
    case 1:
        return stem + QStringLiteral("_orange.png");
    case 2:
        return stem + QStringLiteral("_red.png");
    default:
        return stem + QStringLiteral("_gray.png");
    }
}

QString diskPicture(int state)
{
    return pictureByState(QStringLiteral(":/images/DiskSpaceBoldEdit"), state);
}

QString filesPicture(int state)
{
    return pictureByState(QStringLiteral(":/images/FileBold"), state);
}

QString micTestPicture(int state)
{
    return pictureByState(QStringLiteral(":/images/MicBoldEdit"), state);
}

QString relativeTimeText(const QDateTime &time, const QDateTime &now)
{
    // Calendar dates decide, not elapsed hours: at 00:00:10, a time twenty seconds earlier reads
    // "Yesterday 23:59:50". Dates after today get the full form.
    if (time.date() == now.date())
        return QStringLiteral("Today ") + time.toString(QStringLiteral("hh:mm:ss"));
    if (time.date() == now.date().addDays(-1))
        return QStringLiteral("Yesterday ") + time.toString(QStringLiteral("hh:mm:ss"));
    return time.toString(QStringLiteral("yyyy-MM-dd hh:mm:ss"));
}

// Within 1 to 4 and 201 to 204 the last digit is the number of channels enabled, counted from
// channel 1: 203 enables 1, 2 and 3 but not 4. The values 100 and 210 enable all four; others,
// such as 0 or 200, enable none.
bool micTestChannelEnabled(int usgState, int channel)
{
    const bool all = usgState == 4 || usgState == 100 || usgState == 204 || usgState == 210;
    switch (channel) {
    case 1:
        return (usgState >= 1 && usgState <= 4) || (usgState >= 201 && usgState <= 204) || usgState == 100 ||
               usgState == 210;
    case 2:
        return (usgState >= 2 && usgState <= 4) || (usgState >= 202 && usgState <= 204) || usgState == 100 ||
               usgState == 210;
    case 3:
        return usgState == 3 || usgState == 203 || all;
    case 4:
        return all;
    default:
        return false;
    }
}

QString discSpaceJson(const DiskSpaces &d)
{
    // QJsonObject keeps its keys sorted: freeC, freeD, totalC, totalD.
    QJsonObject o;
    o.insert(QStringLiteral("freeC"), d.freeC);
    o.insert(QStringLiteral("totalC"), d.totalC);
    // An absent drive keeps its keys with null values, so the object has the same four keys either
    // way.
    o.insert(QStringLiteral("freeD"),
             d.backupDrivePresent ? QJsonValue(d.freeD) : QJsonValue(QJsonValue::Null));
    o.insert(QStringLiteral("totalD"),
             d.backupDrivePresent ? QJsonValue(d.totalD) : QJsonValue(QJsonValue::Null));
    return QString::fromUtf8(QJsonDocument(o).toJson(QJsonDocument::Indented));
}

} // namespace welcome
