// MainWindow: the future watchers of the USSD requests (step 8 of the constructor, step 2 of the
// shut-down). The requests themselves are sendUssdRequestForStatus on ussdRequestPool().

#include "app/mainwindow.h"

#include <QFutureWatcher>

void MainWindow::createUssdWatchers()
{
    smsUssdWatcher = new QFutureWatcher<QString>();
    // Connected to slotSmsUssdFinished ("send credit") by createSmsCommandExecutor.
    smsUssdWatcher2 = new QFutureWatcher<QString>();
    // Connected to slotSmsUssdFinished2 ("send ussd") by createSmsCommandExecutor.
}

void MainWindow::deleteUssdWatchers()
{
    // A request still running goes on in the pool; its answer reaches nobody.
    for (QFutureWatcher<QString> **watcher : {&smsUssdWatcher, &smsUssdWatcher2}) {
        delete *watcher;
        *watcher = nullptr;
    }
}
