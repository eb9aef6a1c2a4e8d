/*
 * Does the portal's database work: one status run or one command poll at a time, held apart by the
 * mutex. process opens a connection and lets a StatusRun write the station's row, bring the tables
 * into shape and then bring the data tables level with the local logs and recordings. The counts
 * and sums in the record's cache tell what a table already holds; a sync whose write fails sets
 * its count to -1, so that the next run asks the database. The statements go through Statements,
 * which gathers the errors that decide the signal emitted at the end.
 */
#include "portal/roostthread.h"

#include "app/settings/settingsstore.h"
#include "platform/drives/drives.h"
#include "platform/files/syscalls.h"
#include "platform/network/networkadapters.h"
#include "portal/portalsync.h"
#include "portal/refusedlines.h"
#include "remote/outsidetext.h"

#include <QDateTime>
#include <QFileInfo>
#include <QLoggingCategory>
#include <QMutexLocker>
#include <QRegularExpression>
#include <QSqlError>
#include <QSqlQuery>
#include <QSqlRecord>
#include <QTextCodec>
#include <QThread>
#include <QVariantMap>

#include <cmath>

Q_LOGGING_CATEGORY(lcPortal, "vespera.portal")

namespace {

// Both runs open their connection under this one name and remove it before they give up the mutex.
// Qt keeps connections in a program-wide list by name, so a second one added under the same name
// would take the place of the first.
const QString connectionName = QStringLiteral("roostConnection");
const QString failedPrefix = QStringLiteral("Roost could not be updated - ");

// Table names are composed from the key, so it has to be exactly six hex pairs.
bool validStationKey(const QString &key)
{
    static const QRegularExpression pattern(QStringLiteral("^[0-9A-F]{2}(:[0-9A-F]{2}){5}$"));
    return pattern.match(key).hasMatch();
}

QString gbText(double gb)
{
    return QString::number(gb, 'f', 3);
}

double toGb(quint64 bytes)
{
    // Binary units: 1073741824 bytes are 1.0, which gbText writes as "1.000".
    return static_cast<double>(bytes) / 1024.0 / 1024.0 / 1024.0;
}

// The server's text of an error. QMYSQL decodes the text of a prepared statement's error as
// Latin-1, while the session's character set is utf8mb4: its bytes are taken back and read as
// UTF-8. A text that is not valid UTF-8 is not shown.
QString serverText(const QSqlError &error)
{
    const QString text = error.databaseText();
    // The driver puts this prefix on the errors of prepared statements; other texts are already
    // decoded and returned as they are.
    if (!error.driverText().startsWith(QLatin1String("QMYSQL3: ")))
        return text;
    for (const QChar c : text) {
        if (c.unicode() > 0xff)
            return text; // not decoded as Latin-1 after all
    }
    // An "ü" sent as the bytes C3 BC arrives here as two characters. toLatin1 gives the same two
    // bytes back, and the decoder makes one "ü" of them. The loop above has made sure that no
    // character is lost on the way.
    const QByteArray bytes = text.toLatin1();
    QTextCodec::ConverterState state(QTextCodec::ConvertInvalidToNull);
    const QString decoded = QTextCodec::codecForMib(106)->toUnicode(bytes.constData(), bytes.size(), &state);
    // invalidChars counts broken sequences, remainingChars the bytes of a sequence cut off at the
    // end; with either, the decoded text would not be what the server sent.
    if (state.invalidChars != 0 || state.remainingChars != 0)
        return QStringLiteral("(the server's text is not valid UTF-8)");
    return decoded;
}

QString errorText(const QSqlError &error)
{
    const QString server = serverText(error);
    const QString driver = error.driverText();
    return server.isEmpty() ? driver : driver.isEmpty() ? server : server + QLatin1Char(' ') + driver;
}

// The statements of one run through one query object: every value bound, every failure kept.
class Statements
{
public:
    Statements(const QSqlDatabase &db, const std::function<void(const QString &)> &observer)
        : db(db), q(db), observer(observer)
    {
    }

    // False means that the failure is already logged and stands in errors, so a caller only has to
    // stop.
    bool run(const QString &name, const QString &sql, const QVariantMap &values = {})
    {
        if (!q.prepare(sql))
            return failed(name, q.lastError());
        return exec(name, values);
    }
    // For a statement used many times: prepared once, it is then run with exec or execRow for each
    // row, with the same placeholder names and new values.
    bool prepare(const QString &name, const QString &sql)
    {
        return q.prepare(sql) || failed(name, q.lastError());
    }
    bool exec(const QString &name, const QVariantMap &values)
    {
        bind(values);
        const bool ok = q.exec();
        // The observer is told of a statement that was executed, also when it failed; one that did
        // not get past prepare is not reported to it.
        notify(name);
        return ok || failed(name, q.lastError());
    }
    // One row of a data table. A row the server refuses for good (a value its column cannot
    // hold, a line torn by a power cut, a CHECK constraint) is Refused: only that statement is
    // undone, the transaction goes on, and it is no failure of the run. Every other error is.
    enum class Row { Written, Refused, Failed };
    // Without reason, a refused row is a failure like any other.
    Row execRow(const QString &name, const QVariantMap &values, QString *reason)
    {
        bind(values);
        const bool ok = q.exec();
        notify(name);
        if (ok)
            return Row::Written;
        const QSqlError error = q.lastError();
        // The reason pointer is the caller's consent to leave rows out. With it a refused row is
        // logged here but not added to errors, so the run can still end as successful; the caller
        // has to remember the row.
        if (reason && refusesValue(error)) {
            *reason = serverText(error);
            qCDebug(lcPortal) << "MySqlError: refused row" << name << errorText(error);
            return Row::Refused;
        }
        failed(name, error);
        return Row::Failed;
    }
    bool begin()
    {
        // A QSqlDatabase is a handle, so the copy starts the transaction on the same connection
        // that q works on.
        QSqlDatabase d = db;
        const bool ok = d.transaction();
        notify(QStringLiteral("begin"));
        return ok || failed(QStringLiteral("begin"), d.lastError());
    }
    bool commit()
    {
        QSqlDatabase d = db;
        const bool ok = d.commit();
        notify(QStringLiteral("commit"));
        return ok || failed(QStringLiteral("commit"), d.lastError());
    }
    void rollback()
    {
        QSqlDatabase d = db;
        // A failed rollback is only logged and does not enter errors. If a failed statement led to
        // it, that failure already stands there.
        if (!d.rollback())
            qCDebug(lcPortal) << "MySqlError: rollback" << errorText(d.lastError());
    }

    QSqlDatabase db;
    // One query object serves the whole run, so a new statement ends the result of the one before:
    // the values of a SELECT have to be read from q before the next run, prepare or exec.
    QSqlQuery q;
    // In the order they happened; process shows the first one and the number of the rest.
    QStringList errors;

private:
    void bind(const QVariantMap &values)
    {
        for (auto it = values.cbegin(); it != values.cend(); ++it) {
            // An empty text is stored as the empty text, never as NULL.
            const QVariant &v = it.value();
            q.bindValue(it.key(), v.userType() == QMetaType::QString && v.toString().isNull() ? QVariant(QLatin1String(""))
                                                                                        : v);
        }
    }
    // The server's errors that say a row cannot be stored as it is: a value does not fit its
    // column (strict sql_mode: wrong date-time or number, too long, out of range, truncated, a
    // character the column cannot hold), or the row fails a CHECK constraint of the table's own
    // (MariaDB 4025, MySQL 3819). Sent again, the same row is refused again.
    static bool refusesValue(const QSqlError &error)
    {
        // nativeErrorCode is a text, so the codes are compared as texts. An error outside this
        // list, such as a lost connection or a deadlock, may pass, so its row has to fail the
        // batch and be tried again instead of being left out for good.
        static const QStringList codes{QStringLiteral("1292"), QStringLiteral("1366"), QStringLiteral("1406"),
                                       QStringLiteral("1264"), QStringLiteral("1265"), QStringLiteral("1367"),
                                       QStringLiteral("1411"), QStringLiteral("1048"), QStringLiteral("4025"),
                                       QStringLiteral("3819")};
        return codes.contains(error.nativeErrorCode());
    }
    bool failed(const QString &name, const QSqlError &error)
    {
        qCDebug(lcPortal) << "MySqlError:" << name << errorText(error);
        errors << errorText(error);
        // The fixed false lets callers hand the failure on within one expression.
        return false;
    }
    void notify(const QString &name)
    {
        // Calling an empty std::function would throw.
        if (observer)
            observer(name);
    }

