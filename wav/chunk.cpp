/*
 * Holds a chunk's fields both in file order and by name, works out how many bytes they take when
 * written, and converts raw field bytes and GUANO text. The list and the map point at the same
 * field objects, so a value changed through getField is what byteSize and fieldImage then see. The
 * GUANO functions rest on one strict UTF-8 decoder, and the two writable checks run the escaping
 * or reading functions on a candidate to learn whether it would survive being written and read
 * again.
 */
#include "wav/chunk.h"

#include "wav/wavchunkcatalogue.h"
#include "wav/wavlog.h"

#include <algorithm>

Chunk::Chunk(const std::string &id) : id(id) {}

void Chunk::addField(Field field)
{
    // Nothing can follow a field whose length is open, since its end would be unknown. The new
    // field is dropped with a debug message and the caller gets no error.
    if (lastFieldVariable) {
        qCDebug(lcWav) << "Last field is variable. Cannot add anymore fields.";
        return;
    }
    auto shared = std::make_shared<Field>(std::move(field));
    fields.push_back(shared);
    // A repeated name leaves both fields in the list, while the map then leads to the later one.
    fieldsByName[shared->name] = shared;
    definedSize += shared->size;
    // Size 0 marks a variable field, which closes the chunk to further ones. "guan" is exempt
    // because its fields are lines of text, and many of them may have no defined size.
    if (shared->size == 0 && id != "guan")
        lastFieldVariable = true;
}

std::vector<std::shared_ptr<Chunk::Field>> Chunk::getFields() const
{
    return fields;
}

std::shared_ptr<Chunk::Field> Chunk::getField(const std::string &name) const
{
    std::string key = name;
    // WAMD fields are looked up by their record id, not by the readable name: "notes" has id 10
    // and becomes the two-byte key 0x0A 0x00. A name outside the catalogue gives a null pointer.
    if (id == "wamd") {
        const int wamdId = WavChunkCatalogue::wamdId(name);
        if (wamdId < 0)
            return {};
        key = wamdIdToString(uint16_t(wamdId));
    }
    const auto it = fieldsByName.find(key);
    return it == fieldsByName.end() ? nullptr : it->second;
}

void Chunk::removeField(const std::string &name)
{
    const auto it = fieldsByName.find(name);
    if (it == fieldsByName.end())
        return;
    definedSize -= it->second->size;
    fields.erase(std::find(fields.begin(), fields.end(), it->second));
    fieldsByName.erase(it);
}

std::string Chunk::getId() const
{
    return id;
}

// addField and removeField move this running total. A size set later through a shared field, as
// readDataChunk does for the samples, does not; byteSize adds the fields up afresh.
int64_t Chunk::getDefinedSize() const
{
    return definedSize;
}

bool Chunk::isRaw() const
{
    return raw;
}

// There is no way back to false here. For a "LIST" chunk the flag changes how byteSize counts.
void Chunk::setRaw()
{
    raw = true;
}

bool Chunk::isLastFieldVariable() const
{
    return lastFieldVariable;
}

void Chunk::setLastFieldVariable()
{
    lastFieldVariable = true;
}

std::string Chunk::fieldImage() const
{
    std::string image;
    for (const auto &f : fields) {
        image += f->name;
        image += '\0';
        // The value's length stands before its bytes because a raw value may itself hold NULs and
        // colons.
        image += std::to_string(f->size) + ':' + std::to_string(f->type) + ':' + std::to_string(f->value.size());
        image += '\0';
        image += f->value;
    }
    return image;
}

