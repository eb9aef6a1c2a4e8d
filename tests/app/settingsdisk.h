#pragma once

#include "app/settings/settingsstore.h"
#include "tests/platform/filldisk.h"
#include "tests/platform/mountedfolder.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSettings>
#include <QTemporaryDir>

// The settings file on a small disk of its own, the set-up of the nearly-full-disk tests: the
// file grows past one page, so a save that truncates it in place would be seen.
struct SettingsOnASmallDisk
{
    SettingsOnASmallDisk()
    {
        if (!mounted.active())
            return;
        SettingsStore store;
        for (int i = 0; i < 60; ++i)
            store.settings().setValue(QStringLiteral("calibration/old%1").arg(i), QString(80, QLatin1Char('v')));
        written = store.sync();
    }

    QByteArray bytes() const
    {
        QFile f(file);
        return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray("<missing>");
    }
    // What the file on the disk holds for key, read from a copy: no value this process still has
    // pending answers.
    QVariant savedValue(const QString &key) const
    {
        QTemporaryDir dir;
        const QString copy = dir.filePath(QStringLiteral("copy.conf"));
        if (!QFile::copy(file, copy))
            return QStringLiteral("<missing>");
        return QSettings(copy, QSettings::IniFormat).value(key);
    }
    // A later save that works, of a key of its own: it writes whatever the store still holds.
    bool saveAnother() const
    {
        SettingsStore store;
        store.settings().setValue(QStringLiteral("test/another"),
                                  store.settings().value(QStringLiteral("test/another")).toInt() + 1);
        return store.sync();
    }
    // Leaves freePages pages free on the disk.
    bool fill(int freePages) const { return fillDisk(folder, freePages); }
    bool emptyAgain() const { return QFile::remove(folder + QStringLiteral("/filler")); }

    const QString file = SettingsStore().settings().fileName();
    const QString folder = QFileInfo(file).absolutePath();
    MountedFolder mounted = QDir().mkpath(folder) ? MountedFolder::tmpfs(folder, 256) : MountedFolder::none();
    bool written = false;
};

#define SKIP_WITHOUT_SMALL_DISK(disk)                                                                                  \
    do {                                                                                                               \
        if (!(disk).mounted.active())                                                                                  \
            QSKIP("A small file system cannot be mounted here (needs root and the right to mount)");                  \
        QVERIFY((disk).written);                                                                                       \
    } while (false)
