#pragma once

#include <QHash>
#include <QString>
#include <QVector>

class SettingsStore;

// A password on its way into the credential store: where it sits in clear today and where it goes.
struct PendingPassword
{
    QString entryKey;       // credential-store entry, also its old key in the settings store
    QString oldFileKey;     // its key in the old settings file
    QString value;
    // A copy left in the old file by an earlier start whose hand-over failed, or a default that
    // stands in for a password the old file does not hold: it fills a missing entry but never
    // replaces one that the credential store holds (the user may have set it since, or an earlier
    // migration stored the real one).
    bool onlyWhenMissing = false;
};

// One-time carry-over of the old flat "settings.ini" into the settings store.
namespace settingsmigration {

inline const QString oldFileName = QStringLiteral("settings.ini");

// The old file's flat keys (before any section or in [General]) with their values as the text
// the user wrote: an unquoted comma or semicolon is part of the text, not a list separator or a
// comment; quotes and backslash escapes are undone as the INI writer made them; bytes that are
// valid UTF-8 are read as UTF-8, other bytes as Latin-1, the INI format's own encoding.
class OldFile
{
public:
    OldFile() = default;
    explicit OldFile(const QString &path);
    static OldFile fromBytes(const QByteArray &bytes);

    bool exists() const { return m_exists; }
    bool contains(const QString &key) const { return m_values.contains(key); }
    QString text(const QString &key, const QString &defaultValue = QString()) const;

private:
    bool m_exists = false;
    QHash<QString, QString> m_values;
};

struct Result
{
    bool migrated = false;
    // The three passwords of the old file (or their defaults, which only fill missing entries),
    // for the credential store; none of them is ever written into the settings store.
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
