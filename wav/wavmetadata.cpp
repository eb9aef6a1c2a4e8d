#include "wav/wavfile.h"

#include "wav/wavchunkcatalogue.h"
#include "wav/wavlog.h"

#include <utility>
#include <vector>

#include <QFileInfo>

namespace {

QString utf8(const std::string &bytes)
{
    return QString::fromUtf8(bytes.data(), int(bytes.size()));
}

// A text of the LIST/INFO chunk without its padding; empty when there is none.
QString infoText(const WavFile &wav, const std::string &id)
{
    const auto list = wav.getChunk("LIST");
    const auto field = list && !list->isRaw() ? list->getField(id) : nullptr;
    return field ? utf8(withoutTrailingNuls(field->value)) : QString();
}

// The ISO parser gives local time, UTC or a fixed offset by the text's own suffix.
QDateTime parseIso(const QString &text, Qt::DateFormat format)
{
    return QDateTime::fromString(text, format);
}


} // namespace

// ---- value getters ---------------------------------------------------------------------------

QString WavFile::getAudioMothSerial() const
{
    const QString text = infoText(*this, "IART");
    if (!text.contains(QLatin1String("AudioMoth")))
        return QString();
    return text.mid(10);
}

QDateTime WavFile::getAudioMothTimestamp() const
{
    const QString text = infoText(*this, "ICMT").mid(12, 19);
    QDateTime time = QDateTime::fromString(text, QStringLiteral("hh:mm:ss dd/MM/yyyy"));
    if (!time.isValid())
        return QDateTime();
    time.setTimeSpec(Qt::UTC);
    return time;
}

QDateTime WavFile::getBextTimestamp() const
{
    const auto bext = getChunk("bext");
    if (!bext)
        return QDateTime();
    const auto dateField = bext->getField("OriginationDate");
    const auto timeField = bext->getField("OriginationTime");
    if (!dateField || !timeField)
        return QDateTime();
    const QDate date = QDate::fromString(utf8(dateField->value), QStringLiteral("yyyy-MM-dd"));
    if (!date.isValid())
        return QDateTime();
    const QTime time = QTime::fromString(utf8(timeField->value), QStringLiteral("hh:mm:ss"));
    return QDateTime(date, time.isValid() ? time : QTime(0, 0));
}

QDateTime WavFile::getGuanoTimestamp() const
{
    const auto guan = getChunk("guan");
    const auto field = guan ? guan->getField("Timestamp") : nullptr;
    if (!field)
        return QDateTime();
    QString text = utf8(field->value).trimmed();
    text.replace(QLatin1Char(' '), QLatin1Char('T'));
    switch (text.size()) {
    case 19:
        return parseIso(text, Qt::ISODate);
    case 20:
        return parseIso(text, Qt::ISODate);
    case 23:
        return parseIso(text, Qt::ISODateWithMs);
    case 24:
        return parseIso(text, Qt::ISODateWithMs);
    case 25:
        return parseIso(text, Qt::ISODate);
    case 26:
        return parseIso(text.left(23), Qt::ISODateWithMs);
    case 27:
        return parseIso(text.left(23) + text.right(1), Qt::ISODateWithMs);
    case 28:
        // Three fraction digits and an offset without colon: put the colon in.
        return parseIso(text.left(26) + QLatin1Char(':') + text.right(2), Qt::ISODateWithMs);
    case 29:
        return parseIso(text, Qt::ISODateWithMs);
    case 31:
        return parseIso(text.left(23) + text.mid(26, 3) + QLatin1Char(':') + text.right(2), Qt::ISODateWithMs);
    case 32:
        return parseIso(text.left(23) + text.right(6), Qt::ISODateWithMs);
    default:
        return QDateTime();
    }
}

QDateTime WavFile::getTimeChunkTimestamp() const
{
    const auto time = getChunk("TIME");
    const auto field = time ? time->getField("filetime") : nullptr;
    if (!field)
        return QDateTime();
    const QString text = utf8(field->value);
    if (text.size() != 17)
        return QDateTime();
    QDateTime result = QDateTime::fromString(text, QStringLiteral("dd/MM/yy hh:mm:ss"));
    if (result.isValid())
        result.setTimeSpec(Qt::LocalTime);
    return result;
}

