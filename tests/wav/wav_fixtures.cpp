// Writes the test recordings into a folder: wav_fixtures <folder>. The WAV fuzzer starts from them.

#include "tests/wav/wavfixtures.h"

#include <cstdio>

// Exit codes: 2 for a wrong argument count, 1 when the folder cannot be made or a file cannot be
// written, else 0. Files written before a failure stay in the folder.
int main(int argc, char **argv)
{
    if (argc != 2) {
        std::fputs("usage: wav_fixtures <folder>\n", stderr);
        return 2;
    }
    const QString folder = QString::fromLocal8Bit(argv[1]);
    if (!QDir().mkpath(folder))
        return 1;
    using namespace wavbuild;
    QList<Fixture> all = hostileFixtures();
    const QByteArray format = fmt(1, 1, 250000, 16);
    all.append({QStringLiteral("plain.wav"), riff(format + chunk("data", pcm16({1, -2, 3, -4}))), true});
    // In the text, "\n" ends a line, while "\\n" puts a backslash and an n inside the note. The
    // guano chunk stands before "fmt " here.
    all.append({QStringLiteral("guano.wav"),
                riff(guano("GUANO|Version:1.0\nNote:a\\nb\nTimestamp:2024-05-06T22:10:05+02:00\n") + format +
                     chunk("data", pcm16({5, 6}))),
                true});
    all.append({QStringLiteral("bext.wav"),
                riff(format + bext("Myotis myotis|Pipistrellus|yes|note") + chunk("data", pcm16({7}))),
                true});
    all.append({QStringLiteral("wamd.wav"),
                riff(format + chunk("wamd", wamdRecord(1, "SM4BAT") + wamdRecord(5, "2024-05-06 22:10:05")) +
                     chunk("data", pcm16({8, 9}))),
                true});
    // Two channels of 32 bits make 8 bytes a frame, so the 16 data bytes are two frames.
    all.append({QStringLiteral("extensible.wav"),
                riff(fmtExtensible(3, 2, 48000, 32) + chunk("data", QByteArray(16, 'x'))), true});
    for (const Fixture &f : all) {
        if (writeFile(QDir(folder).filePath(f.name), f.bytes).isEmpty())
            return 1;
    }
    return 0;
}
