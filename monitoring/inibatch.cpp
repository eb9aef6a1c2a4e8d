#include "monitoring/inibatch.h"

#include "platform/ini/privateprofile.h"

#include <QLoggingCategory>

Q_LOGGING_CATEGORY(lcIniBatch, "vespera.monitoring.ini")

void IniBatch::add(const QStringList &files, const QString &section, const QString &key, const QString &value)
{
    for (const QString &file : files) {
        auto it = std::find_if(m_files.begin(), m_files.end(),
                               [&file](const FileEntries &f) { return f.file == file; });
        if (it == m_files.end()) {
            m_files.append(FileEntries{file, {}});
            it = m_files.end() - 1;
        }
        it->entries.append(Entry{section, key, value});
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
    add(files, section, key, QString::number(value, 'f', 6));
}

bool IniBatch::commit()
{
    // One replacement per file, joined with the batch of the user action when one is open.
    bool ok = true;
    {
        const privateprofile::Batch batch;
        for (const FileEntries &f : qAsConst(m_files)) {
            for (const Entry &e : f.entries) {
                if (!privateprofile::writeString(e.section, e.key, e.value, f.file)) {
                    qCWarning(lcIniBatch) << "Cannot write" << e.key << "into" << f.file;
                    ok = false;
                }
            }
        }
    }
    m_files.clear();
    return ok;
}