QDateTime WavFile::getWamdTimestamp() const
{
    const auto wamd = getChunk("wamd");
    const auto field = wamd ? wamd->getField("timestamp") : nullptr;
    if (!field)
        return QDateTime();
    const QString text = utf8(field->value);
    const QString base = QStringLiteral("yyyy-MM-dd hh:mm:ss");
    if (text.size() == 25) {
        QDateTime time = QDateTime::fromString(text.left(19), base);
        if (!time.isValid())
            return QDateTime();
        const QTime offset = QTime::fromString(text.right(5), QStringLiteral("HH:mm"));
        int seconds = offset.isValid() ? offset.msecsSinceStartOfDay() / 1000 : 0;
        if (text.at(19) == QLatin1Char('-'))
            seconds = -seconds;
        time.setOffsetFromUtc(seconds);
        return time;
    }
    if (text.size() == 23)
        return QDateTime::fromString(text, QStringLiteral("yyyy-MM-dd hh:mm:ss.zzz"));
    if (text.size() == 19)
        return QDateTime::fromString(text, base);
    return QDateTime();
}

// ---- vendor metadata to GUANO ----------------------------------------------------------------

void WavFile::normalizeMetadata()
{
    // A file that cannot be written (read-only medium, content that a rewrite would lose, a
    // second data chunk, a length past RIFF's limit) still loads, converted in memory only, and
    // is converted again on its next load; every other rewrite error ends the load.
    try {
        convertVendorMetadata();
    } catch (const std::string &error) {
        if (!isUnwritableError(error))
            throw;
        qCWarning(lcWav) << "Converted metadata kept in memory only:" << QString::fromStdString(path);
    }
}

void WavFile::convertVendorMetadata()
{
    const bool guan = bool(getChunk("guan"));
    const bool wamd = bool(getChunk("wamd"));
    const bool bext = bool(getChunk("bext"));
    // Each branch writes only when the memory image really differs from the file.
    auto writeIfChanged = [this] {
        if (dirty && writeOnChange)
            write();
    };

    if (!guan && !getAudioMothSerial().isEmpty()) {
        guanoFromAudioMothComment();
        writeIfChanged();
        return;
    }
    if (!bext) {
        if (guan)
            return;
        if (wamd) {
            guanoFromWamd();
            writeIfChanged();
        } else {
            guanoFromFmt();
        }
        return;
    }
    if (!guan) {
        if (wamd) {
            guanoFromWamd();
            guanoFromBextDescription();
        } else {
            guanoFromAvisoftBext();
        }
        writeIfChanged();
        return;
    }
    if (!wamd && !getBextDescription().isEmpty()) {
        guanoFromBextDescription();
        writeIfChanged();
    }
}

void WavFile::setTimestampKey(const QDateTime &timestamp)
{
    if (timestamp.isValid())
        setGuanoField("Timestamp", timestamp.toString(Qt::ISODate).toStdString());
}

void WavFile::setCommonFormatKeys(int timeExpansion)
{
    const int rate = getSamplesPerSec();
    if (rate == -1)
        return;
    setGuanoField("Samplerate", std::to_string(int64_t(uint32_t(rate)) * timeExpansion));
    const int64_t dataSize = getDataSize();
    const int channels = getChannels();
    const int bits = getBitsPerSample();
    if (dataSize == -1 || channels == -1 || bits == -1)
        return;
    // No length without a frame size or a rate.
    const int64_t frameBytes = int64_t(channels) * (bits / 8);
    if (frameBytes <= 0 || rate == 0)
        return;
    const int64_t frames = dataSize / frameBytes;
    const float length = float(frames) / float(uint32_t(rate)) * float(timeExpansion);
    setGuanoField("Length", QString::number(double(length), 'f', 6).toStdString());
}

void WavFile::guanoFromAudioMothComment()
{
    const QString serial = getAudioMothSerial();
    if (!serial.isEmpty()) {
        setGuanoField("Make", "Open Acoustic Devices");
        setGuanoField("Model", "AudioMoth");
        setGuanoField("Serial", serial.toStdString());
    }
    setTimestampKey(getAudioMothTimestamp());
    setCommonFormatKeys(1);
}

