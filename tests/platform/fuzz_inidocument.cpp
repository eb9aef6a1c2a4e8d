// Any bytes as an INI file: parsing, lookups and a write never crash, the untouched file comes
// back byte for byte, and a written value reads back.
#include "platform/ini/inidocument.h"

#include <cstdint>
#include <cstdlib>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    const QByteArray bytes(reinterpret_cast<const char *>(data), int(size));
    IniDocument document(bytes);
    if (document.toBytes() != bytes)
        std::abort();
    const QStringList sections = document.sectionNames();
    for (const QString &section : sections)
        document.value(section, QStringLiteral("basedirectory"));

    const QString section = sections.isEmpty() ? QStringLiteral("Configuration") : sections.first();
    // Names the writers use never hold line breaks, "=" or "]"; values never line breaks.
    if (section.contains(QLatin1Char(']')) || section.trimmed() != section || section.isEmpty())
        return 0;
    // The file's encoding is judged anew after the write; compare with a name that reads the same
    // in either.
    for (const QChar c : section) {
        if (c.unicode() < 0x20 || c.unicode() > 0x7e)
            return 0;
    }
    const QString value = QStringLiteral("C:\\Vigil\\");
    document.setValue(section, QStringLiteral("basedirectory"), value);
    const auto stored = IniDocument(document.toBytes()).value(section, QStringLiteral("BASEDIRECTORY"));
    if (!stored || *stored != value)
        std::abort();
    return 0;
}