    std::function<void(const QString &)> observer;
};

// One status run over an open connection.
class StatusRun
{
public:
    // refusedLines: per table, the lines left out for good, which are no entries of the table;
    // null when they could not be read, and then the tables with refusals are not synchronised.
    // tell names each line refused in this run.
    StatusRun(Statements &st, RoostStatusRecord &r, const QString &key, RefusedLines *refusedLines,
              std::function<void(const QString &)> tell)
        : st(st), r(r), key(key), prefix(QString(key).remove(QLatin1Char(':'))),
          n(r.channelNumber == -2 ? -1 : r.channelNumber), refusedLines(refusedLines), tell(std::move(tell))
    {
        // The initialisers above have made two things: the table prefix, which is the key's twelve
        // hex digits without the colons, and n, where a channelNumber of -2 has become -1. A
        // negative n keeps maintainSchema from dropping tables, while syncAcoustic still treats
        // the station as having one channel.
        refs = {{r.refValue, r.refValue2, r.refValue3, r.refValue4}};
    }

    void writeStationRow(bool *stable);
    void maintainSchema(bool stable);
    void writeSpace();
    void syncCondition();
    void syncReference();
    void syncAcoustic();

private:
    QString table(const QString &suffix) const
    {
        // A table name cannot be bound as a value, so it is put into the statement text; process
        // has checked the key with validStationKey before. RefusedLines knows the tables by the
        // same name without the backquotes.
        return QLatin1Char('`') + prefix + suffix + QLatin1Char('`');
    }
    bool create(const QString &suffix, const QString &columns);
    bool rebuildWithout(const QString &suffix, const QString &columns, const QString &neededColumn);
    // Inserts the rows from .. to - 1 (after emptying the table for a rewrite) in one transaction.
    // An append goes ahead only while the table still holds the rows before from. With keep, a
    // row the server refuses is left out (row, server's reason), and keep is given them (maybe
    // none) before the commit: the batch is committed only when keep returns true. Without it,
    // such a row fails the batch like any other error.
    using Refusals = QVector<QPair<int, QString>>;
    bool writeRows(const QString &suffix, bool rewrite, const QString &insertSql, int from, int to,
                   const std::function<QVariantMap(int)> &values,
                   const std::function<bool(const Refusals &)> &keep = nullptr);
    // Remembers the lines of fileName (line, reason) that the table leaves out for good, and the
    // table's record when it has none yet, and tells each line once remembered; false (and the
    // run's error) when they could not be saved. Kept again after the record was lost, they are
    // told as one.
    bool keepRefused(const QString &suffix, const QString &fileName,
                     const QVector<QPair<QString, QString>> &lines, bool again = false);
    // Keeps the data lines of fileName that are not whole, not yet known, as refused.
    bool keepCutLines(const QString &suffix, const QString &fileName, const QStringList &cutLines);
    // The table has rows but its record of refused lines is gone (the file removed or lost): a
    // refused line would pass for a row the table lacks, so the table is written anew from the
    // file's whole lines, its refusals kept again, all in one transaction.
    bool recordLost(const QString &suffix, qint64 cachedRows) const
    {
        // A table without rows holds nothing that a refused line could be confused with, so it
        // needs no rewrite. Callers have to rule out a null refusedLines first.
        if (refusedLines->knows(prefix + suffix) || cachedRows <= 0)
            return false;
        qCDebug(lcPortal).noquote() << QStringLiteral("%1 has rows but no record of refused lines: written anew")
                                           .arg(suffix);
        return true;
    }
    static QVector<QPair<QString, QString>> notWhole(const QStringList &cutLines)
    {
        QVector<QPair<QString, QString>> lines;
        for (const QString &line : cutLines)
            lines.append({line, QStringLiteral("not a whole data line")});
        return lines;
    }
    // Inside a transaction: true when the table holds that many rows. The count is a locking
    // read, so it sees rows of an earlier run's commit that reached the server after this run
    // fetched its count (an answer lost on the way), and waits for one still in progress.
    bool stillHolds(const QString &suffix, qint64 rows);
    static QString acousticSuffix(int k)
    {
        // The first channel carries no number: 1 gives "_acoustic", 3 gives "_acoustic_3".
        return k == 1 ? QStringLiteral("_acoustic") : QStringLiteral("_acoustic_") + QString::number(k);
    }

