/*
 * Queues INI keys per file as text; nothing is written until commit passes the queue to
 * privateprofile::writeFiles. The three setters only format their value and share add.
 */
#include "monitoring/inibatch.h"

#include <QLoggingCategory>

#include <algorithm>

Q_LOGGING_CATEGORY(lcIniBatch, "vespera.monitoring.ini")

void IniBatch::add(const QStringList &files, const QString &section, const QString &key, const QString &value)
{
    for (const QString &file : files) {
        auto it = std::find_if(m_files.begin(), m_files.end(),
                               [&file](const privateprofile::FileKeys &f) { return f.file == file; });
        if (it == m_files.end()) {
            m_files.append(privateprofile::FileKeys{file, {}});
            // append may move the entries, so the iterator is taken anew before use.
            it = m_files.end() - 1;
        }
        // A key set twice stays twice, in order.
        it->keys.append(privateprofile::FileKeys::Key{section, key, value});
    }
}
void IniBatch::setString(const QStringList &files, const QString &section, const QString &key, QString value)
{
    add(files, section, key, value.replace(QLatin1Char('/'), QLatin1Char('\\')));
}

void IniBatch::setInt(const QStringList &files, const QString &section, const QString &key, int value)
{
    add(files, section, key, QString::number(value));
}

void IniBatch::setDouble(const QStringList &files, const QString &section, const QString &key, double value)
{
    // 51.5 is stored as 51.500000, whatever the locale.
    add(files, section, key, QString::number(value, 'f', 6));
}

privateprofile::WriteOutcome IniBatch::commit()
{
    const privateprofile::WriteOutcome outcome = privateprofile::writeFiles(m_files);
    if (!outcome.ok())
        qCWarning(lcIniBatch) << "Cannot write" << outcome.file << outcome.reason;
    // Emptied after a failure too: a retry has to set its keys again.
    m_files.clear();
    return outcome;
}
