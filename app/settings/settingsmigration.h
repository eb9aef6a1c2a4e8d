#pragma once

#include <QString>
#include <QVector>

class SettingsStore;

// A password on its way into the credential store: where it sits in clear today and where it goes.
struct PendingPassword
{
    QString entryKey;       // credential-store entry, also its old key in the settings store
    QString oldFileKey;     // its key in the old settings file
    QString value;
};

// One-time carry-over of the old flat "settings.ini" into the settings store.
namespace settingsmigration {

inline const QString oldFileName = QStringLiteral("settings.ini");

struct Result
{
    bool migrated = false;
    // The three passwords of the old file (or their defaults), for the credential store;
    // none of them is ever written into the settings store.
    QVector<PendingPassword> passwords;
};

// Migrates appDataFolder/settings.ini when the store has no "VigilGeneration" yet and the file
// exists; creates appDataFolder afterwards. defaultPassword stands in for missing hotspot and
// portal passwords. Does nothing (and creates nothing) otherwise.
Result migrateOldFile(SettingsStore &store, const QString &appDataFolder, const QString &defaultPassword);

// Passwords still kept in clear: in the settings store (earlier versions) and, after a migration
// whose hand-over to the credential store failed, in the old file. The store's value wins, the
// migrated ones come next. Order: hotspot, portal, mail.
QVector<PendingPassword> pendingPasswords(const SettingsStore &store, const QString &oldFilePath,
                                          const QVector<PendingPassword> &migrated, const QString &defaultPassword);

// Removes the lines of a flat key (outside any section or in [General]) from an INI file and keeps
// every other byte: comments, key order, line ends. True when the key is gone or was never there.
bool removeIniKeyInPlace(const QString &path, const QString &key);

// Takes a password out of its clear-text places once the credential store holds it.
// False when the old file could not be rewritten.
bool forgetClearText(SettingsStore &store, const QString &oldFilePath, const PendingPassword &password);

} // namespace settingsmigration