    // st and r belong to the caller and must outlive the run. What the syncs learn goes through r
    // into the cache that its pointers aim at.
    Statements &st;
    RoostStatusRecord &r;
    QString key;
    QString prefix;
    int n;
    std::array<double, 4> refs;
    RefusedLines *refusedLines;
    std::function<void(const QString &)> tell;
};

// Writes the station's own row, as an INSERT the first time and as an UPDATE later. Through stable
// it tells whether the row already held the present channel count, and maintainSchema drops tables
// only then. That count has to be read before the write below replaces it.
void StatusRun::writeStationRow(bool *stable)
{
    // Taken once, so that the local and the UTC column name the same moment.
    const QDateTime now = QDateTime::currentDateTime();
    const QString local = now.toString(QStringLiteral("yyyy-MM-dd HH:mm:ss"));
    const QString utc = now.toUTC().toString(QStringLiteral("yyyy-MM-dd HH:mm:ss"));
    const QString last24 = r.last_24.isEmpty() ? QStringLiteral("0") : r.last_24;
    const QString channels = QString::number(n);

    *stable = false;
    bool exists = false;
    const bool selected = st.run(QStringLiteral("select user_MAC"),
                                 QStringLiteral("SELECT `last_online`, `channelNumber` FROM `user_MAC` "
                                                "WHERE `MAC` = :mac LIMIT 1"),
                                 {{QStringLiteral(":mac"), key}});
    if (selected && st.q.next()) {
        exists = true;
        // The count the previous run reported: a change must be seen twice before it counts.
        *stable = st.q.value(1).toString() == channels;
    }

    QVariantMap v{{QStringLiteral(":lastOnline"), local},
                  {QStringLiteral(":lastOnlineUtc"), utc},
                  {QStringLiteral(":wifi"), r.WIFI},
                  {QStringLiteral(":monitoring"), r.monitoring},
                  {QStringLiteral(":periode1"), r.periode1},
                  {QStringLiteral(":periode2"), r.periode2},
                  {QStringLiteral(":lastrefTime"), r.lastref_time},
                  {QStringLiteral(":lastrefValue"), r.lastref_value},
                  {QStringLiteral(":lastfileTime"), r.lastfile_time},
                  {QStringLiteral(":last24"), last24},
                  {QStringLiteral(":conditionLog"), r.condition_log},
                  {QStringLiteral(":intervallLog"), r.intervall_log},
                  {QStringLiteral(":currentTemp"), r.current_temp},
                  {QStringLiteral(":currentRain"), r.current_rain},
                  {QStringLiteral(":signalStrength"), r.signal_strength},
                  {QStringLiteral(":signalType"), r.signal_type},
                  {QStringLiteral(":ip"), r.IP},
                  {QStringLiteral(":mobile"), r.teleNumber},
                  {QStringLiteral(":channelNumber"), channels},
                  {QStringLiteral(":channelNames"), r.channelNames},
                  {QStringLiteral(":roostType"), QString::number(r.roostType)},
                  {QStringLiteral(":mac"), key}};
    // A password that could not be read is not written: the row keeps the one it has (a new
    // row gets none until it is known).
    const bool password = r.roostPasswordKnown;
    // The password is bound only when the statement below names it; both depend on the same flag,
    // so that values and SQL text fit together.
    if (password)
        v.insert(QStringLiteral(":password"), r.roostPassword);
    else
        qCDebug(lcPortal) << "Roost password not known: the station's row keeps its password";
    // After a failed SELECT it is not known whether there is a row, and an INSERT could add a
    // second one. The UPDATE is then tried instead, which changes nothing when no row matches.
    if (selected && !exists) {
        v.insert(QStringLiteral(":vigilName"), QString());
        v.insert(QStringLiteral(":userId"), QStringLiteral("0"));
        v.insert(QStringLiteral(":userIdClient"), QStringLiteral("0"));
        v.insert(QStringLiteral(":commandIn"), QString());
        st.run(QStringLiteral("insert user_MAC"),
               QStringLiteral("INSERT INTO `user_MAC` (`MAC`, `Vigil_name`, `user_id`, `user_id_client`, %1"
                              "`last_online`, `last_online_UTC`, `WIFI`, `monitoring`, `periode1`, `periode2`, "
                              "`lastref_time`, `lastref_value`, `lastfile_time`, `last_24`, `condition_log`, "
                              "`intervall_log`, `current_temp`, `current_rain`, `signal_strength`, `signal_type`, "
                              "`commandIn`, `IP`, `mobile_number`, `channelNumber`, `channelNames`, `roostType`) "
                              "VALUES (:mac, :vigilName, :userId, :userIdClient, %2:lastOnline, "
                              ":lastOnlineUtc, :wifi, :monitoring, :periode1, :periode2, :lastrefTime, "
                              ":lastrefValue, :lastfileTime, :last24, :conditionLog, :intervallLog, :currentTemp, "
                              ":currentRain, :signalStrength, :signalType, :commandIn, :ip, :mobile, "
                              ":channelNumber, :channelNames, :roostType)")
                   .arg(password ? QStringLiteral("`password`, ") : QString(),
                        password ? QStringLiteral(":password, ") : QString()),
               v);
    } else {
        // commandIn, Vigil_name and the two user ids are set by the INSERT but not named here, so
        // a command waiting in the cell and later contents of the other columns survive a status
        // run.
        st.run(QStringLiteral("update user_MAC"),
               QStringLiteral("UPDATE `user_MAC` SET %1`last_online` = :lastOnline, "
                              "`last_online_UTC` = :lastOnlineUtc, `WIFI` = :wifi, `monitoring` = :monitoring, "
                              "`periode1` = :periode1, `periode2` = :periode2, `lastref_time` = :lastrefTime, "
                              "`lastref_value` = :lastrefValue, `lastfile_time` = :lastfileTime, "
                              "`last_24` = :last24, `condition_log` = :conditionLog, "
                              "`intervall_log` = :intervallLog, `current_temp` = :currentTemp, "
                              "`current_rain` = :currentRain, `signal_strength` = :signalStrength, "
                              "`signal_type` = :signalType, `IP` = :ip, `mobile_number` = :mobile, "
                              "`channelNumber` = :channelNumber, `channelNames` = :channelNames, "
                              "`roostType` = :roostType WHERE `MAC` = :mac")
                   .arg(password ? QStringLiteral("`password` = :password, ") : QString()),
               v);
    }
}

// Leaves an existing table as it is, also one with other columns. The automatic id gives the rows
// the order in which they were inserted, which the query for the last day in syncAcoustic relies
// on, and InnoDB provides the transactions that writeRows needs to undo a batch.
bool StatusRun::create(const QString &suffix, const QString &columns)
{
    return st.run(QStringLiteral("create ") + suffix,
                  QStringLiteral("CREATE TABLE IF NOT EXISTS ") + table(suffix) +
                      QStringLiteral(" (`id` INT NOT NULL AUTO_INCREMENT PRIMARY KEY, ") + columns +
                      QStringLiteral(") ENGINE=InnoDB DEFAULT CHARSET=utf8mb4"));
}

bool StatusRun::rebuildWithout(const QString &suffix, const QString &columns, const QString &neededColumn)
{
    // Asks for a row only to learn the columns: the result's record names them even when no row
    // has this id. If the query fails, the function returns before anything is dropped, because
    // the shape of the table is then not known.
    if (!st.run(QStringLiteral("columns ") + suffix,
                QStringLiteral("SELECT * FROM ") + table(suffix) + QStringLiteral(" WHERE `id` = :id"),
                {{QStringLiteral(":id"), 1}}))
        return false;
    if (st.q.record().indexOf(neededColumn) >= 0)
        return true;
    // An older form of the table: replaced, its rows are lost.
    return st.run(QStringLiteral("drop ") + suffix, QStringLiteral("DROP TABLE IF EXISTS ") + table(suffix)) &&
           create(suffix, columns);
}

namespace columns {
// The measured values go into TEXT columns, so they are stored the way the log writes them; the
// SUM queries of the syncs make the server convert them to numbers.
const QString condition = QStringLiteral("`datetime` DATETIME, `temperature` TEXT, `precipitation` TEXT");
const QString acoustic1 = QStringLiteral("`datetime` DATETIME, `length` TEXT, `class` TEXT");
const QString acoustic = QStringLiteral("`datetime` DATETIME, `length` TEXT");
const QString acoustic24 =
    QStringLiteral("`date` DATE, `number` INT, `number2` INT, `number3` INT, `number4` INT");
const QString reference = QStringLiteral(
    "`datetime` DATETIME, `refPlus` TEXT, `refMinus` TEXT, `refCurrent` TEXT, `refPlus2` TEXT, "
    "`refMinus2` TEXT, `refCurrent2` TEXT, `refPlus3` TEXT, `refMinus3` TEXT, `refCurrent3` TEXT, "
    "`refPlus4` TEXT, `refMinus4` TEXT, `refCurrent4` TEXT");
const QString space = QStringLiteral("`cName` TEXT, `cValue` DOUBLE, `dName` TEXT, `dValue` DOUBLE");
} // namespace columns

void StatusRun::maintainSchema(bool stable)
{
    // The result is not looked at: a failure already stands in errors, and the sync of a missing
    // table fails in its own turn.
    create(QStringLiteral("_condition"), columns::condition);
    create(acousticSuffix(1), columns::acoustic1);
    for (int k = 2; k <= 4; ++k) {
        if (n >= k)
            create(acousticSuffix(k), columns::acoustic);
    }
    // Only a channel count that is a real device set and that the previous run reported too
    // removes tables: a failed or passing scan must not delete the portal's recordings.
    if (stable && n >= 0) {
        // Goes down from the fourth channel and stops at the first table still in use. With n = 2,
        // k = 4 and k = 3 drop their tables and k = 2 ends the loop; with n = 0 or 1 all three go.
        // counts[k - 2] belongs to channel k, and -1 there makes the sync count a table created
        // anew later.
        qint64 *counts[] = {r.countAcoustic2, r.countAcoustic3, r.countAcoustic4};
        for (int k = 4; k >= 2; --k) {
            if (n > k - 1)
                break;
            if (st.run(QStringLiteral("drop ") + acousticSuffix(k),
                       QStringLiteral("DROP TABLE IF EXISTS ") + table(acousticSuffix(k))))
                *counts[k - 2] = -1;
        }
    }
    // One column that the older form lacks serves as the mark of the present one: number4 here,
    // refPlus4 for the reference table below.
    if (create(QStringLiteral("_acoustic24"), columns::acoustic24))
        rebuildWithout(QStringLiteral("_acoustic24"), columns::acoustic24, QStringLiteral("number4"));
    if (create(QStringLiteral("_ref"), columns::reference))
        rebuildWithout(QStringLiteral("_ref"), columns::reference, QStringLiteral("refPlus4"));
    if (create(QStringLiteral("_space"), columns::space) &&
        st.run(QStringLiteral("select _space"), QStringLiteral("SELECT `cName` FROM ") + table(QStringLiteral("_space")) +
                                                    QStringLiteral(" LIMIT 1")) &&
        !st.q.next()) {
        // Both rows or none, so that they are never duplicated by a later run.
        const QString insert = QStringLiteral("INSERT INTO ") + table(QStringLiteral("_space")) +
                               QStringLiteral(" (`cName`, `dName`) VALUES (:cName, :dName)");
        const QStringList names{QStringLiteral("Free space"), QStringLiteral("Used space")};
        // An append that starts at row 0 makes writeRows count the table again under a lock, so
        // rows committed since the SELECT above stop the insert. No keep is given, so a refused
        // row undoes both.
        writeRows(QStringLiteral("_space"), false, insert, 0, 2, [&names](int i) {
            return QVariantMap{{QStringLiteral(":cName"), names.at(i)}, {QStringLiteral(":dName"), names.at(i)}};
        });
    }
}

void StatusRun::writeSpace()
{
    // Each of the two statements sets one kind of space for both drives. A drive that is not
    // present counts as 0 of 0, which gives 0 used and 0 free. With 100 GB in total and 30
    // available, the values are "70.000" used and "30.000" free.
    const drives::Space c = drives::driveSpace(QLatin1Char('C'));
    const drives::Space d = drives::driveSpace(QLatin1Char('D'));
    const double freeC = c.present ? toGb(c.available) : 0, totalC = c.present ? toGb(c.total) : 0;
    const double freeD = d.present ? toGb(d.available) : 0, totalD = d.present ? toGb(d.total) : 0;
    const QString update = QStringLiteral("UPDATE ") + table(QStringLiteral("_space")) +
                           QStringLiteral(" SET `cValue` = :cValue, `dValue` = :dValue WHERE `cName` = :name");
    st.run(QStringLiteral("update _space"), update,
           {{QStringLiteral(":cValue"), gbText(totalC - freeC)},
            {QStringLiteral(":dValue"), gbText(totalD - freeD)},
            {QStringLiteral(":name"), QStringLiteral("Used Space")}});
    st.run(QStringLiteral("update _space"), update,
           {{QStringLiteral(":cValue"), gbText(freeC)},
            {QStringLiteral(":dValue"), gbText(freeD)},
            {QStringLiteral(":name"), QStringLiteral("Free Space")}});
}

bool StatusRun::stillHolds(const QString &suffix, qint64 rows)
{
    // The lock taken by FOR UPDATE lasts until the commit or rollback, so the count stays true
    // while the rows are appended. A different count is no error of the run: nothing goes into
    // errors, and the false alone makes the caller undo its transaction.
    if (!st.run(QStringLiteral("recount ") + suffix,
                QStringLiteral("SELECT COUNT(*) FROM ") + table(suffix) + QStringLiteral(" FOR UPDATE")) ||
        !st.q.next())
        return false;
    const qint64 held = st.q.value(0).toLongLong();
    if (held == rows)
        return true;
    qCDebug(lcPortal).noquote() << QStringLiteral("%1 holds %2 rows, not %3: counted again in the next run")
                                       .arg(suffix)
                                       .arg(held)
                                       .arg(rows);
    return false;
}

bool StatusRun::writeRows(const QString &suffix, bool rewrite, const QString &insertSql, int from, int to,
                          const std::function<QVariantMap(int)> &values,
                          const std::function<bool(const Refusals &)> &keep)
{
    // No transaction is open yet, so there is nothing to roll back.
    if (!st.begin())
        return false;
    // The DELETE is part of the transaction: other connections see the old rows until the commit,
    // and a failure brings them back, whereas TRUNCATE would commit at once. An append of rows 100
    // to 104 first checks that the table holds exactly 100.
    bool ok = rewrite ? st.run(QStringLiteral("delete ") + suffix, QStringLiteral("DELETE FROM ") + table(suffix))
                      : stillHolds(suffix, from);
    // Without rows to insert, a rewrite just empties the table.
    if (ok && from < to)
        ok = st.prepare(QStringLiteral("insert ") + suffix, insertSql);
    Refusals found;
    for (int i = from; ok && i < to; ++i) {
        QString reason;
        // A row can come back as Refused only when a reason pointer goes in, that is, when keep
        // was given. Its index is noted and the loop goes on, since only that one statement was
        // undone.
        const Statements::Row row =
            st.execRow(QStringLiteral("insert ") + suffix, values(i), keep ? &reason : nullptr);
        if (row == Statements::Row::Refused && keep)
            found.append({i, reason});
        else if (row != Statements::Row::Written)
            ok = false;
    }
    // The refusals are kept before the rows after them are committed: else, after a start, the
    // table would lack a line the file has and the sync would take another line for it.
    ok = ok && (!keep || keep(found)) && st.commit();
    // Takes back the DELETE and all inserts of the batch. A caller with a cached count must then
    // treat it as unknown, because a commit may have reached the server although its answer did
    // not come back.
    if (!ok) {
        st.rollback();
        return false;
    }
    return true;
}

bool StatusRun::keepRefused(const QString &suffix, const QString &fileName,
                            const QVector<QPair<QString, QString>> &lines, bool again)
{
    // Without lines there is still something to do when the table has no record: add then makes an
    // empty one, so that rows without a record later mean a lost record and not a table that never
    // had refusals.
    if (lines.isEmpty() && refusedLines->knows(prefix + suffix))
        return true;
    QStringList added;
    for (const auto &line : lines)
        added << line.first;
    QString error;
    // Saved first and told afterwards: a line that was told but not saved would be refused and
    // told again in the next run. The false makes writeRows roll back its batch, or stops the sync
    // when the call came from keepCutLines.
    if (!refusedLines->add(prefix + suffix, added, &error)) {
        qCDebug(lcPortal).noquote() << "Refused lines not kept:" << error;
        st.errors << error;
        return false;
    }
    // After a lost record the whole file is sent again, so 40 old refusals give one message with
    // the number 40 and not 40 messages.
    if (again && !lines.isEmpty()) {
        tell(QStringLiteral("Roost table of %1 written anew, its record of refused lines was missing: "
                            "%2 lines refused again")
                 .arg(fileName)
                 .arg(lines.size()));
        return true;
    }
    for (const auto &line : lines)
        tell(
            QStringLiteral("Roost refused a line of %1, skipped: %2 (%3)")
                .arg(fileName, outsidetext::quoted(line.first, 120), outsidetext::excerpt(line.second, 200)));
    return true;
}

bool StatusRun::keepCutLines(const QString &suffix, const QString &fileName, const QStringList &cutLines)
{
    // The copy grows with the loop, so a cut line that stands twice in the file is kept and told
    // once. When no line is new, the file of refusals is not written.
    QSet<QString> known = refusedLines->of(prefix + suffix);
    QVector<QPair<QString, QString>> added;
    for (const QString &line : cutLines) {
        if (!known.contains(line)) {
            known.insert(line);
            added.append({line, QStringLiteral("not a whole data line")});
        }
    }
    return added.isEmpty() || keepRefused(suffix, fileName, added);
}

// Brings the condition table level with its log. If the cache does not have them, the table's
// count and sums are read from the database; then the log is read and its refused lines are taken
// out; then decide compares the two sides, and the outcome is nothing to do, an append from the
// cached count on, or a rewrite. The cache takes the new count and sums only after the commit and
// becomes -1 after a failed write.
void StatusRun::syncCondition()
{
    const QString suffix = QStringLiteral("_condition");
    if (*r.countCondition == -1) {
        if (!st.run(QStringLiteral("fetch _condition"),
                    QStringLiteral("SELECT COUNT(*) AS `n`, SUM(`temperature`) AS `t`, SUM(`precipitation`) AS `p` "
                                   "FROM ") +
                        table(suffix)) ||
            !st.q.next())
            return; // without the table's true count and sums nothing can be decided
        *r.countCondition = st.q.value(QStringLiteral("n")).toLongLong();
        *r.sumTemperature = st.q.value(QStringLiteral("t")).toDouble();
        *r.sumPrecipitation = st.q.value(QStringLiteral("p")).toDouble();
        qCDebug(lcPortal) << "Fetch condition meta data from Database";
    }
    // The cache may be filled by now, but without the refusals a line left out earlier would look
    // like a row that the table lacks, so nothing is compared or written.
    if (!refusedLines)
        return;
    const QString fileName = QFileInfo(r.condition_log_filename).fileName();
    portalsync::ConditionData local =
        portalsync::readConditionLog(drives::localPath(r.condition_log_filename));
    const qint64 cached = *r.countCondition;
    // Without its record every whole line is sent, and the lines not whole are kept with the
    // server's refusals.
    const bool lost = recordLost(suffix, cached);
    // The cut lines are recorded before the comparison, and the sync stops if that fails. After
    // the filter local holds just the lines that should have a row, so its count can be set
    // against the table's.
    if (!lost) {
        if (!keepCutLines(suffix, fileName, local.cutLines))
            return;
        local = portalsync::withoutLines(local, refusedLines->of(prefix + suffix));
    }
    const qint64 count = local.rows.size();
    QVector<double> tail{0, 0};
    // Adds up what an append would add to each sum: with 100 rows cached and 103 in the log, these
    // are rows 100 to 102. Fields that are missing or "nan" add nothing.
    for (qint64 i = qMax<qint64>(0, cached); i < count; ++i) {
        const QStringList &f = local.rows.at(static_cast<int>(i));
        if (f.size() > 1 && f.at(1) != QLatin1String("nan"))
            tail[0] += portalsync::number(f.at(1));
        if (f.size() > 2 && f.at(2) != QLatin1String("nan"))
            tail[1] += portalsync::number(f.at(2));
    }
    // A lost record overrules the comparison, because local still contains the lines that the
    // server refused before.
    const portalsync::Action action =
        lost ? portalsync::Action::Rewrite
             : portalsync::decide(cached, {*r.sumTemperature, *r.sumPrecipitation}, count,
                                  {local.sumTemperature, local.sumPrecipitation}, tail, 4);
    if (action == portalsync::Action::UpToDate) {
        qCDebug(lcPortal) << "Conditons database is up to date!";
        return;
    }
    const bool rewrite = action == portalsync::Action::Rewrite;
    qCDebug(lcPortal) << (rewrite ? "Fully updating conditions database........."
                                  : "Partly updating conditions database.........");
    const QString insert = QStringLiteral("INSERT INTO ") + table(suffix) +
                           QStringLiteral(" (`datetime`, `temperature`, `precipitation`) VALUES (:time, :temp, :rain)");
    if (!writeRows(
            suffix, rewrite, insert, rewrite ? 0 : static_cast<int>(cached), static_cast<int>(count),
            [&local](int i) {
                const QStringList &f = local.rows.at(i);
                // value() gives an empty text for a field that the line does not have, so a short
                // line needs no check here.
                return QVariantMap{{QStringLiteral(":time"), f.value(0)},
                                   {QStringLiteral(":temp"), f.value(1)},
                                   {QStringLiteral(":rain"), f.value(2)}};
            },
            [&](const Refusals &refused) {
                // The refused rows come as indexes into local.rows and are turned back into text,
                // because refusals are remembered as text. After a lost record the cut lines go in
                // with them, since keepCutLines was skipped.
                QVector<QPair<QString, QString>> lines = lost ? notWhole(local.cutLines) : QVector<QPair<QString, QString>>();
                for (const auto &refusal : refused)
                    lines.append({portalsync::conditionLine(local.rows.at(refusal.first)), refusal.second});
                return keepRefused(suffix, fileName, lines, lost);
            })) {
        *r.countCondition = -1;
        return;
    }
    // This batch may have added refusals, so local is filtered again before it becomes the cache.
    // With 100 rows cached, 105 whole lines and one of the five new ones refused, the table holds
    // 104 rows and the count becomes 104, not 105.
    local = portalsync::withoutLines(local, refusedLines->of(prefix + suffix));
    *r.countCondition = local.rows.size();
    *r.sumTemperature = local.sumTemperature;
    *r.sumPrecipitation = local.sumPrecipitation;
    qCDebug(lcPortal) << (rewrite ? "Fully conditions database update done!" : "Partly conditions database update done!");
}

// Takes the same course as syncCondition, with a single sum over the plus and current values of
// all four channels. The channel count and the reference levels go into reading, filtering and
// adding up alike; the same n and refs have to be passed each time, or the local numbers could not
// be compared with each other.
void StatusRun::syncReference()
{
    const QString suffix = QStringLiteral("_ref");
    if (*r.countReference == -1) {
        if (!st.run(QStringLiteral("fetch _ref"),
                    QStringLiteral("SELECT COUNT(*) AS `n`, SUM(`refPlus`) AS `s1`, SUM(`refCurrent`) AS `s2`, "
                                   "SUM(`refPlus2`) AS `s3`, SUM(`refCurrent2`) AS `s4`, SUM(`refPlus3`) AS `s5`, "
                                   "SUM(`refCurrent3`) AS `s6`, SUM(`refPlus4`) AS `s7`, SUM(`refCurrent4`) AS `s8` "
                                   "FROM ") +
                        table(suffix)) ||
            !st.q.next())
            return;
        *r.countReference = st.q.value(QStringLiteral("n")).toLongLong();
        double sum = 0;
        for (int i = 1; i <= 8; ++i)
            sum += st.q.value(QStringLiteral("s") + QString::number(i)).toDouble();
        *r.sumReference = sum;
        qCDebug(lcPortal) << "Fetch reference meta data from Database";
    }
    qCDebug(lcPortal) << "referenceDatabaseMetaData" << *r.countReference << *r.sumReference;
    if (!refusedLines)
        return;
    const QString fileName = QFileInfo(r.referenceFolder).fileName();
    portalsync::ReferenceData local =
        portalsync::readReferenceFile(drives::localPath(r.referenceFolder), n, refs);
    // A file that cannot be opened says nothing about its lines; taken for an empty one, it could
    // cost the table its rows.
    if (!local.opened) {
        qCDebug(lcPortal) << "Cannot open Reference file";
        return;
    }
    const qint64 cached = *r.countReference;
    const bool lost = recordLost(suffix, cached);
    if (!lost) {
        if (!keepCutLines(suffix, fileName, local.cutLines))
            return;
        local = portalsync::withoutLines(local, refusedLines->of(prefix + suffix), n, refs);
    }
    qCDebug(lcPortal) << "referenceFileMetaData" << local.count << local.sum << n << r.refValue;
    const double tail = portalsync::referenceTailSum(local.storedLines, cached, n, refs);
    const portalsync::Action action =
        lost ? portalsync::Action::Rewrite
             : portalsync::decide(cached, {*r.sumReference}, local.count, {local.sum}, {tail}, 4);
    if (action == portalsync::Action::UpToDate) {
        qCDebug(lcPortal) << "Reference database is up to date!" << local.count << cached
                          << QString::number(local.sum, 'f', 4) << QString::number(*r.sumReference, 'f', 4);
        return;
    }
    const bool rewrite = action == portalsync::Action::Rewrite;
    qCDebug(lcPortal) << (rewrite ? "Fully updating reference database........."
                                  : "Partly updating reference database.........");
    const int channels = portalsync::referenceChannels(n);
    QStringList names{QStringLiteral("`datetime`")};
    QStringList holders{QStringLiteral(":time")};
    // Columns and placeholders are appended in the same order, so each value meets its column.
    // Channel 1 carries no number: two channels give refPlus, refMinus, refCurrent, refPlus2,
    // refMinus2, refCurrent2. The insert below has to bind exactly these names.
    for (int k = 1; k <= channels; ++k) {
        const QString s = k == 1 ? QString() : QString::number(k);
        for (const char *column : {"refPlus", "refMinus", "refCurrent"}) {
            names << QLatin1Char('`') + QLatin1String(column) + s + QLatin1Char('`');
            holders << QLatin1Char(':') + QLatin1String(column) + s;
        }
    }
    const QString insert = QStringLiteral("INSERT INTO ") + table(suffix) + QStringLiteral(" (") +
                           names.join(QStringLiteral(", ")) + QStringLiteral(") VALUES (") +
                           holders.join(QStringLiteral(", ")) + QLatin1Char(')');
    // Limited to the number of lines there are, so that the start never lies behind the end.
    const int from = rewrite ? 0 : static_cast<int>(qMin<qint64>(cached, local.storedLines.size()));
    const auto keep = [&](const Refusals &refused) {
        // storedLines still holds the lines as text, so a refused row's index leads straight to
        // what has to be remembered.
        QVector<QPair<QString, QString>> lines = lost ? notWhole(local.cutLines) : QVector<QPair<QString, QString>>();
        for (const auto &refusal : refused)
            lines.append({local.storedLines.at(refusal.first), refusal.second});
        return keepRefused(suffix, fileName, lines, lost);
    };
    if (!writeRows(
            suffix, rewrite, insert, from, local.storedLines.size(),
            [&](int i) {
                // Field 0 is the time and field k the value of channel k. The limits do not come
                // from the file: they lie 6 above and 6 below the channel's reference, so a
                // reference of 40 gives "46" and "34".
                const QStringList f = local.storedLines.at(i).trimmed().split(QLatin1Char('\t'));
                QVariantMap v{{QStringLiteral(":time"), f.value(0)}};
                for (int k = 1; k <= channels; ++k) {
                    const QString s = k == 1 ? QString() : QString::number(k);
                    const double ref = refs[static_cast<size_t>(k - 1)];
                    v.insert(QStringLiteral(":refPlus") + s, QString::number(ref + 6, 'g', 6));
                    v.insert(QStringLiteral(":refMinus") + s, QString::number(ref - 6, 'g', 6));
                    v.insert(QStringLiteral(":refCurrent") + s, f.value(k));
                }
                return v;
            },
            keep)) {
        *r.countReference = -1;
        return;
    }
    // As with the conditions, the cache has to count without the lines refused in this very batch.
    local = portalsync::withoutLines(local, refusedLines->of(prefix + suffix), n, refs);
    *r.countReference = local.count;
    *r.sumReference = local.sum;
    qCDebug(lcPortal) << (rewrite ? "Fully reference database update done!" : "Partly reference database update done!");
}

// Updates the table of recordings per day and one table per channel. States missing from the cache
// are fetched first, then the folders are scanned once, and both kinds of table are compared with
// that one scan. A table whose state cannot be fetched is skipped and the others go on. The file
// of refusals plays no part: writeRows gets no keep here, so a refused row undoes its batch, and
// the sync also runs when that file cannot be read.
void StatusRun::syncAcoustic()
{
    const QString daysSuffix = QStringLiteral("_acoustic24");
    bool daysKnown = *r.countAcoustic24 != -1;
    if (!daysKnown &&
        st.run(QStringLiteral("fetch _acoustic24"),
               QStringLiteral("SELECT COUNT(*) AS `n`, SUM(`number`) AS `a`, SUM(`number2`) AS `b`, "
                              "SUM(`number3`) AS `c`, SUM(`number4`) AS `d` FROM ") +
                   table(daysSuffix)) &&
        st.q.next()) {
        const qint64 count = st.q.value(QStringLiteral("n")).toLongLong();
        qint64 sum = 0;
        for (const char *column : {"a", "b", "c", "d"})
            sum += std::llround(st.q.value(QLatin1String(column)).toDouble());
        qint64 last = 0;
        bool ok = true;
        // The last day is the row with the highest id, and its four channels are added up into one
        // number. An empty table has no such row, and its last total stays 0.
        if (count != 0) {
            ok = st.run(QStringLiteral("fetch _acoustic24 last"),
                        QStringLiteral("SELECT `number`, `number2`, `number3`, `number4` FROM ") + table(daysSuffix) +
                            QStringLiteral(" ORDER BY `id` DESC LIMIT 1")) &&
                 st.q.next();
            for (int i = 0; ok && i < 4; ++i)
                last += st.q.value(i).toLongLong();
        }
        // The three values are set together or not at all, so the cache does not mix a new count
        // with old totals.
        if (ok) {
            *r.countAcoustic24 = count;
            *r.sumAcoustic24 = sum;
            *r.sumAcousticLast24 = last;
            daysKnown = true;
            qCDebug(lcPortal) << "Fetch acoustic24 meta data from Database";
        }
    }

    qint64 *counts[] = {r.countAcoustic, r.countAcoustic2, r.countAcoustic3, r.countAcoustic4};
    double *sums[] = {r.sumAcoustic, r.sumAcoustic2, r.sumAcoustic3, r.sumAcoustic4};
    const QString folders[] = {r.basedirectory, r.basedirectory2, r.basedirectory3, r.basedirectory4};
    // Stays between 1 and 4 whatever the count is: n = -1 and n = 0 still look after the first
    // channel, whose table maintainSchema creates in any case, and more than 4 count as 4.
    const int channels = qMax(1, qMin(n, 4));
    std::array<bool, 4> known{};
    for (int k = 1; k <= channels; ++k) {
        const size_t i = static_cast<size_t>(k - 1);
        known[i] = *counts[i] != -1;
        if (known[i])
            continue;
        const QString suffix = acousticSuffix(k);
        // Only a channel whose count and sum were both read becomes known. After a failure its
        // count stays -1, so the next run asks again.
        if (st.run(QStringLiteral("fetch ") + suffix,
                   QStringLiteral("SELECT COUNT(*) AS `n`, SUM(`length`) AS `s` FROM ") + table(suffix)) &&
            st.q.next()) {
            *counts[i] = st.q.value(QStringLiteral("n")).toLongLong();
            *sums[i] = st.q.value(QStringLiteral("s")).toDouble();
            known[i] = true;
            qCDebug(lcPortal).noquote() << QStringLiteral("Fetch %1 meta data from Database")
                                               .arg(k == 1 ? QStringLiteral("acoustic")
                                                           : QStringLiteral("acoustic") + QString::number(k));
        }
    }

    // Channels that are not scanned keep an empty list, so countDays gets four entries however
    // many the station has.
    std::array<QVector<portalsync::Recording>, 4> recordings;
    for (int k = 1; k <= channels; ++k)
        recordings[static_cast<size_t>(k - 1)] = portalsync::scanChannel(drives::localPath(folders[k - 1]));
    const portalsync::DayCounts days = portalsync::countDays(recordings);
    // dayNames and dayTotals both follow the order of days, so index i means the same day in both,
    // and the last entry is what counts as the last day.
    const QStringList dayNames = days.keys();
    QVector<qint64> dayTotals;
    for (const auto &numbers : days)
        dayTotals.append(portalsync::dayTotal(numbers));
    qint64 total = 0;
    for (qint64 t : dayTotals)
        total += t;
    const qint64 lastTotal = dayTotals.isEmpty() ? 0 : dayTotals.last();
    qCDebug(lcPortal) << "acoustic24DatabaseMetaData" << *r.countAcoustic24 << *r.sumAcoustic24
                      << *r.sumAcousticLast24;
    qCDebug(lcPortal) << "acoustic24FileMetaData" << dayTotals.size() << total << lastTotal;

    if (daysKnown) {
        const QString insert = QStringLiteral("INSERT INTO ") + table(daysSuffix) +
                               QStringLiteral(" (`date`, `number`, `number2`, `number3`, `number4`) "
                                              "VALUES (:time, :datevalue, :datevalue2, :datevalue3, :datevalue4)");
        const QString update = QStringLiteral("UPDATE ") + table(daysSuffix) +
                               QStringLiteral(" SET `number` = :n1, `number2` = :n2, `number3` = :n3, "
                                              "`number4` = :n4 WHERE `date` = :day");
        const auto insertValues = [&](int i) {
            // value() returns a copy; bound to a const reference, it lives until the end of the
            // call.
            const auto &numbers = days.value(dayNames.at(i));
            return QVariantMap{{QStringLiteral(":time"), dayNames.at(i)},
                               {QStringLiteral(":datevalue"), QString::number(numbers[0])},
                               {QStringLiteral(":datevalue2"), QString::number(numbers[1])},
                               {QStringLiteral(":datevalue3"), QString::number(numbers[2])},
                               {QStringLiteral(":datevalue4"), QString::number(numbers[3])}};
        };
        const auto updateValues = [&](int i) {
            const auto &numbers = days.value(dayNames.at(i));
            return QVariantMap{{QStringLiteral(":n1"), numbers[0]},
                               {QStringLiteral(":n2"), numbers[1]},
                               {QStringLiteral(":n3"), numbers[2]},
                               {QStringLiteral(":n4"), numbers[3]},
                               {QStringLiteral(":day"), dayNames.at(i)}};
        };
        const qint64 cached = *r.countAcoustic24;
        const int dayCount = dayNames.size();
        bool written = false;
        const portalsync::DaysAction action =
            portalsync::decideDays(cached, *r.sumAcoustic24, *r.sumAcousticLast24, dayTotals);
        switch (action) {
        case portalsync::DaysAction::UpToDate:
            qCDebug(lcPortal) << "Acoustic24 database is up to date!";
            break;
        case portalsync::DaysAction::LastDay:
            qCDebug(lcPortal) << "Updating last day of acoustic24 database.........";
            // A single statement, which is carried out whole or not at all, so it needs no
            // transaction. The row is found by its date and not by its position.
            written = st.run(QStringLiteral("update _acoustic24"), update, updateValues(dayCount - 1));
            if (written)
                qCDebug(lcPortal) << "Last day acoustic24 database update done!";
            break;
        case portalsync::DaysAction::LastFewDays:
            qCDebug(lcPortal) << "Updating last few days of acoustic24 database.........";
            // With 10 days cached and 12 found, the day at index 9 is updated, because recordings
            // may have been added to it since, and those at 10 and 11 are inserted. The count is
            // checked first: if the table does not hold 10 rows, nothing is changed.
            written = st.begin() && stillHolds(daysSuffix, cached);
            // With nothing cached there is no earlier last day, and index -1 would be out of
            // range.
            if (written && cached > 0)
                written = st.run(QStringLiteral("update _acoustic24"), update, updateValues(static_cast<int>(cached - 1)));
            if (written && cached < dayCount)
                written = st.prepare(QStringLiteral("insert _acoustic24"), insert);
            for (int i = static_cast<int>(cached); written && i < dayCount; ++i)
                written = st.exec(QStringLiteral("insert _acoustic24"), insertValues(i));
            written = written && st.commit();
            if (!written)
                st.rollback();
            else
                qCDebug(lcPortal) << "Last few days acoustic24 database update done!";
            break;
        case portalsync::DaysAction::Rewrite:
            qCDebug(lcPortal) << "Fully updating acoustic24 database.........";
            written = writeRows(daysSuffix, true, insert, 0, dayCount, insertValues);
            if (written)
                qCDebug(lcPortal) << "Fully acoustic24 database update done!";
            break;
        }
        // After a write the cache takes the local totals without asking the database. If nothing
        // had to be written it stays as it is, and after a failure -1 makes the next run fetch the
        // state of the table.
        if (written) {
            *r.countAcoustic24 = dayCount;
            *r.sumAcoustic24 = total;
            *r.sumAcousticLast24 = lastTotal;
        } else if (action != portalsync::DaysAction::UpToDate) {
            *r.countAcoustic24 = -1;
        }
    }

    for (int k = 1; k <= channels; ++k) {
        const size_t i = static_cast<size_t>(k - 1);
        const QVector<portalsync::Recording> &local = recordings[i];
        const QString name = k == 1 ? QStringLiteral("acoustic") : QStringLiteral("acoustic") + QString::number(k);
        double localSum = 0;
        for (const portalsync::Recording &rec : local)
            localSum += rec.length;
        qCDebug(lcPortal).noquote() << name + QStringLiteral("DatabaseMetaData") << *counts[i] << *sums[i];
        qCDebug(lcPortal).noquote() << name + QStringLiteral("FileMetaData") << local.size() << localSum;
        // The numbers are logged in any case, but a table whose count could not be read is left
        // alone until a later run.
        if (!known[i])
            continue;
        const QString title = k == 1 ? QStringLiteral("Acoustic") : QStringLiteral("Acoustic") + QString::number(k);
        const qint64 cached = *counts[i];
        // The lengths past the cached count, which an append would add to the table's sum: with 20
        // recordings cached and 22 found, those at index 20 and 21.
        double tail = 0;
        for (qint64 j = qMax<qint64>(0, cached); j < local.size(); ++j)
            tail += portalsync::number(local.at(static_cast<int>(j)).lengthText);
        const portalsync::Action action = portalsync::decide(cached, {*sums[i]}, local.size(), {localSum}, {tail}, 3);
        if (action == portalsync::Action::UpToDate) {
            qCDebug(lcPortal).noquote() << title + QStringLiteral(" database is up to date!");
            continue;
        }
        const bool rewrite = action == portalsync::Action::Rewrite;
        qCDebug(lcPortal).noquote() << (rewrite ? QStringLiteral("Fully updating %1 database.........")
                                                : QStringLiteral("Partly updating %1 database........."))
                                           .arg(name);
        const QString suffix = acousticSuffix(k);
        const QString insert = QStringLiteral("INSERT INTO ") + table(suffix) +
                               QStringLiteral(" (`datetime`, `length`) VALUES (:time, :length)");
        // Each channel has a transaction of its own, so a failure here leaves the tables of the
        // channels before it written, and the loop goes on with the next one.
        if (!writeRows(suffix, rewrite, insert, rewrite ? 0 : static_cast<int>(cached), local.size(), [&local](int j) {
                return QVariantMap{{QStringLiteral(":time"), local.at(j).time},
                                   {QStringLiteral(":length"), local.at(j).lengthText}};
            })) {
            *counts[i] = -1;
            continue;
        }
        *counts[i] = local.size();
        *sums[i] = localSum;
        qCDebug(lcPortal).noquote() << (rewrite ? QStringLiteral("Fully %1 database update done!")
                                                : QStringLiteral("Partly %1 database update done!"))
                                           .arg(name);
    }
}

} // namespace

