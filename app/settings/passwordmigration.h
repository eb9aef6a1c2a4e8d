#pragma once

#include "app/settings/settingsmigration.h"

#include <functional>

class CredentialStore;

// Starts one credential-store write per pending password. A password leaves the settings store and
// the old file only after the store has confirmed the write; a failed write leaves it where it was
// (and CredentialStore::writeFailed reports it), so the next start tries again.
void movePasswordsToCredentialStore(CredentialStore &credentials, const QString &oldFilePath,
                                    const QVector<PendingPassword> &pending,
                                    std::function<void(const QString &key, bool moved)> done = {});
