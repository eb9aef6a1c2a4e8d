#pragma once

// Recordings as other writers and crashes leave them, for the tests and as seeds of the WAV
// fuzzer (wav_fixtures writes them into a folder).

#include "tests/wav/wavbuilder.h"

#include <QList>

namespace wavbuild {

struct Fixture
{
    QString name;
    QByteArray bytes;
    // A rewrite keeps every byte of it; otherwise the rewrite must be refused.
    bool rewritable;
    // Bytes at the end, past the RIFF size, that form no chunk: kept as they are, outside it.
    int trailing = 0;
};

inline QByteArray rampPcm16(int count)
{
    QByteArray b;
    for (int i = 0; i < count; ++i)
        b += le16((i * 97) % 65536 - 32768);
    return b;
}

inline QList<Fixture> hostileFixtures()
{
    const QByteArray format = fmt(1, 1, 250000, 16);
    const QByteArray audio = rampPcm16(2048); // 4 KB
    const QByteArray list = info({{"INAM", "night 3"}, {"ICMT", "station 4"}});
    const QByteArray body = format + list + chunk("data", audio);

    // An INFO list whose odd sub-chunks are padded to even lengths, as RIFF writers do.
    QByteArray padded = "INFO";
    padded += QByteArray("INAM") + le32(3) + "bat" + QByteArray(1, '\0');
    padded += QByteArray("ICMT") + le32(4) + "calm";
    padded += QByteArray("IART") + le32(5) + "Vigil" + QByteArray(1, '\0');

    // The same, padded with blanks by a writer that pads texts that way.
    QByteArray blankPadded = "INFO";
    blankPadded += QByteArray("INAM") + le32(3) + "bat ";
    blankPadded += QByteArray("ICMT") + le32(4) + "calm";
    blankPadded += QByteArray("IART") + le32(5) + "Vigil ";

    // Markers: a cue point with its label and note in an "adtl" list after the audio.
    const QByteArray cue = chunk("cue ", le32(1) + le32(1) + le32(0) + "data" + le32(0) + le32(0) + le32(512));
    const QByteArray adtl = chunk("LIST", "adtl" + chunk("labl", le32(1) + "Myotis call") +
                                              chunk("note", le32(1) + QByteArray("checked\0", 8)));

    QByteArray samples8(1001, '\0');
    for (int i = 0; i < samples8.size(); ++i)
        samples8[i] = char(0x80 + (i % 50) - 25);

    return {
        {QStringLiteral("riff-size-0.wav"), riff(body, 0), true},
        {QStringLiteral("riff-size-all-bits.wav"), riff(body, 0xFFFFFFFF), true},
        {QStringLiteral("chunks-past-riff-size.wav"),
         riff(format + chunk("data", audio)) + list + chunk("id3 ", "TAG v2 and more"), true},
        {QStringLiteral("padded-info.wav"), riff(format + chunk("LIST", padded) + chunk("data", audio)),
         true},
        {QStringLiteral("8-bit-without-final-pad.wav"),
         riff(fmt(1, 1, 250000, 8) + list + chunkSized("data", quint32(samples8.size()), samples8)), true},
        {QStringLiteral("data-cut-short.wav"), riff(format + list + chunkSized("data", 8192, audio)), false},
        {QStringLiteral("fmt-cut-short.wav"), riff(chunkSized("fmt ", 16, format.mid(8, 10))), false},
        {QStringLiteral("repeated-list.wav"),
         riff(format + list + info({{"INAM", "second"}}) + chunk("data", audio)), true},
        {QStringLiteral("two-lists-cue-adtl.wav"), riff(format + list + cue + chunk("data", audio) + adtl), true},
        {QStringLiteral("repeated-unknown.wav"),
         riff(format + chunk("junk", "first") + list + chunk("junk", "second") + chunk("data", audio)), true},
        // The reader takes a second format into the first one's fields: the first one's bytes are gone.
        {QStringLiteral("repeated-fmt.wav"), riff(format + fmt(1, 1, 250000, 16, -1, true) + list + chunk("data", audio)),
         false},
        {QStringLiteral("blank-padded-info.wav"),
         riff(format + chunk("LIST", blankPadded) + chunk("data", audio)), true},
        // A recorder killed after writing its header: sizes of an empty recording, audio after it.
        {QStringLiteral("killed-recording.wav"), riff(format + list + chunk("data", {})) + audio, true,
         audio.size()},
        {QStringLiteral("killed-recording-silent-start.wav"),
         riff(format + list + chunk("data", {})) + QByteArray(16, '\0') + audio, true, 16 + audio.size()},
        {QStringLiteral("garbage-at-end.wav"), riff(body) + "xyz", true, 3},
        // A preallocated recording's zero bytes after its chunks.
        {QStringLiteral("zero-tail.wav"), riff(body) + QByteArray(4096, '\0'), true, 4096},
        {QStringLiteral("guano-backslashes.wav"),
         riff(guano("GUANO|Version:1.0\nOriginal Filename:C:\\new\\night.wav\nNote:one\\ntwo\n") + format +
              list + chunk("data", audio)),
         true},
        {QStringLiteral("fact-too-short.wav"), riff(format + chunk("fact", "ab") + chunk("data", audio)),
         false},
    };
}

} // namespace wavbuild