int64_t Chunk::byteSize() const
{
    int64_t total = 0;
    // A defined size counts even when the value is shorter; a field of size 0 counts the bytes it
    // holds.
    auto length = [](const Field &f) -> int64_t { return f.size != 0 ? f.size : int64_t(f.value.size()); };
    if (id == "wamd") {
        // Each record has six bytes besides its value, two of them the id.
        for (const auto &f : fields)
            total += int64_t(f->value.size()) + 6;
    } else if (id == "LIST" && raw) {
        for (const auto &f : fields)
            total += length(*f);
    } else if (id == "LIST") {
        // Each INFO sub-chunk of odd length is followed by its pad byte.
        total = 4;
        for (const auto &f : fields)
            total += f->size + (f->size & 1) + 8;
    } else if (id == "guan") {
        // The two extra bytes are the colon and the line feed: key "TE" with value "10" takes 2 +
        // 2 + 2 = 6. The escaped text is measured because each line feed in a note grows to two
        // characters.
        for (const auto &f : fields)
            total += int64_t(f->name.size()) + int64_t(guanoEscaped(f->name, f->value).size()) + 2;
    } else {
        for (const auto &f : fields) {
            // Without an extension the format ends before "Size", so its two bytes are not counted
            // either: 2 + 2 + 4 + 4 + 2 + 2 = 16. With an extension of 22 bytes the total is 16 +
            // 2 + 22 = 40.
            if (id == "fmt " && f->name == "Size" && (f->value.empty() || bytesToUInt16(f->value) == 0))
                break;
            total += length(*f);
        }
    }
    return total + (total & 1);
}

uint16_t bytesToUInt16(const std::string &value)
{
    return uint16_t(bytesToUInt32(value));
}

// Little-endian: the bytes 0x44 0xAC give 0xAC44, which is 44100. Missing high bytes count as
// zero, an empty value gives 0, and bytes after the fourth are ignored.
uint32_t bytesToUInt32(const std::string &value)
{
    uint32_t result = 0;
    const size_t n = value.size() < 4 ? value.size() : 4;
    for (size_t i = 0; i < n; ++i)
        result |= uint32_t(uint8_t(value[i])) << (8 * i);
    return result;
}

std::string wamdIdToString(uint16_t id)
{
    std::string s(2, '\0');
    s[0] = char(id & 0xFF);
    s[1] = char(id >> 8);
    return s;
}

// The lowest byte comes first, as in the file: 0x20746D66 gives "fmt ".
std::string fourCcToString(uint32_t value)
{
    std::string s(4, '\0');
    for (int i = 0; i < 4; ++i)
        s[size_t(i)] = char((value >> (8 * i)) & 0xFF);
    return s;
}

std::string withoutTrailingNuls(std::string value)
{
    // NULs inside the value stay. A value of nothing but NULs finds no position and becomes empty.
    const size_t end = value.find_last_not_of('\0');
    value.erase(end == std::string::npos ? 0 : end + 1);
    return value;
}

bool guanoMultiline(const std::string &key)
{
    // Escaping, unescaping and the writable check all ask here, so they agree on which key has an
    // escape. The match is exact, so a "Note" inside a namespace is a single-line field.
    return key == "Note";
}

