#include "platform/system/screenshot.h"

#include <QPixmap>
#include <QScreen>

bool saveScreenImage(QScreen *screen, const QString &path)
{
    if (!screen)
        return false;
    const QPixmap image = screen->grabWindow(0);
    return !image.isNull() && image.save(path);
}
