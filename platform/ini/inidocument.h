#pragma once

#include <QByteArray>
#include <QString>
#include <QStringList>
#include <QVector>

#include <optional>

// One INI file in memory, kept line by line as its bytes were, so that a change touches only
// the line it changes: comments, blank lines, spacing, unknown lines and line endings stay.
// Section and key names compare case-insensitively; the first matching section and key win.
// Text is UTF-8 when the file is valid UTF-8, else Latin-1.
class IniDocument
{
public:
    IniDocument() = default;
    explicit IniDocument(const QByteArray &bytes);

    QByteArray toBytes() const;

    // The text after the first "=" of the key's line, without surrounding blanks;
    // no value when the section or the key is missing.
    std::optional<QString> value(const QString &section, const QString &key) const;

    // Replaces the value in place, or adds the key at the end of its section, or adds the
    // section at the end of the file.
    void setValue(const QString &section, const QString &key, const QString &value);

    // Section names in file order.
    QStringList sectionNames() const;

private:
    struct Line
    {
        QByteArray text;   // without its line ending
        QByteArray ending; // "\r\n", "\n" or empty for a last line without one
    };

    QString decode(int index) const;
    QByteArray encode(const QString &text) const;
    // Section name of a header line, or no value for other lines.
    std::optional<QString> headerName(int index) const;
    int findSection(const QString &section) const;
    int sectionEnd(int header) const;
    int findKey(int header, const QString &key) const;

    QVector<Line> m_lines;
    bool m_utf8 = true;
    QByteArray m_newline = QByteArrayLiteral("\r\n");
};
