#include "plots/activitydata.h"

#include "platform/files/filetimes.h"

#include <QDir>
#include <QDirIterator>
#include <QFileInfo>

namespace activity {

namespace {

quint64 nameKey(const QString &fileName)
{
    return (quint64(qHash(fileName, 0x9e3779b9U)) << 32) | quint64(qHash(fileName, 0x7f4a7c15U));
}

} // namespace

Slot slotOf(const QDateTime &created)
{
    Slot s;
    const QDateTime local = created.toLocalTime();
    const QDate date = local.date();
    s.year = date.year();
    s.day = date.dayOfYear() - 1;
    const qint64 midnight = QDateTime(date, QTime(0, 0)).toMSecsSinceEpoch();
    s.slot = int((local.toMSecsSinceEpoch() - midnight) / 600000);
    return s;
}

bool ChannelCounts::add(const QString &fileName, const Slot &slot)
{
    const quint64 key = nameKey(fileName);
    if (names.contains(key))
        return false;
    names.insert(key);
    QVector<quint32> &counts = years[slot.year];
    if (counts.isEmpty())
        counts.fill(0, countersPerYear);
    const int i = slot.index();
    if (i >= 0 && i < counts.size())
        ++counts[i];
    return true;
}

int ChannelCounts::filesIn(int year) const
{
    const auto it = years.constFind(year);
    if (it == years.cend())
        return 0;
    qint64 n = 0;
    for (quint32 c : *it)
        n += c;
    return int(n);
}

QList<int> Data::years(int channelCount) const
{
    QSet<int> found;
    for (int k = 0; k < channelCount && k < 4; ++k) {
        for (auto it = channels[size_t(k)].years.cbegin(); it != channels[size_t(k)].years.cend(); ++it)
            found.insert(it.key());
    }
    QList<int> list(found.cbegin(), found.cend());
    std::sort(list.begin(), list.end());
    return list;
}

QStringList wavFiles(const QString &folder)
{
    QStringList out;
    QDirIterator it(folder, {QStringLiteral("*.WAV"), QStringLiteral("*.wav")}, QDir::Files);
    while (it.hasNext())
        out.append(it.next());
    return out;
}

QSharedPointer<Data> scanFolders(const QStringList &folders)
{
    auto data = QSharedPointer<Data>::create();
    data->folders = folders;
    for (int k = 0; k < folders.size() && k < 4; ++k) {
        QDirIterator it(folders.at(k), {QStringLiteral("*.WAV"), QStringLiteral("*.wav")}, QDir::Files);
        while (it.hasNext()) {
            it.next();
            const QFileInfo info = it.fileInfo();
            const QDateTime created = filetimes::creationTime(info);
            if (!created.isValid())
                continue;
            if (data->channels[size_t(k)].add(info.fileName(), slotOf(created)))
                ++data->files;
        }
    }
    return data;
}

void Scanner::scan(quint64 generation, QStringList folders)
{
    emit scanned(generation, scanFolders(folders));
}

} // namespace activity
