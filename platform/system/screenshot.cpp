#include "platform/system/screenshot.h"

#include <QGuiApplication>
#include <QImage>
#include <QPainter>
#include <QPixmap>
#include <QScreen>
#include <QWindow>

namespace {

// Without a window system (the offscreen platform) the screen itself cannot be grabbed, but
// each window can: the screen's picture is then composed of the program's visible windows.
QImage composeFromWindows(QScreen *screen)
{
    QImage image(screen->geometry().size(), QImage::Format_RGB32);
    image.fill(Qt::black);
    QPainter painter(&image);
    const QWindowList windows = QGuiApplication::topLevelWindows();
    for (QWindow *window : windows) {
        if (!window->isVisible() || window->screen() != screen)
            continue;
        const QPixmap part = screen->grabWindow(window->winId());
        if (!part.isNull())
            painter.drawPixmap(
                QRect(window->geometry().topLeft() - screen->geometry().topLeft(), window->geometry().size()),
                part);
    }
    return image;
}

} // namespace

bool saveScreenImage(QScreen *screen, const QString &path)
{
    if (!screen)
        return false;
    const QPixmap grabbed = screen->grabWindow(0);
    if (!grabbed.isNull())
        return grabbed.save(path);
    return composeFromWindows(screen).save(path);
}
