/*
 * Keeps the refused lines of each table as a set in memory and as a JSON object of arrays on disk.
 * Call load before add: add writes the record in memory plus the new lines over the whole file, so
 * entries not loaded would be lost. Both write to error on failure, so it must not be null.
 */
#include "portal/refusedlines.h"

#include "platform/files/checkedsave.h"

#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>

#include <algorithm>

RefusedLines::RefusedLines(QString path) : m_path(std::move(path)) {}

bool RefusedLines::load(QString *error)
{
    m_lines.clear();
    if (m_path.isEmpty())
        return true;
    QFile f(m_path);
    // A file that does not exist yet is an empty record, not an error.
    if (!f.exists())
        return true;
    if (!f.open(QIODevice::ReadOnly)) {
        *error = m_path + QStringLiteral(" cannot be read: ") + f.errorString();
        return false;
    }
    QJsonParseError parse{};
    const QJsonDocument doc = QJsonDocument::fromJson(f.readAll(), &parse);
    if (f.error() != QFileDevice::NoError || parse.error != QJsonParseError::NoError || !doc.isObject()) {
        *error = m_path + QStringLiteral(" cannot be read: not a list of refused lines");
        return false;
    }
    const QJsonObject tables = doc.object();
    for (auto it = tables.begin(); it != tables.end(); ++it) {
        if (!it.value().isArray()) {
            *error = m_path + QStringLiteral(" cannot be read: not a list of refused lines");
            // Tables read before the bad one are dropped too, so a failed load leaves no partial
            // record.
            m_lines.clear();
            return false;
        }
        QSet<QString> &lines = m_lines[it.key()];
        for (const QJsonValue &line : it.value().toArray())
            lines.insert(line.toString());
    }
    return true;
}

bool RefusedLines::add(const QString &table, const QStringList &lines, QString *error)
{
    if (m_path.isEmpty()) {
        *error = QStringLiteral("no folder to keep the refused lines in");
        return false;
    }
    // Works on a copy that replaces m_lines only after the save, so a failed write leaves the
    // record in memory as it was.
    QHash<QString, QSet<QString>> next = m_lines;
    QSet<QString> &record = next[table];
    for (const QString &line : lines)
        record.insert(line);
    QJsonObject tables;
    for (auto it = next.cbegin(); it != next.cend(); ++it) {
        // A set has no fixed order; sorting gives the same text for the same lines.
        QStringList sorted = it.value().values();
        std::sort(sorted.begin(), sorted.end());
        tables.insert(it.key(), QJsonArray::fromStringList(sorted));
    }
    QString reason;
    if (!saveWholeFile(m_path, QJsonDocument(tables).toJson(), &reason)) {
        *error = m_path + QStringLiteral(" cannot be written: ") + reason;
        return false;
    }
    m_lines = next;
    return true;
}
