#include "wav/wavfile.h"

#include "wav/wavchunkcatalogue.h"
#include "wav/wavlog.h"

#include <algorithm>

namespace {

// The key as GUANO readers take it: stripped at its ends and, around the "|" that ends its
// namespace, on both sides of it. Empty when a reader would find no key or no namespace.
std::string guanoKey(const std::string &text)
{
    std::string key = guanoTrimmed(text);
    const size_t bar = key.find('|');
    if (bar == std::string::npos)
        return key;
    const std::string space = guanoTrimmed(key.substr(0, bar));
    const std::string name = guanoTrimmed(key.substr(bar + 1));
    return space.empty() || name.empty() ? std::string() : space + '|' + name;
}

} // namespace

bool WavFile::setGuanoField(const std::string &rawKey, const std::string &rawValue)
{
    // A key ends at the first ":" of its line and a line at its line feed: keys formed from
    // vendor data must hold neither, or a reader of the written text splits them otherwise.
    // Vendor bytes that are not UTF-8 are taken as Latin-1, and white space at the ends, which
    // readers strip, is left out, so that every reader reads back what is stored here.
    std::string key = guanoText(rawKey);
    for (char &c : key) {
        if (c == ':' || c == '\n')
            c = ' ';
    }
    key = guanoKey(key);
    const std::string value = guanoTrimmed(guanoText(rawValue));
    if (key.empty()) {
        qCWarning(lcWav) << "GUANO field not set, as its key would not read back:"
                         << QByteArray::fromStdString(rawKey).left(64).toPercentEncoding(" |");
        return false;
    }
    // Two keys that only a colon, a line feed or blanks told apart would become one field, the
    // later value replacing the earlier: the later key is refused instead.
    const auto origin = sanitisedKeys.find(key);
    const bool collides = origin != sanitisedKeys.end() ? origin->second != rawKey
                                                        : key != rawKey && getChunk("guan") &&
                                                              getChunk("guan")->getField(key);
    if (collides || !guanoWritable(key, value)) {
        // The key may come from vendor data: shown bounded, its control characters encoded.
        qCWarning(lcWav) << "GUANO field not set, as it would not read back as set:"
                         << QByteArray::fromStdString(rawKey).left(64).toPercentEncoding(" |");
        return false;
    }
    if (key != rawKey)
        sanitisedKeys.emplace(key, rawKey);
    auto guan = getChunk("guan");
    // GUANO readers skip a key without a value: an empty value is no field.
    if (value.empty()) {
        if (guan && guan->getField(key)) {
            guan->removeField(key);
            dirty = true;
        }
        return true;
    }
    if (!guan) {
        createChunk("guan");
        guan = getChunk("guan");
        if (!guan)
            return false;
    }
    if (const auto field = guan->getField(key)) {
        if (field->value != value) {
            field->value = value;
            dirty = true;
        }
        field->size = int64_t(value.size());
        return true;
    }
    Chunk::Field field;
    field.type = 5;
    field.size = int64_t(value.size());
    field.name = key;
    field.value = value;
    guan->addField(std::move(field));
    dirty = true;
    return true;
}

void WavFile::createChunk(const std::string &id)
{
    if (getChunk(id))
        return;
    Chunk chunk(id);
    if (id == "guan") {
        Chunk::Field version;
        version.type = 5;
        version.size = 3;
        version.name = "GUANO|Version";
        version.value = "1.0";
        chunk.addField(std::move(version));
    } else if (id != "wamd") {
        const int index = WavChunkCatalogue::chunkIndex(id);
        if (index < 0)
            throw std::string("Chunk Type unknown\n");
        for (size_t i = 0; i < WavChunkCatalogue::fieldNames[size_t(index)].size(); ++i) {
            Chunk::Field field;
            field.name = WavChunkCatalogue::fieldNames[size_t(index)][i];
            field.size = WavChunkCatalogue::fieldSizes[size_t(index)][i];
            field.type = WavChunkCatalogue::fieldTypes[size_t(index)][i];
            field.value.assign(size_t(field.size), '\0');
            chunk.addField(std::move(field));
        }
        chunk.setLastFieldVariable();
    }
    insertChunk(chunk);
}

void WavFile::insertChunk(const Chunk &chunk)
{
    const std::string &id = chunk.getId();
    const auto inserted = chunks.emplace(id, std::make_shared<Chunk>(chunk));
    if (!inserted.second)
        return;
    // The chunks of the file keep their order; a new one goes before the first chunk whose id
    // is lower, which puts a new "guan" before "fmt ".
    const auto before = std::find_if(order.begin(), order.end(),
                                     [&](const std::shared_ptr<Chunk> &other) { return other->getId() < id; });
    order.insert(before, inserted.first->second);
    dirty = true;
}

void WavFile::setGuanoFieldOrThrow(const std::string &key, const std::string &value, const char *error)
{
    if (!setGuanoField(key, value))
        throw std::string(error);
    // Only a real change reaches the disk.
    if (dirty && writeOnChange)
        write();
}

void WavFile::setGuanoSpeciesAutoId(const QStringList &species)
{
    setGuanoFieldOrThrow("Species Auto ID", species.join(QLatin1Char(',')).toStdString(),
                         "Error changing Guano Species Auto ID Field\n");
}

void WavFile::setGuanoAiStep(int step)
{
    setGuanoFieldOrThrow("NOX|AI Settings|Step", std::to_string(step),
                         "Error changing Guano NOX|AI Settings|Step Field\n");
}

void WavFile::setGuanoAiMinimumCallDistance(int distance)
{
    setGuanoFieldOrThrow("NOX|AI Settings|MinimumCallDistance", std::to_string(distance),
                         "Error changing Guano NOX|AI Settings|MinimumCallDistance Field\n");
}

void WavFile::setGuanoAiVersion(const QString &version)
{
    setGuanoFieldOrThrow("NOX|AI Settings|Version", version.toStdString(),
                         "Error changing Guano NOX|AI Settings|Version\n");
}

void WavFile::setGuanoAiThreshold(float threshold)
{
    setGuanoFieldOrThrow("NOX|AI Settings|Threshold",
                         QString::number(double(threshold), 'g', 6).toStdString(),
                         "Error changing Guano NOX|AI Settings|Threshold Field\n");
}

bool WavFile::setBextDescription(const QString &text)
{
    const auto bext = getChunk("bext");
    const auto field = bext ? bext->getField("Description") : nullptr;
    if (!field)
        return false;
    std::string value = text.toStdString();
    if (value.size() > size_t(field->size))
        value.resize(size_t(field->size));
    // Compare with the trailing NULs the writer adds, so an unchanged text is no change.
    if (withoutTrailingNuls(field->value) != withoutTrailingNuls(value)) {
        field->value = value;
        dirty = true;
    }
    if (dirty && writeOnChange)
        write();
    return true;
}
