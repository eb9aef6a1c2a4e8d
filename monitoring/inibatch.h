#pragma once

#include "platform/ini/privateprofile.h"

#include <QString>
#include <QStringList>
#include <QVector>

// Key writes to many INI files gathered and written with one replacement per file, in the
// format of the single-key writers (integers in decimal, reals with six decimals, "/" stored
// as "\"). The recorder configurations take dozens of keys in ten files at once, and every
// replacement of a file is a synced write. The files take the keys all together or not at all.
class IniBatch
{
public:
    void setString(const QStringList &files, const QString &section, const QString &key, QString value);
    void setInt(const QStringList &files, const QString &section, const QString &key, int value);
    void setDouble(const QStringList &files, const QString &section, const QString &key, double value);

    // Stages every file that changes, then replaces each once, the keys in the order they were
    // set; on failure no file keeps the new keys and the outcome names the first file that
    // failed (see privateprofile::writeFiles).
    privateprofile::WriteOutcome commit();

private:
    void add(const QStringList &files, const QString &section, const QString &key, const QString &value);

    QVector<privateprofile::FileKeys> m_files;
};
