/*
 * Moves pending clear-text passwords into the credential store through a chain of callbacks: a
 * read where an existing entry must win, a write, a read back, and last finish(), which drops the
 * clear text on success and reports the outcome. The callbacks copy the password, path and done
 * but hold the credential store by reference, so it must outlive the requests under way.
 */
#include "app/settings/passwordmigration.h"

#include "app/settings/credentialstore.h"
#include "app/settings/settingsstore.h"

#include <QLoggingCategory>

Q_LOGGING_CATEGORY(lcPasswordMigration, "vespera.settings.migration")

namespace {

using Done = std::function<void(const QString &key, bool moved)>;

// done gets the result of forgetClearText(), not stored, so a password can be in the credential
// store and still be reported as not moved.
void finish(const QString &oldFilePath, const PendingPassword &password, bool stored, const Done &done)
{
    bool moved = false;
    if (stored) {
        SettingsStore store;
        moved = settingsmigration::forgetClearText(store, oldFilePath, password);
    }
    if (done)
        done(password.entryKey, moved);
}

// Writes the password, then reads it back: only the same text counts as stored.
void writeAndVerify(CredentialStore &credentials, const QString &oldFilePath, const PendingPassword &password,
                    const Done &done)
{
    credentials.writePassword(password.entryKey, password.value, [&credentials, oldFilePath, password,
                                                                   done](bool ok, const QString &) {
        if (!ok) {
            finish(oldFilePath, password, false, done);
            return;
        }
        credentials.readPassword(password.entryKey, [oldFilePath, password, done](const PasswordReadResult &r) {
            // Found is required besides the equal text, so a read without an entry does not count,
            // whatever its password field holds.
            const bool same = r.status == PasswordReadStatus::Found && r.password == password.value;
            if (!same)
                qCWarning(lcPasswordMigration) << "The credential store does not give back" << password.entryKey
                                               << "as written; its clear-text copy stays";
            finish(oldFilePath, password, same, done);
        });
    });
}

} // namespace

void movePasswordsToCredentialStore(CredentialStore &credentials, const QString &oldFilePath,
                                    const QVector<PendingPassword> &pending, Done done)
{
    for (const PendingPassword &password : pending) {
        // Without onlyWhenMissing the pending text replaces the entry, so no read comes first.
        if (!password.onlyWhenMissing) {
            writeAndVerify(credentials, oldFilePath, password, done);
            continue;
        }
        credentials.readPassword(password.entryKey, [&credentials, oldFilePath, password,
                                                     done](const PasswordReadResult &r) {
            switch (r.status) {
            case PasswordReadStatus::Missing:
                writeAndVerify(credentials, oldFilePath, password, done);
                break;
            case PasswordReadStatus::Found:
                // The same text: the copy can go. Another text is newer and stays; so does the copy.
                finish(oldFilePath, password, r.password == password.value, done);
                break;
            // Neither status tells whether an entry exists, so nothing is written that could
            // replace a newer password.
            case PasswordReadStatus::Locked:
            case PasswordReadStatus::Failed:
                finish(oldFilePath, password, false, done);
                break;
            }
        });
    }
}
