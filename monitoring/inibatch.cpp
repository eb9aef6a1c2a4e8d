#include "monitoring/inibatch.h"

#include "platform/drives/drives.h"
#include "platform/ini/inidocument.h"

#include <QFile>
#include <QLoggingCategory>
#include <QSaveFile>

Q_LOGGING_CATEGORY(lcIniBatch, "vespera.monitoring.ini")

namespace {

bool hasLineBreak(const QString &text)
{
    return text.contains(QLatin1Char('\n')) || text.contains(QLatin1Char('\r')) || text.contains(QChar(0));
}

} // namespace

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
    bool ok = true;
    for (const FileEntries &f : qAsConst(m_files)) {
        const QString path = drives::localPath(f.file);
        IniDocument document;
        QByteArray before;
        QFile in(path);
        const bool existed = in.exists();
        if (existed) {
            if (!in.open(QIODevice::ReadOnly)) {
                ok = false;
                continue;
            }
            before = in.readAll();
            document = IniDocument(before);
            in.close();
        }
        for (const Entry &e : f.entries) {
            if (hasLineBreak(e.section) || hasLineBreak(e.key) || hasLineBreak(e.value) ||
                e.key.contains(QLatin1Char('=')) || e.section.contains(QLatin1Char(']'))) {
                qCWarning(lcIniBatch) << "Refused to write a name or value with a line break into" << path;
                continue;
            }
            document.setValue(e.section, e.key, e.value);
        }
        const QByteArray bytes = document.toBytes();
        // A file that already holds every value is left alone.
        if (existed && bytes == before)
            continue;
        QSaveFile out(path);
        if (!out.open(QIODevice::WriteOnly) || out.write(bytes) != bytes.size() || !out.commit()) {
            qCWarning(lcIniBatch) << "Cannot write" << path;
            ok = false;
        }
    }
    m_files.clear();
    return ok;
}