namespace {

// The code point of the UTF-8 sequence at i and its length; length 0 when none is valid there.
uint32_t utf8At(const std::string &text, size_t i, size_t &length)
{
    const auto c = uint8_t(text[i]);
    length = 0;
    uint32_t cp = 0;
    size_t n = 0;
    if (c < 0x80) {
        length = 1;
        return c;
    }
    // 0xC0 and 0xC1 are left out because they could only start overlong forms of ASCII, and bytes
    // from 0xF5 up because they would lead past Unicode's range.
    if (c >= 0xC2 && c <= 0xDF) {
        n = 2;
        cp = c & 0x1Fu;
    } else if (c >= 0xE0 && c <= 0xEF) {
        n = 3;
        cp = c & 0x0Fu;
    } else if (c >= 0xF0 && c <= 0xF4) {
        n = 4;
        cp = c & 0x07u;
    } else {
        return 0;
    }
    if (text.size() - i < n)
        return 0;
    for (size_t k = 1; k < n; ++k) {
        const auto d = uint8_t(text[i + k]);
        if ((d & 0xC0u) != 0x80u)
            return 0;
        // Each following byte adds six bits: 0xE2 0x80 0xA8 goes from 0x2 to 0x80 to 0x2028.
        cp = (cp << 6) | (d & 0x3Fu);
    }
    // Overlong forms, surrogates and code points past Unicode's range are not UTF-8.
    if ((n == 3 && cp < 0x800) || (n == 4 && (cp < 0x10000 || cp > 0x10FFFF)) ||
        (cp >= 0xD800 && cp <= 0xDFFF))
        return 0;
    length = n;
    return cp;
}

// White space as GUANO readers strip it (Python's str.strip, and NUL at a line's ends).
bool guanoBlank(uint32_t cp)
{
    return cp == 0 || (cp >= 0x09 && cp <= 0x0D) || (cp >= 0x1C && cp <= 0x20) || cp == 0x85 || cp == 0xA0 ||
           cp == 0x1680 || (cp >= 0x2000 && cp <= 0x200A) || cp == 0x2028 || cp == 0x2029 || cp == 0x202F ||
           cp == 0x205F || cp == 0x3000;
}

} // namespace

bool guanoValidUtf8(const std::string &bytes)
{
    size_t length = 0;
    for (size_t i = 0; i < bytes.size(); i += length) {
        utf8At(bytes, i, length);
        // Leaving here also keeps the loop from standing still, as a length of 0 would not advance
        // i. Empty text is valid.
        if (length == 0)
            return false;
    }
    return true;
}

namespace {

// The length of the text before a UTF-8 character cut at its end, when the text is valid UTF-8
// but for that; npos otherwise.
size_t utf8CutAt(const std::string &bytes)
{
    // Steps back over at most three continuation bytes, the most a character can have, to find the
    // byte that leads the last one.
    size_t lead = bytes.size();
    while (lead > 0 && bytes.size() - lead < 3 && (uint8_t(bytes[lead - 1]) & 0xC0u) == 0x80u)
        --lead;
    if (lead == 0)
        return std::string::npos;
    --lead;
    const auto c = uint8_t(bytes[lead]);
    const size_t needed = c >= 0xC2 && c <= 0xDF   ? 2
                          : c >= 0xE0 && c <= 0xEF ? 3
                          : c >= 0xF0 && c <= 0xF4 ? 4
                                                   : 0;
    // A last byte that leads nothing has needed 0 and so ends here too, as does a complete last
    // character.
    if (bytes.size() - lead >= needed || !guanoValidUtf8(bytes.substr(0, lead)))
        return std::string::npos;
    return lead;
}

bool plainAscii(const std::string &bytes, size_t length)
{
    return std::all_of(bytes.begin(), bytes.begin() + std::ptrdiff_t(length),
                       [](char c) { return uint8_t(c) < 0x80; });
}

// Bytes that Latin-1 reads as C1 control characters, which no Latin-1 text holds.
bool latin1Controls(const std::string &bytes, size_t from)
{
    return std::any_of(bytes.begin() + std::ptrdiff_t(from), bytes.end(),
                       [](char c) { return uint8_t(c) >= 0x80 && uint8_t(c) <= 0x9F; });
}

} // namespace

