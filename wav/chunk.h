#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <vector>

// One RIFF chunk in memory: its id and its fields in file order. Copies share their fields.
class Chunk
{
public:
    struct Field
    {
        int type = 0;     // type code of the chunk catalogue
        int64_t size = 0; // defined byte size; 0 while a variable field is unread
        std::string name;
        std::string value; // raw bytes, NULs allowed
    };

    explicit Chunk(const std::string &id);

    void addField(Field field);
    std::vector<std::shared_ptr<Field>> getFields() const;
    std::shared_ptr<Field> getField(const std::string &name) const;
    void removeField(const std::string &name);
    std::string getId() const;
    int64_t getDefinedSize() const;
    // The size field as the file declared it; -1 for a chunk made in memory.
    int64_t getDeclaredSize() const { return declaredSize; }
    bool isRaw() const;
    void setRaw();
    bool isLastFieldVariable() const;
    void setLastFieldVariable();
    // Content bytes when written, without the 8-byte header; always even. May exceed what a RIFF
    // size can hold: the writer refuses such a chunk.
    int64_t byteSize() const;

private:
    friend class WavFile;

    // Names, sizes and values of the fields in one string, to tell a changed chunk.
    std::string fieldImage() const;

    // The size field as the file declared it; -1 for a chunk made in memory.
    int64_t declaredSize = -1;
    // The content as read (without pad byte) and the fields it gave: a chunk whose fields are
    // still those is written back with exactly these bytes.
    bool originalKept = false;
    std::string original;
    std::string fieldsAsRead;

    int64_t definedSize = 0;
    std::string id;
    std::vector<std::shared_ptr<Field>> fields;
    std::map<std::string, std::shared_ptr<Field>> fieldsByName;
    bool raw = false;
    bool lastFieldVariable = false;
};

uint16_t bytesToUInt16(const std::string &value);
uint32_t bytesToUInt32(const std::string &value);
std::string wamdIdToString(uint16_t id);
std::string fourCcToString(uint32_t value);
// The value without the NUL bytes that pad it to its field size.
std::string withoutTrailingNuls(std::string value);
// GUANO keeps one key per line. Only a multi-line field ("Note") has an escape: a line feed in
// it is written as the two characters "\n", and those two are always read as a line feed, so a
// note cannot hold them as text. Every other value is written and read as it stands and cannot
// hold a line feed. A carriage return stays as it is.
bool guanoMultiline(const std::string &key);
// GUANO text is UTF-8, and its readers strip white space from both ends of keys and values.
// Bytes that are not valid UTF-8 (vendor text in Latin-1) are taken as Latin-1 and converted,
// as GUANO readers take a chunk that is not valid UTF-8. The text of a vendorField (the one
// check of every vendor text) that is UTF-8 but for a character cut at its end is that UTF-8
// without the cut one, wherever its end is, where it holds other UTF-8 characters or where
// Latin-1 would read the cut bytes as control characters (0x80 to 0x9F).
bool guanoValidUtf8(const std::string &bytes);
std::string guanoText(const std::string &bytes, bool vendorField = false);
// Vendor text that is plain ASCII but for a last character that may be Latin-1 or the start of
// a UTF-8 one that was cut: which it is cannot be told. guanoText reads it as Latin-1.
bool vendorTextUnclear(const std::string &bytes);
// Valid UTF-8 text without the white space (Unicode's, control blanks and NUL) at its ends.
std::string guanoTrimmed(const std::string &text);
// Whether the value of key reads back as it is once written: valid UTF-8, nothing a reader
// strips at its ends, and no line feed that would end its line.
bool guanoWritable(const std::string &key, const std::string &value);
// The key of a GUANO line as its readers take the text before the line's first ":": stripped at
// its ends and around the first "|", an empty namespace left out ("|a" reads as "a").
std::string guanoReadKey(const std::string &text);
// Whether a key reads back as it is once written: a key read from "||a" is "|a", which a reader
// takes for "a" when written again.
bool guanoKeyWritable(const std::string &key);
std::string guanoEscaped(const std::string &key, const std::string &value);
std::string guanoUnescaped(const std::string &key, const std::string &text);
