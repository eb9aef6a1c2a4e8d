/*
 * Builds WAV files in memory from nested byte strings and reads their chunk layout back. The
 * number helpers feed the chunk builders, whose results are concatenated and wrapped by riff();
 * writeFile() and readAll() move the bytes to and from disk. Sizes are computed from the content
 * unless a caller passes its own, which is how malformed files are made. The functions share no
 * state.
 */
#pragma once

// Small RIFF/WAVE byte builders for the tests: every fixture is made here, in code.

#include <QByteArray>
#include <QDir>
#include <QFile>
#include <QString>

namespace wavbuild {

// Keeps the low 16 bits, so negative samples come out in two's complement: -2 gives the bytes FE
// FF.
inline QByteArray le16(int v)
{
    QByteArray b(2, '\0');
    b[0] = char(v & 0xFF);
    b[1] = char((v >> 8) & 0xFF);
    return b;
}

inline QByteArray le32(quint32 v)
{
    QByteArray b(4, '\0');
    for (int i = 0; i < 4; ++i)
        b[i] = char((v >> (8 * i)) & 0xFF);
    return b;
}

// A chunk with the given declared size and content (no pad added).
inline QByteArray chunkSized(const QByteArray &id, quint32 size, const QByteArray &content)
{
    return id + le32(size) + content;
}

// A well-formed chunk: size = content length, pad byte after odd content.
inline QByteArray chunk(const QByteArray &id, const QByteArray &content)
{
    QByteArray c = chunkSized(id, quint32(content.size()), content);
    // The pad is not counted in the size: 3 content bytes declare 3 but take 8 + 3 + 1 = 12 bytes.
    if (content.size() % 2)
        c.append('\0');
    return c;
}

// A negative riffSize means "compute it"; other values are written as given, even when wrong. The
// parameter has 64 bits so that 0xFFFFFFFF stays distinct from -1.
inline QByteArray riff(const QByteArray &chunks, qint64 riffSize = -1)
{
    // The 4 counts the "WAVE" tag, which lies inside the declared size.
    const quint32 size = riffSize < 0 ? quint32(4 + chunks.size()) : quint32(riffSize);
    return "RIFF" + le32(size) + "WAVE" + chunks;
}

// "fmt " of 16 bytes, or 18 with a zero extension size.
inline QByteArray fmt(int tag, int channels, quint32 rate, int bits, int blockAlign = -1, bool withSize = false)
{
    // Mono at 16 bits gives 1 * 16 / 8 = 2 bytes a frame, and at 250000 Hz a byte rate of 500000.
    const int align = blockAlign < 0 ? channels * bits / 8 : blockAlign;
    QByteArray c = le16(tag) + le16(channels) + le32(rate) + le32(rate * quint32(align)) + le16(align) + le16(bits);
    if (withSize)
        c += le16(0);
    return chunk("fmt ", c);
}

// The content is 40 bytes: 16 as in fmt(), the extension size, and the 22 bytes it announces (2 +
// 4 + 16, the last being subTag and 14 fixed bytes).
inline QByteArray fmtExtensible(int subTag, int channels, quint32 rate, int bits)
{
    const int align = channels * bits / 8;
    QByteArray c = le16(0xFFFE) + le16(channels) + le32(rate) + le32(rate * quint32(align)) + le16(align) +
                   le16(bits) + le16(22) + le16(bits) + le32(0) + le16(subTag) +
                   QByteArray::fromHex("000000001000800000aa00389b71");
    return chunk("fmt ", c);
}

inline QByteArray fixedText(const QByteArray &text, int size)
{
    // Cutting first keeps the fill length from going negative. A text that fills the field gets no
    // closing zero.
    QByteArray b = text.left(size);
    b.append(QByteArray(size - b.size(), '\0'));
    return b;
}

// "bext" of 602 bytes with the given texts.
inline QByteArray bext(const QByteArray &description, const QByteArray &originator = "USGH",
                       const QByteArray &date = "2024-05-06", const QByteArray &time = "22:10:05")
{
    QByteArray c = fixedText(description, 256) + fixedText(originator, 32) + fixedText("ref", 32) +
                   fixedText(date, 10) + fixedText(time, 8);
    // The fields above take 256 + 32 + 32 + 10 + 8 = 338 bytes, so 264 zeros follow.
    c += QByteArray(602 - c.size(), '\0');
    return chunk("bext", c);
}

// Entries get no pad byte after odd values; only the LIST chunk as a whole is padded.
// hostileFixtures() builds its padded lists by hand.
inline QByteArray info(const QList<QPair<QByteArray, QByteArray>> &entries)
{
    QByteArray c = "INFO";
    for (const auto &e : entries)
        c += e.first + le32(quint32(e.second.size())) + e.second;
    return chunk("LIST", c);
}

inline QByteArray wamdRecord(int id, const QByteArray &value)
{
    return le16(id) + le32(quint32(value.size())) + value;
}

inline QByteArray guano(const QByteArray &text)
{
    return chunk("guan", text);
}

inline QByteArray pcm16(const QList<int> &values)
{
    QByteArray b;
    for (int v : values)
        b += le16(v);
    return b;
}

// Replaces an existing file. An empty string reports failure.
inline QString writeFile(const QString &path, const QByteArray &bytes)
{
    QFile f(path);
    if (!f.open(QIODevice::WriteOnly) || f.write(bytes) != bytes.size())
        return QString();
    return path;
}

// An unreadable file and an empty one both give an empty array.
inline QByteArray readAll(const QString &path)
{
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

// The 32-bit little-endian number at pos.
inline quint32 sizeAt(const QByteArray &bytes, int pos)
{
    return quint32(uchar(bytes[pos])) | quint32(uchar(bytes[pos + 1])) << 8 | quint32(uchar(bytes[pos + 2])) << 16 |
           quint32(uchar(bytes[pos + 3])) << 24;
}

// Chunk ids of a file in order, walking the sizes as written (pad after odd sizes).
inline QList<QByteArray> chunkOrder(const QByteArray &file)
{
    QList<QByteArray> ids;
    // Skips "RIFF", the size and "WAVE".
    int pos = 12;
    // Fewer than 8 bytes at the end cannot hold a chunk header and are not listed.
    while (pos + 8 <= file.size()) {
        ids << file.mid(pos, 4);
        const quint32 size = quint32(uchar(file[pos + 4])) | quint32(uchar(file[pos + 5])) << 8 |
                             quint32(uchar(file[pos + 6])) << 16 | quint32(uchar(file[pos + 7])) << 24;
        pos += 8 + int(size) + int(size & 1);
    }
    return ids;
}

} // namespace wavbuild