roostthread::roostthread()
    : macAddressSource([] { return ethernetMacAddress(); })
{
    // A queued signal between threads can carry the record only once its type is registered.
    qRegisterMetaType<RoostStatusRecord>();
}

roostthread::~roostthread() = default;

// Takes no lock, so it has to be called before runs start: deviceMacAddress calls the source
// within a run.
void roostthread::setMacAddressSource(std::function<QString()> source)
{
    macAddressSource = std::move(source);
}

void roostthread::setStatementObserver(std::function<void(const QString &)> observer)
{
    // Handed to the Statements object of each later run, so it is called on the thread which that
    // run works on.
    statementObserver = std::move(observer);
}

void roostthread::setDatabasePasswords(QString primary, QString fallback)
{
    // Waits for a run under way, since openDatabase reads the passwords under the same mutex; the
    // new ones hold from the next connection on.
    QMutexLocker lock(&mutex);
    primaryPassword = primary;
    fallbackPassword = fallback;
}

QString roostthread::deviceMacAddress() const
{
    // An empty text is no valid station key, so without a source both runs end before they open a
    // connection.
    return macAddressSource ? macAddressSource() : QString();
}

double roostthread::freeSpaceC() const
{
    const drives::Space s = drives::driveSpace(QLatin1Char('C'));
    // 0 stands for a drive that is not there as well as for a full one.
    return s.present ? toGb(s.available) : 0;
}

