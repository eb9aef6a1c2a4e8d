/*
 * Raises and activates a window of this program, chosen from Qt's own list of top-level windows.
 */
#include "platform/winsys/windows.h"

#include <QCoreApplication>
#include <QGuiApplication>
#include <QLoggingCategory>
#include <QWindow>

Q_DECLARE_LOGGING_CATEGORY(lcPlatformWinsys)

void raiseProcessWindow(quint32 processId)
{
    if (processId != quint32(QCoreApplication::applicationPid())) {
        qCDebug(lcPlatformWinsys) << "No window of process" << processId << "can be raised here";
        return;
    }
    // A program without a GUI application object, such as a console tool, has no windows to list.
    if (!qobject_cast<QGuiApplication *>(QCoreApplication::instance()))
        return;
    const QWindowList windows = QGuiApplication::topLevelWindows();
    for (QWindow *window : windows) {
        // Windows with a transient parent, such as dialogs, are passed over in favour of an
        // independent one.
        if (window->isVisible() && !window->transientParent()) {
            window->raise();
            window->requestActivate();
            return;
        }
    }
}
