#pragma once

#include <QString>

class QScreen;

// Grabs the whole screen and saves it under path, in the format of the file name's extension.
// False when there is no screen or the image could not be saved.
bool saveScreenImage(QScreen *screen, const QString &path);