double roostthread::freeSpaceD() const
{
    const drives::Space s = drives::driveSpace(QLatin1Char('D'));
    return s.present ? toGb(s.available) : 0;
}

// Opens the connection for both runs: 1 chooses the primary server, every other number the
// fallback. On failure the message has already been emitted and the returned handle is not open,
// so callers test isOpen and emit nothing of their own. The caller holds the mutex. When its last
// handle is gone it has to remove the connection by name, also after a failure, since addDatabase
// has registered it by then.
QSqlDatabase roostthread::openDatabase(int database)
{
    using namespace settingkeys;
    const bool primary = database == 1;
    SettingsStore store;
    const QString host = store.value(primary ? roostPrimaryHost : roostFallbackHost);
    const QString user = store.value(primary ? roostPrimaryUser : roostFallbackUser);
    const QString name = store.value(primary ? roostPrimaryDatabase : roostFallbackDatabase);

    QSqlDatabase db = QSqlDatabase::addDatabase(QStringLiteral("QMYSQL"), connectionName);
    db.setHostName(host);
    db.setPort(store.value(roostPort));
    // Without a configured database name the user name serves as one.
    db.setDatabaseName(name.isEmpty() ? user : name);
    db.setUserName(user);
    db.setPassword(primary ? primaryPassword : fallbackPassword);
    // A server that stops answering must not hold the portal thread for ever.
    db.setConnectOptions(
        QStringLiteral("MYSQL_OPT_CONNECT_TIMEOUT=15;MYSQL_OPT_READ_TIMEOUT=120;MYSQL_OPT_WRITE_TIMEOUT=120"));
    qCDebug(lcPortal) << "Database: " << host;
    // Without a configured host the driver would try a local server: nothing is tried.
    const bool opened = !host.isEmpty() && db.open();
    // The client library opens its socket without SOCK_CLOEXEC: no child (the recorder) may
    // hold the portal's connection.
    filesyscalls::closeOnExecAll();
    if (!opened) {
        emit sendRoostErrorMessage(failedPrefix + QStringLiteral("Failed to connect to database"));
        qCDebug(lcPortal) << "Cannot open Roost database"
                          << (host.isEmpty() ? QStringLiteral("no host set") : errorText(db.lastError()));
        return db;
    }
    // The driver settles for three-byte UTF-8 with MariaDB's client library, which the server
    // refuses for any character outside the Basic Multilingual Plane (an emoji in a name).
    QSqlQuery names(db);
    // A failure here is only logged and the run goes on; a failure to set the strict mode below
    // ends it.
    if (!names.exec(QStringLiteral("SET NAMES utf8mb4")))
        qCDebug(lcPortal) << "MySqlError: SET NAMES utf8mb4" << errorText(names.lastError());
    // A server that is not strict stores a value too long for its column cut and a character
    // its column cannot hold as "?", with a warning nobody reads: this session is strict, so
    // such a write fails like any other; a date with a zero in it ("2026-04-00") is refused, not
    // stored. Without that there is no run.
    QSqlQuery strict(db);
    // Adds to the modes the server has set instead of replacing them. CONCAT_WS leaves out NULL,
    // so when no mode was set, NULLIF keeps a stray comma from the front of the list.
    if (!strict.exec(QStringLiteral("SET SESSION sql_mode = CONCAT_WS(',', NULLIF(@@SESSION.sql_mode, ''), "
                                    "'STRICT_ALL_TABLES,NO_ZERO_DATE,NO_ZERO_IN_DATE')"))) {
        qCDebug(lcPortal) << "MySqlError: sql_mode" << errorText(strict.lastError());
        emit sendRoostErrorMessage(failedPrefix + errorText(strict.lastError()));
        // Closing makes isOpen false, the one sign by which the callers see that there is no run.
        db.close();
    }
    return db;
}