std::string guanoText(const std::string &bytes, bool vendorField)
{
    // Valid UTF-8 leaves unchanged, so converting a text a second time does nothing.
    if (guanoValidUtf8(bytes))
        return bytes;
    // Vendor text may end inside a character its writer cut (at the field's width, or before a
    // terminating NUL): text that holds other UTF-8 characters, or whose cut bytes Latin-1 would
    // read as control characters, is UTF-8 without the cut one.
    if (vendorField) {
        // "a" followed by 0xE2 0x80 becomes "a", because 0x80 would be a control character in
        // Latin-1. "Caf" followed by 0xC3 has neither sign of UTF-8 and goes on to the Latin-1
        // conversion.
        const size_t cut = utf8CutAt(bytes);
        if (cut != std::string::npos && (!plainAscii(bytes, cut) || latin1Controls(bytes, cut)))
            return bytes.substr(0, cut);
    }
    std::string text;
    text.reserve(bytes.size() * 2);
    for (const char c : bytes) {
        const auto b = uint8_t(c);
        if (b < 0x80) {
            text += c;
        } else {
            // Latin-1 bytes equal their code points, and those from 0x80 up take two UTF-8 bytes:
            // 0xE9 becomes 0xC3 0xA9.
            text += char(0xC0 | (b >> 6));
            text += char(0x80 | (b & 0x3F));
        }
    }
    return text;
}

bool vendorTextUnclear(const std::string &bytes)
{
    // This is the opposite of the condition by which guanoText drops a cut character; the two have
    // to change together.
    const size_t cut = utf8CutAt(bytes);
    return cut != std::string::npos && plainAscii(bytes, cut) && !latin1Controls(bytes, cut);
}

std::string guanoTrimmed(const std::string &text)
{
    size_t begin = 0;
    size_t end = text.size();
    size_t length = 0;
    while (begin < end) {
        const uint32_t cp = utf8At(text, begin, length);
        if (length == 0 || !guanoBlank(cp))
            break;
        begin += length;
    }
    while (end > begin) {
        // Backwards, the start of the last character must be found first. Its decoded length has
        // to reach exactly to the end, so stray continuation bytes stop the trimming.
        size_t start = end - 1;
        while (start > begin && (uint8_t(text[start]) & 0xC0u) == 0x80u)
            --start;
        const uint32_t cp = utf8At(text, start, length);
        if (length != end - start || !guanoBlank(cp))
            break;
        end = start;
    }
    return text.substr(begin, end - begin);
}

std::string guanoReadKey(const std::string &text)
{
    std::string key = guanoTrimmed(text);
    // Only the first bar separates the namespace, so " NS | a|b " reads as "NS|a|b".
    const size_t bar = key.find('|');
    if (bar != std::string::npos) {
        const std::string space = guanoTrimmed(key.substr(0, bar));
        const std::string name = guanoTrimmed(key.substr(bar + 1));
        key = space.empty() || name.empty() ? name : space + '|' + name;
    }
    return key;
}

bool guanoKeyWritable(const std::string &key)
{
    return !key.empty() && guanoValidUtf8(key) && key.find_first_of(":\n") == std::string::npos &&
           guanoReadKey(key) == key;
}

bool guanoWritable(const std::string &key, const std::string &value)
{
    // The escaped text is what gets checked, so a note may end in a line feed: it is written as
    // two visible characters that no reader strips.
    const std::string text = guanoEscaped(key, value);
    if (!guanoValidUtf8(text) || guanoTrimmed(text) != text)
        return false;
    if (guanoMultiline(key))
        return value.find("\\n") == std::string::npos;
    return value.find('\n') == std::string::npos;
}

std::string guanoEscaped(const std::string &key, const std::string &value)
{
    if (!guanoMultiline(key) || value.find('\n') == std::string::npos)
        return value;
    std::string text;
    text.reserve(value.size() + 8);
    for (const char c : value) {
        if (c == '\n')
            text += "\\n";
        else
            text += c;
    }
    return text;
}

std::string guanoUnescaped(const std::string &key, const std::string &text)
{
    if (!guanoMultiline(key))
        return text;
    std::string value;
    value.reserve(text.size());
    for (size_t i = 0; i < text.size(); ++i) {
        // A backslash before anything but "n", or at the very end, is kept as it is. Two
        // backslashes and an "n" give one backslash and a line feed.
        if (text[i] == '\\' && i + 1 < text.size() && text[i + 1] == 'n') {
            value += '\n';
            ++i;
        } else {
            value += text[i];
        }
    }
    return value;
}
