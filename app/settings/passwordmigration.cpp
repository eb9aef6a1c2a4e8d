#include "app/settings/passwordmigration.h"

#include "app/settings/credentialstore.h"
#include "app/settings/settingsstore.h"

void movePasswordsToCredentialStore(CredentialStore &credentials, const QString &oldFilePath,
                                    const QVector<PendingPassword> &pending,
                                    std::function<void(const QString &key, bool moved)> done)
{
    for (const PendingPassword &password : pending) {
        credentials.writePassword(password.entryKey, password.value, [oldFilePath, password, done](bool ok, const QString &) {
            bool moved = false;
            if (ok) {
                SettingsStore store;
                moved = settingsmigration::forgetClearText(store, oldFilePath, password);
            }
            if (done)
                done(password.entryKey, moved);
        });
    }
}