void roostthread::closeDatabase(QSqlDatabase &db)
{
    db.close();
    qCDebug(lcPortal) << "Database closed";
}

// One status run from the station key to its outcome. Each way out emits either
// sendRoostErrorMessage or statusUpdateSuccessful, once; a failed openDatabase has sent its own
// message. The parts of the run do not stop each other: a failed statement is noted and the next
// part is tried, so one broken table does not keep the others from being updated.
void roostthread::process(RoostStatusRecord record)
{
    qCDebug(lcPortal) << "roost::processrooststatus get called from?: " << QThread::currentThreadId();
    QMutexLocker lock(&mutex);
    const QString key = deviceMacAddress();
    if (!validStationKey(key)) {
        emit sendRoostErrorMessage(failedPrefix + QStringLiteral("No station key (no Ethernet hardware address)"));
        return;
    }
    // The syncs read and write through these pointers without checking them.
    if (!record.hasCache()) {
        emit sendRoostErrorMessage(failedPrefix + QStringLiteral("No sync cache"));
        return;
    }
    QStringList errors;
    bool opened = false;
    {
        // The braces around this part matter: the handle db, and before it the query object
        // further in, must be gone when removeDatabase is called, or Qt warns that the connection
        // is still in use and its queries stop working.
        QSqlDatabase db = openDatabase(record.database);
        opened = db.isOpen();
        if (opened) {
            qCDebug(lcPortal) << "Database open";
            {
                Statements st(db, statementObserver);
                // Beside the logs whose lines it names.
                const QString logPath = drives::localPath(record.condition_log_filename);
                // With a log path that is not absolute, the place of the file would depend on the
                // working directory. RefusedLines then gets no path and can keep no lines, so a
                // batch with a refused row is rolled back.
                RefusedLines refused(QFileInfo(logPath).isAbsolute()
                                         ? QFileInfo(logPath).absolutePath() +
                                               QStringLiteral("/roostrefused.json")
                                         : QString());
                const auto tell = [this](const QString &message) {
                    qCWarning(lcPortal).noquote() << message;
                    emit rowRefused(message);
                };
                QString unread;
                const bool known = refused.load(&unread);
                // With the refusals unreadable the run goes on for the parts that do not need
                // them, but the text in errors makes it end as failed.
                if (!known) {
                    qCDebug(lcPortal).noquote() << unread;
                    st.errors << unread;
                    // It holds tables until someone mends or removes it: told at once, and once.
                    if (unread != toldUnreadRefusals)
                        tell(failedPrefix + unread);
                }
                // Remembered for the next run, so the same trouble is not told again with every
                // status. A run that can read the file clears it, and a failure after that is told
                // anew.
                toldUnreadRefusals = known ? QString() : unread;
                StatusRun run(st, record, key, known ? &refused : nullptr, tell);
                bool stable = false;
                // The order is needed: the station's row is read before its channel count is
                // overwritten, the answer decides which tables may be dropped, and the tables have
                // to exist before the syncs count and fill them.
                run.writeStationRow(&stable);
                run.maintainSchema(stable);
                run.writeSpace();
                run.syncCondition();
                if (!record.mutexReference)
                    run.syncReference();
                run.syncAcoustic();
                // Copied out because st ends with the inner block, while the outcome is decided
                // after it.
                errors = st.errors;
            }
            // One failed statement makes the whole run count as failed, even if the rest was
            // written. With three errors the message gives the first and adds that 2 further
            // statements failed.
            if (errors.isEmpty())
                emit statusUpdateSuccessful();
            else
                emit sendRoostErrorMessage(failedPrefix + errors.first() +
                                           (errors.size() > 1
                                                ? QStringLiteral(" (%1 further statements failed)").arg(errors.size() - 1)
                                                : QString()));
            closeDatabase(db);
        }
    }
    QSqlDatabase::removeDatabase(connectionName);
}

