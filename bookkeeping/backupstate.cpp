/*
 * Reports the backup's state as indented JSON, in which an error outranks the enabled flag and a
 * missing drive outranks a full one.
 */
#include "bookkeeping/backupstate.h"

#include <QJsonDocument>
#include <QJsonObject>

namespace backupstate {

QByteArray json(bool enabled, const QTime &time, const QDateTime &lastBackup, bool drivePresent,
                double freeGiB)
{
    QString error;
    if (!drivePresent)
        error = QStringLiteral("No Backup Drive D:/ inserted");
    else if (!(freeGiB > minimumFreeGiB))
        error = QStringLiteral("No free Disc Space on Backup Drive D:/");
    QJsonObject o;
    o.insert(QStringLiteral("state"), !error.isEmpty() ? QStringLiteral("error")
                                      : enabled        ? QStringLiteral("enabled")
                                                       : QStringLiteral("disabled"));
    o.insert(QStringLiteral("time"), time.toString(QStringLiteral("hh:mm")));
    o.insert(QStringLiteral("lastdate"),
             lastBackup.isNull() ? QString() : lastBackup.toString(QStringLiteral("yyyy-MM-dd hh:mm:ss")));
    o.insert(QStringLiteral("error"), error);
    return QJsonDocument(o).toJson(QJsonDocument::Indented);
}

} // namespace backupstate
