#pragma once

// The judges of a written recording outside our code: a plain RIFF walk (riff_walk.py), a GUANO
// reader by the format's published rules (guano_read.py) and libsndfile.

#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QStringList>

#include <sndfile.h>

namespace wavbuild {

// The file as the plain RIFF walk sees it. Without digest, a payload past 64 KiB shows only its
// length: for files of GiB whose content other checks cover, as hashing it takes seconds.
inline QJsonObject riffWalk(const QString &path, bool digest = true)
{
    QProcess walk;
    QStringList arguments{QStringLiteral(VESPERA_TEST_SOURCE_DIR "/tests/wav/riff_walk.py"), path};
    if (!digest)
        arguments << QStringLiteral("--no-digest");
    walk.start(QStringLiteral("/usr/bin/python3"), arguments);
    if (!walk.waitForFinished(60000) || walk.exitCode() != 0)
        return QJsonObject{{"problems", QJsonArray{QString::fromLocal8Bit(walk.readAllStandardError())}}};
    return QJsonDocument::fromJson(walk.readAllStandardOutput()).object();
}

// The GUANO fields as the format's rules read them, from the last "guan" chunk: "fields" (full
// key to value) and "encoding" ("utf-8", or "latin-1" for text that is not valid UTF-8);
// "fields" is null without a "guan" chunk.
inline QJsonObject guanoRead(const QString &path)
{
    QProcess read;
    read.start(QStringLiteral("/usr/bin/python3"), {QStringLiteral(VESPERA_TEST_SOURCE_DIR "/tests/wav/guano_read.py"), path});
    if (!read.waitForFinished(60000) || read.exitCode() != 0)
        return QJsonObject{{"problems", QString::fromLocal8Bit(read.readAllStandardError())}};
    return QJsonDocument::fromJson(read.readAllStandardOutput()).object();
}

inline QStringList chunkIds(const QJsonObject &walk)
{
    QStringList ids;
    for (const QJsonValue &chunk : walk["chunks"].toArray())
        ids << chunk["id"].toString();
    return ids;
}

inline QJsonObject walkedChunk(const QJsonObject &walk, const QString &id)
{
    for (const QJsonValue &chunk : walk["chunks"].toArray())
        if (chunk["id"].toString() == id)
            return chunk.toObject();
    return QJsonObject();
}

// The walked chunks other than "guan" without their positions: what a GUANO write must keep.
inline QJsonArray chunksBesideGuano(const QJsonObject &walk)
{
    QJsonArray kept;
    for (const QJsonValue &chunk : walk["chunks"].toArray()) {
        if (chunk["id"].toString() == "guan")
            continue;
        QJsonObject c = chunk.toObject();
        c.remove("at");
        kept.append(c);
    }
    return kept;
}

// The frames libsndfile finds in the file, without reading them; -1 when it cannot open it.
inline qint64 sndfileFrameCount(const QString &path)
{
    SF_INFO info{};
    SNDFILE *in = sf_open(QFile::encodeName(path).constData(), SFM_READ, &info);
    if (!in)
        return -1;
    sf_close(in);
    return qint64(info.frames);
}

} // namespace wavbuild