void WavFile::guanoFromAvisoftBext()
{
    const auto bext = getChunk("bext");
    if (!bext)
        return;
    QDateTime timestamp = getMetadataTimestamp();
    if (!timestamp.isValid())
        timestamp = QFileInfo(QString::fromStdString(path)).lastModified();
    setTimestampKey(timestamp);
    setGuanoField("Make", "Avisoft Bioacoustics");
    if (const auto originator = bext->getField("Originator"))
        setGuanoField("Model", guanoText(originator->value, true));
    setCommonFormatKeys(1);
    guanoFromBextDescription();
}

void WavFile::guanoFromWamd()
{
    const auto wamd = getChunk("wamd");
    if (!wamd)
        return;
    setTimestampKey(getWamdTimestamp());
    // Vendor text, read as every vendor text is.
    if (const auto notes = wamd->getField("notes"))
        setGuanoField("Note", guanoText(notes->value, true));
    setGuanoField("Make", "Wildlife Acoustics, Inc.");
    if (const auto model = wamd->getField("model"))
        setGuanoField("Model", guanoText(model->value, true));
    if (const auto firmware = wamd->getField("firmware"))
        setGuanoField("Firmware Version", guanoText(firmware->value, true));
    if (const auto autoId = wamd->getField("auto_id"))
        setGuanoField("Species Auto ID", guanoText(autoId->value, true));
    if (const auto manualId = wamd->getField("manual_id"))
        setGuanoField("Species Manual ID", guanoText(manualId->value, true));
    int factor = 1;
    if (const auto expansion = wamd->getField("time_expansion")) {
        factor = int(int16_t(bytesToUInt16(expansion->value)));
        setGuanoField("TE", std::to_string(factor));
    }
    setCommonFormatKeys(factor);
}

void WavFile::guanoFromFmt()
{
    setTimestampKey(QFileInfo(QString::fromStdString(path)).lastModified());
    setCommonFormatKeys(1);
}

void WavFile::guanoFromBextDescription()
{
    const QString description = getBextDescription();
    if (description.isEmpty())
        return;
    // A last character that may be Latin-1 or a cut UTF-8 one: the fields go over as Latin-1,
    // as getBextDescription reads them, and the Description stays, so that its last byte stays
    // in the file. Converted again on every load, it sets only the keys GUANO lacks, so that no
    // key set since (the detector's "Species Auto ID") is replaced.
    const bool kept =
        vendorTextUnclear(withoutTrailingNuls(getChunk("bext")->getField("Description")->value));
    const QStringList parts = description.split(QLatin1Char('|'));
    if (parts.size() > 4)
        return;
    const QStringList items = parts[0].split(QStringLiteral(" + "));
    QString manual;
    for (int i = 0; i < items.size(); ++i) {
        if (items[i].trimmed().isEmpty())
            continue;
        if (i > 0)
            manual += QLatin1Char(',');
        manual += items[i];
    }
    std::vector<std::pair<std::string, std::string>> keys;
    if (!manual.isEmpty())
        keys.emplace_back("Species Manual ID", manual.toStdString());
    if (parts.size() > 1 && !parts[1].isEmpty())
        keys.emplace_back("Species Auto ID", parts[1].toStdString());
    if (parts.size() > 2 && !parts[2].isEmpty())
        keys.emplace_back("NOX|Proposal Accepted", parts[2].toStdString());
    if (parts.size() > 3 && !parts[3].isEmpty())
        keys.emplace_back("Note", parts[3].toStdString());
    // The Description goes into GUANO whole or not at all, as one of more than four parts: a
    // part that GUANO cannot hold as it is (a note naming "C:\new") keeps the Description and
    // sets no key, since a Description that stays is converted again on every load, over the
    // keys set since (the detector's "Species Auto ID").
    for (const auto &key : keys) {
        if (!guanoWritable(key.first, guanoTrimmed(guanoText(key.second)))) {
            qCWarning(lcWav) << "bext Description kept, as its" << QString::fromStdString(key.first)
                             << "cannot be carried into GUANO:" << QString::fromStdString(path);
            return;
        }
    }
    const auto guan = getChunk("guan");
    for (const auto &key : keys)
        if (!kept || !guan || !guan->getField(key.first))
            setGuanoField(key.first, key.second);
    if (kept) {
        qCDebug(lcWav) << "bext Description kept, as its last character cannot be told:"
                       << QString::fromStdString(path);
        return;
    }
    setBextDescription(QString());
}
