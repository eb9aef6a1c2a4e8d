// Loads the recording given as argument and rewrites its metadata until it is killed.

#include "wav/wavfile.h"

#include <cstdio>

#include <QCoreApplication>

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    if (argc < 2)
        return 2;
    const QString path = QString::fromLocal8Bit(argv[1]);
    try {
        for (int round = 0;; ++round) {
            WavFile wav(path, true);
            wav.setGuanoAiStep(round);
            if (round == 0) {
                std::puts("rewriting");
                std::fflush(stdout);
            }
        }
    } catch (const std::string &error) {
        std::fputs(error.c_str(), stderr);
        return 1;
    }
}
