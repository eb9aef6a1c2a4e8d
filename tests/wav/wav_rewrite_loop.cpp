// Loads the recording given as argument and rewrites its metadata until it is killed; with
// --once, rewrites it once and prints the process's peak memory in kB, also when the load or the
// rewrite fails (its error then goes to the error output).

#include "wav/wavfile.h"

#include <cstdio>
#include <cstring>

#include <sys/resource.h>

#include <QCoreApplication>

namespace {

void printPeakMemory()
{
    struct rusage usage;
    ::getrusage(RUSAGE_SELF, &usage);
    std::printf("%ld\n", usage.ru_maxrss);
}

} // namespace

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    const bool once = argc == 3 && std::strcmp(argv[1], "--once") == 0;
    if (argc < 2 || (argc == 3 && !once))
        return 2;
    const QString path = QString::fromLocal8Bit(argv[argc - 1]);
    try {
        for (int round = 0;; ++round) {
            WavFile wav(path, true);
            wav.setGuanoAiStep(round);
            if (once) {
                printPeakMemory();
                return 0;
            }
            if (round == 0) {
                std::puts("rewriting");
                std::fflush(stdout);
            }
        }
    } catch (const std::string &error) {
        if (once)
            printPeakMemory();
        std::fputs(error.c_str(), stderr);
        return 1;
    }
}
