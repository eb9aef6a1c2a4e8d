#pragma once

#include "portal/roostrecord.h"

#include <QMutex>
#include <QObject>
#include <QSqlDatabase>
#include <QString>

#include <functional>

// Worker of the portal database. Two of them share the portal thread: the status worker writes
// the station's row, keeps the per-station tables in shape and in step with the local data; the
// command worker reads and clears the station's command cell. Each run opens its own connection
// "roostConnection" and removes it at the end.
class roostthread : public QObject
{
    Q_OBJECT

public:
    roostthread();
    ~roostthread() override;

    // The connection of the account that database chooses (1 primary, else fallback), open or
    // not; a failure to open is reported through sendRoostErrorMessage.
    QSqlDatabase openDatabase(int database);
    void closeDatabase(QSqlDatabase &db);
    // The station key with colons (first "Ethernet" adapter); empty when there is none.
    QString deviceMacAddress() const;
    // GB available on drive C: or D:; 0 when the drive is absent.
    double freeSpaceC() const;
    double freeSpaceD() const;

    // Where the station key comes from; the first Ethernet adapter unless replaced.
    void setMacAddressSource(std::function<QString()> source);
    // Called after every statement a run sends, with a short name of it ("insert _condition",
    // "commit", ...); lets a test act between two statements.
    void setStatementObserver(std::function<void(const QString &statement)> observer);

public slots:
    // One status run. Ends with exactly one of statusUpdateSuccessful or sendRoostErrorMessage.
    void process(RoostStatusRecord record);
    // One poll of the command cell. A command is handed on only after its cell was cleared.
    void processRemoteCommandIn(int database);
    // The account passwords, read from the credential store by the main window.
    void setDatabasePasswords(QString primary, QString fallback);

signals:
    void finishedRemoteIn(QString command);
    void sendRoostErrorMessage(QString message);
    void statusUpdateSuccessful();
    void commandUpdateSuccessful();
    // A line of a local log that the portal refused for good (a value its column cannot hold, a
    // check of the table's own, or not a whole data line): it is left out of its table from now
    // on, also after a start. Told once per line. Also the file of those lines that cannot be
    // read (its tables wait), told once until it reads again.
    void rowRefused(QString message);

private:
    QMutex mutex;
    QString primaryPassword;
    QString fallbackPassword;
    std::function<QString()> macAddressSource;
    std::function<void(const QString &)> statementObserver;
    // The reason the refused lines' file could not be read, as last told.
    QString toldUnreadRefusals;
};
