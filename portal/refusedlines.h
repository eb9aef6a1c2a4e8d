#pragma once

#include <QHash>
#include <QSet>
#include <QString>
#include <QStringList>

// The lines of the local logs that the portal's tables leave out for good (refused by the server,
// or not whole), per table, with a record (maybe empty) for every table written since. They live in a small file beside the logs, as long as the station's
// data does: after a program start the sync must not take a refused line for a missing row, nor
// tell it again.
class RefusedLines
{
public:
    // path: the file; empty when there is no folder for it (no lines can then be added).
    explicit RefusedLines(QString path);

    // Reads the file; a missing file holds no lines. False with the reason when it cannot be read
    // or is not the file's format: nothing can then be said about the tables.
    bool load(QString *error);
    QSet<QString> of(const QString &table) const { return m_lines.value(table); }
    // The file holds the table's record (also an empty one). A table with rows but no record has
    // lost it: its refused lines cannot be told from rows it lacks. True without a file path,
    // where no record is ever kept.
    bool knows(const QString &table) const { return m_path.isEmpty() || m_lines.contains(table); }
    // Adds the lines, and the table's record when it has none, and saves the whole file before it
    // returns; when the file cannot be written nothing is added, and false with the reason.
    bool add(const QString &table, const QStringList &lines, QString *error);

private:
    QString m_path;
    QHash<QString, QSet<QString>> m_lines;
};
