#include "app/mainwindow.h"

#include "platform/system/power.h"
#include "platform/system/screenshot.h"
#include "platform/winsys/windows.h"

#include <QGuiApplication>
#include <QScreen>
#include <QWindow>

void MainWindow::rebootSystemWithSystemFunctions()
{
    rebootSystem();
}

void MainWindow::shutdownSystemWithSystemFunctions()
{
    shutdownSystem();
}

bool MainWindow::captureScreenshot(const QString &path)
{
    // Only the program's own window can be raised here; the recorder's window stays where it is.
    raiseProcessWindow(quint32(QCoreApplication::applicationPid()));
    return shootScreen(path);
}

bool MainWindow::shootScreen(const QString &path)
{
    QScreen *screen = windowHandle() ? windowHandle()->screen() : nullptr;
    if (!screen)
        screen = QGuiApplication::primaryScreen();
    return saveScreenImage(screen, path);
}
