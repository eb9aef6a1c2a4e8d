#pragma once

#include "app/settings/settingsmigration.h"

#include <functional>

class CredentialStore;

// Starts one credential-store write per pending password. A password leaves the settings store and
// the old file only after the store, read back, holds exactly its text; a failed write
// (CredentialStore::writeFailed reports it) or a different text leaves it where it was, so the
// next start tries again. A copy left over in the old file, or a default, only fills a missing entry.
void movePasswordsToCredentialStore(CredentialStore &credentials, const QString &oldFilePath,
                                    const QVector<PendingPassword> &pending,
                                    std::function<void(const QString &key, bool moved)> done = {});
