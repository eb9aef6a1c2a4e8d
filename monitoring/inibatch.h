#pragma once

#include <QString>
#include <QStringList>
#include <QVector>

// Key writes to many INI files gathered and written with one replacement per file, in the
// format of the single-key writers (integers in decimal, reals with six decimals, "/" stored
// as "\"). The recorder configurations take dozens of keys in ten files at once, and every
// replacement of a file is a synced write.
class IniBatch
{
public:
    void setString(const QStringList &files, const QString &section, const QString &key, QString value);
    void setInt(const QStringList &files, const QString &section, const QString &key, int value);
    void setDouble(const QStringList &files, const QString &section, const QString &key, double value);

    // Writes every file that changes once, the keys in the order they were set; false when a
    // file failed.
    bool commit();

private:
    struct Entry
    {
        QString section;
        QString key;
        QString value;
    };
    struct FileEntries
    {
        QString file;
        QVector<Entry> entries;
    };
    void add(const QStringList &files, const QString &section, const QString &key, const QString &value);

    QVector<FileEntries> m_files;
};