// Fetches a command from the station's cell, empties the cell and only then hands the command on
// by signal. An empty cell or a missing row makes a successful poll without a command. Each way
// out emits either an error message or commandUpdateSuccessful, so the schedule learns that the
// poll is over and may ask for the next one.
void roostthread::processRemoteCommandIn(int database)
{
    qCDebug(lcPortal) << "roost::processroostremote get called from?: " << QThread::currentThreadId();
    QString command;
    bool cleared = false;
    QStringList errors;
    QMutexLocker lock(&mutex);
    const QString key = deviceMacAddress();
    if (!validStationKey(key)) {
        emit sendRoostErrorMessage(failedPrefix + QStringLiteral("No station key (no Ethernet hardware address)"));
        return;
    }
    bool opened = false;
    {
        QSqlDatabase db = openDatabase(database);
        opened = db.isOpen();
        if (opened) {
            {
                Statements st(db, statementObserver);
                if (st.run(QStringLiteral("select commandIn"),
                           QStringLiteral("SELECT `commandIn` FROM `user_MAC` WHERE `MAC` = :mac LIMIT 1"),
                           {{QStringLiteral(":mac"), key}}) &&
                    st.q.next())
                    command = st.q.value(0).toString();
                // The clearing is the acknowledgement: only a command whose cell this poll emptied
                // runs, so it runs once even when it reboots the station.
                if (!command.isEmpty() &&
                    st.run(QStringLiteral("clear commandIn"),
                           QStringLiteral("UPDATE `user_MAC` SET `commandIn` = :empty "
                                          "WHERE `MAC` = :mac AND `commandIn` = :command"),
                           {{QStringLiteral(":empty"), QString()},
                            {QStringLiteral(":mac"), key},
                            {QStringLiteral(":command"), command}}))
                    cleared = st.q.numRowsAffected() > 0;
                errors = st.errors;
            }
            closeDatabase(db);
        }
    }
    QSqlDatabase::removeDatabase(connectionName);
    // openDatabase has already sent its message; a second one would count as another failure.
    if (!opened)
        return;
    // Reached when the SELECT or the clearing failed. In both cases cleared is still false, so no
    // command is lost by leaving here: it stays in the cell unless the server emptied it and only
    // the answer failed to come back.
    if (!errors.isEmpty()) {
        emit sendRoostErrorMessage(failedPrefix + errors.first());
        return;
    }
    // The UPDATE also compares the old text: if the portal replaced the command after the SELECT,
    // no row is affected, cleared stays false and the new command waits for the next poll. The
    // signal goes out after the connection is closed and removed, but with the mutex still held.
    if (cleared)
        emit finishedRemoteIn(command);
    emit commandUpdateSuccessful();
}
