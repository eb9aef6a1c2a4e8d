#pragma once

#include "app/mainwindow.h"
#include "app/settings/credentialstore.h"

#include <QSignalSpy>

// Waits until the start-up reads of the credential store of a window made just now have all
// answered, so that nothing of them (the warning about passwords not read) is still to come to
// the status bar a test reads. Call it before anything lets the window's start-up run on: the
// round ends in the event loop, never inside the constructor.
inline bool credentialReadsSettled(MainWindow &window)
{
    auto *store = window.findChild<CredentialStore *>();
    if (!store)
        return false;
    QSignalSpy round(store, &CredentialStore::readRoundFinished);
    // Every read answers within the store's bound; the rest is room for a slow machine.
    return round.wait(store->readBoundMs() + 30000);
}
